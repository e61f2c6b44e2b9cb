// The two strategies of the searches, as the benchmarks select them: the
// literal, step-by-step searches (the reference) and the fast ones (the
// default).  Every benchmark that times a search exists once for each, with
// the strategy as the last part of its name, so that one run measures both
// on the same events.
#ifndef VU_BENCH_STRATEGY_H
#define VU_BENCH_STRATEGY_H

#include "kVu.h"

namespace vubench {

enum class Strategy { kLiteral, kFast };

constexpr Strategy kStrategies[] = {Strategy::kLiteral, Strategy::kFast};

// "literal" or "fast": the last part of a benchmark's name.
constexpr const char* StrategyName(Strategy strategy) {
  return strategy == Strategy::kLiteral ? "literal" : "fast";
}

// Selects `strategy` for its lifetime and then restores the one in use
// before.
class ScopedStrategy {
public:
  explicit ScopedStrategy(Strategy strategy) : fWasLiteral(kVu::LiteralSearchInUse) {
    kVu::UseLiteralSearch(strategy == Strategy::kLiteral);
  }
  ~ScopedStrategy() { kVu::UseLiteralSearch(fWasLiteral); }
  ScopedStrategy(const ScopedStrategy&) = delete;
  ScopedStrategy& operator=(const ScopedStrategy&) = delete;

private:
  bool fWasLiteral;
};

}  // namespace vubench

#endif
