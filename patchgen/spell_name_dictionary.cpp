#include "patchgen/spell_name_dictionary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "patchgen/ascii_case.h"
#include "patchgen/errors.h"

namespace patchgen {

namespace {

// Blanks around keys and values, and before the first character of a line.
constexpr std::string_view kLineBlanks = " \t\v";
// Blanks around a section name inside its brackets.
constexpr std::string_view kBracketBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kSectionPrefix = "spell ";
constexpr std::string_view kNameKey = "name";
// Names are read into a 2048-byte buffer with its terminating NUL.
constexpr std::size_t kMaxNameLength = 2047;

std::string_view TrimLeft(std::string_view text, std::string_view blanks) {
  std::size_t first = text.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view Trim(std::string_view text, std::string_view blanks) {
  text = TrimLeft(text, blanks);
  std::size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// The id of a section named "spell <id>" (any letter case), where <id> is
// exactly the text a lookup would build for it: optional '-', no leading
// zeros, no '+', within int32, and not "-0". Any other name belongs to no
// record, since lookups compare section names as texts.
std::optional<int32_t> SpellIdOfSection(std::string_view section) {
  if (section.size() <= kSectionPrefix.size() ||
      !EqualIgnoringAsciiCase(section.substr(0, kSectionPrefix.size()), kSectionPrefix)) {
    return std::nullopt;
  }
  std::string_view number = section.substr(kSectionPrefix.size());
  std::string_view digits = number.front() == '-' ? number.substr(1) : number;
  if (digits.empty() || (digits.front() == '0' && number.size() > 1)) return std::nullopt;
  int32_t id = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return id;
}

// The value as a lookup returns it: one pair of matching outer quotes
// removed, then cut to the buffer's length.
std::string_view NameOfValue(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value.substr(0, kMaxNameLength);
}

// The whole file, or nothing when it cannot be opened or read to its end, or
// is not a regular file; then `reason` says why.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& reason) {
  // Opened without blocking: a FIFO without a writer must not hang the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = ErrorText(errno);
    return std::nullopt;
  }
  std::optional<std::string> bytes;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    reason = ErrorText(errno);
  } else if (S_ISDIR(info.st_mode)) {
    reason = ErrorText(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    // A device or a FIFO may never end (/dev/zero would fill the memory).
    reason = "not a regular file";
  } else {
    bytes.emplace();
    // One read; the loop also serves files that grow while being read.
    const auto capacity = static_cast<std::size_t>(info.st_size) + 1;
    bytes->resize(capacity < 65536 ? 65536 : capacity);
    std::size_t size = 0;
    for (;;) {
      if (size == bytes->size()) bytes->resize(bytes->size() * 2);
      ssize_t count = ::read(fd, bytes->data() + size, bytes->size() - size);
      if (count == 0) break;
      if (count < 0) {
        if (errno == EINTR) continue;
        reason = ErrorText(errno);
        bytes.reset();
        break;
      }
      size += static_cast<std::size_t>(count);
    }
    if (bytes) bytes->resize(size);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

SpellNameDictionary::SpellNameDictionary(std::string path) : path_(std::move(path)) {}

const std::string& SpellNameDictionary::LookupSpellName(int32_t id) {
  // Runs that compare two parts of a table at once share the dictionary: the
  // first lookup loads it, and others wait for that.
  std::call_once(loaded_, [this] {
    try {
      Load();
    } catch (const std::bad_alloc&) {
      // A dictionary too large to hold counts as unreadable.
      names_.clear();
      warning_ = "cannot read dictionary '" + path_ + "': " + ErrorText(ENOMEM) +
                 "; spells are named \"unknown\"";
    }
  });
  auto found = names_.find(id);
  return found == names_.end() ? unknown_ : found->second;
}

void SpellNameDictionary::Load() {
  if (path_.empty()) return;
  std::string reason;
  std::optional<std::string> file = ReadWholeFile(path_, reason);
  if (!file) {
    warning_ =
        "cannot read dictionary '" + path_ + "': " + reason + "; spells are named \"unknown\"";
    return;
  }

  std::string_view rest = *file;
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());

  // Only the first section of a name is searched, so a later section with
  // the same name must be skipped even when the first one held no name.
  std::unordered_set<int32_t> seen_sections;
  bool in_spell_section = false;
  bool name_found = false;
  int32_t section_id = 0;

  while (!rest.empty()) {
    std::size_t line_end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, line_end);
    if (line_end == std::string_view::npos) {
      rest = {};
    } else {
      bool crlf =
          rest[line_end] == '\r' && line_end + 1 < rest.size() && rest[line_end + 1] == '\n';
      rest.remove_prefix(line_end + (crlf ? 2 : 1));
    }

    line = TrimLeft(line, kLineBlanks);
    if (line.empty()) continue;

    if (line.front() == '[') {
      std::string_view section = line.substr(1);
      section = section.substr(0, section.find(']'));
      std::optional<int32_t> id = SpellIdOfSection(Trim(section, kBracketBlanks));
      in_spell_section = id && seen_sections.insert(*id).second;
      if (in_spell_section) {
        section_id = *id;
        name_found = false;
      }
      continue;
    }

    if (!in_spell_section || name_found || line.front() == ';') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualIgnoringAsciiCase(Trim(line.substr(0, equals), kLineBlanks), kNameKey)) continue;

    names_.emplace(section_id, NameOfValue(Trim(line.substr(equals + 1), kLineBlanks)));
    name_found = true;
  }
}

}  // namespace patchgen
