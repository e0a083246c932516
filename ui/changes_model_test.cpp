/*
 * Tests ChangesModel against the SmallPair fixture. Most tests load the patch's whole change list
 * through Load, which also attaches a RecordLookup on the given old table. They then check the
 * display texts read back with ShownRows, ShownColumn or Cells. The data-driven tests pair a _data
 * function with the test of the same name through QTest. Together they cover columns and headers,
 * lazy fetching of old values, filtering, sorting, errors from bad old tables, and parts appended
 * from a ChangeListReader.
 */
#include "ui/changes_model.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "patchgen/record_lookup.h"
#include "ui/change_list.h"
#include "ui/changes_fixture.h"

namespace zureruz {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::ShownColumn;
using testing::ShownRows;
using testing::SmallPair;
using testing::Table;

class ChangesModelTest : public QObject {
  Q_OBJECT

 private slots:
  // Every test needs the generated patch, so a failed fixture stops the run here.
  void initTestCase() { QVERIFY(pair_.ok()); }

  void RowsHoldIdsNamesAndOldAndNewValues() {
    ChangesModel model;
    Load(model, pair_.old_table());
    QCOMPARE(model.columnCount(), 5);
    QCOMPARE(ShownRows(model), SmallPair::ExpectedRows());
    const QStringList headers = {u"Spell id"_s, u"Spell name"_s, u"Column"_s, u"Old value"_s,
                                 u"New value"_s};
    for (int column = 0; column < headers.size(); ++column) {
      QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), headers[column]);
    }
  }

  // Old values are read when a cell of their record is asked for, a record at
  // a time, and kept.
  void OldValuesAreFetchedOnlyForCellsShown() {
    ChangesModel model;
    Load(model, pair_.old_table());
    QCOMPARE(model.fetched_records(), 0);
    // A new-value cell reads only the patch, so nothing is fetched.
    QCOMPARE(model.data(model.index(0, ChangesModel::kNewValue)).toString(), u"25"_s);
    QCOMPARE(model.fetched_records(), 0);
    // Row 6 is spell 12's column 3. Its old value fetches record 12, so row 5, in the same record,
    // then needs no further read.
    QCOMPARE(model.data(model.index(6, ChangesModel::kOldValue)).toString(), u"5"_s);
    QCOMPARE(model.fetched_records(), 1);
    QCOMPARE(model.data(model.index(5, ChangesModel::kOldValue)).toString(), u"5"_s);
    QCOMPARE(model.fetched_records(), 1);
  }

  // Filtering by id or name needs no old value; only ordering by old value
  // fetches them all.
  void OnlySortingByOldValueFetchesEveryOldValue_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("fetched");
    QTest::newRow("filter by name") << -1 << u"fire"_s << 0;
    QTest::newRow("sort by id") << int(ChangesModel::kId) << QString() << 0;
    QTest::newRow("sort by new value") << int(ChangesModel::kNewValue) << QString() << 0;
    // Records 7, 8 and 12 are all visited. Spell 8 is settled as new without a read, yet it
    // counts, since fetched_records counts every state but unfetched.
    QTest::newRow("sort by old value") << int(ChangesModel::kOldValue) << QString() << 3;
    // Filter "12" leaves a single record, so only it is fetched.
    QTest::newRow("sort filtered rows by old value")
        << int(ChangesModel::kOldValue) << u"12"_s << 1;
  }

  void OnlySortingByOldValueFetchesEveryOldValue() {
    QFETCH(int, column);
    QFETCH(QString, filter);
    QFETCH(int, fetched);
    ChangesModel model;
    Load(model, pair_.old_table());
    model.SetFilter(filter);
    model.sort(column);
    QCOMPARE(model.fetched_records(), fetched);
  }

  void FilterMatchesIdsAndNames_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("ids");  // the shown rows' ids
    QTest::newRow("empty") << QString() << u"7 7 8 8 8 12 12"_s;
    QTest::newRow("blank") << u"   "_s << u"7 7 8 8 8 12 12"_s;
    QTest::newRow("whole id") << u"8"_s << u"8 8 8"_s;
    QTest::newRow("part of an id") << u"2"_s << u"12 12"_s;
    // Of the ids 7, 8 and 12 only 12 contains "1", and no name does.
    QTest::newRow("digit in several ids") << u"1"_s << u"12 12"_s;
    QTest::newRow("id with blanks around") << u" 12 "_s << u"12 12"_s;
    QTest::newRow("name, other case") << u"fIRE"_s << u"7 7"_s;
    QTest::newRow("Cyrillic name, other case") << u"ЛЕДЯН"_s << u"12 12"_s;
    QTest::newRow("name of a new spell") << u"unkn"_s << u"8 8 8"_s;
    QTest::newRow("nothing matches") << u"zz"_s << QString();
    // Spell 9 is unchanged, so no listed record carries its name.
    QTest::newRow("name of an unchanged spell") << u"Frost"_s << QString();
  }

  void FilterMatchesIdsAndNames() {
    QFETCH(QString, filter);
    QFETCH(QString, ids);
    ChangesModel model;
    Load(model, pair_.old_table());
    QSignalSpy shown_changed(&model, &ChangesModel::ShownRowsChanged);
    model.SetFilter(filter);
    QCOMPARE(ShownColumn(model, ChangesModel::kId), ids);
    QCOMPARE(model.total_rows(), 7);
    // The rows keep their values.
    if (!ids.isEmpty()) {
      const int last = model.rowCount() - 1;
      // PatchRow maps the last shown row back to its patch row, whose expected new value is the
      // fifth cell of ExpectedRows.
      QCOMPARE(model.data(model.index(last, ChangesModel::kNewValue)).toString(),
               SmallPair::ExpectedRows()[model.PatchRow(last)][4]);
    }
    // An empty filter equals the one already set and emits nothing; any other filter emits once.
    QVERIFY(shown_changed.count() <= 1);
  }

  // Equal keys keep the patch's order, in both directions.
  void SortByAnyColumn_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("cells");  // "<id>/<column>" of the shown rows
    const int up = Qt::AscendingOrder;
    const int down = Qt::DescendingOrder;
    QTest::newRow("id, ascending")
        << int(ChangesModel::kId) << up << u"7/2 7/3 8/1 8/2 8/3 12/1 12/3"_s;
    QTest::newRow("id, descending")
        << int(ChangesModel::kId) << down << u"12/1 12/3 8/1 8/2 8/3 7/2 7/3"_s;
    QTest::newRow("column, ascending")
        << int(ChangesModel::kColumn) << up << u"8/1 12/1 7/2 8/2 7/3 8/3 12/3"_s;
    // Spell 8 has no old value and sorts first. Then come 12's 5 and 5, in patch order as they
    // tie, then 7's 20 and 30.
    QTest::newRow("old value, ascending: new spells first")
        << int(ChangesModel::kOldValue) << up << u"8/1 8/2 8/3 12/1 12/3 7/2 7/3"_s;
    // 30, 20, then 12's tied 5s still in patch order, and spell 8's rows last.
    QTest::newRow("old value, descending")
        << int(ChangesModel::kOldValue) << down << u"7/3 7/2 12/1 12/3 8/1 8/2 8/3"_s;
    // The new values are -5, 4, 5, 6, 16, 25 and 31.
    QTest::newRow("new value, ascending, negative first")
        << int(ChangesModel::kNewValue) << up << u"12/1 8/1 8/2 8/3 12/3 7/2 7/3"_s;
    QTest::newRow("new value, descending")
        << int(ChangesModel::kNewValue) << down << u"7/3 7/2 12/3 8/3 8/2 8/1 12/1"_s;
    QTest::newRow("name, ascending")
        << int(ChangesModel::kName) << up << u"7/2 7/3 8/1 8/2 8/3 12/1 12/3"_s;
    QTest::newRow("name, descending")
        << int(ChangesModel::kName) << down << u"12/1 12/3 8/1 8/2 8/3 7/2 7/3"_s;
    QTest::newRow("the patch's order") << -1 << up << u"7/2 7/3 8/1 8/2 8/3 12/1 12/3"_s;
  }

  void SortByAnyColumn() {
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QString, cells);
    ChangesModel model;
    Load(model, pair_.old_table());
    // A different order set first ensures the tested sort is not skipped as unchanged, and that it
    // rebuilds from another order.
    model.sort(ChangesModel::kNewValue, Qt::DescendingOrder);  // some other order first
    model.sort(column, Qt::SortOrder(order));
    QCOMPARE(Cells(model), cells);
    // A filter keeps the order.
    model.SetFilter(u"8"_s);
    QStringList kept;
    for (const QString& cell : cells.split(u' ')) {
      if (cell.startsWith(u"8/"_s)) kept << cell;
    }
    QCOMPARE(Cells(model), kept.join(u' '));
  }

  // Old values that cannot be had leave their cells empty; a bad field is
  // marked, its tool tip and the error signal say where it stands.
  void OldValuesThatCannotBeHad_data() {
    QTest::addColumn<QByteArray>("old_table");  // empty: none
    QTest::addColumn<QString>("old_values");
    QTest::addColumn<QString>("error");
    // The seven cells are empty except the three "new" marks, so the join starts and ends with two
    // blanks.
    QTest::newRow("no old table") << QByteArray() << u"  new new new  "_s << QString();
    // Spell 12 has no line, so its cells stay empty and no error is sent.
    QTest::newRow("old table lacks a record")
        << Table("n=4", {"7,10,20,30"}) << u"20 30 new new new  "_s << QString();
    QTest::newRow("bad field in a listed column")
        << Table("n=4", {"7,10,2x,30", "12,5,5,5"}) << u"? ? new new new 5 5"_s
        << u"old table '{old}', line 7, value column 2 of spell 7: '2x' is not a valid integer "
           u"value"_s;
    // The line ends after column 2, so column 3 converts an empty field.
    QTest::newRow("short line")
        << Table("n=4", {"7,10,20", "12,5,5,5"}) << u"? ? new new new 5 5"_s
        << u"old table '{old}', line 7, value column 3 of spell 7: '' is not a valid integer "
           u"value"_s;
    // Spell 12 lists columns 1 and 3, so its bad column 2 is skipped unconverted and hides
    // nothing.
    QTest::newRow("bad field in a column not listed")
        << Table("n=4", {"7,10,20,30", "12,5,x,5"}) << u"20 30 new new new 5 5"_s << QString();
    // The fifth value field lies past column 3, the last one listed, and is never reached.
    QTest::newRow("bad field past the column count")
        << Table("n=4", {"7,10,20,30", "12,5,5,5,x"}) << u"20 30 new new new 5 5"_s << QString();
    // These fields read as the same numbers as plain decimals, 20, 30 and 5, as the expected
    // column shows.
    QTest::newRow("hexadecimal and padded fields")
        << Table("n=4", {"7,10,$14, 0030", "12,0x5,5,+5"}) << u"20 30 new new new 5 5"_s
        << QString();
  }

  void OldValuesThatCannotBeHad() {
    QFETCH(QByteArray, old_table);
    QFETCH(QString, old_values);
    QFETCH(QString, error);
    ChangesModel model;
    const std::string path =
        old_table.isEmpty() ? std::string() : pair_.Write(u"other_old.csv"_s, old_table);
    QSignalSpy errors(&model, &ChangesModel::OldValueError);
    Load(model, path);
    QCOMPARE(ShownColumn(model, ChangesModel::kOldValue), old_values);
    QCOMPARE(ShownColumn(model, ChangesModel::kNewValue), u"25 31 4 5 6 -5 16"_s);
    // "{old}" stands for the path of the table written above.
    const QString expected_error = QString(error).replace(u"{old}"_s, QString::fromStdString(path));
    if (error.isEmpty()) {
      // A short wait lets any queued error signal arrive before the check that none came.
      QTest::qWait(10);
      QCOMPARE(errors.count(), 0);
      return;
    }
    // The signal is queued, so QTRY_COMPARE waits for it.
    QTRY_COMPARE(errors.count(), 1);  // once, though two records' cells were shown
    QCOMPARE(errors[0][0].toString(), expected_error);
    QCOMPARE(model.data(model.index(0, ChangesModel::kOldValue), Qt::ToolTipRole).toString(),
             expected_error);
  }

  // Parts read after the first are added below in the patch's order, and
  // take the filter and the order when one is set.
  void PartsAreAddedAsTheyCome_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("cells");
    QTest::newRow("patch order") << QString() << -1 << u"7/2 7/3 8/1 8/2 8/3 12/1 12/3"_s;
    QTest::newRow("filtered") << u"1"_s << -1 << u"12/1 12/3"_s;
    QTest::newRow("sorted by new value")
        << QString() << int(ChangesModel::kNewValue) << u"12/1 8/1 8/2 8/3 12/3 7/2 7/3"_s;
  }

  void PartsAreAddedAsTheyCome() {
    QFETCH(QString, filter);
    QFETCH(int, column);
    QFETCH(QString, cells);
    ChangesModel model;
    model.SetFilter(filter);
    model.sort(column);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    ChangeListReader reader(pair_.patch(), 4);
    // The first part holds one record, spell 7's two rows; the second holds the remaining five
    // rows.
    for (size_t part_size : {size_t{1}, size_t{100}}) {
      ChangeList part;
      reader.Read(part, part_size);
      model.AppendChanges(std::move(part));
    }
    QCOMPARE(Cells(model), cells);
    QVERIFY(model.changes().complete);
    QCOMPARE(model.total_rows(), 7);
    // In the patch's order the second part's rows were inserted below.
    if (filter.isEmpty() && column < 0) {
      // The arguments of rowsInserted are parent, first and last; the second insertion covers rows
      // 2 to 6.
      QCOMPARE(inserted.count(), 2);
      QCOMPARE(inserted[1][1].toInt(), 2);
      QCOMPARE(inserted[1][2].toInt(), 6);
    }
    // Once every part is in, the model must answer as if the whole list had been loaded at once.
    model.SetOldTable(std::make_shared<patchgen::RecordLookup>(pair_.old_table()));
    model.SetFilter(QString());
    model.sort(-1);
    QCOMPARE(ShownRows(model), SmallPair::ExpectedRows());
  }

  // A part that does not follow the rows shown is not added.
  void PartOutOfTurnIsLeftOut() {
    ChangesModel model;
    ChangeListReader reader(pair_.patch(), 4);
    ChangeList first;
    reader.Read(first, 1);
    ChangeList second;
    reader.Read(second, 1);
    // `second` starts at record 1, row 2, so it is refused while the model holds nothing.
    model.AppendChanges(std::move(second));
    QCOMPARE(model.rowCount(), 0);
    // `first` then fits; the refused part is gone, which leaves only spell 7's rows.
    model.AppendChanges(std::move(first));
    QCOMPARE(Cells(model), u"7/2 7/3"_s);
  }

  void NewSpellsAreMarked() {
    ChangesModel model;
    Load(model, pair_.old_table());
    for (int row = 0; row < model.rowCount(); ++row) {
      // Only spell 8 is new, so only its rows may read "new".
      const bool is_new = model.data(model.index(row, ChangesModel::kId)).toString() == u"8"_s;
      QCOMPARE(model.data(model.index(row, ChangesModel::kOldValue)).toString() == u"new"_s,
               is_new);
    }
  }

 private:
  void Load(ChangesModel& model, const std::string& old_table) {
    // The column count 4 matches the fixture's "n=4" tables.
    model.SetChanges(ReadChangeList(pair_.patch(), 4));
    QVERIFY(model.changes().complete);
    if (!old_table.empty()) {
      model.SetOldTable(std::make_shared<patchgen::RecordLookup>(old_table));
    }
  }

  // Each shown row is written as "<id>/<column>", joined with spaces.
  static QString Cells(const ChangesModel& model) {
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row) {
      cells << model.data(model.index(row, ChangesModel::kId)).toString() + u'/' +
                   model.data(model.index(row, ChangesModel::kColumn)).toString();
    }
    return cells.join(u' ');
  }

  SmallPair pair_;
};

}  // namespace
}  // namespace zureruz

QTEST_MAIN(zureruz::ChangesModelTest)
#include "changes_model_test.moc"
