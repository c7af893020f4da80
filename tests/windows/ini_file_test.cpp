// The profile list read through a handle against GetPrivateProfileStringW: the same files, the
// same questions, the same answers, on every file that the profile functions read right.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "utilities/system/ini_file.h"

namespace kelvo::testing {
namespace {

namespace sys = kelvo::utilities::system;

// One file for the parameterized test: `name` becomes the test's suffix, and `bytes` are written
// to disk exactly as given, so a case can hold any encoding or line ending.
struct IniCase {
  const char* name;
  std::string bytes;
};

// The bytes of `text` as UTF-16 little-endian with its byte-order mark: each unit goes low byte
// first, so L"A" (0x0041) gives FF FE 41 00.
std::string Utf16Le(const std::wstring& text) {
  std::string out = "\xFF\xFE";
  for (wchar_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
  }
  return out;
}

// The bytes of `text` in UTF-8 (text within the Basic Multilingual Plane).
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    // Each unit is encoded on its own. For example, U+00FC is below 0x800, so it gives
    // 0xC0|(0xFC>>6) = C3, then 0x80|(0xFC&0x3F) = BC. U+041F gives D0 9F.
    const unsigned c = static_cast<unsigned>(unit);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Profile1 comes before Profile0, and Profile0 carries a non-ASCII name and absolute path. The
// same text feeds both the UTF-16 and the UTF-8 cases, so both encodings must give the same
// answers.
const std::wstring kNamed =
    L"[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile1]\r\nName=work\r\nIsRelative=1\r\n"
    L"Path=Profiles/zzzz9999.work\r\n\r\n[Profile0]\r\nName=J\u00fcrgen\r\nIsRelative=0\r\n"
    L"Path=C:\\Data\\162hlkib.\u041f\u0440\u0438\u0432\u0435\u0442\r\n";

// The table holds no expected answers: each row is checked against what GetPrivateProfileStringW
// returns for the same file at run time.
const IniCase kCases[] = {
    {"plain", "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/abcd1234.default\r\n"},
    {"line_feeds_only", "[Profile0]\nPath=Profiles/a\nIsRelative=1\n"},
    {"cr_alone", "[Profile1]\rPath=Profiles/b\r[Profile0]\rPath=Profiles/a\rIsRelative=1\r"},
    {"cr_alone_after_the_last_line_feed",
     "[General]\nStartWithLastProfile=1\n[Profile0]\rPath=Profiles/a\r[Profile1]\rPath=b\r"},
    {"no_final_line_end", "[Profile0]\nPath=Profiles/a"},
    {"names_in_any_case", "[pROFILE0]\nPATH=Profiles/a\nisrelative=0\n"},
    {"spaces_around", "  [Profile0]  \r\n\t Path \t=  Profiles/a b  \r\n IsRelative =0 \r\n"},
    {"double_quotes", "[Profile0]\nPath=\"Profiles/q\"\n"},
    {"single_quotes", "[Profile0]\nPath='Profiles/q'\n"},
    {"quotes_inside", "[Profile0]\nPath=Profiles/\"q\"\n"},
    {"one_pair_of_quotes", "[Profile0]\nPath=\"\"Profiles/q\"\"\n"},
    {"unmatched_quote", "[Profile0]\nPath=\"Profiles/q\n"},
    {"mixed_quotes", "[Profile0]\nPath=\"Profiles/q'\n"},
    {"a_lone_quote", "[Profile0]\nPath=\"\n"},
    {"empty_quotes", "[Profile0]\nPath=\"\"\n"},
    {"first_of_duplicated_keys", "[Profile0]\nPath=Profiles/a\nPath=Profiles/b\n"},
    {"first_of_duplicated_sections",
     "[Profile0]\nName=a\n[Profile1]\nPath=x\n[Profile0]\nPath=b\n"},
    {"first_of_sections_named_in_other_case",
     "[pROFILE0]\nName=a\n[Profile1]\nPath=x\n[Profile0]\nPath=b\n[PROFILE1]\nPath=y\n"},
    {"first_of_keys_named_in_other_case", "[Profile0]\nPATH=Profiles/a\npath=Profiles/b\n"},
    {"comments", ";[Profile0]\n[Profile0]\n;Path=Profiles/b\n; Path=c\nPath=Profiles/a\n"},
    {"value_with_equals", "[Profile0]\nPath=Profiles/a=b\n"},
    {"empty_value", "[Profile0]\nPath=\nIsRelative=\n"},
    {"keys_before_any_section", "Path=outside\n[Profile0]\nName=x\n"},
    {"section_with_text_after", "[Profile0] trailing\nPath=Profiles/a\n"},
    {"blank_lines_and_tabs", "\n\n\t\n[Profile0]\n\n\tPath\t=\tProfiles/a\t\n"},
    {"empty_file", ""},
    {"long_value", "[Profile0]\nPath=" + std::string(300, 'p') + "\n"},
    {"long_quoted_value", "[Profile0]\nPath=\"" + std::string(300, 'q') + "\"\n"},
    {"utf16_with_bom", Utf16Le(kNamed)},
    {"utf16_with_bom_line_feeds", Utf16Le(L"[Profile0]\nPath=Profiles/\u00e9t\u00e9\n")},
    {"utf8_with_bom", "\xEF\xBB\xBF" + Utf8(kNamed)},
    {"not_utf8", "[Profile0]\nPath=Profiles/x.J\xFCrgen\nName=\xE9t\xE9\n"},
    // A UTF-8 byte-order mark and a byte that is no UTF-8: the mark is no part of the first
    // section's name. (The byte itself is where no question looks: the profile functions may
    // read it as UTF-8's replacement character, this reader as the ANSI code page's.)
    {"utf8_mark_then_an_invalid_byte",
     "\xEF\xBB\xBF[Profile0]\r\nIsRelative=1\r\nPath=Profiles/abcd1234.default\r\n"
     "Comment=J\xFCrgen\r\n[Profile1]\r\nPath=Profiles/b\r\n"},
};

// The questions that the program asks, and some that it does not.
const std::pair<const wchar_t*, const wchar_t*> kQuestions[] = {
    {L"Profile0", L"Path"},
    {L"Profile0", L"IsRelative"},
    {L"Profile0", L"Name"},
    {L"profile0", L"PATH"},
    {L" Profile0 ", L" Path "},
    {L"Profile1", L"Path"},
    {L"General", L"StartWithLastProfile"},
    {L"Profile2", L"Path"},
    {L"Profile0", L"Missing"},
};

class IniFileTest : public ::testing::TestWithParam<IniCase> {};

// The file is written, read back through ReadSmallFile, decoded and parsed once. Then every
// question goes to both the parsed file and the profile function.
TEST_P(IniFileTest, AnswersAsGetPrivateProfileStringW) {
  const TempFolder folder;
  const std::wstring path = folder.Path() + L"\\profiles.ini";
  ASSERT_TRUE(WriteFile(path, GetParam().bytes));

  std::vector<std::uint8_t> bytes;
  std::uint32_t error = 0;
  // The bytes read must equal the bytes written, so any difference below comes from decoding or
  // parsing, not from reading.
  ASSERT_EQ(sys::ReadSmallFile(path, sys::kIniFileLimit, bytes, error), sys::FileRead::kRead);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), GetParam().bytes);
  // The encoding starts as kUtf8 and is handed to DecodeIniText with the bytes.
  sys::IniEncoding encoding = sys::IniEncoding::kUtf8;
  const sys::IniFile ours = sys::IniFile::Parse(sys::DecodeIniText(bytes, encoding));

  for (const auto& [section, key] : kQuestions) {
    // The buffer is zero-filled and the default is empty, so a missing section or key reads as "",
    // which Value must also return.
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    // The profile function and Value get the same MAX_PATH limit, so the 300-character values are
    // cut alike on both sides.
    GetPrivateProfileStringW(section, key, L"", buffer.data(), MAX_PATH, path.c_str());
    // The section and key are narrowed unit by unit only for the failure message; every question
    // is ASCII.
    EXPECT_EQ(ours.Value(section, key, MAX_PATH), std::wstring(buffer.data()))
        << "[" << std::string(section, section + wcslen(section)) << "] "
        << std::string(key, key + wcslen(key));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, IniFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IniCase>& testCase) {
                           return std::string(testCase.param.name);
                         });

// A missing file and a file whose folder is missing are both kMissing, while a folder opened as a
// file is kFailed. The size limit is inclusive.
TEST(IniFileRead, AMissingFileAndAFolderAreToldApart) {
  const TempFolder folder;
  std::vector<std::uint8_t> bytes;
  std::uint32_t error = 0;
  EXPECT_EQ(sys::ReadSmallFile(folder.Path() + L"\\none.ini", sys::kIniFileLimit, bytes, error),
            sys::FileRead::kMissing);
  EXPECT_EQ(sys::ReadSmallFile(folder.Path() + L"\\no\\none.ini", sys::kIniFileLimit, bytes, error),
            sys::FileRead::kMissing);
  EXPECT_EQ(sys::ReadSmallFile(folder.Path(), sys::kIniFileLimit, bytes, error),
            sys::FileRead::kFailed);
  const std::wstring big = folder.Path() + L"\\big.ini";
  // 2048 semicolons, a file that is all comment, so only its size matters here.
  ASSERT_TRUE(WriteFile(big, std::string(2048, ';')));
  // 2048 bytes against a limit of 1024 is too large.
  EXPECT_EQ(sys::ReadSmallFile(big, 1024, bytes, error), sys::FileRead::kTooLarge);
  // The same file against a limit of exactly its size is read, and `bytes` then holds all 2048
  // bytes.
  EXPECT_EQ(sys::ReadSmallFile(big, 2048, bytes, error), sys::FileRead::kRead);
  EXPECT_EQ(bytes.size(), 2048u);
}

}  // namespace
}  // namespace kelvo::testing
