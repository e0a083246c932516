/*
 * Qt Test suite that drives TForm1 the way a user would: it types names into the four file fields,
 * clicks the button or presses keys, then checks the patch file, the status strip, the message
 * boxes and the changes window. A run goes through one of three runners. The default one is the
 * real engine. A HeldRunner blocks on a semaphore, so a test can look at the window in the middle
 * of a run. A FailingRunner throws a chosen error. A ModalWatcher records and closes each modal
 * box, so error tests never sit in a box's event loop. All fixture files live in one QTemporaryDir
 * filled by initTestCase, and Expand puts its path in place of "{dir}" in data rows before they
 * are typed or compared.
 */
#include "ui/main_unit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "patchgen/errors.h"
#include "ui/changes_fixture.h"
#include "ui/changes_model.h"
#include "ui/changes_window.h"
#include "ui/error_box.h"
#include "ui/file_name_edit.h"
#include "ui/modal_watcher.h"

namespace zureruz {
namespace {

using namespace Qt::Literals::StringLiterals;
using patchgen::PatchJob;
using patchgen::PatchOptions;
using patchgen::PatchSummary;
using testing::Table;

// The dictionary written to both .scp fixtures. It names ids 7 and 9 only, so id 8 of new.csv gets
// the "; *** unknown" header that ClickWritesThePatch expects, while id 7 gets "; *** Fireball".
const QByteArray kDictionary = "[spell 7]\r\nname=Fireball\r\n[spell 9]\r\nname=Frost\r\n";

// Returns the whole file. A file that cannot be opened yields a marker text naming the path
// instead of an empty array, so a comparison with expected bytes fails visibly instead of matching
// an empty expectation.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<cannot read " + path.toUtf8() + ">");
  return file.readAll();
}

// Converts a path to the 8-bit std::string form the engine's job fields hold, so job fields and
// window accessors can be compared byte for byte.
std::string Bytes(const QString& name) { return QFile::encodeName(name).toStdString(); }

// The engine's own outcome for `job`: the patch bytes, or the error message.
struct EngineOutcome {
  // Read after the run whether or not it failed, so a partial file written before an error is
  // compared too.
  QByteArray patch;
  // Empty when the engine returned normally; otherwise the what() text of the exception it threw.
  QString error;
};

// Takes the job by value, so overwriting patch_file leaves the caller's job as it was. The result
// is the reference that the window's own output must equal for the same inputs.
EngineOutcome RunEngine(PatchJob job, const QString& patch_file) {
  EngineOutcome outcome;
  job.patch_file = Bytes(patch_file);
  try {
    // Called with the job alone; only a std::exception is caught, and its message ends up in
    // outcome.error.
    patchgen::GeneratePatch(job);
  } catch (const std::exception& error) {
    outcome.error = QString::fromUtf8(error.what());
  }
  outcome.patch = ReadBytes(patch_file);
  return outcome;
}

// A runner that records its jobs, reports a quarter of its work done and
// then waits until the test lets it finish. A test lets go with a scope guard
// made after the window, so that a failed check does not leave the window's
// destructor waiting for the run.
class HeldRunner {
 public:
  // The lambda captures this, so the HeldRunner must outlive every window built with it; each test
  // therefore declares the runner before the form. The lambda runs on the window's worker thread.
  TForm1::PatchRunner runner() {
    return [this](const PatchJob& job, const PatchOptions& options) {
      // jobs_ is a plain vector written from the worker thread, so tests read it only after
      // running() has turned false.
      jobs_.push_back(job);
      ++started_;
      // Reports 50 of 200 units done. ButtonIsOffAndProgressShowsDuringARun checks that the bar
      // shows this as 0.25 of its maximum, whatever maximum the window picks.
      options.progress(50, 200);
      // gate_ starts with no permits, so the run stops here until Finish releases one. A permit
      // released before the worker arrives waits in the semaphore, so Finish may be called right
      // after the click without a race.
      gate_.acquire();
      return summary_;
    };
  }

  // The summary that every run returns: 3 changed, 1 new unless set.
  void SetSummary(uint64_t changed, uint64_t added) {
    summary_.changed = changed;
    summary_.added = added;
  }

  // Releases `runs` permits at once. Guards call Finish(1000) so that every run the test may have
  // started can end; permits left over are harmless, since the runner dies with the test.
  void Finish(int runs = 1) { gate_.release(runs); }
  // started_ is atomic because the worker increments it while the test thread polls it through
  // QTRY_COMPARE.
  int started() const { return started_; }
  const std::vector<PatchJob>& jobs() const { return jobs_; }  // read only once a run ended

 private:
  QSemaphore gate_;
  std::atomic<int> started_{0};
  std::vector<PatchJob> jobs_;
  // Initialized by an immediately called lambda to 3 changed and 1 new, which gives the status "3
  // spells changed, 1 new" that several tests expect.
  PatchSummary summary_ = [] {
    PatchSummary summary;
    summary.changed = 3;
    summary.added = 1;
    return summary;
  }();
};

// A runner that ends every run with the error made by `make_error`.
template <typename MakeError>
TForm1::PatchRunner FailingRunner(MakeError make_error) {
  // Declared to return PatchSummary so it fits PatchRunner, but it always throws, so every run
  // ends with the error. make_error is copied into the lambda because the lambda is invoked on the
  // worker thread.
  return [make_error](const PatchJob&, const PatchOptions&) -> PatchSummary { throw make_error(); };
}

// Builds a location in the new table "new.csv" from the row's field, line, value column, optional
// record id and empty-line flag. BadDataBoxSaysWhereTheTextIs compares the sentence the box builds
// from these values.
patchgen::TableLocation Location(patchgen::TableLocation::Field field, uint64_t line, int column,
                                 std::optional<int32_t> id, bool empty) {
  patchgen::TableLocation location;
  location.table = patchgen::TableLocation::Table::kNew;
  location.file = "new.csv";
  location.line = line;
  location.field = field;
  location.value_column = column;
  location.record_id = id;
  location.line_is_empty = empty;
  return location;
}

// Each private slot is one test; a slot ending in _data feeds rows to the slot of the same name
// without that suffix. dir_ and opened_urls_ are shared by all tests.
class MainUnitTest : public QObject {
  Q_OBJECT

 public slots:
  // Stands in for the desktop's opening of file links.
  void RecordOpenedUrl(const QUrl& url) { opened_urls_.push_back(url); }

 private slots:
  // Runs once before every test. new.csv changes one value of id 7 (20 to 25), adds id 8 and keeps
  // id 9 as in old.csv, which gives "1 spell changed, 1 new". bad.csv puts "x" into a value of id
  // 9. five.csv is built with n=5 where the other tables use n=4, and the warning reports column
  // counts 4 and 5.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // A folder with a space in its name, for the tests of quoted and unquoted names with spaces.
    QVERIFY(QDir(dir_.path()).mkpath(u"my dir"_s));
    Write(u"old.csv"_s, Table("n=4", {"7,10,20,30", "9,1,2,3"}));
    Write(u"new.csv"_s, Table("n=4", {"7,10,25,30", "8,4,5,6", "9,1,2,3"}));
    Write(u"my dir/old table.csv"_s, Table("n=4", {"7,10,20,30"}));
    Write(u"my dir/new table.csv"_s, Table("n=4", {"7,11,20,30"}));
    Write(u"spellcost.scp"_s, kDictionary);
    Write(u"my dir/spell cost.scp"_s, kDictionary);
    Write(u"bad.csv"_s, Table("n=4", {"7,10,20,30", "9,x,2,3"}));
    Write(u"five.csv"_s, Table("n=5", {"7,10,20,30,40"}));
  }

  // Minimum, maximum and current size are all 227 by 153, so the window cannot be resized, and it
  // offers no maximize button.
  void WindowHasItsCaptionAndFixedPlace() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.objectName(), u"Form1"_s);
    QCOMPARE(form.windowTitle(), u"Zureruz"_s);
    QCOMPARE(form.size(), QSize(227, 153));
    QCOMPARE(form.minimumSize(), QSize(227, 153));
    QCOMPARE(form.maximumSize(), QSize(227, 153));
    QCOMPARE(form.pos(), QPoint(233, 113));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The window's background is drawn in the button color.
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    // A pixel size of at most 11 keeps the texts inside the fixed layout checked by the other
    // placement tests.
    QVERIFY(form.font().pixelSize() <= 11);
  }

  // One row per field: its geometry, its preset text and its file-dialog filter. The patch field
  // has no filter and starts as spell_diff.txt, and the dictionary field sits one pixel further
  // right than the others.
  void ControlsSitWhereDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("filter");
    QTest::newRow("old table") << u"JvFilenameSource1"_s << QRect(104, 4, 121, 21) << QString()
                               << u"All CSV files (*.csv)|*.csv"_s;
    QTest::newRow("new table") << u"JvFilenameSource2"_s << QRect(104, 28, 121, 21) << QString()
                               << u"All CSV files (*.scv)|*.csv"_s;
    QTest::newRow("patch file") << u"JvFilenameDestination"_s << QRect(104, 52, 121, 21)
                                << u"spell_diff.txt"_s << QString();
    QTest::newRow("dictionary") << u"JvFilenameLib"_s << QRect(105, 76, 121, 21)
                                << u"spellcost.scp"_s << u"All script files (*.scp)|*.scp"_s;
  }

  void ControlsSitWhereDesigned() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, filter);
    TForm1 form;
    auto* field = form.findChild<FileNameEdit*>(name);
    QVERIFY(field != nullptr);
    QCOMPARE(field->geometry(), geometry);
    QCOMPARE(field->text(), text);
    QCOMPARE(field->filter(), filter);
  }

  // NoFocus keeps the button out of the Tab chain, so TabMovesThroughTheFieldsInOrder cycles
  // through the four fields alone.
  void ButtonSitsWhereDesignedAndTakesNoFocus() {
    TForm1 form;
    auto* button = form.findChild<QPushButton*>(u"JvSBprocess"_s);
    QVERIFY(button != nullptr);
    QCOMPARE(button->geometry(), QRect(2, 104, 225, 25));
    QCOMPARE(button->text(), u"...::: process it :::..."_s);
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    // The button's text must fit inside its width in the window's font.
    QVERIFY(QFontMetrics(form.font()).horizontalAdvance(button->text()) < button->width());
  }

  // Whatever font the desktop gives, each label ends where designed, left of
  // its field, shows its whole text and stays inside the window.
  void LabelsShowTheirWholeTextsLeftOfTheirFields_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("1") << u"JvLabel1"_s << u"Как из этого"_s << u"JvFilenameSource1"_s;
    QTest::newRow("2") << u"JvLabel2"_s << u"сделать вот это"_s << u"JvFilenameSource2"_s;
    QTest::newRow("3") << u"JvLabel3"_s << u"и построть лог в"_s << u"JvFilenameDestination"_s;
    QTest::newRow("4") << u"JvLabel4"_s << u"используя словарь"_s << u"JvFilenameLib"_s;
  }

  // Each label is right-aligned and ends at x 99, so it clears the fields, which start at 104 or
  // 105. It must be wide enough for its text and lie within two pixels of its field vertically.
  void LabelsShowTheirWholeTextsLeftOfTheirFields() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, field);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* label = form.findChild<QLabel*>(name);
    auto* edit = form.findChild<FileNameEdit*>(field);
    QVERIFY(label != nullptr && edit != nullptr);
    QCOMPARE(label->text(), text);
    QVERIFY(label->alignment().testFlag(Qt::AlignRight));
    QCOMPARE(label->x() + label->width(), 99);
    // A wide desktop font could push a right-aligned label past the left edge, so the failure
    // message reports where the label starts.
    QVERIFY2(label->x() >= 0, qPrintable(u"label starts at %1"_s.arg(label->x())));
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
    QVERIFY(label->height() >= label->fontMetrics().height());
    QVERIFY(label->geometry().right() < edit->x());
    QVERIFY(label->y() >= edit->y() - 2 &&
            label->geometry().bottom() <= edit->geometry().bottom() + 2);
  }

  // Focus starts on the old table field. Tab goes through all four fields and wraps back to the
  // first one, and Backtab from there wraps to the dictionary field.
  void TabMovesThroughTheFieldsInOrder() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QStringList order = {u"JvFilenameSource1"_s, u"JvFilenameSource2"_s,
                               u"JvFilenameDestination"_s, u"JvFilenameLib"_s,
                               u"JvFilenameSource1"_s};
    // QTRY because initial focus arrives only after the window has been activated.
    QTRY_COMPARE(QApplication::focusWidget(), Edit(form, order[0]));
    for (qsizetype i = 1; i < order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), Edit(form, order[i]));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), Edit(form, u"JvFilenameLib"_s));
  }

  // The job handed to the engine, by the file-name rule for each field.
  void ClickBuildsTheJobFromTheFields_data() {
    // Row rules: quotes are stripped, a blank old table becomes an empty path, unquoted names with
    // spaces stay whole, the patch name is trimmed, and an existing folder gains a trailing slash.
    QTest::addColumn<QStringList>("texts");  // old, new, patch, dictionary
    QTest::addColumn<QStringList>("job");    // old, new, patch, dictionary
    QTest::newRow("plain names") << QStringList{u"{dir}/old.csv"_s, u"{dir}/new.csv"_s,
                                                u"{dir}/out.txt"_s, u"{dir}/spellcost.scp"_s}
                                 << QStringList{u"{dir}/old.csv"_s, u"{dir}/new.csv"_s,
                                                u"{dir}/out.txt"_s, u"{dir}/spellcost.scp"_s};
    // Three spaces in the old table field become "". An empty dictionary field stays empty and is
    // still handed on.
    QTest::newRow("blank old table") << QStringList{u"   "_s, u"new.csv"_s, u"p.txt"_s, u""_s}
                                     << QStringList{u""_s, u"new.csv"_s, u"p.txt"_s, u""_s};
    QTest::newRow("quoted names with spaces")
        << QStringList{u"\"{dir}/my dir/old table.csv\""_s, u"\"{dir}/my dir/new table.csv\""_s,
                       u"\"{dir}/my dir/new patch.txt\""_s, u"\"{dir}/my dir/spell cost.scp\""_s}
        << QStringList{u"{dir}/my dir/old table.csv"_s, u"{dir}/my dir/new table.csv"_s,
                       u"{dir}/my dir/new patch.txt"_s, u"{dir}/my dir/spell cost.scp"_s};
    QTest::newRow("existing names with spaces, unquoted")
        << QStringList{u"{dir}/my dir/old table.csv"_s, u"{dir}/my dir/new table.csv"_s,
                       u"{dir}/my dir/new patch.txt"_s, u"{dir}/my dir/spell cost.scp"_s}
        << QStringList{u"{dir}/my dir/old table.csv"_s, u"{dir}/my dir/new table.csv"_s,
                       u"{dir}/my dir/new patch.txt"_s, u"{dir}/my dir/spell cost.scp"_s};
    QTest::newRow("new patch name with spaces, unquoted, trimmed")
        << QStringList{u""_s, u"new.csv"_s, u"  {dir}/my dir/a b.txt  "_s, u"d"_s}
        << QStringList{u""_s, u"new.csv"_s, u"{dir}/my dir/a b.txt"_s, u"d"_s};
    QTest::newRow("folder name") << QStringList{u""_s, u"{dir}/my dir"_s, u"p.txt"_s, u"d"_s}
                                 << QStringList{u""_s, u"{dir}/my dir/"_s, u"p.txt"_s, u"d"_s};
  }

  // A HeldRunner is used so that the job can be read back without running the engine.
  void ClickBuildsTheJobFromTheFields() {
    QFETCH(QStringList, texts);
    QFETCH(QStringList, job);
    HeldRunner runner;
    TForm1 held_form(nullptr, runner.runner());
    // Created after the window so that it is destroyed first; if a check fails, the run is
    // released before the window's destructor waits for it.
    const auto let_go = qScopeGuard([&] { runner.Finish(); });
    held_form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&held_form));
    FillFields(held_form, texts);
    QTest::mouseClick(held_form.JvSBprocess, Qt::LeftButton);
    // May come before the worker reaches acquire; the permit waits in the semaphore.
    runner.Finish();
    // running() stays true until the outcome has been shown, so once it is false the worker has
    // finished and jobs() is safe to read.
    QTRY_VERIFY(!held_form.running());
    QCOMPARE(runner.jobs().size(), size_t{1});
    const PatchJob& got = runner.jobs().front();
    QCOMPARE(QString::fromStdString(got.old_table), Expand(job[0]));
    QCOMPARE(QString::fromStdString(got.new_table), Expand(job[1]));
    QCOMPARE(QString::fromStdString(got.patch_file), Expand(job[2]));
    QCOMPARE(QString::fromStdString(got.dictionary), Expand(job[3]));
  }

  // Typing the names and clicking writes what the engine writes for them.
  void ClickWritesThePatch_data() {
    // Each row gives typed names, a part the patch must contain and the expected status text. A
    // missing dictionary still completes the run, but the status shows a warning instead of the
    // counts.
    QTest::addColumn<QStringList>("texts");  // old, new, patch, dictionary
    QTest::addColumn<QByteArray>("expected_part");
    QTest::addColumn<QString>("status");
    QTest::newRow("old and new table")
        << QStringList{u"{dir}/old.csv"_s, u"{dir}/new.csv"_s, u"{dir}/p1.txt"_s,
                       u"{dir}/spellcost.scp"_s}
        << QByteArray(
               "; *** Fireball\r\n7:2=25\r\n; *** unknown *** NEW SPELL\r\n"
               "; *** unknown\r\n8:1=4,2=5,3=6\r\n")
        << u"1 spell changed, 1 new: p1.txt"_s;
    // With no old table, each of new.csv's three records counts as changed and none as new.
    QTest::newRow("no old table")
        << QStringList{u"  "_s, u"{dir}/new.csv"_s, u"{dir}/p2.txt"_s, u"{dir}/spellcost.scp"_s}
        << QByteArray("; *** Fireball\r\n7:1=10,2=25,3=30\r\n; *** unknown\r\n8:1=4,2=5,3=6\r\n")
        << u"3 spells changed, 0 new: p2.txt"_s;
    QTest::newRow("quoted paths with spaces")
        << QStringList{u"\"{dir}/my dir/old table.csv\""_s, u"\"{dir}/my dir/new table.csv\""_s,
                       u"\"{dir}/my dir/new patch.txt\""_s, u"\"{dir}/my dir/spell cost.scp\""_s}
        << QByteArray("; *** Fireball\r\n7:1=11\r\n") << u"1 spell changed, 0 new: new patch.txt"_s;
    QTest::newRow("missing dictionary: the status line warns")
        << QStringList{u"{dir}/old.csv"_s, u"{dir}/new.csv"_s, u"{dir}/p3.txt"_s,
                       u"{dir}/none.scp"_s}
        << QByteArray("; *** unknown\r\n7:2=25\r\n")
        << u"Warning: cannot read dictionary '{dir}/none.scp': No such file or directory; spells "
           u"are named \"unknown\""_s;
  }

  // The window's patch is compared byte for byte with a direct engine run on the same inputs
  // written to engine.txt. This checks that the window built the right job, not that the patch has
  // a fixed content.
  void ClickWritesThePatch() {
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, expected_part);
    QFETCH(QString, status);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillFields(form, texts);
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    // Checked before the event loop runs again, so the click handler itself must disable the
    // button.
    QVERIFY(!form.JvSBprocess->isEnabled());  // until the run has ended
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QVERIFY(!form.running());

    const QString patch_file = Expand(texts[2]).remove(u'"');
    PatchJob job;
    // Only the old table is trimmed here, because the "no old table" row types two spaces into
    // that field and they must become an empty path.
    job.old_table = Bytes(Expand(texts[0]).trimmed().remove(u'"'));
    job.new_table = Bytes(Expand(texts[1]).remove(u'"'));
    job.dictionary = Bytes(Expand(texts[3]).remove(u'"'));
    const EngineOutcome engine = RunEngine(job, dir_.filePath(u"engine.txt"_s));
    QCOMPARE(engine.error, QString());
    const QByteArray patch = ReadBytes(patch_file);
    QCOMPARE(patch, engine.patch);
    QVERIFY2(patch.contains(expected_part), patch.constData());
    QVERIFY(patch.endsWith("; Patch generated successfuly\r\n"));
    QCOMPARE(StatusLine(form)->accessibleName(), Expand(status));
    // A complete run's tool tip is where the patch went; a warning's is its text.
    QCOMPARE(StatusLine(form)->toolTip(),
             status.startsWith(u"Warning: "_s)
                 ? Expand(status)
                 : QDir::toNativeSeparators(QFileInfo(patch_file).absoluteFilePath()));
    QVERIFY(StatusLine(form)->isVisible());
    // The progress bar and the status line share the strip, so once the outcome is shown only the
    // status line is visible.
    QVERIFY(!form.findChild<QProgressBar*>(u"progressBar"_s)->isVisible());
  }

  // A typed patch name whose first word names an existing file writes the
  // named patch and leaves that file alone.
  void TypedPatchNameWithSpacesLeavesAnExistingFileAlone() {
    // The file "notes" exists, and the typed patch name starts with "notes" followed by a space.
    // The field must keep the whole unquoted name and not take the existing file's name.
    Write(u"notes"_s, "my notes\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillFields(form, {u"{dir}/old.csv"_s, u"{dir}/new.csv"_s, u"{dir}/notes on patch.txt"_s,
                      u"{dir}/spellcost.scp"_s});
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QCOMPARE(ReadBytes(dir_.filePath(u"notes"_s)), QByteArray("my notes\n"));
    QVERIFY(ReadBytes(dir_.filePath(u"notes on patch.txt"_s))
                .endsWith("; Patch generated successfuly\r\n"));
    QCOMPARE(StatusLine(form)->accessibleName(), u"1 spell changed, 1 new: notes on patch.txt"_s);
  }

  void ErrorShowsABoxAndTheWindowGoesOn_data() {
    QTest::addColumn<QString>("new_table");
    // Rows with an empty message take the expected text from a direct engine run on the same
    // inputs.
    QTest::addColumn<QString>("message");      // empty: the engine's own message
    QTest::addColumn<QString>("informative");  // where bad data stands, for bad data only
    // The location sentence names value column 1 of id 9 in bad.csv, the place where initTestCase
    // wrote the "x".
    QTest::newRow("bad field") << u"{dir}/bad.csv"_s << u"'x' is not a valid integer value."_s
                               << u"The text is value column 1 of spell 9 on line 8 of the new "
                                  "table '{dir}/bad.csv'."_s;
    QTest::newRow("missing new table") << u"{dir}/missing.csv"_s << QString() << QString();
    QTest::newRow("folder as new table") << u"{dir}/my dir"_s << QString() << QString();
    // The patch file is the new table itself. The run must fail and must leave that table's bytes
    // as they were, which the end of the test checks.
    QTest::newRow("patch file is the new table") << u"{dir}/p_same.txt"_s << QString() << QString();
  }

  void ErrorShowsABoxAndTheWindowGoesOn() {
    QFETCH(QString, new_table);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    const QStringList texts = {u"{dir}/old.csv"_s, new_table,
                               new_table.endsWith(u"p_same.txt"_s) ? new_table : u"{dir}/pe.txt"_s,
                               u"{dir}/spellcost.scp"_s};
    // Rewritten for each run of the row so the final byte comparison starts from a known table.
    if (new_table.endsWith(u"p_same.txt"_s)) Write(u"p_same.txt"_s, Table("n=4", {"7,1,2,3"}));
    // The status line's text: the message without the box's period.
    QString status_message = message.isEmpty() ? QString() : message.chopped(1);
    if (message.isEmpty()) {
      PatchJob job;
      job.old_table = Bytes(Expand(texts[0]));
      // FieldName adds the trailing slash the field hands on for a folder, so the engine sees the
      // same path as the window's job.
      job.new_table = Bytes(FieldName(Expand(texts[1])));
      job.dictionary = Bytes(Expand(texts[3]));
      const EngineOutcome engine = RunEngine(job, Expand(texts[2]));
      QVERIFY(!engine.error.isEmpty());
      // The program's own message starts with a capital letter in the box.
      QVERIFY(engine.error.front().isLower());
      status_message = Capitalized(engine.error);
      message = ErrorBoxText(status_message);
      QVERIFY(message.front().isUpper());
    }

    std::vector<testing::SeenMessageBox> boxes;
    // Records each modal widget as it appears and closes it, so the click's box does not block the
    // test.
    testing::ModalWatcher watcher(
        [&](QWidget* widget) { boxes.push_back(testing::RecordAndClose(widget)); });
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillFields(form, texts);
    // Taken after typing, so later comparisons show that an error leaves every field's text
    // unchanged.
    const QStringList shown = FieldTexts(form);
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_COMPARE(boxes.size(), size_t{1});
    QCOMPARE(boxes[0].class_name, u"QMessageBox"_s);
    QCOMPARE(boxes[0].text, message);
    QCOMPARE(boxes[0].informative_text, Expand(informative));
    QCOMPARE(boxes[0].title, u"ui_main_unit_test"_s);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QCOMPARE(FieldTexts(form), shown);
    // A failed run's tool tip is "Stopped: " plus the message without its final period.
    QCOMPARE(StatusLine(form)->toolTip(), u"Stopped: "_s + status_message);

    // The next click is a fresh run that meets the same error.
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_COMPARE(boxes.size(), size_t{2});
    QCOMPARE(boxes[1].text, message);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QCOMPARE(FieldTexts(form), shown);
    if (new_table.endsWith(u"p_same.txt"_s)) {
      QCOMPARE(ReadBytes(Expand(new_table)), Table("n=4", {"7,1,2,3"}));
    }
  }

  // Tables with 4 and 5 columns end the run with a warning box instead of an error box. The patch
  // file then holds only the one comment line, and the tool tip states both counts.
  void DifferentColumnCountsWarn() {
    std::vector<testing::SeenMessageBox> boxes;
    testing::ModalWatcher watcher(
        [&](QWidget* widget) { boxes.push_back(testing::RecordAndClose(widget)); });
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillFields(form, {u"{dir}/old.csv"_s, u"{dir}/five.csv"_s, u"{dir}/pm.txt"_s,
                      u"{dir}/spellcost.scp"_s});
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_COMPARE(boxes.size(), size_t{1});
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes[0].title, u"ui_main_unit_test"_s);
    QCOMPARE(boxes[0].text, u"Can't continue (different cols count detected)"_s);
    QCOMPARE(boxes[0].informative_text,
             u"Column count of the old table: 4\nColumn count of the new table: 5"_s);
    QCOMPARE(ReadBytes(dir_.filePath(u"pm.txt"_s)),
             QByteArray("; Can't continue (different cols count detected)\r\n"));
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QCOMPARE(StatusLine(form)->toolTip(), u"Column counts differ: old 4, new 5"_s);
  }

  // While a run is held open: the button is off, a second click starts
  // nothing, and the strip shows the progress; afterwards all is back.
  void ButtonIsOffAndProgressShowsDuringARun() {
    HeldRunner runner;
    TForm1 form(nullptr, runner.runner());
    // Releases every run the test may start, so the window's destructor never waits for a held
    // run.
    const auto let_go = qScopeGuard([&] { runner.Finish(1000); });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* progress = form.findChild<QProgressBar*>(u"progressBar"_s);
    QVERIFY(progress != nullptr);
    QVERIFY(!progress->isVisible());

    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QVERIFY(form.running());
    QVERIFY(!form.JvSBprocess->isEnabled());
    // While a run is in progress the strip shows the progress bar and hides the status line.
    QVERIFY(progress->isVisible());
    QVERIFY(!StatusLine(form)->isVisible());
    // The report comes from the worker thread, so the bar shows it only after the event loop has
    // run.
    QTRY_COMPARE(progress->value() * 1.0 / progress->maximum(), 0.25);
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    // A click on the disabled button does nothing anyway, so this direct call of the slot checks
    // the slot's own guard against a second run.
    form.JvSBprocessClick();
    QTest::qWait(50);  // room for a wrongly started second run to show up
    QCOMPARE(runner.started(), 1);

    runner.Finish();
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QVERIFY(!form.running());
    QVERIFY(!progress->isVisible());
    QVERIFY(StatusLine(form)->isVisible());
    // The patch field's preset name and the runner's default counts of 3 changed and 1 new.
    QCOMPARE(StatusLine(form)->accessibleName(), u"3 spells changed, 1 new: spell_diff.txt"_s);
    QCOMPARE(runner.started(), 1);

    // Once the outcome has been shown, the button starts a new run.
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_COMPARE(runner.started(), 2);
    runner.Finish();
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
  }

  // Bad data's box: the message as always, and where the text stands in a
  // sentence underneath; every byte of the text is shown, a NUL visibly.
  void BadDataBoxSaysWhereTheTextIs_data() {
    using Field = patchgen::TableLocation::Field;
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("field");  // -1: the error carries no location
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("id");  // -1: not known
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("informative");
    // With every detail known, the sentence names the value column, the id and the line.
    QTest::newRow("value field")
        << QByteArray("2x") << int(Field::kValue) << 1234 << 5 << 21 << false
        << u"'2x' is not a valid integer value."_s
        << u"The text is value column 5 of spell 21 on line 1234 of the new table 'new.csv'."_s;
    // An id field with no known record id: the sentence names only the id and its line.
    QTest::newRow("id") << QByteArray("") << int(Field::kId) << 1235 << 0 << -1 << false
                        << u"'' is not a valid integer value."_s
                        << u"The text is the id on line 1235 of the new table 'new.csv'."_s;
    QTest::newRow("column count")
        << QByteArray("abc") << int(Field::kColumnCount) << 2 << 0 << -1 << false
        << u"'abc' is not a valid integer value."_s
        << u"The text is the column count on line 2 of the new table 'new.csv'."_s;
    // The empty-line flag replaces the field sentence with one saying the whole line is empty.
    QTest::newRow("empty last line") << QByteArray("") << int(Field::kId) << 1235 << 0 << -1 << true
                                     << u"'' is not a valid integer value."_s
                                     << u"Line 1235 of the new table 'new.csv' is empty."_s;
    // An error without a location leaves the informative text empty.
    QTest::newRow("no location") << QByteArray("2x") << -1 << 0 << 0 << -1 << false
                                 << u"'2x' is not a valid integer value."_s << QString();
    // The explicit length 7 keeps the NUL inside the array. In the box the NUL appears as U+2400
    // while ESC and DEL pass through unchanged.
    QTest::newRow("NUL and control bytes")
        << QByteArray("1\0\x1b[2J\x7f", 7) << -1 << 0 << 0 << -1 << false
        << u"'1\u2400\u001b[2J\u007f' is not a valid integer value."_s << QString();
    // The bytes are UTF-8 and must appear in the box decoded as text.
    QTest::newRow("Cyrillic") << QByteArray("\xd0\xb4\xd0\xb2\xd0\xb0") << -1 << 0 << 0 << -1
                              << false << u"'два' is not a valid integer value."_s << QString();
  }

  void BadDataBoxSaysWhereTheTextIs() {
    QFETCH(QByteArray, text);
    QFETCH(int, field);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, id);
    QFETCH(bool, empty);
    QFETCH(QString, box);
    QFETCH(QString, informative);
    // toStdString keeps the array's size, so the NUL byte stays in the error's text.
    const std::string bytes = text.toStdString();
    const auto make_error = [=] {
      // A field of -1 picks the constructor without a location.
      if (field < 0) return patchgen::ConversionError(bytes);
      return patchgen::ConversionError(
          bytes,
          Location(static_cast<patchgen::TableLocation::Field>(field), static_cast<uint64_t>(line),
                   column, id < 0 ? std::nullopt : std::optional<int32_t>(id), empty));
    };
    std::vector<testing::SeenMessageBox> boxes;
    testing::ModalWatcher watcher(
        [&](QWidget* widget) { boxes.push_back(testing::RecordAndClose(widget)); });
    // Every click fails with the row's error, without reading any file.
    TForm1 form(nullptr, FailingRunner(make_error));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_COMPARE(boxes.size(), size_t{1});
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].text, box);
    QCOMPARE(boxes[0].informative_text, informative);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    // The status text is the box text without its period, after "Stopped: ".
    QCOMPARE(StatusLine(form)->accessibleName(), u"Stopped: "_s + box.chopped(1));
  }

  // A file error starts with a capital letter; the status line may cut its
  // reason short, never the file's name.
  void FileErrorStatusKeepsTheFileName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown_start");  // what the status line must start with
    QTest::addColumn<QString>("shown_end");    // and end with
    // A short path fits whole, so the reason after it is what gets cut, ending in an ellipsis.
    QTest::newRow("short name: the reason is cut")
        << u"n.csv"_s << u"Stopped: Cannot open new table 'n.csv'"_s << u"…"_s;
    // A long path leaves little room: only "Stopped: C" of the head remains, and the path's end,
    // the file name and its closing quote, stays visible.
    QTest::newRow("long name: its end stays")
        << u"/a/rather/long/folder/name/for/the/tables/missing_table.csv"_s << u"Stopped: C"_s
        << u"missing_table.csv'"_s;
  }

  void FileErrorStatusKeepsTheFileName() {
    QFETCH(QString, path);
    QFETCH(QString, shown_start);
    QFETCH(QString, shown_end);
    const std::string bytes = path.toStdString();
    std::vector<testing::SeenMessageBox> boxes;
    testing::ModalWatcher watcher(
        [&](QWidget* widget) { boxes.push_back(testing::RecordAndClose(widget)); });
    TForm1 form(nullptr, FailingRunner([bytes] {
                  return patchgen::SystemFileError("cannot open new table", bytes, ENOENT);
                }));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_COMPARE(boxes.size(), size_t{1});
    const QString message = u"Cannot open new table '"_s + path + u"': "_s +
                            QString::fromLocal8Bit(std::strerror(ENOENT));
    QCOMPARE(boxes[0].text, message + u'.');
    QCOMPARE(boxes[0].informative_text, QString());
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QLabel* status = StatusLine(form);
    QCOMPARE(status->toolTip(), u"Stopped: "_s + message);
    // ShownText drops the rich-text markup and keeps what is drawn, which must fit the status
    // line's width.
    const QString shown = ShownText(status);
    QVERIFY2(shown.startsWith(shown_start), qPrintable(shown));
    QVERIFY2(shown.endsWith(shown_end), qPrintable(shown));
    QVERIFY(status->fontMetrics().horizontalAdvance(shown) <= status->width());
  }

  // Counts are written as the user's locale writes numbers.
  void CountsFollowTheLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("status");
    // German groups digits with dots, English with commas and French with a narrow no-break space
    // (U+202F); the words themselves stay English.
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany)
                            << u"941.941 spells changed, 1.234 new: spell_diff.txt"_s;
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                             << u"941,941 spells changed, 1,234 new: spell_diff.txt"_s;
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::France)
                            << u"941\u202f941 spells changed, 1\u202f234 new: spell_diff.txt"_s;
  }

  void CountsFollowTheLocale() {
    QFETCH(QLocale, locale);
    QFETCH(QString, status);
    // Holds the default locale from before the test; the guard sets it back so later tests run
    // under it.
    const QLocale previous;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    QLocale::setDefault(locale);
    HeldRunner runner;
    // Set before the form exists, so the worker reads these counts only after a run has started.
    runner.SetSummary(941941, 1234);
    TForm1 form(nullptr, runner.runner());
    const auto let_go = qScopeGuard([&] { runner.Finish(); });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    runner.Finish();
    QTRY_VERIFY(!form.running());
    QCOMPARE(StatusLine(form)->accessibleName(), status);
  }

  // After a complete run the patch's name in the status line is a link to
  // the patch; its tool tip is the full path.
  void StatusLineLinksToThePatch() {
    // Routes file: URLs to RecordOpenedUrl instead of the desktop. The handler is found by slot
    // name, so RecordOpenedUrl must be declared as a slot.
    QDesktopServices::setUrlHandler(u"file"_s, this, "RecordOpenedUrl");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"file"_s); });
    opened_urls_.clear();
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillFields(form, {u"{dir}/old.csv"_s, u"{dir}/new.csv"_s, u"{dir}/my dir/p link.txt"_s,
                      u"{dir}/spellcost.scp"_s});
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    // The patch path contains a space, so its link must be percent-encoded.
    const QString patch = dir_.filePath(u"my dir/p link.txt"_s);
    QVERIFY(QFileInfo::exists(patch));

    QLabel* status = StatusLine(form);
    QCOMPARE(status->toolTip(), QDir::toNativeSeparators(patch));
    QCOMPARE(ShownText(status), u"1 spell changed, 1 new: p link.txt"_s);
    // FullyEncoded gives the form of the URL, with %20 for the space, that the label's href must
    // contain.
    const QString href = u"href=\""_s + QUrl::fromLocalFile(patch).toString(QUrl::FullyEncoded);
    QVERIFY2(status->text().contains(href), qPrintable(status->text()));

    // A click on the name hands the patch's URL to the desktop.
    const QString before_name = u"1 spell changed, 1 new: "_s;
    // The width of the text before the name plus "p li" puts the click inside "p link.txt".
    const int x = status->fontMetrics().horizontalAdvance(before_name) +
                  status->fontMetrics().horizontalAdvance(u"p li"_s);
    QTest::mouseClick(status, Qt::LeftButton, Qt::NoModifier, QPoint(x, status->height() / 2));
    QTRY_COMPARE(opened_urls_.size(), size_t{1});
    QCOMPARE(opened_urls_[0], QUrl::fromLocalFile(patch));
    // The URL must turn back into the exact local path, space included.
    QCOMPARE(opened_urls_[0].toLocalFile(), patch);
  }

  // Return or Enter in any field starts a run; while it goes on, neither
  // starts another.
  void ReturnOrEnterInAFieldStartsARun_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Keypad Enter arrives with KeypadModifier set, as a real keypad key would send it.
    const int keypad = int(Qt::KeypadModifier);
    for (const char* field :
         {"JvFilenameSource1", "JvFilenameSource2", "JvFilenameDestination", "JvFilenameLib"}) {
      QTest::addRow("Return in %s", field)
          << QString::fromLatin1(field) << int(Qt::Key_Return) << 0;
      QTest::addRow("Enter in %s", field)
          << QString::fromLatin1(field) << int(Qt::Key_Enter) << keypad;
    }
  }

  void ReturnOrEnterInAFieldStartsARun() {
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    HeldRunner runner;
    TForm1 form(nullptr, runner.runner());
    const auto let_go = qScopeGuard([&] { runner.Finish(1000); });
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    FillFields(form, {u"{dir}/old.csv"_s, u"{dir}/new.csv"_s, u"{dir}/pk.txt"_s,
                      u"{dir}/spellcost.scp"_s});
    QLineEdit* edit = Edit(form, field);
    edit->setFocus();
    // Return or Enter in a field starts a run like the button does.
    QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(runner.started(), 1);
    QVERIFY(form.running());
    // The same key during the run must start nothing; the wait below gives a wrongly started run
    // time to appear.
    QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::qWait(50);  // room for a wrongly started second run to show up
    QCOMPARE(runner.started(), 1);
    runner.Finish();
    QTRY_VERIFY(!form.running());
    // The run took the patch name typed into the field.
    QCOMPARE(runner.jobs().front().patch_file, Bytes(dir_.filePath(u"pk.txt"_s)));
  }

  // Return in the list of offered paths takes the path and starts nothing;
  // the next Return starts the run.
  void ReturnInTheCompletionListTakesThePath() {
    HeldRunner runner;
    TForm1 form(nullptr, runner.runner());
    const auto let_go = qScopeGuard([&] { runner.Finish(1000); });
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QLineEdit* edit = Edit(form, u"JvFilenameSource2"_s);
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QCompleter* completer = edit->completer();
    // A folder at a time, so that each is listed before its entries are offered.
    for (const QString& folder : dir_.path().split(u'/', Qt::SkipEmptyParts)) {
      QTest::keyClicks(edit, u"/"_s);
      QTRY_VERIFY(completer->completionCount() > 0);
      QTest::keyClicks(edit, folder);
    }
    QTest::keyClicks(edit, u"/"_s);
    QTRY_VERIFY(completer->completionCount() > 0);
    QTest::keyClicks(edit, u"ne"_s);
    QTRY_VERIFY(completer->popup()->isVisible());
    // Down selects the first offered entry, and Return in the popup accepts it into the field.
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QTRY_VERIFY(!completer->popup()->isVisible());
    QCOMPARE(edit->text(), dir_.filePath(u"new.csv"_s));
    QTest::qWait(50);  // room for a wrongly started run to show up
    // Accepting a completion with Return must not start a run.
    QCOMPARE(runner.started(), 0);

    // With the popup closed, the same key starts the run with the completed path.
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(runner.started(), 1);
    runner.Finish();
    QTRY_VERIFY(!form.running());
    QCOMPARE(runner.jobs().front().new_table, Bytes(dir_.filePath(u"new.csv"_s)));
  }

  // Ctrl+Return (or Ctrl+Enter) starts a run wherever the focus is in the
  // window, not while a run goes on.
  void CtrlReturnStartsARunAnywhere_data() {
    // An empty focus entry sends the keys to the window widget itself and moves no focus.
    QTest::addColumn<QString>("focus");  // a field, or empty for the window itself
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const int control = int(Qt::ControlModifier);
    const int keypad = int(Qt::ControlModifier | Qt::KeypadModifier);
    QTest::newRow("Ctrl+Return in the old table field")
        << u"JvFilenameSource1"_s << int(Qt::Key_Return) << control;
    QTest::newRow("Ctrl+Return in the dictionary field")
        << u"JvFilenameLib"_s << int(Qt::Key_Return) << control;
    QTest::newRow("Ctrl+Enter in the patch field")
        << u"JvFilenameDestination"_s << int(Qt::Key_Enter) << keypad;
    QTest::newRow("Ctrl+Return on the window") << QString() << int(Qt::Key_Return) << control;
  }

  void CtrlReturnStartsARunAnywhere() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    HeldRunner runner;
    TForm1 form(nullptr, runner.runner());
    const auto let_go = qScopeGuard([&] { runner.Finish(1000); });
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QWidget* target = focus.isEmpty() ? static_cast<QWidget*>(&form) : Edit(form, focus);
    // Only a field row moves the focus; the window row keeps whatever focus there is.
    if (!focus.isEmpty()) target->setFocus();
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(runner.started(), 1);
    // The shortcut must not start a second run while the first is in progress.
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::qWait(50);  // room for a wrongly started second run to show up
    QCOMPARE(runner.started(), 1);
    runner.Finish();
    QTRY_VERIFY(!form.running());
    // After the outcome has been shown, the shortcut starts a new run.
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(runner.started(), 2);
    runner.Finish();
    QTRY_VERIFY(!form.running());
  }

  // Screen readers tie each field to its label.
  void FieldsAreNamedByTheirLabels_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("field");
    QTest::newRow("old table") << u"JvLabel1"_s << u"JvFilenameSource1"_s;
    QTest::newRow("new table") << u"JvLabel2"_s << u"JvFilenameSource2"_s;
    QTest::newRow("patch file") << u"JvLabel3"_s << u"JvFilenameDestination"_s;
    QTest::newRow("dictionary") << u"JvLabel4"_s << u"JvFilenameLib"_s;
  }

  void FieldsAreNamedByTheirLabels() {
    QFETCH(QString, label);
    QFETCH(QString, field);
    TForm1 form;
    auto* text = form.findChild<QLabel*>(label);
    auto* edit = form.findChild<FileNameEdit*>(field);
    QVERIFY(text != nullptr && edit != nullptr);
    // The label's buddy is the inner line edit, so the label's mnemonic moves focus into the
    // field's text. Both the wrapper and the line edit carry the label's text as their accessible
    // name.
    QCOMPARE(text->buddy(), edit->line_edit());
    QCOMPARE(edit->accessibleName(), text->text());
    QCOMPARE(edit->line_edit()->accessibleName(), text->text());
  }

  void LongStatusIsShortenedToFit() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString name = u"a_rather_long_patch_file_name_that_cannot_fit.txt"_s;
    // With no old table the counts read 3 changed and 0 new, followed by a patch name too long for
    // the strip.
    FillFields(form, {u""_s, u"{dir}/new.csv"_s, u"{dir}/"_s + name, u"{dir}/spellcost.scp"_s});
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QLabel* status = StatusLine(form);
    QCOMPARE(status->accessibleName(), u"3 spells changed, 0 new: "_s + name);
    const QString shown = ShownText(status);
    // The shown text fits the strip's width, keeps the counts whole and shortens the rest with an
    // ellipsis, while the accessible name keeps the full name.
    QVERIFY(status->fontMetrics().horizontalAdvance(shown) <= status->width());
    QVERIFY2(shown.startsWith(u"3 spells changed, 0 new: "_s), qPrintable(shown));
    QVERIFY(shown.contains(u'…'));
  }

  // After a complete run the counts in the status line are the link "Show
  // changes"; after a run that did not complete nothing opens.
  void ShowChangesFollowsACompleteRunOnly_data() {
    QTest::addColumn<QStringList>("texts");  // old, new, patch, dictionary
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("old_values");  // of the opened window
    // old_values joins the old-value column's texts with spaces, so its space count plus one is
    // the expected row count: 3 spaces give 4 rows here.
    QTest::newRow("complete run") << QStringList{u"{dir}/old.csv"_s, u"{dir}/new.csv"_s,
                                                 u"{dir}/pc1.txt"_s, u"{dir}/spellcost.scp"_s}
                                  << true << u"20 new new new"_s;
    // Eight spaces give nine rows, all with an empty old value.
    QTest::newRow("complete run without an old table")
        << QStringList{u""_s, u"{dir}/new.csv"_s, u"{dir}/pc2.txt"_s, u"{dir}/spellcost.scp"_s}
        << true << u"        "_s;  // 9 empty cells
    // Runs that end with an error or with a column warning offer no changes link.
    QTest::newRow("bad data") << QStringList{u"{dir}/old.csv"_s, u"{dir}/bad.csv"_s,
                                             u"{dir}/pc3.txt"_s, u"{dir}/spellcost.scp"_s}
                              << false << QString();
    QTest::newRow("different column counts")
        << QStringList{u"{dir}/old.csv"_s, u"{dir}/five.csv"_s, u"{dir}/pc4.txt"_s,
                       u"{dir}/spellcost.scp"_s}
        << false << QString();
  }

  void ShowChangesFollowsACompleteRunOnly() {
    QFETCH(QStringList, texts);
    QFETCH(bool, offered);
    QFETCH(QString, old_values);
    testing::ModalWatcher watcher([](QWidget* widget) { testing::RecordAndClose(widget); });
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillFields(form, texts);
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QLabel* status = StatusLine(form);
    // Only a complete run's status contains the counts link with the href "zureruz-show-changes:".
    QCOMPARE(status->text().contains(u"href=\"zureruz-show-changes:\""_s), offered);
    // Clicks at the end of "1 sp", which lies on the counts of a complete run; after a failed run,
    // whatever lies there must open nothing.
    ClickStatusAt(status, u"1 sp"_s);
    if (!offered) {
      QTest::qWait(50);  // room for a wrongly opened window to show up
      QVERIFY(form.changes_window() == nullptr);
      return;
    }
    QTRY_VERIFY(form.changes_window() != nullptr);
    ChangesWindow* window = form.changes_window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->isWindow());
    // A separate top-level window that leaves the main window usable.
    QVERIFY(!window->isModal());
    // The window holds the run's old table and patch as the job's bytes; with no old table both
    // sides are empty.
    QCOMPARE(window->old_table(), Bytes(Expand(texts[0])));
    QCOMPARE(window->patch_file(), Bytes(Expand(texts[2])));
    // Rows are loaded while loading() is true, so counting waits until it turns false.
    QTRY_VERIFY(!window->loading());
    QCOMPARE(window->table()->model()->rowCount(), old_values.count(u' ') + 1);
    QStringList shown;
    for (int row = 0; row < window->table()->model()->rowCount(); ++row) {
      shown << window->table()->model()->index(row, ChangesModel::kOldValue).data().toString();
    }
    // The old-value column of every row, in order, joined as in the data row.
    QCOMPARE(shown.join(u' '), old_values);
  }

  // Resting on the counts tells what their link does; elsewhere the strip's
  // tool tip is the patch's path.
  void CountsLinkSaysShowChanges_data() {
    QTest::addColumn<QString>("before_x");  // the text left of where the mouse rests
    QTest::addColumn<QString>("tip");       // {patch}: the patch's full path
    QTest::newRow("on the counts") << u"1 sp"_s << u"Show changes"_s;
    QTest::newRow("on the patch's name") << u"1 spell changed, 1 new: pt"_s << u"{patch}"_s;
  }

  void CountsLinkSaysShowChanges() {
    QFETCH(QString, before_x);
    QFETCH(QString, tip);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    FillFields(form, {u"{dir}/old.csv"_s, u"{dir}/new.csv"_s, u"{dir}/pt.txt"_s,
                      u"{dir}/spellcost.scp"_s});
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QLabel* status = StatusLine(form);
    // The mouse rests at the end of before_x, halfway down the strip.
    const QPoint at(status->fontMetrics().horizontalAdvance(before_x), status->height() / 2);
    QTest::mouseMove(status, at);
    // Sends the tool-tip request at the resting point directly; the window picks the tip from the
    // link under the mouse that mouseMove has set.
    QHelpEvent help(QEvent::ToolTip, at, status->mapToGlobal(at));
    QApplication::sendEvent(status, &help);
    const QString expected =
        QString(tip).replace(u"{patch}"_s, QDir::toNativeSeparators(dir_.filePath(u"pt.txt"_s)));
    QTRY_COMPARE(QToolTip::text(), expected);
    // Hides the tip so it does not carry over into later tests.
    QToolTip::hideText();
  }

  // A second click brings the open window forward; the next complete run's
  // link opens that run's changes, also when it wrote the same patch file.
  void ShowChangesOpensOneWindowARun() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillFields(form, {u"{dir}/old.csv"_s, u"{dir}/new.csv"_s, u"{dir}/pw1.txt"_s,
                      u"{dir}/spellcost.scp"_s});
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    ClickStatusAt(StatusLine(form), u"1 sp"_s);
    // The first click on the counts opens the changes window for this run.
    QTRY_VERIFY(form.changes_window() != nullptr);
    // A QPointer, because the window is freed when it closes, and the test must be able to see
    // that it is gone.
    QPointer<ChangesWindow> first = form.changes_window();
    // A second click for the same run raises the open window instead of opening another, so the
    // form keeps one ChangesWindow child.
    ClickStatusAt(StatusLine(form), u"1 sp"_s);
    QTest::qWait(50);
    QCOMPARE(form.changes_window(), first.data());
    QCOMPARE(form.findChildren<ChangesWindow*>().size(), 1);

    // The same fields write the same pw1.txt again, yet the runs are counted apart, so the link
    // now opens a second window.
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    ClickStatusAt(StatusLine(form), u"1 sp"_s);
    QTRY_VERIFY(form.changes_window() != first.data());
    QCOMPARE(form.changes_window()->patch_file(), Bytes(dir_.filePath(u"pw1.txt"_s)));
    // Both windows are children of the form, and the first stays open beside the new one.
    QCOMPARE(form.findChildren<ChangesWindow*>().size(), 2);
    QVERIFY(!first.isNull());  // the first run's window stays open
    // Closing a window frees it.
    first->close();
    // QTRY because the closed window is freed later on, not during close().
    QTRY_VERIFY(first.isNull());
  }

 private:
  // Clicks the status line in the middle of the text `before_x`'s end.
  static void ClickStatusAt(QLabel* status, const QString& before_x) {
    // x is the width of before_x, so the click lands where that text ends, halfway down the label.
    const int x = status->fontMetrics().horizontalAdvance(before_x);
    QTest::mouseClick(status, Qt::LeftButton, Qt::NoModifier, QPoint(x, status->height() / 2));
  }

  // Writes the bytes under dir_, replacing any earlier file of that name; a failed open or short
  // write fails the check.
  void Write(const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
  }

  // Replaces every "{dir}" with the temp folder's path; the path has forward slashes, as the data
  // rows do.
  QString Expand(QString text) const { return text.replace(u"{dir}"_s, dir_.path()); }

  // What the field hands on for the unquoted names used here.
  static QString FieldName(const QString& path) {
    // Matches the "folder name" row: an existing folder gains a trailing slash, and any other path
    // is returned as it is.
    return QFileInfo(path).isDir() ? path + u'/' : path;
  }

  static QLineEdit* Edit(const TForm1& form, const QString& name) {
    auto* field = form.findChild<FileNameEdit*>(name);
    // nullptr when the form has no field of that name, which the callers' checks then catch.
    return field == nullptr ? nullptr : field->line_edit();
  }

  static QLabel* StatusLine(const TForm1& form) { return form.findChild<QLabel*>(u"statusLine"_s); }

  // What the status line shows, as plain text.
  static QString ShownText(const QLabel* label) {
    // Rich text goes through QTextDocumentFragment so tags and entities drop out; any other format
    // is returned unchanged.
    if (label->textFormat() != Qt::RichText) return label->text();
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
  }

  // Types the texts into the four fields, top to bottom, as a user would.
  void FillFields(TForm1& form, const QStringList& texts) {
    const QStringList names = {u"JvFilenameSource1"_s, u"JvFilenameSource2"_s,
                               u"JvFilenameDestination"_s, u"JvFilenameLib"_s};
    for (qsizetype i = 0; i < names.size(); ++i) {
      QLineEdit* edit = Edit(form, names[i]);
      QVERIFY(edit != nullptr);
      edit->setFocus();
      // Select all and Delete clear the preset text, such as spell_diff.txt, before typing, as a
      // user would.
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(edit, Expand(texts[i]));
      // Typing may open the completion popup, and it is closed so it cannot take the next keys or
      // the next click.
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      // Shows that neither the completer nor the field changed the typed text.
      QCOMPARE(edit->text(), Expand(texts[i]));
    }
  }

  static QStringList FieldTexts(const TForm1& form) {
    QStringList texts;
    for (const char* name :
         {"JvFilenameSource1", "JvFilenameSource2", "JvFilenameDestination", "JvFilenameLib"}) {
      texts << Edit(form, QString::fromLatin1(name))->text();
    }
    return texts;
  }

  // Holds every fixture and patch file for the whole run and is removed with the test object.
  QTemporaryDir dir_;
  // Filled by RecordOpenedUrl while StatusLineLinksToThePatch has its handler set.
  std::vector<QUrl> opened_urls_;
};

}  // namespace
}  // namespace zureruz

// QTEST_MAIN creates the QApplication that widgets need and runs every private slot in turn. The
// moc include below is needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(zureruz::MainUnitTest)
#include "main_unit_test.moc"
