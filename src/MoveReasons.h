// The reasons that the steps give for moving a station: the cut and the
// value that failed it, as the move observer receives them.  Built only
// when an event has a move observer (see Mover in StationList.h).
#ifndef VU_SRC_MOVEREASONS_H
#define VU_SRC_MOVEREASONS_H

#include "TRyEvent.h"
#include "TVuEvent.h"
#include "TVuMoveObserver.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vu {

// Init: the status code that sorted the station out of the candidates.
std::string StatusReason(const TCalibStation& station);

// T2 checks: the activity word that is 0; before 2006, the return of a
// rejected station with activity 1 at the event's GPS second.
std::string NoT2ActivityReason(bool commsCrisis);
std::string T2Pre2006Reason(unsigned second);

// Quality cuts: no PMT left in use.  `rangeCutsApplied`: the calibration
// ranges were applied to this station (else it had no PMT in use before).
std::string PmtQualityReason(const TCalibStation& station);
std::string CalibrationRangeReason(const TCalibStation& station, bool rangeCutsApplied, float paramCLow,
                                   float paramCHigh, float paramBLow, float paramBHigh, float paramAHigh);
std::string NonRainingReason(const TCalibStation& station);

// Duplicates: the id that another station of `other` carries.
std::string DuplicateReason(unsigned id, TVuList other);
std::string RadioModuleReason(unsigned id, unsigned first, unsigned last);

// Trigger-level removals.
std::string NewTriggerKindReason(unsigned triggerBits, unsigned maskA, unsigned maskB);
std::string ExternalTriggerReason(unsigned triggerBits);
// `seenBy`: the first candidate that saw the lightning.
std::string LightningReason(unsigned seenBy);
std::string BadStationReason(unsigned id);
std::string AltitudeReason(double altitude, double lowest);

// Bottom-up selection.  A maxAxisDistance of 0 or less: no axis cut.
std::string NoSeedTripletReason(std::size_t candidates);
std::string OffFrontReason(double residual, double windowLow, double windowHigh, double axisDistance,
                           double maxAxisDistance);
std::string SecondaryOffAxisReason(double axisDistance, double maxSecondaryAxisDistance);

// Lonely-station removal of list[position]: its neighbours within the two
// distances.  LonelyReasonAt gives it as the reason of a move from `list`
// at `position` (both looked at when the move is made).
std::string LonelyReason(const std::vector<TCalibStation*>& list, std::size_t position, double nearDistance,
                         double farDistance);
inline auto LonelyReasonAt(const std::vector<TCalibStation*>& list, const std::size_t& position, double nearDistance,
                           double farDistance) {
  return [&list, &position, nearDistance, farDistance](const TCalibStation&) {
    return LonelyReason(list, position, nearDistance, farDistance);
  };
}

// Top-down selection: a station marked excluded by the accepted search.
std::string TopDownExcludedReason(const TVuEvent& event, const TCalibStation& station);

// Experimental T4.
std::string OffSeedFrontReason(double residual, double windowLow, double windowHigh);
// Why no seed of the event is a physics seed (none built, or the best
// seed, the last of fSeeds, is none).
std::string NoPhysicsSeedReason(const TVuEvent& event);
// The experimental lonely-station removal of the candidate at `position`,
// with the routing by the zenith angle (degrees) and the axis distance.
std::string ExperimentalLonelyReason(const TVuEvent& event, std::size_t position, double nearDistance,
                                     double farDistance, double axisDistance, double zenith, double inclined,
                                     double moderatelyInclined);

}  // namespace vu

#endif
