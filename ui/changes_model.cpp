/*
 * Shows a ChangeList through Qt's table model. shown_ maps each view row to a patch row, and each
 * call that changes the list, the filter or the order rebuilds it through Refill inside a model
 * reset, then emits ShownRowsChanged. FetchOldValues reads old values lazily from the RecordLookup
 * when data() asks for a cell. Their per-record state lives in old_state_, their per-row numbers
 * in old_values_ and their messages in errors_; these are mutable so that const data() can fill
 * them. Sorting uses int64 keys from SortKey, names ranked once by NameRanks, and the patch row as
 * the tie-breaker.
 */
#include "ui/changes_model.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScopeGuard>
#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <numeric>
#include <string_view>
#include <utility>

#include "patchgen/errors.h"
#include "patchgen/pop_field.h"
#include "patchgen/record_lookup.h"
#include "patchgen/table_location.h"
#include "ui/error_box.h"

namespace zureruz {
namespace {

QString Decimal(int32_t value) { return QString::number(value); }

// What an old-value cell holds besides a number.
const QString kNewSpell = QStringLiteral("new");

// Sort keys of cells with no number: before every number.
constexpr int64_t kNoNumber = std::numeric_limits<int64_t>::min();

}  // namespace

ChangesModel::ChangesModel(QObject* parent) : QAbstractTableModel(parent) {}

ChangesModel::~ChangesModel() = default;

void ChangesModel::SetChanges(ChangeList changes) {
  beginResetModel();
  // Emptying changes_ first lets AppendChanges accept `changes` as the part that follows an empty
  // list, because a whole list starts at record, row and name 0.
  changes_ = ChangeList();
  old_state_.clear();
  old_values_.clear();
  errors_.clear();
  error_sent_ = false;
  shown_.clear();
  endResetModel();
  AppendChanges(std::move(changes));
}

void ChangesModel::AppendChanges(ChangeList part) {
  // A part is taken only when its offsets equal the sizes held now, so a skipped or repeated part
  // leaves the model untouched. For example, after rows 0 and 1 a part with first_row 2 is added,
  // but one with first_row 5 is not.
  if (part.first_record != changes_.records.size() || part.first_row != changes_.rows.size() ||
      part.first_name != changes_.names.size()) {
    return;  // not the part that follows
  }
  // In the patch's order the new rows go below the others; otherwise the
  // shown rows are worked out anew.
  const bool in_patch_order =
      filter_.isEmpty() && (sort_column_ < 0 || sort_column_ >= kColumnCount);
  // In the patch's order shown_ is 0..n-1, so the new rows' view positions equal their patch rows.
  // With 2 rows held and 5 added, rows 2 through 6 are inserted.
  const auto first = static_cast<int>(changes_.rows.size());
  const auto added = static_cast<int>(part.rows.size());
  if (!in_patch_order) {
    beginResetModel();
  } else if (added > 0) {
    beginInsertRows({}, first, first + added - 1);
  }
  changes_.records.insert(changes_.records.end(), part.records.begin(), part.records.end());
  changes_.rows.insert(changes_.rows.end(), part.rows.begin(), part.rows.end());
  changes_.names.insert(changes_.names.end(), std::make_move_iterator(part.names.begin()),
                        std::make_move_iterator(part.names.end()));
  // The outcome fields are overwritten, not merged, so the last part appended decides them.
  changes_.complete = part.complete;
  changes_.column_counts_differ = part.column_counts_differ;
  changes_.error = part.error;
  changes_.cancelled = part.cancelled;
  // New records start unfetched and new rows' old values start at 0; entries already fetched keep
  // their values.
  old_state_.resize(changes_.records.size(), OldState::kUnfetched);
  old_values_.resize(changes_.rows.size(), 0);
  // The name table may have grown, so the cached ranks are dropped and rebuilt on the next name
  // sort.
  name_ranks_.clear();
  if (!in_patch_order) {
    Refill();
    endResetModel();
  } else if (added > 0) {
    shown_.resize(changes_.rows.size());
    std::iota(shown_.begin() + first, shown_.end(), static_cast<uint32_t>(first));
    endInsertRows();
  }
  emit ShownRowsChanged();
}

void ChangesModel::SetOldTable(std::shared_ptr<patchgen::RecordLookup> lookup) {
  lookup_ = std::move(lookup);
  // Every record is read again from the new lookup. Stale old_values_ stay in place but are read
  // only for records in kFetched.
  std::fill(old_state_.begin(), old_state_.end(), OldState::kUnfetched);
  errors_.clear();
  error_sent_ = false;
  // Only the old-value order depends on the lookup, so only then are the rows rebuilt; otherwise
  // just that column is repainted in place.
  if (sort_column_ == kOldValue) {
    beginResetModel();
    Refill();
    endResetModel();
    emit ShownRowsChanged();
  } else if (!shown_.empty()) {
    emit dataChanged(index(0, kOldValue), index(rowCount() - 1, kOldValue));
  }
}

void ChangesModel::SetFilter(const QString& text) {
  // Trimming makes a blank text equal to the empty filter, and an unchanged filter returns before
  // any reset or signal.
  const QString filter = text.trimmed();
  if (filter == filter_) return;
  beginResetModel();
  filter_ = filter;
  Refill();
  endResetModel();
  emit ShownRowsChanged();
}

void ChangesModel::Refill() {
  shown_.clear();
  if (filter_.isEmpty()) {
    shown_.resize(changes_.rows.size());
    std::iota(shown_.begin(), shown_.end(), uint32_t{0});
  } else {
    // Names are matched once each, not once a record.
    std::vector<bool> name_matches(changes_.names.size());
    for (size_t i = 0; i < changes_.names.size(); ++i) {
      name_matches[i] = changes_.names[i].contains(filter_, Qt::CaseInsensitive);
    }
    // The id test looks for the filter's Latin-1 bytes within the id's decimal digits. A record
    // without an id can match only by name.
    const QByteArray id_text = filter_.toLatin1();
    const std::string_view wanted(id_text.constData(), static_cast<size_t>(id_text.size()));
    // Any int32 in decimal, sign included, takes at most 11 characters.
    char digits[16];
    for (uint32_t record = 0; record < changes_.records.size(); ++record) {
      const ChangeList::Record& kept = changes_.records[record];
      bool matches = name_matches[kept.name];
      if (!matches && kept.has_id) {
        // For example, id 12 gives "12", which contains the filters "1" and "2" but not "8".
        const char* end = std::to_chars(digits, digits + sizeof digits, kept.id).ptr;
        matches = std::string_view(digits, static_cast<size_t>(end - digits)).find(wanted) !=
                  std::string_view::npos;
      }
      if (!matches) continue;
      // A matching record adds all its rows, still in the patch's order before any sorting.
      for (uint32_t row = kept.first_row, end = changes_.RowsEnd(record); row < end; ++row) {
        shown_.push_back(row);
      }
    }
  }
  // A sort column of -1, or one past the columns, keeps the filtered rows in the patch's order.
  if (sort_column_ < 0 || sort_column_ >= kColumnCount) return;
  if (sort_column_ == kOldValue) {
    // Ordering by old value needs every shown row's old value: they are all
    // fetched here, one read of the old table's line per record.
    for (const uint32_t row : shown_) FetchOldValues(changes_.rows[row].record);
  }
  struct Keyed {
    int64_t key;
    uint32_t row;
  };
  // Each row's key is computed once, before sorting, rather than on every comparison.
  std::vector<Keyed> keyed(shown_.size());
  for (size_t i = 0; i < shown_.size(); ++i)
    keyed[i] = {SortKey(shown_[i], sort_column_), shown_[i]};
  // Equal keys keep the patch's order in both directions.
  if (sort_order_ == Qt::AscendingOrder) {
    // Ties go to the lower patch row in both directions; std::sort alone does not keep equal
    // elements in order.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return a.key < b.key || (a.key == b.key && a.row < b.row);
    });
  } else {
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return a.key > b.key || (a.key == b.key && a.row < b.row);
    });
  }
  for (size_t i = 0; i < keyed.size(); ++i) shown_[i] = keyed[i].row;
}

int64_t ChangesModel::SortKey(uint32_t row, int column) const {
  const ChangeList::Row& cell = changes_.rows[row];
  const ChangeList::Record& record = changes_.records[cell.record];
  switch (column) {
    case kId:
      // kNoNumber is the lowest int64, which no int32 value reaches. Rows without a number
      // therefore come first when ascending and last when descending.
      return record.has_id ? record.id : kNoNumber;
    case kName:
      return NameRanks()[record.name];
    case kColumn:
      return cell.column == 0 ? kNoNumber : cell.column;
    case kOldValue:
      // Any state but kFetched (a new spell, a missing line, an error) sorts as having no number.
      return old_state_[cell.record] == OldState::kFetched ? old_values_[row] : kNoNumber;
    case kNewValue:
      return cell.column == 0 ? kNoNumber : cell.value;
    default:
      return 0;
  }
}

const std::vector<uint32_t>& ChangesModel::NameRanks() const {
  // The ranks stay valid while their count matches the name count.
  if (name_ranks_.size() == changes_.names.size()) return name_ranks_;
  std::vector<uint32_t> order(changes_.names.size());
  std::iota(order.begin(), order.end(), uint32_t{0});
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    // When the locale calls two names equal, QString's own comparison decides, so the order does
    // not depend on the sort's input order.
    const int by_locale = QString::localeAwareCompare(changes_.names[a], changes_.names[b]);
    return by_locale != 0 ? by_locale < 0 : changes_.names[a] < changes_.names[b];
  });
  name_ranks_.assign(order.size(), 0);
  // For example, names {"unknown", "Fireball"} sort to order {1, 0}, which gives Fireball rank 0
  // and unknown rank 1.
  for (uint32_t rank = 0; rank < order.size(); ++rank) name_ranks_[order[rank]] = rank;
  return name_ranks_;
}

void ChangesModel::FetchOldValues(uint32_t record) const {
  if (old_state_[record] != OldState::kUnfetched) return;
  const ChangeList::Record& kept = changes_.records[record];
  // The state is settled before any reading, so a missing line leaves kNone and the record is not
  // read again; an error later overwrites it with kError.
  old_state_[record] = OldState::kNone;
  // New spells, records without an id and a model without an old table have no old value to read.
  if (lookup_ == nullptr || kept.is_new || !kept.has_id) return;
  int32_t column = 0;  // the value column last converted
  try {
    const std::optional<std::string> line = lookup_->Line(kept.id);
    if (!line) return;
    // The line's fields, converted as the engine converts them: the id, then
    // value columns 1, 2, ... up to the last one the record lists.
    std::string_view rest(*line);
    // The first field is the id, popped and not kept.
    patchgen::PopField(rest);
    // When a row's column is not past the one last converted, that row reuses the previous value.
    int32_t value = 0;
    for (uint32_t row = kept.first_row, end = changes_.RowsEnd(record); row < end; ++row) {
      const int32_t wanted = changes_.rows[row].column;
      // Fields before it are skipped unconverted: a bad field that is not
      // shown hides no other old value.
      while (column + 1 < wanted) {
        const size_t comma = rest.find(',');
        // With no comma left, the rest is emptied, so a short line leaves empty fields for
        // PopField.
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        ++column;
      }
      if (column < wanted) {
        ++column;
        value = patchgen::PopField(rest);
      }
      old_values_[row] = value;
    }
    old_state_[record] = OldState::kFetched;
  } catch (const patchgen::ConversionError& error) {
    // The lookup's own conversion of that field says where it stands.
    std::optional<patchgen::TableLocation> location = error.location();
    // `column` still names the field that failed. The lookup's Value is asked for it only to take
    // the location from its exception; any other outcome is ignored.
    if (!location && column > 0) {
      try {
        lookup_->Value(kept.id, column);
      } catch (const patchgen::ConversionError& located) {
        location = located.location();
      } catch (const std::exception&) {
      }
    }
    QString message = DisplayText(error.message());
    if (location)
      message = DisplayText(patchgen::LocationText(*location)) + QStringLiteral(": ") + message;
    NoteOldValueError(record, message);
  } catch (const std::exception& error) {
    NoteOldValueError(record, Capitalized(DisplayText(error.what())));
  }
}

void ChangesModel::NoteOldValueError(uint32_t record, const QString& message) const {
  old_state_[record] = OldState::kError;
  errors_.emplace(record, message);
  // Only the first error since the last SetChanges or SetOldTable is signalled; later ones are
  // kept for their tool tips only.
  if (error_sent_) return;
  error_sent_ = true;
  // Not from within the view's painting, which asked for the cell.
  auto* self = const_cast<ChangesModel*>(this);
  // The lambda holds its own copy of `message` because it runs later, from the event loop.
  QMetaObject::invokeMethod(
      self, [self, message] { emit self->OldValueError(message); }, Qt::QueuedConnection);
}

int ChangesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int ChangesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ChangesModel::data(const QModelIndex& index, int role) const {
  // A row past shown_ gives an empty value instead of reading beyond the vector.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const uint32_t row = shown_[static_cast<size_t>(index.row())];
  const ChangeList::Row& cell = changes_.rows[row];
  const ChangeList::Record& record = changes_.records[cell.record];
  if (role == Qt::TextAlignmentRole) {
    return index.column() == kName ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                   : QVariant(Qt::AlignRight | Qt::AlignVCenter);
  }
  if (role == Qt::ToolTipRole && index.column() == kOldValue) {
    // Asking for the tool tip fetches too, so the error text exists even if the cell has not been
    // painted.
    FetchOldValues(cell.record);
    if (old_state_[cell.record] == OldState::kError) return errors_.at(cell.record);
    if (record.is_new) return QStringLiteral("A new spell: the old table lacks it");
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kId:
      return record.has_id ? Decimal(record.id) : QString();
    case kName:
      return changes_.names[record.name];
    case kColumn:
      return cell.column == 0 ? QString() : Decimal(cell.column);
    case kOldValue:
      // New spells read "new" without touching the lookup.
      if (record.is_new) return kNewSpell;
      FetchOldValues(cell.record);
      if (old_state_[cell.record] == OldState::kFetched) return Decimal(old_values_[row]);
      // "?" marks a record whose old line failed to convert; a record in kNone stays empty.
      if (old_state_[cell.record] == OldState::kError) return QStringLiteral("?");
      return QString();
    case kNewValue:
      return cell.column == 0 ? QString() : Decimal(cell.value);
    default:
      return {};
  }
}

QVariant ChangesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  switch (section) {
    case kId:
      return QStringLiteral("Spell id");
    case kName:
      return QStringLiteral("Spell name");
    case kColumn:
      return QStringLiteral("Column");
    case kOldValue:
      return QStringLiteral("Old value");
    case kNewValue:
      return QStringLiteral("New value");
    default:
      return {};
  }
}

void ChangesModel::sort(int column, Qt::SortOrder order) {
  // Asking again for the same column and order does nothing, and that includes fetching.
  if (column == sort_column_ && order == sort_order_) return;
  // Fetching every old value may take seconds on a large table.
  const bool fetches = column == kOldValue && lookup_ != nullptr;
  if (fetches) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  // The guard restores the cursor on every exit, Refill throwing included, pairing the one
  // override with one restore.
  const auto restore = qScopeGuard([fetches] {
    if (fetches) QGuiApplication::restoreOverrideCursor();
  });
  beginResetModel();
  sort_column_ = column;
  sort_order_ = order;
  Refill();
  endResetModel();
  emit ShownRowsChanged();
}

}  // namespace zureruz
