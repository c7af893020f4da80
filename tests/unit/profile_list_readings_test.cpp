// Firefox's profile list read two ways: by the rules of the profile functions
// (GetPrivateProfileStringW) and as Firefox's own parser reads it. The table gives the folder that
// each reading names for one profile, case by case; its Firefox column is what firefox-esr did
// with the same files (profile_list_readings_firefox.txt). Where the two differ, the run removes
// the extension folder of both, and the check looks at both.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/firefox_extension.h"
#include "fake/machine_test.h"
#include "unit/all_users_machine.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

namespace sys = kelvo::utilities::system;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The Firefox folder as the plain run composes it, with its final "\".
const std::wstring kFirefoxComposed = kAppData + L"\\Mozilla\\Firefox\\";
const std::wstring kSuffix = L"\\extensions\\" + kExtensionId;

// A folder as the table writes it: an absolute path as it stands, else a Path after the Firefox
// folder and a "\".
std::wstring Folder(const std::wstring& path) {
  return path.size() > 1 && path[1] == L':' ? path : kFirefoxComposed + L"\\" + path;
}

std::wstring Bytes(const std::string& bytes) {
  return FileBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

std::string Utf16Be(const std::string& ascii) {
  std::string out = "\xFE\xFF";
  for (const char c : ascii) out += std::string{'\0', c};
  return out;
}

const std::string kHead = "[General]\nStartWithLastProfile=1\n\n";
const std::string kLong = std::string(200, 'x') + "/" + std::string(200, 'x');

struct ReadingCase {
  const char* name;
  std::string bytes;
  const wchar_t* section;  // the profile in question
  // Its folder as the profile functions read the list; nullopt: no Path.
  std::optional<std::wstring> windows;
  // The folder that Firefox loads for it; nullopt: Firefox loads no such profile.
  std::optional<std::wstring> firefox;
};

class ReadingsTest : public MachineTest, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(ReadingsTest, EachReadingNamesItsFolder) {
  const ReadingCase& c = GetParam();
  machine.AddFile(kProfilesIni, Bytes(c.bytes));
  const std::optional<driver::ProfileList> list = driver::ReadProfileList(kProfilesIni);
  ASSERT_TRUE(list);
  std::optional<std::wstring> windows;
  if (!list->windows.Value(c.section, L"Path", sys::IniFile::kWhole).empty()) {
    windows = driver::ProfileFolder(list->windows, c.section, kFirefoxComposed);
  }
  std::optional<std::wstring> firefox;
  for (const driver::ProfileFolderRead& read :
       driver::FirefoxProfileFolders(list->firefox, kFirefoxComposed)) {
    if (read.section == c.section) firefox = read.folder;
  }
  EXPECT_EQ(windows, c.windows ? std::optional(Folder(*c.windows)) : std::nullopt);
  EXPECT_EQ(firefox, c.firefox ? std::optional(Folder(*c.firefox)) : std::nullopt);
}

// "p" stands for a profile's "Name=p\nIsRelative=1\n".
const std::string kP = "Name=p\nIsRelative=1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingsTest,
    ::testing::Values(
        ReadingCase{"as_firefox_writes_it", kHead + "[Profile0]\n" + kP + "Path=Profiles/a\n",
                    L"Profile0", L"Profiles/a", L"Profiles/a"},
        // A key or a section given twice: the first, or the last (sections merge).
        ReadingCase{"key_twice", kHead + "[Profile0]\n" + kP + "Path=Profiles/a\nPath=Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/b"},
        ReadingCase{"section_twice",
                    kHead + "[Profile0]\n" + kP +
                        "Path=Profiles/a\n[Profile1]\nName=q\nIsRelative=1\nPath=Profiles/q\n"
                        "[Profile0]\nPath=Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/b"},
        ReadingCase{"section_twice_the_path_in_the_second",
                    kHead + "[Profile0]\n" + kP + "[Profile0]\nPath=Profiles/b\n", L"Profile0",
                    std::nullopt, L"Profiles/b"},
        ReadingCase{"a_later_empty_path", kHead + "[Profile0]\n" + kP + "Path=Profiles/a\nPath=\n",
                    L"Profile0", L"Profiles/a", L""},
        // The case of key and section names.
        ReadingCase{"key_in_other_case_after",
                    kHead + "[Profile0]\n" + kP + "Path=Profiles/a\nPATH=Profiles/b\n", L"Profile0",
                    L"Profiles/a", L"Profiles/a"},
        ReadingCase{"key_in_other_case_first",
                    kHead + "[Profile0]\n" + kP + "path=Profiles/b\nPath=Profiles/a\n", L"Profile0",
                    L"Profiles/b", L"Profiles/a"},
        ReadingCase{"key_in_other_case_only", kHead + "[Profile0]\n" + kP + "PATH=Profiles/b\n",
                    L"Profile0", L"Profiles/b", std::nullopt},
        ReadingCase{"section_in_other_case", kHead + "[profile0]\n" + kP + "Path=Profiles/a\n",
                    L"Profile0", L"Profiles/a", std::nullopt},
        ReadingCase{"section_in_other_case_first",
                    kHead + "[PROFILE0]\n" + kP + "Path=Profiles/a\n[Profile0]\n" + kP +
                        "Path=Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/b"},
        // Junk after a section's name, and what else a section's line may hold.
        ReadingCase{"junk_after_the_section", kHead + "[Profile0]junk\n" + kP + "Path=Profiles/a\n",
                    L"Profile0", L"Profiles/a", std::nullopt},
        ReadingCase{"junk_first_then_the_section",
                    kHead + "[Profile0]junk\n" + kP + "Path=Profiles/a\n[Profile0]\n" + kP +
                        "Path=Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/b"},
        ReadingCase{
            "junk_after_a_later_section",
            kHead + "[Profile0]\n" + kP + "Path=Profiles/a\n[Profile0] junk\nPath=Profiles/b\n",
            L"Profile0", L"Profiles/a", L"Profiles/a"},
        ReadingCase{"blanks_after_the_section",
                    kHead + "[Profile0] \t\n" + kP + "Path=Profiles/a\n", L"Profile0",
                    L"Profiles/a", L"Profiles/a"},
        ReadingCase{"no_closing_bracket", kHead + "[Profile0\n" + kP + "Path=Profiles/a\n",
                    L"Profile0", std::nullopt, L"Profiles/a"},
        ReadingCase{"a_bracket_right_after_the_opening", "[]Profile0]\n" + kP + "Path=Profiles/a\n",
                    L"Profile0", std::nullopt, std::nullopt},
        ReadingCase{"a_blank_inside_the_brackets",
                    kHead + "[ Profile0]\n" + kP + "Path=Profiles/a\n", L"Profile0", std::nullopt,
                    std::nullopt},
        // Long values: whole in both readings (the profile functions' 260-unit buffer is gone).
        ReadingCase{"a_long_value", kHead + "[Profile0]\n" + kP + "Path=Profiles/" + kLong + "\n",
                    L"Profile0", L"Profiles/" + utilities::text::ToWide(kLong),
                    L"Profiles/" + utilities::text::ToWide(kLong)},
        // Gaps in the numbering, and names like Profile01: Firefox asks for "Profile0",
        // "Profile1", ... and stops at the first that is missing.
        ReadingCase{"a_gap_in_the_numbering",
                    kHead + "[Profile0]\nName=p0\nIsRelative=1\nPath=Profiles/a\n[Profile2]\n" +
                        kP + "Path=Profiles/c\n",
                    L"Profile2", L"Profiles/c", std::nullopt},
        ReadingCase{"no_gap",
                    kHead + "[Profile0]\nName=p0\nIsRelative=1\nPath=Profiles/a\n[Profile1]\n" +
                        kP + "Path=Profiles/c\n",
                    L"Profile1", L"Profiles/c", L"Profiles/c"},
        ReadingCase{"a_leading_zero", kHead + "[Profile01]\n" + kP + "Path=Profiles/a\n",
                    L"Profile01", L"Profiles/a", std::nullopt},
        // IsRelative: the profile functions take only "0" for absolute (anything else puts the
        // Path after the Firefox folder), Firefox only "1" for relative; Firefox loads no
        // profile without it, nor a relative Path that is not said to be one.
        ReadingCase{"no_isrelative", kHead + "[Profile0]\nName=p\nPath=Profiles/a\n", L"Profile0",
                    L"Profiles/a", std::nullopt},
        ReadingCase{"isrelative_0", kHead + "[Profile0]\nName=p\nIsRelative=0\nPath=D:\\abs\n",
                    L"Profile0", L"D:\\abs", L"D:\\abs"},
        ReadingCase{"isrelative_2_absolute",
                    kHead + "[Profile0]\nName=p\nIsRelative=2\nPath=D:\\abs\n", L"Profile0",
                    kFirefoxComposed + L"\\D:\\abs", L"D:\\abs"},
        ReadingCase{"isrelative_2_relative",
                    kHead + "[Profile0]\nName=p\nIsRelative=2\nPath=Profiles/a\n", L"Profile0",
                    L"Profiles/a", std::nullopt},
        ReadingCase{"isrelative_empty", kHead + "[Profile0]\nName=p\nIsRelative=\nPath=D:\\abs\n",
                    L"Profile0", kFirefoxComposed + L"\\D:\\abs", L"D:\\abs"},
        ReadingCase{"isrelative_01", kHead + "[Profile0]\nName=p\nIsRelative=01\nPath=Profiles/a\n",
                    L"Profile0", L"Profiles/a", std::nullopt},
        ReadingCase{"isrelative_spaced",
                    kHead + "[Profile0]\nName=p\nIsRelative= 1 \nPath=Profiles/a\n", L"Profile0",
                    L"Profiles/a", std::nullopt},
        ReadingCase{"isrelative_quoted_0",
                    kHead + "[Profile0]\nName=p\nIsRelative=\"0\"\nPath=D:\\abs\n", L"Profile0",
                    L"D:\\abs", L"D:\\abs"},
        ReadingCase{"isrelative_quoted_1",
                    kHead + "[Profile0]\nName=p\nIsRelative=\"1\"\nPath=Profiles/a\n", L"Profile0",
                    L"Profiles/a", std::nullopt},
        // Blanks, quotes, comments, line ends.
        ReadingCase{"spaces_around_the_equals",
                    kHead + "[Profile0]\n" + kP + "Path=Profiles/a\nPath = Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/a"},
        ReadingCase{"spaces_before_the_key",
                    kHead + "[Profile0]\n" + kP + "Path=Profiles/a\n  Path=Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/b"},
        ReadingCase{"a_vertical_tab_before_the_key",
                    kHead + "[Profile0]\n" + kP + "Path=Profiles/a\n\v Path=Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/a"},
        ReadingCase{"blanks_after_the_value", kHead + "[Profile0]\n" + kP + "Path=Profiles/a  \n",
                    L"Profile0", L"Profiles/a", L"Profiles/a  "},
        ReadingCase{"quoted_value", kHead + "[Profile0]\n" + kP + "Path=\"Profiles/a\"\n",
                    L"Profile0", L"Profiles/a", L"\"Profiles/a\""},
        ReadingCase{"hash_comment",
                    kHead + "[Profile0]\n" + kP + "Path=Profiles/a\n#Path=Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/a"},
        ReadingCase{"nothing_before_the_equals",
                    kHead + "[Profile0]\n" + kP + "Path=Profiles/a\n=Path=Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/a"},
        ReadingCase{"cr_inside_a_line",
                    kHead + "[Profile0]\n" + kP + "Path=Profiles/a\rPath=Profiles/b\n", L"Profile0",
                    L"Profiles/a\rPath=Profiles/b", L"Profiles/b"},
        ReadingCase{"cr_alone", "[Profile0]\rName=p\rIsRelative=1\rPath=Profiles/a\r", L"Profile0",
                    L"Profiles/a", L"Profiles/a"},
        ReadingCase{"a_nul_ends_firefoxs_text",
                    kHead + "[Profile0]\n" + kP + "Path=Profiles/a" + std::string(1, '\0') +
                        "\nPath=Profiles/b\n",
                    L"Profile0", L"Profiles/a", L"Profiles/a"},
        // Both byte-order marks.
        ReadingCase{"utf8_mark", "\xEF\xBB\xBF[Profile0]\n" + kP + "Path=Profiles/a\n", L"Profile0",
                    L"Profiles/a", L"Profiles/a"},
        ReadingCase{"utf16_little_endian",
                    Utf16Le("[Profile0]\r\nName=p\r\nIsRelative=1\r\nPath=Profiles/a\r\n"),
                    L"Profile0", L"Profiles/a", L"Profiles/a"},
        ReadingCase{"utf16_big_endian",
                    Utf16Be("[Profile0]\r\nName=p\r\nIsRelative=1\r\nPath=Profiles/a\r\n"),
                    L"Profile0", L"Profiles/a", std::nullopt}),
    CaseName());

// --- The targets: where the readings differ, the folders of both; where they agree, one.

const std::wstring kDecoy = kFirefox + L"\\Profiles\\decoy";

class TwoReadingsTest : public AllUsersTest {
 protected:
  // The extension folders that the run or the check composed, in order.
  std::vector<std::wstring> Composed() const {
    std::vector<std::wstring> folders;
    for (const std::wstring& call : machine.CallTexts({"GetFullPathNameW"})) {
      const std::wstring end = kSuffix + L")";
      if (call.size() >= end.size() &&
          call.compare(call.size() - end.size(), end.size(), end) == 0) {
        folders.push_back(call.substr(17, call.size() - 18));  // "GetFullPathNameW(" ... ")"
      }
    }
    return folders;
  }

  // The lines of the console that name `folder`.
  std::vector<std::wstring> LinesNaming(const std::wstring& folder) const {
    std::vector<std::wstring> lines;
    const std::wstring console = Console();
    for (std::size_t start = 0; start < console.size();) {
      std::size_t end = console.find(L"\r\n", start);
      if (end == std::wstring::npos) end = console.size();
      const std::wstring line = console.substr(start, end - start);
      if (line.find(folder) != std::wstring::npos) lines.push_back(line);
      start = end + 2;
    }
    return lines;
  }
};

// Profile0's Path twice: the profile functions take the first (a folder that holds the
// extension too), Firefox the last.
const std::wstring kPathTwice =
    L"[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/decoy\r\n"
    L"Path=Profiles/abcd1234.default\r\n";

TEST_F(TwoReadingsTest, ThePlainRunRemovesTheFoldersOfBothReadingsWhereTheyDiffer) {
  machine.RemovePath(kProfilesIni);
  machine.AddFile(kProfilesIni, kPathTwice);
  machine.AddFile(kDecoy + kSuffix + L"\\x.js");
  EXPECT_EQ(Run({L"/LOG=C:\\log.txt"}), 0);
  EXPECT_THAT(Composed(), ElementsAreArray({kFirefoxComposed + L"\\Profiles/decoy" + kSuffix,
                                            kComposedExtensionFolder}));
  EXPECT_FALSE(machine.HasPath(kDecoy + kSuffix));
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_TRUE(machine.HasPath(kOtherProfile + kSuffix));
  EXPECT_THAT(Log(), HasSubstr(L"Profile0's Path: \"Profiles/decoy\""));
  EXPECT_THAT(Log(), HasSubstr(L"Profile0's Path as Firefox reads the list: "
                               L"\"Profiles/abcd1234.default\""));
  EXPECT_THAT(Log(), HasSubstr(L"summary: every target is gone"));
}

TEST_F(TwoReadingsTest, ThePlainRunRemovesOneFolderWhereTheyAgree) {
  EXPECT_EQ(Run({L"/LOG=C:\\log.txt"}), 0);
  EXPECT_THAT(Composed(), ElementsAreArray({kComposedExtensionFolder}));
  EXPECT_FALSE(machine.HasPath(kExtensionFolder));
  EXPECT_THAT(Log(), Not(HasSubstr(L"as Firefox reads the list")));
}

// The check names both folders; with the first not there and the last there, the toolbar
// remains (exit 1), and after the run it is gone (exit 0).
TEST_F(TwoReadingsTest, ThePlainCheckLooksAtBothAndIsCleanOnlyWhenBothAreGone) {
  machine.RemovePath(kProfilesIni);
  machine.AddFile(kProfilesIni, kPathTwice);
  EXPECT_EQ(Run({L"/CHECK"}), 1);
  EXPECT_THAT(LinesNaming(L"Profiles/decoy"),
              ElementsAreArray({L"Firefox extension folder " + kFirefoxComposed +
                                L"\\Profiles/decoy" + kSuffix + L": absent"}));
  EXPECT_THAT(
      LinesNaming(kComposedExtensionFolder),
      ElementsAreArray({L"Firefox extension folder " + kComposedExtensionFolder + L": present"}));
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(Run({L"/CHECK"}), 0);
}

// Bob's Profile1 names a folder that is not there, then his real one.
void PathTwiceForBob(FakeMachine& machine) {
  machine.RemovePath(kBobFirefox + L"\\profiles.ini");
  machine.AddFile(kBobFirefox + L"\\profiles.ini",
                  Utf8File(L"[Profile1]\nName=work\nIsRelative=1\nPath=Profiles/decoy\n"
                           L"Path=Profiles/aaaa0000.work\n\n[Profile0]\nName=J\u00fcrgen\n"
                           L"IsRelative=1\nPath=Profiles/162hlkib.J\u00fcrgen\n"));
}

TEST_F(TwoReadingsTest, EveryUserRunAndCheckTakeBothWhereTheyDiffer) {
  PathTwiceForBob(machine);
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 1);
  EXPECT_THAT(LinesNaming(Extension(kBobSecond)),
              ElementsAreArray({L"user " + kBobSid + L": Firefox extension folder " +
                                Extension(kBobSecond) + L": present"}));
  EXPECT_THAT(LinesNaming(L"decoy"),
              ElementsAreArray({L"user " + kBobSid + L": Firefox extension folder " +
                                Extension(kBobFirefox + L"\\Profiles\\decoy") + L": absent"}));
  EXPECT_EQ(Run({L"/ALLUSERS", L"/LOG=C:\\log.txt"}), 0);
  EXPECT_FALSE(machine.HasPath(Extension(kBobSecond)));
  EXPECT_FALSE(machine.HasPath(Extension(kBobFirst)));
  EXPECT_THAT(Log(), HasSubstr(L"Firefox profile [Profile1]: Path \"Profiles/decoy\"\r\n"));
  EXPECT_THAT(Log(), HasSubstr(L"Firefox profile [Profile1]: Path \"Profiles/aaaa0000.work\" "
                               L"(as Firefox reads the list)"));
  EXPECT_THAT(Log(), HasSubstr(L"summary: every target is gone"));
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 0);
}

TEST_F(TwoReadingsTest, EveryUserCheckTakesOneWhereTheyAgree) {
  EXPECT_EQ(Run({L"/CHECK", L"/ALLUSERS"}), 1);
  EXPECT_THAT(LinesNaming(Extension(kBobSecond)), ::testing::SizeIs(1));
  EXPECT_THAT(LinesNaming(Extension(kBobFirst)), ::testing::SizeIs(1));
  // The running account's own, Alice's two, Bob's two and Carol's three, as without Firefox's
  // reading.
  EXPECT_THAT(LinesNaming(L"Firefox extension folder"), ::testing::SizeIs(8));
}

}  // namespace
}  // namespace kelvo::testing
