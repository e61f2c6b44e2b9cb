// Twins among the candidates: entries of the candidate table that are the
// same bit for bit (position, times, signal and flags).  Every pair and
// triple test of the searches is a pure function of the entries, so twins
// answer every test with a third candidate alike, and two twins never fit
// each other (docs/algorithms.md, "Twins").
#ifndef VU_SRC_CANDIDATETWINS_H
#define VU_SRC_CANDIDATETWINS_H

#include "CandidateTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <tuple>
#include <vector>

namespace vu {

// For each position of the table, the first position whose entry is its
// twin (itself when there is none before it).
inline std::vector<std::size_t> FirstTwins(const CandidateTable& table) {
  const std::size_t n = table.size();
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t, bool, bool>;
  const auto bits = [](double value) {
    std::uint64_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
  };
  std::vector<Key> keys;
  keys.reserve(n);
  for (std::size_t p = 0; p < n; ++p) {
    const Candidate& c = table[p];
    std::uint32_t signal = 0;
    std::memcpy(&signal, &c.signal, sizeof signal);
    keys.emplace_back(bits(c.x), bits(c.y), bits(c.seconds), bits(c.ns), signal, c.eligible, c.highType);
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b] || (keys[a] == keys[b] && a < b); });
  std::vector<std::size_t> first(n);
  for (std::size_t e = 0; e < n; ++e)
    first[order[e]] = e > 0 && keys[order[e]] == keys[order[e - 1]] ? first[order[e - 1]] : order[e];
  return first;
}

}  // namespace vu

#endif
