#include "patchgen/error_locator.h"

#include <optional>
#include <string>
#include <string_view>

#include "patchgen/line_locator.h"
#include "patchgen/pop_field.h"

namespace patchgen {
namespace {

// A line read again: where it stands and its text as the table reads it.
struct LineRead {
  TableLocation::Table table;
  const TableFile* file;
  LineAt at;
  std::string text;
};

// The line that `table` read last: the one that holds the byte before its
// position. None before its first record.
std::optional<LineRead> LastLineRead(TableLocation::Table which, const TableFile& table) {
  const uint64_t position = table.Position();
  if (position <= table.records_offset()) return std::nullopt;
  const std::optional<LineAt> at = FindLineAt(table, position - 1);
  if (!at) return std::nullopt;
  // A table of its own on the same open file reads the line by the same
  // rules (CRs dropped, 0x1A ends the text) without moving `table`.
  TableFile copy;
  copy.OpenDuplicate(table);
  copy.Seek(at->start, 0);
  return LineRead{which, &table, *at, std::string(copy.ReadTableLine())};
}

// Takes the next field of `fields` as processing does; the text of the field
// when it fails to convert.
std::optional<std::string> FailingField(std::string_view& fields, int32_t& value) {
  try {
    value = PopField(fields);
    return std::nullopt;
  } catch (const ConversionError& error) {
    return error.text();
  }
}

// Sets the location on `error` when `failed` is its text; true when a field
// failed at all, which ends the search.
bool Found(ConversionError& error, const std::optional<std::string>& failed, const LineRead& line,
           TableLocation::Field field, int32_t value_column = 0,
           std::optional<int32_t> record_id = std::nullopt) {
  if (!failed) return false;
  if (*failed == error.text()) {
    TableLocation location;
    location.table = line.table;
    location.file = line.file->path();
    location.line = line.at.number;
    location.line_is_empty = line.at.is_empty;
    location.field = field;
    location.value_column = value_column;
    location.record_id = record_id;
    error.set_location(std::move(location));
  }
  return true;
}

}  // namespace

void LocateColumnCountError(ConversionError& error, const TableFile& new_table) {
  TableLocation location;
  location.table = TableLocation::Table::kNew;
  location.file = new_table.path();
  location.line = 2;
  location.field = TableLocation::Field::kColumnCount;
  error.set_location(std::move(location));
}

void LocateRecordError(ConversionError& error, const TableFile* old_table,
                       const TableFile& new_table, int32_t column_count) {
  // A read error here leaves the conversion error without its location
  // rather than replacing it.
  try {
    // The order is processing's: the new id, the old line's id, then value
    // column by value column the new field and, when the record has an old
    // line, the old one.
    const std::optional<LineRead> new_line = LastLineRead(TableLocation::Table::kNew, new_table);
    if (!new_line) return;
    std::string_view new_fields = new_line->text;
    int32_t id = 0;
    if (Found(error, FailingField(new_fields, id), *new_line, TableLocation::Field::kId)) return;

    std::optional<LineRead> old_line;
    if (old_table != nullptr) old_line = LastLineRead(TableLocation::Table::kOld, *old_table);
    std::string_view old_fields;
    bool compared = false;
    if (old_line) {
      old_fields = old_line->text;
      int32_t old_id = 0;
      if (Found(error, FailingField(old_fields, old_id), *old_line, TableLocation::Field::kId)) {
        return;
      }
      // The old line read last is the record's own when it has the id: a
      // record the old table lacks reads no line with its id.
      compared = old_id == id;
    }

    const int32_t value_columns = column_count > 1 ? column_count - 1 : 0;
    for (int32_t column = 1; column <= value_columns; ++column) {
      int32_t value = 0;
      if (Found(error, FailingField(new_fields, value), *new_line, TableLocation::Field::kValue,
                column, id)) {
        return;
      }
      if (compared && Found(error, FailingField(old_fields, value), *old_line,
                            TableLocation::Field::kValue, column, id)) {
        return;
      }
    }
  } catch (const FileError&) {
  }
}

}  // namespace patchgen
