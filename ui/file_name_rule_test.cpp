/*
 * Checks FieldFileName, FirstCommandLineItem and QuoteChosenPath against tables of input text and
 * expected result. initTestCase builds a temporary folder holding old.csv, new.csv, spellcost.scp,
 * "my dir/new file.csv" and an empty "sub". It makes that folder the working folder so relative
 * names resolve there, and cleanupTestCase restores the previous one. Expand replaces "{dir}" with
 * the folder's path on both sides of each comparison. The last test ties QuoteChosenPath to
 * FieldFileName, so that the text shown for a chosen path is handed on as that path again.
 */
#include "ui/file_name_rule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace zureruz {
namespace {

using namespace Qt::Literals::StringLiterals;

// The test folder stands in for "{dir}" in the table below.
QString Expand(QString text, const QString& dir) { return text.replace(u"{dir}"_s, dir); }

class FileNameRuleTest : public QObject {
  Q_OBJECT

 private slots:
  // A folder with files and folders to name, made the working folder so that
  // relative names can be tested too.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    const QDir root(dir_.path());
    QVERIFY(root.mkpath(u"my dir"_s));
    QVERIFY(root.mkpath(u"sub"_s));
    for (const char* name : {"old.csv", "new.csv", "my dir/new file.csv", "spellcost.scp"}) {
      QFile file(root.filePath(QString::fromUtf8(name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Saved before the change so that cleanupTestCase can restore it for whatever runs after these
    // tests.
    previous_working_folder_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
  }

  void cleanupTestCase() { QDir::setCurrent(previous_working_folder_); }

  void FieldFileNameFollowsTheRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // 300 characters, used to show that neither function shortens a long name.
    const QString long_name(300, u'x');
    const QChar nul(u'\0');

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blank") << u"   "_s << QString();
    // The text holds quotes, so FirstCommandLineItem reads it. It skips every separator and quote
    // pair, leaving nothing.
    QTest::newRow("only separators and quote pairs") << u" \"\" \t\"\"  "_s << QString();
    // This row is relative, so it passes only because the working folder is the test folder.
    QTest::newRow("existing file, relative") << u"old.csv"_s << u"old.csv"_s;
    QTest::newRow("existing file, absolute") << u"{dir}/old.csv"_s << u"{dir}/old.csv"_s;
    QTest::newRow("existing file with spaces is kept whole")
        << u"{dir}/my dir/new file.csv"_s << u"{dir}/my dir/new file.csv"_s;
    QTest::newRow("existing folder gets a slash") << u"{dir}/my dir"_s << u"{dir}/my dir/"_s;
    QTest::newRow("existing folder with its slash") << u"{dir}/sub/"_s << u"{dir}/sub/"_s;
    QTest::newRow("relative folder") << u"sub"_s << u"sub/"_s;
    // '.' is the working folder itself, so it gets the slash too.
    QTest::newRow("working folder") << u"."_s << u"./"_s;
    QTest::newRow("wildcard matching a file is kept")
        << u"{dir}/my dir/new*.csv"_s << u"{dir}/my dir/new*.csv"_s;
    QTest::newRow("question mark matching a file is kept") << u"ol?.csv"_s << u"ol?.csv"_s;
    QTest::newRow("wildcard matching nothing is a new name")
        << u"{dir}/my dir/none*.csv"_s << u"{dir}/my dir/none*.csv"_s;
    // "my d*" matches only the folder "my dir", and only files count. The text is therefore a new
    // name and is kept whole.
    QTest::newRow("wildcard matching only a folder is a new name")
        << u"{dir}/my d*"_s << u"{dir}/my d*"_s;
    QTest::newRow("quoted existing file")
        << u"\"{dir}/my dir/new file.csv\""_s << u"{dir}/my dir/new file.csv"_s;
    QTest::newRow("quoted new file")
        << u"\"{dir}/my dir/patch out.txt\""_s << u"{dir}/my dir/patch out.txt"_s;
    // The quotes are part of the text, so it names no folder. It goes through the item reader,
    // which drops the quotes and appends no slash.
    QTest::newRow("quoted folder gets no slash") << u"\"{dir}/my dir\""_s << u"{dir}/my dir"_s;
    QTest::newRow("quoted name and a second item") << u"\"a b.txt\" c.txt"_s << u"a b.txt"_s;
    // Traced: 'a', then the quoted stretch 'b c', then the space ends the item, giving "ab c"; "
    // d" is dropped.
    QTest::newRow("unquoted quote in a new name reads items") << u"a\"b c\" d"_s << u"ab c"_s;
    // A new name typed without quotes is the whole text, trimmed of codes
    // 1 to 32 at both ends: its first item could name another, existing file.
    QTest::newRow("new file in a folder with a space")
        << u"{dir}/my dir/patch.txt"_s << u"{dir}/my dir/patch.txt"_s;
    QTest::newRow("new name whose first word is an existing file")
        << u"{dir}/old.csv on patch.txt"_s << u"{dir}/old.csv on patch.txt"_s;
    QTest::newRow("new name whose first word is an existing folder")
        << u"{dir}/sub notes.txt"_s << u"{dir}/sub notes.txt"_s;
    // This folder is never created, so the text is a new name kept whole.
    QTest::newRow("Cyrillic folder and name with spaces")
        << u"{dir}/Папка с пробелами/мой патч.txt"_s << u"{dir}/Папка с пробелами/мой патч.txt"_s;
    QTest::newRow("blanks at both ends are trimmed") << u"  new.txt more  "_s << u"new.txt more"_s;
    QTest::newRow("tabs and line ends at both ends are trimmed")
        << u"\t\r\nnew patch.txt\n"_s << u"new patch.txt"_s;
    // Code 1 lies inside the trimmed range 1 to 32, yet only the ends are trimmed.
    QTest::newRow("code 1 at the ends is trimmed, inside kept")
        << u"\u0001a\u0001b\u0001"_s << u"a\u0001b"_s;
    QTest::newRow("tab inside is kept") << u"a.txt\tb.txt"_s << u"a.txt\tb.txt"_s;
    // U+00A0 has code 160, above 32, so it is not trimmed.
    QTest::newRow("no-break space at the end is kept") << u"a b\u00A0"_s << u"a b\u00A0"_s;
    QTest::newRow("NUL ends the text") << QString(u"ab"_s + nul + u"cd"_s) << u"ab"_s;
    QTest::newRow("NUL ends the text, then trimmed")
        << QString(u" a b "_s + nul + u"cd"_s) << u"a b"_s;
    // With a NUL in the text the file system is not asked. Even an existing name therefore goes
    // through the cut-and-trim path, here giving old.csv.
    QTest::newRow("NUL after an existing file's name")
        << QString(u"old.csv"_s + nul) << u"old.csv"_s;
    QTest::newRow("Cyrillic name") << u"словарь.scp x"_s << u"словарь.scp x"_s;
    QTest::newRow("long new name is not cut")
        << QString(long_name + u" tail"_s) << QString(long_name + u" tail"_s);
    // The quotes make the item reader keep the inner space and all 300 characters.
    QTest::newRow("long quoted name is not cut")
        << QString(u"\""_s + long_name + u" a\""_s) << QString(long_name + u" a"_s);
  }

  void FieldFileNameFollowsTheRule() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(FieldFileName(Expand(text, dir_.path())), Expand(expected, dir_.path()));
  }

  // The item reader that quoted texts go through.
  void FirstCommandLineItemReadsLikeACommandLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString long_name(300, u'x');
    const QChar nul(u'\0');

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("only separators and quote pairs") << u" \"\" \t\"\"  "_s << QString();
    // A plain space separates items, so a folder name with a space is cut here; FieldFileName
    // avoids this for unquoted texts.
    QTest::newRow("first word of a folder with a space") << u"/d/my dir/p.txt"_s << u"/d/my"_s;
    QTest::newRow("leading blanks and a second item") << u"  new.txt more"_s << u"new.txt"_s;
    QTest::newRow("tab separates") << u"a.txt\tb.txt"_s << u"a.txt"_s;
    QTest::newRow("line feed separates") << u"a.txt\nb.txt"_s << u"a.txt"_s;
    QTest::newRow("code 1 separates") << u"a\u0001b"_s << u"a"_s;
    QTest::newRow("no-break space does not separate") << u"a\u00A0b c"_s << u"a\u00A0b"_s;
    // Quoted and unquoted runs join into one item until an unquoted separator: "ab", then "c d",
    // then "ef".
    QTest::newRow("quoted and unquoted pieces join") << u"ab\"c d\"ef g"_s << u"abc def"_s;
    QTest::newRow("unclosed quote runs to the end") << u"\"a b c"_s << u"a b c"_s;
    QTest::newRow("leading quote pairs are skipped") << u"\"\"\"\"x y"_s << u"x"_s;
    QTest::newRow("quote pairs between separators") << u"\"\" \"\" x y"_s << u"x"_s;
    // The leading pair is skipped. The next quote is followed by 'a', not by a quote, so it opens
    // the stretch "a b".
    QTest::newRow("pair then a quoted stretch") << u"\"\"\"a b\" c"_s << u"a b"_s;
    QTest::newRow("empty quotes inside an item") << u"a\"\"b c"_s << u"ab"_s;
    // After the leading pair the item starts at 'a'. The later "" is an empty stretch that adds
    // nothing, and the space ends the item.
    QTest::newRow("quotes are only a pair at the start") << u"\"\"a\"\" b"_s << u"a"_s;
    QTest::newRow("NUL ends the text") << QString(u"ab"_s + nul + u"cd"_s) << u"ab"_s;
    // The NUL ends the text inside the open stretch, which runs to that end and keeps the trailing
    // space.
    QTest::newRow("NUL inside quotes ends the text")
        << QString(u"\"a "_s + nul + u"b\""_s) << u"a "_s;
    QTest::newRow("Cyrillic name") << u"словарь.scp x"_s << u"словарь.scp"_s;
    QTest::newRow("long name is not cut") << QString(long_name + u" tail"_s) << long_name;
  }

  void FirstCommandLineItemReadsLikeACommandLine() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(FirstCommandLineItem(text), expected);
  }

  void QuoteChosenPathQuotesPathsWithSpaces_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no space") << u"/a/b.csv"_s << u"/a/b.csv"_s;
    QTest::newRow("space") << u"/a b/c.csv"_s << u"\"/a b/c.csv\""_s;
    QTest::newRow("already quoted") << u"\"/a b/c.csv\""_s << u"\"/a b/c.csv\""_s;
    // Only a leading quote counts as already quoted, so this path is wrapped and keeps its own
    // quote.
    QTest::newRow("quote only at the end") << u"/a b\""_s << u"\"/a b\"\""_s;
    // Only the space character leads to quoting.
    QTest::newRow("tab is not a space") << u"/a\tb"_s << u"/a\tb"_s;
  }

  void QuoteChosenPathQuotesPathsWithSpaces() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(QuoteChosenPath(path), expected);
  }

  // What a field shows for a chosen path is handed on as that path again.
  void ChosenPathRoundTrips_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("existing file with spaces") << u"{dir}/my dir/new file.csv"_s;
    QTest::newRow("new file with spaces") << u"{dir}/my dir/patch out.txt"_s;
    QTest::newRow("new file without spaces") << u"{dir}/sub/patch.txt"_s;
  }

  void ChosenPathRoundTrips() {
    QFETCH(QString, path);
    const QString full = Expand(path, dir_.path());
    // A path with a space is wrapped in quotes, which names no file, so the item reader strips the
    // quotes again. A path without a space passes through as is.
    QCOMPARE(FieldFileName(QuoteChosenPath(full)), full);
  }

 private:
  QTemporaryDir dir_;
  QString previous_working_folder_;
};

}  // namespace
}  // namespace zureruz

// No window is needed here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(zureruz::FileNameRuleTest)
#include "file_name_rule_test.moc"
