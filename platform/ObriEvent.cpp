/*
 * Gives raw stations value semantics although they own their timing, PMT and calibration records
 * through pointers, and lets an inspector walk the members of stations and events. A new station
 * gets its timing and PMT records at once but no calibration block. Copying duplicates whichever
 * records are present, and assignment is built on that copy.
 */
#include "ObriEvent.h"

namespace {
// A null source gives a null copy; a station that was moved from has such empty pointers.
template <class T>
std::unique_ptr<T> CopyOf(const std::unique_ptr<T>& p) {
  return p ? std::make_unique<T>(*p) : nullptr;
}
}  // namespace

ObriStation::ObriStation()
    : fGps(std::make_unique<ObriGps>()),
      fPmtCalib(std::make_unique<ObriPmtCalib>()),
      fPmtQuality(std::make_unique<ObriPmtQuality>()) {}

// The members are listed by hand: one added to the class but not here would silently keep its
// default in copies, and in assigned stations too.
ObriStation::ObriStation(const ObriStation& other)
    : fError(other.fError),
      fId(other.fId),
      fT2Life(other.fT2Life),
      fT2LifeCommsCrisis(other.fT2LifeCommsCrisis),
      fAltitude(other.fAltitude),
      fTriggerBits(other.fTriggerBits),
      fTriggerTag(other.fTriggerTag),
      fTriggerType(other.fTriggerType),
      fTot(other.fTot),
      fCalibSaved(other.fCalibSaved),
      fGps(CopyOf(other.fGps)),
      fCalib(other.fCalib ? other.fCalib->Clone() : nullptr),
      fPmtCalib(CopyOf(other.fPmtCalib)),
      fPmtQuality(CopyOf(other.fPmtQuality)) {}

ObriStation& ObriStation::operator=(const ObriStation& other) {
  if (this != &other) {
    // The copy is complete before this station changes, so an allocation that throws leaves it as
    // it was.
    ObriStation copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ObriStation::~ObriStation() = default;

const TClass* ObriStation::IsA() const {
  static const TClass cls("ObriStation");
  return &cls;
}

void ObriStation::ShowMembers(TMemberInspector& inspector) const {
  // The qualified call bypasses virtual dispatch, so the members are reported under ObriStation
  // for derived stations too.
  const TClass& cls = *ObriStation::IsA();
  inspector.Inspect(cls, "fError", &fError);
  inspector.Inspect(cls, "fId", &fId);
  inspector.Inspect(cls, "fT2Life", &fT2Life);
  inspector.Inspect(cls, "fT2LifeCommsCrisis", &fT2LifeCommsCrisis);
  inspector.Inspect(cls, "fAltitude", &fAltitude);
  inspector.Inspect(cls, "fTriggerBits", &fTriggerBits);
  inspector.Inspect(cls, "fTriggerTag", &fTriggerTag);
  // Owned records are reported by their own address, not that of the pointer; the address is null
  // for a station without a calibration block.
  inspector.Inspect(cls, "fGps", fGps.get());
  inspector.Inspect(cls, "fCalib", fCalib.get());
  inspector.Inspect(cls, "fPmtCalib", fPmtCalib.get());
  inspector.Inspect(cls, "fPmtQuality", fPmtQuality.get());
}

void ObriStation::Streamer(TBuffer&) {}

const TClass* ObriEvent::IsA() const {
  static const TClass cls("ObriEvent");
  return &cls;
}

void ObriEvent::ShowMembers(TMemberInspector& inspector) const {
  const TClass& cls = *ObriEvent::IsA();
  inspector.Inspect(cls, "fEventId", &fEventId);
  inspector.Inspect(cls, "fQualityCutsFlag", &fQualityCutsFlag);
  inspector.Inspect(cls, "fT3", &fT3);
  inspector.Inspect(cls, "fStations", &fStations);
  inspector.Inspect(cls, "fErrorMask", &fErrorMask);
}

void ObriEvent::Streamer(TBuffer&) {}
