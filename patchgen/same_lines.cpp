#include "patchgen/same_lines.h"

#include <algorithm>
#include <bit>

#include "patchgen/byte_scan.h"

namespace patchgen {
namespace {

// Masks of a 64-byte chunk (bit i for byte i): where `a` and `b` are equal,
// and the classes of `a`'s bytes.
struct LineMasks {
  uint64_t equal;
  uint64_t digits;
  uint64_t minuses;
  uint64_t commas;
  uint64_t returns;  // CR
  uint64_t feeds;    // LF
};

// The chunk's masks from the comparison scan and the line-end scan, which
// read the same bytes; inlined together, the loads are shared.
inline LineMasks ScanLines(const char* a, const char* b) {
  const ChunkMasks chunk = ScanChunk(a, b);
  const LineEndMasks ends = ScanLineEnds(a);
  return {chunk.equal, chunk.digits, chunk.minuses, chunk.commas, ends.returns, ends.feeds};
}

#if defined(ZURERUZ_HAVE_AVX2_SCAN)

// ScanLines with the AVX2 scans; only functions built for AVX2 may call it.
__attribute__((target("avx2"))) inline LineMasks ScanLinesAvx2(const char* a, const char* b) {
  const ChunkMasks chunk = ScanChunkAvx2(a, b);
  const LineEndMasks ends = ScanLineEndsAvx2(a);
  return {chunk.equal, chunk.digits, chunk.minuses, chunk.commas, ends.returns, ends.feeds};
}

#endif

// The bytes of the chunk that rule out the line they are in: any byte but a
// digit, "-", ",", CR and LF; a "-" that does not start a field or is not
// followed by a digit; a comma that does not end a digit or is not followed
// by a field; a CR that is not between a digit and LF; a LF that ends no
// digit or CR; a line that does not start with a digit or "-"; a run of 19
// digits or more. A neighbour outside the chunk counts as a bad one, which
// only ever rules out a line that does not end in the chunk.
inline uint64_t BadBytes(const LineMasks& m) {
  const uint64_t line_starts = (m.feeds << 1) | 1;
  const uint64_t field_starts = line_starts | (m.commas << 1);
  uint64_t bad = ~(m.digits | m.minuses | m.commas | m.returns | m.feeds);
  bad |= m.minuses & ~(field_starts & (m.digits >> 1));
  bad |= m.commas & ~((m.digits << 1) & ((m.digits | m.minuses) >> 1));
  bad |= m.returns & ~((m.digits << 1) & (m.feeds >> 1));
  bad |= m.feeds & ~((m.digits | m.returns) << 1);
  bad |= line_starts & ~(m.digits | m.minuses);
  // Bit i of `long_runs` is set when bytes i to i + 18 are digits.
  uint64_t long_runs = m.digits;
  long_runs &= long_runs >> 1;
  long_runs &= long_runs >> 2;
  long_runs &= long_runs >> 4;
  long_runs &= long_runs >> 8;
  long_runs &= long_runs >> 3;
  return bad | long_runs;
}

// The ends of the lines in the chunk that hold no comma (with line_starts
// as in BadBytes): adding a line's start bit to the inverse of the comma and
// LF bits carries up to the first comma or LF from the start, which is the
// line's end exactly when the line has no comma.
inline uint64_t EndsWithoutComma(const LineMasks& m) {
  const uint64_t stops = m.commas | m.feeds;
  return (~stops + ((m.feeds << 1) | 1)) & stops & m.feeds;
}

// A chunk of 64 bytes gives every line in it at once (one-column records in
// order, 1% added and removed: 0.50x the instructions at 1M; 0.72x the
// processor and wall time at 39M).
// With one comma needed, the lines are taken from the chunk's masks without
// a step per line (0.94x the instructions at 1M one-column records; with
// the AVX2 scan, 0.90x the processor and 0.93x the wall time at 39M).
template <LineMasks (*Scan)(const char*, const char*), int32_t (*Count)(uint64_t)>
__attribute__((always_inline)) inline size_t SameLeadingLinesWith(const char* a, const char* b,
                                                                  size_t size, int32_t fields,
                                                                  uint64_t max_lines,
                                                                  uint64_t& lines) {
  lines = 0;
  const int32_t commas_needed = fields > 1 ? fields - 1 : 0;
  size_t done = 0;
  while (lines < max_lines && done < size) {
    const LineMasks masks = Scan(a + done, b + done);
    uint64_t rejected = ~masks.equal | BadBytes(masks);
    if (commas_needed == 1) rejected |= EndsWithoutComma(masks);
    const uint64_t all_ends =
        masks.feeds & LowBits64(static_cast<uint32_t>(std::min<size_t>(size - done, 64)));
    uint32_t start = 0;
    if (commas_needed <= 1) {
      // The lines that end before the first rejected byte.
      uint64_t ends = all_ends & (rejected == 0 ? ~0ull : (rejected & -rejected) - 1);
      uint64_t found = static_cast<uint64_t>(Count(ends));
      for (; found > max_lines - lines; --found) ends &= ~(1ull << (63 - std::countl_zero(ends)));
      if (ends != 0) start = 64u - static_cast<uint32_t>(std::countl_zero(ends));
      lines += found;
    } else {
      for (uint64_t ends = all_ends; ends != 0 && lines < max_lines; ends &= ends - 1) {
        const auto end = static_cast<uint32_t>(std::countr_zero(ends));
        const uint64_t line = LowBits64(end + 1) & ~LowBits64(start);
        if ((line & rejected) != 0 || Count(masks.commas & line) < commas_needed) break;
        ++lines;
        start = end + 1;
      }
    }
    done += start;
    // A line that was refused, or one that does not end in the chunk from
    // its start (too long, or past the bytes), ends the run.
    if (start == 0 || (all_ends & ~LowBits64(start)) != 0) break;
  }
  return done;
}

size_t SameLeadingLinesBaseline(const char* a, const char* b, size_t size, int32_t fields,
                                uint64_t max_lines, uint64_t& lines) {
  return SameLeadingLinesWith<ScanLines, CountBits64>(a, b, size, fields, max_lines, lines);
}

#if defined(ZURERUZ_HAVE_AVX2_SCAN)
__attribute__((target("popcnt"))) inline int32_t CountBitsWithInstruction(uint64_t mask) {
  return static_cast<int32_t>(__builtin_popcountll(mask));
}

// 64 bytes in two steps instead of four (0.90x the instructions at 1M
// one-column records in order).
__attribute__((target("avx2,bmi,bmi2,popcnt"))) size_t SameLeadingLinesAvx2(
    const char* a, const char* b, size_t size, int32_t fields, uint64_t max_lines,
    uint64_t& lines) {
  return SameLeadingLinesWith<ScanLinesAvx2, CountBitsWithInstruction>(a, b, size, fields,
                                                                       max_lines, lines);
}
#endif

const bool kUseAvx2 = UseAvx2Scans();

}  // namespace

size_t SameLeadingLines(const char* a, const char* b, size_t size, int32_t fields,
                        uint64_t max_lines, uint64_t& lines) {
#if defined(ZURERUZ_HAVE_AVX2_SCAN)
  if (kUseAvx2) return SameLeadingLinesAvx2(a, b, size, fields, max_lines, lines);
#endif
  return SameLeadingLinesBaseline(a, b, size, fields, max_lines, lines);
}

}  // namespace patchgen
