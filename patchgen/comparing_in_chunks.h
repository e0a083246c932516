#ifndef ZURERUZ_PATCHGEN_COMPARING_IN_CHUNKS_H_
#define ZURERUZ_PATCHGEN_COMPARING_IN_CHUNKS_H_

#include <cstdint>
#include <functional>

#include "patchgen/chunk_run.h"
#include "patchgen/patch_writer.h"
#include "patchgen/record_matcher.h"
#include "patchgen/table_file.h"

namespace patchgen {

// Whether the ids of a table rise at lines spread over its records from
// `first` (a line start) on, as they do in the usual export order and not in
// a shuffled table: each sampled line has a plain id, and at most two of
// them are not above the one before (a few lines out of their place).
bool IdsRiseWhereSampled(const TableFile& table, uint64_t first);
// Whether they plainly do not: each sampled line has a plain id, and more
// than two of them are not above the one before.
bool IdsFallWhereSampled(const TableFile& table, uint64_t first);

// A pair of tables compared on two threads in ordered chunks of about
// `chunk_bytes`: RunInChunks (chunk_run.h) with the old table, with its
// contract; the old table's next line is at `old_start` (a line start;
// `old_table` may stand anywhere).
//
// Each chunk starts in the old table after the old line of the record before
// the chunk, found by a short search over the old ids (or at the old table's
// top when it lacks that record); a wrong place makes the chunk be done
// again. The search pays only when the ids of both tables rise
// (IdsRiseWhereSampled); otherwise most chunks are done twice.
//
// `seen` (needed when context.assume_rising_ids): as ChunkRunOldTable::seen.
//
// Returns false, having done nothing, when the table makes one chunk or no
// second thread can be had.
bool CompareInChunks(TableFile& old_table, uint64_t old_start, TableFile& new_table,
                     PatchWriter& patch, const MatchContext& context, uint64_t chunk_bytes,
                     const std::function<void(uint64_t done, uint64_t total)>& progress,
                     MatchCounts& counts, SeenOldLines* seen = nullptr);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_COMPARING_IN_CHUNKS_H_
