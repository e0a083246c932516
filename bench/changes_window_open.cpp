// Times the changes window on a large pair, offscreen: generates an old and a
// new table with generate_tables, makes their patch with GeneratePatch (the
// baseline: the run the window shows), then opens the window and times
//   - until the first rows are shown, every row is, and the old table is indexed,
//   - scrolling to the last row and drawing it (its old values fetched),
//   - paging through the table from top to bottom, a page at a time,
//   - a keystroke in the filter, and sorting by new and by old value.
// Every shown figure is checked first: the row count against the patch's
// listed cells, shown old values against the old table.
//
// Usage: changes_window_open [RECORDS] [VALUE_COLUMNS]   (default 1000000 150)
// Environment: TMPDIR (where the files go; removed at the end).

#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "patchgen/patch_generator.h"
#include "patchgen/record_lookup.h"
#include "ui/changes_model.h"
#include "ui/changes_window.h"

namespace {

[[noreturn]] void Fail(const QString& message) {
  std::fprintf(stderr, "changes_window_open: %s\n", qPrintable(message));
  std::exit(1);
}

double Seconds(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Processes events until `done` holds; fails after a minute.
void WaitFor(const std::function<bool()>& done, const char* what) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (timer.elapsed() > 60000) Fail(QStringLiteral("timed out waiting for ") + what);
  }
}

long PeakResidentMib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Cells the patch lists: every "=" on its record lines (those not starting
// with ';'), counted from the bytes, apart from the window's reading.
qint64 ListedCells(const QString& patch) {
  QFile file(patch);
  if (!file.open(QIODevice::ReadOnly)) Fail(QStringLiteral("cannot read ") + patch);
  qint64 cells = 0;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    if (!line.startsWith(';')) cells += line.count('=');
  }
  return cells;
}

// Checks the old values the table shows for its rows [first, last] against
// the old table's own lookup.
void CheckOldValues(zureruz::ChangesWindow& window, patchgen::RecordLookup& lookup, int first,
                    int last) {
  const QAbstractItemModel& model = *window.table()->model();
  for (int row = first; row <= last; ++row) {
    const QString old_text = model.index(row, zureruz::ChangesModel::kOldValue).data().toString();
    if (old_text == QStringLiteral("new")) continue;
    const int32_t id = model.index(row, zureruz::ChangesModel::kId).data().toString().toInt();
    const int32_t column =
        model.index(row, zureruz::ChangesModel::kColumn).data().toString().toInt();
    const std::optional<int32_t> expected = lookup.Value(id, column);
    if (!expected || old_text != QString::number(*expected)) {
      Fail(QStringLiteral("row %1 (spell %2, column %3) shows old value '%4'")
               .arg(row)
               .arg(id)
               .arg(column)
               .arg(old_text));
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QString records = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("1000000");
  const QString columns = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("150");

  QTemporaryDir dir;
  if (!dir.isValid()) Fail(QStringLiteral("cannot make a temporary folder"));
  const QString old_table = dir.filePath(QStringLiteral("old.csv"));
  const QString new_table = dir.filePath(QStringLiteral("new.csv"));
  const QString patch = dir.filePath(QStringLiteral("patch.txt"));

  std::printf("Generating %s records of %s value columns\n", qPrintable(records),
              qPrintable(columns));
  std::fflush(stdout);
  QProcess generator;
  generator.start(QStringLiteral(ZURERUZ_GENERATE_TABLES),
                  {QStringLiteral("--records"), records, QStringLiteral("--columns"), columns,
                   QStringLiteral("--old"), old_table, QStringLiteral("--new"), new_table});
  if (!generator.waitForFinished(-1) || generator.exitCode() != 0) {
    Fail(QStringLiteral("generate_tables failed: ") +
         QString::fromLocal8Bit(generator.readAllStandardError()));
  }
  std::printf("  %s", generator.readAllStandardOutput().constData());

  QElapsedTimer timer;
  timer.start();
  patchgen::PatchJob job;
  job.old_table = QFile::encodeName(old_table).toStdString();
  job.new_table = QFile::encodeName(new_table).toStdString();
  job.patch_file = QFile::encodeName(patch).toStdString();
  job.dictionary = QFile::encodeName(dir.filePath(QStringLiteral("none.scp"))).toStdString();
  const patchgen::PatchSummary summary = patchgen::GeneratePatch(job);
  const double patch_seconds = Seconds(timer);
  const qint64 cells = ListedCells(patch);
  std::printf("Patch: %llu changed, %llu new records, %lld listed cells, %.1f MiB\n",
              static_cast<unsigned long long>(summary.changed),
              static_cast<unsigned long long>(summary.added), static_cast<long long>(cells),
              static_cast<double>(QFileInfo(patch).size()) / 1048576.0);
  std::printf("  GeneratePatch (baseline):            %8.3f s\n", patch_seconds);

  timer.restart();
  zureruz::ChangesWindow window(job.old_table, job.patch_file);
  window.show();
  QCoreApplication::processEvents();
  const double shown_seconds = Seconds(timer);
  WaitFor([&] { return window.table()->model()->rowCount() > 0; }, "the first rows");
  const double first_rows_seconds = Seconds(timer);
  WaitFor([&] { return window.model()->total_rows() == cells; }, "every row");
  const double rows_seconds = Seconds(timer);
  WaitFor([&] { return !window.loading(); }, "the old table");
  const double loaded_seconds = Seconds(timer);
  QTableView* table = window.table();
  if (table->model()->rowCount() != cells) {
    Fail(QStringLiteral("the window shows %1 rows, the patch lists %2 cells")
             .arg(table->model()->rowCount())
             .arg(cells));
  }
  std::printf("  window shown:                        %8.3f s\n", shown_seconds);
  std::printf("  first rows shown:                    %8.3f s\n", first_rows_seconds);
  std::printf("  every row shown (patch read):        %8.3f s  (%.2f x baseline)\n", rows_seconds,
              rows_seconds / patch_seconds);
  std::printf("  old table indexed:                   %8.3f s  (%.2f x baseline)\n", loaded_seconds,
              loaded_seconds / patch_seconds);

  patchgen::RecordLookup lookup(job.old_table);
  timer.restart();
  table->scrollToBottom();
  table->viewport()->repaint();
  const double bottom_seconds = Seconds(timer);
  const int last = table->model()->rowCount() - 1;
  const int page = table->rowAt(table->viewport()->height() - 1) - table->rowAt(0);
  CheckOldValues(window, lookup, last - page, last);
  std::printf("  scroll to the end and draw:          %8.3f ms\n", bottom_seconds * 1000);

  // A page at a time from the top, each drawn: what scrolling through costs.
  table->scrollToTop();
  table->viewport()->repaint();
  QScrollBar* bar = table->verticalScrollBar();
  const int pages = 2000;
  const int step = std::max(1, bar->maximum() / pages);
  double slowest = 0;
  timer.restart();
  QElapsedTimer one;
  for (int i = 0; i < pages; ++i) {
    one.start();
    bar->setValue(std::min(bar->maximum(), (i + 1) * step));
    table->viewport()->repaint();
    slowest = std::max(slowest, Seconds(one));
  }
  const double paging_seconds = Seconds(timer);
  CheckOldValues(window, lookup, table->rowAt(0), table->rowAt(table->viewport()->height() - 1));
  std::printf("  %d pages spread over the table:    %8.3f ms a page, slowest %.3f ms\n", pages,
              paging_seconds * 1000 / pages, slowest * 1000);

  timer.restart();
  QTest::keyClicks(window.filter(), QStringLiteral("7"));
  table->viewport()->repaint();
  const double filter_seconds = Seconds(timer);
  std::printf("  filter keystroke ('7', %d rows):  %8.3f s\n", table->model()->rowCount(),
              filter_seconds);
  window.filter()->clear();

  timer.restart();
  table->sortByColumn(zureruz::ChangesModel::kNewValue, Qt::AscendingOrder);
  table->viewport()->repaint();
  std::printf("  sort by new value:                   %8.3f s\n", Seconds(timer));
  timer.restart();
  table->sortByColumn(zureruz::ChangesModel::kOldValue, Qt::DescendingOrder);
  table->viewport()->repaint();
  std::printf("  sort by old value (fetches all):     %8.3f s\n", Seconds(timer));
  CheckOldValues(window, lookup, 0, page);
  std::printf("  peak resident memory:                %8ld MiB\n", PeakResidentMib());
  return 0;
}
