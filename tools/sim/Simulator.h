// The shower simulator behind vu-sim: a hexagonal patch of the triangular
// grid or an array read from a layout file, air showers with a lateral
// distribution, a curved front and station triggers that depend on the
// signal and its spread in time, accidental stations, dead stations and the
// faults of real data, written as event lines and a matching station-status
// file (docs/simulation.md).
#ifndef VU_TOOLS_SIMULATOR_H
#define VU_TOOLS_SIMULATOR_H

#include "ArrayLayout.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vusim {

struct Options {
  std::uint64_t fEvents = 1000;
  std::uint64_t fSeed = 1;
  bool fInfill = false;           // 750 m grid, events flagged "infill"
  int fRings = 12;                // rings around the centre station
  double fSpacing = 0;            // m between neighbours; 0: 1500, or 750 with fInfill, or the layout's
  // The array of a layout file instead of the hexagonal patch (empty: the
  // patch), and the file's name for messages.
  std::vector<vuio::LayoutStation> fArray;
  std::string fArrayName;
  double fPositionJitter = 10;    // m, sigma of the station positions
  double fAltitude = 1400;        // m, mean station altitude
  std::string fStart = "2012-01-01";  // UTC date of the first second
  double fDays = 365;             // length of the period
  double fLog10EnergyMin = 18;    // eV
  double fLog10EnergyMax = 20;
  double fSpectralIndex = 3;      // dN/dE ~ E^-index
  double fMaxZenith = 60;         // degrees
  double fLdfSlope = 2.3;         // lateral-distribution slope of a vertical shower
  double fThreshold = 3;          // VEM: the classic triggers fire above this
  double fNewTriggerThreshold = 1.5;  // VEM: below fThreshold only the newer trigger kinds fire
  double fSignalSpread = 80;      // ns, duration of the signal at the axis
  double fSignalSpreadPerKm = 600;  // ns, its growth per km from the axis, times sec(zenith)
  double fTotTime = 325;          // ns the trace must stay above the time-over-threshold level
  double fTotPerVem = 150;        // ns above that level per VEM of a sparse signal
  double fTotDecay = 65;          // ns, decay time of the light of a dense signal
  double fCurvature = 10000;      // m, radius of the shower front
  double fTimeJitter = 20;        // ns, time spread at the axis
  double fTimeJitterPerKm = 40;   // ns, growth of the spread per km from the axis
  double fAccidentals = 1;        // mean number of accidental stations per event
  double fAccidentalRadius = 10000;  // m around the core
  double fAccidentalWindow = 40;  // us, width of the window of accidental times
  double fDeathsPerHour = 0.002;  // chance that a working station dies in an hour
  double fRepairHours = 24;       // mean time a dead station stays dead
  double fErrorFraction = 0.005;  // stations with a non-zero error code
  double fLightningFraction = 0.002;  // events with lightning
  double fExternalFraction = 0.002;   // events read out on an external trigger
  double fDuplicateFraction = 0.005;  // events with a duplicated station record
  double fFdFraction = 0.01;          // events triggered by the fluorescence detector
};

// Reads the layout file at `path` into o.fArray and o.fArrayName; false
// with what is wrong ("cannot read the array layout PATH: reason" or
// "PATH:LINE: what") in `problem` when it cannot.
bool LoadArrayLayout(const std::string& path, Options& o, std::string& problem);

// Checks the options; an empty string when they are usable, else what is
// wrong with them.
std::string Validate(const Options& options);

// GPS second of 00:00:00 UTC of a date "YYYY-MM-DD"; false when the text is
// not such a date or lies before the start of GPS time.
bool GpsSecondOfDate(const std::string& date, std::uint32_t& gpsSecond);

struct Counts {
  std::uint64_t fEvents = 0;
  std::uint64_t fStations = 0;     // station records written (a duplicated record counts twice)
  std::uint64_t fAccidentals = 0;  // of those, the records marked accidental
  std::uint64_t fHours = 0;
};

// Writes the events and the station-status file.  `progress` is called
// with the number of events written so far.  Same options, same bytes.
Counts Simulate(const Options& options, std::FILE* events, std::FILE* t2life,
                const std::function<void(std::uint64_t)>& progress);

// Writes the array layout of the options as CSV: the header "id,x,y,z"
// ("id,x,y,z,infill" when a station of a layout is an infill station), then
// one line per station in id order with its position (m) written as the
// events write it.
void WriteArray(const Options& options, std::FILE* array);

}  // namespace vusim

#endif
