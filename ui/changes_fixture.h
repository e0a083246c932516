#ifndef ZURERUZ_UI_CHANGES_FIXTURE_H_
#define ZURERUZ_UI_CHANGES_FIXTURE_H_

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

class QAbstractItemModel;

namespace zureruz::testing {

// A small old and new table with a dictionary, in a temporary folder, and the
// patch that the engine writes for them. Its changes, in the patch's order:
//   7  Fireball        column 2: 20 -> 25,  column 3: 30 -> 31
//   8  unknown         new: 4, 5, 6
//   12 Ледяная стрела  column 1: 5 -> -5,   column 3: 5 -> 16 (written $10)
class SmallPair {
 public:
  // Writes the files and runs the engine; ok() tells whether all went well.
  SmallPair();
  bool ok() const { return ok_; }

  // Paths as the engine takes them.
  std::string old_table() const { return Path(QStringLiteral("old.csv")); }
  std::string patch() const { return Path(QStringLiteral("patch.txt")); }
  std::string Path(const QString& name) const;
  // Writes `bytes` to `name` in the folder and returns its path.
  std::string Write(const QString& name, const QByteArray& bytes) const;

  // The rows above as the model shows them: id, name, column, old, new.
  static std::vector<QStringList> ExpectedRows();

 private:
  QTemporaryDir dir_;
  bool ok_ = false;
};

// A table: six preamble lines, the second holding the column count, then the
// records, every line ended with CR LF.
QByteArray Table(const char* column_count, std::initializer_list<const char*> records);

// Every shown row of `model` as its display texts.
std::vector<QStringList> ShownRows(const QAbstractItemModel& model);
// Column `column` of every shown row, joined with spaces.
QString ShownColumn(const QAbstractItemModel& model, int column);

}  // namespace zureruz::testing

#endif  // ZURERUZ_UI_CHANGES_FIXTURE_H_
