#include "cli/cli_app.h"

#include <unistd.h>

#include <exception>
#include <new>

#include "cli/command_line.h"
#include "cli/error_line.h"
#include "cli/program_name.h"
#include "cli/progress_display.h"
#include "patchgen/errors.h"
#include "patchgen/patch_generator.h"

namespace cli {
namespace {

ExitStatus Run(const CommandLine& command_line, std::ostream& err, bool err_is_terminal) {
  patchgen::PatchJob job = command_line.job;
  patchgen::PatchOptions options;
  if (job.patch_file == kStandardOutputName) {
    options.patch_fd = STDOUT_FILENO;
    job.patch_file = "standard output";
  }
  ProgressDisplay progress(err, job.new_table, err_is_terminal);
  options.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };

  patchgen::PatchSummary summary;
  try {
    summary = patchgen::GeneratePatch(job, options);
  } catch (const patchgen::ConversionError& error) {
    progress.Clear();
    err << ConversionErrorLine(error) << '\n';
    return ExitStatus::kBadData;
  } catch (const patchgen::FileError& error) {
    progress.Clear();
    err << kMessagePrefix << EscapeControlBytes(error.what()) << '\n';
    return ExitStatus::kFileError;
  } catch (const std::bad_alloc&) {
    // Still one line and a status rather than an abort.
    progress.Clear();
    err << kMessagePrefix << "out of memory\n";
    return ExitStatus::kFileError;
  } catch (const std::exception& error) {
    // Any other failure (no thread to be had, say) ends the run the same way.
    progress.Clear();
    err << kMessagePrefix << error.what() << '\n';
    return ExitStatus::kFileError;
  } catch (...) {
    progress.Clear();
    err << kMessagePrefix << "the run failed for an unknown reason\n";
    return ExitStatus::kFileError;
  }
  progress.Clear();
  // Shown even when quiet: the patch names every spell "unknown".
  if (!summary.dictionary_warning.empty()) {
    err << kMessagePrefix << "warning: " << summary.dictionary_warning << '\n';
  }

  if (summary.column_counts_differ) {
    err << kMessagePrefix << "the column counts differ: '" << summary.old_column_count << "' in '"
        << job.old_table << "', '" << summary.new_column_count << "' in '" << job.new_table
        << "'\n";
    return ExitStatus::kColumnCountsDiffer;
  }
  if (!command_line.quiet) {
    err << kMessagePrefix << summary.records << " records compared, " << summary.changed
        << " changed, " << summary.added << " new: " << job.patch_file << '\n';
  }
  return ExitStatus::kComplete;
}

}  // namespace

ExitStatus RunCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                  bool err_is_terminal) {
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(arguments, &command_line, &error)) {
    err << kMessagePrefix << error << " (see zureruz-cli --help)\n";
    return ExitStatus::kUsageError;
  }
  switch (command_line.action) {
    case CommandLine::Action::kHelp:
      out << UsageText() << std::flush;
      break;
    case CommandLine::Action::kVersion:
      out << "zureruz-cli " << ZURERUZ_VERSION << '\n' << std::flush;
      break;
    case CommandLine::Action::kRun:
      return Run(command_line, err, err_is_terminal);
  }
  if (!out) {
    err << kMessagePrefix << "cannot write to standard output\n";
    return ExitStatus::kFileError;
  }
  return ExitStatus::kComplete;
}

}  // namespace cli
