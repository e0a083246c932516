#ifndef ZURERUZ_PATCHGEN_CHUNK_RUN_H_
#define ZURERUZ_PATCHGEN_CHUNK_RUN_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "patchgen/old_table_index.h"
#include "patchgen/patch_writer.h"
#include "patchgen/record_matcher.h"
#include "patchgen/table_file.h"

namespace patchgen {

// Where the old table stands when a chunk begins: from the chunk's first line
// `start` in `table`, and where the thread's last chunk ended in both tables
// (`known_end`, `known_old_end`), the place of the old table's next line in a
// run in one part, or nullopt when it cannot be told. A wrong place costs the
// chunk being done again; it never changes the patch.
using FindOldStart = std::function<std::optional<uint64_t>(
    const TableFile& table, uint64_t start, uint64_t known_end, uint64_t known_old_end)>;

// What the matchers whose lines a run took read of the old table one after
// another, and whether one of them took its ids to rise
// (MatchContext::assume_rising_ids), joined in table order.
struct SeenOldLines {
  bool assumed_rising_ids = false;
  OldTableIndex::SeenRecords seen;
};

// The old table of a run in chunks: `table` may stand anywhere; its next line
// at the first chunk is at `start` (a line start). Each thread finds its
// chunks' old starts with a FindOldStart of its own, made by
// `old_start_finder` for the thread's own duplicate of the old table.
// `seen` (needed when the matchers take the old ids to rise): what the
// matchers before the first chunk read and assumed, to which the run adds
// what its matchers did, chunk after chunk.
struct ChunkRunOldTable {
  TableFile& table;
  uint64_t start;
  std::function<FindOldStart(const TableFile& old_table)> old_start_finder;
  SeenOldLines* seen = nullptr;
};

// A run on two threads in ordered chunks: the new table is cut at line starts
// into chunks of about `chunk_bytes`, which the threads take in turn, each
// keeping its chunk's lines in memory until the chunks before it are in the
// patch. The patch is that of a run in one part; at most two chunks' lines
// are held at once.
//
// With an old table (`old` not null), each chunk after the first starts in
// the old table where its thread's FindOldStart places it. A chunk counts
// only when the chunk before it ended at that place in both tables;
// otherwise it is done again from where the chunk before ended.
//
// Returns false, having done nothing, when the table makes one chunk or no
// second thread can be had. Otherwise processes every record from the new
// table's position on and adds what was done to `counts`. A chunk that fails
// (bad data, a read error) and every chunk after it are processed again in
// one part from its start, so errors, their locations and the lines written
// before them are those of a run in one part. A RisingIdsNotMet of any
// chunk's matcher ends the run with it at once. `progress` (if any) is called
// now and then, on the calling thread, with the bytes of the new table
// processed and its size.
bool RunInChunks(const ChunkRunOldTable* old, TableFile& new_table, PatchWriter& patch,
                 const MatchContext& context, uint64_t chunk_bytes,
                 const std::function<void(uint64_t done, uint64_t total)>& progress,
                 MatchCounts& counts);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_CHUNK_RUN_H_
