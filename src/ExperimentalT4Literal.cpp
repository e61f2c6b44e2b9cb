// The seed search of the experimental T4, literally: every ordered triplet
// of candidates, each new seed compared with every earlier one, and every
// seed with every seed for the scores.
#include "CandidateTable.h"
#include "ExperimentalT4Search.h"
#include "TSeed.h"
#include "TVuEvent.h"
#include "VersionCheck.h"

#include <algorithm>
#include <cstddef>

void vu::BuildSeedsLiteral(TVuEvent& event, const SeedDistances& limits, WorkBudget& budget) {
  const CandidateTable pairs(event.fCandidateStations, event.fT3.IsFd());
  const std::size_t n = pairs.size();
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i == j || pairs.Distance(j, i) > limits.centreToMember || !pairs.Compatible(j, i)) continue;
      for (std::size_t k = 0; k < n; ++k) {
        if (k == j || k == i) continue;
        if (pairs.Distance(j, k) > limits.centreToMember || !pairs.Compatible(j, k)) continue;
        // A triplet of the loops: both members within the centre's reach.
        if (!budget.Take()) return;
        if (pairs.Distance(i, k) > limits.memberToMember || !pairs.Compatible(i, k)) continue;
        TSeed seed(event);
        seed.AddStat(static_cast<unsigned>(j));
        seed.AddStat(static_cast<unsigned>(i));
        seed.AddStat(static_cast<unsigned>(k));
        if (!seed.fDirectionOk) continue;
        if (std::find(event.fSeeds.begin(), event.fSeeds.end(), seed) == event.fSeeds.end())
          event.fSeeds.push_back(seed);
      }
    }
  }
}

void vu::RankSeedsLiteral(TVuEvent& event, const SeedDistances& limits, WorkBudget& budget) {
  BuildSeedsLiteral(event, limits, budget);
  if (event.fSeeds.empty()) return;
  for (TSeed& seed : event.fSeeds)
    for (const TSeed& other : event.fSeeds)
      if (&other != &seed && seed.DeltaAng(&other) > kSameDirection) ++seed.fScore;
  // Stable, so that seeds tied on every key keep their building order and
  // the same seed is the best on every run.
  std::stable_sort(event.fSeeds.begin(), event.fSeeds.end());
}
