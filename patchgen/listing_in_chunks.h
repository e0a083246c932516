#ifndef ZURERUZ_PATCHGEN_LISTING_IN_CHUNKS_H_
#define ZURERUZ_PATCHGEN_LISTING_IN_CHUNKS_H_

#include <cstdint>
#include <functional>

#include "patchgen/patch_writer.h"
#include "patchgen/record_matcher.h"
#include "patchgen/table_file.h"

namespace patchgen {

// A run without an old table (every column of every record listed) on two
// threads: the new table is cut at line starts into chunks of about
// `chunk_bytes`, which the threads take in turn, each keeping its chunk's
// lines in memory until the chunks before it are in the patch. The patch is
// that of a run in one part; at most two chunks' lines are held at once.
//
// Returns false, having done nothing, when the table makes one chunk or no
// second thread can be had. Otherwise processes every record from the new
// table's position on and adds what was done to `counts`. A chunk that
// fails (bad data, a read error) and every chunk after it are processed
// again in one part from its start, so errors, their locations and the lines
// written before them are those of a run in one part. `progress` (if any)
// is called now and then, on the calling thread, with the bytes of the new
// table processed and its size.
bool ListInChunks(TableFile& new_table, PatchWriter& patch, const MatchContext& context,
                  uint64_t chunk_bytes,
                  const std::function<void(uint64_t done, uint64_t total)>& progress,
                  MatchCounts& counts);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_LISTING_IN_CHUNKS_H_
