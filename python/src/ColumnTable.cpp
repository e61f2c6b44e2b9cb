/*
 * Turns table rows into one byte array per column, using each column's type and offset to find its
 * value in the row. Texts are replaced by codes numbered in order of first appearance. Every row
 * adds one element to each column, so equal positions in the arrays belong to the same row.
 */
#include "ColumnTable.h"

#include <cstring>

namespace vupy {

std::size_t ElementSize(vuio::Column::Type type) {
  switch (type) {
    case vuio::Column::kBool:
    case vuio::Column::kLabel: return 1;
    case vuio::Column::kUInt32:
    case vuio::Column::kInt32:
    case vuio::Column::kFloat:
    // The width of the stored int32 code, not of the pointer in the row.
    case vuio::Column::kText: return 4;
    case vuio::Column::kUInt64:
    case vuio::Column::kDouble: return 8;
  }
  return 0;
}

ColumnSet::ColumnSet(const std::vector<vuio::Column>& columns) {
  // Keeps pointers to the given descriptions, so that vector must outlive the set.
  for (const vuio::Column& column : columns) fColumns.push_back({&column, ElementSize(column.fType), {}});
}

std::int32_t ColumnSet::CodeOf(const char* text) {
  // Null and empty texts share -1 and never enter fTexts.
  if (text == nullptr || *text == '\0') return -1;
  const auto found = fCodes.find(std::string_view(text));
  if (found != fCodes.end()) return found->second;
  // The code is the index the text is about to get: "a", "b", "a" give 0, 1, 0.
  const auto code = static_cast<std::int32_t>(fTexts.size());
  fTexts.emplace_back(text);
  fCodes.emplace(fTexts.back(), code);
  return code;
}

void ColumnSet::Add(const void* row) {
  const auto* bytes = static_cast<const unsigned char*>(row);
  for (ColumnData& data : fColumns) {
    const vuio::Column& column = *data.fColumn;
    if (column.fType == vuio::Column::kText) {
      const char* text = nullptr;
      std::memcpy(&text, bytes + column.fOffset, sizeof text);
      const std::int32_t code = CodeOf(text);
      const auto* codeBytes = reinterpret_cast<const unsigned char*>(&code);
      data.fBytes.insert(data.fBytes.end(), codeBytes, codeBytes + sizeof code);
    } else {
      data.fBytes.insert(data.fBytes.end(), bytes + column.fOffset, bytes + column.fOffset + data.fElementSize);
    }
  }
  ++fRows;
}

bool ColumnTable::WriteEvent(const vuio::EventRow& row) {
  fEvents.Add(&row);
  return true;
}

bool ColumnTable::WriteStation(const vuio::StationRow& row) {
  fStations.Add(&row);
  return true;
}

}  // namespace vupy
