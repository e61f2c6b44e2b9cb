// The extension module vu._vu: the run of a selection (Run.h), event lines
// parsed into arrays, the simulator, and the library's own members for
// experts.  The pure-Python package vu builds its interface on these.
#include "Run.h"

#include "LineSource.h"
#include "OptionChecks.h"
#include "Simulator.h"
#include "TVuEvent.h"
#include "kVu.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace py = pybind11;

namespace {

// A numpy array over the bytes of a vector, which it then owns.
template <class T>
py::array Adopt(std::vector<T>&& values, const py::dtype& dtype, std::size_t elementSize) {
  // The vector moves to the heap because the array must outlive the caller's variable. Moving it
  // keeps the same storage, so handing over a large column copies no elements.
  auto* owned = new std::vector<T>(std::move(values));
  // The capsule becomes the array's base object, so numpy keeps it alive as long as the array or a
  // view of it exists, and the vector is deleted when the last of them goes.
  py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  // T may be a plain byte type while the dtype is wider, so the row count comes from the byte
  // length: 24 bytes with an elementSize of 8 give 3 rows. The elementSize must equal the item
  // size of the dtype, since it also serves as the stride.
  const auto count = static_cast<py::ssize_t>(owned->size() * sizeof(T) / elementSize);
  // Passing a base object is what makes pybind11 wrap the memory; without one it would copy the
  // data.
  return py::array(dtype, {count}, {static_cast<py::ssize_t>(elementSize)}, owned->data(), free);
}

// Gives the numpy type for a column's raw bytes. The width named here has to agree with the
// column's fElementSize, because Adopt lays the array out with both. A text column holds int32
// values here; its strings travel separately, as the second item of the TakeColumns result.
const char* DtypeOf(vuio::Column::Type type) {
  switch (type) {
    case vuio::Column::kBool: return "bool";
    case vuio::Column::kLabel: return "int8";
    case vuio::Column::kUInt32: return "uint32";
    case vuio::Column::kInt32:
    case vuio::Column::kText: return "int32";
    case vuio::Column::kUInt64: return "uint64";
    case vuio::Column::kFloat: return "float32";
    case vuio::Column::kDouble: return "float64";
  }
  // Reached by a column type that the switch does not name. Leaving out a default case lets
  // compilers warn when an enumerator is not handled.
  return "uint8";
}

// Tells the Python side how to read the numbers: through the labels, through the table's texts, or
// as they are. The dtype alone cannot say it, as kText and kInt32 both map to int32.
const char* KindOf(vuio::Column::Type type) {
  switch (type) {
    case vuio::Column::kLabel: return "label";
    case vuio::Column::kText: return "text";
    default: return "value";
  }
}

// A table as a list of (name, kind, unit, labels, array), the arrays taking
// over the columns' bytes, and the texts of its text columns.
py::tuple TakeColumns(vupy::ColumnSet& set) {
  // The bytes are moved out, not copied, so this empties the columns of the set it is given. The
  // column descriptions stay in place.
  py::list columns;
  for (vupy::ColumnData& data : set.Columns()) {
    const vuio::Column& column = *data.fColumn;
    py::list labels;
    for (const char* label : column.fLabels) labels.append(label);
    columns.append(py::make_tuple(column.fName, KindOf(column.fType), column.fUnit, labels,
                                  Adopt(std::move(data.fBytes), py::dtype(DtypeOf(column.fType)), data.fElementSize)));
    // Leaves the column with a definite empty buffer after the move, so no row already handed to
    // Python remains in it.
    data.fBytes = {};
  }
  return py::make_tuple(columns, set.Texts());
}

// Order of the tuple: source, line number, event id, error text. The id is None when the line gave
// none, which keeps it apart from an id of 0.
py::object BadLineTuple(const vupy::BadLine& bad) {
  return py::make_tuple(bad.fSource, bad.fLine, bad.fId ? py::cast(*bad.fId) : py::none(), bad.fError);
}

// Lines of an event file, read as vu-select reads them.
class LineFile {
public:
  explicit LineFile(const std::string& path) : fName(path) {
    // O_CLOEXEC keeps the descriptor from leaking into programs that the Python process starts
    // while the file is open.
    fFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fFd < 0) throw vupy::RunError("cannot read " + path);
    struct stat info {};
    // Opening a directory for reading succeeds on POSIX systems, so it has to be told apart here
    // to give a clear message. If fstat itself fails, the check is passed over and reading goes
    // ahead.
    if (fstat(fFd, &info) == 0 && S_ISDIR(info.st_mode)) {
      // Closed by hand because the destructor does not run for an object whose constructor throws.
      close(fFd);
      throw vupy::RunError("cannot read " + path + ": it is a directory");
    }
    fSource = std::make_unique<vuio::LineSource>(fFd);
  }
  ~LineFile() { close(fFd); }
  // A copy would close the same descriptor a second time, perhaps after the number had been reused
  // for another file.
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // (line number, line) of the next line that is not blank; None at the end.
  py::object Next() {
    bool got = false;
    {
      // Other Python threads can run while the file is read and unpacked. Nothing in this block
      // may touch a Python object; the result is built after the block ends and the lock is held
      // again.
      py::gil_scoped_release release;
      // The body is empty on purpose: the condition does the work. Next must come first, since it
      // fills fLine for the blank check and its false result ends the loop at the end of input.
      while ((got = fSource->Next(fLine)) && vuio::IsBlankLine(fLine)) {
      }
    }
    // The line goes out as bytes, so text that is not valid UTF-8 reaches the parser unchanged
    // instead of failing to decode here.
    if (got) return py::make_tuple(fSource->LineNumber(), py::bytes(fLine));
    using State = vuio::LineSource::State;
    // Next returns false both at a normal end and on a failure, and the state tells them apart.
    // Without this check a damaged gzip file would look like a short but complete one.
    switch (fSource->GetState()) {
      case State::kReadError:
      case State::kBadGzip:
      case State::kOtherFormat: throw vupy::RunError(fSource->Failure(fName));
      default: return py::none();
    }
  }
  std::uint64_t BytesRead() const { return fSource->BytesRead(); }

private:
  std::string fName;
  int fFd = -1;
  std::unique_ptr<vuio::LineSource> fSource;
  std::string fLine;
};

// Builds one array with an element per station, in the order of the vector, so index i means the
// same station in all arrays of one event. No stations give an array of length 0.
template <class T, class Get>
py::array_t<T> StationArray(const std::vector<TCalibStation>& stations, Get get) {
  py::array_t<T> out(static_cast<py::ssize_t>(stations.size()));
  // Skips the bounds check per access; the loop stays in range because the array was made with the
  // length of the vector.
  auto view = out.template mutable_unchecked<1>();
  for (std::size_t i = 0; i < stations.size(); ++i) view(static_cast<py::ssize_t>(i)) = get(stations[i]);
  return out;
}

// What an event line holds, as a dict of scalars and per-station arrays.
class Parser {
public:
  // A dict on success; (error, id or None) for a bad line.
  py::object Parse(std::string_view line) {
    // The parser and fInput are members and are reused from call to call. The results copy what
    // they need out of them, so a dict returned earlier is not changed by the next Parse.
    if (!fParser.Parse(line, fInput, fError)) {
      // A line that fails to parse may still show its event id, so it is searched for separately
      // to let the caller name the event.
      const std::optional<std::uint32_t> id = fParser.FindId(line);
      return py::make_tuple(fError, id ? py::cast(*id) : py::none());
    }
    const TRyEvent& event = fInput.fEvent;
    const std::vector<TCalibStation>& s = event.fCalibStations;
    // Stands for a quantity the line does not give, so the keys are the same for all events and a
    // missing core cannot be mistaken for one at 0.
    const double nan = std::nan("");
    py::dict d;
    d["id"] = event.fEventId;
    d["gps_second"] = event.fT3.fSecond;
    d["fd"] = event.fT3.IsFd();
    d["infill"] = fInput.fInfill;
    d["comms_crisis"] = fInput.fCommsCrisis;
    d["core_x"] = fInput.fHasCore ? fInput.fCoreX : nan;
    d["core_y"] = fInput.fHasCore ? fInput.fCoreY : nan;
    d["mc_energy"] = fInput.fHasMc ? fInput.fMc.fEnergy : nan;
    d["mc_zenith"] = fInput.fHasMc ? fInput.fMc.fZenith : nan;
    d["mc_azimuth"] = fInput.fHasMc ? fInput.fMc.fAzimuth : nan;
    d["station_id"] = StationArray<std::uint32_t>(s, [](const TCalibStation& t) { return t.fId; });
    d["station_error"] = StationArray<std::uint32_t>(s, [](const TCalibStation& t) { return t.fError; });
    d["station_x"] = StationArray<double>(s, [](const TCalibStation& t) { return t.fX; });
    d["station_y"] = StationArray<double>(s, [](const TCalibStation& t) { return t.fY; });
    d["station_z"] = StationArray<double>(s, [](const TCalibStation& t) { return t.fZ; });
    // Takes the time from the library's own function, so the array does not depend on a second
    // formula kept here.
    d["station_time"] = StationArray<double>(s, [](const TCalibStation& t) { return kVu::StationTimeNs(t); });
    d["station_signal"] = StationArray<float>(s, [](const TCalibStation& t) { return t.SigInVEM(); });
    d["station_trigger_type"] = StationArray<std::int32_t>(s, [](const TCalibStation& t) { return t.TriggerType(); });
    d["station_trigger_bits"] = StationArray<std::uint32_t>(s, [](const TCalibStation& t) { return t.fTriggerBits; });
    py::array_t<std::int8_t> truth(static_cast<py::ssize_t>(s.size()));
    auto view = truth.mutable_unchecked<1>();
    // The truth list may be shorter than the station list, and the missing entries become kNone.
    // With 3 stations and 1 truth value, the first station gets that value and the other two get
    // kNone.
    for (std::size_t i = 0; i < s.size(); ++i)
      view(static_cast<py::ssize_t>(i)) =
          static_cast<std::int8_t>(i < fInput.fTruth.size() ? fInput.fTruth[i] : vuio::Truth::kNone);
    d["station_truth"] = truth;
    return d;
  }

private:
  vuio::EventParser fParser;
  vuio::InputEvent fInput;
  std::string fError;
};

// Closes files that were opened but never reached Finish, for example when a later one could not
// be opened. Finish itself bypasses it through release(), as it needs the result of fclose.
struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The simulator, run on a thread of its own so that the caller can show
// its progress: to files, or (empty paths) to texts in memory.
class Simulation {
public:
  Simulation(vusim::Options options, std::string events, std::string t2life, std::string array)
      : fOptions(std::move(options)), fPaths{std::move(events), std::move(t2life), std::move(array)} {
    // Checked before Start opens anything, because opening with "wb" would already have emptied
    // existing output files.
    if (const std::string problem = vusim::Validate(fOptions); !problem.empty()) throw py::value_error(problem);
  }
  ~Simulation() {
    // Destroying a joinable std::thread ends the process, and the thread uses this object's
    // members. An abandoned simulation is therefore waited for, not cancelled.
    if (fThread.joinable()) fThread.join();
  }
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Index 0 is the events, 1 the status file and 2 the array layout, in fPaths, fFiles, fBuffers
  // and fSizes alike. A second Start must not come before Finish, since assigning to a joinable
  // std::thread ends the process.
  void Start() {
    for (int i = 0; i < 3; ++i) {
      // open_memstream keeps the addresses of the buffer and size members and writes to them
      // later, so the object has to stay where it is while the stream is open.
      fFiles[i] = File(fPaths[i].empty() ? open_memstream(&fBuffers[i], &fSizes[i]) : std::fopen(fPaths[i].c_str(), "wb"));
      if (!fFiles[i]) throw vupy::RunError("cannot write " + (fPaths[i].empty() ? "to memory" : fPaths[i]));
    }
    // Written on the calling thread before the new one starts; the thread then uses files 0 and 1.
    vusim::WriteArray(fOptions, fFiles[2].get());
    // The thread works on this object through the captured pointer and touches no Python object,
    // so it never needs the interpreter lock.
    fThread = std::thread([this] {
      fCounts = vusim::Simulate(fOptions, fFiles[0].get(), fFiles[1].get(),
                                [this](std::uint64_t done) { fDone.store(done, std::memory_order_relaxed); });
      // Set after fCounts is filled, so a caller that sees Finished() true knows the simulation
      // has returned. The files are still open then; Finish closes them.
      fFinished.store(true);
    });
  }
  // A progress figure with no other data depending on it, so relaxed ordering is enough.
  std::uint64_t Done() const { return fDone.load(std::memory_order_relaxed); }
  bool Finished() const { return fFinished.load(); }

  // Waits for the end; the texts written to memory (None for files) and the
  // counts.
  py::tuple Finish() {
    {
      // Lets other Python threads go on during the wait, which can last as long as the simulation.
      py::gil_scoped_release release;
      if (fThread.joinable()) fThread.join();
    }
    bool failed = false;
    // ferror reports writes that failed earlier, and fclose the last flush, as on a full disk. For
    // memory streams closing also settles the pointer and size read below, so it must come before
    // the texts are built.
    for (File& file : fFiles) failed = failed || std::ferror(file.get()) || std::fclose(file.release()) != 0;
    py::list texts;
    for (int i = 0; i < 3; ++i) {
      if (fPaths[i].empty()) {
        // py::bytes copies the text, so the buffer can be freed right after. It comes from malloc
        // inside open_memstream, hence free and not delete.
        texts.append(py::bytes(fBuffers[i], fSizes[i]));
        std::free(fBuffers[i]);
        fBuffers[i] = nullptr;
      } else {
        texts.append(py::none());
      }
    }
    // Thrown after the loop, so the memory buffers have been released by then.
    if (failed) throw vupy::RunError("writing the simulated events failed");
    // Reading fCounts needs no lock here, because the join above orders it after the thread's last
    // write.
    py::dict counts;
    counts["events"] = fCounts.fEvents;
    counts["stations"] = fCounts.fStations;
    counts["accidentals"] = fCounts.fAccidentals;
    counts["hours"] = fCounts.fHours;
    return py::make_tuple(texts, counts);
  }

private:
  vusim::Options fOptions;
  std::string fPaths[3];
  File fFiles[3];
  char* fBuffers[3] = {nullptr, nullptr, nullptr};
  std::size_t fSizes[3] = {0, 0, 0};
  std::thread fThread;
  std::atomic<std::uint64_t> fDone{0};
  std::atomic<bool> fFinished{false};
  vusim::Counts fCounts;
};

void BindRun(py::module_& m) {
  // The STL conversions copy: reading bad_stations gives a new Python list, and appending to that
  // list does not reach the C++ vector. Assign a whole list instead. The same holds for
  // display_ids in RunOptions.
  py::class_<vupy::Switches>(m, "Switches")
      .def(py::init<>())
      .def_readwrite("quality_cuts", &vupy::Switches::fQualityCuts)
      .def_readwrite("check_t2", &vupy::Switches::fCheckT2)
      .def_readwrite("check_t2_comms_crisis", &vupy::Switches::fCheckT2CommsCrisis)
      .def_readwrite("new_triggers", &vupy::Switches::fNewTriggers)
      .def_readwrite("use_ea", &vupy::Switches::fUseEA)
      .def_readwrite("use_radio", &vupy::Switches::fUseRadio)
      .def_readwrite("use_upgrades", &vupy::Switches::fUseUpgrades)
      .def_readwrite("use_infill_stations", &vupy::Switches::fUseInfillStations)
      .def_readwrite("use_doublets", &vupy::Switches::fUseDoublets)
      .def_readwrite("use_morva", &vupy::Switches::fUseMorva)
      .def_readwrite("literal", &vupy::Switches::fLiteral)
      .def_readwrite("search_budget", &vupy::Switches::fSearchBudget)
      .def_readwrite("bad_stations", &vupy::Switches::fBadStations);

  // For t2life, None and "" differ: None becomes an empty optional, which means the default
  // lookup, while "" means no status file. Reading switches gives a reference into the options, so
  // setting a field on it takes effect.
  py::class_<vupy::RunOptions>(m, "RunOptions")
      .def(py::init<>())
      .def_readwrite("selection", &vupy::RunOptions::fSelection)
      .def_readwrite("topdown_new_triggers", &vupy::RunOptions::fTopDownNewTriggers)
      .def_readwrite("station_key", &vupy::RunOptions::fStationKey)
      .def_readwrite("t2life", &vupy::RunOptions::fT2Life)
      .def_readwrite("accept_bad_t2life", &vupy::RunOptions::fAcceptBadT2Life)
      .def_readwrite("switches", &vupy::RunOptions::fSwitches)
      .def_readwrite("infill", &vupy::RunOptions::fInfill)
      .def_readwrite("debug", &vupy::RunOptions::fDebug)
      .def_readwrite("explain", &vupy::RunOptions::fExplain)
      .def_readwrite("truth", &vupy::RunOptions::fTruth)
      .def_readwrite("records", &vupy::RunOptions::fRecords)
      .def_readwrite("tables", &vupy::RunOptions::fTables)
      .def_readwrite("reasons", &vupy::RunOptions::fReasons)
      .def_readwrite("fail_fast", &vupy::RunOptions::fFailFast)
      .def_readwrite("display_ids", &vupy::RunOptions::fDisplayIds)
      .def_readwrite("array", &vupy::RunOptions::fArray);

  // The run receives its own copy of the options, so later changes to the Python object do not
  // affect it. Open gives up the interpreter lock because it may wait for another run, whose
  // thread needs that lock to reach close. Holding it here could leave both waiting forever.
  py::class_<vupy::Run>(m, "Run")
      .def(py::init<vupy::RunOptions>())
      .def("open", &vupy::Run::Open, py::call_guard<py::gil_scoped_release>())
      .def("close", &vupy::Run::Close)
      .def("start_file", &vupy::Run::StartFile)
      .def("process_file", &vupy::Run::ProcessFile, py::arg("max_lines"), py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("file_bytes_read", &vupy::Run::FileBytesRead)
      .def("process_lines",
           [](vupy::Run& run, const std::vector<std::tuple<std::string, std::uint64_t, std::string>>& lines) {
             // The list has already been converted to C++ strings and numbers when this runs, so
             // the loop needs no Python object.
             py::gil_scoped_release release;
             // If a line throws, the lines before it in the list remain processed and those after
             // it are not looked at.
             for (const auto& [line, number, source] : lines) run.ProcessLine(line, number, source);
           })
      .def_property_readonly("events", &vupy::Run::Events)
      .def_property_readonly("bad_lines",
                             [](const vupy::Run& run) {
                               py::list out;
                               for (const vupy::BadLine& bad : run.BadLines()) out.append(BadLineTuple(bad));
                               return out;
                             })
      .def_property_readonly("status_file", &vupy::Run::StatusName)
      .def_property_readonly("messages",
                             [](const vupy::Run& run) {
                               // Works on a copy, so the coverage messages are added to the answer
                               // and not to the run; reading the property twice does not repeat
                               // them.
                               std::vector<std::string> all = run.Messages();
                               for (std::string& text : run.CoverageMessages()) all.push_back(std::move(text));
                               return all;
                             })
      .def_property_readonly("coverage",
                             [](const vupy::Run& run) {
                               const vuio::CoverageTally& c = run.Coverage();
                               py::dict d;
                               d["covered"] = c.fCovered;
                               d["uncovered"] = c.fUncovered;
                               d["no_status"] = c.fNoStatus;
                               // The first and last uncovered values have a meaning once something
                               // was uncovered; with a count of 0 they are given as None.
                               d["first_uncovered"] = c.fUncovered ? py::cast(c.fFirstUncovered) : py::none();
                               d["last_uncovered"] = c.fUncovered ? py::cast(c.fLastUncovered) : py::none();
                               return d;
                             })
      .def("take_records",
           [](vupy::Run& run) {
             const std::vector<std::string>& blocks = run.Records();
             // The total is summed first so that the bytes object is allocated once and filled in
             // place: blocks of 10 and 4 bytes give one object of 14. Joining them in a string
             // first would hold the text one more time.
             std::size_t size = 0;
             for (const std::string& block : blocks) size += block.size();
             // Created with unset contents. Writing into a bytes object is allowed just here,
             // while no other code has a reference to it.
             py::bytes text(nullptr, size);
             char* out = PyBytes_AsString(text.ptr());
             for (const std::string& block : blocks) out = std::copy(block.begin(), block.end(), out);
             // Has to follow the copy, because blocks refers to the run's own storage. The next
             // call then returns the records produced since this one.
             run.ClearRecords();
             return text;
           })
      .def("take_tables",
           [](vupy::Run& run) {
             // Moves the column bytes out of the run, so these rows are handed over once.
             py::tuple events = TakeColumns(run.Tables().Events());
             py::tuple stations = TakeColumns(run.Tables().Stations());
             // The accessors give const references, so the row sources and line numbers are copied
             // and the copies are adopted by the arrays. The run keeps its own.
             std::vector<std::uint32_t> sources = run.RowSources();
             std::vector<std::uint64_t> lines = run.RowLines();
             return py::make_tuple(events, stations, Adopt(std::move(sources), py::dtype("uint32"), 4),
                                   Adopt(std::move(lines), py::dtype("uint64"), 8), run.Sources());
           })
      .def_property_readonly("drawings", &vupy::Run::Drawings);
}

void BindExceptions(py::module_& m) {
  // Static, because the translator below is a plain function without captures that uses both
  // objects long after this function has returned.
  static py::exception<vupy::RunError> error(m, "VuError");
  // Derived from VuError in Python, although the two C++ types are unrelated, so "except VuError"
  // catches both.
  static py::exception<vupy::BadLineError> badLine(m, "BadLineError", error.ptr());
  // An exception that matches neither catch leaves this function again, and pybind11 passes it to
  // the next translator. That is how std::invalid_argument from the Run constructor becomes a
  // ValueError.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const vupy::BadLineError& e) {
      // The instance is built by hand so that the parts of the bad line can be attached as
      // attributes; callers need not take apart the message, which reads like "events.txt:7: error
      // text".
      py::object instance = py::handle(badLine.ptr())(e.what());
      instance.attr("source") = e.fBad.fSource;
      instance.attr("line") = e.fBad.fLine;
      instance.attr("id") = e.fBad.fId ? py::cast(*e.fBad.fId) : py::none();
      instance.attr("error") = e.fBad.fError;
      PyErr_SetObject(badLine.ptr(), instance.ptr());
    } catch (const vupy::RunError& e) {
      error(e.what());
    }
  });
}

// Turns the keyword dict into options: a name that is absent keeps the default of vusim::Options.
// The range checks come later, in the Simulation constructor.
vusim::Options SimulationOptions(const py::dict& given) {
  vusim::Options o;
  std::set<std::string> known;
// Records the name as known and, when given, converts the value to the member's own type through
// decltype. Keeping both in one macro means an option cannot be accepted here yet be rejected by
// the check for unknown names.
#define VU_SIM_OPTION(name, member) \
  known.insert(name);             \
  if (given.contains(name)) o.member = given[name].cast<decltype(o.member)>();
  VU_SIM_OPTION("events", fEvents)
  VU_SIM_OPTION("seed", fSeed)
  VU_SIM_OPTION("infill", fInfill)
  VU_SIM_OPTION("rings", fRings)
  VU_SIM_OPTION("spacing", fSpacing)
  VU_SIM_OPTION("position_jitter", fPositionJitter)
  VU_SIM_OPTION("altitude", fAltitude)
  VU_SIM_OPTION("start", fStart)
  VU_SIM_OPTION("days", fDays)
  VU_SIM_OPTION("log10_energy_min", fLog10EnergyMin)
  VU_SIM_OPTION("log10_energy_max", fLog10EnergyMax)
  VU_SIM_OPTION("spectral_index", fSpectralIndex)
  VU_SIM_OPTION("max_zenith", fMaxZenith)
  VU_SIM_OPTION("ldf_slope", fLdfSlope)
  VU_SIM_OPTION("threshold", fThreshold)
  VU_SIM_OPTION("new_trigger_threshold", fNewTriggerThreshold)
  VU_SIM_OPTION("signal_spread", fSignalSpread)
  VU_SIM_OPTION("signal_spread_per_km", fSignalSpreadPerKm)
  VU_SIM_OPTION("tot_time", fTotTime)
  VU_SIM_OPTION("tot_ns_per_vem", fTotPerVem)
  VU_SIM_OPTION("tot_decay", fTotDecay)
  VU_SIM_OPTION("curvature", fCurvature)
  VU_SIM_OPTION("time_jitter", fTimeJitter)
  VU_SIM_OPTION("time_jitter_per_km", fTimeJitterPerKm)
  VU_SIM_OPTION("accidentals", fAccidentals)
  VU_SIM_OPTION("accidental_radius", fAccidentalRadius)
  VU_SIM_OPTION("accidental_window", fAccidentalWindow)
  VU_SIM_OPTION("deaths_per_hour", fDeathsPerHour)
  VU_SIM_OPTION("repair_hours", fRepairHours)
  VU_SIM_OPTION("error_fraction", fErrorFraction)
  VU_SIM_OPTION("lightning_fraction", fLightningFraction)
  VU_SIM_OPTION("external_fraction", fExternalFraction)
  VU_SIM_OPTION("duplicate_fraction", fDuplicateFraction)
  VU_SIM_OPTION("fd_fraction", fFdFraction)
#undef VU_SIM_OPTION
  known.insert("array");
  // Loaded after the single options, so whatever the layout sets in o takes precedence over them.
  // This is an input layout, unlike the array path of Simulation, which is written to.
  if (given.contains("array")) {
    std::string problem;
    if (!vusim::LoadArrayLayout(py::str(given["array"]), o, problem)) throw py::value_error(problem);
  }
  // Runs once all names are registered. A misspelt name such as "evnts" raises TypeError, as an
  // unknown keyword does in Python, instead of leaving the default in use unnoticed.
  for (const auto& item : given) {
    const std::string name = py::str(item.first);
    if (known.count(name) == 0) throw py::type_error("unknown simulation option " + name);
  }
  return o;
}

// The library's own members, for experts: the switches of kVu and a
// selection event built from one event line.
void BindLowLevel(py::module_& m) {
  // These bindings act directly on the state of the whole process, so a call made while a run is
  // open changes that run too. Close then restores what Open had saved, and the change is lost.
  py::module_ k = m.def_submodule("kVu", "the library's process-wide switches (namespace kVu)");
  k.def("UseQualityCuts", &kVu::UseQualityCuts);
  k.def("UseCheckT2", &kVu::UseCheckT2);
  k.def("UseCheckT2CommsCrisis", &kVu::UseCheckT2CommsCrisis);
  k.def("UseNewTriggers", &kVu::UseNewTriggers);
  k.def("UseLiteralSearch", &kVu::UseLiteralSearch);
  k.def("UseEA", &kVu::UseEA);
  k.def("UseRadio", &kVu::UseRadio);
  k.def("UseUpgrades", &kVu::UseUpgrades);
  k.def("UseInfillStations", &kVu::UseInfillStations);
  k.def("UseDoublets", &kVu::UseDoublets);
  k.def("UseMorva", &kVu::UseMorva);
  k.def("Crown", &kVu::Crown);
  // Returns a copy, so editing the list in Python does not change the library's stations.
  k.def("BadStations", [] { return kVu::BadStations; });
  // A function and not a module attribute, because an attribute would keep the value found at
  // import.
  k.def("IsInit", [] { return kVu::IsInit; });
  m.def("VuVersion", &VuVersion);

  // A selection event of one event line; its members as the library has
  // them.  Built and used while the caller holds the process-wide state as
  // it is (no run resets it).
  py::class_<TVuEvent>(m, "TVuEvent")
      .def(py::init([](std::string_view line) {
        // The parser is local to the call, and the event is built from the fEvent part of the
        // input alone. Infill mode and the communications crisis flag can be set afterwards
        // through the two writable members.
        vuio::EventParser parser;
        vuio::InputEvent input;
        std::string error;
        if (!parser.Parse(line, input, error)) throw py::value_error(error);
        return std::make_unique<TVuEvent>(input.fEvent);
      }))
      .def_readwrite("fInfillMode", &TVuEvent::fInfillMode)
      .def_readwrite("fCommsCrisis", &TVuEvent::fCommsCrisis)
      .def_readonly("fT4Flags", &TVuEvent::fT4Flags)
      .def_readonly("fHottestStationId", &TVuEvent::fHottestStationId)
      .def("IsT4", &TVuEvent::IsT4)
      .def("IsT5", &TVuEvent::IsT5)
      .def("IsICRC2005", &TVuEvent::IsICRC2005)
      .def("OfficialSelection", &TVuEvent::OfficialSelection)
      .def("TopDownSelection", &TVuEvent::TopDownSelection)
      .def("ExperimentalT4", &TVuEvent::ExperimentalT4)
      .def("Candidates", [](const TVuEvent& e) {
        // Returns ids instead of station objects, so Python holds no pointer into an event that
        // may already be gone.
        std::vector<unsigned> ids;
        for (const TCalibStation* s : e.fCandidateStations) ids.push_back(s->fId);
        return ids;
      });
}

}  // namespace

PYBIND11_MODULE(_vu, m) {
  m.doc() = "vu's extension: selection runs, event lines as arrays, the simulator, the library's members";
  BindExceptions(m);
  BindRun(m);
  py::class_<LineFile>(m, "LineFile")
      .def(py::init<const std::string&>())
      .def("next", &LineFile::Next)
      .def_property_readonly("bytes_read", &LineFile::BytesRead);
  // Keep one Parser for many lines: it reuses its input storage between calls.
  py::class_<Parser>(m, "Parser").def(py::init<>()).def("parse", &Parser::Parse);
  py::class_<Simulation>(m, "Simulation")
      .def(py::init([](const py::dict& options, std::string events, std::string t2life, std::string array) {
        // Unknown names fail in SimulationOptions and bad values in the constructor, both before
        // any output is opened. Afterwards the calls go start, then done or finished as often as
        // wanted, then finish once.
        return std::make_unique<Simulation>(SimulationOptions(options), std::move(events), std::move(t2life),
                                            std::move(array));
      }))
      .def("start", &Simulation::Start)
      .def_property_readonly("done", &Simulation::Done)
      .def_property_readonly("finished", &Simulation::Finished)
      .def("finish", &Simulation::Finish);
  m.def("version", [] { return vutools::VersionText("vu"); });
  BindLowLevel(m);
}
