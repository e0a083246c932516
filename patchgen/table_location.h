#ifndef ZURERUZ_PATCHGEN_TABLE_LOCATION_H_
#define ZURERUZ_PATCHGEN_TABLE_LOCATION_H_

#include <cstdint>
#include <optional>
#include <string>

namespace patchgen {

// Where in a table a field that failed to convert stands.
struct TableLocation {
  enum class Table { kOld, kNew };
  enum class Field { kColumnCount, kId, kValue };

  Table table = Table::kNew;
  std::string file;                  // the table's file name, as given
  uint64_t line = 0;                 // 1-based, LF-terminated lines; 0 when unknown
  Field field = Field::kValue;       // the column count, the id, or a value column
  int32_t value_column = 0;          // for kValue: 1 is the first column after the id
  std::optional<int32_t> record_id;  // the record's id once it is known
  bool line_is_empty = false;        // the line holds nothing but its line end
};

// The location as the command line shows it before the message, e.g.
// "new table 'new.csv', line 1234, value column 5 of spell 21",
// "new table 'new.csv', line 2 (column count)",
// "old table 'old.csv', line 1235 (the id)",
// "new table 'new.csv', line 1235 is empty".
std::string LocationText(const TableLocation& location);

// The location as one whole sentence, for a window's error box, e.g.
// "The text is value column 5 of spell 21 on line 1234 of the new table
// 'new.csv'." or "Line 1235 of the new table 'new.csv' is empty."
std::string LocationSentence(const TableLocation& location);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_TABLE_LOCATION_H_
