#ifndef ZURERUZ_PATCHGEN_COMPARING_IN_CHUNKS_H_
#define ZURERUZ_PATCHGEN_COMPARING_IN_CHUNKS_H_

#include <cstdint>
#include <functional>

#include "patchgen/patch_writer.h"
#include "patchgen/record_matcher.h"
#include "patchgen/table_file.h"

namespace patchgen {

// Whether the ids of a table rise at lines spread over its records from
// `first` (a line start) on, as they do in the usual export order and not in
// a shuffled table: each sampled line has a plain id, and at most two of
// them are not above the one before (a few lines out of their place).
bool IdsRiseWhereSampled(const TableFile& table, uint64_t first);

// A pair of tables compared on two threads in ordered chunks: the new table
// is cut at line starts into chunks of about `chunk_bytes`, which the
// threads take in turn, each keeping its chunk's lines in memory until the
// chunks before it are in the patch. The patch is that of a run in one part;
// at most two chunks' lines are held at once.
//
// Each chunk starts in the old table after the old line of the record before
// the chunk, found by a short search over the old ids (or at the old table's
// top when it lacks that record). A chunk counts only when the chunk before
// it ended at that place in both tables; otherwise it is done again from
// where the chunk before ended. The search pays only when the ids of both
// tables rise (IdsRiseWhereSampled); otherwise most chunks are done twice.
//
// Returns false, having done nothing, when the table makes one chunk or no
// second thread can be had. Otherwise processes every record from the new
// table's position on, with the old table's next line at `old_start` (a line
// start; `old_table` may stand anywhere), and adds what was done to
// `counts`. A chunk that
// fails (bad data, a read error) and every chunk after it are processed
// again in one part from its start, so errors, their locations and the lines
// written before them are those of a run in one part. `progress` (if any) is
// called now and then, on the calling thread, with the bytes of the new
// table processed and its size.
bool CompareInChunks(TableFile& old_table, uint64_t old_start, TableFile& new_table,
                     PatchWriter& patch, const MatchContext& context, uint64_t chunk_bytes,
                     const std::function<void(uint64_t done, uint64_t total)>& progress,
                     MatchCounts& counts);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_COMPARING_IN_CHUNKS_H_
