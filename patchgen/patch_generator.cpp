#include "patchgen/patch_generator.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "patchgen/assumed_rising_ids.h"
#include "patchgen/column_count.h"
#include "patchgen/error_locator.h"
#include "patchgen/errors.h"
#include "patchgen/old_table_index.h"
#include "patchgen/patch_format.h"
#include "patchgen/patch_writer.h"
#include "patchgen/record_matcher.h"
#include "patchgen/spell_name_dictionary.h"
#include "patchgen/table_file.h"
#include "patchgen/two_part_run.h"

namespace patchgen {
namespace {

// Creates the patch file, or takes the descriptor the options give.
void CreatePatch(PatchWriter& patch, const PatchJob& job, const PatchOptions& options,
                 const TableFile* old_table, const TableFile& new_table) {
  std::vector<const TableFile*> tables{&new_table};
  if (old_table != nullptr) tables.push_back(old_table);
  if (options.patch_fd >= 0) {
    patch.Attach(options.patch_fd, job.patch_file, tables, job.dictionary);
  } else {
    patch.Create(job.patch_file, tables, job.dictionary);
  }
}

// Reads both column-count lines and writes the opening lines; when the
// counts differ, writes the mismatch line instead and returns false. Sets
// the new table's column count.
bool StartPatch(TableFile* old_table, TableFile& new_table, PatchWriter& patch,
                PatchSummary& summary, int32_t& column_count) {
  if (old_table) summary.old_column_count = ColumnCountText(old_table->ReadColumnCountLine());
  summary.new_column_count = ColumnCountText(new_table.ReadColumnCountLine());
  try {
    column_count = ParseColumnCount(summary.new_column_count);
  } catch (ConversionError& error) {
    LocateColumnCountError(error, new_table);
    throw;
  }
  if (old_table && !SameColumnCountText(summary.old_column_count, summary.new_column_count)) {
    WriteMismatchLine(patch);
    summary.column_counts_differ = true;
    return false;
  }
  WriteOpeningLines(patch);
  return true;
}

}  // namespace

PatchSummary GeneratePatch(const PatchJob& job, const PatchOptions& options) {
  TableFile old_table_file;
  TableFile new_table;
  TableFile* const old_table = job.old_table.empty() ? nullptr : &old_table_file;
  if (old_table) old_table->OpenTable(job.old_table, "old table");
  new_table.OpenTable(job.new_table, "new table");
  // Runs of lines are read in place from the files' maps; check_tables below
  // guards what was read that way against a file cut meanwhile.
  if (old_table) old_table->StreamFromMap();
  new_table.StreamFromMap();
  const auto check_tables = [&] {
    if (old_table) old_table->CheckUnchanged();
    new_table.CheckUnchanged();
  };
  PatchWriter patch;
  CreatePatch(patch, job, options, old_table, new_table);
  SpellNameDictionary dictionary(job.dictionary);

  PatchSummary summary;
  try {
    SharedOldTableIndex index;
    MatchContext context{0, &dictionary, &index};
    if (StartPatch(old_table, new_table, patch, summary, context.column_count)) {
      RecordRunOptions run;
      // Large tables are processed in two parts at once.
      run.split_bytes = options.split_bytes;
      // Next to a patch file, else where temporary files go.
      run.temporary_near = options.patch_fd >= 0 ? std::string() : job.patch_file;
      // The bar never goes back: a report below one made before (a second
      // part dropped) leaves it where it stands, and a run done again fills
      // the rest of it from there.
      bool again = false;
      uint64_t shown = 0;
      uint64_t again_from = 0;
      if (options.progress) {
        run.progress = [&](uint64_t done, uint64_t total) {
          uint64_t at = done;
          if (again && total > 0) {
            at = again_from +
                 static_cast<uint64_t>(static_cast<double>(total - again_from) *
                                       static_cast<double>(done) / static_cast<double>(total));
          }
          shown = std::max(shown, std::min(at, total));
          options.progress(shown, total);
        };
      }
      // A patch that can be taken back lets the old ids be taken to rise
      // until a search needs the index, which spares reading the old table
      // a second time to build it before the run is checked at its end.
      // Should they not rise, or the tables meet an error meanwhile (which
      // the run without the assumption may meet elsewhere, or not at all),
      // the run is done again without it.
      // The parts of the run end it early once one of them reads old ids
      // that do not rise; a table whose top shows them is not taken to.
      context.assume_rising_ids = old_table != nullptr && patch.CanStartOver();
      std::atomic<bool> old_ids_fall{false};
      if (context.assume_rising_ids) {
        context.old_ends = ReadOldTableEnds(*old_table);
        context.old_ids_fall = &old_ids_fall;
        if (OldIdsFallAtTop(*old_table)) {
          context.assume_rising_ids = false;
          old_ids_fall = true;
        }
      }
      MatchCounts counts;
      RunForm form = RunForm::kOnePart;
      try {
        form = RunRecords(old_table, new_table, patch, context, run, counts);
      } catch (const RisingIdsNotMet&) {
        again = true;
      } catch (const ConversionError&) {
        if (!context.assume_rising_ids) throw;
        again = true;
      }
      if (again) {
        again_from = shown;
        summary.compared_again = true;
        context.assume_rising_ids = false;
        patch.StartOver();
        WriteOpeningLines(patch);
        old_table->Rewind();
        new_table.Rewind();
        counts = MatchCounts();
        form = RunRecords(old_table, new_table, patch, context, run, counts);
      }
      summary.parts = form == RunForm::kOnePart ? 1 : 2;
      summary.records = counts.records;
      summary.changed = counts.changed;
      summary.added = counts.added;
      check_tables();
      WriteClosingLines(patch);
      if (options.progress) options.progress(new_table.size(), new_table.size());
    }
  } catch (const ConversionError&) {
    // Bad bytes may be zeros put in place of a cut file's pages.
    check_tables();
    patch.Close();  // the lines written before the error stay
    throw;
  }
  patch.Close();
  summary.dictionary_warning = dictionary.warning();
  return summary;
}

}  // namespace patchgen
