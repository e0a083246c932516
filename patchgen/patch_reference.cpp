#include "patchgen/patch_reference.h"

#include <filesystem>
#include <map>
#include <sstream>

#include "patchgen/errors.h"
#include "patchgen/patch_generator.h"

namespace patchgen::testing {
namespace {

// A 0x1A byte at the start of a line ends the table's readable bytes (see AtEnd).
constexpr char kEndOfFile = '\x1A';

// ---------------------------------------------------------------------------
// Reference: line reading of a whole file held in memory.

class ReferenceLineReader {
 public:
  explicit ReferenceLineReader(std::string_view bytes) : bytes_(bytes) {}

  // An empty input is at its end at once; ended_ latches, so later calls stay at the end.
  bool AtEnd() const { return ended_ || pos_ >= bytes_.size() || bytes_[pos_] == kEndOfFile; }

  // Reads one line. A read line keeps its text up to a 0x1A and skips the
  // rest of it; a skipped line ends the file at a 0x1A. Every CR is dropped:
  // before LF it belongs to the line end, elsewhere it is a stray byte.
  std::string NextLine(bool keep_text) {
    // Example with keep_text: "ab\x1Acd\r\n" gives "ab" and leaves pos_ just past the LF. Without
    // keep_text, the same bytes set ended_ at the 0x1A.
    std::string text;
    if (AtEnd()) {
      ended_ = true;
      return text;
    }
    bool cut = false;
    // A last line without a line end runs to the end of the bytes.
    while (pos_ < bytes_.size()) {
      const char byte = bytes_[pos_++];
      if (byte == '\n') break;
      if (byte == '\r') continue;
      if (byte == kEndOfFile) {
        if (!keep_text) {
          ended_ = true;
          return text;
        }
        cut = true;
        continue;
      }
      if (keep_text && !cut) text += byte;
    }
    return text;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace

ReferenceTable ReadReferenceTable(std::string_view bytes) {
  ReferenceTable table;
  ReferenceLineReader reader(bytes);
  reader.NextLine(false);
  table.column_count_line = reader.NextLine(true);
  for (int line = 3; line <= 6; ++line) reader.NextLine(false);
  while (!reader.AtEnd()) table.records.push_back(reader.NextLine(true));
  return table;
}

namespace {

// ---------------------------------------------------------------------------
// Reference: integer literals.

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The bit pattern of a literal of `bits` (64 or 32) bits, wrapped to 64 bits
// (callers keep the low 32), or nothing when the literal is invalid.
std::optional<uint64_t> ReferenceLiteral(std::string_view text, int bits) {
  // Bytes from the first NUL on are ignored.
  text = text.substr(0, text.find('\0'));
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view digits = text.substr(i);
  bool hex = false;
  // The sign comes before the prefix, so "-$1F" gives magnitude 31, negated.
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    hex = true;
    digits.remove_prefix(2);
  } else if (!digits.empty() && (digits[0] == '$' || digits[0] == 'x' || digits[0] == 'X')) {
    hex = true;
    digits.remove_prefix(1);
  }
  // A sign or prefix with no digits is invalid. Trailing spaces are rejected by the digit loop.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (hex ? HexDigitValue(c) < 0 : !IsDecimalDigit(c)) return std::nullopt;
  }
  // Leading zeros are dropped before the length checks, so "0000FF" counts as "FF". All zeros
  // leave significant empty and give 0.
  const size_t first_significant = digits.find_first_not_of('0');
  const std::string_view significant = first_significant == std::string_view::npos
                                           ? std::string_view()
                                           : digits.substr(first_significant);

  uint64_t magnitude = 0;
  if (hex) {
    // The hex limit counts digits only: 16 digits for 64 bits, 8 for 32, whatever the sign. So
    // "-$FFFFFFFF" at 32 bits is valid, and its low 32 bits are 1.
    if (significant.size() > static_cast<size_t>(bits / 4)) return std::nullopt;
    for (char c : significant) magnitude = magnitude * 16 + static_cast<uint64_t>(HexDigitValue(c));
  } else {
    // Compared as digit strings: the largest magnitude is 2^(bits-1) - 1, or
    // 2^(bits-1) with a minus sign.
    std::string_view limit;
    if (bits == 64) {
      limit = negative ? "9223372036854775808" : "9223372036854775807";
    } else {
      limit = negative ? "2147483648" : "2147483647";
    }
    // Digit strings of equal length compare in numeric order. At 32 bits, "2147483648" is rejected
    // alone but accepted after a minus sign.
    if (significant.size() > limit.size() ||
        (significant.size() == limit.size() && significant > limit)) {
      return std::nullopt;
    }
    for (char c : significant) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // Negation wraps in unsigned arithmetic: "-5" gives 2^64 - 5, whose low 32 bits read back as -5.
  return negative ? 0 - magnitude : magnitude;
}

namespace {

// Example: 4294967301 (2^32 + 5) gives 5.
int32_t LowBits(uint64_t pattern) { return static_cast<int32_t>(static_cast<uint32_t>(pattern)); }

// Thrown at the first field that does not convert; RunReference catches it and stops writing the
// patch.
struct ReferenceConversionError {
  std::string text;
};

// Takes the text up to the next comma and moves line past it. Once no comma is left, line becomes
// empty, and any further pop reads "" and throws.
int32_t ReferencePopField(std::string_view& line) {
  const size_t comma = line.find(',');
  const std::string_view text = line.substr(0, comma);
  line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
  // Fields are checked as 64-bit literals and then cut to 32 bits, so "4294967296" is valid and
  // gives 0.
  const std::optional<uint64_t> pattern = ReferenceLiteral(text, 64);
  if (!pattern) throw ReferenceConversionError{std::string(text)};
  return LowBits(*pattern);
}

// Drops every leading byte that is not a digit: "Columns: 4" gives "4". Bytes after the number are
// kept, and a line without a digit gives "".
std::string ReferenceColumnCountText(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && !IsDecimalDigit(line[i])) ++i;
  return std::string(line.substr(i));
}

// Lets "0x1f" and "0X1F" count as the same column count, while "04" and "4" still differ.
std::string FoldAsciiLetters(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// ---------------------------------------------------------------------------
// Reference: one run.

}  // namespace

// Dictionary file used by every run that has one, and the names it gives.
const char kDictionary[] =
    "[spell 1]\r\nname=Fireball\r\n"
    "[spell 3]\r\nname=Frost Nova\r\n"
    "[spell -2]\r\nname=\xCE\xE3\xED\xE5\xED\xED\xFB\xE9 \xF8\xE0\xF0\r\n"
    "[spell 7]\r\nname=\r\n"
    "[spell 12]\r\nname=Blink\r\n";

namespace {

// Built once on first use. Id 7 maps to an empty name, which is not the same as "unknown".
const std::map<int32_t, std::string>& DictionaryNames() {
  static const std::map<int32_t, std::string> names = {
      {1, "Fireball"}, {3, "Frost Nova"}, {-2, "\xCE\xE3\xED\xE5\xED\xED\xFB\xE9 \xF8\xE0\xF0"},
      {7, ""},         {12, "Blink"},
  };
  return names;
}

std::string ReferenceName(const CaseFiles& files, int32_t id) {
  if (!files.use_dictionary) return "unknown";
  // A case's own name_of takes precedence over the built-in names.
  if (files.name_of) return files.name_of(id);
  const auto found = DictionaryNames().find(id);
  return found == DictionaryNames().end() ? "unknown" : found->second;
}

std::string ConversionMessage(const std::string& text) {
  const std::string message = "'" + text + "' is not a valid integer value";
  // Copying through c_str cuts the message at any NUL inside text.
  return std::string(message.c_str());  // what() is read as a C string
}

}  // namespace

Outcome RunReference(const CaseFiles& files) {
  Outcome outcome;
  std::string& patch = outcome.patch;
  const ReferenceTable new_table = ReadReferenceTable(files.new_bytes);
  std::optional<ReferenceTable> old_table;
  if (files.has_old) {
    // With same_file, the new table's bytes are read a second time as the old table.
    old_table = ReadReferenceTable(files.same_file ? files.new_bytes : files.old_bytes);
  }
  // The old table's read position: the index of the next record line.
  size_t old_next = 0;
  auto old_at_end = [&] { return old_next >= old_table->records.size(); };
  auto rewind_old = [&] { old_next = 0; };

  try {
    if (old_table) {
      // The old count text is recorded before the new one is converted, so it is in the outcome
      // even when that conversion throws.
      outcome.old_column_count = ReferenceColumnCountText(old_table->column_count_line);
    }
    outcome.new_column_count = ReferenceColumnCountText(new_table.column_count_line);
    // The column count is converted as a 32-bit literal, unlike fields. The old count text is
    // never converted, only compared.
    const std::optional<uint64_t> count = ReferenceLiteral(outcome.new_column_count, 32);
    if (!count) throw ReferenceConversionError{outcome.new_column_count};
    const int32_t column_count = LowBits(*count);
    if (old_table &&
        FoldAsciiLetters(outcome.old_column_count) != FoldAsciiLetters(outcome.new_column_count)) {
      patch += "; Can't continue (different cols count detected)\r\n";
      outcome.column_counts_differ = true;
      return outcome;
    }
    patch += "; Generated by Zureruz\r\n; Use it on own risk\r\n\r\n";

    for (const std::string& new_record : new_table.records) {
      std::optional<std::string_view> candidate;
      // The candidate is the old record at the read position, taken in step with the new records.
      // The position advances even when the ids then differ.
      if (old_table && !old_at_end()) candidate = old_table->records[old_next++];

      std::string_view new_line = new_record;
      // The new id is popped before the candidate's, so a bad new id is the one reported.
      const int32_t id = ReferencePopField(new_line);
      ++outcome.records;

      // Without an old table, every record counts as matched and every column is listed.
      bool matched = !old_table;
      bool is_new = false;
      std::string_view old_line;
      if (candidate) {
        old_line = *candidate;
        matched = ReferencePopField(old_line) == id;
      }
      // The first old record with the same id wins; reaching the end of the old table makes the
      // record new. After a match, old_next sits just past it, so the next new record's candidate
      // is the old record that follows.
      if (!matched) {
        ++outcome.searches;
        rewind_old();
        while (true) {
          if (old_at_end()) {
            is_new = true;
            break;
          }
          old_line = old_table->records[old_next++];
          if (ReferencePopField(old_line) == id) break;
        }
      }

      std::string name;
      if (is_new) {
        name = ReferenceName(files, id);
        patch += "; *** " + name + " *** NEW SPELL\r\n";
        ++outcome.added;
        // Example: old [1,2,3], new [1,9,2]. Id 9 mismatches candidate 2 and is not found, so the
        // position rewinds to 0. Id 2's candidate is then old 1, and a rescan finds 2. That gives
        // 2 searches.
        rewind_old();
      }

      bool changed = false;
      std::string diff_line;
      // Only columns 1 to column_count - 1 are read. A count of 1 or less lists nothing, so a new
      // record gets its marker line alone.
      for (int64_t column = 1; column < column_count; ++column) {
        const int32_t new_value = ReferencePopField(new_line);
        bool listed = true;
        // New fields are popped one by one, so a bad field throws even if earlier columns are
        // equal. An old row shorter than the new one throws when its missing field is popped.
        if (old_table && !is_new) listed = ReferencePopField(old_line) != new_value;
        if (!listed) continue;
        // The first listed column starts the line with "id:" and the rest with ",", as in
        // "5:2=7,4=0".
        diff_line += changed ? "," : std::to_string(id) + ":";
        diff_line += std::to_string(column) + "=" + std::to_string(new_value);
        changed = true;
      }
      // A new record with listed columns gets its NEW SPELL marker and then a name line with its
      // values. Only records that are not new count as changed.
      if (changed) {
        if (!is_new) {
          name = ReferenceName(files, id);
          ++outcome.changed;
        }
        patch += "; *** " + name + "\r\n" + diff_line + "\r\n";
      }
    }
    // The success line is written only when no field failed. After a conversion error the patch
    // stays cut short.
    patch += "\r\n; Patch generated successfuly\r\n";
  } catch (const ReferenceConversionError& error) {
    outcome.conversion_error = true;
    outcome.error_text = error.text;
    outcome.error_message = ConversionMessage(error.text);
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// The engine on real files.

// `split` makes even small tables compared in two parts at once when the
// engine finds a place to cut them.
Outcome RunEngine(const TempDir& dir, const CaseFiles& files, bool split) {
  PatchJob job;
  job.new_table = dir.Write("new.csv", files.new_bytes);
  if (files.has_old) {
    job.old_table = files.same_file ? job.new_table : dir.Write("old.csv", files.old_bytes);
  }
  job.patch_file = dir.File("patch.txt");
  job.dictionary = files.use_dictionary ? dir.File("spellcost.scp") : dir.File("missing.scp");
  // Removes any patch left by an earlier case in the same folder, so it cannot be read as this
  // run's output.
  std::filesystem::remove(job.patch_file);

  Outcome outcome;
  try {
    PatchOptions options;
    if (split) options.split_bytes = 0;
    const PatchSummary summary = GeneratePatch(job, options);
    outcome.parts = summary.parts;
    outcome.column_counts_differ = summary.column_counts_differ;
    outcome.old_column_count = summary.old_column_count;
    outcome.new_column_count = summary.new_column_count;
    outcome.records = summary.records;
    outcome.changed = summary.changed;
    outcome.added = summary.added;
  } catch (const ConversionError& error) {
    outcome.conversion_error = true;
    outcome.error_text = error.text();
    outcome.error_message = error.what();
  } catch (const FileError& error) {
    outcome.file_error = error.what();
  }
  // Read even after an error, so a partial patch is compared too.
  outcome.patch =
      std::filesystem::exists(job.patch_file) ? ReadFileBytes(job.patch_file) : "<no patch file>";
  return outcome;
}

// Bytes made readable: CR, LF, 0x1A, NUL and other control or high bytes as
// escapes, with a real line break after each LF.
std::string Escape(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      // The real line break and four spaces line the text up with the report's indentation.
      out += "\\n\n    ";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

std::string Describe(const char* label, const Outcome& outcome) {
  std::ostringstream out;
  out << label << ":";
  if (!outcome.file_error.empty()) out << " file error: " << outcome.file_error;
  if (outcome.conversion_error) out << " conversion error [" << Escape(outcome.error_text) << "]";
  if (outcome.column_counts_differ) out << " column counts differ";
  out << " (records " << outcome.records << ", changed " << outcome.changed << ", added "
      << outcome.added << ", column counts [" << Escape(outcome.old_column_count) << "] ["
      << Escape(outcome.new_column_count) << "])\n  patch:\n    " << Escape(outcome.patch) << "\n";
  return out.str();
}

}  // namespace

// Runs one case both ways; returns the empty text when they agree, or a
// report holding both tables and both outcomes.
std::string Difference(const CaseFiles& files, const Outcome& expected, const Outcome& actual) {
  // A non-empty file_error always counts as a difference. The patch and both flags are always
  // compared.
  bool same = actual.file_error.empty() && actual.patch == expected.patch &&
              actual.conversion_error == expected.conversion_error &&
              actual.column_counts_differ == expected.column_counts_differ;
  if (same && expected.conversion_error) {
    same =
        actual.error_text == expected.error_text && actual.error_message == expected.error_message;
  }
  // Column count texts are compared only when no conversion error is expected, and the old one
  // only when there is an old table.
  if (same && !expected.conversion_error) {
    same = actual.new_column_count == expected.new_column_count &&
           (!files.has_old || actual.old_column_count == expected.old_column_count);
  }
  // Counts are compared only for a fully written patch. searches and parts are never compared.
  if (same && !expected.conversion_error && !expected.column_counts_differ) {
    same = actual.records == expected.records && actual.changed == expected.changed &&
           actual.added == expected.added;
  }
  if (same) return "";

  std::ostringstream report;
  report << (files.has_old ? (files.same_file ? "old table: the new table's file\n" : "")
                           : "no old table\n")
         << (files.use_dictionary ? "" : "no dictionary\n");
  if (files.has_old && !files.same_file)
    report << "old table:\n    " << Escape(files.old_bytes) << "\n";
  report << "new table:\n    " << Escape(files.new_bytes) << "\n"
         << Describe("expected", expected) << Describe("actual", actual);
  return report.str();
}

// Runs the engine on the whole tables and again with them cut in two parts
// where it can; both must give the reference's outcome. `split_runs` counts
// the runs that did use two parts.
std::string CompareWithReference(const TempDir& dir, const CaseFiles& files,
                                 Outcome* reference_outcome, uint32_t* split_runs,
                                 bool also_split) {
  const Outcome expected = RunReference(files);
  if (reference_outcome != nullptr) *reference_outcome = expected;
  // The whole run comes first, and the first differing run's report is returned, so the split run
  // is skipped when the whole run differs.
  for (bool split : {false, true}) {
    if (split && !also_split) break;
    const Outcome actual = RunEngine(dir, files, split);
    // A split run counts only when the engine really used two parts.
    if (split && split_runs != nullptr && actual.parts == 2) ++*split_runs;
    const std::string report = Difference(files, expected, actual);
    if (!report.empty()) return (split ? "run in two parts\n" : "run whole\n") + report;
  }
  return "";
}

}  // namespace patchgen::testing
