// Raw-event records: the event, its T3 trigger and its stations.
#ifndef VU_PLATFORM_OBRIEVENT_H
#define VU_PLATFORM_OBRIEVENT_H

#include "TObject.h"

#include <cstdint>
#include <memory>
#include <vector>

// GPS timing of a station trigger.
struct ObriGps {
  int fSecond = 0;           // GPS second of the trigger
  unsigned fNanosecond = 0;  // nanoseconds within that second
};

// PMT calibration of a station; bit k of a mask stands for PMT k + 1.
struct ObriPmtCalib {
  unsigned short fPmtMask = 0;        // PMTs that may be used at all
  float fPmtParamA[3] = {0, 0, 0};    // calibration value with an upper limit
  float fPmtParamB[3] = {0, 0, 0};    // calibration value with a range
  unsigned short fPmtInUse[3] = {0, 0, 0};  // 0: PMT not used for the signal
};

// PMT quality masks of a station.
struct ObriPmtQuality {
  short fPmtGoodMask = 0;
  short fPmtGoodMask2 = 0;
  short fPmtNonRainingMask = 0;
};

// Calibration block of a raw station.  Polymorphic: a station copies it
// through Clone().
class ObriCalib {
public:
  ObriCalib() = default;
  virtual ~ObriCalib() = default;
  ObriCalib(const ObriCalib&) = default;
  ObriCalib& operator=(const ObriCalib&) = default;
  virtual std::unique_ptr<ObriCalib> Clone() const { return std::make_unique<ObriCalib>(*this); }
};

// Raw station record.  It owns its timing, PMT and calibration records;
// copying a station copies all of them.
class ObriStation {
public:
  ObriStation();
  ObriStation(const ObriStation& other);
  ObriStation& operator=(const ObriStation& other);
  ObriStation(ObriStation&&) noexcept = default;
  ObriStation& operator=(ObriStation&&) noexcept = default;
  virtual ~ObriStation();

  virtual const TClass* IsA() const;
  virtual void ShowMembers(TMemberInspector& inspector) const;
  virtual void Streamer(TBuffer& buffer);

  int id() const { return static_cast<int>(fId); }
  int TriggerType() const { return fTriggerType; }
  bool IsTOT() const { return fTot; }
  bool CalibSaved() const { return fCalibSaved; }

  unsigned fError = 0;                 // status code; 0 = usable
  unsigned fId = 0;                    // station identifier
  unsigned short fT2Life = 0;          // T2 activity word; 0 = no activity
  unsigned short fT2LifeCommsCrisis = 0;  // T2 activity word in a communications crisis
  double fAltitude = 0;                // metres
  unsigned fTriggerBits = 0;           // local trigger word
  unsigned fTriggerTag = 0;            // second trigger code; 0 and 20 are ordinary
  int fTriggerType = 0;                // local trigger class
  bool fTot = false;                   // time-over-threshold station
  bool fCalibSaved = false;            // the calibration block may be released in copies
  std::unique_ptr<ObriGps> fGps;       // never null after construction
  std::unique_ptr<ObriCalib> fCalib;   // null when the station has no block
  std::unique_ptr<ObriPmtCalib> fPmtCalib;      // never null after construction
  std::unique_ptr<ObriPmtQuality> fPmtQuality;  // never null after construction
};

// T3 trigger record of an event.
class ObriT3Trigger {
public:
  virtual ~ObriT3Trigger() = default;
  bool IsFd() const { return fFd; }

  unsigned fSecond = 0;  // GPS second of the event
  bool fFd = false;      // triggered by the fluorescence detector
};

// Raw event.
class ObriEvent : public TObject {
public:
  const TClass* IsA() const override;
  void ShowMembers(TMemberInspector& inspector) const override;
  void Streamer(TBuffer& buffer) override;

  unsigned fEventId = 0;
  unsigned char fQualityCutsFlag = 0;  // non-zero allows the quality cuts
  ObriT3Trigger fT3;
  std::vector<ObriStation> fStations;
  std::uint64_t fErrorMask = 0;
};

#endif
