#ifndef ZURERUZ_PATCHGEN_PATCH_READER_H_
#define ZURERUZ_PATCHGEN_PATCH_READER_H_

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace patchgen {

// One listed column of a record line: value column `column` (1 is the field
// after the id) takes `value`.
struct PatchEntry {
  int32_t column;
  int32_t value;
};

// One record of a patch, as its lines tell it.
struct PatchRecord {
  uint64_t line = 0;    // 1-based line of the record line (of the marker when there is none)
  bool has_id = false;  // false only for a new record whose marker has no record line
  int32_t id = 0;
  bool is_new = false;  // a marker line came before it
  std::string name;     // the name line's name (the marker's without one), bytes as they stand
  std::vector<PatchEntry> entries;  // in rising column order, as listed
};

// Reads a patch file as Zureruz writes it, one record at a time, holding no
// more than three of its lines. Lines end in CR LF or LF. A patch cut short
// (bad data in a table, a file cut) is read to its end; complete() then
// says false. Throws PatchFormatError for anything a patch does not hold.
class PatchReader {
 public:
  // Opens `path` (regular files only, without waiting on a FIFO; FileError
  // otherwise). `column_count`: the table's column count; a listed column at
  // or past it is an error. 0: columns are not checked against a table.
  PatchReader(std::string path, int32_t column_count);
  ~PatchReader();
  PatchReader(const PatchReader&) = delete;
  PatchReader& operator=(const PatchReader&) = delete;

  // The next record, in the patch's order; false after the last one.
  bool Next(PatchRecord& record);
  // After Next returned false: the patch ends with its success line.
  bool complete() const { return complete_; }
  // The patch is the line that says the column counts differ, alone.
  bool column_counts_differ() const { return column_counts_differ_; }

  const std::string& path() const { return path_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

 private:
  struct Line {
    uint64_t number = 0;
    std::string text;  // without its line end
  };
  // Reads the next line of the file into `line`; false at the end.
  bool ReadLine(Line& line);
  // The line `ahead` lines after the next unused one, read as needed; null at
  // the end of the file.
  const Line* Peek(size_t ahead);
  // Takes the next unused line; false at the end of the file.
  bool Take(Line& line);
  // Reads the opening lines (or the mismatch line); false when there are no
  // records to read.
  bool ReadOpening();
  // The record line `line` into `record`.
  void ParseRecordLine(const Line& line, PatchRecord& record) const;
  // Throws the end of the file unless it has been reached.
  void ExpectEnd(std::string_view after);
  [[noreturn]] void Fail(const Line& line, std::string_view problem) const;

  std::string path_;
  int32_t column_count_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool at_eof_ = false;
  uint64_t lines_read_ = 0;
  std::deque<Line> ahead_;  // lines read but not used yet
  bool opened_ = false;     // the opening lines have been read
  bool finished_ = false;   // Next has returned false
  bool complete_ = false;
  bool column_counts_differ_ = false;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_PATCH_READER_H_
