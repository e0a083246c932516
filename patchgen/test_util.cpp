/*
 * Gives tests a temporary folder to write tables into, a way to read files back, a scoped
 * file-size limit, and table bytes of set shapes. RunOutcome reduces a run's patch file and its
 * ending to one string for a single comparison.
 */
#include "patchgen/test_util.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "patchgen/errors.h"
#include "patchgen/table_location.h"

namespace patchgen::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a mutable string, and it then
  // becomes the path.
  std::string pattern = (std::filesystem::temp_directory_path() / "zureruz-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when the folder cannot be removed.
  std::filesystem::remove_all(path_, ignored);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) : previous_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
  // Only the soft limit is lowered; when getrlimit or setrlimit fails, set_ stays false, and the
  // destructor then leaves the limit as it was.
  if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
  struct rlimit limited = saved_;
  limited.rlim_cur = bytes;
  set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (set_) ::setrlimit(RLIMIT_FSIZE, &saved_);
  std::signal(SIGXFSZ, previous_handler_);
}

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string MakeTable(std::string_view column_count,
                      std::initializer_list<std::string_view> records) {
  std::string table = "preamble 1\r\n";
  table.append(column_count).append("\r\n");
  table += "preamble 3\r\npreamble 4\r\npreamble 5\r\npreamble 6\r\n";
  for (std::string_view record : records) table.append(record).append("\r\n");
  return table;
}

std::string MixedRecords() {
  std::string bytes;
  for (int id = 1; id <= 300; ++id) {
    bytes += std::to_string(id) + ",";
    // id % 6 picks one of six record shapes, e.g. id 6 gives "6,-42,0,2147483647" and id 4 gives
    // "4,-2147483648,2147483648,-0".
    switch (id % 6) {
      case 0:
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // on "-" + std::string.
        bytes += '-';
        bytes += std::to_string(id * 7);
        bytes += ",0,2147483647";
        break;
      case 1:
        bytes += "$10,007,+5";
        break;
      case 2:
        bytes += "1,22,3333333333";
        break;
      case 3:
        // For id 3 this gives "3,3111,1,1": the id's digits followed by id % 9 ones.
        bytes += std::to_string(id) + std::string(static_cast<size_t>(id % 9), '1') + ",1,1";
        break;
      case 4:
        bytes += "-2147483648,2147483648,-0";
        break;
      default:
        bytes += "5,6,7";
        break;
    }
    // Every eleventh record ends with LF alone, the rest with CR LF.
    bytes += id % 11 == 0 ? "\n" : "\r\n";
  }
  return bytes;
}

void OpenTableForRun(TableFile& table, const std::string& path, const std::string& role) {
  table.OpenTable(path, role);
  table.ReadColumnCountLine();
  table.StreamFromMap(64);
}

std::string RunOutcome(PatchWriter& patch, const std::string& patch_path,
                       const std::function<MatchCounts()>& run) {
  std::string outcome;
  try {
    const MatchCounts counts = run();
    outcome = std::to_string(counts.records) + " " + std::to_string(counts.changed) + " " +
              std::to_string(counts.added);
  } catch (const ConversionError& e) {
    // A ConversionError without a location reads "at nowhere".
    outcome = e.message() + " at " + (e.location() ? LocationText(*e.location()) : "nowhere");
  }
  patch.Close();
  return ReadFileBytes(patch_path) + "|" + outcome;
}

}  // namespace patchgen::testing
