/*
 * Looks up records by id in the old table as a search from the top would find them. The
 * constructor reads the column count and builds the index. Find asks that index, and Line, Value
 * and Offset then read the found line from the file; conversion errors are located before they are
 * rethrown.
 */
#include "patchgen/record_lookup.h"

#include <string_view>
#include <utility>

#include "patchgen/column_count.h"
#include "patchgen/error_locator.h"
#include "patchgen/errors.h"
#include "patchgen/line_locator.h"
#include "patchgen/pop_field.h"

namespace patchgen {
namespace {

constexpr const char* kRole = "old table";

}  // namespace

RecordLookup::RecordLookup(std::string table_path) {
  table_.OpenTable(table_path, kRole);
  const std::string_view column_count_line = table_.ReadColumnCountLine();
  try {
    column_count_ = ParseColumnCount(ColumnCountText(column_count_line));
  } catch (ConversionError& error) {
    LocateColumnCountError(error, table_);
    TableLocation location = *error.location();
    // The location is marked as the old table's before the error goes on.
    location.table = TableLocation::Table::kOld;
    error.set_location(std::move(location));
    throw;
  }
  index_.Build(table_);
  index_.BuildFull(table_);
}

std::optional<OldTableIndex::IndexedLine> RecordLookup::Find(int32_t id) {
  const std::optional<OldTableIndex::Location> location = index_.Locate(id);
  if (location) return location->line;
  // No line has the id, but an invalid id was noted: a search from the top stops there first.
  if (const std::optional<uint64_t>& invalid = index_.first_invalid()) {
    // Read the line again to raise the error a search would meet there.
    table_.Seek(*invalid, 0);
    std::string_view line = table_.ReadTableLine();
    try {
      PopField(line);
    } catch (ConversionError& error) {
      error.set_location(
          LocateField(TableLocation::Table::kOld, table_, *invalid, TableLocation::Field::kId));
      throw;
    }
    // The id now parses, so the file differs from what was indexed.
    table_.ThrowChanged();  // the id was valid when the index was built
  }
  return std::nullopt;
}

std::optional<std::string> RecordLookup::Line(int32_t id) {
  const std::optional<OldTableIndex::IndexedLine> line = Find(id);
  if (!line) return std::nullopt;
  // A non-zero length reads the line straight from its offset; with zero, the table seeks there
  // and reads a whole line.
  if (line->length > 0) return std::string(table_.ReadLineAt(line->offset, line->length));
  table_.Seek(line->offset, 0);
  return std::string(table_.ReadTableLine());
}

std::optional<int32_t> RecordLookup::Value(int32_t id, int32_t column) {
  const std::optional<OldTableIndex::IndexedLine> found = Find(id);
  if (!found) return std::nullopt;
  const std::string_view line = found->length > 0
                                    ? table_.ReadLineAt(found->offset, found->length)
                                    : (table_.Seek(found->offset, 0), table_.ReadTableLine());
  // Fields are taken as PopField takes them: up to the next comma.
  std::string_view rest = line;
  // Skips `column` fields by commas: "10,$A,0x1F,-7" with column 2 leaves "0x1F,-7". Too few
  // commas leave the empty text, which PopField rejects.
  for (int32_t field = 0; field < column; ++field) {
    const size_t comma = rest.find(',');
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  try {
    return PopField(rest);
  } catch (ConversionError& error) {
    error.set_location(LocateField(TableLocation::Table::kOld, table_, found->offset,
                                   TableLocation::Field::kValue, column, id));
    throw;
  }
}

std::optional<uint64_t> RecordLookup::Offset(int32_t id) {
  const std::optional<OldTableIndex::IndexedLine> line = Find(id);
  if (!line) return std::nullopt;
  return line->offset;
}

}  // namespace patchgen
