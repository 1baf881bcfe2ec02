/*
 * Checks how a text is read from a fixed-size field that may be filled to its last byte: up to the
 * first zero, or to the field's end when there is none. A table drives fieldText with made-up
 * fields, then the built-in texts are read through their own accessors.
 */
#include "runner/builtin_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::runner {
namespace {

struct FieldCase {
  const char* name;
  std::string field;  // the field's raw bytes, zeros included
  std::string text;
};

class FieldTextTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldTextTest, ReadsUpToFirstZero) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(fieldText(std::span<const char>(c.field.data(), c.field.size())), c.text);
}

using namespace std::string_literals;

// The s suffix keeps the zeros inside each literal; built from a plain char pointer, "ab\0cd"
// would stop at "ab" and the case would prove nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldTextTest,
    ::testing::Values(FieldCase{"full_field_without_zero", "Pellumo"s, "Pellumo"},
                      FieldCase{"same_length_branding", "Korvane"s, "Korvane"},
                      FieldCase{"shorter_branded_text",
                                "KORVANE by Tessaly\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s,
                                "KORVANE by Tessaly"},
                      FieldCase{"one_zero_left", "Original source\0"s, "Original source"},
                      FieldCase{"bytes_after_zero_ignored", "ab\0cd"s, "ab"},
                      FieldCase{"empty_text", "\0\0\0"s, ""}, FieldCase{"empty_field", ""s, ""}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

// The fields hold no terminator: reading must stop at the field's end, not run
// into whatever lies next in memory.
TEST(BuiltinTexts, UpstreamFieldsReadWhole) {
  EXPECT_EQ(projectName(), "Pellumo");
  EXPECT_EQ(attributionLine(), "This program is part of the Pellumo");
  EXPECT_EQ(sourceButtonLabel(), "Source on Github");
}

}  // namespace
}  // namespace korvane::runner
