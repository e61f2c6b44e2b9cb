// The literal and the fast searches leave the same state on every event:
// simulated events of every shape, built hostile events and edge values.
#include "CrossCheck.h"

#include "BenchEvents.h"

#include <gtest/gtest.h>

#include <string>

namespace {

#ifndef VU_CROSSCHECK_EVENTS
#define VU_CROSSCHECK_EVENTS 3000
#endif
constexpr std::size_t kMixedEvents = VU_CROSSCHECK_EVENTS;

// Checks every event and reports the first few that differ.  Every second
// event runs with a move observer, which must be told the same moves.
void ExpectSameState(const std::vector<vuio::InputEvent>& events, const char* what) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string difference =
        vucheck::CompareAllOperations(events[i], vucheck::TopDownAffordable(events[i]), i % 2 == 1);
    if (difference.empty()) continue;
    if (++differing <= 3) ADD_FAILURE() << what << " event " << i << ": " << difference;
  }
  EXPECT_EQ(differing, 0u) << what << ": " << differing << " of " << events.size() << " events differ";
}

TEST(CrossCheck, DescriptionShowsEveryDifference) {
  const vuio::InputEvent input = vubench::ParseEventLine(vubench::CandidatesAndSecondariesLine(12));
  TVuEvent a(input.fEvent);
  TVuEvent b(input.fEvent);
  EXPECT_EQ(vucheck::DescribeEvent(a), vucheck::DescribeEvent(b));
  b.fShowerParams.fU = -0.0;  // the sign bit alone
  EXPECT_NE(vucheck::DescribeEvent(a), vucheck::DescribeEvent(b));
  TVuEvent c(input.fEvent);
  std::swap(c.fCandidateStations[0], c.fCandidateStations[1]);
  EXPECT_NE(vucheck::DescribeEvent(a), vucheck::DescribeEvent(c));
}

TEST(CrossCheck, StrategiesAgreeOnMixedEvents) {
  ExpectSameState(vucheck::MixedEvents(20261221, kMixedEvents), "mixed");
}

}  // namespace
