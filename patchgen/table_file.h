#ifndef ZURERUZ_PATCHGEN_TABLE_FILE_H_
#define ZURERUZ_PATCHGEN_TABLE_FILE_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace patchgen {

// An open table file read front to back a line at a time through one large
// buffer. Lines 1 to 6 are the preamble; records start at line 7.
//
// Line rules: a line ends at LF; every CR in a line is dropped (a CR before LF
// belongs to the line end, a lone CR is dropped); 0x1A at the start of a line
// ends the file, inside a read line it ends the line's text (the rest up to
// LF is skipped), inside a skipped preamble line it ends the file.
class TableFile {
 public:
  static constexpr size_t kReadPadding = 64;

  TableFile();
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Opens `path` for reading, positioned at line 1. `role` names the table in
  // messages ("old table"). Throws FileError when the file cannot be opened
  // or is not a regular file (a folder, a device, a FIFO, an empty name);
  // never waits for a FIFO's writer.
  void OpenTable(const std::string& path, const std::string& role);

  // Opens the file that `other` has open (the same file even if its name
  // now leads elsewhere), positioned at its first record. `other` must have
  // read its column-count line.
  void OpenDuplicate(const TableFile& other);

  // Reads up to `size` bytes at `offset` into `out` without moving the
  // table; returns how many were read (fewer only at the end of the file).
  // Throws FileError on a read error, and ThrowChanged's error when the file
  // ends before the size it had when opened.
  size_t ReadBytesAt(uint64_t offset, char* out, size_t size) const;

  // Consumes lines 1 to 6 and returns the text of line 2.
  std::string_view ReadColumnCountLine();

  // Positions the table at its first record (line 7).
  void Rewind();

  // True when no byte remains or the next byte is 0x1A.
  bool AtEnd();

  // The next line's text; the empty text at the end of the file. The view
  // stays valid until the next call on this table, and kReadPadding bytes
  // after its end may be read (their values are unspecified), which lets
  // callers scan it in whole blocks. Throws FileError on a read error, and
  // ThrowChanged's error when the file ends before the size it had when
  // opened (as AtEnd does).
  std::string_view ReadTableLine();

  void CloseTable();

  // The buffered bytes not read yet, from the next line on, for callers that
  // parse lines in place; at least 64 bytes after them are readable. Empty at
  // the end of the buffer: AtEnd() reads more.
  std::string_view Unread() const { return {data_ + begin_, ended_ ? 0 : end_ - begin_}; }
  // The buffered bytes already read, up to Position(), as far back as the
  // buffer still holds them.
  std::string_view Read() const { return {data_, ended_ ? 0 : begin_}; }
  // Marks `bytes` of Unread() as read: they must end just after a LF.
  void Consume(size_t bytes) { begin_ += bytes; }

  // File offset of the line that the next ReadTableLine returns.
  uint64_t Position() const { return buffer_offset_ + begin_; }

  // Makes the next ReadTableLine read the line that starts at `offset`, a
  // value Position() returned. `expected_bytes` (the line with its line end)
  // sizes the next read, so that jumping to a line reads little more than it.
  void Seek(uint64_t offset, uint64_t expected_bytes);

  // Reads the line at `offset` whose bytes, line end included, are known to
  // be `length` long: one read of exactly those bytes. Afterwards Position()
  // is offset + length. Throws FileError when the bytes are no longer there.
  std::string_view ReadLineAt(uint64_t offset, uint64_t length);
  // ReadLineAt without reading the line: afterwards Unread() holds exactly
  // its bytes, in place in the map of MapForJumps when it is guarded (see
  // StreamFromMap: the caller then checks with CheckUnchanged). Returns false,
  // changing nothing, for a line too long for the buffer or a table that
  // ended in its preamble.
  bool LoadLineAt(uint64_t offset, uint64_t length);

  // Serves the first read after each Seek from a memory map of the file when
  // one can be made, which makes many jumps cheap. The pages it touches count
  // in the process's resident size. A file truncated meanwhile still ends in
  // a FileError. After StreamFromMap, LoadLineAt reads lines in place from
  // this map, under the same guard as the stream.
  void MapForJumps();

  // The file's bytes as MapForJumps mapped them; empty without a map. For
  // hints such as prefetching only: touching them can fault once the file
  // is truncated.
  std::string_view mapped_bytes() const { return {mapped_, mapped_size_}; }

  // Reads runs of lines straight from a memory map of the file, in windows
  // of `window_bytes` that slide with the reading (the pages behind are
  // released), instead of copying them into the buffer. Duplicates opened
  // afterwards read the same way. Bytes read in place may turn to zeros when
  // the file is cut meanwhile: the caller must call CheckUnchanged before it
  // reports an error about the table's contents and before it reports
  // success.
  void StreamFromMap(size_t window_bytes = kStreamWindowBytes);
  // Windows of 2 to 16 MiB read two tables in 0.96x the processor time but
  // leave a whole run unchanged within noise, with up to 60 MiB more resident.
  static constexpr size_t kStreamWindowBytes = size_t{1} << 20;

  // Raises ThrowChanged's error when bytes read in place from the map may
  // not have been the file's (it was cut meanwhile); does nothing for a table
  // that read nothing in place.
  void CheckUnchanged() const;

  // Raises the FileError for a file that no longer holds what was read from
  // it earlier.
  [[noreturn]] void ThrowChanged() const;

  // Offset of the first record (line 7), once ReadColumnCountLine ran.
  uint64_t records_offset() const { return records_offset_; }
  const std::string& path() const { return path_; }
  const std::string& role() const { return role_; }
  // Size at the time of opening, for progress reports.
  uint64_t size() const { return size_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

 private:
  // Empties the buffer, made on first use, and reads from the file's start.
  void StartReading();
  // Reads more bytes after the buffered ones, into the buffer or as the next
  // window of the stream map. Returns false at end of file.
  bool Refill();
  // Reads exactly `size` bytes at buffer_offset_ into the buffer.
  void ReadExactly(size_t size);
  void SkipLine();
  std::string_view ReadLineSlow();

  int fd_ = -1;
  std::string path_;
  std::string role_;
  uint64_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;

  // A map of the whole file, made once for this table and its duplicates.
  struct SharedMap {
    ~SharedMap();
    std::mutex mutex;
    bool tried = false;
    char* data = nullptr;
    uint64_t size = 0;
    // The SIGBUS guard, when the map is guarded as the stream map is (lines
    // are then read in place from it), and the flag it sets.
    int guard = -1;
    std::shared_ptr<std::atomic<bool>> changed;
  };
  mutable std::shared_ptr<SharedMap> map_;
  const char* mapped_ = nullptr;  // map_'s data once this table uses it, or null
  uint64_t mapped_size_ = 0;
  bool jumps_in_place_ = false;  // LoadLineAt may read map_ in place

  // The map that runs of lines are read from in place, made on first use.
  struct StreamMap {
    ~StreamMap();
    char* data = nullptr;
    uint64_t size = 0;
    int guard = -1;
  };
  // Reads the window at buffer_offset_ from the stream map. Returns false
  // when the bytes there are to be read with pread.
  bool ReadWindow();
  size_t stream_window_ = 0;  // 0: runs are read with pread
  bool stream_tried_ = false;
  std::unique_ptr<StreamMap> stream_;
  // Set by the SIGBUS guard when a page of the stream map vanished; shared
  // with duplicates.
  std::shared_ptr<std::atomic<bool>> stream_changed_;

  std::unique_ptr<char[]> buffer_;
  const char* data_ = nullptr;   // the bytes begin_ and end_ index: buffer_ or a window
  size_t begin_ = 0;             // next unread byte in buffer_
  size_t end_ = 0;               // end of valid bytes in buffer_
  uint64_t buffer_offset_ = 0;   // file offset of buffer_[0]
  size_t next_read_size_ = 0;    // grows while reading stays sequential
  bool after_seek_ = false;      // the buffer was dropped by a jump
  bool ended_ = false;           // 0x1A met in a skipped preamble line
  uint64_t records_offset_ = 0;  // offset of line 7
  std::string scratch_;          // lines that span reads or need cleaning
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_TABLE_FILE_H_
