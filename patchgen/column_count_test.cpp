/*
 * Checks the column-count helpers against tables of cases. The first test checks which leading
 * bytes are stripped, which texts convert and to what value, and the error message for texts that
 * do not convert. The second checks that texts match with only a-z case folded, in both argument
 * orders.
 */
#include "patchgen/column_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "patchgen/errors.h"

namespace patchgen {
namespace {

TEST(ColumnCountTest, LeadingNonDigitsAreRemovedThenTheRestConverted) {
  struct Case {
    std::string line;
    std::string text;
    std::optional<int32_t> count;  // nullopt: conversion error for `text`
  };
  // A 0x prefix converts as hex while bare hex digits fail, trailing text fails, and 2147483648,
  // one past the int32_t maximum, fails.
  const std::vector<Case> cases = {
      {"Columns: 12", "12", 12},
      {"cols=-5", "5", 5},
      {"12", "12", 12},
      {"012", "012", 12},
      {"12 cols", "12 cols", std::nullopt},
      {"no digits", "", std::nullopt},
      {"", "", std::nullopt},
      {"n=0x1F", "0x1F", 31},
      {"$1F", "1F", std::nullopt},
      {"c: 2147483648", "2147483648", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ColumnCountText(c.line), c.text);
    if (c.count) {
      EXPECT_EQ(ParseColumnCount(c.text), *c.count);
    } else {
      try {
        ParseColumnCount(c.text);
        ADD_FAILURE() << "no error";
      } catch (const ConversionError& error) {
        // The message quotes the stripped text, so an empty text gives ''.
        EXPECT_EQ(error.what(), "'" + c.text + "' is not a valid integer value");
      }
    }
  }
}

// Column-count texts match as texts with a-z folded to upper case; nothing
// else is folded and no number is compared.
TEST(ColumnCountTest, TextsMatchWithAsciiLettersFolded) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"12", "12", true},      {"12", "012", false}, {"0x1f", "0X1F", true},
      {"0x1F", "0x1f", true},  {"12", "12 ", false}, {"", "", true},
      {"\xe0", "\xc0", false}, {"12z", "12Z", true}, {"12[", "12{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(SameColumnCountText(c.a, c.b), c.same);
    // Both argument orders are checked, so the match must not depend on order.
    EXPECT_EQ(SameColumnCountText(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace patchgen
