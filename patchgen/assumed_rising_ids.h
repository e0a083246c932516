#ifndef ZURERUZ_PATCHGEN_ASSUMED_RISING_IDS_H_
#define ZURERUZ_PATCHGEN_ASSUMED_RISING_IDS_H_

#include <cstdint>
#include <exception>
#include <optional>

#include "patchgen/old_table_index.h"
#include "patchgen/table_file.h"

namespace patchgen {

// A run whose patch can still be taken back may take the old table's ids to
// be valid and to rise throughout the table until its index is built
// (MatchContext::assume_rising_ids): the matchers then settle the searches
// this decides without the index. What such a run wrote stands only once the
// index shows that the ids do rise; otherwise the run is done again without
// the assumption.

// The old table's ids do not rise throughout, in a run that assumed they do.
class RisingIdsNotMet : public std::exception {
 public:
  const char* what() const noexcept override;
};

// The ids of the old table's first and last lines, read at the two ends of
// its file, each when it is a plain decimal followed by a comma: with rising
// ids, the lowest and the highest.
struct OldTableEnds {
  std::optional<int32_t> first_id;
  std::optional<int32_t> last_id;
};
// Reads them; the table stands after its column-count lines.
OldTableEnds ReadOldTableEnds(const TableFile& old_table);

// Whether the old table shows at once that its ids do not rise: two of its
// first lines, one after the other, whose plain ids do not. A run then does
// not take them to rise.
bool OldIdsFallAtTop(const TableFile& old_table);

// Whether `index` shows valid ids rising throughout its table, from
// ends.first_id (when known) to ends.last_id (when known).
bool IdsRiseThroughout(const OldTableIndex& index, const OldTableEnds& ends);

// Throws RisingIdsNotMet unless IdsRiseThroughout; when no part built the
// index yet, builds it, reading only what `seen` lacks. Leaves the table's
// position undefined.
void CheckRisingIds(TableFile& old_table, SharedOldTableIndex& index,
                    const OldTableIndex::SeenRecords& seen, const OldTableEnds& ends);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_ASSUMED_RISING_IDS_H_
