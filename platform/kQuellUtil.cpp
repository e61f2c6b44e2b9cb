/*
 * Converts GPS seconds to UNIX seconds by counting the leap seconds in a sorted table.
 */
#include "kQuellUtil.h"

#include <algorithm>
#include <iterator>

namespace {
// GPS second from which the leap-second count is 1, 2, 3, ...
constexpr unsigned kLeapSecondStarts[] = {
    46828800u,  78364801u,  109900802u, 173059203u,  252028804u,  315187205u,  346723206u,
    393984007u, 425520008u, 457056009u, 504489610u,  551750411u,  599184012u,  820108813u,
    914803214u, 1025136015u, 1119744016u, 1167264017u,
};
constexpr unsigned kGpsEpochInUnix = 315964800u;  // 1980-01-06 00:00:00 UTC
}  // namespace

unsigned kQuellUtil::UNIXsecond(int gps) {
  const auto second = static_cast<unsigned>(gps);
  // Counts the starts at or before the second: 46828799 has 0 and 46828800 has 1, so both give
  // 362793599. The binary search needs the table in ascending order.
  const auto leaps = static_cast<unsigned>(
      std::upper_bound(std::begin(kLeapSecondStarts), std::end(kLeapSecondStarts), second) -
      std::begin(kLeapSecondStarts));
  return second + kGpsEpochInUnix - leaps;
}
