#ifndef ZURERUZ_UI_FILE_NAME_EDIT_H_
#define ZURERUZ_UI_FILE_NAME_EDIT_H_

#include <QString>
#include <QStringList>
#include <QWidget>

class QLineEdit;
class QMimeData;
class QToolButton;

namespace zureruz {

// A file field: an editable text with a browse button on its right.
// - Alt+Down in the text does what the button does.
// - Typing offers completion of file-system paths.
// - Dropping files from a file manager sets the text to the first dropped
//   file's path, quoted by QuoteChosenPath().
// - Browse() opens a file-open dialog titled "Browse" with the field's filter,
//   its first entry selected; a file that does not exist yet may be chosen and
//   no extension is added. It starts in the folder of FileName() when that
//   folder exists, else in the folder of the file last chosen in this field.
//   A confirmed choice becomes the text, quoted by QuoteChosenPath().
class FileNameEdit : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kDefaultFilter = "All files (*.*)|*.*";

  explicit FileNameEdit(QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);

  // The dialog's filter as pairs of description and patterns, all joined by
  // '|' (patterns separated by ';'), e.g. "All CSV files (*.csv)|*.csv".
  // Empty means kDefaultFilter.
  QString filter() const { return filter_; }
  void setFilter(const QString& filter) { filter_ = filter; }

  // The name the field hands on: FieldFileName(text()).
  QString FileName() const;

  QLineEdit* line_edit() const { return edit_; }
  QToolButton* browse_button() const { return button_; }

 public slots:
  void Browse();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Handles a drag or drop event aimed at the field; false when it carries
  // no local file.
  bool HandleDrag(QEvent* event);

  QLineEdit* edit_;
  QToolButton* button_;
  QString filter_;
  QString last_folder_;  // folder of the file last chosen in the dialog
};

// The name filters of a Qt file dialog for a filter of FileNameEdit's form.
// Each entry reads "<description> (<patterns separated by spaces>)", meant
// for a dialog that hides the patterns and so shows the description exactly.
// Patterns keep the Windows meaning: "*.*" matches every file, so it becomes
// "*".
QStringList NameFiltersFromFilter(const QString& filter);

}  // namespace zureruz

#endif  // ZURERUZ_UI_FILE_NAME_EDIT_H_
