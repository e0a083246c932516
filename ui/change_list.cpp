#include "ui/change_list.h"

#include <exception>
#include <string_view>
#include <unordered_map>

#include "patchgen/patch_reader.h"
#include "ui/error_box.h"

namespace zureruz {

ChangeList ReadChangeList(const std::string& path, int32_t column_count,
                          const std::atomic<bool>* cancel) {
  ChangeList list;
  // Most records share a few names ("unknown" above all): each distinct name
  // is decoded and stored once.
  std::unordered_map<std::string, uint32_t> name_index;
  try {
    patchgen::PatchReader reader(path, column_count);
    patchgen::PatchRecord record;
    while (reader.Next(record)) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        list.cancelled = true;
        return list;
      }
      auto [name, added] = name_index.try_emplace(record.name, 0);
      if (added) {
        name->second = static_cast<uint32_t>(list.names.size());
        list.names.push_back(DisplayText(record.name));
      }
      ChangeList::Record& kept = list.records.emplace_back();
      kept.id = record.id;
      kept.name = name->second;
      kept.first_row = static_cast<uint32_t>(list.rows.size());
      kept.line = record.line;
      kept.has_id = record.has_id;
      kept.is_new = record.is_new;
      const auto index = static_cast<uint32_t>(list.records.size() - 1);
      if (record.entries.empty()) {
        list.rows.push_back({index, 0, 0});
        continue;
      }
      for (const patchgen::PatchEntry& entry : record.entries) {
        list.rows.push_back({index, entry.column, entry.value});
      }
    }
    list.complete = reader.complete();
    list.column_counts_differ = reader.column_counts_differ();
  } catch (const std::exception& error) {
    list.error = Capitalized(DisplayText(error.what()));
  }
  return list;
}

}  // namespace zureruz
