// The two result tables held in memory as columns, one growing array per
// column of the tables that vu-select writes with --output, so that the
// package hands them to numpy without a copy and without text.
#ifndef VU_PYTHON_COLUMNTABLE_H
#define VU_PYTHON_COLUMNTABLE_H

#include "TableWriter.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vupy {

// The values of one column, as the bytes of its elements.  A text column
// holds int32 codes into `fTexts` (-1 for no text).
struct ColumnData {
  const vuio::Column* fColumn = nullptr;
  std::size_t fElementSize = 0;
  std::vector<unsigned char> fBytes;
};

// The rows of one table, column by column.
class ColumnSet {
public:
  explicit ColumnSet(const std::vector<vuio::Column>& columns);
  void Add(const void* row);
  std::size_t Rows() const { return fRows; }
  std::vector<ColumnData>& Columns() { return fColumns; }
  // The distinct texts of the text columns, in the order of their codes.
  const std::vector<std::string>& Texts() const { return fTexts; }

private:
  std::int32_t CodeOf(const char* text);

  std::vector<ColumnData> fColumns;
  std::map<std::string, std::int32_t, std::less<>> fCodes;
  std::vector<std::string> fTexts;
  std::size_t fRows = 0;
};

std::size_t ElementSize(vuio::Column::Type type);

// A table writer that keeps the rows in memory.
class ColumnTable : public vuio::TableWriter {
public:
  ColumnTable() : fEvents(vuio::EventColumns()), fStations(vuio::StationColumns()) {}
  bool Close() override { return true; }

  ColumnSet& Events() { return fEvents; }
  ColumnSet& Stations() { return fStations; }

protected:
  bool WriteEvent(const vuio::EventRow& row) override;
  bool WriteStation(const vuio::StationRow& row) override;

private:
  ColumnSet fEvents, fStations;
};

}  // namespace vupy

#endif
