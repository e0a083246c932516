#ifndef ZURERUZ_UI_CHANGE_LIST_H_
#define ZURERUZ_UI_CHANGE_LIST_H_

#include <QString>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zureruz {

// The changed cells that a patch lists, read once and held compactly: one
// row per listed column (its record, the column and the new value); the
// records keep their id and an index into a table of their distinct names,
// so no row or record holds a name of its own.
struct ChangeList {
  struct Record {
    int32_t id = 0;          // when has_id
    uint32_t name = 0;       // index into `names`
    uint32_t first_row = 0;  // its rows run up to the next record's first row
    uint64_t line = 0;       // the patch line of its record line (or marker)
    bool has_id = true;      // false for a new record whose marker has no record line
    bool is_new = false;     // a marker line came before it
  };
  struct Row {
    uint32_t record;
    int32_t column;  // 0: a new record that lists no column
    int32_t value;
  };

  // Rows of `record`: [first, end).
  uint32_t RowsEnd(uint32_t record) const {
    return record + 1 < records.size() ? records[record + 1].first_row
                                       : static_cast<uint32_t>(rows.size());
  }

  std::vector<Record> records;
  std::vector<Row> rows;
  std::vector<QString> names;         // as shown: UTF-8 when valid, else one character a byte
  bool complete = false;              // the success line was read
  bool column_counts_differ = false;  // the patch is the mismatch line alone
  QString error;  // why reading stopped early (the reader's message), else empty
  bool cancelled = false;
};

// Reads the patch at `path` (bytes, as the engine takes file names) with
// PatchReader; `column_count` as PatchReader takes it (0: not checked). An
// error keeps the records read before it and sets `error`. When `cancel`
// becomes true, reading stops at the next record and `cancelled` is set.
ChangeList ReadChangeList(const std::string& path, int32_t column_count,
                          const std::atomic<bool>* cancel = nullptr);

}  // namespace zureruz

#endif  // ZURERUZ_UI_CHANGE_LIST_H_
