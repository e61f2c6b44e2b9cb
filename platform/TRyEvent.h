// Calibration records: trace data, calibrated stations, shower parameters and
// the calibrated event.
#ifndef VU_PLATFORM_TRYEVENT_H
#define VU_PLATFORM_TRYEVENT_H

#include "ObriEvent.h"

#include <vector>

// Trace data of a station or of one of its PMTs.
class TTraceData {
public:
  float SigInVEM() const { return fSignal; }

  float fSignal = 0;  // signal in VEM
  float fPeak = 0;
  std::vector<float> fSignalTrace;
};

// One PMT of a calibrated station.
class TPmtData : public TTraceData {
public:
  int fPmtFlag = 0;
  float fPmtParamC = 0;
};

// Calibrated station: the raw station record with its trace data.
class TCalibStation : public ObriStation, public TTraceData {
public:
  TCalibStation() = default;
  explicit TCalibStation(const ObriStation& raw) : ObriStation(raw) {}

  // Sets fSignal to the mean signal of the PMTs in use, 0 when none is.
  void Signal();
  bool IsLightningEvent() const { return fLightning; }

  TPmtData fPmt[3];
  int fRefSecond = 0;  // reference GPS second of the station time
  double fX = 0;       // metres
  double fY = 0;
  double fZ = 0;
  int fTimeOffset = 0;     // nanoseconds
  int fInSeed = 0;         // 1: member of the chosen triplet
  unsigned fStartBin = 0;  // trace bin where the signal starts (25 ns bins)
  bool fLightning = false;
};

// Shower parameters: arrival direction, core and times.
class TShowerParams {
public:
  virtual ~TShowerParams() = default;

  // Third direction cosine: sqrt(1 - u^2 - v^2), NaN when that is negative.
  double W() const;
  // As W(), but a radicand in [-tolerance, 0) gives 0, below it NaN.
  double W(double tolerance) const;
  // Zenith angle, in degrees for "deg", radians otherwise.
  double Theta(const char* unit) const;

  double fPlaneTime = 0;  // ns
  double fU = 0;
  double fV = 0;
  double fXCore = 0;  // metres
  double fYCore = 0;
  double fCoreTime = 0;  // ns
  double fZCore = 0;     // metres
  unsigned fGpsSecond = 0;
};

// Calibrated event; it owns the calibrated stations.
class TRyEvent : public ObriEvent {
public:
  TRyEvent() = default;
  explicit TRyEvent(int eventId);
  explicit TRyEvent(unsigned long long eventId);
  // One calibrated station per raw station, calibration members at their defaults.
  explicit TRyEvent(const ObriEvent& raw);

  virtual bool EnoughTanks() const { return fCalibStations.size() >= 3; }

  std::vector<TCalibStation> fCalibStations;
};

#endif
