#ifndef ZURERUZ_CLI_EXIT_STATUS_H_
#define ZURERUZ_CLI_EXIT_STATUS_H_

namespace cli {

// The exit statuses of zureruz-cli.
enum class ExitStatus : int {
  kComplete = 0,            // the patch is complete
  kColumnCountsDiffer = 1,  // the patch holds the mismatch line only
  kUsageError = 2,          // bad arguments; nothing was read or written
  kBadData = 3,             // a field or column count is not a valid integer literal
  kFileError = 4,           // a file cannot be opened, read, created or written,
                            // or the patch file is one of the tables
};

}  // namespace cli

#endif  // ZURERUZ_CLI_EXIT_STATUS_H_
