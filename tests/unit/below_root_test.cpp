// Another user's file or folder opened from their root without following a link below it
// (below_root.h): the normal form of their paths, and the open against every kind of link that
// the fake plays, with every call failing in turn.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "utilities/filesystem/below_root.h"
#include "utilities/filesystem/directory_tree.h"
#include "utilities/system/ini_file.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

namespace fs = kelvo::utilities::filesystem;

std::string Narrow(const std::wstring& text) { return utilities::text::ToNarrow(text); }

struct NormalCase {
  const char* name;
  std::wstring path;
  std::optional<std::wstring> normal;
};

class NormalDrivePathTest : public ::testing::TestWithParam<NormalCase> {};

TEST_P(NormalDrivePathTest, IsOneFormWithTheExtendedPrefixTakenOff) {
  EXPECT_EQ(fs::NormalDrivePath(GetParam().path), GetParam().normal);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NormalDrivePathTest,
    ::testing::Values(
        NormalCase{"plain", L"C:\\Users\\bob", L"C:\\Users\\bob"},
        NormalCase{"drive_root", L"D:\\", L"D:\\"},
        NormalCase{"slashes_and_doubles", L"C:/Users//bob/", L"C:\\Users\\bob"},
        // A "/" after "\\?\" is no separator to Windows: a character of a name.
        NormalCase{
            "extended_with_a_slash",
            L"\\\\?\\C:\\Users\\carol\\Roaming2\\Mozilla\\Firefox\\Profiles/cccc1111.default",
            std::nullopt},
        NormalCase{"dots", L"C:\\a\\.\\b\\..\\c\\.", L"C:\\a\\c"},
        // Windows takes a "\\?\" path literally: only one already in the normal form is taken.
        NormalCase{"dots_after_extended", L"\\\\?\\C:\\a\\b\\..\\..\\c", std::nullopt},
        NormalCase{"extended_normal", L"\\\\?\\C:\\a\\b", L"C:\\a\\b"},
        NormalCase{"extended_with_a_final_separator", L"\\\\?\\C:\\a\\", L"C:\\a"},
        NormalCase{"extended_drive_root", L"\\\\?\\D:\\", L"D:\\"},
        NormalCase{"extended_with_a_trailing_dot", L"\\\\?\\C:\\a.", std::nullopt},
        NormalCase{"extended_with_doubles", L"\\\\?\\C:\\a\\\\b", std::nullopt},
        // Win32 drops one trailing dot of a part, wherever it stands.
        NormalCase{"a_final_trailing_dot", L"C:\\Users\\alice\\AppData\\Roaming.",
                   L"C:\\Users\\alice\\AppData\\Roaming"},
        NormalCase{"a_trailing_dot_on_the_way", L"C:\\a.\\b.\\c", L"C:\\a\\b\\c"},
        NormalCase{"a_trailing_dot_then_dots", L"C:\\a\\b.\\..\\c.\\.", L"C:\\a\\c"},
        NormalCase{"dots_inside_names", L"C:\\a.b\\.c\\..d\\e f", L"C:\\a.b\\.c\\..d\\e f"},
        // Parts that Win32 reads by their place in the path are refused.
        NormalCase{"a_trailing_space_on_the_way", L"C:\\a \\b", std::nullopt},
        NormalCase{"a_final_trailing_space", L"C:\\a\\b ", std::nullopt},
        NormalCase{"two_trailing_dots", L"C:\\a..\\b", std::nullopt},
        NormalCase{"a_dot_after_a_space", L"C:\\a .\\b", std::nullopt},
        NormalCase{"three_dots", L"C:\\a\\...\\b", std::nullopt},
        NormalCase{"dots_and_spaces_only", L"C:\\a\\. .", std::nullopt},
        NormalCase{"up_to_the_drive", L"C:\\a\\..", L"C:\\"},
        NormalCase{"above_the_drive", L"C:\\a\\..\\..\\Windows", std::nullopt},
        NormalCase{"unc", L"\\\\server\\share\\x", std::nullopt},
        NormalCase{"extended_unc", L"\\\\?\\UNC\\server\\share", std::nullopt},
        NormalCase{"device", L"\\\\.\\C:\\x", std::nullopt},
        NormalCase{"object_manager", L"\\??\\C:\\x", std::nullopt},
        NormalCase{"drive_relative", L"C:x", std::nullopt},
        NormalCase{"rooted", L"\\Users\\bob", std::nullopt},
        NormalCase{"empty", L"", std::nullopt}),
    CaseName());

struct SplitCase {
  const char* name;
  std::wstring root;
  std::wstring path;
  fs::RootedPath expected;
};

class BelowRootOfTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BelowRootOfTest, TakesAPathOutsideTheRootFromItsDrive) {
  const fs::RootedPath split = fs::BelowRootOf(GetParam().root, GetParam().path);
  EXPECT_EQ(split.root, GetParam().expected.root);
  EXPECT_EQ(split.below, GetParam().expected.below);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BelowRootOfTest,
    ::testing::Values(
        SplitCase{"inside",
                  L"C:\\Users\\bob",
                  L"C:\\Users\\bob\\AppData\\x",
                  {L"C:\\Users\\bob", L"AppData\\x"}},
        SplitCase{"inside_other_case",
                  L"C:\\Users\\bob",
                  L"c:\\users\\BOB\\x",
                  {L"C:\\Users\\bob", L"x"}},
        SplitCase{"the_root", L"C:\\Users\\bob", L"C:\\Users\\bob", {L"C:\\Users\\bob", L""}},
        SplitCase{"a_sibling_with_the_same_start",
                  L"C:\\Users\\bob",
                  L"C:\\Users\\bob2\\x",
                  {L"C:\\", L"Users\\bob2\\x"}},
        SplitCase{"another_drive",
                  L"C:\\Users\\bob",
                  L"D:\\Firefox profiles\\bob",
                  {L"D:\\", L"Firefox profiles\\bob"}},
        SplitCase{"root_is_a_drive", L"D:\\", L"D:\\x\\y", {L"D:\\", L"x\\y"}},
        SplitCase{"no_root_known", L"", L"C:\\Users\\bob\\x", {L"C:\\", L"Users\\bob\\x"}},
        SplitCase{"a_drive_itself", L"C:\\Users\\bob", L"D:\\", {L"D:\\", L""}}),
    CaseName());

const std::wstring kRoot = L"C:\\Users\\bob";
const std::wstring kBelow =
    L"AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\p\\extensions\\"
    L"{9b27e4d1-6c3a-4f58-a0d9-2e71c5b8f604}";
const std::wstring kTarget = kRoot + L"\\" + kBelow;
const std::wstring kVictim = L"C:\\victim";

// The parts of the path below the root, one at a time.
std::vector<std::wstring> Parts() {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (const wchar_t c : kBelow + L"\\") {
    if (c == L'\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  return parts;
}

// The part of kTarget up to and including part `index` below the root.
std::wstring UpTo(std::size_t index) {
  std::wstring path = kRoot;
  const std::vector<std::wstring> parts = Parts();
  for (std::size_t i = 0; i <= index; ++i) path += L"\\" + parts[i];
  return path;
}

class OpenBelowRootTest : public MachineTest {
 protected:
  OpenBelowRootTest() {
    machine.AddFile(kTarget + L"\\a.js", L"a");
    machine.AddFile(kVictim + L"\\keep.txt", L"keep");
  }

  // The folder at part `index` made a link to a copy of what it held under kVictim, where the
  // same names lead to a folder of the toolbar's name.
  std::wstring LinkAt(std::size_t index) {
    const std::wstring real = UpTo(index);
    const std::wstring copy = kVictim + L"\\copy";
    const std::vector<std::wstring> parts = Parts();
    std::wstring rest;
    for (std::size_t i = index + 1; i < parts.size(); ++i) rest += L"\\" + parts[i];
    machine.AddFile(copy + rest + L"\\victim.txt", L"v");
    machine.RemovePath(real);
    machine.AddLink(real, copy);
    return L"\\\\?\\" + copy + rest;
  }

  fs::OpenedBelowRoot Open(std::uint32_t flags = fs::kTreeFolderFlags) {
    return fs::OpenBelowRoot(kRoot, kBelow, fs::kTreeFolderAccess, fs::kTreeFolderShare, flags);
  }
};

TEST_F(OpenBelowRootTest, OpensThePlainTargetWithTheseCallsAndHandsOverItsHandle) {
  fs::OpenedBelowRoot opened = Open();
  ASSERT_EQ(opened.outcome, fs::BelowRoot::kOpened);
  EXPECT_EQ(opened.finalPath, L"\\\\?\\" + kTarget);
  EXPECT_EQ(machine.OpenFileHandles(), 1u);
  const std::vector<std::wstring> expected = {
      L"CreateFileW(\\\\?\\C:\\Users\\bob, 0x80, 0x7, 3, 0x2110000)",
      L"GetFinalPathNameByHandleW(h256, 0x0)",
      L"CreateFileW(\\\\?\\" + kTarget + L", 0x110181, 0x7, 3, 0x2310000)",
      L"GetFinalPathNameByHandleW(h257, 0x0)",
      L"CloseHandle(h256)",
  };
  EXPECT_EQ(machine.CallTexts(), expected);
  opened.file.Reset();
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

// A link at each part below the root: the open leads elsewhere, and is refused with where it
// led; nothing is handed over.
TEST_F(OpenBelowRootTest, RefusesALinkAtEachPartBelowTheRoot) {
  const std::vector<std::wstring> parts = Parts();
  for (std::size_t index = 0; index < parts.size(); ++index) {
    SCOPED_TRACE(Narrow(parts[index]));
    FakeMachine fresh = machine;  // the machine as the fixture made it
    const os::ScopedMachine scope(fresh.Doors());
    const std::wstring real = UpTo(index);
    const std::wstring copy = kVictim + L"\\copy";
    std::wstring rest;
    for (std::size_t i = index + 1; i < parts.size(); ++i) rest += L"\\" + parts[i];
    fresh.AddFile(copy + rest + L"\\victim.txt", L"v");
    fresh.RemovePath(real);
    fresh.AddLink(real, copy);
    // The last part is opened as itself where Windows can (FILE_FLAG_OPEN_REPARSE_POINT), so
    // it is tried following too.
    const std::uint32_t flags = index + 1 == parts.size()
                                    ? fs::kTreeFolderFlags & ~os::kFileFlagOpenReparsePoint
                                    : fs::kTreeFolderFlags;
    const fs::OpenedBelowRoot opened =
        fs::OpenBelowRoot(kRoot, kBelow, fs::kTreeFolderAccess, fs::kTreeFolderShare, flags);
    EXPECT_EQ(opened.outcome, fs::BelowRoot::kRefused);
    EXPECT_EQ(opened.finalPath, L"\\\\?\\" + copy + rest);
    EXPECT_FALSE(opened.file.Valid());
    EXPECT_EQ(fresh.OpenFileHandles(), 0u);
  }
}

// Where Windows opens a final link as itself, it is the link's own object, at its own path:
// taken, and the tree removal then removes the link alone.
TEST_F(OpenBelowRootTest, TakesAFinalLinkOpenedAsItselfAndRemovesOnlyTheLink) {
  LinkAt(Parts().size() - 1);
  fs::OpenedBelowRoot opened = Open();
  ASSERT_EQ(opened.outcome, fs::BelowRoot::kOpened);
  EXPECT_TRUE(fs::DeleteDirectoryTree(std::move(opened.file), L"\\\\?\\" + kTarget));
  EXPECT_FALSE(machine.HasPath(kTarget));
  EXPECT_EQ(machine.Content(kVictim + L"\\copy\\victim.txt"), L"v");
}

// A link above the root (an administrator's moved C:\Users) is in the root's final path too.
TEST_F(OpenBelowRootTest, FollowsALinkAboveTheRoot) {
  machine.Rename(L"C:\\Users", L"D:\\Users");
  machine.AddLink(L"C:\\Users", L"D:\\Users");
  const fs::OpenedBelowRoot opened = Open();
  EXPECT_EQ(opened.outcome, fs::BelowRoot::kOpened);
  EXPECT_EQ(opened.finalPath, L"\\\\?\\D:\\Users\\bob\\" + kBelow);
}

// A link that the names never show (listed and opened as a plain folder: the object manager's
// route, or a file server's) still leads elsewhere: its final path says so.
TEST_F(OpenBelowRootTest, RefusesALinkThatLooksPlainAtEveryPart) {
  const std::vector<std::wstring> parts = Parts();
  for (std::size_t index = 0; index < parts.size(); ++index) {
    SCOPED_TRACE(Narrow(parts[index]));
    FakeMachine fresh = machine;
    const os::ScopedMachine scope(fresh.Doors());
    const std::wstring real = UpTo(index);
    const std::wstring copy = kVictim + L"\\copy";
    std::wstring rest;
    for (std::size_t i = index + 1; i < parts.size(); ++i) rest += L"\\" + parts[i];
    fresh.AddFile(copy + rest + L"\\victim.txt", L"v");
    fresh.RemovePath(real);
    fresh.AddLink(real, copy);
    fresh.ShowLinkAsPlainFolder(real);
    const fs::OpenedBelowRoot opened = Open();
    EXPECT_EQ(opened.outcome, fs::BelowRoot::kRefused);
    EXPECT_EQ(opened.finalPath, L"\\\\?\\" + copy + rest);
    EXPECT_EQ(fresh.OpenFileHandles(), 0u);
  }
}

TEST_F(OpenBelowRootTest, IsMissingOnlyWhereNothingIsThere) {
  machine.RemovePath(kTarget);
  fs::OpenedBelowRoot opened = Open();
  EXPECT_EQ(opened.outcome, fs::BelowRoot::kMissing);
  EXPECT_EQ(opened.error, os::kErrorFileNotFound);
  // No root to look into: not looked at.
  machine.RemovePath(kRoot);
  opened = Open();
  EXPECT_EQ(opened.outcome, fs::BelowRoot::kFailed);
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

// "Not found" is looked into: the nearest existing folder on the way, opened following links
// and checked by the same rule, is listed for the next name.
TEST_F(OpenBelowRootTest, LooksIntoTheNearestFolderOnTheWayBeforeSayingMissing) {
  const std::wstring profile = UpTo(Parts().size() - 3);
  machine.RemovePath(profile + L"\\extensions");
  machine.AddFile(profile + L"\\prefs.js");
  const fs::OpenedBelowRoot opened = Open();
  EXPECT_EQ(opened.outcome, fs::BelowRoot::kMissing);
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
  const std::vector<std::wstring> expected = {
      L"CreateFileW(\\\\?\\C:\\Users\\bob, 0x80, 0x7, 3, 0x2110000)",
      L"GetFinalPathNameByHandleW(h256, 0x0)",
      L"CreateFileW(\\\\?\\" + kTarget + L", 0x110181, 0x7, 3, 0x2310000)",
      L"GetLastError()",
      L"CreateFileW(\\\\?\\" + profile + L"\\extensions, 0x100081, 0x7, 3, 0x2110000)",
      L"GetLastError()",
      L"CreateFileW(\\\\?\\" + profile + L", 0x100081, 0x7, 3, 0x2110000)",
      L"GetFinalPathNameByHandleW(h257, 0x0)",
      L"GetFileInformationByHandleEx(h257, FileIdBothDirectoryRestartInfo, 16384)",
      L"GetFileInformationByHandleEx(h257, FileIdBothDirectoryInfo, 16384)",
      L"GetLastError()",
      L"CloseHandle(h257)",
      L"CloseHandle(h256)",
  };
  EXPECT_EQ(machine.CallTexts(), expected);
}

TEST_F(OpenBelowRootTest, NeverOpensTheRootItself) {
  const fs::OpenedBelowRoot opened =
      fs::OpenBelowRoot(kRoot, L"", fs::kTreeFolderAccess, fs::kTreeFolderShare, 0);
  EXPECT_EQ(opened.outcome, fs::BelowRoot::kTheRoot);
  EXPECT_FALSE(opened.file.Valid());
  EXPECT_TRUE(machine.CallTexts().empty());
}

// Each thing that can be on the way to a target, and what it makes of the target: missing only
// after a look into a checked folder.
struct WayCase {
  const char* name;
  std::function<void(FakeMachine&)> setup;
  std::wstring root;  // kRoot when empty
  std::uint32_t flags;
  fs::BelowRoot outcome;
  std::uint32_t error;  // 0: not compared
};

class WayToATargetTest : public MachineTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(WayToATargetTest, IsMissingOnlyAfterALookIntoACheckedFolder) {
  machine.AddFile(kTarget + L"\\a.js", L"a");
  machine.AddFile(kVictim + L"\\keep.txt", L"keep");
  GetParam().setup(machine);
  const std::wstring root = GetParam().root.empty() ? kRoot : GetParam().root;
  const fs::OpenedBelowRoot opened = fs::OpenBelowRoot(root, kBelow, fs::kTreeFolderAccess,
                                                       fs::kTreeFolderShare, GetParam().flags);
  EXPECT_EQ(opened.outcome, GetParam().outcome);
  if (GetParam().error != 0) {
    EXPECT_EQ(opened.error, GetParam().error);
  }
  EXPECT_FALSE(opened.outcome != fs::BelowRoot::kOpened && opened.file.Valid());
  EXPECT_EQ(machine.OpenFileHandles(), opened.file.Valid() ? 1u : 0u);
  EXPECT_EQ(machine.Content(kVictim + L"\\keep.txt"), L"keep");
}

const std::uint32_t kFollowFinal = fs::kTreeFolderFlags & ~os::kFileFlagOpenReparsePoint;

INSTANTIATE_TEST_SUITE_P(
    Errors, WayToATargetTest,
    ::testing::Values(
        WayCase{"there", [](FakeMachine&) {}, L"", fs::kTreeFolderFlags, fs::BelowRoot::kOpened, 0},
        WayCase{"not_in_its_folder", [](FakeMachine& m) { m.RemovePath(kTarget); }, L"",
                fs::kTreeFolderFlags, fs::BelowRoot::kMissing, os::kErrorFileNotFound},
        WayCase{"folders_on_the_way_not_there", [](FakeMachine& m) { m.RemovePath(UpTo(3)); }, L"",
                fs::kTreeFolderFlags, fs::BelowRoot::kMissing, 0},
        // A drive of another logon session, a root that is not there: never missing.
        WayCase{"a_drive_that_this_account_does_not_have", [](FakeMachine&) {}, L"Q:\\",
                fs::kTreeFolderFlags, fs::BelowRoot::kFailed, 0},
        WayCase{"no_root", [](FakeMachine& m) { m.RemovePath(kRoot); }, L"", fs::kTreeFolderFlags,
                fs::BelowRoot::kFailed, 0},
        WayCase{"the_roots_final_path_not_had",
                [](FakeMachine& m) { m.FailOp("GetFinalPathNameByHandleW", L"h256"); }, L"",
                fs::kTreeFolderFlags, fs::BelowRoot::kFailed, os::kErrorAccessDenied},
        WayCase{"an_error_other_than_not_found",
                [](FakeMachine& m) { m.FailOp("CreateFileW", L"0x110181"); }, L"",
                fs::kTreeFolderFlags, fs::BelowRoot::kFailed, os::kErrorAccessDenied},
        WayCase{"the_folder_to_look_into_not_opened",
                [](FakeMachine& m) {
                  m.RemovePath(kTarget);
                  m.FailOp("CreateFileW", L"0x100081");
                },
                L"", fs::kTreeFolderFlags, fs::BelowRoot::kFailed, os::kErrorAccessDenied},
        WayCase{"its_final_path_not_had",
                [](FakeMachine& m) {
                  m.RemovePath(kTarget);
                  m.FailOp("GetFinalPathNameByHandleW", L"h257");
                },
                L"", fs::kTreeFolderFlags, fs::BelowRoot::kFailed, os::kErrorAccessDenied},
        WayCase{"its_listing_fails",
                [](FakeMachine& m) {
                  m.RemovePath(kTarget);
                  m.FailOp("GetFileInformationByHandleEx", L"FileIdBoth");
                },
                L"", fs::kTreeFolderFlags, fs::BelowRoot::kFailed, os::kErrorAccessDenied},
        // The nearest folder that opens is a link's target, where the name is not.
        WayCase{"the_folder_to_look_into_is_elsewhere",
                [](FakeMachine& m) {
                  const std::wstring extensions = UpTo(Parts().size() - 2);
                  m.RemovePath(extensions);
                  m.AddFolder(kVictim + L"\\empty");
                  m.AddLink(extensions, kVictim + L"\\empty");
                },
                L"", fs::kTreeFolderFlags, fs::BelowRoot::kRefused, 0},
        WayCase{"the_folder_to_look_into_is_elsewhere_and_looks_plain",
                [](FakeMachine& m) {
                  const std::wstring extensions = UpTo(Parts().size() - 2);
                  m.RemovePath(extensions);
                  m.AddFolder(kVictim + L"\\empty");
                  m.AddLink(extensions, kVictim + L"\\empty");
                  m.ShowLinkAsPlainFolder(extensions);
                },
                L"", fs::kTreeFolderFlags, fs::BelowRoot::kRefused, 0},
        // Listed, but "not found" when followed: a link that leads where nothing is (or where
        // this account cannot go).
        WayCase{"a_link_that_cannot_be_followed",
                [](FakeMachine& m) {
                  m.RemovePath(kTarget);
                  m.AddLink(kTarget, L"C:\\nowhere\\x");
                },
                L"", kFollowFinal, fs::BelowRoot::kFailed, 0}),
    CaseName());

// Each call failing in turn (but the closing): never opened, never missing (the error is access
// denied), and no handle left open.
TEST_F(OpenBelowRootTest, EveryFailureIsAFailureWithItsError) {
  std::vector<Call> calls;
  {
    FakeMachine probe = machine;
    const os::ScopedMachine scope(probe.Doors());
    Open();
    calls = probe.Calls();
  }
  for (std::size_t index = 0; index < calls.size(); ++index) {
    if (calls[index].op == "CloseHandle") continue;
    SCOPED_TRACE(Narrow(calls[index].Text()));
    FakeMachine fresh = machine;
    const os::ScopedMachine scope(fresh.Doors());
    fresh.FailCallNumber(index);
    fs::OpenedBelowRoot opened = Open();
    EXPECT_EQ(opened.outcome, fs::BelowRoot::kFailed);
    EXPECT_EQ(opened.error, os::kErrorAccessDenied);
    opened.file.Reset();
    EXPECT_EQ(fresh.OpenFileHandles(), 0u);
  }
}

// The same for a target that is not there: every call of the look failing in turn leaves it
// not looked at, never missing.
TEST_F(OpenBelowRootTest, EveryFailureOfTheLookIsAFailure) {
  machine.RemovePath(UpTo(Parts().size() - 2));
  std::vector<Call> calls;
  {
    FakeMachine probe = machine;
    const os::ScopedMachine scope(probe.Doors());
    EXPECT_EQ(Open().outcome, fs::BelowRoot::kMissing);
    calls = probe.Calls();
  }
  for (std::size_t index = 0; index < calls.size(); ++index) {
    if (calls[index].op == "CloseHandle") continue;
    SCOPED_TRACE(Narrow(calls[index].Text()));
    FakeMachine fresh = machine;
    const os::ScopedMachine scope(fresh.Doors());
    fresh.FailCallNumber(index);
    const fs::OpenedBelowRoot opened = Open();
    EXPECT_EQ(opened.outcome, fs::BelowRoot::kFailed);
    EXPECT_EQ(fresh.OpenFileHandles(), 0u);
  }
}

// The handle that was checked is the one used: a swap of the names after the check (the real
// folder moved away, a link put at its name) changes nothing in what is removed or read.
TEST_F(OpenBelowRootTest, ASwapAfterTheCheckChangesNothing) {
  fs::OpenedBelowRoot opened = Open();
  ASSERT_EQ(opened.outcome, fs::BelowRoot::kOpened);
  const std::wstring extensions = UpTo(Parts().size() - 2);
  machine.Rename(extensions, kRoot + L"\\moved");
  machine.AddLink(extensions, kVictim);
  EXPECT_TRUE(fs::DeleteDirectoryTree(std::move(opened.file), L"\\\\?\\" + kTarget));
  EXPECT_EQ(machine.Content(kVictim + L"\\keep.txt"), L"keep");
  EXPECT_FALSE(machine.HasPath(kRoot + L"\\moved\\{9b27e4d1-6c3a-4f58-a0d9-2e71c5b8f604}"));

  const std::wstring list = L"AppData\\Roaming\\Mozilla\\Firefox\\profiles.ini";
  machine.AddFile(kRoot + L"\\" + list, L"[Profile0]\nPath=p\n");
  machine.AddFile(kVictim + L"\\profiles.ini", L"secret");
  namespace sys = kelvo::utilities::system;
  fs::OpenedBelowRoot file = fs::OpenBelowRoot(kRoot, list, sys::kSmallFileAccess,
                                               sys::kSmallFileShare, sys::kSmallFileFlags);
  ASSERT_EQ(file.outcome, fs::BelowRoot::kOpened);
  machine.Rename(kRoot + L"\\AppData\\Roaming\\Mozilla\\Firefox", kRoot + L"\\moved2");
  machine.AddLink(kRoot + L"\\AppData\\Roaming\\Mozilla\\Firefox", kVictim);
  std::vector<std::uint8_t> bytes;
  std::uint32_t error = 0;
  EXPECT_EQ(sys::ReadSmallFile(file.file, sys::kIniFileLimit, bytes, error), sys::FileRead::kRead);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[Profile0]\nPath=p\n");
}

}  // namespace
}  // namespace kelvo::testing
