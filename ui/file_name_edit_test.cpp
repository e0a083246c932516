/*
 * Drives FileNameEdit through its browse dialog, its keys, drops and path completion, and checks
 * NameFiltersFromFilter on its own. A DialogUser is made before each action that may open the
 * dialog. Its Answer reads what the dialog shows into a SeenDialog, then cancels or types a choice
 * and presses Open, so a test can compare both the dialog's settings and the field's text
 * afterwards. initTestCase builds a temporary tree with the folders "my dir" and "sub" and the
 * empty file "my dir/new file.csv", and Expand puts that tree's path in place of "{dir}" in the
 * tables.
 */
#include "ui/file_name_edit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <optional>

#include "ui/modal_watcher.h"

namespace zureruz {
namespace {

using namespace Qt::Literals::StringLiterals;

// What the browse dialog showed when it opened.
struct SeenDialog {
  QString title;
  QString folder;
  QString preset_name;
  QStringList filter_texts;  // as the filter box lists them
  QString selected_filter_text;
  // Both defaults differ from what BrowseOpensTheDialogAsDescribed expects (AnyFile and
  // AcceptOpen), so a dialog whose modes were never recorded cannot pass.
  QFileDialog::FileMode file_mode = QFileDialog::ExistingFile;
  QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptSave;
  QString default_suffix;
};

// Answers the browse dialog like a user: records it, then types `choice` as
// the file name and presses Open, or cancels when `choice` is empty.
class DialogUser {
 public:
  // An empty choice, the default, makes Answer cancel the dialog. The lambda hands each widget the
  // watcher passes it on to Answer.
  explicit DialogUser(QString choice = QString())
      : choice_(std::move(choice)), watcher_([this](QWidget* widget) { Answer(widget); }) {}

  // Tests expect 1 after a browse and 0 when no dialog may open.
  int dialogs() const { return watcher_.handled(); }
  const SeenDialog& seen() const { return seen_; }

 private:
  void Answer(QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    // Any other window is closed without being recorded.
    if (dialog == nullptr) {
      widget->close();
      return;
    }
    seen_.title = dialog->windowTitle();
    seen_.folder = dialog->directory().absolutePath();
    // Children are found by their object names. A lookup that finds nothing leaves that part of
    // seen_ empty, and the comparisons then report it.
    if (auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s))
      seen_.preset_name = name->text();
    if (auto* types = dialog->findChild<QComboBox*>(u"fileTypeCombo"_s)) {
      for (int i = 0; i < types->count(); ++i) seen_.filter_texts << types->itemText(i);
      seen_.selected_filter_text = types->currentText();
    }
    seen_.file_mode = dialog->fileMode();
    seen_.accept_mode = dialog->acceptMode();
    seen_.default_suffix = dialog->defaultSuffix();
    // Recording comes first, so seen() is filled whether the dialog is then cancelled or accepted.
    if (choice_.isEmpty()) {
      dialog->reject();
    } else {
      // Written over the preset name (typing would open the dialog's own
      // completion popup).
      auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
      if (name != nullptr) name->setText(choice_);
      auto* buttons = dialog->findChild<QDialogButtonBox*>(u"buttonBox"_s);
      QPushButton* open = buttons == nullptr ? nullptr : buttons->button(QDialogButtonBox::Open);
      if (open != nullptr && open->isEnabled()) {
        open->click();
      } else {
        dialog->reject();  // the test then sees the text unchanged
      }
    }
  }

  QString choice_;
  SeenDialog seen_;
  // Declared last, so it is built after choice_ and seen_, which Answer uses.
  testing::ModalWatcher watcher_;
};

class FileNameEditTest : public QObject {
  Q_OBJECT

 private slots:
  // Only these folders and this one file exist. Every other name in the tables, such as
  // sub/old.csv, is a file that does not exist yet.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    const QDir root(dir_.path());
    QVERIFY(root.mkpath(u"my dir"_s));
    QVERIFY(root.mkpath(u"sub"_s));
    QFile file(root.filePath(u"my dir/new file.csv"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }

  void NameFiltersFromFilterShowTheDescriptions_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one entry") << u"All CSV files (*.csv)|*.csv"_s
                               << QStringList{u"All CSV files (*.csv) (*.csv)"_s};
    QTest::newRow("description differs from pattern")
        << u"All CSV files (*.scv)|*.csv"_s << QStringList{u"All CSV files (*.scv) (*.csv)"_s};
    QTest::newRow("all files matches names without a period")
        << u"All files (*.*)|*.*"_s << QStringList{u"All files (*.*) (*)"_s};
    QTest::newRow("several entries and patterns")
        << u"Tables|*.csv;*.txt|Scripts|*.scp"_s
        << QStringList{u"Tables (*.csv *.txt)"_s, u"Scripts (*.scp)"_s};
    // A trailing description with no patterns after it yields no entry.
    QTest::newRow("description without pattern is dropped")
        << u"Tables|*.csv|Orphan"_s << QStringList{u"Tables (*.csv)"_s};
    QTest::newRow("empty") << QString() << QStringList();
  }

  void NameFiltersFromFilterShowTheDescriptions() {
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(NameFiltersFromFilter(filter), expected);
  }

  void BrowseOpensTheDialogAsDescribed_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("preset_name");
    QTest::addColumn<QStringList>("filter_texts");
    // sub exists but sub/old.csv does not, so the dialog opens in sub with old.csv preset. The box
    // lists the description alone, "(*.scv)" and all.
    QTest::newRow("new table field, folder of a new file")
        << u"All CSV files (*.scv)|*.csv"_s << u"{dir}/sub/old.csv"_s << u"{dir}/sub"_s
        << u"old.csv"_s << QStringList{u"All CSV files (*.scv)"_s};
    // FileName strips the quotes, so the folder is "my dir" even though the text starts with a
    // quote.
    QTest::newRow("quoted existing file")
        << u"All CSV files (*.csv)|*.csv"_s << u"\"{dir}/my dir/new file.csv\""_s
        << u"{dir}/my dir"_s << u"new file.csv"_s << QStringList{u"All CSV files (*.csv)"_s};
    // An empty filter falls back to kDefaultFilter. The text names a folder, which FileName ends
    // with '/', so no name is preset.
    QTest::newRow("default filter, folder named")
        << QString() << u"{dir}/my dir"_s << u"{dir}/my dir"_s << QString()
        << QStringList{u"All files (*.*)"_s};
    QTest::newRow("two entries, the first selected")
        << u"Scripts (*.scp)|*.scp|All files|*.*"_s << u"{dir}/sub/a.scp"_s << u"{dir}/sub"_s
        << u"a.scp"_s << QStringList{u"Scripts (*.scp)"_s, u"All files"_s};
  }

  void BrowseOpensTheDialogAsDescribed() {
    QFETCH(QString, filter);
    QFETCH(QString, text);
    QFETCH(QString, folder);
    QFETCH(QString, preset_name);
    QFETCH(QStringList, filter_texts);
    FileNameEdit field;
    field.setFilter(filter);
    field.setText(Expand(text));
    field.show();
    // With no choice the user cancels, which is why the text must come back unchanged at the end.
    DialogUser user;
    QTest::mouseClick(field.browse_button(), Qt::LeftButton);
    QCOMPARE(user.dialogs(), 1);
    QCOMPARE(user.seen().title, u"Browse"_s);
    QCOMPARE(user.seen().folder, Expand(folder));
    QCOMPARE(user.seen().preset_name, preset_name);
    QCOMPARE(user.seen().filter_texts, filter_texts);
    QCOMPARE(user.seen().selected_filter_text, filter_texts.first());
    QCOMPARE(user.seen().file_mode, QFileDialog::AnyFile);
    QCOMPARE(user.seen().accept_mode, QFileDialog::AcceptOpen);
    QCOMPARE(user.seen().default_suffix, QString());
    QCOMPARE(field.text(), Expand(text));  // cancelled: unchanged
  }

  void AltDownBrowsesAndAChoiceBecomesTheText_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("expected_text");
    // A choice holding a space is shown quoted, and FileName hands back the bare path, as the last
    // comparison checks.
    QTest::newRow("new file with a space is quoted")
        << u"{dir}/my dir/patch out.txt"_s << u"\"{dir}/my dir/patch out.txt\""_s;
    QTest::newRow("existing file with a space is quoted")
        << u"{dir}/my dir/new file.csv"_s << u"\"{dir}/my dir/new file.csv\""_s;
    // The default suffix is empty, so "patch" stays without an extension.
    QTest::newRow("no extension is added") << u"{dir}/sub/patch"_s << u"{dir}/sub/patch"_s;
  }

  void AltDownBrowsesAndAChoiceBecomesTheText() {
    QFETCH(QString, choice);
    QFETCH(QString, expected_text);
    FileNameEdit field;
    // This starting text differs from every choice, so a text left unchanged fails the comparison.
    field.setText(u"spell_diff.txt"_s);
    field.show();
    DialogUser user(Expand(choice));
    // Alt+Down is sent to the line edit, not the button, and must still open the dialog.
    QTest::keyClick(field.line_edit(), Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(user.dialogs(), 1);
    QCOMPARE(field.text(), Expand(expected_text));
    QCOMPARE(field.FileName(), Expand(choice));
  }

  void PlainDownDoesNotBrowse() {
    FileNameEdit field;
    field.show();
    DialogUser user;
    QTest::keyClick(field.line_edit(), Qt::Key_Down);
    // Down alone and Ctrl+Down are both tried, so only the Alt modifier may open the dialog.
    QTest::keyClick(field.line_edit(), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(user.dialogs(), 0);
  }

  // With no usable folder in the text, the dialog starts where the last
  // choice in this field was made.
  void BrowseStartsInTheLastChosenFolder() {
    FileNameEdit field;
    field.show();
    {
      DialogUser user(Expand(u"{dir}/my dir/patch out.txt"_s));
      field.Browse();
      QCOMPARE(user.dialogs(), 1);
    }
    // /no_such_folder does not exist, so the text's own folder is unusable and the remembered one
    // is used, while x.csv is still preset.
    field.setText(u"/no_such_folder/x.csv"_s);
    DialogUser user;
    field.Browse();
    QCOMPARE(user.dialogs(), 1);
    QCOMPARE(user.seen().folder, Expand(u"{dir}/my dir"_s));
    QCOMPARE(user.seen().preset_name, u"x.csv"_s);
    QCOMPARE(field.text(), u"/no_such_folder/x.csv"_s);
  }

  void DroppedFileBecomesTheText_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("on_button");
    QTest::addColumn<QString>("expected_text");
    const QUrl spaced = QUrl::fromLocalFile(Expand(u"{dir}/my dir/new file.csv"_s));
    const QUrl plain = QUrl::fromLocalFile(Expand(u"{dir}/sub"_s));
    const QUrl web(u"https://example.org/a.csv"_s);
    QTest::newRow("file with a space, quoted")
        << QList<QUrl>{spaced} << false << u"\"{dir}/my dir/new file.csv\""_s;
    // The first URL decides even when a later one holds a space.
    QTest::newRow("first of several") << QList<QUrl>{plain, spaced} << false << u"{dir}/sub"_s;
    // A URL that is not a local file is passed over for the next local one.
    QTest::newRow("first local one") << QList<QUrl>{web, plain} << false << u"{dir}/sub"_s;
    QTest::newRow("on the browse button")
        << QList<QUrl>{spaced} << true << u"\"{dir}/my dir/new file.csv\""_s;
    // With only a web URL nothing is accepted and the old text stays.
    QTest::newRow("no local file on the button: ignored")
        << QList<QUrl>{web} << true << u"old text"_s;
  }

  void DroppedFileBecomesTheText() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, on_button);
    QFETCH(QString, expected_text);
    FileNameEdit field;
    field.setText(u"old text"_s);
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    QMimeData data;
    data.setUrls(urls);
    data.setText(urls.first().toString());  // file managers offer text as well
    // The target only sets the drop position. For the button the events go to the field itself;
    // otherwise they go to the line edit.
    QWidget* target = on_button ? static_cast<QWidget*>(field.browse_button()) : field.line_edit();
    const QPoint where = target->rect().center();

    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on_button ? static_cast<QWidget*>(&field) : target, &enter);
    // Only rows with a local file change the text, so this also says whether the enter event must
    // be accepted.
    const bool local = expected_text != u"old text"_s;
    QCOMPARE(enter.isAccepted(), local);
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on_button ? static_cast<QWidget*>(&field) : target, &drop);
    QCOMPARE(field.text(), Expand(expected_text));
  }

  // Typed a folder at a time, as a user who reads the offers would; each
  // folder is listed when its name has been typed.
  void TypingCompletesPaths() {
    FileNameEdit field;
    field.show();
    QVERIFY(QTest::qWaitForWindowActive(&field));
    field.line_edit()->setFocus();
    QTRY_VERIFY(field.line_edit()->hasFocus());
    QCompleter* completer = field.line_edit()->completer();
    QVERIFY(completer != nullptr);
    QVERIFY(qobject_cast<QFileSystemModel*>(completer->model()) != nullptr);
    // The path is split on '/'. Each slash is followed by a wait until the completer lists that
    // folder's entries, and only then is the next name typed.
    for (const QString& folder : dir_.path().split(u'/', Qt::SkipEmptyParts)) {
      QTest::keyClicks(field.line_edit(), u"/"_s);
      QTRY_VERIFY(completer->completionCount() > 0);
      QTest::keyClicks(field.line_edit(), folder);
    }
    QTest::keyClicks(field.line_edit(), u"/"_s);
    QTRY_VERIFY(completer->completionCount() > 0);
    // "my d" matches only "my dir", since the tree's other entry is "sub".
    QTest::keyClicks(field.line_edit(), u"my d"_s);
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->currentCompletion(), Expand(u"{dir}/my dir"_s));
  }

 private:
  // The parameter is a copy, so replacing every "{dir}" leaves the caller's string alone.
  QString Expand(QString text) const { return text.replace(u"{dir}"_s, dir_.path()); }

  QTemporaryDir dir_;
};

}  // namespace
}  // namespace zureruz

// QTEST_MAIN builds a full application, which the widgets and dialogs here need.
QTEST_MAIN(zureruz::FileNameEditTest)
#include "file_name_edit_test.moc"
