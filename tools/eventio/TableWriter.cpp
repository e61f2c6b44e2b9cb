/*
 * Turns each event and its selection result into one flat event row and one row per listed
 * station, and writes them as two CSV files or as two tables of one HDF5 file. EventColumns and
 * StationColumns describe the row structs by name, type and byte offset, and both formats read the
 * rows through these descriptions. Add fills the rows and passes them to the virtual WriteEvent
 * and WriteStation; an error kept in fError makes later calls of Add fail at once. Both formats
 * hold rows in memory, so Close is needed to write the rest and to learn of late failures.
 */
#include "TableWriter.h"

#include "OutputFile.h"

#include "SelectionSteps.h"

#include "kVu.h"

#include <hdf5.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace vuio {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The position is the stored value: Add uses its loop index over the five lists as the label, so
// this order, the array in Add and kSizeNames have to agree.
const std::vector<const char*> kListLabels = {"candidate", "secondary", "rejected", "accidental", "lonely"};
// Looked up by the numeric value of Truth, so the order must follow that enumeration.
const std::vector<const char*> kTruthLabels = {"none", "shower", "accidental"};

std::vector<const char*> SelectionLabels() {
  std::vector<const char*> labels;
  for (const SelectionInfo& info : kSelections) labels.push_back(info.fName);
  return labels;
}

// Picks the column type from the member's C++ type at compile time. Enumerations become labels,
// which are later read as a single byte, so an enumeration in a row needs a one-byte underlying
// type.
template <class T>
constexpr Column::Type TypeOf() {
  if constexpr (std::is_same_v<T, bool>) return Column::kBool;
  else if constexpr (std::is_enum_v<T> || std::is_same_v<T, std::uint8_t>) return Column::kLabel;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return Column::kUInt32;
  else if constexpr (std::is_same_v<T, std::int32_t>) return Column::kInt32;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return Column::kUInt64;
  else if constexpr (std::is_same_v<T, float>) return Column::kFloat;
  else if constexpr (std::is_same_v<T, double>) return Column::kDouble;
  else {
    // Depends on T, so it fires only when a member of an unsupported type reaches this last
    // branch.
    static_assert(std::is_same_v<T, const char*>, "no column type for this member");
    return Column::kText;
  }
}

// Describes one member of a row struct. The offset is measured on a static default row, as the
// distance in bytes from the start of the row to the member, because offsetof does not accept a
// member pointer.
template <class Row, class T>
Column Make(const char* name, T Row::*member, const char* unit = "", std::vector<const char*> labels = {}) {
  static const Row probe{};
  const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                               reinterpret_cast<const char*>(&probe));
  return Column{name, TypeOf<T>(), offset, unit, std::move(labels)};
}

// The value is the position in kSelections, the order in which SelectionLabels lists the names:
// "experimental" gives 2. A name that is not found gives 0.
std::uint8_t SelectionIndex(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kSelections); ++i)
    if (name == kSelections[i].fName) return static_cast<std::uint8_t>(i);
  return 0;
}

}  // namespace

// Built once, at the first call, and alive until the program ends; CsvFile relies on that when it
// keeps a pointer to the columns. The order here is the order of the columns in the output.
const std::vector<Column>& EventColumns() {
  static const std::vector<Column> columns = [] {
    using R = EventRow;
    std::vector<Column> c = {
        Make("event", &R::fEvent),
        Make("id", &R::fId),
        Make("gps_second", &R::fGpsSecond, "s"),
        Make("selection", &R::fSelection, "", SelectionLabels()),
        Make("selected", &R::fSelected),
        Make("t4", &R::fT4),
        Make("t5", &R::fT5),
        Make("t5_full_crown", &R::fT5FullCrown),
        Make("icrc2005", &R::fIcrc2005),
        Make("neighbours", &R::fNeighbours),
        Make("hottest", &R::fHottest),
        Make("posterior", &R::fPosterior),
        Make("posterior_old", &R::fPosteriorOld),
        Make("posterior_grid", &R::fPosteriorGrid),
        Make("posterior_graded", &R::fPosteriorGraded),
        Make("removed_by_t2", &R::fRemovedByT2),
        Make("quality_cut_removed", &R::fQualityCutRemoved),
        Make("quality_cut_count", &R::fQualityCutCount),
        Make("aligned", &R::fAligned),
        Make("u", &R::fU),
        Make("v", &R::fV),
        Make("x_core", &R::fXCore, "m"),
        Make("y_core", &R::fYCore, "m"),
        Make("z_core", &R::fZCore, "m"),
        Make("core_time", &R::fCoreTime, "ns"),
        Make("plane_time", &R::fPlaneTime, "ns"),
        Make("zenith", &R::fZenith, "deg"),
        Make("azimuth", &R::fAzimuth, "deg"),
    };
    // offsetof below is guaranteed only for standard-layout types.
    static_assert(std::is_standard_layout_v<R>);
    static const char* const kSizeNames[] = {"n_candidate", "n_secondary", "n_rejected", "n_accidental",
                                             "n_lonely"};
    // Make describes whole members, so the elements of the array get their offsets by hand: l = 2
    // is "n_rejected", 8 bytes after the start of fListSize.
    for (std::size_t l = 0; l < 5; ++l)
      c.push_back(Column{kSizeNames[l], Column::kUInt32, offsetof(R, fListSize) + l * sizeof(std::uint32_t), "", {}});
    for (Column column : {Make("truth_energy", &R::fTruthEnergy, "eV"), Make("truth_zenith", &R::fTruthZenith, "deg"),
                          Make("truth_azimuth", &R::fTruthAzimuth, "deg"), Make("truth_x_core", &R::fTruthXCore, "m"),
                          Make("truth_y_core", &R::fTruthYCore, "m"), Make("search_truncated", &R::fSearchTruncated)})
      c.push_back(column);
    return c;
  }();
  return columns;
}

// "event" repeats the running number of the event row and so joins the two tables, while
// "event_id" is the id that the event itself carries.
const std::vector<Column>& StationColumns() {
  static const std::vector<Column> columns = [] {
    using R = StationRow;
    return std::vector<Column>{
        Make("event", &R::fEvent),
        Make("event_id", &R::fEventId),
        Make("index", &R::fIndex),
        Make("id", &R::fId),
        Make("list", &R::fList, "", kListLabels),
        Make("x", &R::fX, "m"),
        Make("y", &R::fY, "m"),
        Make("z", &R::fZ, "m"),
        Make("signal", &R::fSignal, "VEM"),
        Make("time", &R::fTime, "ns"),
        Make("truth", &R::fTruth, "", kTruthLabels),
        Make("reason", &R::fReason),
    };
  }();
  return columns;
}

// Does not close: the derived part is already gone here, so whoever owns a writer calls Close
// before destroying it.
TableWriter::~TableWriter() = default;

// Writes the event row first and then the station rows, grouped by list and not in line order. The
// running number advances only after every row was accepted; when a station row fails, the rows
// before it have already been handed over.
bool TableWriter::Add(const TVuEvent& event, const SelectionResult& result) {
  if (!fError.empty()) return false;
  // A line without any truth is treated like no line at all, which leaves the truth numbers NaN
  // and the station labels at kNone.
  const InputEvent* truth = result.fTruth && HasTruth(*result.fTruth) ? result.fTruth : nullptr;
  const std::vector<TCalibStation*>* lists[] = {&event.fCandidateStations, &event.fSecondaryStations,
                                                &event.fRejectedStations, &event.fAccidentalStations,
                                                &event.fLonelyStations};

  EventRow row;
  row.fEvent = fEvents;
  row.fId = event.fEventId;
  row.fGpsSecond = event.fT3.fSecond;
  row.fSelection = SelectionIndex(result.fSelection);
  row.fSelected = result.fSelected;
  row.fT4 = event.fT4Flags;
  row.fT5 = result.fT5;
  row.fT5FullCrown = event.fT5FullCrown;
  row.fIcrc2005 = result.fIcrc2005;
  row.fNeighbours = result.fNeighbours;
  row.fHottest = event.fHottestStationId;
  // Without posterior tests these four members keep the defaults of EventRow.
  if (result.fPosterior) {
    row.fPosterior = true;
    row.fPosteriorOld = result.fPosterior->fOld;
    row.fPosteriorGrid = result.fPosterior->fGrid;
    row.fPosteriorGraded = result.fPosterior->fGraded;
  }
  row.fRemovedByT2 = event.fRemovedByT2;
  row.fQualityCutRemoved = event.fQualityCutRemoved;
  row.fQualityCutCount = event.fQualityCutCount;
  row.fAligned = event.fAligned;
  const TShowerParams& shower = event.fShowerParams;
  row.fU = shower.fU;
  row.fV = shower.fV;
  row.fXCore = shower.fXCore;
  row.fYCore = shower.fYCore;
  row.fZCore = shower.fZCore;
  row.fCoreTime = shower.fCoreTime;
  row.fPlaneTime = shower.fPlaneTime;
  // fU and fV above are copied whatever they hold, but the angles are given only when the
  // selection computed a direction; otherwise both are NaN.
  const std::optional<ZenithAzimuth> angles = ResultAngles(event, result);
  row.fZenith = angles ? angles->fZenith : kNaN;
  row.fAzimuth = angles ? angles->fAzimuth : kNaN;
  for (std::size_t l = 0; l < 5; ++l) row.fListSize[l] = static_cast<std::uint32_t>(lists[l]->size());
  const ShowerTruth simulated = truth ? ShowerTruthOf(*truth) : ShowerTruth{kNaN, kNaN, kNaN, kNaN, kNaN};
  row.fTruthEnergy = simulated.fEnergy;
  row.fTruthZenith = simulated.fZenith;
  row.fTruthAzimuth = simulated.fAzimuth;
  row.fTruthXCore = simulated.fXCore;
  row.fTruthYCore = simulated.fYCore;
  row.fSearchTruncated = event.fSearchTruncated;
  if (!WriteEvent(row)) return false;

  const TCalibStation* first = event.fCalibStations.data();
  for (std::size_t l = 0; l < 5; ++l) {
    for (const TCalibStation* station : *lists[l]) {
      // The lists hold pointers into fCalibStations, so the distance from its first element is the
      // station's index. A pointer to a copy of a station would make this meaningless.
      const auto index = static_cast<std::size_t>(station - first);
      StationRow s;
      s.fEvent = fEvents;
      s.fEventId = event.fEventId;
      s.fIndex = static_cast<std::uint32_t>(index);
      s.fId = station->fId;
      s.fList = static_cast<StationList>(l);
      s.fX = station->fX;
      s.fY = station->fY;
      s.fZ = station->fZ;
      s.fSignal = station->SigInVEM();
      s.fTime = kVu::StationTimeNs(*station);
      // The truth list may be shorter than the station list; stations beyond its end count as
      // having no truth.
      s.fTruth = truth && index < truth->fTruth.size() ? truth->fTruth[index] : Truth::kNone;
      // The row only borrows the text from the result, so a writer that keeps rows after the call
      // has to copy it.
      if (index < result.fStationReasons.size() && !result.fStationReasons[index].empty())
        s.fReason = result.fStationReasons[index].c_str();
      if (!WriteStation(s)) return false;
    }
  }
  ++fEvents;
  return true;
}

namespace {

// ---- CSV ----------------------------------------------------------------

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

// Copies the bytes out instead of casting the pointer, which avoids alignment and aliasing
// trouble. T must have the size of the member at that offset.
template <class T>
T Member(const void* row, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(row) + offset, sizeof value);
  return value;
}

// One field as RFC 4180 has it: quoted when it holds a comma, a quote or a
// line break.
void AppendCsvText(fmt::memory_buffer& out, std::string_view text) {
  // Text without special characters is written bare. Otherwise it is wrapped in quotes and each
  // inner quote is doubled: a "b", c becomes "a ""b"", c".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    Append(out, text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// A cell; an empty field for a value the result line writes as null.
void AppendCell(fmt::memory_buffer& out, const Column& column, const void* row) {
  auto it = std::back_inserter(out);
  const std::size_t at = column.fOffset;
  switch (column.fType) {
    case Column::kBool: Append(out, Member<bool>(row, at) ? "true" : "false"); break;
    case Column::kLabel: {
      const std::uint8_t value = Member<std::uint8_t>(row, at);
      // A value beyond the labels leaves the cell empty instead of reading past the end of the
      // list.
      if (value < column.fLabels.size()) Append(out, column.fLabels[value]);
      break;
    }
    case Column::kUInt32: fmt::format_to(it, "{}", Member<std::uint32_t>(row, at)); break;
    case Column::kInt32: fmt::format_to(it, "{}", Member<std::int32_t>(row, at)); break;
    case Column::kUInt64: fmt::format_to(it, "{}", Member<std::uint64_t>(row, at)); break;
    case Column::kFloat: {
      // Formatted as a float, not widened first: 0.1f prints as 0.1, whereas the same value as a
      // double would print as 0.10000000149011612.
      const float value = Member<float>(row, at);
      if (std::isfinite(value)) fmt::format_to(it, "{}", value);
      break;
    }
    case Column::kDouble: {
      const double value = Member<double>(row, at);
      if (std::isfinite(value)) fmt::format_to(it, "{}", value);
      break;
    }
    case Column::kText:
      if (const char* text = Member<const char*>(row, at)) AppendCsvText(out, text);
      break;
  }
}

// A CSV file behind a memory buffer, used in the order Open, Write, Close. The destructor closes
// the file but drops the rows still buffered, so Close is what completes the output.
class CsvFile {
public:
  bool Open(const std::string& path, const std::vector<Column>& columns, std::string& error) {
    fPath = path;
    fColumns = &columns;
    std::string problem;
    fFile = OpenForWriting(path, problem);
    if (!fFile) {
      error = "cannot create " + path + ": " + problem;
      return false;
    }
    // The header waits in the buffer like any row, so a failure to write it shows up only at the
    // first Drain.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) fOut.push_back(',');
      Append(fOut, columns[i].fName);
    }
    fOut.push_back('\n');
    return true;
  }

  bool Write(const void* row, std::string& error) {
    for (std::size_t i = 0; i < fColumns->size(); ++i) {
      if (i) fOut.push_back(',');
      AppendCell(fOut, (*fColumns)[i], row);
    }
    fOut.push_back('\n');
    // Drains once 64 KiB have gathered, so an error may be reported on a later row than the one it
    // hit.
    return fOut.size() < (1u << 16) || Drain(error);
  }

  bool Close(std::string& error) {
    // Also the way out for a file never opened or already closed, which makes a second Close
    // harmless.
    if (!fFile) return true;
    bool ok = Drain(error);
    // Cleared before fclose, because the handle is gone even when fclose fails and the destructor
    // must not close it again.
    std::FILE* file = std::exchange(fFile, nullptr);
    // fclose flushes what the C library still buffers, so a full disk may show only here. An error
    // from Drain is kept in preference.
    if (std::fclose(file) != 0 && ok) {
      error = "writing " + fPath + " failed: " + std::strerror(errno);
      ok = false;
    }
    return ok;
  }

  ~CsvFile() {
    if (fFile) std::fclose(fFile);
  }

private:
  bool Drain(std::string& error) {
    const bool ok = std::fwrite(fOut.data(), 1, fOut.size(), fFile) == fOut.size();
    // The buffer is emptied after a failure too: these rows are not tried again.
    fOut.clear();
    if (!ok) error = "writing " + fPath + " failed: " + std::strerror(errno);
    return ok;
  }

  std::string fPath;
  const std::vector<Column>* fColumns = nullptr;
  std::FILE* fFile = nullptr;
  fmt::memory_buffer fOut;
};

class CsvTableWriter : public TableWriter {
public:
  // The stations file is not attempted when the events file cannot be created; if only the second
  // fails, the first remains on disk.
  bool Open(const std::string& path, std::string& error) {
    return fEvents.Open(path, EventColumns(), error) && fStations.Open(StationsCsvPath(path), StationColumns(), error);
  }
  // Closes both files; the error is the first one met.
  bool Close() override {
    std::string events, stations;
    // Both closes run before their answers are combined; joined directly by &&, a failed first one
    // would leave the station rows unwritten.
    const bool eventsOk = fEvents.Close(events);
    const bool ok = fStations.Close(stations) && eventsOk;
    // An error from an earlier write takes precedence and makes Close fail even when both files
    // close well.
    if (fError.empty()) fError = !events.empty() ? events : stations;
    return ok && fError.empty();
  }

protected:
  bool WriteEvent(const EventRow& row) override { return fEvents.Write(&row, fError); }
  bool WriteStation(const StationRow& row) override { return fStations.Write(&row, fError); }

private:
  CsvFile fEvents, fStations;
};

// ---- HDF5 ---------------------------------------------------------------

constexpr hsize_t kChunkRows = 4096;
constexpr unsigned kDeflateLevel = 1;  // nearly the size of level 4, in half its time

// Owns one HDF5 identifier.
class Hdf5Id {
public:
  Hdf5Id() = default;
  // HDF5 reports failure as a negative identifier, so the result of a create call can be wrapped
  // unchecked and asked with Valid afterwards.
  Hdf5Id(hid_t id, herr_t (*close)(hid_t)) : fId(id), fClose(close) {}
  Hdf5Id(Hdf5Id&& other) noexcept : fId(std::exchange(other.fId, H5I_INVALID_HID)), fClose(other.fClose) {}
  // Swaps, so the identifier held before passes to the other object and is closed when that one is
  // destroyed.
  Hdf5Id& operator=(Hdf5Id&& other) noexcept {
    std::swap(fId, other.fId);
    std::swap(fClose, other.fClose);
    return *this;
  }
  Hdf5Id(const Hdf5Id&) = delete;
  Hdf5Id& operator=(const Hdf5Id&) = delete;
  ~Hdf5Id() { Close(); }

  hid_t Get() const { return fId; }
  bool Valid() const { return fId >= 0; }
  // Closes now; false when the library reports a failure.
  bool Close() {
    if (fId < 0) return true;
    // The identifier is given up before the call, so a failed close is not repeated by the
    // destructor.
    return fClose(std::exchange(fId, H5I_INVALID_HID)) >= 0;
  }

private:
  hid_t fId = H5I_INVALID_HID;
  herr_t (*fClose)(hid_t) = nullptr;
};

Hdf5Id Type(hid_t id) { return Hdf5Id(id, H5Tclose); }

// An HDF5 string type of variable length, UTF-8.
Hdf5Id TextType() {
  // The predefined string type cannot be modified, hence the copy. On failure the copy closes
  // itself and the caller gets an invalid identifier.
  Hdf5Id type = Type(H5Tcopy(H5T_C_S1));
  if (type.Valid() && (H5Tset_size(type.Get(), H5T_VARIABLE) < 0 || H5Tset_cset(type.Get(), H5T_CSET_UTF8) < 0))
    return Hdf5Id();
  return type;
}

// The in-memory type of one column.  Booleans are the 1-byte enumeration
// FALSE/TRUE that h5py reads as bool.
Hdf5Id ColumnType(const Column& column) {
  static_assert(sizeof(bool) == 1, "bool columns are written as one byte");
  switch (column.fType) {
    case Column::kBool: {
      Hdf5Id type = Type(H5Tenum_create(H5T_NATIVE_INT8));
      // H5Tenum_insert reads each value through a pointer as the base type, so these must be 8-bit
      // like the enumeration.
      const std::int8_t no = 0, yes = 1;
      if (type.Valid() && (H5Tenum_insert(type.Get(), "FALSE", &no) < 0 || H5Tenum_insert(type.Get(), "TRUE", &yes) < 0))
        return Hdf5Id();
      return type;
    }
    case Column::kLabel: {
      Hdf5Id type = Type(H5Tenum_create(H5T_NATIVE_UINT8));
      // Label i gets the value i, the same byte that the rows store; a byte leaves room for 256
      // labels.
      for (std::size_t i = 0; type.Valid() && i < column.fLabels.size(); ++i) {
        const auto value = static_cast<std::uint8_t>(i);
        if (H5Tenum_insert(type.Get(), column.fLabels[i], &value) < 0) return Hdf5Id();
      }
      return type;
    }
    // The native types belong to the library and may not be closed, so each column owns a copy
    // that Hdf5Id can close.
    case Column::kUInt32: return Type(H5Tcopy(H5T_NATIVE_UINT32));
    case Column::kInt32: return Type(H5Tcopy(H5T_NATIVE_INT32));
    case Column::kUInt64: return Type(H5Tcopy(H5T_NATIVE_UINT64));
    case Column::kFloat: return Type(H5Tcopy(H5T_NATIVE_FLOAT));
    case Column::kDouble: return Type(H5Tcopy(H5T_NATIVE_DOUBLE));
    case Column::kText: return TextType();
  }
  return Hdf5Id();
}

bool WriteTextAttribute(hid_t object, const std::string& name, const char* value) {
  const Hdf5Id type = TextType();
  const Hdf5Id space(H5Screate(H5S_SCALAR), H5Sclose);
  if (!type.Valid() || !space.Valid()) return false;
  Hdf5Id attribute(H5Acreate2(object, name.c_str(), type.Get(), space.Get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  // For a string of variable length H5Awrite expects the address of the char pointer, not the text
  // itself. Closing explicitly brings out a failure that the destructor would swallow.
  return attribute.Valid() && H5Awrite(attribute.Get(), type.Get(), &value) >= 0 && attribute.Close();
}

// One table: a one-dimensional dataset of a compound type, extended by a
// chunk of rows at a time.
class Hdf5Table {
public:
  bool Create(hid_t file, const char* name, const std::vector<Column>& columns, std::size_t rowSize) {
    fRowSize = rowSize;
    // The memory type mirrors the row struct, padding included, so rows can be passed to HDF5 as
    // raw bytes.
    fMemoryType = Type(H5Tcreate(H5T_COMPOUND, rowSize));
    if (!fMemoryType.Valid()) return false;
    for (const Column& column : columns) {
      const Hdf5Id type = ColumnType(column);
      if (!type.Valid() || H5Tinsert(fMemoryType.Get(), column.fName, column.fOffset, type.Get()) < 0) return false;
    }
    // The file gets a packed copy without the padding; HDF5 converts from the memory type to it on
    // each write.
    const Hdf5Id fileType = Type(H5Tcopy(fMemoryType.Get()));
    // The table starts with no rows and may grow without limit, which HDF5 allows only for a
    // chunked layout. The filters run in the order they are set: shuffle first groups bytes of
    // equal place, which deflate then compresses better.
    const hsize_t size = 0, maxSize = H5S_UNLIMITED;
    const Hdf5Id space(H5Screate_simple(1, &size, &maxSize), H5Sclose);
    const Hdf5Id properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    if (!fileType.Valid() || H5Tpack(fileType.Get()) < 0 || !space.Valid() || !properties.Valid() ||
        H5Pset_chunk(properties.Get(), 1, &kChunkRows) < 0 || H5Pset_shuffle(properties.Get()) < 0 ||
        H5Pset_deflate(properties.Get(), kDeflateLevel) < 0)
      return false;
    fDataset = Hdf5Id(H5Dcreate2(file, name, fileType.Get(), space.Get(), H5P_DEFAULT, properties.Get(), H5P_DEFAULT),
                      H5Dclose);
    if (!fDataset.Valid()) return false;
    // Only columns with a unit text get an attribute: "x_core" gets "x_core_unit" with the text
    // "m".
    for (const Column& column : columns)
      if (*column.fUnit && !WriteTextAttribute(fDataset.Get(), std::string(column.fName) + "_unit", column.fUnit))
        return false;
    fRows.reserve(kChunkRows * rowSize);
    return true;
  }

  // Holds the row; writes the rows held when a chunk is full.
  bool Append(const void* row) {
    const auto* bytes = static_cast<const unsigned char*>(row);
    // Copies the struct's bytes, so a text column is held as a pointer, and the text must live
    // until Flush has written the row.
    fRows.insert(fRows.end(), bytes, bytes + fRowSize);
    // Flushing at exactly 4096 rows makes each such write fill one whole chunk, so no compressed
    // chunk has to be read back and extended.
    return fRows.size() < kChunkRows * fRowSize || Flush();
  }

  bool Flush() {
    const hsize_t count = fRows.size() / fRowSize;
    if (count == 0) return true;
    const hsize_t total = fWritten + count;
    // The dataset must grow before the new rows can be selected in it. With 4096 rows written and
    // 100 held, it grows to 4196 and the rows go to 4096 through 4195.
    const bool ok = H5Dset_extent(fDataset.Get(), &total) >= 0 && WriteRows(count);
    // Moved on only after WriteRows, which uses the old value as its starting row.
    fWritten = total;
    fRows.clear();
    return ok;
  }

  bool Close() { return fDataset.Close() && fMemoryType.Close(); }
  // Rows held, not yet written.
  std::size_t Held() const { return fRows.size() / fRowSize; }

private:
  bool WriteRows(hsize_t count) {
    // Fetched anew on each write: a dataspace obtained before the extension would still have the
    // old size.
    const Hdf5Id fileSpace(H5Dget_space(fDataset.Get()), H5Sclose);
    const Hdf5Id memorySpace(H5Screate_simple(1, &count, nullptr), H5Sclose);
    return fileSpace.Valid() && memorySpace.Valid() &&
           H5Sselect_hyperslab(fileSpace.Get(), H5S_SELECT_SET, &fWritten, nullptr, &count, nullptr) >= 0 &&
           H5Dwrite(fDataset.Get(), fMemoryType.Get(), memorySpace.Get(), fileSpace.Get(), H5P_DEFAULT,
                    fRows.data()) >= 0;
  }

  std::size_t fRowSize = 0;
  Hdf5Id fMemoryType, fDataset;
  std::vector<unsigned char> fRows;
  hsize_t fWritten = 0;
};

class Hdf5TableWriter : public TableWriter {
public:
  bool Open(const std::string& path, std::string& error) {
    fPath = path;
    // Failures are reported by this writer, not by the library's own
    // error stack on standard error.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // H5F_ACC_TRUNC replaces an existing file of that name.
    fFile = Hdf5Id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!fFile.Valid()) {
      error = "cannot create the HDF5 file " + path;
      return false;
    }
    if (!WriteTextAttribute(fFile.Get(), "producer", "vu-select") ||
        !fEvents.Create(fFile.Get(), "events", EventColumns(), sizeof(EventRow)) ||
        !fStations.Create(fFile.Get(), "stations", StationColumns(), sizeof(StationRow))) {
      error = "cannot create the tables in the HDF5 file " + path;
      return false;
    }
    return true;
  }

  bool Close() override {
    // Reached after an earlier Close or a failed Open: nothing is left to do but to repeat whether
    // an error was recorded.
    if (!fFile.Valid()) return fError.empty();
    // Rows are flushed before their datasets close, and the datasets close before the file, which
    // HDF5 would otherwise keep open behind its identifier. The first failure ends the chain, and
    // the destructors close what remains.
    const bool ok = fEvents.Flush() && fStations.Flush() && fEvents.Close() && fStations.Close() && fFile.Close();
    fReasons.clear();
    if (!ok) return Failed();
    return fError.empty();
  }

protected:
  bool WriteEvent(const EventRow& row) override { return fEvents.Append(&row) || Failed(); }

  bool WriteStation(const StationRow& row) override {
    StationRow held = row;
    // The reason belongs to the caller's result, while the row stays in memory until the chunk is
    // full; the copy keeps the pointer valid until then.
    if (held.fReason) held.fReason = fReasons.emplace_back(held.fReason).c_str();
    if (!fStations.Append(&held)) return Failed();
    // Once the held rows are written, their reason texts are done with.
    if (fStations.Held() == 0) fReasons.clear();
    return true;
  }

private:
  bool Failed() {
    // Keeps the first message, and answers false so that callers can return it directly.
    if (fError.empty()) fError = "writing the HDF5 file " + fPath + " failed";
    return false;
  }

  std::string fPath;
  // Declared before the tables, so it is destroyed after them and they release their datasets
  // first.
  Hdf5Id fFile;
  Hdf5Table fEvents, fStations;
  // A deque leaves its elements in place when it grows at the end; in a vector, short strings
  // would move and the pointers in the held rows would dangle.
  std::deque<std::string> fReasons;  // the reason texts of the held station rows
};

bool EndsWith(const std::string& text, std::string_view end) {
  // The size test comes first, because the subtraction would wrap round for a shorter text. Case
  // counts: "run.CSV" does not end with ".csv".
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string StationsCsvPath(const std::string& eventsPath) {
  // "run.csv" gives "run.stations.csv"; a path with another ending keeps it and gets the suffix
  // appended.
  const std::string stem = EndsWith(eventsPath, ".csv") ? eventsPath.substr(0, eventsPath.size() - 4) : eventsPath;
  return stem + ".stations.csv";
}

// The ending alone chooses the format, before anything is created, so an unknown one leaves no
// file behind. On failure the answer is null and `error` says why.
std::unique_ptr<TableWriter> OpenTableWriter(const std::string& path, std::string& error) {
  if (EndsWith(path, ".h5") || EndsWith(path, ".hdf5")) {
    auto writer = std::make_unique<Hdf5TableWriter>();
    if (!writer->Open(path, error)) return nullptr;
    return writer;
  }
  if (EndsWith(path, ".csv")) {
    auto writer = std::make_unique<CsvTableWriter>();
    if (!writer->Open(path, error)) return nullptr;
    return writer;
  }
  error = "the table file " + path + " needs the ending .h5, .hdf5 or .csv";
  return nullptr;
}

}  // namespace vuio
