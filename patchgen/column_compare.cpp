#include "patchgen/column_compare.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "patchgen/byte_scan.h"
#include "patchgen/pop_field.h"

namespace patchgen {
namespace {

// Plain decimal fields up to this many bytes ("-" included) are skipped when
// equal: at most 18 digits always fit the 64-bit conversion.
constexpr size_t kMaxSkippedFieldBytes = 18;

// Converts the first field of `line` with PopField and returns its value; sets
// `text` to the field's text (without its comma).
int32_t PopFieldWithText(std::string_view& line, std::string_view& text) {
  const char* const first = line.data();
  const int32_t value = PopField(line);
  size_t length = static_cast<size_t>(line.data() - first);
  if (length > 0 && first[length - 1] == ',') --length;
  text = {first, length};
  return value;
}

// Whether the first 8 bytes of `a` and `b` differ before the first comma of
// `a`, which makes the two first fields different texts.
inline bool FirstFieldsDiffer(const char* a, const char* b) {
  uint64_t a_word;
  uint64_t b_word;
  std::memcpy(&a_word, a, 8);
  std::memcpy(&b_word, b, 8);
  const uint64_t differ = a_word ^ b_word;
  if (differ == 0) return false;
  // The lowest flagged byte is exactly the first comma (higher flags may be
  // false ones).
  const uint64_t not_commas = a_word ^ 0x2C2C2C2C2C2C2C2Cull;
  const uint64_t commas =
      (not_commas - 0x0101010101010101ull) & ~not_commas & 0x8080808080808080ull;
  return commas == 0 || std::countr_zero(commas) / 8 >= std::countr_zero(differ) / 8;
}

// Whether `end`, before `last`, ends a field of raw table bytes: a comma, LF
// or CR LF.
inline bool IsFieldEnd(const char* end, const char* last) {
  return *end == ',' || *end == '\n' || (*end == '\r' && end + 1 != last && end[1] == '\n');
}

// The LF that ends the line from `p` (a field's end or a byte before it),
// before `last`; null when there is none.
inline const char* LineEndFrom(const char* p, const char* last) {
  if (p != last && *p == '\n') return p;
  if (p + 1 < last && p[0] == '\r' && p[1] == '\n') return p + 1;
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(last - p)));
}

// Where a run of equal fields from a field start ends.
struct EqualRun {
  size_t field;       // offset of the first field that needs converting
  int32_t fields;     // equal, plainly decimal fields before it
  bool covers_count;  // those fields reach past the last column looked at
};

// Skips, from field starts `a` and `b`, the fields that are the same text in
// both, plainly decimal, at most kMaxSkippedFieldBytes long and ended by a
// comma in both, 64 bytes at a time. `size` is how many bytes both have; 64
// bytes after it are readable. Stops early once more than `wanted` fields are
// skipped. `Scan` is ScanEqualBytes or one of its faster forms, `CountBits`
// CountBits64 or one of its faster forms.
template <EqualByteMasks (*Scan)(const char*, const char*), int32_t (*CountBits)(uint64_t)>
__attribute__((always_inline)) inline EqualRun SkipEqualFieldsWith(const char* a, const char* b,
                                                                   size_t size, int32_t wanted) {
  EqualRun run{0, 0, false};
  // The first fields differ within 8 bytes, before any comma of `a`: nothing
  // to skip, and no chunk to scan (every cell changed: 0.87x the processor
  // time). Stopping at the first field is always a right answer.
  if (FirstFieldsDiffer(a, b)) return run;
  // The commas and minuses of the chunk before, all of whose bytes were
  // skipped; before the first chunk, as if a comma ended the bytes.
  uint64_t commas_before = 1ull << 63;
  uint64_t others_before = 1ull << 63;
  const auto last_full = static_cast<ptrdiff_t>(size) - 64;
  for (size_t at = 0;; at += 64) {
    const EqualByteMasks chunk = Scan(a + at, b + at);
    const uint64_t commas = chunk.commas;
    const uint64_t others = commas | chunk.minuses;
    // A minus only starts a field; a comma only follows a digit, which rules
    // out empty fields and a lone "-".
    const uint64_t after_commas = (commas << 1) | (commas_before >> 63);
    const uint64_t after_others = (others << 1) | (others_before >> 63);
    uint64_t good = chunk.equal_plain & ~(chunk.minuses & ~after_commas) & ~(commas & after_others);
    if (static_cast<ptrdiff_t>(at) > last_full) {
      good &= LowBits64(static_cast<uint32_t>(size - at));
    }
    // A field longer than kMaxSkippedFieldBytes holds the 12 bytes from 4
    // before an 8-byte aligned group to its end: such a group is a zero byte
    // of `near_commas`, whose bit i is set when byte i or byte i - 4 is a
    // comma. Fields of up to 11 bytes never fail this quick check.
    const uint64_t near_commas = commas | (commas << 4) | (commas_before >> 60);
    const uint64_t comma_free =
        (near_commas - 0x0101010101010101ull) & ~near_commas & 0x8080808080808080ull;
    if ((~good | comma_free) != 0) {
      // Where the skip stops in the chunk: the first byte that is not good,
      // or the first field that is too long, else the last field start of
      // the chunk, as a field too long may run on into the next chunk.
      uint32_t stop = good == ~0ull ? 64 : static_cast<uint32_t>(std::countr_zero(~good));
      // Bytes of the field that runs into the chunk, before it.
      const auto carried = static_cast<uint32_t>(std::countl_zero(commas_before));
      if (comma_free != 0) {
        const uint64_t field_bytes = ~chunk.commas & LowBits64(stop);
        const auto first_field = static_cast<uint32_t>(std::countr_zero(~field_bytes));
        if (carried + first_field > kMaxSkippedFieldBytes) {
          stop = 0;
        } else {
          // Bit i is set when bytes i to i + kMaxSkippedFieldBytes are
          // within a field.
          uint64_t long_runs = field_bytes & (field_bytes >> 1);
          long_runs &= long_runs >> 2;
          long_runs &= long_runs >> 4;
          long_runs &= long_runs >> 8;
          long_runs &= long_runs >> (kMaxSkippedFieldBytes + 1 - 16);
          if (long_runs != 0) stop = static_cast<uint32_t>(std::countr_zero(long_runs));
        }
      }
      const uint64_t skipped_commas = commas & LowBits64(stop);
      const int32_t found = CountBits(skipped_commas);
      if (found > wanted - run.fields) {
        run.covers_count = true;
        return run;
      }
      run.fields += found;
      run.field = skipped_commas != 0
                      ? at + 64 - static_cast<uint32_t>(std::countl_zero(skipped_commas))
                      : at - carried;
      return run;
    }
    run.fields += CountBits(commas);
    if (run.fields > wanted) {
      run.covers_count = true;
      return run;
    }
    commas_before = commas;
    others_before = others;
  }
}

// 64 bytes of ASCII zeros: a chunk scanned against them has its zeros as
// its equal bytes.
alignas(64) constexpr char kZeroDigits[64] = {
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};

// Whether the ten digits at `digits` are within the 32-bit range, negative
// when `sign`.
inline bool TenDigitsFit(const char* digits, uint32_t sign) {
  // The first eight digits as one big-endian word, against "21474836".
  uint64_t high;
  std::memcpy(&high, digits, 8);
  high = __builtin_bswap64(high);
  constexpr uint64_t kLimitHigh = 0x3231343734383336ull;
  if (high != kLimitHigh) return high < kLimitHigh;
  const uint32_t low =
      uint32_t{static_cast<unsigned char>(digits[8])} << 8 | static_cast<unsigned char>(digits[9]);
  return low <= (sign != 0 ? uint32_t{'4' << 8 | '8'} : uint32_t{'4' << 8 | '7'});
}

// Whether the first `count` (at most 16) bytes at `a` and `b` are the same;
// 16 bytes are readable at each.
inline bool SameLeadingBytes16(const char* a, const char* b, uint32_t count) {
#if defined(__SSE2__)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
  return (~equal & ((uint32_t{1} << count) - 1)) == 0;
#else
  return std::memcmp(a, b, count) == 0;
#endif
}

// What a chunk that starts at a field start, scanned against kZeroDigits,
// tells of the fields that end at `ends` (its commas, or a line's end),
// taken in turn from the first: which of them are their values' shortest
// decimals ("-" and 1 to 10 digits without a leading zero, within the 32-bit
// range). A field that ends before both the first byte that keeps its field
// from being one and the next end whose field's length needs a look is one
// at once; only the others take LookAt. Against masking each field's bytes
// and checking each length: no old table, 0.75x the listing's instructions
// and 0.79x the user time; every cell changed, 0.78x the comparison's
// instructions and 0.88x the user time.
class ChunkFields {
 public:
  ChunkFields(const ChunkMasks& chunk, uint64_t ends) {
    const uint64_t starts = (chunk.commas << 1) | 1;
    signs_ = chunk.minuses & starts;
    first_bad_ = FirstBad(chunk);
    // Ends of fields that are empty or of ten bytes or more: no field starts
    // in the nine bytes before them.
    uint64_t near_starts = starts << 1;
    near_starts |= near_starts << 1;
    near_starts |= near_starts << 2;
    near_starts |= near_starts << 4;
    near_starts |= near_starts << 1;
    looked_at_ = ends & (starts | ~near_starts);
    look_ = NextLook();
  }

  // The first byte of the chunk that keeps its field from being a shortest
  // decimal, or 64: any byte but a digit, a comma or a starting minus; a
  // leading zero before a digit or after a minus; a minus without a digit
  // after it. A field holds one exactly when it ends after the first one.
  static uint32_t FirstBad(const ChunkMasks& chunk) {
    const uint64_t starts = (chunk.commas << 1) | 1;
    const uint64_t signs = chunk.minuses & starts;
    const uint64_t bad = ~(chunk.digits | chunk.commas | signs) |
                         (chunk.equal & ((signs << 1) | (starts & (chunk.digits >> 1)))) |
                         (signs & ~(chunk.digits >> 1));
    return static_cast<uint32_t>(std::countr_zero(bad));
  }

  // A field that ends below it is a shortest decimal.
  uint32_t look() const { return look_; }
  // Whether the next field, from `start` to `end` (at or past look()) of the
  // chunk at `bytes`, is a shortest decimal.
  bool LookAt(const char* bytes, uint32_t start, uint32_t end) {
    if (end > first_bad_) return false;
    // An empty field, or one of ten bytes or more.
    const uint32_t sign = static_cast<uint32_t>(signs_ >> start) & 1;
    const uint32_t digits = end - start - sign;
    if (digits - 1 >= 10 || (digits == 10 && !TenDigitsFit(bytes + start + sign, sign))) {
      return false;
    }
    looked_at_ &= looked_at_ - 1;
    look_ = NextLook();
    return true;
  }

 private:
  uint32_t NextLook() const {
    return std::min(first_bad_ + 1, static_cast<uint32_t>(std::countr_zero(looked_at_)));
  }

  uint64_t signs_;
  uint64_t looked_at_;
  uint32_t first_bad_;
  uint32_t look_;
};

// Compares, from field starts `a` and `b` (raw table bytes that end at
// `a_last` and `b_last`, with 64 readable bytes after them), the fields of
// columns `column` on that end with a comma within the next 64 bytes of
// both, while both are shortest decimals, up to the column before `count`
// and up to the first equal pair: a run of changed cells, whose ends the
// chunks' masks give at once (every cell changed: 0.89x the processor
// time). Lists the changed ones, moves `a` and `b` past the fields done and
// returns how many there were.
template <ChunkMasks (*Scan)(const char*, const char*)>
__attribute__((always_inline)) inline int32_t CompareChangedFieldsWith(
    const char*& a, const char*& b, const char* a_last, const char* b_last, int32_t column,
    int32_t count, ListedColumns& diff) {
  // Against zeros, for ChunkFields: each field's checks are then mostly one
  // comparison, ten-digit fields are done here too, and the entries are
  // written in place (every cell changed: 0.72x the comparison's
  // instructions).
  const ChunkMasks a_chunk = Scan(a, kZeroDigits);
  const ChunkMasks b_chunk = Scan(b, kZeroDigits);
  // Only commas within the bytes: those after them are not the line's.
  uint64_t a_ends =
      a_chunk.commas & LowBits64(static_cast<uint32_t>(std::min<ptrdiff_t>(a_last - a, 64)));
  uint64_t b_ends =
      b_chunk.commas & LowBits64(static_cast<uint32_t>(std::min<ptrdiff_t>(b_last - b, 64)));
  ChunkFields a_fields(a_chunk, a_ends);
  ChunkFields b_fields(b_chunk, b_ends);
  uint32_t a_start = 0;
  uint32_t b_start = 0;
  int32_t done = 0;
  bool changed = true;
  // A chunk ends at most 32 fields of two bytes or more.
  const bool in_place = column < ListedColumns::kTabledColumns - 33;
  char* out = in_place ? diff.Reserve(32) : nullptr;
  for (; changed && a_ends != 0 && b_ends != 0 && column + done < count;
       a_ends &= a_ends - 1, b_ends &= b_ends - 1) {
    const auto a_end = static_cast<uint32_t>(std::countr_zero(a_ends));
    const auto b_end = static_cast<uint32_t>(std::countr_zero(b_ends));
    if ((a_end >= a_fields.look() && !a_fields.LookAt(a, a_start, a_end)) ||
        (b_end >= b_fields.look() && !b_fields.LookAt(b, b_start, b_end))) {
      break;
    }
    // At most 11 bytes each; with the comma after them, the texts differ
    // exactly when the values do, whatever their lengths: one comparison
    // without a branch (every cell changed: 0.94x the run's instructions,
    // 0.66x the user time and 0.84x the wall time against comparing the
    // lengths, then the texts in two words).
    const uint32_t length = a_end - a_start;
    changed = !SameLeadingBytes16(a + a_start, b + b_start, length + 1);
    if (changed) {
      if (in_place) {
        out = ListedColumns::WriteTabled(out, column + done, a + a_start, length);
      } else {
        diff.AddDecimalText(column + done, {a + a_start, length});
      }
    }
    ++done;
    a_start = a_end + 1;
    b_start = b_end + 1;
  }
  if (in_place) diff.EndAt(out);
  a += a_start;
  b += b_start;
  return done;
}

// The fields before the first byte where the two lines differ are the same
// text in both; the plain decimal ones convert to equal values and are
// skipped unconverted. A run of changed fields that are shortest decimals is
// compared as text (every cell changed, records that follow an added one:
// 0.21x the instructions of converting them). The first field that is
// neither is converted in both lines and the skip goes on after it.
template <ChunkMasks (*Scan)(const char*, const char*),
          EqualByteMasks (*ScanEqual)(const char*, const char*), int32_t (*CountBits)(uint64_t)>
__attribute__((always_inline)) inline void CompareColumnsWith(std::string_view new_line,
                                                              std::string_view old_line,
                                                              int32_t count, ListedColumns& diff) {
  for (int32_t column = 1; column <= count; ++column) {
    if (column < count && FirstFieldsDiffer(new_line.data(), old_line.data())) {
      const char* a = new_line.data();
      const char* b = old_line.data();
      const int32_t done = CompareChangedFieldsWith<Scan>(a, b, a + new_line.size(),
                                                          b + old_line.size(), column, count, diff);
      if (done > 0) {
        new_line.remove_prefix(static_cast<size_t>(a - new_line.data()));
        old_line.remove_prefix(static_cast<size_t>(b - old_line.data()));
        column += done - 1;
        continue;
      }
    }
    const EqualRun run = SkipEqualFieldsWith<ScanEqual, CountBits>(
        new_line.data(), old_line.data(), std::min(new_line.size(), old_line.size()),
        count - column);
    if (run.covers_count) return;
    column += run.fields;
    new_line.remove_prefix(run.field);
    old_line.remove_prefix(run.field);
    std::string_view text;
    const int32_t value = PopFieldWithText(new_line, text);
    if (PopField(old_line) != value) diff.Add(column, value, text, false);
  }
}

// A comparison of a run of changed fields as CompareChangedFieldsWith does
// it, which may also take equal fields that are shortest decimals.
using ChangedFieldsComparer = int32_t (*)(const char*& a, const char*& b, const char* a_last,
                                          const char* b_last, int32_t column, int32_t count,
                                          ListedColumns& diff);

template <ChunkMasks (*Scan)(const char*, const char*),
          EqualByteMasks (*ScanEqual)(const char*, const char*), int32_t (*CountBits)(uint64_t),
          ChangedFieldsComparer CompareChanged>
__attribute__((always_inline)) inline bool CompareColumnsInPlaceWith(
    std::string_view new_bytes, std::string_view old_bytes, int32_t count, ListedColumns& diff,
    size_t& new_used, size_t& old_used) {
  const char* a = new_bytes.data();
  const char* b = old_bytes.data();
  const char* const a_last = a + new_bytes.size();
  const char* const b_last = b + old_bytes.size();
  // Both lines hold their line end, so the skip never runs past the bytes.
  for (int32_t column = 1;; ++column) {
    if (column > count) {
      // Fields after the last column are never looked at. Most often the
      // last field's end is the line's.
      a = LineEndFrom(a, a_last);
      b = LineEndFrom(b, b_last);
      if (a == nullptr || b == nullptr) return false;
      new_used = static_cast<size_t>(a + 1 - new_bytes.data());
      old_used = static_cast<size_t>(b + 1 - old_bytes.data());
      return true;
    }
    // The last two columns are compared field by field: a chunk costs more
    // than it can skip there (one value column: 0.86x the processor time).
    if (count - column >= 2) {
      if (FirstFieldsDiffer(a, b)) {
        const int32_t done = CompareChanged(a, b, a_last, b_last, column, count, diff);
        if (done > 0) {
          column += done - 1;
          continue;
        }
      }
      // Comparing the field where the skip stops within the skip, and going
      // on in the same chunk when both fields kept their length, scanned
      // 0.91x the chunks but ran 1.03x the instructions, and no faster
      // (base table in order).
      const size_t size = static_cast<size_t>(std::min(a_last - a, b_last - b));
      const EqualRun run = SkipEqualFieldsWith<ScanEqual, CountBits>(a, b, size, count - column);
      if (run.covers_count) {
        column = count;
        continue;
      }
      column += run.fields;
      a += run.field;
      b += run.field;
    }
    // Two shortest decimals differ exactly when their texts do: compared as
    // text, never converted (every cell changed: 0.88x the instructions,
    // then 0.91x from 8 to 10 digits).
    const char* const a_short = ShortestDecimalEnd(a);
    const char* const b_short = ShortestDecimalEnd(b);
    // Both fields ended by commas is one branch, which mispredicts only at
    // the line's end.
    if (a_short != nullptr && b_short != nullptr && a_short < a_last && b_short < b_last &&
        (((*a_short == ',') & (*b_short == ',')) ||
         (IsFieldEnd(a_short, a_last) && IsFieldEnd(b_short, b_last)))) {
      // At most 11 bytes each, with 64 readable bytes after the line: the
      // lengths and one 16-byte comparison of the texts, with one branch on
      // the outcome (with the one-branch tests above and of a leading zero,
      // base table in order: 0.74x the mispredicted branches, 0.97x the
      // processor time; one 16-byte comparison against two 8-byte words:
      // 0.985x the instructions at 100k x 150, the same processor time at
      // 1M x 150).
      const auto length = static_cast<uint32_t>(a_short - a);
      const bool changed =
          (length != static_cast<uint32_t>(b_short - b)) | !SameLeadingBytes16(a, b, length);
      if (changed) diff.AddDecimalText(column, {a, length});
      a = a_short;
      b = b_short;
    } else {
      int32_t value = 0;
      int32_t old_value = 0;
      const char* const a_end = ParsePlainFieldPadded({a, static_cast<size_t>(a_last - a)}, value);
      const char* const b_end =
          ParsePlainFieldPadded({b, static_cast<size_t>(b_last - b)}, old_value);
      if (a_end == nullptr || b_end == nullptr) return false;
      if (value != old_value) {
        diff.Add(column, value, {a, static_cast<size_t>(a_end - a)}, true);
      }
      a = a_end;
      b = b_end;
    }
    if (column == count) continue;  // the line ends are found above
    // A line with fewer fields than columns fails to convert: left to the
    // exact path, which raises the error.
    if (*a != ',' || *b != ',') return false;
    ++a;
    ++b;
  }
}

// Lists value column `column` from the field at `p`, which starts a field of
// the line that ends at `last`; returns where the next field starts.
const char* ListField(const char* p, const char* last, int32_t column, ListedColumns& diff) {
  // A field that is its value's shortest decimal, ended by a comma or the
  // line's end, is listed as it stands, never converted (no old table:
  // 0.71x the instructions of converting it, then 0.85x from 8 to 10
  // digits). The line has 64 readable bytes after its end. Any other field,
  // and a missing one, takes PopField.
  const char* const end = ShortestDecimalEnd(p);
  if (end != nullptr && end <= last && (end == last || *end == ',')) {
    diff.AddDecimalText(column, {p, static_cast<size_t>(end - p)});
    return end == last ? end : end + 1;
  }
  std::string_view rest(p, static_cast<size_t>(last - p));
  std::string_view text;
  const int32_t value = PopFieldWithText(rest, text);
  diff.Add(column, value, text, false);
  return rest.data();
}

// Lists the fields 64 bytes at a time: the chunk's masks give every field's
// end, and a field of "-" and 1 to 10 digits without a leading zero, within
// the 32-bit range, is listed as it stands. The first field that is not, or
// that runs past the chunk, takes ListField (no old table: 0.75x the
// processor time, 0.65x the user time, with 1.08x the instructions: fewer
// mispredicted branches).
template <ChunkMasks (*Scan)(const char*, const char*)>
__attribute__((always_inline)) inline void ListAllColumnsWith(std::string_view new_line,
                                                              int32_t count, ListedColumns& diff) {
  const char* p = new_line.data();
  const char* const last = p + new_line.size();
  int32_t column = 1;
  while (column <= count) {
    // Against zeros: `equal` marks the chunk's zeros.
    const ChunkMasks chunk = Scan(p, kZeroDigits);
    const auto available = static_cast<size_t>(last - p);
    // Field ends: the commas, and the line's end when it is in the chunk.
    uint64_t ends = chunk.commas;
    if (available < 64)
      ends = (ends & LowBits64(static_cast<uint32_t>(available))) | (1ull << available);
    // The checks of a field are then mostly one comparison, with the entries
    // written in place (no old table: 0.64x the instructions of checking
    // each field's bytes and listing it alone).
    ChunkFields fields(chunk, ends);
    uint32_t start = 0;
    // A chunk ends at most 33 fields of two bytes or more.
    if (column < ListedColumns::kTabledColumns - 33) {
      char* out = diff.Reserve(33);
      for (; ends != 0 && column <= count; ends &= ends - 1) {
        const auto end = static_cast<uint32_t>(std::countr_zero(ends));
        const uint32_t length = end - start;
        if (end >= fields.look() && !fields.LookAt(p, start, end)) break;
        out = ListedColumns::WriteTabled(out, column++, p + start, length);
        start = end + 1;
      }
      diff.EndAt(out);
    } else {
      for (; ends != 0 && column <= count; ends &= ends - 1) {
        const auto end = static_cast<uint32_t>(std::countr_zero(ends));
        const uint32_t sign = static_cast<uint32_t>(chunk.minuses >> start) & 1;
        const uint32_t digits = end - start - sign;
        const uint64_t field_digits = LowBits64(end) & ~LowBits64(start + sign);
        if (digits - 1 >= 9 || (chunk.digits & field_digits) != field_digits ||
            (p[start + sign] == '0' && (digits > 1 || sign != 0))) {
          break;
        }
        diff.AddDecimalText(column++, {p + start, end - start});
        start = end + 1;
      }
    }
    if (start > available) {
      // The line's last field was listed; a column after it is missing,
      // which ListField reports.
      if (column <= count) ListField(last, last, column, diff);
      return;
    }
    p += start;
    // A field that is not a short decimal, or the one that runs past the
    // chunk when it is the chunk's first.
    if (column <= count && (ends != 0 || start == 0)) p = ListField(p, last, column++, diff);
  }
}

// ListAllColumnsWith over raw table bytes, for the common case only: every
// field of the columns before the last is a shortest decimal ended by a
// comma, and the last one is a shortest decimal ended by the line's end (LF
// or CR LF) within the bytes. Anything else fails, for the exact path.
template <ChunkMasks (*Scan)(const char*, const char*)>
__attribute__((always_inline)) inline bool ListAllColumnsInPlaceWith(std::string_view new_bytes,
                                                                     int32_t count,
                                                                     ListedColumns& diff,
                                                                     size_t& new_used) {
  const char* p = new_bytes.data();
  const char* const last = p + new_bytes.size();
  int32_t column = 1;
  while (column < count) {
    const ChunkMasks chunk = Scan(p, kZeroDigits);
    // Only commas within the bytes: those after them are not the table's. A
    // line's end is not a field end here; it fails the field it is in.
    uint64_t ends =
        chunk.commas & LowBits64(static_cast<uint32_t>(std::min<ptrdiff_t>(last - p, 64)));
    ChunkFields fields(chunk, ends);
    uint32_t start = 0;
    // A chunk ends at most 32 fields of two bytes or more.
    if (column < ListedColumns::kTabledColumns - 33) {
      char* out = diff.Reserve(32);
      for (; ends != 0 && column < count; ends &= ends - 1) {
        const auto end = static_cast<uint32_t>(std::countr_zero(ends));
        if (end >= fields.look() && !fields.LookAt(p, start, end)) break;
        out = ListedColumns::WriteTabled(out, column++, p + start, end - start);
        start = end + 1;
      }
      diff.EndAt(out);
    } else {
      for (; ends != 0 && column < count; ends &= ends - 1) {
        const auto end = static_cast<uint32_t>(std::countr_zero(ends));
        if (end >= fields.look() && !fields.LookAt(p, start, end)) break;
        diff.AddDecimalText(column++, {p + start, end - start});
        start = end + 1;
      }
    }
    // A field that is not a shortest decimal, or none ended in the chunk.
    if ((ends != 0 && column < count) || start == 0) return false;
    p += start;
  }
  const char* const end = ShortestDecimalEnd(p);
  if (end == nullptr || end >= last) return false;
  const char* line_end = end;
  if (*end == '\r' && end + 1 < last) ++line_end;
  if (*line_end != '\n') return false;
  diff.AddDecimalText(count, {p, static_cast<size_t>(end - p)});
  new_used = static_cast<size_t>(line_end + 1 - new_bytes.data());
  return true;
}

// Each comparison built for the baseline processor and, where the compiler
// can, for processors with AVX2; the fastest one the processor runs is
// chosen once.
void CompareColumnsBaseline(std::string_view new_line, std::string_view old_line, int32_t count,
                            ListedColumns& diff) {
  CompareColumnsWith<ScanChunk, ScanEqualBytes, CountBits64>(new_line, old_line, count, diff);
}

bool CompareColumnsInPlaceBaseline(std::string_view new_bytes, std::string_view old_bytes,
                                   int32_t count, ListedColumns& diff, size_t& new_used,
                                   size_t& old_used) {
  return CompareColumnsInPlaceWith<ScanChunk, ScanEqualBytes, CountBits64,
                                   CompareChangedFieldsWith<ScanChunk>>(new_bytes, old_bytes, count,
                                                                        diff, new_used, old_used);
}

void ListAllColumnsBaseline(std::string_view new_line, int32_t count, ListedColumns& diff) {
  ListAllColumnsWith<ScanChunk>(new_line, count, diff);
}

bool ListAllColumnsInPlaceBaseline(std::string_view new_bytes, int32_t count, ListedColumns& diff,
                                   size_t& new_used) {
  return ListAllColumnsInPlaceWith<ScanChunk>(new_bytes, count, diff, new_used);
}

#if defined(ZURERUZ_HAVE_AVX2_SCAN)
#define ZURERUZ_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

ZURERUZ_AVX2 void ListAllColumnsAvx2(std::string_view new_line, int32_t count,
                                     ListedColumns& diff) {
  ListAllColumnsWith<ScanChunkAvx2>(new_line, count, diff);
}

ZURERUZ_AVX2 bool ListAllColumnsInPlaceAvx2(std::string_view new_bytes, int32_t count,
                                            ListedColumns& diff, size_t& new_used) {
  return ListAllColumnsInPlaceWith<ScanChunkAvx2>(new_bytes, count, diff, new_used);
}

ZURERUZ_AVX2 void CompareColumnsAvx2(std::string_view new_line, std::string_view old_line,
                                     int32_t count, ListedColumns& diff) {
  CompareColumnsWith<ScanChunkAvx2, ScanEqualBytesAvx2, CountBits64Popcnt>(new_line, old_line,
                                                                           count, diff);
}

ZURERUZ_AVX2 bool CompareColumnsInPlaceAvx2(std::string_view new_bytes, std::string_view old_bytes,
                                            int32_t count, ListedColumns& diff, size_t& new_used,
                                            size_t& old_used) {
  return CompareColumnsInPlaceWith<ScanChunkAvx2, ScanEqualBytesAvx2, CountBits64Popcnt,
                                   CompareChangedFieldsWith<ScanChunkAvx2>>(
      new_bytes, old_bytes, count, diff, new_used, old_used);
}
#endif

#if defined(ZURERUZ_HAVE_AVX512_LISTING)
#define ZURERUZ_AVX512 \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vbmi,avx512vbmi2")))

// Columns with a 16-byte slot in EntrySlots: the tabled ones and the three
// after them, which a load of four slots from a tabled column may reach.
constexpr size_t kSlotColumns = ListedColumns::kTabledColumns + 3;

// Each column's entry laid out in a 16-byte slot, as four columns' entries
// are built at once.
struct alignas(64) EntrySlots {
  // ",<column>=", then zeros.
  char prefixes[kSlotColumns][16];
  // For byte t of the slot, t less the length of ",<column>=": where the
  // byte comes from, from the start of the column's field.
  int8_t offsets[kSlotColumns][16];
};

constexpr EntrySlots MakeEntrySlots() {
  EntrySlots slots{};
  for (size_t column = 0; column < kSlotColumns; ++column) {
    char text[8] = {','};
    int32_t length = 1;
    if (column >= 1000) text[length++] = static_cast<char>('0' + column / 1000);
    if (column >= 100) text[length++] = static_cast<char>('0' + column / 100 % 10);
    if (column >= 10) text[length++] = static_cast<char>('0' + column / 10 % 10);
    text[length++] = static_cast<char>('0' + column % 10);
    text[length++] = '=';
    for (int32_t t = 0; t < 16; ++t) {
      slots.prefixes[column][t] = t < length ? text[t] : '\0';
      slots.offsets[column][t] = static_cast<int8_t>(t - length);
    }
  }
  return slots;
}

constexpr EntrySlots kEntrySlots = MakeEntrySlots();

// Byte i is i.
alignas(64) constexpr uint8_t kByteIndexes[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// Byte i is i / 16: the slot of a 64-byte block that byte i is in.
alignas(64) constexpr uint8_t kSlotOfByte[64] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// For each column, the bytes of ",<column>=" in the four slots from it (bit
// i for byte i): the slots' bytes that come from EntrySlots::prefixes.
struct PrefixByteMasks {
  uint64_t masks[kSlotColumns - 3];
};

constexpr PrefixByteMasks MakePrefixByteMasks() {
  PrefixByteMasks masks{};
  for (size_t column = 0; column + 3 < kSlotColumns; ++column) {
    for (size_t byte = 0; byte < 64; ++byte) {
      if (kEntrySlots.prefixes[column + byte / 16][byte % 16] != '\0') {
        masks.masks[column] |= uint64_t{1} << byte;
      }
    }
  }
  return masks;
}

constexpr PrefixByteMasks kPrefixByteMasks = MakePrefixByteMasks();

// Entry i + 12 has the low 16 * i bits set, i from -12 to 16 with at most 4
// counted: the slots in use of a group of four when i of its fields are
// listed.
constexpr std::array<uint64_t, 29> kSlotsInUse = [] {
  std::array<uint64_t, 29> masks{};
  for (size_t i = 13; i < 16; ++i) masks[i] = (uint64_t{1} << (16 * (i - 12))) - 1;
  for (size_t i = 16; i < masks.size(); ++i) masks[i] = ~uint64_t{0};
  return masks;
}();

// Writes at `out` the entries of the first `fields` fields (1 to 16) of
// the chunk `bytes`, for columns from `column`, in four groups of four:
// each field's text after its column's prefix in a 16-byte slot, gathered
// with one permute, then the entries' bytes compressed together. `starts`
// and `ends` hold each field's start and end in turn; every field is a
// shortest decimal. All four groups are written whatever the number of
// fields, so that no branch depends on it; the masks of the slots' bytes
// come from tables.
ZURERUZ_AVX512 inline char* WriteSixteenFields(char* out, __m512i bytes, __m512i starts,
                                               __m512i ends, uint32_t fields, int32_t column) {
  constexpr __mmask64 kAll = ~__mmask64{0};
  __m512i field_of_byte = _mm512_load_si512(kSlotOfByte);
  const auto first_column = static_cast<uint32_t>(column);
#pragma GCC unroll 4
  for (uint32_t group = 0; group < 4; ++group) {
    const __m512i field_start = _mm512_maskz_permutexvar_epi8(kAll, field_of_byte, starts);
    const __m512i field_end = _mm512_maskz_permutexvar_epi8(kAll, field_of_byte, ends);
    const uint32_t slot_column = first_column + 4 * group;
    const __m512i prefixes = _mm512_loadu_si512(kEntrySlots.prefixes[slot_column]);
    const __m512i offsets = _mm512_loadu_si512(kEntrySlots.offsets[slot_column]);
    const __mmask64 in_prefix = kPrefixByteMasks.masks[slot_column];
    const __mmask64 in_use = kSlotsInUse[fields + 12 - 4 * group];
    const __m512i from = _mm512_add_epi8(field_start, offsets);
    const __mmask64 used = (in_prefix | _mm512_cmplt_epi8_mask(from, field_end)) & in_use;
    const __m512i entries = _mm512_mask_permutexvar_epi8(prefixes, ~in_prefix, from, bytes);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(used, entries));
    out += _mm_popcnt_u64(used);
    field_of_byte = _mm512_add_epi8(field_of_byte, _mm512_set1_epi8(4));
  }
  return out;
}

// Byte i is i / 8, and i / 2: the word of eight bytes, and of two, that
// byte i of a 64-byte block is in.
alignas(64) constexpr uint8_t kOctetOfByte[64] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
alignas(64) constexpr uint8_t kPairOfByte[64] = {
    0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21,
    22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31};
// From a field's end, where byte i of a word of eight, and of two, comes
// from: the first eight of its last ten digits, and the last two, each as a
// big-endian number.
alignas(64) constexpr int8_t kHighDigitsFromEnd[64] = {
    -3, -4,  -5, -6,  -7, -8, -9, -10, -3, -4,  -5, -6,  -7, -8, -9, -10, -3, -4,  -5, -6, -7, -8,
    -9, -10, -3, -4,  -5, -6, -7, -8,  -9, -10, -3, -4,  -5, -6, -7, -8,  -9, -10, -3, -4, -5, -6,
    -7, -8,  -9, -10, -3, -4, -5, -6,  -7, -8,  -9, -10, -3, -4, -5, -6,  -7, -8,  -9, -10};
alignas(64) constexpr int8_t kLowDigitsFromEnd[64] = {
    -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2,
    -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2,
    -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2};

// Bit k set when field k of the chunk `bytes` (of the first 16; `starts` and
// `ends` hold the fields' starts and ends in turn) is not a shortest decimal
// although no byte of it is bad (ChunkFields::FirstBad): when it is empty,
// of eleven digits or more, or of ten beyond the 32-bit range. All at once,
// without a branch (against looking at up to four fields of ten bytes or
// more a step in turn, and listing the line in the AVX2 form when there
// are more; no old table, 1M x 150: 0.97x the processor time; with three
// cells in ten of ten digits: 0.49x).
ZURERUZ_AVX512 inline uint64_t MisfitFields(__m512i bytes, __m512i starts, __m512i ends) {
  constexpr __mmask64 kAll = ~__mmask64{0};
  const __m512i lengths = _mm512_sub_epi8(ends, starts);
  const uint64_t minus = _mm512_cmpeq_epi8_mask(_mm512_maskz_permutexvar_epi8(kAll, starts, bytes),
                                                _mm512_set1_epi8('-'));
  const uint64_t ten = _mm512_cmpeq_epi8_mask(lengths, _mm512_set1_epi8(10));
  const uint64_t eleven = _mm512_cmpeq_epi8_mask(lengths, _mm512_set1_epi8(11));
  const uint64_t other = _mm512_cmpeq_epi8_mask(lengths, _mm512_setzero_si512()) |
                         _mm512_cmpgt_epu8_mask(lengths, _mm512_set1_epi8(11));
  const uint64_t ten_digits = eleven | (ten & ~minus);
  // Fields 0 to 7, then 8 to 15, in words of eight, against "21474836".
  const __m512i octets = _mm512_load_si512(kOctetOfByte);
  const __m512i high_from = _mm512_load_si512(kHighDigitsFromEnd);
  const __m512i high_limit = _mm512_set1_epi64(0x3231343734383336);
  const __m512i first_highs = _mm512_maskz_permutexvar_epi8(
      kAll, _mm512_add_epi8(_mm512_maskz_permutexvar_epi8(kAll, octets, ends), high_from), bytes);
  const __m512i next_highs = _mm512_maskz_permutexvar_epi8(
      kAll,
      _mm512_add_epi8(
          _mm512_maskz_permutexvar_epi8(kAll, _mm512_add_epi8(octets, _mm512_set1_epi8(8)), ends),
          high_from),
      bytes);
  const uint64_t high_above = _mm512_cmpgt_epu64_mask(first_highs, high_limit) |
                              uint64_t{_mm512_cmpgt_epu64_mask(next_highs, high_limit)} << 8;
  const uint64_t high_same = _mm512_cmpeq_epu64_mask(first_highs, high_limit) |
                             uint64_t{_mm512_cmpeq_epu64_mask(next_highs, high_limit)} << 8;
  // The last two digits, in words of two, against "47", or "48" after a minus.
  const __m512i lows = _mm512_maskz_permutexvar_epi8(
      kAll,
      _mm512_add_epi8(_mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kPairOfByte), ends),
                      _mm512_load_si512(kLowDigitsFromEnd)),
      bytes);
  const __m512i low_limit = _mm512_set1_epi16('4' << 8 | '7');
  const uint64_t low_above =
      _mm512_cmpgt_epu16_mask(lows, _mm512_mask_add_epi16(low_limit, static_cast<__mmask32>(minus),
                                                          low_limit, _mm512_set1_epi16(1)));
  return other | (eleven & ~minus) | (ten_digits & (high_above | (high_same & low_above)));
}

// ListAllColumnsInPlace in steps of up to 16 fields: the fields that end in
// the 64 bytes from a field start, written at once by WriteSixteenFields;
// the next step starts after them. Where it starts is known from the
// commas alone, and no branch depends on the fields, so steps overlap; they
// are checked as they go, with ChunkFields::FirstBad and MisfitFields,
// without a branch. A step that fails the checks
// lists the line again in the AVX2 form, which takes it or declines it (no
// old table, 1M x 150: 0.78x the processor time and 0.79x the wall time of
// the AVX2 form; listing steps that ended at the first field needing a
// look, or in a loop a field, ran no faster than the AVX2 form).
ZURERUZ_AVX512 bool ListAllColumnsInPlaceAvx512(std::string_view new_bytes, int32_t count,
                                                ListedColumns& diff, size_t& new_used) {
  // Columns past the slots' are listed one at a time, by the AVX2 form.
  if (count > ListedColumns::kTabledColumns - 40) {
    return ListAllColumnsInPlaceAvx2(new_bytes, count, diff, new_used);
  }
  const size_t listed_before = diff.view().size();
  const char* p = new_bytes.data();
  const char* const last = p + new_bytes.size();
  const __m512i indexes = _mm512_load_si512(kByteIndexes);
  int32_t column = 1;
  while (column < count) {
    const ChunkMasks chunk = ScanChunkAvx512(p, kZeroDigits);
    // Only commas within the bytes: those after them are not the table's. A
    // line's end is not a field end here; it fails the field it is in.
    const uint64_t ends =
        chunk.commas & LowBits64(static_cast<uint32_t>(std::min<ptrdiff_t>(last - p, 64)));
    const auto wanted = static_cast<uint32_t>(std::min(count - column, 16));
    const uint64_t taken = _pdep_u64(LowBits64(wanted), ends);
    const auto last_end = static_cast<uint32_t>(63 - std::countl_zero(taken));
    const __m512i bytes = _mm512_loadu_si512(p);
    const __m512i starts = _mm512_maskz_compress_epi8((ends << 1) | 1, indexes);
    const __m512i field_ends = _mm512_maskz_compress_epi8(ends, indexes);
    const auto listed = static_cast<uint32_t>(_mm_popcnt_u64(taken));
    if (taken == 0 || last_end > ChunkFields::FirstBad(chunk) ||
        (MisfitFields(bytes, starts, field_ends) & LowBits64(listed)) != 0) {
      diff.EndAt(diff.data() + listed_before);
      return ListAllColumnsInPlaceAvx2(new_bytes, count, diff, new_used);
    }
    diff.EndAt(WriteSixteenFields(diff.Reserve(16), bytes, starts, field_ends, listed, column));
    column += static_cast<int32_t>(listed);
    p += last_end + 1;
  }
  const char* const end = ShortestDecimalEnd(p);
  if (end == nullptr || end >= last) return false;
  const char* line_end = end;
  if (*end == '\r' && end + 1 < last) ++line_end;
  if (*line_end != '\n') return false;
  diff.AddDecimalText(count, {p, static_cast<size_t>(end - p)});
  new_used = static_cast<size_t>(line_end + 1 - new_bytes.data());
  return true;
}
// A ChangedFieldsComparer for up to 16 fields that end in the next 64 bytes
// of both lines, all shortest decimals: the changed ones are written as in
// WriteSixteenFields, with each slot of the old line's field laid out the
// same way, and a slot whose bytes up to its field's comma are the same in
// both left out. Any other run is compared by CompareChangedFieldsWith
// (every cell changed, 1M x 150: 0.82x the processor time and 0.79x the
// wall time of the AVX2 form; base table in order: the same).
ZURERUZ_AVX512 int32_t CompareChangedFieldsAvx512(const char*& a, const char*& b,
                                                  const char* a_last, const char* b_last,
                                                  int32_t column, int32_t count,
                                                  ListedColumns& diff) {
  const ChunkMasks a_chunk = ScanChunkAvx512(a, kZeroDigits);
  const ChunkMasks b_chunk = ScanChunkAvx512(b, kZeroDigits);
  const uint64_t a_ends =
      a_chunk.commas & LowBits64(static_cast<uint32_t>(std::min<ptrdiff_t>(a_last - a, 64)));
  const uint64_t b_ends =
      b_chunk.commas & LowBits64(static_cast<uint32_t>(std::min<ptrdiff_t>(b_last - b, 64)));
  const auto wanted = static_cast<uint32_t>(std::min(count - column, 16));
  const uint64_t a_taken = _pdep_u64(LowBits64(wanted), a_ends);
  const uint64_t b_taken = _pdep_u64(LowBits64(wanted), b_ends);
  const auto taken = static_cast<uint32_t>(_mm_popcnt_u64(a_taken));
  const __m512i indexes = _mm512_load_si512(kByteIndexes);
  const __m512i a_bytes = _mm512_loadu_si512(a);
  const __m512i b_bytes = _mm512_loadu_si512(b);
  const __m512i a_starts = _mm512_maskz_compress_epi8((a_ends << 1) | 1, indexes);
  const __m512i a_field_ends = _mm512_maskz_compress_epi8(a_ends, indexes);
  const __m512i b_starts = _mm512_maskz_compress_epi8((b_ends << 1) | 1, indexes);
  const __m512i b_field_ends = _mm512_maskz_compress_epi8(b_ends, indexes);
  if (column >= ListedColumns::kTabledColumns - 40 || taken == 0 ||
      taken != static_cast<uint32_t>(_mm_popcnt_u64(b_taken)) ||
      static_cast<uint32_t>(63 - std::countl_zero(a_taken)) > ChunkFields::FirstBad(a_chunk) ||
      static_cast<uint32_t>(63 - std::countl_zero(b_taken)) > ChunkFields::FirstBad(b_chunk) ||
      ((MisfitFields(a_bytes, a_starts, a_field_ends) |
        MisfitFields(b_bytes, b_starts, b_field_ends)) &
       LowBits64(taken)) != 0) {
    return CompareChangedFieldsWith<ScanChunkAvx2>(a, b, a_last, b_last, column, count, diff);
  }
  constexpr __mmask64 kAll = ~__mmask64{0};
  __m512i field_of_byte = _mm512_load_si512(kSlotOfByte);
  char* out = diff.Reserve(16);
  const auto first_column = static_cast<uint32_t>(column);
#pragma GCC unroll 4
  for (uint32_t group = 0; group < 4; ++group) {
    const __m512i a_start = _mm512_maskz_permutexvar_epi8(kAll, field_of_byte, a_starts);
    const __m512i a_end = _mm512_maskz_permutexvar_epi8(kAll, field_of_byte, a_field_ends);
    const __m512i b_start = _mm512_maskz_permutexvar_epi8(kAll, field_of_byte, b_starts);
    const uint32_t slot_column = first_column + 4 * group;
    const __m512i prefixes = _mm512_loadu_si512(kEntrySlots.prefixes[slot_column]);
    const __m512i offsets = _mm512_loadu_si512(kEntrySlots.offsets[slot_column]);
    const __mmask64 in_prefix = kPrefixByteMasks.masks[slot_column];
    const __mmask64 in_use = kSlotsInUse[taken + 12 - 4 * group];
    const __m512i a_from = _mm512_add_epi8(a_start, offsets);
    const __m512i b_from = _mm512_add_epi8(b_start, offsets);
    const __m512i a_entries = _mm512_mask_permutexvar_epi8(prefixes, ~in_prefix, a_from, a_bytes);
    const __m512i b_entries = _mm512_mask_permutexvar_epi8(prefixes, ~in_prefix, b_from, b_bytes);
    // The new field's bytes and its comma: the two texts differ exactly
    // when the values do.
    const __mmask64 compared = _mm512_mask_cmple_epi8_mask(~in_prefix, a_from, a_end);
    const uint64_t differ = _mm512_mask_cmpneq_epi8_mask(compared, a_entries, b_entries);
    // Every byte of the slots where some byte differs.
    constexpr uint64_t kLow15 = 0x7FFF7FFF7FFF7FFFull;
    const uint64_t slot_differs =
        ((differ | ((differ & kLow15) + kLow15)) >> 15) & 0x0001000100010001ull;
    const __mmask64 used =
        (in_prefix | _mm512_cmplt_epi8_mask(a_from, a_end)) & in_use & (slot_differs * 0xFFFF);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(used, a_entries));
    out += _mm_popcnt_u64(used);
    field_of_byte = _mm512_add_epi8(field_of_byte, _mm512_set1_epi8(4));
  }
  diff.EndAt(out);
  a += 64 - std::countl_zero(a_taken);
  b += 64 - std::countl_zero(b_taken);
  return static_cast<int32_t>(taken);
}

ZURERUZ_AVX512 bool CompareColumnsInPlaceAvx512(std::string_view new_bytes,
                                                std::string_view old_bytes, int32_t count,
                                                ListedColumns& diff, size_t& new_used,
                                                size_t& old_used) {
  return CompareColumnsInPlaceWith<ScanChunkAvx2, ScanEqualBytesAvx2, CountBits64Popcnt,
                                   CompareChangedFieldsAvx512>(new_bytes, old_bytes, count, diff,
                                                               new_used, old_used);
}
#endif

const bool kUseAvx2 = UseAvx2Scans();
const bool kUseAvx512 = UseAvx512Listing();

}  // namespace

void CompareColumns(std::string_view new_line, std::string_view old_line, int32_t count,
                    ListedColumns& diff) {
#if defined(ZURERUZ_HAVE_AVX2_SCAN)
  if (kUseAvx2) return CompareColumnsAvx2(new_line, old_line, count, diff);
#endif
  CompareColumnsBaseline(new_line, old_line, count, diff);
}

bool CompareColumnsInPlace(std::string_view new_bytes, std::string_view old_bytes, int32_t count,
                           ListedColumns& diff, size_t& new_used, size_t& old_used) {
#if defined(ZURERUZ_HAVE_AVX512_LISTING)
  if (kUseAvx512) {
    return CompareColumnsInPlaceAvx512(new_bytes, old_bytes, count, diff, new_used, old_used);
  }
#endif
#if defined(ZURERUZ_HAVE_AVX2_SCAN)
  if (kUseAvx2) {
    return CompareColumnsInPlaceAvx2(new_bytes, old_bytes, count, diff, new_used, old_used);
  }
#endif
  return CompareColumnsInPlaceBaseline(new_bytes, old_bytes, count, diff, new_used, old_used);
}

void ListAllColumns(std::string_view new_line, int32_t count, ListedColumns& diff) {
#if defined(ZURERUZ_HAVE_AVX2_SCAN)
  if (kUseAvx2) return ListAllColumnsAvx2(new_line, count, diff);
#endif
  ListAllColumnsBaseline(new_line, count, diff);
}

bool ListAllColumnsInPlace(std::string_view new_bytes, int32_t count, ListedColumns& diff,
                           size_t& new_used) {
#if defined(ZURERUZ_HAVE_AVX512_LISTING)
  if (kUseAvx512) return ListAllColumnsInPlaceAvx512(new_bytes, count, diff, new_used);
#endif
#if defined(ZURERUZ_HAVE_AVX2_SCAN)
  if (kUseAvx2) return ListAllColumnsInPlaceAvx2(new_bytes, count, diff, new_used);
#endif
  return ListAllColumnsInPlaceBaseline(new_bytes, count, diff, new_used);
}

}  // namespace patchgen
