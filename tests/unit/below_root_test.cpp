// Another user's file or folder opened from their root without following a link below it
// (below_root.h): the normal form of their paths, and the open against every kind of link that
// the fake plays, with every call failing in turn.
#include <cstdint>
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
        // A "\\?\" AppData with Firefox's relative Path: Windows takes no "/" after "\\?\".
        NormalCase{
            "extended_with_a_slash",
            L"\\\\?\\C:\\Users\\carol\\Roaming2\\Mozilla\\Firefox\\Profiles/cccc1111.default",
            L"C:\\Users\\carol\\Roaming2\\Mozilla\\Firefox\\Profiles\\cccc1111.default"},
        NormalCase{"dots", L"C:\\a\\.\\b\\..\\c\\.", L"C:\\a\\c"},
        NormalCase{"dots_after_extended", L"\\\\?\\C:\\a\\b\\..\\..\\c", L"C:\\c"},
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
        SplitCase{"root_is_a_drive", L"D:\\", L"D:\\x\\y", {L"D:\\", L"x\\y"}}),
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
  machine.RemovePath(kRoot);
  opened = Open();
  EXPECT_EQ(opened.outcome, fs::BelowRoot::kMissing);
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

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
