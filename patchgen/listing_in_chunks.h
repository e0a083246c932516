#ifndef ZURERUZ_PATCHGEN_LISTING_IN_CHUNKS_H_
#define ZURERUZ_PATCHGEN_LISTING_IN_CHUNKS_H_

#include <cstdint>
#include <functional>

#include "patchgen/patch_writer.h"
#include "patchgen/record_matcher.h"
#include "patchgen/table_file.h"

namespace patchgen {

// A run without an old table (every column of every record listed) on two
// threads in ordered chunks of about `chunk_bytes`: RunInChunks (chunk_run.h)
// without an old table, with its contract. Returns false, having done
// nothing, when the table makes one chunk or no second thread can be had.
bool ListInChunks(TableFile& new_table, PatchWriter& patch, const MatchContext& context,
                  uint64_t chunk_bytes,
                  const std::function<void(uint64_t done, uint64_t total)>& progress,
                  MatchCounts& counts);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_LISTING_IN_CHUNKS_H_
