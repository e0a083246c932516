/*
 * Dispatches a zureruz-cli run. Arguments that start with "apply" go to the patch applier, and all
 * others are parsed as the patch generator's command line. Each path parses, handles help, builds
 * a job and calls into patchgen inside a try block. It turns each listed exception into one
 * prefixed error line on err and an ExitStatus. After a normal return it prints warnings and,
 * unless quiet, a summary. The generator's progress display also writes to err, so it is cleared
 * before any of these lines.
 */
#include "cli/cli_app.h"

#include <unistd.h>

#include <exception>
#include <new>

#include "cli/apply_command_line.h"
#include "cli/command_line.h"
#include "cli/error_line.h"
#include "cli/program_name.h"
#include "cli/progress_display.h"
#include "patchgen/errors.h"
#include "patchgen/patch_applier.h"
#include "patchgen/patch_generator.h"

namespace cli {
namespace {

// Generates the patch for a parsed command line. The job is copied because "-" as the patch is
// replaced by descriptor 1 and the readable name "standard output", which later messages show.
ExitStatus Run(const CommandLine& command_line, std::ostream& err, bool err_is_terminal) {
  patchgen::PatchJob job = command_line.job;
  patchgen::PatchOptions options;
  if (job.patch_file == kStandardOutputName) {
    options.patch_fd = STDOUT_FILENO;
    job.patch_file = "standard output";
  }
  ProgressDisplay progress(err, job.new_table, err_is_terminal);
  // The lambda captures progress by reference. It is used only during GeneratePatch, which returns
  // or throws while progress is still in scope.
  options.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };

  patchgen::PatchSummary summary;
  try {
    summary = patchgen::GeneratePatch(job, options);
  } catch (const patchgen::ConversionError& error) {
    // Clearing first keeps the error line from being mixed into a half-drawn progress line on the
    // terminal.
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

  // Differing column counts come back as a summary result, not an exception. This check happens
  // only after a normal return and gives its own status instead of the summary line.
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

// zureruz-cli apply: the table with the patch applied, to a file or to
// standard output.
ExitStatus RunApply(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err) {
  ApplyCommandLine command_line;
  std::string error;
  if (!ParseApplyCommandLine(arguments, &command_line, &error)) {
    err << kMessagePrefix << error << " (see zureruz-cli apply --help)\n";
    return ExitStatus::kUsageError;
  }
  if (command_line.action == ApplyCommandLine::Action::kHelp) {
    // The flush makes a failed write show in the stream state, which the next line tests.
    out << ApplyUsageText() << std::flush;
    if (out) return ExitStatus::kComplete;
    err << kMessagePrefix << "cannot write to standard output\n";
    return ExitStatus::kFileError;
  }
  patchgen::ApplyJob job;
  job.table = command_line.table;
  job.patch = command_line.patch;
  job.out = command_line.out;
  job.force = command_line.force;
  // Mirrors the generator: "-" writes to descriptor 1, and messages name it "standard output".
  if (job.out == kStandardOutputName) {
    job.out_fd = STDOUT_FILENO;
    job.out_name = "standard output";
  }
  patchgen::ApplySummary summary;
  try {
    summary = patchgen::ApplyPatch(job);
  } catch (const patchgen::ConversionError& conversion_error) {
    err << ConversionErrorLine(conversion_error) << '\n';
    return ExitStatus::kBadData;
  } catch (const patchgen::PatchFormatError& format_error) {
    err << kMessagePrefix << EscapeControlBytes(format_error.what()) << '\n';
    return ExitStatus::kBadData;
  } catch (const patchgen::ApplyError& apply_error) {
    err << kMessagePrefix << EscapeControlBytes(apply_error.what()) << '\n';
    return ExitStatus::kBadData;
  } catch (const patchgen::FileError& file_error) {
    err << kMessagePrefix << EscapeControlBytes(file_error.what()) << '\n';
    return ExitStatus::kFileError;
  } catch (const std::bad_alloc&) {
    err << kMessagePrefix << "out of memory\n";
    return ExitStatus::kFileError;
  } catch (const std::exception& other) {
    err << kMessagePrefix << other.what() << '\n';
    return ExitStatus::kFileError;
  }
  // Listed even when quiet: the output lacks what they say.
  for (const std::string& skipped : summary.skipped) {
    err << kMessagePrefix << "skipped: " << EscapeControlBytes(skipped) << '\n';
  }
  if (!command_line.quiet) {
    err << kMessagePrefix << summary.changed << " spells changed, " << summary.appended
        << " appended";
    if (!summary.skipped.empty()) err << ", " << summary.skipped.size() << " skipped";
    // Names the output as given on the command line, or by its readable name when a descriptor was
    // set for it.
    err << ": " << (job.out_fd >= 0 ? job.out_name : job.out) << '\n';
  }
  return ExitStatus::kComplete;
}

}  // namespace

ExitStatus RunCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                  bool err_is_terminal) {
  // Only the first argument can select apply. An "apply" anywhere else is left to
  // ParseCommandLine.
  if (!arguments.empty() && arguments[0] == kApplyCommand) {
    return RunApply({arguments.begin() + 1, arguments.end()}, out, err);
  }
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
  // Reached only after help or version, since kRun has already returned. The flushes above make a
  // failed write to standard output show here.
  if (!out) {
    err << kMessagePrefix << "cannot write to standard output\n";
    return ExitStatus::kFileError;
  }
  return ExitStatus::kComplete;
}

}  // namespace cli
