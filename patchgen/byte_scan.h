#ifndef ZURERUZ_PATCHGEN_BYTE_SCAN_H_
#define ZURERUZ_PATCHGEN_BYTE_SCAN_H_

// Block scans for the hot loops over table lines. Each function reads whole
// blocks (16 bytes, or 64 for a chunk): callers guarantee that they are
// readable even where the text they care about is shorter.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace patchgen {

// Masks of one 16-byte block: bit i stands for byte i.
struct BlockMasks {
  uint32_t commas;
  uint32_t digits;  // '0' to '9'
  uint32_t minuses;
};

#if defined(__SSE2__)

inline uint32_t ByteMask(__m128i block, char byte) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(byte))));
}

inline BlockMasks ScanFieldBlock(const char* p) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i offset = _mm_sub_epi8(block, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
  return {ByteMask(block, ','), static_cast<uint32_t>(_mm_movemask_epi8(is_digit)),
          ByteMask(block, '-')};
}

// Bit i set where a[i] == b[i].
inline uint32_t EqualBytesMask(const char* a, const char* b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
}

#else  // portable fallback with the same results

inline BlockMasks ScanFieldBlock(const char* p) {
  BlockMasks masks{0, 0, 0};
  for (uint32_t i = 0; i < 16; ++i) {
    masks.commas |= static_cast<uint32_t>(p[i] == ',') << i;
    masks.minuses |= static_cast<uint32_t>(p[i] == '-') << i;
    masks.digits |= static_cast<uint32_t>(p[i] >= '0' && p[i] <= '9') << i;
  }
  return masks;
}

inline uint32_t EqualBytesMask(const char* a, const char* b) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 16; ++i) mask |= static_cast<uint32_t>(a[i] == b[i]) << i;
  return mask;
}

#endif

// Mask of the bits below `count` (count <= 64).
inline uint64_t LowBits64(uint32_t count) { return count >= 64 ? ~0ull : (1ull << count) - 1; }

// Number of set bits, without relying on a popcount instruction, which the
// baseline x86-64 target lacks.
inline int Popcount64(uint64_t mask) {
  mask = mask - ((mask >> 1) & 0x5555555555555555ull);
  mask = (mask & 0x3333333333333333ull) + ((mask >> 2) & 0x3333333333333333ull);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((mask * 0x0101010101010101ull) >> 56);
}

// Masks of a 64-byte chunk of two texts `a` and `b` (bit i for byte i):
// where `a` has commas, digits and minuses, and where the two are equal.
struct ChunkMasks {
  uint64_t commas;
  uint64_t digits;
  uint64_t minuses;
  uint64_t equal;
};

inline ChunkMasks ScanFieldChunk(const char* a, const char* b) {
  ChunkMasks chunk{0, 0, 0, 0};
  for (int block = 0; block < 4; ++block) {
    const int shift = 16 * block;
    const BlockMasks masks = ScanFieldBlock(a + shift);
    chunk.commas |= static_cast<uint64_t>(masks.commas) << shift;
    chunk.digits |= static_cast<uint64_t>(masks.digits) << shift;
    chunk.minuses |= static_cast<uint64_t>(masks.minuses) << shift;
    chunk.equal |= static_cast<uint64_t>(EqualBytesMask(a + shift, b + shift)) << shift;
  }
  return chunk;
}

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_BYTE_SCAN_H_
