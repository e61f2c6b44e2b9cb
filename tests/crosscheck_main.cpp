// vu-crosscheck: runs the literal and the fast searches on many events and
// compares everything they leave behind.
//   vu-crosscheck [EVENTS [SEED]]
// Prints "N events, 0 differ" and exits 0 when no event differs; else shows
// the first differences and exits 1.
#include "CrossCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const unsigned long long total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  constexpr unsigned long long kChunk = 1000;
  unsigned long long done = 0;
  unsigned long long differing = 0;
  for (unsigned long long chunk = 0; done < total; ++chunk) {
    const auto count = static_cast<std::size_t>(total - done < kChunk ? total - done : kChunk);
    for (const vuio::InputEvent& input : vucheck::MixedEvents(seed * 1000003 + chunk, count)) {
      const std::string difference = vucheck::CompareAllOperations(input, vucheck::TopDownAffordable(input));
      if (!difference.empty() && ++differing <= 5)
        std::fprintf(stderr, "event %llu differs: %s\n", done, difference.c_str());
      ++done;
    }
    std::fprintf(stderr, "\r%llu events", done);
  }
  std::fprintf(stderr, "\n");
  std::printf("%llu events, %llu differ\n", done, differing);
  return differing == 0 ? 0 : 1;
}
