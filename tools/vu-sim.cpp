// vu-sim: simulates air-shower events on the array and writes
// DIR/events.jsonl, the matching station-status file DIR/T2Life.txt and the
// array layout DIR/array.csv.
#include "OptionChecks.h"
#include "OutputFile.h"
#include "Printable.h"
#include "Progress.h"
#include "Simulator.h"

#include <CLI/CLI.hpp>


#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Turns command-line options into a simulated data set of three files in one output directory. The
// options are parsed into one struct, optionally combined with a layout file, and validated before
// the output directory is created. All three files are then opened, the array layout is written
// and closed, and the simulation fills the other two while reporting progress. Each file is held
// by an owning handle, so an early return closes whatever is open. Failures print a message to
// standard error and give exit status 2.
struct FileCloser {
  // The unique_ptr calls this only for a non-null pointer. The result of fclose is lost here, so
  // main releases its handles and closes them itself where a write error must be noticed.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Creates `path` for writing, without waiting for a FIFO's reader; null
// after a message saying why when that fails.
File Create(const std::filesystem::path& path) {
  std::string problem;
  File file(vuio::OpenForWriting(path.string(), problem));
  if (!file) {
    std::fprintf(stderr, "vu-sim: cannot write %s: %s\n", vuio::Printable(path.string()).c_str(), problem.c_str());
    return file;
  }
  // Must come before the first write to the stream. With a null buffer the C library allocates the
  // 1 MiB itself, and fclose frees it.
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  // The options below bind to these variables by reference, and capture_default_str copies the
  // current value into the help text. Defaults must therefore be set before an option is
  // registered, and the variables must outlive the parse.
  vusim::Options o;
  std::string out = "sim";
  bool progressLines = false;
  CLI::App app{"Simulates air-shower events on the surface array: writes DIR/events.jsonl, DIR/T2Life.txt and "
               "DIR/array.csv."};
  // The check runs during parsing, so a refused value surfaces as a ParseError and ends with
  // status 2.
  app.add_option("--events", o.fEvents, "number of events")->check(vutools::NotNegative())->capture_default_str();
  app.add_option("--seed", o.fSeed, "random seed; the same seed gives the same files")
      ->check(vutools::NotNegative())
      ->capture_default_str();
  app.add_option("--out", out, "output directory, created when missing")->capture_default_str();
  app.add_flag("--infill", o.fInfill, "750 m infill grid; every event carries \"infill\": true");
  // Empty means no layout file; main then skips the loading step after the parse.
  std::string layoutPath;
  app.add_option("--array", layoutPath,
                 "layout file id,x,y,z[,infill] (as DIR/array.csv) to simulate instead of the hexagonal patch");
  app.add_option("--rings", o.fRings, "rings of stations around the centre station")->capture_default_str();
  // Zero is a marker for "choose by the other options", not a distance. It is not resolved here
  // but passed on in the options.
  app.add_option("--spacing", o.fSpacing,
                 "m between neighbours; 0: 1500, or 750 with --infill, or with --array the median distance of a "
                 "regular station to its nearest regular neighbour")
      ->capture_default_str();
  app.add_option("--position-jitter", o.fPositionJitter, "m, spread of the station positions")->capture_default_str();
  app.add_option("--altitude", o.fAltitude, "m, mean station altitude")->capture_default_str();
  app.add_option("--start", o.fStart, "UTC date YYYY-MM-DD of the start of the period")->capture_default_str();
  app.add_option("--days", o.fDays, "length of the period in days")->capture_default_str();
  app.add_option("--log10-energy-min", o.fLog10EnergyMin, "lowest energy, log10(E/eV)")->capture_default_str();
  app.add_option("--log10-energy-max", o.fLog10EnergyMax, "highest energy, log10(E/eV)")->capture_default_str();
  // Per unit of log10(E) the spectrum goes as E^(1-index), so index 1 is flat, while index 3 gives
  // 100 times fewer events per decade for each factor 10 in energy.
  app.add_option("--spectral-index", o.fSpectralIndex, "dN/dE ~ E^-index; 1: uniform in log10(E)")->capture_default_str();
  app.add_option("--max-zenith", o.fMaxZenith, "degrees")->capture_default_str();
  app.add_option("--ldf-slope", o.fLdfSlope, "lateral-distribution slope of a vertical shower")->capture_default_str();
  app.add_option("--threshold", o.fThreshold, "VEM, threshold of the classic triggers")->capture_default_str();
  app.add_option("--new-trigger-threshold", o.fNewTriggerThreshold, "VEM, threshold of the newer trigger kinds")
      ->capture_default_str();
  app.add_option("--signal-spread", o.fSignalSpread, "ns, duration of a station's signal at the shower axis")
      ->capture_default_str();
  app.add_option("--signal-spread-per-km", o.fSignalSpreadPerKm,
                 "ns, growth of that duration per km from the axis, times sec(zenith)")
      ->capture_default_str();
  app.add_option("--tot-time", o.fTotTime, "ns the trace must stay above the time-over-threshold level")
      ->capture_default_str();
  app.add_option("--tot-ns-per-vem", o.fTotPerVem, "ns above that level per VEM of a sparse signal")
      ->capture_default_str();
  app.add_option("--tot-decay", o.fTotDecay, "ns, decay time of the light of a dense signal")->capture_default_str();
  app.add_option("--curvature", o.fCurvature, "m, radius of curvature of the shower front")->capture_default_str();
  app.add_option("--time-jitter", o.fTimeJitter, "ns, time spread at the axis")->capture_default_str();
  app.add_option("--time-jitter-per-km", o.fTimeJitterPerKm, "ns, growth of the time spread per km from the axis")
      ->capture_default_str();
  app.add_option("--accidentals", o.fAccidentals, "mean number of accidental stations per event")->capture_default_str();
  app.add_option("--accidental-radius", o.fAccidentalRadius, "m around the core")->capture_default_str();
  app.add_option("--accidental-window", o.fAccidentalWindow, "us, width of the window of accidental times")
      ->capture_default_str();
  app.add_option("--deaths-per-hour", o.fDeathsPerHour, "chance that a working station dies in an hour")
      ->capture_default_str();
  app.add_option("--repair-hours", o.fRepairHours, "mean hours a dead station stays dead")->capture_default_str();
  app.add_option("--error-fraction", o.fErrorFraction, "stations with a non-zero error code")->capture_default_str();
  app.add_option("--lightning-fraction", o.fLightningFraction, "events with lightning")->capture_default_str();
  app.add_option("--external-fraction", o.fExternalFraction, "events read out on an external trigger")
      ->capture_default_str();
  app.add_option("--duplicate-fraction", o.fDuplicateFraction, "events with a duplicated station record")
      ->capture_default_str();
  app.add_option("--fd-fraction", o.fFdFraction, "events triggered by the fluorescence detector")
      ->capture_default_str();
  app.add_flag("--progress", progressLines,
               "a progress line every 10 s when standard error is not a terminal (a terminal always gets one)");
  app.set_version_flag("--version", vutools::VersionText("vu-sim"), "the version of the tool and the library");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as exceptions. exit prints the fitting text and
    // returns 0 for those two; the library's various error codes are all mapped to 2.
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  // Runs before Validate, so that the check sees the options as they stand after the layout has
  // been loaded.
  if (std::string problem; !layoutPath.empty() && !vusim::LoadArrayLayout(layoutPath, o, problem)) {
    std::fprintf(stderr, "vu-sim: %s\n", problem.c_str());
    return 2;
  }
  // An empty string means the options are accepted. Nothing has been created on disk yet, so a
  // rejected option leaves no output behind.
  if (const std::string problem = vusim::Validate(o); !problem.empty()) {
    std::fprintf(stderr, "vu-sim: %s\n", problem.c_str());
    return 2;
  }

  const std::filesystem::path dir(out);
  std::error_code error;
  // The error_code overload reports failure without throwing, and a directory that already exists
  // is not an error.
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "vu-sim: cannot create %s: %s\n", vuio::Printable(dir.string()).c_str(), error.message().c_str());
    return 2;
  }
  const std::filesystem::path eventsPath = dir / "events.jsonl", t2lifePath = dir / "T2Life.txt";
  // All outputs are opened before the simulation starts, so an unwritable path ends the program
  // before the long part.
  File events = Create(eventsPath);
  if (!events) return 2;
  File t2life = Create(t2lifePath);
  if (!t2life) return 2;

  const std::filesystem::path arrayPath = dir / "array.csv";
  File array = Create(arrayPath);
  if (!array) return 2;
  vusim::WriteArray(o, array.get());
  // fclose flushes the buffer, so a full disk may show up only here. If ferror is already set,
  // release is skipped and the handle closes the file later. The result is kept and reported
  // together with the other files' results.
  const bool arrayFailed = std::ferror(array.get()) || std::fclose(array.release()) != 0;

  // Started after the layout is written, so the rate printed at the end covers the simulation and
  // the closing of its two files.
  const auto start = std::chrono::steady_clock::now();
  vuio::Progress progress("vu-sim", "events", vuio::Progress::StyleFor(progressLines));
  progress.SetTotal(o.fEvents);
  // Simulate only borrows the streams; ownership stays with the handles, which are still needed
  // for the error checks below.
  const vusim::Counts counts =
      vusim::Simulate(o, events.get(), t2life.get(), [&](std::uint64_t done) { progress.Update(done); });
  progress.Finish();
  // The error flags must be read before fclose, after which the streams may no longer be used.
  const bool failed = std::ferror(events.get()) || std::ferror(t2life.get());
  // release stops the handle from closing the stream a second time. Each result gets its own
  // variable, so a failure of the first close does not skip the explicit close of the second.
  const bool eventsCloseFailed = std::fclose(events.release()) != 0;
  const bool t2lifeCloseFailed = std::fclose(t2life.release()) != 0;
  const bool closeFailed = eventsCloseFailed || t2lifeCloseFailed;
  if (failed || closeFailed || arrayFailed) {
    std::fprintf(stderr, "vu-sim: writing to %s failed\n", vuio::Printable(dir.string()).c_str());
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The casts match %llu whatever integer types the counters have. The rate is events over elapsed
  // seconds, for example 1000 events in 4 s print as 250, and a zero duration prints 0 instead of
  // dividing by it.
  std::fprintf(stderr, "vu-sim: %llu events (%llu station records, %llu accidental) and %llu hours of station status "
               "in %s, %.0f events/s\n",
               static_cast<unsigned long long>(counts.fEvents), static_cast<unsigned long long>(counts.fStations),
               static_cast<unsigned long long>(counts.fAccidentals), static_cast<unsigned long long>(counts.fHours),
               vuio::Printable(dir.string()).c_str(), seconds > 0 ? static_cast<double>(counts.fEvents) / seconds : 0.0);
  return 0;
}
