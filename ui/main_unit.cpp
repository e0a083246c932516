#include "ui/main_unit.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <utility>

#include "patchgen/errors.h"
#include "ui/changes_window.h"
#include "ui/error_box.h"
#include "ui/file_name_edit.h"

namespace zureruz {

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 227;
constexpr int kClientHeight = 153;
constexpr int kLabelsRightEdge = 99;  // every label ends here, left of the fields
constexpr int kFieldHeight = 21;
constexpr int kButtonTextRoom = 225 - 12;  // the button's width less its frame and padding
constexpr QRect kStatusStrip(2, 131, 223, 20);

// The window's font: "MS Sans Serif" at 11 pixels (8 points at 96 dpi) when
// the system has it. Elsewhere the first family of a list of look-alikes
// whose texts fit where the layout puts them, at the largest size from 11
// pixels down that allows it.
QFont FitFont(const QStringList& label_texts, const QString& button_text) {
  const QStringList families = {
      QStringLiteral("MS Sans Serif"),
      QStringLiteral("Microsoft Sans Serif"),
      QStringLiteral("Tahoma"),
      QStringLiteral("Liberation Sans"),
      QStringLiteral("Arial"),
      QStringLiteral("DejaVu Sans"),
      QStringLiteral("Noto Sans"),
      QStringLiteral("DejaVu Sans Condensed"),
      QStringLiteral("Liberation Sans Narrow"),
  };
  const auto fits = [&](const QFont& font) {
    const QFontMetrics metrics(font);
    for (const QString& text : label_texts) {
      if (metrics.horizontalAdvance(text) > kLabelsRightEdge) return false;
    }
    return metrics.horizontalAdvance(button_text) <= kButtonTextRoom;
  };
  for (int pixels = 11; pixels >= 8; --pixels) {
    for (const QString& family : families) {
      if (!QFontDatabase::hasFamily(family)) continue;
      QFont font(family);
      font.setPixelSize(pixels);
      if (fits(font)) return font;
    }
    QFont font;  // the desktop's own family
    font.setPixelSize(pixels);
    if (fits(font)) return font;
  }
  QFont font;
  font.setPixelSize(8);
  return font;
}

// A count as the user's locale writes numbers, with its digit grouping.
QString Count(uint64_t count) { return QLocale().toString(static_cast<qulonglong>(count)); }

QString Plural(uint64_t count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(Count(count), QString::fromLatin1(count == 1 ? one : many));
}

QString ColumnCountLine(const char* table, const std::string& count) {
  const QString text = count.empty() ? QStringLiteral("(none)") : DisplayText(count);
  return QStringLiteral("Column count of the %1: %2").arg(QString::fromLatin1(table), text);
}

// The status line's link to the changes window; any other link is the patch.
const QString kShowChangesLink = QStringLiteral("zureruz-show-changes:");

// The bytes the engine gets for a name the user sees.
std::string EngineName(const QString& name) { return QFile::encodeName(name).toStdString(); }

}  // namespace

TForm1::TForm1(QWidget* parent, PatchRunner runner)
    : QWidget(parent),
      JvLabel1(new QLabel(QStringLiteral("Как из этого"), this)),
      JvFilenameSource1(new FileNameEdit(this)),
      JvLabel2(new QLabel(QStringLiteral("сделать вот это"), this)),
      JvFilenameSource2(new FileNameEdit(this)),
      JvLabel3(new QLabel(QStringLiteral("и построть лог в"), this)),
      JvFilenameDestination(new FileNameEdit(this)),
      JvLabel4(new QLabel(QStringLiteral("используя словарь"), this)),
      JvFilenameLib(new FileNameEdit(this)),
      JvSBprocess(new QPushButton(QStringLiteral("...::: process it :::..."), this)),
      runner_(std::move(runner)),
      status_line_(new QLabel(this)),
      progress_bar_(new QProgressBar(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Zureruz"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QPalette colors = palette();
  colors.setColor(QPalette::Window, colors.color(QPalette::Button));
  setPalette(colors);
  setAutoFillBackground(true);

  JvLabel1->setObjectName(QStringLiteral("JvLabel1"));
  JvLabel2->setObjectName(QStringLiteral("JvLabel2"));
  JvLabel3->setObjectName(QStringLiteral("JvLabel3"));
  JvLabel4->setObjectName(QStringLiteral("JvLabel4"));
  JvFilenameSource1->setObjectName(QStringLiteral("JvFilenameSource1"));
  JvFilenameSource2->setObjectName(QStringLiteral("JvFilenameSource2"));
  JvFilenameDestination->setObjectName(QStringLiteral("JvFilenameDestination"));
  JvFilenameLib->setObjectName(QStringLiteral("JvFilenameLib"));
  JvSBprocess->setObjectName(QStringLiteral("JvSBprocess"));
  status_line_->setObjectName(QStringLiteral("statusLine"));
  progress_bar_->setObjectName(QStringLiteral("progressBar"));

  JvFilenameSource1->setFilter(QStringLiteral("All CSV files (*.csv)|*.csv"));
  JvFilenameSource2->setFilter(QStringLiteral("All CSV files (*.scv)|*.csv"));
  JvFilenameDestination->setText(QStringLiteral("spell_diff.txt"));
  JvFilenameLib->setFilter(QStringLiteral("All script files (*.scp)|*.scp"));
  JvFilenameLib->setText(QStringLiteral("spellcost.scp"));

  JvSBprocess->setFocusPolicy(Qt::NoFocus);
  JvSBprocess->setAutoDefault(false);
  connect(JvSBprocess, &QPushButton::clicked, this, &TForm1::JvSBprocessClick);

  status_line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_line_->setTextFormat(Qt::PlainText);
  progress_bar_->setRange(0, 1000);
  progress_bar_->setFocusPolicy(Qt::NoFocus);
  progress_bar_->hide();

  setFont(FitFont({JvLabel1->text(), JvLabel2->text(), JvLabel3->text(), JvLabel4->text()},
                  JvSBprocess->text()));
  PlaceControls();

  // Return or Enter in a field, and Ctrl+Return anywhere in the window, do
  // what the button does; the button itself takes no focus.
  const std::pair<QLabel*, FileNameEdit*> rows[] = {{JvLabel1, JvFilenameSource1},
                                                    {JvLabel2, JvFilenameSource2},
                                                    {JvLabel3, JvFilenameDestination},
                                                    {JvLabel4, JvFilenameLib}};
  for (const auto& [label, field] : rows) {
    QLineEdit* edit = field->line_edit();
    connect(edit, &QLineEdit::returnPressed, this, [this, edit] {
      // Return in the completion list takes the offered path; the field
      // sees that Return first, while the list is still open.
      const QCompleter* completer = edit->completer();
      if (completer != nullptr && completer->popup() != nullptr &&
          completer->popup()->isVisible()) {
        return;
      }
      JvSBprocessClick();
    });
    // Screen readers name each field by its label.
    label->setBuddy(edit);
    field->setAccessibleName(label->text());
    edit->setAccessibleName(label->text());
  }
  for (const QKeyCombination keys : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(keys), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &TForm1::JvSBprocessClick);
  }

  status_line_->setOpenExternalLinks(false);
  connect(status_line_, &QLabel::linkActivated, this, &TForm1::OpenPatchLink);
  // The counts' link says what it does when the mouse rests on it; the
  // strip's own tool tip stays the patch's path.
  connect(status_line_, &QLabel::linkHovered, this,
          [this](const QString& link) { hovered_link_ = link; });
  status_line_->installEventFilter(this);

  setTabOrder(JvFilenameSource1, JvFilenameSource2);
  setTabOrder(JvFilenameSource2, JvFilenameDestination);
  setTabOrder(JvFilenameDestination, JvFilenameLib);
  JvFilenameSource1->setFocus();

  setFixedSize(kClientWidth, kClientHeight);
  move(233, 113);
}

TForm1::~TForm1() {
  if (worker_ != nullptr) {
    worker_->wait();
    delete worker_;
  }
}

void TForm1::PlaceControls() {
  JvFilenameSource1->setGeometry(104, 4, 121, kFieldHeight);
  JvFilenameSource2->setGeometry(104, 28, 121, kFieldHeight);
  JvFilenameDestination->setGeometry(104, 52, 121, kFieldHeight);
  JvFilenameLib->setGeometry(105, 76, 121, kFieldHeight);
  // Each label takes the size of its text and keeps its right edge, centred
  // on its field's line, so a wider or taller substitute font grows it
  // leftwards and never over the field.
  const std::pair<QLabel*, FileNameEdit*> rows[] = {{JvLabel1, JvFilenameSource1},
                                                    {JvLabel2, JvFilenameSource2},
                                                    {JvLabel3, JvFilenameDestination},
                                                    {JvLabel4, JvFilenameLib}};
  for (const auto& [label, field] : rows) {
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QSize size = label->sizeHint();
    label->setGeometry(kLabelsRightEdge - size.width(),
                       field->y() + (kFieldHeight - size.height()) / 2, size.width(),
                       size.height());
  }
  JvSBprocess->setGeometry(2, 104, 225, 25);
  status_line_->setGeometry(kStatusStrip);
  progress_bar_->setGeometry(kStatusStrip);
}

void TForm1::JvSBprocessClick() {
  if (running()) return;
  patchgen::PatchJob job;
  job.old_table = EngineName(JvFilenameSource1->FileName());
  job.dictionary = EngineName(JvFilenameLib->FileName());
  job.new_table = EngineName(JvFilenameSource2->FileName());
  const QString patch_file = JvFilenameDestination->FileName();
  job.patch_file = EngineName(patch_file);
  running_patch_path_ = patch_file.isEmpty() ? QString() : QFileInfo(patch_file).absoluteFilePath();
  running_job_ = job;

  outcome_ = RunOutcome();
  reported_per_mille_ = -1;
  patchgen::PatchOptions options;
  // Called on the worker: only a change of the shown value is posted.
  options.progress = [this](uint64_t done, uint64_t total) {
    const int per_mille = total == 0 ? 0
                                     : static_cast<int>(static_cast<double>(std::min(done, total)) *
                                                        1000.0 / static_cast<double>(total));
    if (reported_per_mille_.exchange(per_mille) == per_mille) return;
    QMetaObject::invokeMethod(
        this, [this, per_mille] { OnProgress(per_mille); }, Qt::QueuedConnection);
  };
  worker_ = QThread::create([this, job = std::move(job), options = std::move(options)] {
    try {
      outcome_.summary = runner_(job, options);
    } catch (const patchgen::ConversionError& error) {
      // The format's own message, exactly; message() holds the whole text
      // even past a NUL, where what() ends.
      outcome_.error = DisplayText(error.message());
      if (error.location()) {
        outcome_.error_location = DisplayText(patchgen::LocationSentence(*error.location()));
      }
    } catch (const patchgen::FileError& error) {
      outcome_.error = Capitalized(DisplayText(error.what()));
      outcome_.error_file = DisplayText(error.path());
    } catch (const std::exception& error) {
      outcome_.error = Capitalized(DisplayText(error.what()));
    } catch (...) {
      outcome_.error = QStringLiteral("Unknown error");
    }
  });
  connect(worker_, &QThread::finished, this, &TForm1::OnRunFinished);

  JvSBprocess->setEnabled(false);
  status_line_->hide();
  progress_bar_->setValue(0);
  progress_bar_->show();
  worker_->start();
}

void TForm1::OnProgress(int per_mille) {
  if (running()) progress_bar_->setValue(per_mille);
}

void TForm1::OnRunFinished() {
  worker_->wait();
  delete worker_;
  worker_ = nullptr;
  progress_bar_->hide();
  status_line_->show();
  JvSBprocess->setEnabled(true);
  hovered_link_.clear();
  has_changes_ = outcome_.summary && !outcome_.summary->column_counts_differ;
  if (has_changes_) {
    changes_old_table_ = running_job_.old_table;
    changes_patch_file_ = running_job_.patch_file;
    ++complete_runs_;
  }

  if (!outcome_.summary) {
    const QString status = QStringLiteral("Stopped: ") + WithVisibleNul(outcome_.error);
    // A file error's reason may be cut short, never the file's name.
    const QString quoted_file = u'\'' + outcome_.error_file + u'\'';
    const qsizetype file_at = outcome_.error_file.isEmpty() ? -1 : status.lastIndexOf(quoted_file);
    ShowStatus(status, file_at < 0 ? 0 : file_at + quoted_file.size());
    ShowErrorBox(this, outcome_.error, outcome_.error_location);
    return;
  }
  const patchgen::PatchSummary& summary = *outcome_.summary;
  if (summary.column_counts_differ) {
    ShowStatus(
        QStringLiteral("Column counts differ: old %1, new %2")
            .arg(DisplayText(summary.old_column_count), DisplayText(summary.new_column_count)));
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(),
                    QStringLiteral("Can't continue (different cols count detected)"),
                    QMessageBox::Ok, this);
    box.setInformativeText(ColumnCountLine("old table", summary.old_column_count) + u'\n' +
                           ColumnCountLine("new table", summary.new_column_count));
    box.exec();
    return;
  }
  // A dictionary that could not be read is told instead: every name is "unknown".
  if (!summary.dictionary_warning.empty()) {
    ShowStatus(QStringLiteral("Warning: ") + DisplayText(summary.dictionary_warning));
    return;
  }
  ShowCompleteStatus(
      QStringLiteral("%1, %2 new")
          .arg(Plural(summary.changed, "spell changed", "spells changed"), Count(summary.added)),
      running_patch_path_);
}

void TForm1::ShowStatus(const QString& text, qsizetype head_length) {
  // The whole line stays readable as the tool tip when it is too long.
  status_line_->setTextFormat(Qt::PlainText);
  status_line_->setToolTip(text);
  status_line_->setAccessibleName(text);
  const QFontMetrics metrics = status_line_->fontMetrics();
  const int width = status_line_->width();
  if (metrics.horizontalAdvance(text) <= width || head_length <= 0) {
    status_line_->setText(metrics.elidedText(text, Qt::ElideMiddle, width));
    return;
  }
  const QString head = text.left(head_length);
  const int head_width = metrics.horizontalAdvance(head);
  if (head_width >= width) {
    status_line_->setText(metrics.elidedText(head, Qt::ElideMiddle, width));
    return;
  }
  status_line_->setText(
      head + metrics.elidedText(text.mid(head_length), Qt::ElideRight, width - head_width));
}

void TForm1::ShowCompleteStatus(const QString& counts, const QString& patch_path) {
  const QString prefix = counts + QStringLiteral(": ");
  QString name = QFileInfo(patch_path).fileName();
  if (name.isEmpty()) name = patch_path;
  status_line_->setAccessibleName(prefix + name);
  status_line_->setToolTip(QDir::toNativeSeparators(patch_path));
  const QFontMetrics metrics = status_line_->fontMetrics();
  const QString shown_name =
      metrics.elidedText(name, Qt::ElideMiddle,
                         std::max(0, status_line_->width() - metrics.horizontalAdvance(prefix)));
  // Plain text between the tags keeps its spaces as typed. The counts link
  // to the changes window.
  status_line_->setTextFormat(Qt::RichText);
  status_line_->setText(
      QStringLiteral(
          "<span style=\"white-space: pre\"><a href=\"%1\">%2</a>: <a href=\"%3\">%4</a></span>")
          .arg(kShowChangesLink, counts.toHtmlEscaped(),
               QUrl::fromLocalFile(patch_path).toString(QUrl::FullyEncoded).toHtmlEscaped(),
               shown_name.toHtmlEscaped()));
}

void TForm1::OpenPatchLink(const QString& link) {
  if (link == kShowChangesLink) {
    ShowChanges();
    return;
  }
  // The desktop's default application for the patch's type opens it.
  QDesktopServices::openUrl(QUrl(link));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == status_line_ && event->type() == QEvent::ToolTip &&
      hovered_link_ == kShowChangesLink) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QStringLiteral("Show changes"),
                       status_line_);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::ShowChanges() {
  if (!has_changes_) return;
  // A run that wrote the same patch again gets a window of its own: the
  // open one shows the patch as it was.
  if (changes_window_ != nullptr && changes_window_run_ == complete_runs_) {
    changes_window_->raise();
    changes_window_->activateWindow();
    return;
  }
  // A window of its own, closed with the main window; closing it frees it.
  changes_window_ = new ChangesWindow(changes_old_table_, changes_patch_file_, this);
  changes_window_run_ = complete_runs_;
  changes_window_->setAttribute(Qt::WA_DeleteOnClose);
  changes_window_->show();
}

}  // namespace zureruz
