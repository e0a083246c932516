#ifndef ZURERUZ_UI_MAIN_UNIT_H_
#define ZURERUZ_UI_MAIN_UNIT_H_

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "patchgen/patch_generator.h"
#include "ui/changes_window.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QThread;

namespace zureruz {

class FileNameEdit;

// The program's one window: four file fields (old table, new table, patch
// file, dictionary) with their labels, the button that makes the patch, and
// a status strip below it.
//
// A click on the button runs the patch engine on a worker thread; while it
// runs the button is disabled and the strip shows a progress bar, afterwards
// a one-line summary. An error that ends a run is shown in an error box
// (see error_box.h); different column counts are shown in a warning box.
// After a complete run the summary's counts are a link, "Show changes",
// that opens a ChangesWindow on the run's old table and patch.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  using PatchRunner = std::function<patchgen::PatchSummary(const patchgen::PatchJob&,
                                                           const patchgen::PatchOptions&)>;

  // `runner` makes the patch; tests may pass their own to hold a run open.
  explicit TForm1(QWidget* parent = nullptr, PatchRunner runner = patchgen::GeneratePatch);
  // Waits for a run in progress to end, so its patch file is complete.
  ~TForm1() override;

  // True from a click until the run's outcome has been shown.
  bool running() const { return worker_ != nullptr; }

  // Opens the changes window of the last complete run, or brings the one
  // already open for it to the front; does nothing before a complete run.
  void ShowChanges();
  // The changes window that ShowChanges opened last, while it is open.
  ChangesWindow* changes_window() const { return changes_window_; }

  // The form's components, named as in the form description. The window
  // owns them.
  QLabel* JvLabel1;
  FileNameEdit* JvFilenameSource1;
  QLabel* JvLabel2;
  FileNameEdit* JvFilenameSource2;
  QLabel* JvLabel3;
  FileNameEdit* JvFilenameDestination;
  QLabel* JvLabel4;
  FileNameEdit* JvFilenameLib;
  QPushButton* JvSBprocess;

 public slots:
  // Builds the PatchJob from the four fields and starts a run, unless one is
  // in progress.
  void JvSBprocessClick();

 private:
  // What the worker hands back: a summary, or what to show of the error
  // that ended the run.
  struct RunOutcome {
    std::optional<patchgen::PatchSummary> summary;
    QString error;           // the message, the error box's main text
    QString error_location;  // for bad data: where it stands, as a sentence
    QString error_file;      // for a file error: the file its message names
  };

  void PlaceControls();
  void OnProgress(int per_mille);
  void OnRunFinished();
  // Shows `text` whole when it fits; else `head` stays whole as far as it
  // can and the rest is cut short at its end. The tool tip and the strip's
  // accessible name hold the whole text.
  void ShowStatus(const QString& text, qsizetype head_length = 0);
  // Shows "<counts>: <patch file name>" with the name as a link that opens
  // the patch and the counts as the link to the changes window; the tool tip
  // is the patch's full path.
  void ShowCompleteStatus(const QString& counts, const QString& patch_path);
  // Opens the patch, or the changes window for the "Show changes" link.
  void OpenPatchLink(const QString& link);
  bool eventFilter(QObject* watched, QEvent* event) override;

  PatchRunner runner_;
  QLabel* status_line_;
  QProgressBar* progress_bar_;
  QThread* worker_ = nullptr;
  RunOutcome outcome_;          // written by the worker, read after it ended
  QString running_patch_path_;  // the patch file the run writes, for the status line
  patchgen::PatchJob running_job_;
  // The last complete run's old table and patch, as the engine took them;
  // has_changes_ is false until there is one.
  bool has_changes_ = false;
  std::string changes_old_table_;
  std::string changes_patch_file_;
  uint64_t complete_runs_ = 0;  // counts the complete runs, to tell them apart
  QPointer<ChangesWindow> changes_window_;
  uint64_t changes_window_run_ = 0;  // the complete run changes_window_ shows
  QString hovered_link_;             // the status line's link under the mouse
  std::atomic<int> reported_per_mille_{-1};
};

// The main window, as the program start creates it.
extern TForm1* Form1;

}  // namespace zureruz

#endif  // ZURERUZ_UI_MAIN_UNIT_H_
