#ifndef ZURERUZ_PATCHGEN_PATCH_WRITER_H_
#define ZURERUZ_PATCHGEN_PATCH_WRITER_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "patchgen/table_file.h"

namespace patchgen {

// The patch file, written through one buffer. Every write error throws a
// FileError that names the file.
class PatchWriter {
 public:
  PatchWriter();
  ~PatchWriter();  // closes without flushing: call Close() to keep the text
  PatchWriter(const PatchWriter&) = delete;
  PatchWriter& operator=(const PatchWriter&) = delete;

  // Creates `path`, or empties it when it exists. Refuses, before anything is
  // changed, a path that is the same file as one of `tables` (hard and
  // symbolic links included).
  void Create(const std::string& path, const std::vector<const TableFile*>& tables);
  // Writes to an open descriptor, which stays open; `name` names it in
  // messages. The same-file check applies.
  void Attach(int fd, const std::string& name, const std::vector<const TableFile*>& tables);

  // Writes to an anonymous temporary file in the folder of `near` (else, or
  // when `near` is empty, in $TMPDIR or /tmp): output made apart, to be
  // appended to the patch with AppendWritten. Returns false when no such
  // file can be made.
  bool CreateTemporary(const std::string& near);
  // Appends all that was written to `other`, a temporary writer.
  void AppendWritten(PatchWriter& other);

  void Append(std::string_view text) {
    if (text.size() > kCapacity - used_)
      FlushAndAppend(text);
    else {
      std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    }
  }
  void AppendDecimal(int32_t value);
  void EndLine() { Append("\r\n"); }
  void AppendLine(std::string_view text) {
    Append(text);
    EndLine();
  }

  // Writes out the buffer.
  void Flush();
  // Writes out the buffer and, for a created file, closes it.
  void Close();

 private:
  static constexpr size_t kCapacity = size_t{256} << 10;
  void FlushAndAppend(std::string_view text);
  void WriteAll(const char* data, size_t size);
  void CheckNotATable(const std::vector<const TableFile*>& tables);

  int fd_ = -1;
  bool owns_fd_ = false;
  bool temporary_ = false;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_PATCH_WRITER_H_
