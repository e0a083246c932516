/*
 * Turns a TableLocation into text in two forms, a prefix for the command line and a whole
 * sentence, both assembled from the helpers below that name the table, the line and the field. An
 * unknown line (0) leaves the line out, and an empty line takes the place of the field.
 */
#include "patchgen/table_location.h"

namespace patchgen {
namespace {

std::string TableName(const TableLocation& location) {
  return std::string(location.table == TableLocation::Table::kOld ? "old table '" : "new table '") +
         location.file + "'";
}

std::string LineName(uint64_t line) { return "line " + std::to_string(line); }

// "value column 5 of spell 21", "value column 5", "the id", "the column count".
std::string FieldName(const TableLocation& location) {
  switch (location.field) {
    case TableLocation::Field::kColumnCount:
      return "the column count";
    case TableLocation::Field::kId:
      return "the id";
    case TableLocation::Field::kValue:
      break;
  }
  // Reached only for kValue; e.g. column 5 with record id 21 gives "value column 5 of spell 21",
  // and without a record id the "of spell" part is left off.
  std::string name = "value column " + std::to_string(location.value_column);
  if (location.record_id) name += " of spell " + std::to_string(*location.record_id);
  return name;
}

}  // namespace

std::string LocationText(const TableLocation& location) {
  std::string text = TableName(location);
  if (location.line == 0) return text + ", " + FieldName(location);
  text += ", " + LineName(location.line);
  // An empty line wins over the field, which is then not named at all.
  if (location.line_is_empty) return text + " is empty";
  switch (location.field) {
    case TableLocation::Field::kColumnCount:
      return text + " (column count)";
    case TableLocation::Field::kId:
      return text + " (the id)";
    case TableLocation::Field::kValue:
      break;
  }
  return text + ", " + FieldName(location);
}

std::string LocationSentence(const TableLocation& location) {
  const std::string table = "the " + TableName(location);
  if (location.line == 0) return "The text is " + FieldName(location) + " in " + table + ".";
  if (location.line_is_empty)
    return "Line " + std::to_string(location.line) + " of " + table + " is empty.";
  return "The text is " + FieldName(location) + " on " + LineName(location.line) + " of " + table +
         ".";
}

}  // namespace patchgen
