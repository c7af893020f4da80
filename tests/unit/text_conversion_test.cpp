/*
 * Checks conversion between UTF-16 wide text and UTF-8 narrow text. Each row must convert to its
 * exact bytes and back again unchanged, and lone or reversed surrogates are carried as three-byte
 * sequences of their own rather than replaced. The count of ';' must agree both ways, so no
 * character whose low byte is 0x3B ever turns into a semicolon. Bytes that start no valid sequence
 * become U+FFFD, one for each bad byte.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using utilities::text::ToNarrow;
using utilities::text::ToWide;

struct RoundTripCase {
  const char* name;
  std::wstring text;
  std::string narrow;
};

class TextConversionTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(TextConversionTest, SurvivesTheRoundTripAndMakesNoStraySeparator) {
  const RoundTripCase& c = GetParam();
  const std::string narrow = ToNarrow(c.text);
  EXPECT_EQ(narrow, c.narrow);
  EXPECT_EQ(ToWide(narrow), c.text);
  // A generic lambda, so the same count works on the narrow bytes with ';' and on the wide
  // characters with L';'.
  const auto semicolons = [](const auto& text, auto semicolon) {
    return std::count(text.begin(), text.end(), semicolon);
  };
  EXPECT_EQ(semicolons(narrow, ';'), semicolons(c.text, L';'));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextConversionTest,
    ::testing::Values(
        RoundTripCase{"ascii", L"C:\\A b;c", "C:\\A b;c"},
        RoundTripCase{"latin", L"C:\\Programme\\J\u00e9r\u00f4me",
                      "C:\\Programme\\J\xc3\xa9r\xc3\xb4me"},
        RoundTripCase{"cjk", L"\u7a0b\u5e8f", "\xe7\xa8\x8b\xe5\xba\x8f"},
        // U+FF3B and U+013B have 0x3B as their low byte.
        RoundTripCase{"low_byte_semicolon", L"\uff3b\u013b", "\xef\xbc\xbb\xc4\xbb"},
        RoundTripCase{"surrogate_pair", std::wstring{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
        RoundTripCase{"lone_high", std::wstring{L'a', 0xD800, L'b'},
                      "a\xed\xa0\x80"
                      "b"},
        RoundTripCase{"lone_low", std::wstring{0xDC00}, "\xed\xb0\x80"},
        RoundTripCase{"reversed_pair", std::wstring{0xDE00, 0xD83D}, "\xed\xb8\x80\xed\xa0\xbd"},
        RoundTripCase{"high_at_end", std::wstring{L'x', 0xDBFF}, "x\xed\xaf\xbf"},
        RoundTripCase{"nul_inside", std::wstring{L'a', 0, L'b'}, std::string("a\0b", 3)}),
    CaseName());

TEST(TextConversion, BytesThatStartNoSequenceBecomeReplacementCharacters) {
  EXPECT_EQ(ToWide("a\xff\xc3"), std::wstring(L"a\ufffd\ufffd"));
  // Both bytes become U+FFFD, so an overlong encoding of ';' yields no ';'.
  EXPECT_EQ(ToWide("\xc0\xbb"), std::wstring(L"\ufffd\ufffd"));  // an overlong ";" stays no ";"
}

}  // namespace
}  // namespace kelvo::testing
