#include "patchgen/patch_applier.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "patchgen/column_count.h"
#include "patchgen/error_locator.h"
#include "patchgen/errors.h"
#include "patchgen/line_locator.h"
#include "patchgen/patch_format.h"
#include "patchgen/patch_reader.h"
#include "patchgen/patch_writer.h"
#include "patchgen/pop_field.h"
#include "patchgen/table_file.h"

namespace patchgen {
namespace {

constexpr const char* kRole = "old table";
constexpr size_t kCopyBytes = size_t{1} << 20;
// Enough of a table's start to hold its first line end.
constexpr size_t kLineEndProbeBytes = size_t{64} << 10;
constexpr uint64_t kFirstRecordLine = 7;

int32_t ReadColumnCount(TableFile& table) {
  const std::string_view line = table.ReadColumnCountLine();
  try {
    return ParseColumnCount(ColumnCountText(line));
  } catch (ConversionError& error) {
    LocateColumnCountError(error, table);
    TableLocation location = *error.location();
    location.table = TableLocation::Table::kOld;
    error.set_location(std::move(location));
    throw;
  }
}

// Where the first line with an id lies: from its first byte to the byte after
// its line end.
struct Found {
  bool present = false;
  uint64_t offset = 0;
  uint64_t end = 0;
};

// A line of the table that the patch changes, and the patch record that does.
struct Target {
  uint64_t offset;
  uint64_t end;
  size_t record;
};

class Applier {
 public:
  Applier(const ApplyJob& job, TableFile& table, PatchWriter& out, int32_t column_count)
      : job_(job), table_(table), out_(out), column_count_(column_count) {}

  ApplySummary Run(PatchReader& reader) {
    PatchRecord record;
    while (reader.Next(record)) {
      if (!record.has_id) names_.emplace(records_.size(), record.name);
      records_.push_back(Listed{record.line, entries_.size(), record.id,
                                static_cast<uint32_t>(record.entries.size()), record.has_id,
                                record.is_new});
      entries_.insert(entries_.end(), record.entries.begin(), record.entries.end());
    }
    if (reader.column_counts_differ()) {
      Problem("patch '" + job_.patch +
              "' says that the column counts of its tables differ; it lists no change");
    } else if (!reader.complete()) {
      Problem("patch '" + job_.patch + "' is incomplete: it does not end with the line '" +
              std::string(kSuccessLine) + "'");
    }
    FindRecords();
    Plan();
    PrepareAppend();
    Write();
    return std::move(summary_);
  }

 private:
  // Refuses the patch, or with force notes what is skipped.
  void Problem(const std::string& message) {
    if (!job_.force) throw ApplyError(message);
    summary_.skipped.push_back(message);
  }

  // A record of the patch, without its name, which only a record without
  // an id keeps (in names_): a listed spell takes 32 bytes.
  struct Listed {
    uint64_t line;
    uint64_t first_entry;  // in entries_
    int32_t id;
    uint32_t entry_count;
    bool has_id;
    bool is_new;
  };

  std::span<const PatchEntry> Entries(const Listed& record) const {
    return {entries_.data() + record.first_entry, record.entry_count};
  }

  std::string Place(const Listed& record) const {
    return "patch '" + job_.patch + "', line " + std::to_string(record.line) + ": ";
  }

  // One read of the table: the first line of each id the patch names, as a
  // search from the top finds it, and where the last record ends. The ids
  // the patch names are the index, so memory follows the patch, not the
  // table. Every id is converted, so a table a run would refuse is refused.
  void FindRecords() {
    slot_of_.reserve(records_.size());
    for (const Listed& record : records_) {
      if (record.has_id) slot_of_.try_emplace(record.id, slot_of_.size());
    }
    found_.resize(slot_of_.size());
    // The last column each id's line must have, so that a line too short is
    // refused before anything is written.
    std::vector<int32_t> last_column(slot_of_.size(), 0);
    for (const Listed& record : records_) {
      if (record.has_id && !record.is_new && record.entry_count > 0) {
        int32_t& last = last_column[slot_of_.at(record.id)];
        last = std::max(last, Entries(record).back().column);
      }
    }
    while (!table_.AtEnd()) {
      const uint64_t start = table_.Position();
      const std::string_view text = table_.ReadTableLine();
      std::string_view line = text;
      int32_t id;
      try {
        id = PopField(line);
      } catch (ConversionError& error) {
        error.set_location(
            LocateField(TableLocation::Table::kOld, table_, start, TableLocation::Field::kId));
        throw;
      }
      const auto slot = slot_of_.find(id);
      if (slot != slot_of_.end() && !found_[slot->second].present) {
        found_[slot->second] = Found{true, start, table_.Position()};
        const auto value_fields = static_cast<int32_t>(std::count(text.begin(), text.end(), ','));
        if (value_fields < last_column[slot->second]) {
          // A run would have found the empty text where the field should be.
          ConversionError error("");
          error.set_location(LocateField(TableLocation::Table::kOld, table_, start,
                                         TableLocation::Field::kValue, value_fields + 1, id));
          throw error;
        }
      }
    }
    records_end_ = table_.Position();
  }

  // What each record of the patch does, in the patch's order.
  void Plan() {
    for (size_t i = 0; i < records_.size(); ++i) {
      const Listed& record = records_[i];
      if (!record.has_id) {
        Problem(Place(record) + "new spell '" + names_.at(i) +
                "' has no record line: the patch gives neither its id nor its values");
        continue;
      }
      const Found& found = found_[slot_of_.at(record.id)];
      const std::string id = std::to_string(record.id);
      if (record.is_new) {
        const auto value_columns = static_cast<size_t>(column_count_ > 0 ? column_count_ - 1 : 0);
        if (found.present) {
          Problem(Place(record) + "new spell " + id + " is already in the " + kRole + " '" +
                  job_.table + "'");
        } else if (record.entry_count != value_columns) {
          Problem(Place(record) + "new spell " + id + " lists " +
                  std::to_string(record.entry_count) + " of its " + std::to_string(value_columns) +
                  " value columns, so it cannot be appended whole");
        } else {
          appends_.push_back(i);
        }
      } else if (!found.present) {
        Problem(Place(record) + "spell " + id + " is not in the " + kRole + " '" + job_.table +
                "'");
      } else {
        targets_.push_back(Target{found.offset, found.end, i});
      }
    }
    // Stable: records for the same line keep the patch's order, and a later
    // one's value wins.
    std::stable_sort(targets_.begin(), targets_.end(),
                     [](const Target& a, const Target& b) { return a.offset < b.offset; });
  }

  // The second read of the table, in order, writing it with the changes.
  void Write() {
    std::vector<PatchEntry> merged;
    std::map<int32_t, int32_t> values;
    uint64_t copied = 0;
    for (size_t i = 0; i < targets_.size();) {
      size_t next = i + 1;
      while (next < targets_.size() && targets_[next].offset == targets_[i].offset) ++next;
      std::span<const PatchEntry> entries = Entries(records_[targets_[i].record]);
      if (next - i > 1) {
        // Several records for one line: the last value of each column.
        values.clear();
        for (size_t j = i; j < next; ++j) {
          for (const PatchEntry& entry : Entries(records_[targets_[j].record])) {
            values[entry.column] = entry.value;
          }
        }
        merged.clear();
        for (const auto& [column, value] : values) merged.push_back({column, value});
        entries = merged;
      }
      Copy(copied, targets_[i].offset);
      WriteChangedLine(targets_[i], entries);
      copied = targets_[i].end;
      ++summary_.changed;
      i = next;
    }
    Copy(copied, records_end_);
    if (!appends_.empty()) Append();
    Copy(records_end_, table_.size());
    out_.Close();
  }

  // The table's bytes [from, to), through a window of at least kCopyBytes
  // that moves on as the second read goes: one read a window rather than
  // one a changed line. With commas counted only on found lines, apply takes
  // 0.59 of the wall time at 1M records, 191,457 changed (median of 7 in turns).
  std::string_view Bytes(uint64_t from, uint64_t to) {
    if (from < window_start_ || to > window_start_ + window_size_) {
      const uint64_t want =
          std::min(std::max<uint64_t>(to - from, kCopyBytes), table_.size() - from);
      if (want > window_capacity_) {
        window_ = std::make_unique<char[]>(static_cast<size_t>(want));
        window_capacity_ = static_cast<size_t>(want);
      }
      window_start_ = from;
      window_size_ = table_.ReadBytesAt(from, window_.get(), static_cast<size_t>(want));
      if (to > from + window_size_) table_.ThrowChanged();
    }
    return {window_.get() + (from - window_start_), static_cast<size_t>(to - from)};
  }

  void Copy(uint64_t from, uint64_t to) {
    while (from < to) {
      // What the window holds, or a new window from `from`.
      uint64_t until = std::min(to, window_start_ + window_size_);
      if (from < window_start_ || from >= until) until = std::min(to, from + kCopyBytes);
      out_.Append(Bytes(from, until));
      from = until;
    }
  }

  // The line with the fields of `entries` (rising columns) replaced: the text
  // before a first 0x1A, up to its trailing CRs and LF, is the record; fields
  // are what lies between its commas.
  void WriteChangedLine(const Target& target, std::span<const PatchEntry> entries) {
    const std::string_view raw = Bytes(target.offset, target.end);
    size_t text_end = raw.size();
    if (text_end > 0 && raw[text_end - 1] == '\n') --text_end;
    while (text_end > 0 && raw[text_end - 1] == '\r') --text_end;
    text_end = std::min(text_end, raw.find('\x1A'));
    const std::string_view text = raw.substr(0, text_end);

    size_t written = 0;
    size_t field_start = 0;  // of field `field`, 0 being the id
    int32_t field = 0;
    for (const PatchEntry& entry : entries) {
      while (field < entry.column) {
        const size_t comma = text.find(',', field_start);
        // The first read saw the field: the file changed since.
        if (comma == std::string_view::npos) table_.ThrowChanged();
        field_start = comma + 1;
        ++field;
      }
      size_t field_end = text.find(',', field_start);
      if (field_end == std::string_view::npos) field_end = text.size();
      out_.Append(raw.substr(written, field_start - written));
      out_.AppendDecimal(entry.value);
      written = field_end;
    }
    out_.Append(raw.substr(written));
  }

  // Where new records go and how their lines end, worked out (and a table
  // that cannot take them refused) before anything is written.
  void PrepareAppend() {
    if (appends_.empty()) return;
    line_end_ = TableLineEnd();
    if (records_end_ > 0) {
      char last;
      if (table_.ReadBytesAt(records_end_ - 1, &last, 1) != 1) table_.ThrowChanged();
      open_line_ = last != '\n';
    }
    const std::optional<LineAt> at = FindLineAt(table_, records_end_);
    if (!at) table_.ThrowChanged();
    if (at->number + (open_line_ ? 1 : 0) < kFirstRecordLine) {
      throw ApplyError(std::string("the ") + kRole + " '" + job_.table +
                       "' ends within its six preamble lines, so new spells cannot be appended");
    }
  }

  // The new records after the last record line, each with the table's own
  // line end.
  void Append() {
    const std::string& line_end = line_end_;
    if (open_line_) out_.Append(line_end);
    for (const size_t index : appends_) {
      const Listed& record = records_[index];
      out_.AppendDecimal(record.id);
      for (const PatchEntry& entry : Entries(record)) {
        out_.Append(",");
        out_.AppendDecimal(entry.value);
      }
      out_.Append(line_end);
      ++summary_.appended;
    }
  }

  // CR LF when the table's first line ends so (or it has no line end), LF
  // otherwise.
  std::string TableLineEnd() {
    std::string start(static_cast<size_t>(std::min<uint64_t>(table_.size(), kLineEndProbeBytes)),
                      '\0');
    start.resize(table_.ReadBytesAt(0, start.data(), start.size()));
    const size_t lf = start.find('\n');
    if (lf == std::string::npos || (lf > 0 && start[lf - 1] == '\r')) return "\r\n";
    return "\n";
  }

  const ApplyJob& job_;
  TableFile& table_;
  PatchWriter& out_;
  int32_t column_count_;
  std::vector<Listed> records_;
  std::vector<PatchEntry> entries_;
  std::unordered_map<size_t, std::string> names_;  // of the records without an id
  std::unordered_map<int32_t, size_t> slot_of_;    // id -> index in found_
  std::vector<Found> found_;
  uint64_t records_end_ = 0;
  std::vector<Target> targets_;
  std::vector<size_t> appends_;
  std::unique_ptr<char[]> window_;
  size_t window_capacity_ = 0;
  uint64_t window_start_ = 0;
  uint64_t window_size_ = 0;
  std::string line_end_;    // of appended records
  bool open_line_ = false;  // the last record line has no line end
  ApplySummary summary_;
};

}  // namespace

ApplySummary ApplyPatch(const ApplyJob& job) {
  TableFile table;
  table.OpenTable(job.table, kRole);
  const int32_t column_count = ReadColumnCount(table);
  // A column count below 2 leaves no value column: every listed column is
  // past it (0 would leave the columns unchecked).
  PatchReader reader(job.patch, std::max(column_count, 1));
  // An output that is one of the inputs is refused before anything is
  // created.
  PatchWriter out;
  out.set_kind("output file");
  out.AddInput("patch", job.patch, reader.device(), reader.inode());
  if (job.out_fd >= 0) {
    out.Attach(job.out_fd, job.out_name, {&table});
  } else {
    out.Create(job.out, {&table});
  }
  Applier applier(job, table, out, column_count);
  return applier.Run(reader);
}

}  // namespace patchgen
