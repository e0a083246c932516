#ifndef ZURERUZ_PATCHGEN_BYTE_SCAN_H_
#define ZURERUZ_PATCHGEN_BYTE_SCAN_H_

// Chunk scans for the hot loop over two table lines. Each reads 64 bytes from
// both texts: callers guarantee that they are readable even where the text
// they care about is shorter.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZURERUZ_HAVE_AVX2_SCAN 1
// Compilers that build functions for AVX-512 VBMI2 (byte compress) on request.
#if (defined(__clang__) && __clang_major__ >= 6) || (!defined(__clang__) && __GNUC__ >= 8)
#define ZURERUZ_HAVE_AVX512_LISTING 1
#endif
#endif

namespace patchgen {

// Masks of a 64-byte chunk of two texts `a` and `b` (bit i for byte i):
// where they are equal, and where `a` has commas, digits and minuses.
struct ChunkMasks {
  uint64_t equal;
  uint64_t commas;
  uint64_t digits;  // '0' to '9'
  uint64_t minuses;
};

// Masks of a 64-byte chunk of two texts `a` and `b` (bit i for byte i) for
// skipping equal fields: where they are equal and `a` has a digit, a comma or
// a minus, and where `a` has commas and minuses.
struct EqualByteMasks {
  uint64_t equal_plain;
  uint64_t commas;
  uint64_t minuses;
};

// Where a 64-byte chunk of a text has CR and LF (bit i for byte i).
struct LineEndMasks {
  uint64_t returns;  // CR
  uint64_t feeds;    // LF
};

#if defined(__SSE2__)

inline ChunkMasks ScanChunk(const char* a, const char* b) {
  ChunkMasks masks{0, 0, 0, 0};
  auto mask_of = [](__m128i bytes) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes)));
  };
  for (int block = 0; block < 4; ++block) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * block));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * block));
    const __m128i offset = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
    const int shift = 16 * block;
    masks.equal |= mask_of(_mm_cmpeq_epi8(x, y)) << shift;
    masks.commas |= mask_of(_mm_cmpeq_epi8(x, _mm_set1_epi8(','))) << shift;
    masks.digits |= mask_of(digit) << shift;
    masks.minuses |= mask_of(_mm_cmpeq_epi8(x, _mm_set1_epi8('-'))) << shift;
  }
  return masks;
}

inline EqualByteMasks ScanEqualBytes(const char* a, const char* b) {
  EqualByteMasks masks{0, 0, 0};
  auto mask_of = [](__m128i bytes) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes)));
  };
  for (int block = 0; block < 4; ++block) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * block));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * block));
    const __m128i offset = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
    const __m128i comma = _mm_cmpeq_epi8(x, _mm_set1_epi8(','));
    const __m128i minus = _mm_cmpeq_epi8(x, _mm_set1_epi8('-'));
    const __m128i plain = _mm_or_si128(digit, _mm_or_si128(comma, minus));
    const int shift = 16 * block;
    masks.equal_plain |= mask_of(_mm_and_si128(_mm_cmpeq_epi8(x, y), plain)) << shift;
    masks.commas |= mask_of(comma) << shift;
    masks.minuses |= mask_of(minus) << shift;
  }
  return masks;
}

inline LineEndMasks ScanLineEnds(const char* a) {
  LineEndMasks masks{0, 0};
  for (int block = 0; block < 4; ++block) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * block));
    const int shift = 16 * block;
    masks.returns |= static_cast<uint64_t>(static_cast<uint32_t>(
                         _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')))))
                     << shift;
    masks.feeds |= static_cast<uint64_t>(static_cast<uint32_t>(
                       _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')))))
                   << shift;
  }
  return masks;
}

#else  // portable fallback with the same results

inline ChunkMasks ScanChunk(const char* a, const char* b) {
  ChunkMasks masks{0, 0, 0, 0};
  for (uint32_t i = 0; i < 64; ++i) {
    masks.equal |= static_cast<uint64_t>(a[i] == b[i]) << i;
    masks.commas |= static_cast<uint64_t>(a[i] == ',') << i;
    masks.digits |= static_cast<uint64_t>(a[i] >= '0' && a[i] <= '9') << i;
    masks.minuses |= static_cast<uint64_t>(a[i] == '-') << i;
  }
  return masks;
}

inline EqualByteMasks ScanEqualBytes(const char* a, const char* b) {
  EqualByteMasks masks{0, 0, 0};
  for (uint32_t i = 0; i < 64; ++i) {
    const bool plain = (a[i] >= '0' && a[i] <= '9') || a[i] == ',' || a[i] == '-';
    masks.equal_plain |= static_cast<uint64_t>(a[i] == b[i] && plain) << i;
    masks.commas |= static_cast<uint64_t>(a[i] == ',') << i;
    masks.minuses |= static_cast<uint64_t>(a[i] == '-') << i;
  }
  return masks;
}

inline LineEndMasks ScanLineEnds(const char* a) {
  LineEndMasks masks{0, 0};
  for (uint32_t i = 0; i < 64; ++i) {
    masks.returns |= static_cast<uint64_t>(a[i] == '\r') << i;
    masks.feeds |= static_cast<uint64_t>(a[i] == '\n') << i;
  }
  return masks;
}

#endif

#if defined(ZURERUZ_HAVE_AVX2_SCAN)

// ScanChunk in two 32-byte blocks, for processors that have AVX2; only
// functions built for AVX2 may call it.
__attribute__((target("avx2"))) inline ChunkMasks ScanChunkAvx2(const char* a, const char* b) {
  ChunkMasks masks{0, 0, 0, 0};
  auto mask_of = [](__m256i bytes) __attribute__((target("avx2"))) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(bytes)));
  };
  for (int block = 0; block < 2; ++block) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32 * block));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * block));
    const __m256i offset = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(9)), offset);
    const int shift = 32 * block;
    masks.equal |= mask_of(_mm256_cmpeq_epi8(x, y)) << shift;
    masks.commas |= mask_of(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(','))) << shift;
    masks.digits |= mask_of(digit) << shift;
    masks.minuses |= mask_of(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('-'))) << shift;
  }
  return masks;
}

// ScanEqualBytes in two 32-byte blocks; only functions built for AVX2 may
// call it.
__attribute__((target("avx2"))) inline EqualByteMasks ScanEqualBytesAvx2(const char* a,
                                                                         const char* b) {
  EqualByteMasks masks{0, 0, 0};
  // 0xFF for ',', '-' and '0' to '9', by offset from ',', in both lanes.
  const __m256i kPlainFromComma =
      _mm256_setr_epi8(-1, -1, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, -1, -1, 0, 0, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0);
  auto mask_of = [](__m256i bytes) __attribute__((target("avx2"))) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(bytes)));
  };
  for (int block = 0; block < 2; ++block) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32 * block));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * block));
    // Plain bytes, ',' to '9' but '.' and '/', looked up by their offset
    // from ','; offsets of 16 and more saturate to the high bit, which the
    // look-up turns into 0 (base table in order: 0.97x the instructions of
    // the in-place comparison against a digit range test).
    const __m256i from_comma =
        _mm256_adds_epu8(_mm256_sub_epi8(x, _mm256_set1_epi8(',')), _mm256_set1_epi8(0x70));
    const __m256i plain = _mm256_shuffle_epi8(kPlainFromComma, from_comma);
    const __m256i comma = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(','));
    const __m256i minus = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('-'));
    const int shift = 32 * block;
    masks.equal_plain |= mask_of(_mm256_and_si256(_mm256_cmpeq_epi8(x, y), plain)) << shift;
    masks.commas |= mask_of(comma) << shift;
    masks.minuses |= mask_of(minus) << shift;
  }
  return masks;
}

// ScanLineEnds in two 32-byte blocks; only functions built for AVX2 may call it.
__attribute__((target("avx2"))) inline LineEndMasks ScanLineEndsAvx2(const char* a) {
  LineEndMasks masks{0, 0};
  for (int block = 0; block < 2; ++block) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32 * block));
    const int shift = 32 * block;
    masks.returns |= static_cast<uint64_t>(static_cast<uint32_t>(
                         _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('\r')))))
                     << shift;
    masks.feeds |= static_cast<uint64_t>(static_cast<uint32_t>(
                       _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('\n')))))
                   << shift;
  }
  return masks;
}

#endif

#if defined(ZURERUZ_HAVE_AVX512_LISTING)

// ScanChunk in one 64-byte block, for processors that have AVX-512 BW; only
// functions built for it may call it.
__attribute__((target("avx512f,avx512bw"))) inline ChunkMasks ScanChunkAvx512(const char* a,
                                                                              const char* b) {
  const __m512i x = _mm512_loadu_si512(a);
  const __m512i y = _mm512_loadu_si512(b);
  return {_mm512_cmpeq_epi8_mask(x, y), _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(',')),
          _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8('0')), _mm512_set1_epi8(9)),
          _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('-'))};
}

#endif

// Whether the processor runs the AVX2 forms of the scans. ZURERUZ_NO_AVX2
// set in the environment keeps to the baseline forms, which lets the tests
// check them on any processor.
inline bool UseAvx2Scans() {
#if defined(ZURERUZ_HAVE_AVX2_SCAN)
  static const bool use = [] {
    const char* no_avx2 = std::getenv("ZURERUZ_NO_AVX2");
    if (no_avx2 != nullptr && *no_avx2 != '\0') return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  }();
  return use;
#else
  return false;
#endif
}

// Whether the processor and the OS run the AVX-512 forms of listing and
// comparing in place (AVX-512 F, BW, VBMI and VBMI2, with the AVX2 forms). ZURERUZ_NO_AVX512 set
// in the environment keeps to the AVX2 forms, and ZURERUZ_NO_AVX2 to the
// baseline ones, which lets the tests check each of them.
inline bool UseAvx512Listing() {
#if defined(ZURERUZ_HAVE_AVX512_LISTING)
  static const bool use = [] {
    const char* no_avx512 = std::getenv("ZURERUZ_NO_AVX512");
    if (no_avx512 != nullptr && *no_avx512 != '\0') return false;
    if (!UseAvx2Scans()) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
  }();
  return use;
#else
  return false;
#endif
}

// The first LF from `p`, before `last`, with 8 readable bytes from `p`;
// null when there is none. A short line's end is found in one word, without
// a call (1M one-column records in order, 1% added and removed, indexed: 0.975x the
// run's instructions).
inline const char* LineFeedFrom(const char* p, const char* last) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  const uint64_t not_feeds = word ^ 0x0A0A0A0A0A0A0A0Aull;
  // The lowest flagged byte is exactly the first LF (higher flags may be
  // false ones).
  const uint64_t feeds = (not_feeds - 0x0101010101010101ull) & ~not_feeds & 0x8080808080808080ull;
  if (feeds != 0) {
    const char* const feed = p + std::countr_zero(feeds) / 8;
    return feed < last ? feed : nullptr;
  }
  if (last - p <= 8) return nullptr;
  return static_cast<const char*>(std::memchr(p + 8, '\n', static_cast<size_t>(last - p - 8)));
}

// Mask of the bits below `count` (count <= 64).
inline uint64_t LowBits64(uint32_t count) { return count >= 64 ? ~0ull : (1ull << count) - 1; }

// Number of set bits, without relying on a popcount instruction, which the
// baseline x86-64 target lacks.
inline int32_t CountBits64(uint64_t mask) {
  mask = mask - ((mask >> 1) & 0x5555555555555555ull);
  mask = (mask & 0x3333333333333333ull) + ((mask >> 2) & 0x3333333333333333ull);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int32_t>((mask * 0x0101010101010101ull) >> 56);
}

#if defined(ZURERUZ_HAVE_AVX2_SCAN)
// CountBits64 with the popcount instruction; only functions built for it may
// call it.
__attribute__((target("popcnt"))) inline int32_t CountBits64Popcnt(uint64_t mask) {
  return __builtin_popcountll(mask);
}
#endif

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_BYTE_SCAN_H_
