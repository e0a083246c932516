// The integer literal readers and the field readers against the reference's
// literal rules: a record line is split into fields by every reader, and each
// value or conversion error must be the reference's.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "patchgen/errors.h"
#include "patchgen/integer_literal.h"
#include "patchgen/patch_reference.h"
#include "patchgen/pop_field.h"

namespace {

using patchgen::testing::ReferenceLiteral;

int32_t LowBits(uint64_t pattern) { return static_cast<int32_t>(static_cast<uint32_t>(pattern)); }

void CheckLiteral(std::string_view text) {
  const std::optional<uint64_t> field = ReferenceLiteral(text, 64);
  int32_t value = 0;
  FUZZ_CHECK(patchgen::ParseFieldLiteral(text.data(), text.data() + text.size(), &value) ==
             field.has_value());
  if (field) FUZZ_CHECK(value == LowBits(*field));
  const std::optional<uint64_t> count = ReferenceLiteral(text, 32);
  FUZZ_CHECK(patchgen::ParseColumnCountLiteral(text.data(), text.data() + text.size(), &value) ==
             count.has_value());
  if (count) FUZZ_CHECK(value == LowBits(*count));
}

// The plain-decimal readers must agree with PopField wherever they accept a
// field: they read raw bytes followed by 8 readable ones.
void CheckPlainReaders(std::string_view line) {
  std::string padded(line);
  padded.append(8, '\0');
  const std::string_view bytes(padded.data(), line.size());
  int32_t plain = 0;
  const char* const end = patchgen::ParsePlainField(bytes, plain);
  int32_t padded_value = 0;
  const char* const padded_end = patchgen::ParsePlainFieldPadded(bytes, padded_value);
  FUZZ_CHECK(end == padded_end);
  if (end == nullptr) return;
  FUZZ_CHECK(plain == padded_value);
  std::string_view field(line.data(), static_cast<size_t>(end - bytes.data()));
  const std::optional<uint64_t> reference = ReferenceLiteral(field, 64);
  FUZZ_CHECK(reference.has_value() && LowBits(*reference) == plain);
  int32_t with_comma = 0;
  const char* const after = patchgen::ParsePlainFieldAndComma(bytes, with_comma);
  FUZZ_CHECK(after == (*end == ',' ? end + 1 : nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckLiteral(text);
  CheckPlainReaders(text);

  // The whole input as one record's text: fields up to each comma.
  std::string_view line = text;
  std::string_view general = text;
  std::string_view rest = text;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view field = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::optional<uint64_t> expected = ReferenceLiteral(field, 64);
    try {
      const int32_t value = patchgen::PopField(line);
      FUZZ_CHECK(expected.has_value() && value == LowBits(*expected));
      FUZZ_CHECK(line.size() == rest.size());
    } catch (const patchgen::ConversionError& error) {
      FUZZ_CHECK(!expected.has_value() && error.text() == field);
    }
    try {
      const int32_t value = patchgen::PopFieldInGeneral(general);
      FUZZ_CHECK(expected.has_value() && value == LowBits(*expected));
      FUZZ_CHECK(general.size() == rest.size());
    } catch (const patchgen::ConversionError& error) {
      FUZZ_CHECK(!expected.has_value() && error.text() == field);
    }
    if (!expected || rest.empty()) break;
    line = rest;
    general = rest;
  }
  return 0;
}
