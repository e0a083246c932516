/*
 * A composite widget for entering a file name, made of a line edit and a browse button, with
 * completion from the file system and file drops. Browse opens Qt's own file dialog at the typed
 * path's folder or, failing that, the last chosen folder. A chosen or dropped path is written back
 * through QuoteChosenPath, and FileName() reads the field back through FieldFileName. An event
 * filter on the inner edit turns Alt+Down and file drags into the same actions.
 * NameFiltersFromFilter turns "description|patterns" pairs into Qt name filter strings.
 */
#include "ui/file_name_edit.h"

#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include "ui/file_name_rule.h"

namespace zureruz {
namespace {

// The path of the first local file among the dropped items; empty when none.
QString FirstDroppedFile(const QMimeData* data) {
  // No mime data, or no URLs, gives an empty path.
  if (data == nullptr || !data->hasUrls()) return QString();
  for (const QUrl& url : data->urls()) {
    // Non-local URLs are skipped; the first local one wins.
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return QString();
}

}  // namespace

FileNameEdit::FileNameEdit(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  // Zero margins and spacing put the button flush against the text box.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(edit_, 1);
  layout->addWidget(button_);

  edit_->setObjectName(QStringLiteral("edit"));
  // Key and drag events on the inner edit reach eventFilter before the edit handles them.
  edit_->installEventFilter(this);
  // Completion only needs a listing when asked, so folders are not watched.
  auto* model = new QFileSystemModel(this);
  model->setOption(QFileSystemModel::DontWatchForChanges);
  // An empty root path lets the model list from the file system's roots.
  model->setRootPath(QString());
  auto* completer = new QCompleter(model, this);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  edit_->setCompleter(completer);

  button_->setObjectName(QStringLiteral("browse"));
  button_->setToolTip(QStringLiteral("Browse"));
  button_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  if (button_->icon().isNull()) button_->setText(QStringLiteral("..."));
  // The button never takes focus, so Tab moves only through the text box.
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  button_->setFixedWidth(21);
  connect(button_, &QToolButton::clicked, this, &FileNameEdit::Browse);

  // Focusing the widget focuses the text box.
  setFocusProxy(edit_);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
}

QString FileNameEdit::text() const { return edit_->text(); }

void FileNameEdit::setText(const QString& text) { edit_->setText(text); }

// The text is parsed by FieldFileName rather than returned as typed.
QString FileNameEdit::FileName() const { return FieldFileName(edit_->text()); }

void FileNameEdit::Browse() {
  const QString name = FileName();
  QFileDialog dialog(this, QStringLiteral("Browse"));
  // Qt's own dialog shows the filter descriptions exactly as given, which a
  // desktop's dialog does not promise; it is the same on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The filter list shows only the descriptions, not the pattern lists.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile also accepts a name that does not exist yet.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QString());
  // An empty filter_ falls back to kDefaultFilter.
  const QStringList filters = NameFiltersFromFilter(filter_.isEmpty() ? kDefaultFilter : filter_);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());

  const QFileInfo info(name);
  // A relative name resolves against the current directory. Its folder is used only when it
  // exists; otherwise last_folder_ is used, and failing that the dialog's own default.
  const QString folder = name.isEmpty() ? QString() : info.absolutePath();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
    dialog.setDirectory(folder);
  } else if (!last_folder_.isEmpty()) {
    dialog.setDirectory(last_folder_);
  }
  if (!info.fileName().isEmpty()) dialog.selectFile(info.fileName());

  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  // Cancelling, or an empty selection, leaves the text as it was.
  if (chosen.isEmpty() || chosen.first().isEmpty()) return;
  const QString path = chosen.first();
  // Remembered for the next browse when the field's folder is missing.
  last_folder_ = QFileInfo(path).absolutePath();
  edit_->setText(QuoteChosenPath(path));
  edit_->setFocus();
}

bool FileNameEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    switch (event->type()) {
      case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out, so Alt plus the keypad's Down arrow also counts.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Down && modifiers == Qt::AltModifier) {
          Browse();
          // Returning true keeps the edit from handling the key.
          return true;
        }
        break;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        // The text box would insert the dropped text; a dropped file replaces it.
        if (HandleDrag(event)) return true;
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FileNameEdit::dragEnterEvent(QDragEnterEvent* event) {
  // Ignoring the event refuses a drag that carries no local file.
  if (!HandleDrag(event)) event->ignore();
}

void FileNameEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (!HandleDrag(event)) event->ignore();
}

void FileNameEdit::dropEvent(QDropEvent* event) {
  if (!HandleDrag(event)) event->ignore();
}

// Enter and move only accept the drag; only Drop writes the path, replacing the old text.
bool FileNameEdit::HandleDrag(QEvent* event) {
  // DragEnterEvent and DragMoveEvent derive from QDropEvent.
  auto* drop = static_cast<QDropEvent*>(event);
  const QString path = FirstDroppedFile(drop->mimeData());
  if (path.isEmpty()) return false;
  if (event->type() == QEvent::Drop) {
    edit_->setText(QuoteChosenPath(path));
    edit_->setFocus();
  }
  // CopyAction tells the drag source to keep its file.
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  return true;
}

QStringList NameFiltersFromFilter(const QString& filter) {
  // The filter alternates descriptions and pattern lists, and an unpaired last part is dropped.
  // For example, "Tables|*.csv; *.txt|All files|*.*" gives "Tables (*.csv *.txt)" and "All files
  // (*)".
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
      const QString trimmed = pattern.trimmed();
      // "*.*" becomes "*" so that names without a period also match.
      patterns << (trimmed == QStringLiteral("*.*") ? QStringLiteral("*") : trimmed);
    }
    filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  return filters;
}

}  // namespace zureruz
