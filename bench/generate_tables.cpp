// Writes spell tables for the benchmark: an old table and a new one derived
// from it, as exported tables look: six preamble lines (the column count on
// line 2), then one CR LF line per record, the id first, then the value
// columns, mostly small numbers with some negative and some large ones.
//
// Every value is a function of the seed, the record id and the column, so the
// in-order and the shuffled new table of one seed hold the same records and
// can be written by separate runs without keeping the tables in memory.
//
// On stdout: what a correct patch of the pair holds, as
//   records=<new records> changed=<matched records with a changed value> added=<new records>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  uint64_t records = 100000;  // records of the old table
  int value_columns = 150;
  uint64_t seed = 1;
  bool shuffle = false;
  uint32_t change_per_10000 = 200;   // cells changed in a kept record
  uint32_t removed_per_10000 = 100;  // old records missing from the new table
  uint32_t added_per_10000 = 100;    // new records, per old record
  std::string old_path;
  std::string new_path;
};

const char kUsage[] =
    "Usage: generate_tables [--records N] [--columns N] [--seed N] [--shuffle]\n"
    "                       [--change-percent P] [--removed-percent P] [--added-percent P]\n"
    "                       [--old FILE] [--new FILE]\n"
    "Writes an old spell table and/or a new one derived from it (the same for a seed,\n"
    "whatever is written), and prints what a correct patch of the pair holds.\n"
    "  --records N          records of the old table (default 100000)\n"
    "  --columns N          value columns after the id (default 150)\n"
    "  --seed N             seed of every value (default 1)\n"
    "  --shuffle            write the new table's records in shuffled order\n"
    "  --change-percent P   share of the cells of a kept record that change (default 2)\n"
    "  --removed-percent P  share of old records left out of the new table (default 1)\n"
    "  --added-percent P    new records, per old record (default 1)\n";

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "generate_tables: %s\n", message.c_str());
  std::exit(2);
}

uint64_t Mix(uint64_t x) {  // splitmix64's finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Independent pseudo-random streams, one per purpose.
enum Stream : uint64_t { kGap = 1, kProfile, kOldValue, kChange, kNewValue, kRemoved, kAdded };

uint64_t Hash(uint64_t seed, Stream stream, uint64_t a, uint64_t b = 0) {
  return Mix(seed ^ Mix(static_cast<uint64_t>(stream) ^ Mix(a ^ Mix(b))));
}

uint32_t Percent100(const char* text) {  // "2.5" -> 250 (hundredths of a percent)
  char* end = nullptr;
  const double percent = std::strtod(text, &end);
  if (end == text || *end != '\0' || percent < 0 || percent > 100) {
    Fail(std::string("bad percentage '") + text + "'");
  }
  return static_cast<uint32_t>(percent * 100 + 0.5);
}

uint64_t Number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') Fail(std::string("bad number '") + text + "'");
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (name == "--shuffle") {
      options.shuffle = true;
      continue;
    }
    if (i + 1 >= argc) Fail("missing value after " + std::string(name) + "\n" + kUsage);
    const char* value = argv[++i];
    if (name == "--records") {
      options.records = Number(value);
    } else if (name == "--columns") {
      options.value_columns = static_cast<int>(Number(value));
    } else if (name == "--seed") {
      options.seed = Number(value);
    } else if (name == "--change-percent") {
      options.change_per_10000 = Percent100(value);
    } else if (name == "--removed-percent") {
      options.removed_per_10000 = Percent100(value);
    } else if (name == "--added-percent") {
      options.added_per_10000 = Percent100(value);
    } else if (name == "--old") {
      options.old_path = value;
    } else if (name == "--new") {
      options.new_path = value;
    } else {
      Fail("unknown option " + std::string(name) + "\n" + kUsage);
    }
  }
  if (options.value_columns < 1) Fail("--columns must be at least 1");
  return options;
}

// Columns differ in character, as in real tables: flags that are mostly 0,
// small counts and costs, signed modifiers, and ids or masks up to 2^31 - 1.
int32_t CellValue(uint32_t profile, uint64_t h) {
  const uint32_t pick = static_cast<uint32_t>(h % 100);
  const uint64_t r = h >> 8;
  switch (profile) {
    case 0:  // flags
      return pick < 85 ? 0 : static_cast<int32_t>(r % 4);
    case 1:  // signed modifiers
      return pick < 40 ? 0 : static_cast<int32_t>(r % 201) - 100;
    case 2:  // larger amounts
      return static_cast<int32_t>(r % (pick < 80 ? 1000 : 100000));
    case 3:  // ids and masks
      return pick < 50 ? 0 : static_cast<int32_t>(r % 2147483648u);
    default:  // small numbers
      return pick < 10 ? -1 : static_cast<int32_t>(r % 100);
  }
}

class TableWriter {
 public:
  TableWriter(const std::string& path, int value_columns) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) Fail("cannot create '" + path + "': " + std::strerror(errno));
    buffer_.reserve(kFlushBytes + 4096);
    buffer_ += "Spell table, generated for the benchmark\r\n";
    Number(value_columns + 1);
    buffer_ += "\r\nid";
    for (int column = 1; column <= value_columns; ++column) {
      buffer_ += ",v";
      Number(column);
    }
    buffer_ += "\r\n\r\n\r\n\r\n";
  }

  ~TableWriter() {
    Flush();
    if (std::fclose(file_) != 0) Fail("cannot write '" + path_ + "': " + std::strerror(errno));
  }

  void Number(int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer_.append(digits, result.ptr);
  }
  void Comma() { buffer_ += ','; }
  void EndLine() {
    buffer_ += "\r\n";
    if (buffer_.size() >= kFlushBytes) Flush();
  }

 private:
  static constexpr size_t kFlushBytes = 1 << 20;

  void Flush() {
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      Fail("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    buffer_.clear();
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
};

struct NewRecord {
  int32_t id;
  bool added;  // not in the old table
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const uint64_t seed = options.seed;

  std::vector<uint32_t> profiles(static_cast<size_t>(options.value_columns) + 1);
  for (size_t column = 1; column < profiles.size(); ++column) {
    const uint32_t pick = static_cast<uint32_t>(Hash(seed, kProfile, column) % 20);
    profiles[column] = pick < 4 ? 0 : pick < 7 ? 1 : pick < 10 ? 2 : pick < 12 ? 3 : 4;
  }
  auto old_value = [&](int32_t id, size_t column) {
    return CellValue(profiles[column], Hash(seed, kOldValue, static_cast<uint64_t>(id), column));
  };
  // A changed cell always gets a different value, so the patch lists it.
  auto new_value = [&](int32_t id, size_t column, bool added, bool* changed) {
    const int32_t before = old_value(id, column);
    *changed = false;
    if (!added && Hash(seed, kChange, static_cast<uint64_t>(id), column) % 10000 >=
                      options.change_per_10000) {
      return before;
    }
    int32_t after =
        CellValue(profiles[column], Hash(seed, kNewValue, static_cast<uint64_t>(id), column));
    if (!added && after == before) after = before == INT32_MAX ? 0 : before + 1;
    *changed = !added;
    return after;
  };

  // Old ids ascend with small gaps, as in exported tables; new ids follow
  // the old ones.
  std::vector<int32_t> old_ids;
  old_ids.reserve(options.records);
  int64_t id = 0;
  for (uint64_t i = 0; i < options.records; ++i) {
    id += 1 + static_cast<int64_t>(Hash(seed, kGap, i) % 8 == 0 ? Hash(seed, kGap, i, 1) % 20 : 0);
    if (id > INT32_MAX) Fail("too many records");
    old_ids.push_back(static_cast<int32_t>(id));
  }
  std::vector<NewRecord> new_records;
  new_records.reserve(options.records + options.records / 50);
  int64_t next_added_id = id + 1000;
  for (int32_t old_id : old_ids) {
    if (Hash(seed, kRemoved, static_cast<uint64_t>(old_id)) % 10000 >= options.removed_per_10000) {
      new_records.push_back({old_id, false});
    }
    if (Hash(seed, kAdded, static_cast<uint64_t>(old_id)) % 10000 < options.added_per_10000) {
      if (next_added_id > INT32_MAX) Fail("too many records");
      new_records.push_back({static_cast<int32_t>(next_added_id++), true});
    }
  }
  if (options.shuffle) {
    std::mt19937_64 engine(seed);
    for (size_t i = new_records.size(); i > 1; --i) {
      std::swap(new_records[i - 1], new_records[engine() % i]);
    }
  }

  const size_t columns = profiles.size();
  if (!options.old_path.empty()) {
    TableWriter table(options.old_path, options.value_columns);
    for (int32_t old_id : old_ids) {
      table.Number(old_id);
      for (size_t column = 1; column < columns; ++column) {
        table.Comma();
        table.Number(old_value(old_id, column));
      }
      table.EndLine();
    }
  }

  uint64_t changed_records = 0;
  uint64_t added_records = 0;
  std::unique_ptr<TableWriter> table;
  if (!options.new_path.empty())
    table = std::make_unique<TableWriter>(options.new_path, options.value_columns);
  for (const NewRecord& record : new_records) {
    bool record_changed = false;
    if (table) table->Number(record.id);
    for (size_t column = 1; column < columns; ++column) {
      bool changed = false;
      const int32_t value = new_value(record.id, column, record.added, &changed);
      record_changed = record_changed || changed;
      if (table) {
        table->Comma();
        table->Number(value);
      }
    }
    if (table) table->EndLine();
    if (record.added) {
      ++added_records;
    } else if (record_changed) {
      ++changed_records;
    }
  }
  table.reset();

  std::printf("records=%zu changed=%llu added=%llu\n", new_records.size(),
              static_cast<unsigned long long>(changed_records),
              static_cast<unsigned long long>(added_records));
  return 0;
}
