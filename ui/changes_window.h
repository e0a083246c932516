#ifndef ZURERUZ_UI_CHANGES_WINDOW_H_
#define ZURERUZ_UI_CHANGES_WINDOW_H_

#include <QStringList>
#include <QWidget>
#include <atomic>
#include <string>

class QLabel;
class QLineEdit;
class QTableView;
class QThread;

namespace zureruz {

class ChangesModel;
struct ChangeList;

// A window that lists the changes of one run's patch, one row per changed
// cell (spell id, name, column, old value, new value), with a filter box, a
// sortable header and the count of rows shown. It reads the patch and indexes
// the old table on a thread of its own, so it opens at once; notes under the
// filter say what could not be read. It remembers nothing.
class ChangesWindow : public QWidget {
  Q_OBJECT

 public:
  // `old_table` (empty: the run had none) and `patch_file` are file names as
  // the engine takes them. Starts reading at once.
  ChangesWindow(std::string old_table, std::string patch_file, QWidget* parent = nullptr);
  // Stops the reading and waits for it.
  ~ChangesWindow() override;

  const std::string& old_table() const { return old_table_; }
  const std::string& patch_file() const { return patch_file_; }
  // True until the patch has been read and the old table indexed.
  bool loading() const { return worker_ != nullptr; }

  ChangesModel* model() const { return model_; }
  QTableView* table() const { return table_; }
  QLineEdit* filter() const { return filter_; }
  QLabel* row_count() const { return row_count_; }
  QLabel* note() const { return note_; }

 signals:
  // The reading has ended: rows and old values are in place, or noted.
  void Loaded();

 private:
  void StartReading();
  // Shows a part of the patch's list; after the `last` part, notes what
  // the patch's outcome says.
  void ShowChanges(ChangeList part, const std::string& patch_file, bool last);
  void ShowRowCount();
  void AddNote(const QString& text);
  void SetStatusNote(const QString& text);
  void ShowNotes();

  std::string old_table_;
  std::string patch_file_;
  ChangesModel* model_;
  QLineEdit* filter_;
  QTableView* table_;
  QLabel* row_count_;
  QLabel* note_;
  QStringList notes_;
  QString status_note_;  // what is being read, while it is
  QThread* worker_ = nullptr;
  std::atomic<bool> cancel_{false};
};

}  // namespace zureruz

#endif  // ZURERUZ_UI_CHANGES_WINDOW_H_
