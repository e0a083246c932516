/*
 * Tests the error_box helpers with Qt Test, where each _data slot builds named rows that the
 * matching slot fetches and compares. The last two slots show a real box: a ModalWatcher passes
 * each modal widget to a callback that stores it as a SeenMessageBox, and the test checks its
 * text, title, icon and buttons.
 */
#include "ui/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTest>
#include <string>
#include <vector>

#include "ui/modal_watcher.h"

namespace zureruz {
namespace {

using namespace Qt::Literals::StringLiterals;

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void ApplicationTitleComesFromTheProgramFile_data() {
    QTest::addColumn<QString>("program_path");
    QTest::addColumn<QString>("expected");
    // The folder is dropped at the last slash, the extension at the period, and the letters after
    // the first are lowered.
    QTest::newRow("upper case with extension") << u"C:/tools/MY_TOOL.EXE"_s << u"My_tool"_s;
    QTest::newRow("lower case first letter stays") << u"/usr/bin/zureruz"_s << u"zureruz"_s;
    QTest::newRow("cut at the first period") << u"/opt/Zu.re.ruz"_s << u"Zu"_s;
    // The folder is removed before the period is searched for, so the period in "a.b" does not
    // count.
    QTest::newRow("period in the folder does not count") << u"/opt/a.b/Tool"_s << u"Tool"_s;
    QTest::newRow("mixed case") << u"/x/ZuReRuZ"_s << u"Zureruz"_s;
    QTest::newRow("no folder") << u"ZURERUZ.exe"_s << u"Zureruz"_s;
    // toLower works beyond ASCII, unlike Capitalized.
    QTest::newRow("Cyrillic") << u"/x/ЗУРЕРУЗ"_s << u"Зуреруз"_s;
    // The period is at index 0, so the name is cut to nothing.
    QTest::newRow("name starting with a period") << u"/x/.hidden"_s << QString();
    QTest::newRow("empty") << QString() << QString();
  }

  void ApplicationTitleComesFromTheProgramFile() {
    QFETCH(QString, program_path);
    QFETCH(QString, expected);
    QCOMPARE(ApplicationTitle(program_path), expected);
  }

  void ErrorBoxTextEndsWithAPeriod_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("conversion error")
        << u"'x' is not a valid integer value"_s << u"'x' is not a valid integer value."_s;
    QTest::newRow("empty stays empty") << QString() << QString();
    QTest::newRow("ends with a period") << u"Done."_s << u"Done."_s;
    // These endings all have codes at or below the period's, so they get no period.
    QTest::newRow("ends with an apostrophe") << u"bad 'x'"_s << u"bad 'x'"_s;
    QTest::newRow("ends with a closing parenthesis") << u"bad (x)"_s << u"bad (x)"_s;
    QTest::newRow("ends with an exclamation mark") << u"bad!"_s << u"bad!"_s;
    QTest::newRow("ends with a space") << u"bad "_s << u"bad "_s;
    QTest::newRow("ends with a hyphen") << u"bad -"_s << u"bad -"_s;
    // The slash's code is one above the period's, so a period is added.
    QTest::newRow("ends with a slash, just above the period") << u"a/"_s << u"a/."_s;
    QTest::newRow("ends with a digit") << u"line 7"_s << u"line 7."_s;
    // A colon's code is above the period's, so it gets a period.
    QTest::newRow("ends with a colon") << u"file:"_s << u"file:."_s;
    QTest::newRow("ends with a Cyrillic letter") << u"ошибка"_s << u"ошибка."_s;
  }

  void ErrorBoxTextEndsWithAPeriod() {
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QCOMPARE(ErrorBoxText(message), expected);
  }

  void DisplayTextKeepsEveryByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ASCII") << QByteArray("'12 x' is not") << u"'12 x' is not"_s;
    // The two bytes are valid UTF-8 and decode to one Cyrillic letter.
    QTest::newRow("UTF-8") << QByteArray("'\xd0\xb0' bad") << u"'а' bad"_s;
    // These bytes are not valid UTF-8, so each byte becomes one Latin-1 character.
    QTest::newRow("not UTF-8: one character per byte")
        << QByteArray("'\xe0\xe1' bad") << u"'\u00e0\u00e1' bad"_s;
    // The explicit length 3 keeps the NUL, which would otherwise end the literal.
    QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QString(u"a"_s + QChar(u'\0') + u"b"_s);
  }

  void DisplayTextKeepsEveryByte() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(DisplayText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))),
             expected);
  }

  void WithVisibleNulDrawsEveryNul_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QChar nul(u'\0');
    QTest::newRow("no NUL") << u"'2x' is bad"_s << u"'2x' is bad"_s;
    QTest::newRow("NUL inside") << QString(u"'1"_s + nul + u"x'"_s) << u"'1\u2400x'"_s;
    QTest::newRow("NULs at both ends") << QString(nul + u"a"_s + nul) << u"\u2400a\u2400"_s;
    // Only NUL is replaced; ESC, BEL and DEL pass through.
    QTest::newRow("other control characters stay")
        << u"a\u001b[2J\u0007\u007f"_s << u"a\u001b[2J\u0007\u007f"_s;
  }

  void WithVisibleNulDrawsEveryNul() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(WithVisibleNul(text), expected);
  }

  void CapitalizedRaisesAFirstAsciiLetter_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file error") << u"cannot open new table 'n.csv': x"_s
                                << u"Cannot open new table 'n.csv': x"_s;
    QTest::newRow("already capital") << u"Unknown error"_s << u"Unknown error"_s;
    // An apostrophe is not a letter, so nothing changes.
    QTest::newRow("starts with an apostrophe") << u"'x' is bad"_s << u"'x' is bad"_s;
    QTest::newRow("empty") << QString() << QString();
    // Only the first character is raised, not later words.
    QTest::newRow("only the first letter") << u"the old table"_s << u"The old table"_s;
  }

  void CapitalizedRaisesAFirstAsciiLetter() {
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QCOMPARE(Capitalized(message), expected);
  }

  // The box with a sentence under its message, and a message that holds a NUL.
  void ShowErrorBoxShowsTheInformativeTextAndEveryCharacter() {
    std::vector<testing::SeenMessageBox> boxes;
    testing::ModalWatcher watcher(
        [&](QWidget* widget) { boxes.push_back(testing::RecordAndClose(widget)); });
    ShowErrorBox(nullptr,
                 QString(u"'1"_s + QChar(u'\0') + u"<b>x</b>' is not a valid integer value"_s),
                 u"The text is the id on line 8 of the old table 'old.csv'."_s);
    // Exactly one modal box is expected.
    QCOMPARE(boxes.size(), size_t{1});
    // The NUL is drawn as U+2400, the <b> tags stay literal, and a period is appended.
    QCOMPARE(boxes[0].text, u"'1\u2400<b>x</b>' is not a valid integer value."_s);
    // The informative text gets no added period.
    QCOMPARE(boxes[0].informative_text,
             u"The text is the id on line 8 of the old table 'old.csv'."_s);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
  }

  // The box itself, as the user meets it.
  void ShowErrorBoxShowsAStopBoxWithTheProgramTitle() {
    std::vector<testing::SeenMessageBox> boxes;
    testing::ModalWatcher watcher(
        [&](QWidget* widget) { boxes.push_back(testing::RecordAndClose(widget)); });
    ShowErrorBox(nullptr, u"'' is not a valid integer value"_s);
    QCOMPARE(boxes.size(), size_t{1});
    const testing::SeenMessageBox& box = boxes.front();
    QCOMPARE(box.class_name, u"QMessageBox"_s);
    QCOMPARE(box.text, u"'' is not a valid integer value."_s);
    // The title comes from the test program's own file name, whose lower-case first letter stays.
    QCOMPARE(box.title, u"ui_error_box_test"_s);
    QCOMPARE(box.title, ApplicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(box.icon, QMessageBox::Critical);
    // OK is the only button.
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }
};

}  // namespace
}  // namespace zureruz

// QTEST_MAIN runs every private slot. The moc include is needed because a Q_OBJECT class is
// defined in this .cpp.
QTEST_MAIN(zureruz::ErrorBoxTest)
#include "error_box_test.moc"
