/*
 * Tests that loading a system library reaches only the system folder, however the library search
 * was limited. LimitLibrarySearch decides once: it looks up kernel32's SetDefaultDllDirectories
 * and calls it, and if any step fails it falls back to SetDllDirectoryW(""). In that case
 * LoadSystemLibrary loads by the full path under GetSystemDirectoryW instead of by bare name.
 * GetProgramFilesFolder loads shell32 and looks up SHGetSpecialFolderPathW, keeping shell32 only
 * once both succeed, so a failure is retried on the next call.
 */
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "utilities/system/libraries.h"
#include "utilities/system/locations.h"

namespace kelvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using utilities::system::LimitLibrarySearch;
using utilities::system::LoadSystemLibrary;

// Expected call texts, written as the fake writes them; each case below lists them in the order
// the limit and then the load make them.
const std::wstring kLookUp = L"GetModuleHandleW(kernel32.dll)";
const std::wstring kLookUpEntry = L"GetProcAddress(0x7ff10000, SetDefaultDllDirectories)";
const std::wstring kLimit = L"SetDefaultDllDirectories(0x7ff10200, 0x800)";
const std::wstring kNoCurrentFolder = L"SetDllDirectoryW(\"\")";
const std::wstring kSystemDirectory = L"GetSystemDirectoryW()";
const std::wstring kLoadByName = L"LoadLibraryExW(shell32.dll, null, 0x800)";
const std::wstring kLoadByPath = L"LoadLibraryExW(C:\\Windows\\system32\\shell32.dll, null, 0x8)";

// arrange sets up the fake before any call; limited is what LimitLibrarySearch must return and
// what the fake must report afterwards; loaded is whether shell32 comes back valid.
struct SearchCase {
  const char* name;
  std::function<void(FakeMachine&)> arrange;
  bool limited;
  std::vector<std::wstring> calls;  // LimitLibrarySearch, then LoadSystemLibrary(shell32.dll)
  bool loaded;
};

class LibrarySearchTest : public MachineTest, public ::testing::WithParamInterface<SearchCase> {};

// The call list is compared whole, so any extra lookup or load fails the case. In "entry_fails",
// for example, the limit call is made and fails, so the fallback follows: the current folder is
// cleared, then shell32 is loaded by its full system path.
TEST_P(LibrarySearchTest, LoadsFromTheSystemFolderAloneWhicheverWayTheSearchWasLimited) {
  const SearchCase& c = GetParam();
  c.arrange(machine);
  EXPECT_EQ(LimitLibrarySearch(), c.limited);
  const os::UniqueModule shell32 = LoadSystemLibrary(L"shell32.dll");
  EXPECT_EQ(shell32.Valid(), c.loaded);
  EXPECT_THAT(machine.CallTexts(), ElementsAreArray(c.calls));
  EXPECT_EQ(machine.SearchLimited(), c.limited);
  // Decided once: asking again makes no call but the load.
  const std::size_t before = machine.Calls().size();
  EXPECT_EQ(LimitLibrarySearch(), c.limited);
  EXPECT_EQ(machine.Calls().size(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, LibrarySearchTest,
    ::testing::Values(
        SearchCase{"set_default_dll_directories",
                   [](FakeMachine&) {},
                   true,
                   {kLookUp, kLookUpEntry, kLimit, kLoadByName},
                   true},
        SearchCase{"entry_missing_full_path_in_the_system_folder",
                   [](FakeMachine& m) { m.SetHasSetDefaultDllDirectories(false); },
                   false,
                   {kLookUp, kLookUpEntry, kNoCurrentFolder, kSystemDirectory, kLoadByPath},
                   true},
        SearchCase{"entry_fails",
                   [](FakeMachine& m) { m.FailOp("SetDefaultDllDirectories"); },
                   false,
                   {kLookUp, kLookUpEntry, kLimit, kNoCurrentFolder, kSystemDirectory, kLoadByPath},
                   true},
        SearchCase{"kernel32_not_found",
                   [](FakeMachine& m) { m.FailOp("GetModuleHandleW"); },
                   false,
                   {kLookUp, kNoCurrentFolder, kSystemDirectory, kLoadByPath},
                   true},
        // Without the system folder's path a bare name would be looked for beside the program.
        SearchCase{"no_system_folder_no_load",
                   [](FakeMachine& m) {
                     m.SetHasSetDefaultDllDirectories(false);
                     m.FailOp("GetSystemDirectoryW");
                   },
                   false,
                   {kLookUp, kLookUpEntry, kNoCurrentFolder, kSystemDirectory},
                   false}),
    CaseName());

// A plain TEST because it needs two fake machines one after the other. ResetCaches runs at both
// ends so that no decision cached by another test reaches this one, and none from this one leaks
// out. On the first machine the load fails, so SHGetSpecialFolderPathW is never called and nothing
// is kept.
TEST(LibrarySearch, ShellIsLoadedUntilItLoadsThenKept) {
  utilities::system::testing::ResetCaches();
  FakeMachine machine;
  const os::ScopedMachine scope(machine.Doors());
  machine.SetSpecialFolder(os::kCsidlProgramFilesX86, L"C:\\Program Files (x86)");
  machine.FailOp("LoadLibraryExW");
  EXPECT_EQ(utilities::system::GetProgramFilesFolder(), L"");
  EXPECT_EQ(machine.CountCalls("SHGetSpecialFolderPathW"), 0u);

  // The second scope is made while the first still lives, and the checks show that later calls
  // land on working; GetProgramFilesFolder now loads shell32 and keeps it.
  FakeMachine working;
  const os::ScopedMachine again(working.Doors());
  working.SetSpecialFolder(os::kCsidlProgramFilesX86, L"C:\\Program Files (x86)");
  EXPECT_EQ(utilities::system::GetProgramFilesFolder(), L"C:\\Program Files (x86)");
  EXPECT_EQ(utilities::system::GetProgramFilesFolder(), L"C:\\Program Files (x86)");
  // The search was limited once, on the first machine; the shell is loaded and looked up once.
  EXPECT_THAT(working.CallTexts({"LoadLibraryExW", "GetProcAddress"}),
              ElementsAre(kLoadByName, L"GetProcAddress(0x7fe20000, SHGetSpecialFolderPathW)"));
  EXPECT_THAT(working.LoadedLibraries(), ElementsAre(L"shell32.dll, 0x800"));
  EXPECT_EQ(working.CountCalls("FreeLibrary"), 0u);  // kept for the entry
  utilities::system::testing::ResetCaches();
}

// A shell32 without the entry is of no use: it is freed again, and looked up anew next time.
TEST_F(MachineTest, AShellWithoutTheEntryIsFreedAgain) {
  machine.SetSpecialFolder(os::kCsidlProgramFilesX86, L"C:\\Program Files (x86)");
  // Only this one lookup fails, so loading still works: each call loads shell32, finds no entry
  // and frees it, and the second call starts over.
  machine.FailOp("GetProcAddress", L"SHGetSpecialFolderPathW");
  EXPECT_EQ(utilities::system::GetProgramFilesFolder(), L"");
  EXPECT_EQ(utilities::system::GetProgramFilesFolder(), L"");
  EXPECT_EQ(machine.CountCalls("LoadLibraryExW"), 4u);  // x86 and plain Program Files, twice
  EXPECT_EQ(machine.CountCalls("FreeLibrary"), 4u);
  EXPECT_EQ(machine.CountCalls("SHGetSpecialFolderPathW"), 0u);
}

}  // namespace
}  // namespace kelvo::testing
