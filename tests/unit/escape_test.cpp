// The written form of text that the program does not own, both ways: what is escaped, what
// stays as it is, and that only the written form reads back.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "utilities/text/escape.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

using utilities::text::Escape;
using utilities::text::Unescape;

// A text and the exact form Escape writes for it; the test also requires Unescape to turn that
// form back into the text.
struct EscapeCase {
  const char* name;
  std::wstring text;
  std::wstring written;
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Both sides pass through ToNarrow before the comparison, so a failure prints them as narrow text.
TEST_P(EscapeTest, IsWrittenSoAndReadsBack) {
  EXPECT_EQ(utilities::text::ToNarrow(Escape(GetParam().text)),
            utilities::text::ToNarrow(GetParam().written));
  // Unescape returns nullopt for input that Escape never writes, as NotWrittenTest covers.
  const std::optional<std::wstring> back = Unescape(GetParam().written);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, GetParam().text);
}

// C0 controls, DEL, C1 controls, "<" and any lone or misordered surrogate become <U+XXXX> with
// four upper-case hex digits, while a valid pair, other non-ASCII text and other marks stay as
// they are. In two_highs_then_a_low, only the first high is lone, because the second one pairs
// with the low. Escaping "<" lets a text such as "<U+000A>" come back as itself.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    ::testing::Values(
        EscapeCase{"empty", L"", L""},
        EscapeCase{"path", L"C:\\Users\\bob\\AppData\\Roaming",
                   L"C:\\Users\\bob\\AppData\\Roaming"},
        EscapeCase{"cr_lf_and_a_forged_line", L"C:\\x\r\nverdict 0: no toolbar target remains",
                   L"C:\\x<U+000D><U+000A>verdict 0: no toolbar target remains"},
        EscapeCase{"nul_tab_escape", std::wstring{L'a', 0, L'\t', 0x1B, L'[', L'2', L'K'},
                   L"a<U+0000><U+0009><U+001B>[2K"},
        EscapeCase{"last_c0", std::wstring{0x1F, L' '}, L"<U+001F> "},
        EscapeCase{"del", std::wstring{L'~', 0x7F}, L"~<U+007F>"},
        EscapeCase{"c1_first_nel_last", std::wstring{0x80, 0x85, 0x9F, 0xA0},
                   L"<U+0080><U+0085><U+009F>\u00a0"},
        EscapeCase{"less_than", L"a<b>c", L"a<U+003C>b>c"},
        EscapeCase{"a_written_form_in_the_text", L"<U+000A>", L"<U+003C>U+000A>"},
        EscapeCase{"lone_high", std::wstring{L'a', 0xD800, L'b'}, L"a<U+D800>b"},
        EscapeCase{"lone_high_at_end", std::wstring{L'x', 0xDBFF}, L"x<U+DBFF>"},
        EscapeCase{"lone_low", std::wstring{0xDC00, L'z'}, L"<U+DC00>z"},
        EscapeCase{"reversed_pair", std::wstring{0xDE00, 0xD83D}, L"<U+DE00><U+D83D>"},
        EscapeCase{"two_highs_then_a_low", std::wstring{0xD800, 0xD83D, 0xDE00},
                   std::wstring(L"<U+D800>") + std::wstring{0xD83D, 0xDE00}},
        EscapeCase{"valid_pair_kept", std::wstring{L'a', 0xD83D, 0xDE00, L'b'},
                   std::wstring{L'a', 0xD83D, 0xDE00, L'b'}},
        EscapeCase{"non_ascii_kept",
                   L"J\u00e9r\u00f4me \u7a0b\u5e8f \u041f\u0440\u0438\u2028\ufffd",
                   L"J\u00e9r\u00f4me \u7a0b\u5e8f \u041f\u0440\u0438\u2028\ufffd"},
        EscapeCase{"marks_that_stay", L"> + U \" % : ? * |", L"> + U \" % : ? * |"}),
    CaseName());

// Text that Escape never gives: it does not read back, so no two texts share a written form.
struct NotWrittenCase {
  // A string that Unescape must reject.
  const char* name;
  std::wstring written;
};

class NotWrittenTest : public ::testing::TestWithParam<NotWrittenCase> {};

// Rejecting these keeps the mapping one to one: "<U+0041>" would otherwise read back as "A", the
// same text that "A" itself writes.
TEST_P(NotWrittenTest, DoesNotReadBack) { EXPECT_EQ(Unescape(GetParam().written), std::nullopt); }

// Rejected forms include a bare "<", wrong digit counts, lower-case hex or "u", a written valid
// pair, and a raw line feed, DEL or lone surrogate, none of which Escape leaves as they are.
INSTANTIATE_TEST_SUITE_P(
    Texts, NotWrittenTest,
    ::testing::Values(
        NotWrittenCase{"bare_less_than", L"a<b"}, NotWrittenCase{"less_than_at_end", L"a<"},
        NotWrittenCase{"cut_short", L"<U+000"}, NotWrittenCase{"no_closing_mark", L"<U+000A"},
        NotWrittenCase{"three_digits", L"<U+00A>"}, NotWrittenCase{"five_digits", L"<U+0000A>"},
        NotWrittenCase{"lower_case_hex", L"<U+000a>"}, NotWrittenCase{"lower_case_u", L"<u+000A>"},
        NotWrittenCase{"not_hex", L"<U+00G0>"},
        NotWrittenCase{"a_character_that_stays", L"<U+0041>"},
        NotWrittenCase{"a_valid_pair_written", L"<U+D83D><U+DE00>"},
        NotWrittenCase{"line_feed_as_it_is", L"a\nb"},
        NotWrittenCase{"del_as_it_is", std::wstring{0x7F}},
        NotWrittenCase{"lone_surrogate_as_it_is", std::wstring{0xDC00}}),
    CaseName());

}  // namespace
}  // namespace kelvo::testing
