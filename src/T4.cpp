// The T4 criteria on the candidates, and the T4 entry point that runs the
// trigger-level removals first.
#include "CandidateTable.h"
#include "T4Search.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kVu.h"

// Once T4Criteria has stored its flags, this returns them without running the removals, even when
// T4Criteria was called directly first.
unsigned TVuEvent::IsT4() {
  if (fT4Flags != kT4NotComputed) return fT4Flags;
  UseNewTriggers(kVu::NewTriggersInUse);
  RemoveExternalTriggers();
  RemoveLightning();
  RemoveBadStations();
  RemoveBadAltitude();
  RemoveBadPosition();
  return T4Criteria();
}

unsigned TVuEvent::T4Criteria() {
  if (fT4Flags != kT4NotComputed) return fT4Flags;
  // Replaces the not-computed mark before the early returns, so a negative answer is kept too.
  fT4Flags = 0;
  if (fCandidateStations.empty()) return 0;

  const vu::CandidateTable table(fCandidateStations, fT3.IsFd());
  const vu::T4Configurations found = kVu::LiteralSearchInUse ? vu::FindT4ConfigurationsLiteral(table, fInfillMode)
                                                             : vu::FindT4ConfigurationsFast(table, fInfillMode);
  if (found.threeStations) fT4Flags |= kT4ThreeStations;
  if (found.fourStations) fT4Flags |= kT4FourStations;

  if (fT4Flags == 0) return 0;
  // Added only after the zero test: set earlier, this bit alone would make IsT5 take the event for
  // a T4.
  if (fT3.IsFd()) fT4Flags |= kT4Fd;
  return fT4Flags;
}
