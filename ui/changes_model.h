#ifndef ZURERUZ_UI_CHANGES_MODEL_H_
#define ZURERUZ_UI_CHANGES_MODEL_H_

#include <QAbstractTableModel>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ui/change_list.h"

namespace patchgen {
class RecordLookup;
}

namespace zureruz {

// The changed cells of a patch as a table: spell id, spell name, column, old
// value, new value, one row per listed column. A new spell's old value reads
// "new". Filtering and sorting work on the compact rows themselves, so they
// stay quick at millions of rows.
//
// Old values come from the old table, fetched a record at a time when a cell
// of it is first shown and kept; only sorting by the old value fetches them
// all. Without an old table the old values are empty.
class ChangesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column : int { kId, kName, kColumn, kOldValue, kNewValue, kColumnCount };

  explicit ChangesModel(QObject* parent = nullptr);
  ~ChangesModel() override;

  // Shows `changes` (a whole list) instead, filtered and sorted as before.
  void SetChanges(ChangeList changes);
  // Adds `part`, the part of the list read after those shown
  // (ChangeListReader); its outcome becomes the list's.
  void AppendChanges(ChangeList part);
  // Takes the old values from `lookup` from now on; null: none.
  void SetOldTable(std::shared_ptr<patchgen::RecordLookup> lookup);
  // Shows only the rows whose spell id (in decimal) or name contains `text`,
  // ignoring case; an empty or blank text shows every row.
  void SetFilter(const QString& text);

  const ChangeList& changes() const { return changes_; }
  // The patch's rows, shown or not.
  qsizetype total_rows() const { return static_cast<qsizetype>(changes_.rows.size()); }
  // Records whose old values have been fetched (or found missing) so far.
  qsizetype fetched_records() const {
    return std::count_if(old_state_.begin(), old_state_.end(),
                         [](OldState state) { return state != OldState::kUnfetched; });
  }
  // The patch row shown at `row`.
  uint32_t PatchRow(int row) const { return shown_[static_cast<size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  // Column -1: the patch's order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 signals:
  // The shown rows changed: new changes, filter or order.
  void ShownRowsChanged();
  // The first old record that could not be read; its message names the table
  // and where the text stands. Sent once, after the cell's painting.
  void OldValueError(const QString& message);

 private:
  enum class OldState : uint8_t { kUnfetched, kFetched, kNone, kError };

  // Fetches the old values of every row of `record`, once.
  void FetchOldValues(uint32_t record) const;
  void NoteOldValueError(uint32_t record, const QString& message) const;
  // The sort key of patch row `row` for `column`.
  int64_t SortKey(uint32_t row, int column) const;
  // Ranks of the names in their sorted order, made when first needed.
  const std::vector<uint32_t>& NameRanks() const;
  void Refill();  // shown_ from the filter, then the order

  ChangeList changes_;
  std::shared_ptr<patchgen::RecordLookup> lookup_;
  QString filter_;
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  std::vector<uint32_t> shown_;                           // patch rows, in the order shown
  mutable std::vector<OldState> old_state_;               // per record
  mutable std::vector<int32_t> old_values_;               // per row, once fetched
  mutable std::unordered_map<uint32_t, QString> errors_;  // per record in kError
  mutable std::vector<uint32_t> name_ranks_;
  mutable bool error_sent_ = false;
};

}  // namespace zureruz

#endif  // ZURERUZ_UI_CHANGES_MODEL_H_
