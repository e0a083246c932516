#include "ui/main_unit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "patchgen/errors.h"
#include "ui/error_box.h"
#include "ui/file_name_edit.h"
#include "ui/modal_watcher.h"

namespace zureruz {
namespace {

using namespace Qt::Literals::StringLiterals;
using patchgen::PatchJob;
using patchgen::PatchOptions;
using patchgen::PatchSummary;

// A table: six preamble lines, the second holding the column count, then the
// records, every line ended with CR LF.
QByteArray Table(const char* column_count, std::initializer_list<const char*> records) {
  QByteArray bytes = "Spells\r\n";
  bytes += column_count;
  bytes += "\r\n\r\n\r\n\r\n\r\n";
  for (const char* record : records) bytes += QByteArray(record) + "\r\n";
  return bytes;
}

const QByteArray kDictionary = "[spell 7]\r\nname=Fireball\r\n[spell 9]\r\nname=Frost\r\n";

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<cannot read " + path.toUtf8() + ">");
  return file.readAll();
}

std::string Bytes(const QString& name) { return QFile::encodeName(name).toStdString(); }

// The engine's own outcome for `job`: the patch bytes, or the error message.
struct EngineOutcome {
  QByteArray patch;
  QString error;
};

EngineOutcome RunEngine(PatchJob job, const QString& patch_file) {
  EngineOutcome outcome;
  job.patch_file = Bytes(patch_file);
  try {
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
  TForm1::PatchRunner runner() {
    return [this](const PatchJob& job, const PatchOptions& options) {
      jobs_.push_back(job);
      ++started_;
      options.progress(50, 200);
      gate_.acquire();
      PatchSummary summary;
      summary.changed = 3;
      summary.added = 1;
      return summary;
    };
  }

  void Finish(int runs = 1) { gate_.release(runs); }
  int started() const { return started_; }
  const std::vector<PatchJob>& jobs() const { return jobs_; }  // read only once a run ended

 private:
  QSemaphore gate_;
  std::atomic<int> started_{0};
  std::vector<PatchJob> jobs_;
};

class MainUnitTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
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
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    QVERIFY(form.font().pixelSize() <= 11);
  }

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

  void ButtonSitsWhereDesignedAndTakesNoFocus() {
    TForm1 form;
    auto* button = form.findChild<QPushButton*>(u"JvSBprocess"_s);
    QVERIFY(button != nullptr);
    QCOMPARE(button->geometry(), QRect(2, 104, 225, 25));
    QCOMPARE(button->text(), u"...::: process it :::..."_s);
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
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
    QVERIFY2(label->x() >= 0, qPrintable(u"label starts at %1"_s.arg(label->x())));
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
    QVERIFY(label->height() >= label->fontMetrics().height());
    QVERIFY(label->geometry().right() < edit->x());
    QVERIFY(label->y() >= edit->y() - 2 &&
            label->geometry().bottom() <= edit->geometry().bottom() + 2);
  }

  void TabMovesThroughTheFieldsInOrder() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QStringList order = {u"JvFilenameSource1"_s, u"JvFilenameSource2"_s,
                               u"JvFilenameDestination"_s, u"JvFilenameLib"_s,
                               u"JvFilenameSource1"_s};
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
    QTest::addColumn<QStringList>("texts");  // old, new, patch, dictionary
    QTest::addColumn<QStringList>("job");    // old, new, patch, dictionary
    QTest::newRow("plain names") << QStringList{u"{dir}/old.csv"_s, u"{dir}/new.csv"_s,
                                                u"{dir}/out.txt"_s, u"{dir}/spellcost.scp"_s}
                                 << QStringList{u"{dir}/old.csv"_s, u"{dir}/new.csv"_s,
                                                u"{dir}/out.txt"_s, u"{dir}/spellcost.scp"_s};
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
                       u"{dir}/my"_s, u"{dir}/my dir/spell cost.scp"_s};
    QTest::newRow("folder name") << QStringList{u""_s, u"{dir}/my dir"_s, u"p.txt"_s, u"d"_s}
                                 << QStringList{u""_s, u"{dir}/my dir/"_s, u"p.txt"_s, u"d"_s};
  }

  void ClickBuildsTheJobFromTheFields() {
    QFETCH(QStringList, texts);
    QFETCH(QStringList, job);
    HeldRunner runner;
    TForm1 held_form(nullptr, runner.runner());
    const auto let_go = qScopeGuard([&] { runner.Finish(); });
    held_form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&held_form));
    FillFields(held_form, texts);
    QTest::mouseClick(held_form.JvSBprocess, Qt::LeftButton);
    runner.Finish();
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

  void ClickWritesThePatch() {
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, expected_part);
    QFETCH(QString, status);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillFields(form, texts);
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QVERIFY(!form.JvSBprocess->isEnabled());  // until the run has ended
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QVERIFY(!form.running());

    const QString patch_file = Expand(texts[2]).remove(u'"');
    PatchJob job;
    job.old_table = Bytes(Expand(texts[0]).trimmed().remove(u'"'));
    job.new_table = Bytes(Expand(texts[1]).remove(u'"'));
    job.dictionary = Bytes(Expand(texts[3]).remove(u'"'));
    const EngineOutcome engine = RunEngine(job, dir_.filePath(u"engine.txt"_s));
    QCOMPARE(engine.error, QString());
    const QByteArray patch = ReadBytes(patch_file);
    QCOMPARE(patch, engine.patch);
    QVERIFY2(patch.contains(expected_part), patch.constData());
    QVERIFY(patch.endsWith("; Patch generated successfuly\r\n"));
    QCOMPARE(StatusLine(form)->toolTip(), Expand(status));
    QVERIFY(StatusLine(form)->isVisible());
    QVERIFY(!form.findChild<QProgressBar*>(u"progressBar"_s)->isVisible());
  }

  void ErrorShowsABoxAndTheWindowGoesOn_data() {
    QTest::addColumn<QString>("new_table");
    QTest::addColumn<QString>("message");  // empty: the engine's own message
    QTest::newRow("bad field") << u"{dir}/bad.csv"_s << u"'x' is not a valid integer value."_s;
    QTest::newRow("missing new table") << u"{dir}/missing.csv"_s << QString();
    QTest::newRow("folder as new table") << u"{dir}/my dir"_s << QString();
    QTest::newRow("patch file is the new table") << u"{dir}/p_same.txt"_s << QString();
  }

  void ErrorShowsABoxAndTheWindowGoesOn() {
    QFETCH(QString, new_table);
    QFETCH(QString, message);
    const QStringList texts = {u"{dir}/old.csv"_s, new_table,
                               new_table.endsWith(u"p_same.txt"_s) ? new_table : u"{dir}/pe.txt"_s,
                               u"{dir}/spellcost.scp"_s};
    if (new_table.endsWith(u"p_same.txt"_s)) Write(u"p_same.txt"_s, Table("n=4", {"7,1,2,3"}));
    if (message.isEmpty()) {
      PatchJob job;
      job.old_table = Bytes(Expand(texts[0]));
      job.new_table = Bytes(FieldName(Expand(texts[1])));
      job.dictionary = Bytes(Expand(texts[3]));
      const EngineOutcome engine = RunEngine(job, Expand(texts[2]));
      QVERIFY(!engine.error.isEmpty());
      message = ErrorBoxText(engine.error);
    }

    std::vector<testing::SeenMessageBox> boxes;
    testing::ModalWatcher watcher(
        [&](QWidget* widget) { boxes.push_back(testing::RecordAndClose(widget)); });
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FillFields(form, texts);
    const QStringList shown = FieldTexts(form);
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_COMPARE(boxes.size(), size_t{1});
    QCOMPARE(boxes[0].class_name, u"QMessageBox"_s);
    QCOMPARE(boxes[0].text, message);
    QCOMPARE(boxes[0].title, u"ui_main_unit_test"_s);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QCOMPARE(FieldTexts(form), shown);
    QVERIFY(StatusLine(form)->toolTip().startsWith(u"Stopped: "_s));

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
    const auto let_go = qScopeGuard([&] { runner.Finish(1000); });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* progress = form.findChild<QProgressBar*>(u"progressBar"_s);
    QVERIFY(progress != nullptr);
    QVERIFY(!progress->isVisible());

    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QVERIFY(form.running());
    QVERIFY(!form.JvSBprocess->isEnabled());
    QVERIFY(progress->isVisible());
    QVERIFY(!StatusLine(form)->isVisible());
    QTRY_COMPARE(progress->value() * 1.0 / progress->maximum(), 0.25);
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    form.JvSBprocessClick();
    QTest::qWait(50);  // room for a wrongly started second run to show up
    QCOMPARE(runner.started(), 1);

    runner.Finish();
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QVERIFY(!form.running());
    QVERIFY(!progress->isVisible());
    QVERIFY(StatusLine(form)->isVisible());
    QCOMPARE(StatusLine(form)->toolTip(), u"3 spells changed, 1 new: spell_diff.txt"_s);
    QCOMPARE(runner.started(), 1);

    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_COMPARE(runner.started(), 2);
    runner.Finish();
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
  }

  void LongStatusIsShortenedToFit() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString name = u"a_rather_long_patch_file_name_that_cannot_fit.txt"_s;
    FillFields(form, {u""_s, u"{dir}/new.csv"_s, u"{dir}/"_s + name, u"{dir}/spellcost.scp"_s});
    QTest::mouseClick(form.JvSBprocess, Qt::LeftButton);
    QTRY_VERIFY(form.JvSBprocess->isEnabled());
    QLabel* status = StatusLine(form);
    QCOMPARE(status->toolTip(), u"3 spells changed, 0 new: "_s + name);
    QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) <= status->width());
    QVERIFY(status->text().contains(u'…'));
  }

 private:
  void Write(const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
  }

  QString Expand(QString text) const { return text.replace(u"{dir}"_s, dir_.path()); }

  // What the field hands on for the unquoted names used here.
  static QString FieldName(const QString& path) {
    return QFileInfo(path).isDir() ? path + u'/' : path;
  }

  static QLineEdit* Edit(const TForm1& form, const QString& name) {
    auto* field = form.findChild<FileNameEdit*>(name);
    return field == nullptr ? nullptr : field->line_edit();
  }

  static QLabel* StatusLine(const TForm1& form) { return form.findChild<QLabel*>(u"statusLine"_s); }

  // Types the texts into the four fields, top to bottom, as a user would.
  void FillFields(TForm1& form, const QStringList& texts) {
    const QStringList names = {u"JvFilenameSource1"_s, u"JvFilenameSource2"_s,
                               u"JvFilenameDestination"_s, u"JvFilenameLib"_s};
    for (qsizetype i = 0; i < names.size(); ++i) {
      QLineEdit* edit = Edit(form, names[i]);
      QVERIFY(edit != nullptr);
      edit->setFocus();
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(edit, Expand(texts[i]));
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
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

  QTemporaryDir dir_;
};

}  // namespace
}  // namespace zureruz

QTEST_MAIN(zureruz::MainUnitTest)
#include "main_unit_test.moc"
