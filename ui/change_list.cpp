/*
 * Turns a patch into ChangeList parts by pulling records from a PatchReader that the first Read
 * creates and keeps across calls. The counters records_ and rows_ and the name_index_ map carry
 * over between calls, so each part's indices continue from the part before it. Once the patch
 * ends, a cancel is seen or an error is caught, ended_ is set, and every later call returns false
 * with an empty part. ReadChangeList reads the whole patch as one part with no record limit.
 */
#include "ui/change_list.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "patchgen/patch_reader.h"
#include "ui/error_box.h"

namespace zureruz {

ChangeListReader::ChangeListReader(std::string path, int32_t column_count)
    : path_(std::move(path)), column_count_(column_count) {}

ChangeListReader::~ChangeListReader() = default;

bool ChangeListReader::Read(ChangeList& part, size_t max_records, const std::atomic<bool>* cancel) {
  // The offsets are set before the ended_ check, so even an empty part read after the end says
  // where it would have started.
  part.first_record = records_;
  part.first_row = rows_;
  part.first_name = static_cast<uint32_t>(name_index_.size());
  if (ended_) return false;
  try {
    if (reader_ == nullptr) reader_ = std::make_unique<patchgen::PatchReader>(path_, column_count_);
    patchgen::PatchRecord record;
    for (size_t read = 0; read < max_records; ++read) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        part.cancelled = true;
        ended_ = true;
        return false;
      }
      if (!reader_->Next(record)) {
        part.complete = reader_->complete();
        part.column_counts_differ = reader_->column_counts_differ();
        ended_ = true;
        return false;
      }
      // A new name gets the map's size before insertion as its index, and only a new name is
      // decoded into part.names. So part.names[i] is name first_name + i of the whole list.
      auto [name, added] =
          name_index_.try_emplace(record.name, static_cast<uint32_t>(name_index_.size()));
      if (added) part.names.push_back(DisplayText(record.name));
      ChangeList::Record& kept = part.records.emplace_back();
      kept.id = record.id;
      kept.name = name->second;
      kept.first_row = rows_;
      kept.line = record.line;
      kept.has_id = record.has_id;
      kept.is_new = record.is_new;
      // A record with no entries still gets one row with column 0, so every record owns at least
      // one row.
      if (record.entries.empty()) {
        part.rows.push_back({records_, 0, 0});
      } else {
        for (const patchgen::PatchEntry& entry : record.entries) {
          part.rows.push_back({records_, entry.column, entry.value});
        }
      }
      ++records_;
      // For example, a part starting at row 2 that now holds 5 rows sets rows_ to 7.
      rows_ = part.first_row + static_cast<uint32_t>(part.rows.size());
    }
    return true;
  } catch (const std::exception& error) {
    part.error = Capitalized(DisplayText(error.what()));
    ended_ = true;
    return false;
  }
}

ChangeList ReadChangeList(const std::string& path, int32_t column_count,
                          const std::atomic<bool>* cancel) {
  ChangeList list;
  ChangeListReader reader(path, column_count);
  reader.Read(list, SIZE_MAX, cancel);
  return list;
}

}  // namespace zureruz
