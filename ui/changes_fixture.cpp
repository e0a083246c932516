/*
 * Builds the data that the model tests read: a temporary folder holding an old and a new table in
 * the layout that Table writes, a dictionary of spell names, and the patch that
 * patchgen::GeneratePatch writes from them. It also has helpers that read a Qt model's display
 * texts back as strings. The SmallPair constructor writes the three files before it runs the
 * engine. ok_ is set only when generation returns without throwing, so an invalid folder or a
 * failed engine run leaves ok() false.
 */
#include "ui/changes_fixture.h"

#include <QAbstractItemModel>
#include <QFile>
#include <exception>

#include "patchgen/patch_generator.h"

namespace zureruz::testing {

QByteArray Table(const char* column_count, std::initializer_list<const char*> records) {
  QByteArray bytes = "Spells\r\n";
  bytes += column_count;
  // The first CR LF ends the count line and the other four are empty lines, which makes six
  // preamble lines before the first record.
  bytes += "\r\n\r\n\r\n\r\n\r\n";
  for (const char* record : records) bytes += QByteArray(record) + "\r\n";
  return bytes;
}

SmallPair::SmallPair() {
  if (!dir_.isValid()) return;
  // Spell 9 is the same in both tables, while 8 appears only in the new one. Spell 12's fields -5
  // and $10 differ from the old 5s, which gives changes in columns 1 and 3.
  Write(QStringLiteral("old.csv"), Table("n=4", {"7,10,20,30", "9,1,2,3", "12,5,5,5", "3,0,0,0"}));
  Write(QStringLiteral("new.csv"),
        Table("n=4", {"7,10,25,31", "8,4,5,6", "9,1,2,3", "12,-5,5,$10"}));
  Write(QStringLiteral("spellcost.scp"),
        "[spell 7]\r\nname=Fireball\r\n[spell 9]\r\nname=Frost\r\n[spell 12]\r\nname=Ледяная "
        "стрела\r\n");
  patchgen::PatchJob job;
  job.old_table = old_table();
  job.new_table = Path(QStringLiteral("new.csv"));
  job.dictionary = Path(QStringLiteral("spellcost.scp"));
  job.patch_file = patch();
  try {
    patchgen::GeneratePatch(job);
    ok_ = true;
  } catch (const std::exception&) {
  }
}

std::string SmallPair::Path(const QString& name) const {
  // encodeName gives the local 8-bit bytes of the file name, the form the engine's paths take.
  return QFile::encodeName(dir_.filePath(name)).toStdString();
}

std::string SmallPair::Write(const QString& name, const QByteArray& bytes) const {
  QFile file(dir_.filePath(name));
  if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  return Path(name);
}

std::vector<QStringList> SmallPair::ExpectedRows() {
  const QString fire = QStringLiteral("Fireball");
  const QString unknown = QStringLiteral("unknown");
  const QString ice = QStringLiteral("Ледяная стрела");
  // Spell 8 is absent from the dictionary and shows as "unknown"; its old values read "new".
  return {
      {"7", fire, "2", "20", "25"},    {"7", fire, "3", "30", "31"},
      {"8", unknown, "1", "new", "4"}, {"8", unknown, "2", "new", "5"},
      {"8", unknown, "3", "new", "6"}, {"12", ice, "1", "5", "-5"},
      {"12", ice, "3", "5", "16"},
  };
}

std::vector<QStringList> ShownRows(const QAbstractItemModel& model) {
  std::vector<QStringList> rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column) {
      cells << model.data(model.index(row, column)).toString();
    }
    rows.push_back(cells);
  }
  return rows;
}

QString ShownColumn(const QAbstractItemModel& model, int column) {
  QStringList cells;
  for (int row = 0; row < model.rowCount(); ++row) {
    cells << model.data(model.index(row, column)).toString();
  }
  // An empty model joins to an empty string.
  return cells.join(u' ');
}

}  // namespace zureruz::testing
