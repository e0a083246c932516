#ifndef ZURERUZ_PATCHGEN_PATCH_WRITER_H_
#define ZURERUZ_PATCHGEN_PATCH_WRITER_H_

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patchgen/removal_on_signal.h"
#include "patchgen/table_file.h"

namespace patchgen {

// The patch file, written through one buffer. Every write error throws a
// FileError that names the file.
//
// A regular patch file is replaced whole: the text goes to a new file in the
// patch file's folder, which Close() puts in its place (through a symbolic
// link, in place of the file the link leads to), keeping the old file's
// permission bits. Until then the old file stays as it was, and a writer
// destroyed without Close() (an error, an exception) leaves no new file
// behind; nor does SIGINT, SIGTERM or SIGHUP. An existing patch path that is
// not a regular file (a device, a FIFO, a terminal) and an attached
// descriptor are written directly, a whole number of lines at a time where
// the lines fit the buffer.
class PatchWriter {
 public:
  PatchWriter();
  ~PatchWriter();  // drops what was written: call Close() to keep the text
  PatchWriter(const PatchWriter&) = delete;
  PatchWriter& operator=(const PatchWriter&) = delete;

  // What the file is called in messages, "patch file" unless set.
  void set_kind(std::string kind) { kind_ = std::move(kind); }
  // An open input besides the tables (`role` and `path` name it in messages)
  // that Create and Attach refuse as well; call before them.
  void AddInput(std::string role, std::string path, dev_t device, ino_t inode) {
    other_inputs_.push_back({std::move(role), std::move(path), device, inode});
  }

  // Starts the patch file `path`. Refuses, before anything is created or
  // changed, a path that is the same file as one of `tables` or as the
  // dictionary at `dictionary` (hard and symbolic links included), and an
  // existing patch file that cannot be written.
  void Create(const std::string& path, const std::vector<const TableFile*>& tables,
              const std::string& dictionary = {});
  // Writes to an open descriptor, which stays open; `name` names it in
  // messages. The same-file check applies.
  void Attach(int fd, const std::string& name, const std::vector<const TableFile*>& tables,
              const std::string& dictionary = {});

  // Writes to an anonymous temporary file in the folder of `near` (else, or
  // when `near` is empty, in $TMPDIR or /tmp): output made apart, to be
  // appended to the patch with AppendWritten. Returns false when no such
  // file can be made.
  bool CreateTemporary(const std::string& near);
  // Appends all that was written to `other`, a temporary writer.
  void AppendWritten(PatchWriter& other);

  // Keeps what is written in memory, in a buffer that grows as needed,
  // instead of writing it to a file: lines made apart, to be appended to the
  // patch in their turn with Append(written()).
  void KeepInMemory() { in_memory_ = true; }
  // What was written and kept in memory.
  std::string_view written() const { return {buffer_.get(), used_}; }
  // Forgets what was kept in memory; the buffer stays for what follows.
  void ClearWritten() { used_ = 0; }

  void Append(std::string_view text) {
    if (text.size() > capacity_ - used_ || text.size() >= kUnbufferedBytes)
      FlushAndAppend(text);
    else {
      std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    }
  }
  void AppendDecimal(int32_t value);
  // Room for `bytes` after what is written, for text written there in place
  // and kept with Commit; null when the buffer cannot hold that many.
  char* Reserve(size_t bytes) {
    if (bytes <= capacity_ - used_) return buffer_.get() + used_;
    return MakeRoom(bytes);
  }
  // Keeps the text written in place up to `end`.
  void Commit(const char* end) { used_ = static_cast<size_t>(end - buffer_.get()); }
  void EndLine() { Append("\r\n"); }
  void AppendLine(std::string_view text) {
    Append(text);
    EndLine();
  }

  // Bytes written so far, those still in the buffer included.
  uint64_t size() const { return written_ + used_; }
  // True while the text goes to a new file made to replace the patch file,
  // where what was written can still be taken back.
  bool CanStartOver() const { return !target_.empty() && fd_ >= 0; }
  // Drops all that was written, when CanStartOver().
  void StartOver();

  // Writes out the buffer.
  void Flush();
  // Writes out the buffer and, for a created file, closes it; a replaced
  // patch file then takes its new text.
  void Close();

 private:
  static constexpr size_t kCapacity = size_t{256} << 10;
  // Texts this long go to a file of ours with what the buffer holds, in one
  // write, without a copy into the buffer (no old table, 1M x 150, whose
  // lines come in texts of about 250 KiB: 0.94x the user and the processor
  // time).
  static constexpr size_t kUnbufferedBytes = size_t{64} << 10;
  void FlushAndAppend(std::string_view text);
  void WriteBufferAnd(std::string_view text);
  char* MakeRoom(size_t bytes);
  void FlushForRoom(size_t bytes);
  void Grow(size_t bytes);
  void WriteAll(const char* data, size_t size);
  // Throws the error of a failed write to the file.
  [[noreturn]] void ThrowWriteError(int error) const;
  // Allocates the file's blocks up to `end` ahead of the writes, in steps:
  // writes into allocated blocks cost the system less than ones that
  // allocate as they go (1 GiB in 256 KiB writes: 0.55x the system time;
  // no old table, 1M x 150: 0.66x the wall time, 0.85x the processor time).
  void Preallocate(uint64_t end);
  static constexpr uint64_t kPreallocationBytes = uint64_t{64} << 20;
  void CutToLineEnd(const char* start, const char* end);
  void CheckNotAnInput(const struct stat& patch, const std::vector<const TableFile*>& tables,
                       const std::string& dictionary) const;
  void CreateReplacement(const std::string& target, const struct stat* existing);
  void PutReplacementInPlace();
  void DropReplacement();

  struct OtherInput {
    std::string role;
    std::string path;
    dev_t device;
    ino_t inode;
  };

  std::string kind_ = "patch file";
  std::vector<OtherInput> other_inputs_;
  int fd_ = -1;
  bool owns_fd_ = false;
  bool temporary_ = false;
  bool direct_ = false;       // written in place: whole lines at a time
  bool in_memory_ = false;    // kept in the buffer, which grows
  bool preallocate_ = false;  // a file of ours: its blocks are allocated ahead
  uint64_t written_ = 0;      // bytes written to the file
  uint64_t allocated_ = 0;    // bytes of it allocated ahead
  std::string path_;          // the name given, for messages
  std::string target_;        // a replacement's final name (links resolved)
  std::string named_file_;    // a replacement's own name, when it has one
  std::unique_ptr<RemovalOnSignal> removal_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = kCapacity;
  size_t used_ = 0;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_PATCH_WRITER_H_
