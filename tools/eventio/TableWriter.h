// The results as two tables, for analysis: one row per event and one row per
// station entry of the final lists (docs/event-format.md, "Tables").  Written
// as HDF5 (chunked, deflate-compressed, units as attributes) or as CSV.
// Rows are streamed: a writer holds at most one chunk of rows.
#ifndef VU_TOOLS_TABLEWRITER_H
#define VU_TOOLS_TABLEWRITER_H

#include "ResultWriter.h"
#include "TVuEvent.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vuio {

// The final list of a station entry, in the order of the result line.
enum class StationList : std::uint8_t { kCandidate, kSecondary, kRejected, kAccidental, kLonely };

// One row of the events table.  Values that the result line writes as null
// are NaN here.
struct EventRow {
  std::uint64_t fEvent = 0;  // row number, from 0
  std::uint32_t fId = 0;
  std::uint32_t fGpsSecond = 0;
  std::uint8_t fSelection = 0;  // index in kSelections
  bool fSelected = false;
  std::uint32_t fT4 = 0;
  std::int32_t fT5 = 0;
  bool fT5FullCrown = false;
  bool fIcrc2005 = false;
  std::int32_t fNeighbours = 0;
  std::uint32_t fHottest = 0;
  bool fPosterior = false;  // whether the posterior tests ran (the line has a core)
  bool fPosteriorOld = false;
  bool fPosteriorGrid = false;
  std::int32_t fPosteriorGraded = 0;
  bool fRemovedByT2 = false;
  bool fQualityCutRemoved = false;
  std::int32_t fQualityCutCount = 0;
  std::int32_t fAligned = 0;
  double fU = 0, fV = 0, fXCore = 0, fYCore = 0, fZCore = 0, fCoreTime = 0, fPlaneTime = 0;
  double fZenith = 0, fAzimuth = 0;
  std::uint32_t fListSize[5] = {0, 0, 0, 0, 0};  // entries of each final list
  double fTruthEnergy = 0, fTruthZenith = 0, fTruthAzimuth = 0, fTruthXCore = 0, fTruthYCore = 0;
  bool fSearchTruncated = false;  // the search stopped at the work budget
};

// One row of the stations table: one entry of a final list.
struct StationRow {
  std::uint64_t fEvent = 0;  // row of the event in the events table
  std::uint32_t fEventId = 0;
  std::uint32_t fIndex = 0;  // position in the line's stations array
  std::uint32_t fId = 0;
  StationList fList = StationList::kCandidate;
  double fX = 0, fY = 0, fZ = 0;
  float fSignal = 0;
  double fTime = 0;
  Truth fTruth = Truth::kNone;
  const char* fReason = nullptr;  // null while no reason is recorded
};

// A column: its name, the type of its member, where the member lies in the
// row, its unit ("" for none) and, for a labelled column, the names of its
// values 0, 1, ...
struct Column {
  enum Type : std::uint8_t { kBool, kLabel, kUInt32, kInt32, kUInt64, kFloat, kDouble, kText };
  const char* fName;
  Type fType;
  std::size_t fOffset;
  const char* fUnit;
  std::vector<const char*> fLabels;
};

// The columns of the two tables, in the order they are written.
const std::vector<Column>& EventColumns();
const std::vector<Column>& StationColumns();

// Writes the two tables.  Add gives every event of a good line; bad lines
// have no rows.
class TableWriter {
public:
  virtual ~TableWriter();

  // Adds the event's row and one row per entry of its final lists, in the
  // order of the result line; the truth is that of result.fTruth.  False
  // once writing failed (Error says what).
  bool Add(const TVuEvent& event, const SelectionResult& result);
  // Writes the rows still held and closes the files; false when that or an
  // earlier write failed.
  virtual bool Close() = 0;
  const std::string& Error() const { return fError; }

protected:
  virtual bool WriteEvent(const EventRow& row) = 0;
  virtual bool WriteStation(const StationRow& row) = 0;
  std::string fError;

private:
  std::uint64_t fEvents = 0;
};

// The writer for `path` by its ending: ".h5" or ".hdf5" for HDF5, ".csv"
// for CSV (the stations in StationsCsvPath(path)).  Existing files are
// replaced.  Null, with `error` saying why, for another ending or a file
// that cannot be created.
std::unique_ptr<TableWriter> OpenTableWriter(const std::string& path, std::string& error);

// The stations file beside the events file FILE.csv: FILE.stations.csv.
std::string StationsCsvPath(const std::string& eventsPath);

}  // namespace vuio

#endif
