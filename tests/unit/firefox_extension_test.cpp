#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/firefox_extension.h"
#include "fake/machine_test.h"

namespace kelvo::testing {
namespace {

namespace sys = kelvo::utilities::system;
using driver::RemoveFirefoxExtension;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring kFirefoxComposed = kAppData + L"\\Mozilla\\Firefox\\";
const std::wstring kSuffix = L"\\extensions\\" + kExtensionId;

class FirefoxTest : public MachineTest {
 protected:
  FirefoxTest() { InstallToolbar(machine); }

  // The path that the step looked for: the extension folder, whose full path it asks for last.
  std::wstring Tested() const {
    const std::vector<std::wstring> asked = machine.CallTexts({"GetFullPathNameW"});
    return asked.empty() ? L"(none)" : asked.back();
  }
};

TEST_F(FirefoxTest, RemovesTheExtensionOfTheFirstProfileOnly) {
  const Snapshot before = machine.TakeSnapshot();
  RemoveFirefoxExtension();
  // The profile list is read through a handle, whole, and closed before the folder is looked for.
  std::vector<std::string> ops;
  for (const Call& call : machine.Calls()) {
    ops.push_back(call.op);
    if (call.op == "GetFullPathNameW") break;
  }
  EXPECT_THAT(ops, ElementsAre("GetEnvironmentVariableW", "CreateFileW", "GetFileSizeEx",
                               "ReadFile", "CloseHandle", "GetFullPathNameW"));
  // Sharing everything; a pipe's server at that name may only identify the caller
  // (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION).
  EXPECT_EQ(machine.Calls()[1].Text(),
            L"CreateFileW(" + kFirefoxComposed + L"\\profiles.ini, 0x80000000, 0x7, 3, 0x110000)");
  EXPECT_EQ(Tested(), L"GetFullPathNameW(" + kComposedExtensionFolder + L")");
  EXPECT_EQ(machine.CountCalls("GetPrivateProfileStringW"), 0u);
  // Only the extension folder and what lay in it are gone; the other profile keeps its copy.
  for (const std::wstring& changed : Differences(before, machine.TakeSnapshot())) {
    EXPECT_TRUE(IsTarget(changed)) << changed;
  }
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_TRUE(machine.HasPath(kProfile + L"\\prefs.js"));
  EXPECT_TRUE(machine.HasPath(kProfile + L"\\extensions\\other@example.org.xpi"));
  EXPECT_TRUE(machine.HasPath(kOtherProfile + L"\\extensions\\" + kExtensionId));
}

TEST_F(FirefoxTest, WithoutTheExtensionFolderNothingIsRemoved) {
  machine.RemovePath(kExtensionFolder);
  const Snapshot before = machine.TakeSnapshot();
  RemoveFirefoxExtension();
  EXPECT_EQ(machine.TakeSnapshot(), before);
  // The profile list's, and the folder that would hold the extension folder, looked into.
  EXPECT_EQ(machine.CountCalls("CreateFileW"), 2u);
  EXPECT_EQ(machine.CountCalls("NtOpenFile"), 1u);
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

struct ProfileCase {
  const char* name;
  std::optional<std::wstring> profilesIni;  // nullopt: no file
  std::wstring folder;  // the profile folder that the step composes, after the Firefox folder
                        // and a "\" unless it is absolute
  bool removed;         // whether the installed extension folder goes
  bool absolute = false;
};

class FirefoxProfileTest : public FirefoxTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(FirefoxProfileTest, ReadsSectionProfile0KeyPath) {
  const ProfileCase& c = GetParam();
  machine.RemovePath(kProfilesIni);
  if (c.profilesIni) machine.AddFile(kProfilesIni, *c.profilesIni);
  RemoveFirefoxExtension();
  const std::wstring composed =
      (c.absolute ? c.folder : kFirefoxComposed + L"\\" + c.folder) + kSuffix;
  EXPECT_EQ(Tested(), L"GetFullPathNameW(" + composed + L")");
  EXPECT_EQ(machine.HasPath(kExtensionFolder), !c.removed);
  EXPECT_TRUE(machine.HasPath(kOtherProfile + L"\\extensions\\" + kExtensionId));
}

const std::wstring kLong(300, L'p');

INSTANTIATE_TEST_SUITE_P(
    Profiles, FirefoxProfileTest,
    ::testing::Values(
        ProfileCase{"relative_with_slash", kProfilesIniText, L"Profiles/abcd1234.default", true},
        ProfileCase{"backslashes", L"[Profile0]\nPath=Profiles\\abcd1234.default\n",
                    L"Profiles\\abcd1234.default", true},
        // A folder of the user's choice is taken as it stands.
        ProfileCase{"absolute", L"[Profile0]\nIsRelative=0\nPath=" + kProfile + L"\n", kProfile,
                    true, true},
        ProfileCase{"absolute_spaced", L"[Profile0]\n IsRelative = 0 \nPath = " + kProfile + L"\n",
                    kProfile, true, true},
        ProfileCase{"relative_said_so", L"[Profile0]\nIsRelative=1\nPath=" + kProfile + L"\n",
                    kProfile, false},
        // Without a path there is nothing absolute to take: the lookup is the usual one.
        ProfileCase{"absolute_without_path", L"[Profile0]\nIsRelative=0\n", L"", false},
        ProfileCase{"no_file", std::nullopt, L"", false},
        ProfileCase{"empty_file", L"", L"", false},
        ProfileCase{"no_section", L"[Profile1]\nPath=Profiles/abcd1234.default\n", L"", false},
        ProfileCase{"no_key", L"[Profile0]\nName=default\n", L"", false},
        ProfileCase{"other_profile_is_default",
                    L"[Profile1]\nDefault=1\nPath=Profiles/zzzz9999.work\n"
                    L"[Profile0]\nPath=Profiles/abcd1234.default\n",
                    L"Profiles/abcd1234.default", true},
        // Whole: no buffer cuts it.
        ProfileCase{"value_of_300_units", L"[Profile0]\nPath=" + kLong + L"\n", kLong, false},
        ProfileCase{"parent_references", L"[Profile0]\nPath=../../../../Documents\n",
                    L"../../../../Documents", false}),
    CaseName());

// The bytes of `text` in UTF-8.
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf16(const std::wstring& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (wchar_t unit : text) {
    const char high = static_cast<char>((unit >> 8) & 0xFF);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

std::wstring Bytes(const std::string& bytes) {
  return FileBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

struct FormCase {
  const char* name;
  std::string bytes;    // the file
  std::wstring folder;  // the profile folder that Profile0's Path names, after the Firefox folder
};

const std::wstring kNamedIni =
    L"[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=J\u00fcrgen\r\n"
    L"IsRelative=1\r\nPath=Profiles/162hlkib.J\u00fcrgen\r\n";
const std::wstring kJuergen = L"Profiles/162hlkib.J\u00fcrgen";

class FirefoxFormTest : public FirefoxTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FirefoxFormTest, FindsProfile0sFolderInEveryFormOfTheFile) {
  const FormCase& c = GetParam();
  const std::wstring extension = kFirefox + L"\\" + c.folder + kSuffix;
  machine.AddFile(extension + L"\\install.rdf");
  machine.RemovePath(kProfilesIni);
  machine.AddFile(kProfilesIni, Bytes(c.bytes));
  RemoveFirefoxExtension();
  EXPECT_EQ(Tested(), L"GetFullPathNameW(" + kFirefoxComposed + L"\\" + c.folder + kSuffix + L")");
  EXPECT_FALSE(machine.HasPath(extension));
  EXPECT_TRUE(machine.HasPath(kExtensionFolder));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FirefoxFormTest,
    ::testing::Values(
        FormCase{"utf8_as_firefox_writes_it", Utf8(kNamedIni), kJuergen},
        FormCase{"utf8_with_bom", "\xEF\xBB\xBF" + Utf8(kNamedIni), kJuergen},
        FormCase{"utf16_with_bom", Utf16(kNamedIni, false), kJuergen},
        FormCase{"utf16_big_endian", Utf16(kNamedIni, true), kJuergen},
        FormCase{"cyrillic_and_beyond_the_bmp",
                 Utf8(L"[Profile0]\nPath=Profiles/x.\u041f\u0440\u0438\u0432\u0435\u0442"
                      L"\xD83D\xDE00\n"),
                 L"Profiles/x.\u041f\u0440\u0438\u0432\u0435\u0442\xD83D\xDE00"},
        // Not UTF-8: the ANSI code page (Latin-1 on the fake machine), as the profile functions.
        FormCase{"ansi", "[Profile0]\nPath=Profiles/x.J\xFCrgen\n", L"Profiles/x.J\u00fcrgen"},
        FormCase{"overlong_utf8", "[Profile0]\nPath=Profiles/x.\xC0\xAF\n",
                 L"Profiles/x.\u00c0\u00af"},
        FormCase{"utf8_cut_short", "[Profile0]\nPath=Profiles/x.\xE2\x82",
                 L"Profiles/x.\u00e2\u0082"},
        FormCase{"utf8_surrogate", "[Profile0]\nPath=Profiles/x.\xED\xA0\x80\n",
                 L"Profiles/x.\u00ed\u00a0\u0080"},
        // A UTF-8 byte-order mark, then bytes that are not UTF-8: the mark is skipped all the
        // same, so the first line is still the section "[Profile0]".
        FormCase{"utf8_mark_then_an_invalid_byte",
                 "\xEF\xBB\xBF[Profile0]\r\nName=J\xFCrgen\r\nPath=Profiles/x.default\r\n",
                 L"Profiles/x.default"},
        FormCase{"utf8_mark_then_an_invalid_byte_in_the_path",
                 "\xEF\xBB\xBF[Profile0]\nPath=Profiles/x.J\xFCrgen\n", L"Profiles/x.J\u00fcrgen"},
        // The rules of the profile functions.
        FormCase{"names_in_any_case", "[PROFILE0]\npATH=Profiles/a\n", L"Profiles/a"},
        FormCase{"spaces_around", "  [Profile0]  \r\n\t Path \t=  Profiles/a b  \r\n",
                 L"Profiles/a b"},
        FormCase{"double_quotes", "[Profile0]\nPath=\"Profiles/q\"\n", L"Profiles/q"},
        FormCase{"single_quotes", "[Profile0]\nPath='Profiles/q'\n", L"Profiles/q"},
        FormCase{"one_pair_of_quotes", "[Profile0]\nPath=\"\"Profiles/q\"\"\n", L"\"Profiles/q\""},
        FormCase{"unmatched_quote", "[Profile0]\nPath=\"Profiles/q\n", L"\"Profiles/q"},
        FormCase{"first_of_duplicated_keys", "[Profile0]\nPath=Profiles/a\nPath=Profiles/b\n",
                 L"Profiles/a"},
        FormCase{"first_of_duplicated_sections",
                 "[Profile0]\nPath=Profiles/a\n[Profile0]\nPath=Profiles/b\n", L"Profiles/a"},
        FormCase{"comments", ";[Profile0]\n[Profile0]\n;Path=Profiles/b\nPath=Profiles/a\n",
                 L"Profiles/a"},
        FormCase{"value_with_equals", "[Profile0]\nPath=Profiles/a=b\n", L"Profiles/a=b"},
        FormCase{"no_final_line_end", "[Profile0]\nPath=Profiles/a", L"Profiles/a"}),
    CaseName());

// Profile lists as large as the reader takes, as another user may leave them for an every-user
// run: the answers are those of a small list. (Each row takes under 2 s here, under the
// sanitizers; the reader whose cost grew with the square of the file took 53 s on 1 MiB of CR
// alone and 148 s on the tens of thousands of sections.)
struct LargeList {
  std::string bytes;
  // The sections that the list names, in order, with their Paths.
  std::vector<std::pair<std::wstring, std::wstring>> listed;
};

std::string Number(std::size_t n) { return std::to_string(n); }
std::wstring WideNumber(std::size_t n) { return std::to_wstring(n); }

// 1 MiB of CR alone between a first and a last section, themselves ended by CR alone.
LargeList CrAlone() {
  const std::string head = "[Profile0]\rIsRelative=1\rPath=Profiles/a\r";
  const std::string tail = "[Profile1]\rPath=Profiles/z\r";
  return {head + std::string(sys::kIniFileLimit - head.size() - tail.size(), '\r') + tail,
          {{L"Profile0", L"Profiles/a"}, {L"Profile1", L"Profiles/z"}}};
}

// "[ProfileN]" sections with their Paths up to the reader's limit, lines ended by `end`, after
// a "[General]" section ended by `headEnd`; every `repeatEvery`th name comes again at once in
// other case, with another Path.
LargeList Sections(const std::string& headEnd, const std::string& end, std::size_t repeatEvery) {
  LargeList list{"[General]" + headEnd + "StartWithLastProfile=1" + headEnd, {{L"General", L""}}};
  for (std::size_t i = 0;; ++i) {
    std::string piece = "[Profile" + Number(i) + "]" + end + "Path=" + Number(i) + end;
    if (i % repeatEvery == 0) piece += "[pROFILE" + Number(i) + "]" + end + "Path=x" + end;
    if (list.bytes.size() + piece.size() > sys::kIniFileLimit) break;
    list.bytes += piece;
    list.listed.emplace_back(L"Profile" + WideNumber(i), WideNumber(i));
  }
  return list;
}

// One section with keys up to the reader's limit, its Path among them, and the Path again in
// other case after it.
LargeList ManyKeys() {
  LargeList list{"[Profile0]\n", {{L"Profile0", L"Profiles/a"}}};
  const std::string path = "Path=Profiles/a\npATH=Profiles/b\n";
  for (std::size_t i = 0;; ++i) {
    const std::string key = "Key" + Number(i) + "=v\n";
    if (list.bytes.size() + key.size() + path.size() > sys::kIniFileLimit) break;
    list.bytes += key;
    if (i == 20000) list.bytes += path;
  }
  return list;
}

// The rows are made as they run: each is megabytes, and every test process would make them all.
struct LargeListCase {
  const char* name;
  std::function<LargeList()> make;
};

class FirefoxLargeListTest : public FirefoxTest,
                             public ::testing::WithParamInterface<LargeListCase> {};

TEST_P(FirefoxLargeListTest, GivesTheAnswersOfASmallList) {
  const LargeList c = GetParam().make();
  ASSERT_LE(c.bytes.size(), sys::kIniFileLimit);
  machine.RemovePath(kProfilesIni);
  machine.AddFile(kProfilesIni, Bytes(c.bytes));
  const std::optional<driver::ProfileList> list = driver::ReadProfileList(kProfilesIni);
  ASSERT_TRUE(list);
  const std::vector<std::wstring> names = list->windows.SectionNames();
  ASSERT_EQ(names.size(), c.listed.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& [section, path] = c.listed[i];
    // The first difference only: a list of tens of thousands is not worth printing.
    ASSERT_EQ(names[i], section) << "at " << i;
    ASSERT_EQ(driver::ProfileFolder(list->windows, section, kFirefoxComposed),
              kFirefoxComposed + L"\\" + path)
        << "at " << i;
  }
  // The plain run takes Profile0's folder from it.
  const auto first = std::find_if(c.listed.begin(), c.listed.end(),
                                  [](const auto& listed) { return listed.first == L"Profile0"; });
  ASSERT_NE(first, c.listed.end());
  RemoveFirefoxExtension();
  EXPECT_EQ(Tested(),
            L"GetFullPathNameW(" + kFirefoxComposed + L"\\" + first->second + kSuffix + L")");
}

INSTANTIATE_TEST_SUITE_P(
    LargeLists, FirefoxLargeListTest,
    ::testing::Values(
        LargeListCase{"a_mebibyte_of_cr_alone", CrAlone},
        LargeListCase{"sections_ended_by_cr_alone", [] { return Sections("\r", "\r", 1000000); }},
        LargeListCase{"tens_of_thousands_of_sections", [] { return Sections("\r\n", "\n", 6); }},
        // Line feeds end the lines up to the last one; CR alone after it.
        LargeListCase{"cr_alone_after_the_last_line_feed", [] { return Sections("\n", "\r", 6); }},
        LargeListCase{"tens_of_thousands_of_keys", ManyKeys}),
    CaseName());

// What cannot be read through a handle is read by GetPrivateProfileStringW, as before.
struct FallbackCase {
  const char* name;
  std::function<void(FakeMachine&)> prepare;
};

class FirefoxFallbackTest : public FirefoxTest,
                            public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FirefoxFallbackTest, AProfileListThatCannotBeReadGoesToTheProfileFunctions) {
  GetParam().prepare(machine);
  RemoveFirefoxExtension();
  EXPECT_THAT(machine.CallTexts({"GetPrivateProfileStringW"}),
              ElementsAre(L"GetPrivateProfileStringW(Profile0, Path, \"\", 260, " +
                              kFirefoxComposed + L"\\profiles.ini)",
                          L"GetPrivateProfileStringW(Profile0, IsRelative, \"\", 260, " +
                              kFirefoxComposed + L"\\profiles.ini)"));
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, FirefoxFallbackTest,
    ::testing::Values(
        FallbackCase{"open_refused",
                     [](FakeMachine& m) { m.FailOp("CreateFileW", L"profiles.ini"); }},
        FallbackCase{"read_failed", [](FakeMachine& m) { m.FailOp("ReadFile"); }},
        FallbackCase{"larger_than_a_mebibyte",
                     [](FakeMachine& m) {
                       m.RemovePath(kProfilesIni);
                       m.AddFile(kProfilesIni,
                                 kProfilesIniText + std::wstring(1024 * 1024, L';') + L"\n");
                     }}),
    CaseName());

TEST_F(FirefoxTest, AnExtensionsFolderDirectlyInTheFirefoxFolderGoesWhenNoProfileIsNamed) {
  machine.RemovePath(kProfilesIni);
  machine.AddFile(kFirefox + kSuffix + L"\\x.js");
  RemoveFirefoxExtension();
  EXPECT_EQ(Tested(), L"GetFullPathNameW(" + kFirefoxComposed + L"\\" + kSuffix + L")");
  EXPECT_FALSE(machine.HasPath(kFirefox + kSuffix));
  EXPECT_TRUE(machine.HasPath(kExtensionFolder));
}

TEST_F(FirefoxTest, WithoutAppDataThePathsStartAtTheDrivesRoot) {
  machine.UnsetEnvironment(L"AppData");
  machine.AddFile(L"C:\\Mozilla\\Firefox\\profiles.ini", kProfilesIniText);
  machine.AddFile(L"C:\\Mozilla\\Firefox\\Profiles\\abcd1234.default" + kSuffix + L"\\x.js");
  RemoveFirefoxExtension();
  EXPECT_EQ(Tested(),
            L"GetFullPathNameW(\\Mozilla\\Firefox\\\\Profiles/abcd1234.default" + kSuffix + L")");
  EXPECT_FALSE(machine.HasPath(L"C:\\Mozilla\\Firefox\\Profiles\\abcd1234.default" + kSuffix));
  EXPECT_TRUE(machine.HasPath(kExtensionFolder));
}

TEST_F(FirefoxTest, AProfilePathPastMaxPathIsFoundAndRemoved) {
  const std::wstring appData = L"C:\\Users\\" + std::wstring(200, L'a');
  const std::wstring folder = appData + L"\\Mozilla\\Firefox\\Profiles\\abcd1234.default" + kSuffix;
  machine.SetEnvironment(L"AppData", appData);
  machine.AddFile(appData + L"\\Mozilla\\Firefox\\profiles.ini", kProfilesIniText);
  machine.AddFile(folder + L"\\x.js", L"", os::kFileAttributeReadonly);
  RemoveFirefoxExtension();
  EXPECT_FALSE(machine.HasPath(L"\\\\?\\" + folder));
  EXPECT_TRUE(machine.HasPath(L"\\\\?\\" + appData + L"\\Mozilla\\Firefox\\profiles.ini"));
}

TEST_F(FirefoxTest, APartialRemovalEndsTheStepQuietly) {
  machine.Lock(kExtensionFolder + L"\\install.rdf");
  RemoveFirefoxExtension();
  EXPECT_TRUE(machine.HasPath(kExtensionFolder + L"\\install.rdf"));
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

}  // namespace
}  // namespace kelvo::testing
