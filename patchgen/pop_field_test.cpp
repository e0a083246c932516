#include "patchgen/pop_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patchgen/errors.h"

namespace patchgen {
namespace {

using namespace std::string_literals;

TEST(PopFieldTest, TakesTheFieldBeforeTheFirstComma) {
  struct Case {
    std::string line;
    int32_t value;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"12,5,-3", 12, "5,-3"}, {"-3", -3, ""},        {" 7,1", 7, "1"},
      {"$1F,", 31, ""},        {"12\0x,4"s, 12, "4"}, {"1,,2", 1, ",2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string_view line = c.line;
    EXPECT_EQ(PopField(line), c.value);
    EXPECT_EQ(line, c.rest);
  }
}

TEST(PopFieldTest, InvalidFieldNamesTheConvertedText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"7 ,1", "'7 ' is not a valid integer value"},
      {",5", "'' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
      {"  abc", "'  abc' is not a valid integer value"},
      {"0x1G,2,3", "'0x1G' is not a valid integer value"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    std::string_view line = text;
    try {
      PopField(line);
      ADD_FAILURE() << "no error";
    } catch (const ConversionError& error) {
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_EQ(line, text) << "a failed field must leave the line alone";
  }
}

TEST(ColumnCountTest, LeadingNonDigitsAreRemovedThenTheRestConverted) {
  struct Case {
    std::string line;
    std::string text;
    std::optional<int32_t> count;  // nullopt: conversion error for `text`
  };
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
        EXPECT_EQ(error.what(), "'" + c.text + "' is not a valid integer value");
      }
    }
  }
}

}  // namespace
}  // namespace patchgen
