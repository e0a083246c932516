/*
 * Reads a patch text file and turns it into PatchRecord values, throwing a PatchFormatError that
 * names the file, line number and text for any line out of place. The constructor opens and checks
 * the file, ReadLine splits buffered reads at LF, and Peek keeps a lookahead queue that Take
 * drains, so Next can see up to two lines ahead. Next checks the three opening lines once, then
 * yields one record per name line until the empty line, where it checks the closing line and marks
 * the patch complete. ParseRecordLine turns "id:column=value,..." into entries.
 */
#include "patchgen/patch_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "patchgen/errors.h"
#include "patchgen/patch_format.h"

namespace patchgen {
namespace {

// Size of one read; a line longer than this is assembled across several reads in ReadLine.
constexpr size_t kBufferBytes = size_t{64} << 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A record line starts as its id does: with a digit or a minus sign.
bool LooksLikeRecordLine(std::string_view text) {
  return !text.empty() && (IsDigit(text[0]) || text[0] == '-');
}

bool IsNameLine(std::string_view text) { return StartsWith(text, kNamePrefix); }

// Takes a decimal integer ("-" and digits) from the front of `text`; false,
// taking nothing, when there is none or it does not fit in 32 bits. `number`
// is then the text that was looked at, up to the next separator.
bool TakeDecimal(std::string_view& text, int32_t& value, std::string_view& number) {
  size_t end = 0;
  while (end < text.size() && text[end] != ':' && text[end] != '=' && text[end] != ',') ++end;
  // Covers the whole token up to the separator, so a message shows e.g. "12a" rather than "12".
  number = text.substr(0, end);
  const bool negative = !number.empty() && number[0] == '-';
  const std::string_view digits = number.substr(negative ? 1 : 0);
  // Rejects both an empty token and a lone "-".
  if (digits.empty()) return false;
  int64_t magnitude = 0;
  for (const char c : digits) {
    if (!IsDigit(c)) return false;
    magnitude = magnitude * 10 + (c - '0');
    // Allows 2^31 itself so "-2147483648" parses, and stops int64 overflow on long digit runs.
    if (magnitude > int64_t{1} << 31) return false;
  }
  const int64_t signed_value = negative ? -magnitude : magnitude;
  // Only the positive 2^31 lands here: "2147483648" is refused, while "-2147483648" fits as
  // INT32_MIN.
  if (signed_value > INT32_MAX) return false;
  value = static_cast<int32_t>(signed_value);
  // The text is consumed only on success; a failure leaves it untouched.
  text.remove_prefix(end);
  return true;
}

}  // namespace

PatchReader::PatchReader(std::string path, int32_t column_count)
    : path_(std::move(path)), column_count_(column_count) {
  // An empty name is refused before open is tried.
  if (path_.empty()) throw FileError(path_, "cannot open patch: no file name given");
  // Opened without blocking, so that a FIFO without a writer cannot hang;
  // only a regular file is read.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw SystemFileError("cannot open patch", path_, errno);
  struct stat info;
  int error = 0;
  if (::fstat(fd_, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    // A directory is reported as a system error with EISDIR, not as "not a regular file".
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    ::close(fd_);
    // A throwing constructor does not run the destructor, so the descriptor is closed and cleared
    // here before each throw.
    fd_ = -1;
    throw FileError(path_, "'" + path_ + "' is not a regular file");
  } else {
    const int flags = ::fcntl(fd_, F_GETFL);
    // Blocking is restored so later reads wait normally instead of failing with EAGAIN.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd_);
    fd_ = -1;
    throw SystemFileError("cannot open patch", path_, error);
  }
  // Records which file was actually opened.
  device_ = info.st_dev;
  inode_ = info.st_ino;
  buffer_ = std::make_unique<char[]>(kBufferBytes);
}

PatchReader::~PatchReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns false only when EOF comes before any byte; a last line without LF is still returned,
// while a final LF does not add an empty line.
bool PatchReader::ReadLine(Line& line) {
  line.text.clear();
  bool any = false;
  for (;;) {
    if (begin_ == end_) {
      // Once read has returned 0, the file is not read again.
      if (at_eof_) break;
      ssize_t got;
      do {
        got = ::read(fd_, buffer_.get(), kBufferBytes);
      } while (got < 0 && errno == EINTR);
      if (got < 0) throw SystemFileError("cannot read patch", path_, errno);
      begin_ = 0;
      end_ = static_cast<size_t>(got);
      if (got == 0) {
        at_eof_ = true;
        break;
      }
    }
    any = true;
    const char* const start = buffer_.get() + begin_;
    // Without an LF, the rest of the buffer is appended and the loop refills.
    const void* const lf = std::memchr(start, '\n', end_ - begin_);
    if (lf == nullptr) {
      line.text.append(start, end_ - begin_);
      begin_ = end_;
      continue;
    }
    const size_t length = static_cast<size_t>(static_cast<const char*>(lf) - start);
    line.text.append(start, length);
    // Skips the LF so the next call starts after it.
    begin_ += length + 1;
    // A CR before the LF belongs to the line end.
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    break;
  }
  if (!any) return false;
  // Numbers are 1-based; because lines are always read in file order through here, they match file
  // line numbers.
  line.number = ++lines_read_;
  return true;
}

const PatchReader::Line* PatchReader::Peek(size_t ahead) {
  // Reads until the queue holds ahead+1 lines; a null return means the file ended first.
  while (ahead_.size() <= ahead) {
    Line line;
    if (!ReadLine(line)) return nullptr;
    ahead_.push_back(std::move(line));
  }
  // std::deque keeps references valid on push_back, so a pointer from Peek(0) survives a later
  // Peek(1).
  return &ahead_[ahead];
}

bool PatchReader::Take(Line& line) {
  // Takes from the lookahead queue first, so peeked lines are not lost.
  if (Peek(0) == nullptr) return false;
  line = std::move(ahead_.front());
  ahead_.pop_front();
  return true;
}

void PatchReader::Fail(const Line& line, std::string_view problem) const {
  // Always throws; callers rely on it not returning.
  throw PatchFormatError(path_, line.number, problem, line.text);
}

void PatchReader::ExpectEnd(std::string_view after) {
  Line line;
  // Any line at all, even an empty one, is an error here.
  if (Take(line)) Fail(line, std::string("a line after the ") + std::string(after));
}

bool PatchReader::ReadOpening() {
  // Set first so the opening is checked at most once, even if it throws.
  opened_ = true;
  Line line;
  // An empty file is a patch whose run ended before it wrote anything.
  if (!Take(line)) return false;
  if (line.text == kMismatchLine) {
    // A patch that only says the column counts differ yields no records.
    column_counts_differ_ = true;
    ExpectEnd("line that says the column counts differ");
    return false;
  }
  if (line.text != kBannerLine) Fail(line, "not the first line of a patch");
  // A file cut off inside the opening yields no records rather than an error.
  if (!Take(line)) return false;
  if (line.text != kRiskLine) Fail(line, "not the second line of a patch");
  if (!Take(line)) return false;
  if (!line.text.empty()) Fail(line, "not the empty third line of a patch");
  return true;
}

bool PatchReader::Next(PatchRecord& record) {
  // Once finished, Next keeps returning false without reading.
  if (finished_) return false;
  if (!opened_ && !ReadOpening()) {
    finished_ = true;
    return false;
  }
  Line line;
  if (!Take(line)) {
    finished_ = true;
    return false;
  }
  if (line.text.empty()) {
    // The closing lines, or a patch cut after the empty line.
    Line closing;
    finished_ = true;
    // A file ending right after the empty line is finished but not complete.
    if (!Take(closing)) return false;
    if (closing.text != kSuccessLine) Fail(closing, "not the last line of a patch");
    ExpectEnd("last line of a patch");
    complete_ = true;
    return false;
  }
  if (!IsNameLine(line.text)) {
    // Fail throws, so the general message is used only when the line does not look like a record
    // line.
    if (LooksLikeRecordLine(line.text)) Fail(line, "a record line without a name line before it");
    Fail(line, "not a line of a patch");
  }

  // Cleared so no field from a previous record carries over.
  record = PatchRecord();
  const std::string_view text = line.text;
  const Line* next = Peek(0);
  // Plain case: a name line followed directly by its record line.
  if (next != nullptr && LooksLikeRecordLine(next->text)) {
    // A name line (whatever its name ends with) and its record line.
    record.name = text.substr(kNamePrefix.size());
    Line record_line;
    Take(record_line);
    ParseRecordLine(record_line, record);
    return true;
  }
  // Otherwise the name line must end with the new-record suffix and hold at least the prefix and
  // suffix.
  if (text.size() < kNamePrefix.size() + kNewSpellSuffix.size() ||
      !EndsWith(text, kNewSpellSuffix)) {
    Fail(line, "a name line without a record line after it");
  }
  record.is_new = true;
  const std::string_view marker_name =
      text.substr(kNamePrefix.size(), text.size() - kNamePrefix.size() - kNewSpellSuffix.size());
  // The marker belongs to the record after it when that record's name line
  // carries the same name, as the generator writes them; otherwise the new
  // record lists no column and the marker stands alone.
  if (next != nullptr && IsNameLine(next->text) &&
      std::string_view(next->text).substr(kNamePrefix.size()) == marker_name) {
    const Line* after = Peek(1);
    if (after != nullptr && LooksLikeRecordLine(after->text)) {
      Line name_line;
      Line record_line;
      Take(name_line);
      Take(record_line);
      record.name = name_line.text.substr(kNamePrefix.size());
      ParseRecordLine(record_line, record);
      return true;
    }
  }
  // A lone marker has no id and no entries; its line is the marker's own.
  record.line = line.number;
  record.name = marker_name;
  return true;
}

void PatchReader::ParseRecordLine(const Line& line, PatchRecord& record) const {
  // The record takes the number of the record line, not of its name line.
  record.line = line.number;
  record.has_id = true;
  std::string_view rest = line.text;
  std::string_view number;
  // Example: "7:2=10,5=-3" gives id 7 and entries (2,10) and (5,-3).
  if (!TakeDecimal(rest, record.id, number)) {
    Fail(line, "the id '" + std::string(number) + "' is not a decimal integer within 32 bits");
  }
  // A bare id such as "7" is refused, so every record line holds at least one entry.
  if (rest.empty() || rest[0] != ':') Fail(line, "no ':' after the record's id");
  rest.remove_prefix(1);
  // Starting at 0 together with the check below makes columns strictly increasing from 1.
  int32_t previous = 0;
  for (;;) {
    PatchEntry entry{};
    if (!TakeDecimal(rest, entry.column, number)) {
      Fail(line,
           "the column '" + std::string(number) + "' is not a decimal integer within 32 bits");
    }
    if (entry.column <= 0) {
      Fail(line, "column " + std::to_string(entry.column) + " is not a value column");
    }
    // A column_count_ of zero or less turns off the upper bound.
    if (column_count_ > 0 && entry.column >= column_count_) {
      Fail(line, "column " + std::to_string(entry.column) +
                     " is past the table's last value column, " +
                     std::to_string(column_count_ - 1));
    }
    if (entry.column <= previous) {
      Fail(line, "column " + std::to_string(entry.column) + " comes after column " +
                     std::to_string(previous));
    }
    previous = entry.column;
    if (rest.empty() || rest[0] != '=') {
      Fail(line, "no '=' after column " + std::to_string(entry.column));
    }
    rest.remove_prefix(1);
    if (!TakeDecimal(rest, entry.value, number)) {
      std::string problem = "the value '";
      problem.append(number).append("' of column ").append(std::to_string(entry.column));
      Fail(line, problem.append(" is not a decimal integer within 32 bits"));
    }
    record.entries.push_back(entry);
    // Only the end of the text closes the list; a trailing comma as in "7:2=10," loops again and
    // fails on the empty column.
    if (rest.empty()) return;
    if (rest[0] != ',') {
      // Built by appending: GCC 12 warns of a false overlap (-Wrestrict) in
      // "'" + std::string(...) at -O3.
      std::string problem = "'";
      problem.append(1, rest[0]).append("' after the value of column ");
      Fail(line, problem.append(std::to_string(entry.column)));
    }
    rest.remove_prefix(1);
  }
}

}  // namespace patchgen
