#ifndef ZURERUZ_PATCHGEN_PATCH_REFERENCE_H_
#define ZURERUZ_PATCHGEN_PATCH_REFERENCE_H_

// A plain reference run for checking GeneratePatch: it reads both tables
// whole, splits them into lines, and for every out-of-order record scans the
// old table again from its first record. Shared by the equivalence test and
// the whole-run fuzz target.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patchgen/test_util.h"

namespace patchgen::testing {

// What a run gave.
struct Outcome {
  std::string patch;
  bool column_counts_differ = false;
  bool conversion_error = false;
  std::string error_text;     // ConversionError::text()
  std::string error_message;  // what(), as a C string
  std::string file_error;     // engine only: an unexpected FileError
  std::string old_column_count;
  std::string new_column_count;
  uint64_t records = 0;
  uint64_t changed = 0;
  uint64_t added = 0;
  uint64_t searches = 0;  // reference only: re-scans from the old table's top
  uint32_t parts = 1;     // engine only: parts compared at once
};

// One case: the bytes of the tables and how the run is set up.
struct CaseFiles {
  bool has_old = true;
  bool same_file = false;  // the old table is the new table's file
  bool use_dictionary = true;
  std::string old_bytes;
  std::string new_bytes;
  // The name the dictionary gives an id; empty: the names of kDictionary.
  std::function<std::string(int32_t)> name_of;
};

// The dictionary that RunEngine reads from "spellcost.scp" in its folder,
// unless the case brings names of its own.
extern const char kDictionary[];

// The texts of lines 7 onward of a table, up to its end, and its line 2.
struct ReferenceTable {
  std::string column_count_line;
  std::vector<std::string> records;
};
ReferenceTable ReadReferenceTable(std::string_view bytes);

// The bit pattern of a literal of `bits` (64 or 32) bits, wrapped to 64 bits
// (callers keep the low 32), or nothing when the literal is invalid.
std::optional<uint64_t> ReferenceLiteral(std::string_view text, int bits);

// The reference's outcome for `files`.
Outcome RunReference(const CaseFiles& files);

// GeneratePatch on the case written to files in `dir` ("spellcost.scp" there
// is the dictionary). `split` makes even small tables compared in two parts at
// once when the engine finds a place to cut them.
Outcome RunEngine(const TempDir& dir, const CaseFiles& files, bool split);

// Bytes made readable: CR, LF, 0x1A, NUL and other control or high bytes as
// escapes, with a real line break after each LF.
std::string Escape(std::string_view bytes);

// The empty text when the outcomes agree, or a report holding both tables and
// both outcomes.
std::string Difference(const CaseFiles& files, const Outcome& expected, const Outcome& actual);

// Runs the engine on the whole tables and, when `also_split`, again with them
// cut in two parts where it can; each must give the reference's outcome.
// Returns the first difference's report, or the empty text. `split_runs`
// counts the runs that did use two parts.
std::string CompareWithReference(const TempDir& dir, const CaseFiles& files,
                                 Outcome* reference_outcome = nullptr,
                                 uint32_t* split_runs = nullptr, bool also_split = true);

}  // namespace patchgen::testing

#endif  // ZURERUZ_PATCHGEN_PATCH_REFERENCE_H_
