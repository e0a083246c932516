#ifndef ZURERUZ_UI_CHANGE_LIST_H_
#define ZURERUZ_UI_CHANGE_LIST_H_

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace patchgen {
class PatchReader;
}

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

  // Rows of `record` (of a whole list): [first_row, RowsEnd).
  uint32_t RowsEnd(uint32_t record) const {
    return record + 1 < records.size() ? records[record + 1].first_row
                                       : static_cast<uint32_t>(rows.size());
  }

  // A part read after others (see ChangeListReader) counts its records,
  // rows and names on from theirs: its first record is record
  // `first_record` of the whole list, and so on. 0 for a whole list.
  uint32_t first_record = 0;
  uint32_t first_row = 0;
  uint32_t first_name = 0;
  std::vector<Record> records;
  std::vector<Row> rows;
  std::vector<QString> names;  // as shown: UTF-8 when valid, else one character a byte
  // The outcome, in the last part.
  bool complete = false;              // the success line was read
  bool column_counts_differ = false;  // the patch is the mismatch line alone
  QString error;  // why reading stopped early (the reader's message), else empty
  bool cancelled = false;
};

// Reads a patch into a ChangeList in parts, so that its first records can be
// shown before the rest is read.
class ChangeListReader {
 public:
  // `path` and `column_count` as ReadChangeList takes them. Opens nothing yet.
  ChangeListReader(std::string path, int32_t column_count);
  ~ChangeListReader();

  // Reads up to `max_records` further records into `part` (which must be
  // empty), numbered on from the parts read before. Returns false when the
  // patch has ended, failed or been cancelled; that part carries the
  // outcome (complete, column_counts_differ, error, cancelled).
  bool Read(ChangeList& part, size_t max_records, const std::atomic<bool>* cancel = nullptr);

 private:
  std::string path_;
  int32_t column_count_;
  std::unique_ptr<patchgen::PatchReader> reader_;
  // Most records share a few names ("unknown" above all): each distinct name
  // is decoded and stored once.
  std::unordered_map<std::string, uint32_t> name_index_;
  uint32_t records_ = 0;
  uint32_t rows_ = 0;
  bool ended_ = false;
};

// Reads the patch at `path` (bytes, as the engine takes file names) with
// PatchReader; `column_count` as PatchReader takes it (0: not checked). An
// error keeps the records read before it and sets `error`. When `cancel`
// becomes true, reading stops at the next record and `cancelled` is set.
ChangeList ReadChangeList(const std::string& path, int32_t column_count,
                          const std::atomic<bool>* cancel = nullptr);

}  // namespace zureruz

#endif  // ZURERUZ_UI_CHANGE_LIST_H_
