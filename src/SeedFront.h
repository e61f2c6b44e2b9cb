// The plane front, core and ranking keys of a seed's three stations: the
// one computation behind TSeed::AddStat, which the fast seed search also
// uses to describe a seed before it builds it.
#ifndef VU_SRC_SEEDFRONT_H
#define VU_SRC_SEEDFRONT_H

class TSeed;
class TCalibStation;

namespace vu {

// What a seed reads of one of its stations.
struct SeedStation {
  double x;           // m
  double y;           // m
  double ns;          // station time, StationTimeNs
  double rootSignal;  // square root of SigInVEM, in double precision
  bool highType;      // trigger type 3 or more
};

SeedStation SeedStationOf(const TCalibStation& station);

struct SeedFront {
  double u;
  double v;
  double xCore;  // m
  double yCore;  // m
  double sqrtSignalSum;
  bool allHighType;
  bool directionOk;
};

// The front of three stations in storage order (ascending addresses).
SeedFront FrontOf(const SeedStation& s0, const SeedStation& s1, const SeedStation& s2);

// Sets the members of `seed` that FrontOf describes.
void ApplyFront(const SeedFront& front, TSeed& seed);

}  // namespace vu

#endif
