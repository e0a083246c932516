/*
 * Runs a listing with no old table by passing a null one to RunInChunks, returning its result and
 * filling `counts` through it.
 */
#include "patchgen/listing_in_chunks.h"

#include "patchgen/chunk_run.h"

namespace patchgen {

bool ListInChunks(TableFile& new_table, PatchWriter& patch, const MatchContext& context,
                  uint64_t chunk_bytes,
                  const std::function<void(uint64_t done, uint64_t total)>& progress,
                  MatchCounts& counts) {
  return RunInChunks(nullptr, new_table, patch, context, chunk_bytes, progress, counts);
}

}  // namespace patchgen
