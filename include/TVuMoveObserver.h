// Why each station went where it went: an observer that the selection
// event tells of every move of a station between its lists, with the step
// that made it and the cut and value that failed.  Without an observer the
// event builds nothing of this.
#ifndef VU_TVUMOVEOBSERVER_H
#define VU_TVUMOVEOBSERVER_H

#include <string>

class TCalibStation;

// The lists of the selection event; kNone for no list (a station placed by
// the sorting of Init comes from it, a dropped duplicate record goes to it).
enum class TVuList : unsigned char { kNone, kCandidate, kSecondary, kRejected, kAccidental, kLonely };

// "none", "candidate", "secondary", "rejected", "accidental", "lonely".
const char* TVuListName(TVuList list);

// The steps that move stations (docs/selections.md, "Why a station left the
// candidates"), in the order in which the selections run them.
enum class TVuStep : unsigned char {
  kStatus,              // Init sorts by status code: secondary or rejected
  kT2Check,             // no T2 activity
  kT2CheckCrisis,       // no T2 activity in a communications crisis
  kT2Pre2006,           // before 2006, T2 activity 1 brings a rejected station back as secondary
  kPmtQuality,          // no PMT left after the PMT quality masks
  kCalibrationRange,    // no PMT left after the calibration-range cuts
  kNonRaining,          // no PMT left that is not raining
  kDuplicate,           // another record of the same station id
  kRadioModule,         // a radio-module station within its dates
  kNewTriggerKind,      // a newer trigger kind while those are not in use
  kExternalTrigger,     // read out on an external trigger
  kLightning,           // the event carries lightning
  kBadStation,          // on the bad-station list
  kAltitude,            // below 1000 m
  kNoSeedTriplet,       // bottom-up: no seed triplet, every candidate accidental
  kSecondaryOffAxis,    // bottom-up: a secondary station far from the axis
  kOffFront,            // bottom-up: outside the time window (or too far from the axis)
  kLonely,              // too few candidates around it
  kTopDownExcluded,     // top-down: taken away so that the rest forms one shower
  kOffSeedFront,        // experimental: outside the time window of the best seed
  kExperimentalLonely,  // experimental: isolated, to lonely or accidental by the zenith angle
  kNoPhysicsSeed,       // experimental: no physics seed, every candidate accidental
};

// Short names that stay stable, for files: "status", "t2-check", ...,
// "lonely", "topdown-excluded", ...
const char* TVuStepName(TVuStep step);

// One move: `fStation` went from `fFrom` to `fTo` in `fStep`; `fReason`
// gives the cut and the value that failed it.
struct TVuMove {
  const TCalibStation* fStation;
  TVuList fFrom;
  TVuList fTo;
  TVuStep fStep;
  std::string fReason;
};

// Set as TVuEvent::fMoveObserver (not owned by the event), or given to its
// constructor to be told of the moves of the first Init too.  The calls
// come after the move they tell of, in the order of the moves; an observer
// must neither change the event nor throw.
class TVuMoveObserver {
public:
  virtual ~TVuMoveObserver() = default;
  // Init starts the event afresh: the moves told before are void.
  virtual void Restarted() {}
  virtual void Moved(const TVuMove& move) = 0;
  // T4Criteria computed the T4 word on the candidates as they stand (not
  // told when it returns the cached word).
  virtual void T4Computed(unsigned word) { static_cast<void>(word); }
};

#endif
