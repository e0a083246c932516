/*
 * Shows one run's patch as a table of changed cells by reading the patch into a ChangesModel on a
 * worker QThread, then indexing the old table so the model can fill in old values. The worker
 * reads the old table's column count, then the first kFirstRecords records, then the rest, and
 * then builds a RecordLookup. It hands each result to the window's thread through queued
 * invokeMethod calls that run ShowChanges, AddNote, SetStatusNote or SetOldTable. Permanent notes
 * build up in notes_, while status_note_ holds the one step being read; ShowNotes joins both into
 * the note label. The destructor sets cancel_ and waits for the worker, and the finished handler
 * deletes the worker, clears the status and emits Loaded.
 */
#include "ui/changes_window.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <utility>

#include "patchgen/column_count.h"
#include "patchgen/errors.h"
#include "patchgen/record_lookup.h"
#include "patchgen/table_file.h"
#include "patchgen/table_location.h"
#include "ui/change_list.h"
#include "ui/changes_model.h"
#include "ui/error_box.h"

namespace zureruz {
namespace {

// Records read before the first rows are shown: more than a screenful.
constexpr size_t kFirstRecords = 1000;

// Formats a row count with the default locale's digit grouping, so 5000 may read "5,000".
QString Count(qsizetype count) { return QLocale().toString(static_cast<qlonglong>(count)); }

// Decodes the path through DisplayText, so a name that is not UTF-8 keeps every byte inside the
// quotes.
QString Quoted(const std::string& path) { return u'\'' + DisplayText(path) + u'\''; }

// An error's message as the window shows it; bad data with where it stands.
QString ErrorText(const std::exception& error) {
  // A ConversionError supplies its own message and an optional location; any other exception falls
  // back to what(), with a first ASCII letter raised by Capitalized.
  if (const auto* conversion = dynamic_cast<const patchgen::ConversionError*>(&error)) {
    const QString message = DisplayText(conversion->message());
    // Without a location the bare message is shown; otherwise it reads "location: message", with
    // the location taken from LocationText.
    if (!conversion->location()) return message;
    return DisplayText(patchgen::LocationText(*conversion->location())) + QStringLiteral(": ") +
           message;
  }
  return Capitalized(DisplayText(error.what()));
}

}  // namespace

// Qt::Window makes this a top-level window of its own even when it has a parent; every child
// widget is owned by this through Qt parenting.
ChangesWindow::ChangesWindow(std::string old_table, std::string patch_file, QWidget* parent)
    : QWidget(parent, Qt::Window),
      old_table_(std::move(old_table)),
      patch_file_(std::move(patch_file)),
      model_(new ChangesModel(this)),
      filter_(new QLineEdit(this)),
      table_(new QTableView(this)),
      row_count_(new QLabel(this)),
      note_(new QLabel(this)) {
  setObjectName(QStringLiteral("changesWindow"));
  // The title uses only the patch's file name, without its folder.
  const QString patch_name = QFileInfo(DisplayText(patch_file_)).fileName();
  setWindowTitle(QStringLiteral("Changes: ") + patch_name);
  filter_->setObjectName(QStringLiteral("filter"));
  table_->setObjectName(QStringLiteral("changesTable"));
  row_count_->setObjectName(QStringLiteral("rowCount"));
  note_->setObjectName(QStringLiteral("note"));

  // The ampersand plus the buddy give an Alt+F shortcut that moves focus into the filter box.
  auto* filter_label = new QLabel(QStringLiteral("&Filter:"), this);
  filter_label->setBuddy(filter_);
  filter_->setPlaceholderText(QStringLiteral("spell id or name"));
  filter_->setClearButtonEnabled(true);
  filter_->setAccessibleName(QStringLiteral("Filter"));
  // Every edit of the text refilters the model at once, with no delay.
  connect(filter_, &QLineEdit::textChanged, model_, &ChangesModel::SetFilter);

  note_->setWordWrap(true);
  // Plain text, so notes that quote file names or table bytes are never read as markup.
  note_->setTextFormat(Qt::PlainText);
  // Selectable, so a note can be copied.
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note_->hide();

  table_->setModel(model_);
  table_->setWordWrap(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Fixed row heights and column widths: the view never measures every row,
  // which a million rows would make slow.
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Row height is the font height plus 6 pixels of padding; with Fixed mode this one value serves
  // every row.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  QHeaderView* header = table_->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionResizeMode(ChangesModel::kName, QHeaderView::Stretch);
  // Widths are measured in digit advances: the id column is 12 digits wide, the column 8, and each
  // value 13. The name column stretches into the remaining width.
  const int digit = table_->fontMetrics().horizontalAdvance(u'0');
  header->resizeSection(ChangesModel::kId, digit * 12);
  header->resizeSection(ChangesModel::kColumn, digit * 8);
  header->resizeSection(ChangesModel::kOldValue, digit * 13);
  header->resizeSection(ChangesModel::kNewValue, digit * 13);
  // The patch's order until a header is clicked.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  // Clearable lets a further click on a sorted header return to the patch's order.
  header->setSortIndicatorClearable(true);
  // Enabling sorting sorts by the header's current indicator, so the indicator is set to -1 first;
  // done the other way round, the rows would be sorted by column 0 at once.
  table_->setSortingEnabled(true);

  auto* top = new QHBoxLayout;
  top->addWidget(filter_label);
  // Stretch factor 1 gives the filter box all spare width; the table gets all spare height below.
  top->addWidget(filter_, 1);
  top->addWidget(row_count_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(note_);
  layout->addWidget(table_, 1);

  connect(model_, &ChangesModel::ShownRowsChanged, this, &ChangesWindow::ShowRowCount);
  // Old-value errors become permanent notes rather than the passing status line.
  connect(model_, &ChangesModel::OldValueError, this, [this](const QString& message) {
    AddNote(QStringLiteral("Some old values are not shown: ") + message);
  });
  resize(760, 480);
  // Sets the label once before any rows arrive.
  ShowRowCount();
  // Reading starts only after the model, widgets and connections are in place.
  StartReading();
}

// Setting cancel_ lets reader.Read stop early. wait() then blocks until the thread's lambda has
// returned, so the thread no longer touches this when it is destroyed. Queued calls still pending
// for this object are dropped with it.
ChangesWindow::~ChangesWindow() {
  if (worker_ != nullptr) {
    cancel_ = true;
    worker_->wait();
    delete worker_;
  }
}

void ChangesWindow::StartReading() {
  SetStatusNote(QStringLiteral("Reading the patch %1…").arg(Quoted(patch_file_)));
  // old_table and patch_file are captured by value, so the thread never reads the window's string
  // members. It uses this only as the target of queued calls and for cancel_.
  worker_ = QThread::create([this, old_table = old_table_, patch_file = patch_file_] {
    // The old table's column count bounds the patch's columns; it is read
    // first, which takes only its preamble. Should that fail, the columns go
    // unchecked, and indexing the table below says why.
    int32_t column_count = 0;
    // Without an old table, column_count stays 0.
    if (!old_table.empty()) {
      try {
        patchgen::TableFile table;
        table.OpenTable(old_table, "old table");
        column_count =
            patchgen::ParseColumnCount(patchgen::ColumnCountText(table.ReadColumnCountLine()));
      } catch (const std::exception&) {
      }
    }
    // The first records are shown as soon as they are read, the rest when
    // the whole patch has been read.
    ChangeListReader reader(patch_file, column_count);
    // Held by a shared_ptr so the list outlives this scope and can be moved, not copied, into the
    // model on the window's thread.
    auto first = std::make_shared<ChangeList>();
    // more is true when records remain after the first kFirstRecords.
    const bool more = reader.Read(*first, kFirstRecords, &cancel_);
    // After a cancel nothing is posted, and the thread simply ends.
    if (first->cancelled) return;
    // The lambda runs on the window's thread through its event loop; last is !more. For example, a
    // 300-record patch gives a single part with last true, and a 5000-record patch gives 1000
    // records, then the rest with last true.
    QMetaObject::invokeMethod(
        this,
        [this, first, patch_file, more] { ShowChanges(std::move(*first), patch_file, !more); },
        Qt::QueuedConnection);
    if (more) {
      auto rest = std::make_shared<ChangeList>();
      // SIZE_MAX sets no limit, so this reads to the end of the patch.
      reader.Read(*rest, SIZE_MAX, &cancel_);
      if (rest->cancelled) return;
      QMetaObject::invokeMethod(
          this, [this, rest, patch_file] { ShowChanges(std::move(*rest), patch_file, true); },
          Qt::QueuedConnection);
    }
    // With no old table the thread ends here after posting its note; finished still fires, so
    // Loaded is emitted.
    if (old_table.empty()) {
      QMetaObject::invokeMethod(
          this, [this] { AddNote(QStringLiteral("The run had no old table: no old values.")); },
          Qt::QueuedConnection);
      return;
    }
    // Queued calls from this thread reach the window in posting order, so this status appears only
    // after the changes are shown.
    QMetaObject::invokeMethod(
        this,
        [this, old_table] {
          SetStatusNote(QStringLiteral("Reading the old table %1 for the old values…")
                            .arg(Quoted(old_table)));
        },
        Qt::QueuedConnection);
    // If construction throws, lookup stays null, and that null pointer is still handed to the
    // model after the note.
    std::shared_ptr<patchgen::RecordLookup> lookup;
    QString old_table_problem;
    try {
      // The index of the old table is built here on the worker thread, off the window's thread.
      lookup = std::make_shared<patchgen::RecordLookup>(old_table);
    } catch (const std::exception& error) {
      old_table_problem = ErrorText(error);
    }
    QMetaObject::invokeMethod(
        this,
        [this, lookup, old_table_problem] {
          if (!old_table_problem.isEmpty()) {
            AddNote(QStringLiteral("Old values are not shown: ") + old_table_problem);
          }
          model_->SetOldTable(lookup);
        },
        Qt::QueuedConnection);
  });
  // finished is emitted from the worker thread, and this handler runs on the window's thread.
  // wait() makes sure the thread has fully ended before delete. Clearing worker_ makes loading()
  // false before Loaded is emitted.
  connect(worker_, &QThread::finished, this, [this] {
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    SetStatusNote({});
    emit Loaded();
  });
  worker_->start();
}

// With no filter both counts are equal and the label reads "5,000 rows"; with a filter it reads,
// for example, "1,234 of 5,000 rows".
void ChangesWindow::ShowRowCount() {
  const qsizetype total = model_->total_rows();
  const qsizetype shown = model_->rowCount();
  row_count_->setText(shown == total
                          ? QStringLiteral("%1 rows").arg(Count(total))
                          : QStringLiteral("%1 of %2 rows").arg(Count(shown), Count(total)));
}

// The outcome is read from the model's whole list after the last part has been appended. The
// checks run in priority order (error, differing column counts, incomplete), and at most one note
// is added.
void ChangesWindow::ShowChanges(ChangeList part, const std::string& patch_file, bool last) {
  model_->AppendChanges(std::move(part));
  if (!last) return;
  const ChangeList& list = model_->changes();
  if (!list.error.isEmpty()) {
    AddNote(list.error);
  } else if (list.column_counts_differ) {
    AddNote(QStringLiteral("The patch %1 lists no changes: the tables' column counts differ.")
                .arg(Quoted(patch_file)));
  } else if (!list.complete) {
    // The note names the line of the last record read, and drops that clause when no record was
    // read.
    AddNote(QStringLiteral("The patch %1 is incomplete: it ends without the line \"; Patch "
                           "generated successfuly\"%2.")
                .arg(Quoted(patch_file), list.records.empty()
                                             ? QString()
                                             : QStringLiteral(" after its record on line %1")
                                                   .arg(list.records.back().line)));
  }
}

// Notes only grow; nothing removes them while the window lives.
void ChangesWindow::AddNote(const QString& text) {
  notes_.append(text);
  ShowNotes();
}

// The status has a single slot; an empty text removes it.
void ChangesWindow::SetStatusNote(const QString& text) {
  status_note_ = text;
  ShowNotes();
}

// The status line goes below the permanent notes. The label is hidden when there is no text, so it
// takes no space.
void ChangesWindow::ShowNotes() {
  QStringList lines = notes_;
  if (!status_note_.isEmpty()) lines.append(status_note_);
  note_->setText(lines.join(u'\n'));
  note_->setVisible(!lines.isEmpty());
}

}  // namespace zureruz
