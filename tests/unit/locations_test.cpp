/*
 * Tests the helpers that find system locations through the fake machine. They cover an environment
 * value read in one call, the Program Files folder asked for as the x86 folder first and then the
 * plain one, the system folder kept once found, and whether Windows is natively 64-bit, which also
 * picks the software registry root. Each test compares results with the exact calls the fake
 * recorded, so the order and count of calls are part of what is checked. A failed lookup is asked
 * again on the next call, and the tests show that only some successful answers are kept.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "utilities/system/locations.h"

namespace kelvo::testing {
namespace {

using utilities::system::GetEnvironmentValue;
using utilities::system::GetProgramFilesFolder;
using utilities::system::GetSoftwareRootKey;
using utilities::system::GetSystemFolder;
using utilities::system::IsNative64BitWindows;

using LocationsTest = MachineTest;

// valueLength 0 sets the variable to empty text, which is not the same as leaving it unset.
struct EnvironmentCase {
  const char* name;
  std::optional<std::size_t> valueLength;  // nullopt: the variable is not set
  std::vector<std::wstring> calls;
};

const std::wstring kAskAppData = L"GetEnvironmentVariableW(AppData)";

class EnvironmentGrowthTest : public MachineTest,
                              public ::testing::WithParamInterface<EnvironmentCase> {};

// The value cycles through ten letters, so a length of 12 gives abcdefghijab. The unset and empty
// cases both expect empty text and one call, and so do lengths on either side of 2048.
TEST_P(EnvironmentGrowthTest, ReadsTheWholeValueWithTheExpectedCalls) {
  const EnvironmentCase& c = GetParam();
  std::wstring value;
  if (c.valueLength) {
    for (std::size_t i = 0; i < *c.valueLength; ++i) value.push_back(L"abcdefghij"[i % 10]);
    machine.SetEnvironment(L"AppData", value);
  }
  EXPECT_EQ(GetEnvironmentValue(L"AppData"), value);
  EXPECT_EQ(machine.CallTexts(), c.calls);
}

// The door grows its buffer itself: every value comes whole from one call.
INSTANTIATE_TEST_SUITE_P(Boundaries, EnvironmentGrowthTest,
                         ::testing::Values(EnvironmentCase{"missing", std::nullopt, {kAskAppData}},
                                           EnvironmentCase{"empty", 0, {kAskAppData}},
                                           EnvironmentCase{"fits", 2047, {kAskAppData}},
                                           EnvironmentCase{"one_too_long", 2048, {kAskAppData}},
                                           EnvironmentCase{"long", 40000, {kAskAppData}}),
                         CaseName());

// A failing call gives empty text even though the variable is set, the same result as an unset
// variable.
TEST_F(LocationsTest, EnvironmentReadFailureGivesEmptyText) {
  machine.SetEnvironment(L"AppData", L"C:\\x");
  machine.FailOp("GetEnvironmentVariableW");
  EXPECT_EQ(GetEnvironmentValue(L"AppData"), L"");
}

// Which of the two special folders the fake knows, the path expected and the
// SHGetSpecialFolderPathW calls expected for one lookup.
struct ProgramFilesCase {
  const char* name;
  bool x86Known;
  bool plainKnown;
  std::wstring expected;
  std::vector<std::wstring> calls;
};

class ProgramFilesTest : public MachineTest,
                         public ::testing::WithParamInterface<ProgramFilesCase> {};

TEST_P(ProgramFilesTest, AsksForTheX86FolderFirst) {
  const ProgramFilesCase& c = GetParam();
  if (c.x86Known) machine.SetSpecialFolder(os::kCsidlProgramFilesX86, L"C:\\Program Files (x86)");
  if (c.plainKnown) machine.SetSpecialFolder(os::kCsidlProgramFiles, L"C:\\Program Files");
  EXPECT_EQ(GetProgramFilesFolder(), c.expected);
  EXPECT_EQ(machine.CallTexts({"SHGetSpecialFolderPathW"}), c.calls);
  // Nothing is cached: a second call asks again in the same order.
  EXPECT_EQ(GetProgramFilesFolder(), c.expected);
  // In the none case, two asks per lookup over two lookups make 4 calls.
  EXPECT_EQ(machine.CountCalls("SHGetSpecialFolderPathW"), 2 * c.calls.size());
}

// 42 is CSIDL_PROGRAM_FILESX86 and 38 is CSIDL_PROGRAM_FILES; the trailing 0 asks that the folder
// not be created.
const std::wstring kAskX86 = L"SHGetSpecialFolderPathW(null, 42, 0)";
const std::wstring kAskPlain = L"SHGetSpecialFolderPathW(null, 38, 0)";

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, ProgramFilesTest,
    ::testing::Values(
        ProgramFilesCase{"x86", true, true, L"C:\\Program Files (x86)", {kAskX86}},
        ProgramFilesCase{
            "plain_when_no_x86", false, true, L"C:\\Program Files", {kAskX86, kAskPlain}},
        ProgramFilesCase{"none", false, false, L"", {kAskX86, kAskPlain}}),
    CaseName());

// 37 is CSIDL_SYSTEM. An empty answer is not kept, so the first two calls both ask. The third call
// finds the folder and keeps it, so the fourth makes no call and ignores the changed folder, which
// leaves three asks in all.
TEST_F(LocationsTest, SystemFolderIsRetriedUntilFoundThenKept) {
  const std::wstring ask = L"SHGetSpecialFolderPathW(null, 37, 0)";
  EXPECT_EQ(GetSystemFolder(), L"");
  EXPECT_EQ(GetSystemFolder(), L"");
  machine.SetSpecialFolder(os::kCsidlSystem, L"C:\\Windows\\system32");
  EXPECT_EQ(GetSystemFolder(), L"C:\\Windows\\system32");
  machine.SetSpecialFolder(os::kCsidlSystem, L"D:\\elsewhere");
  EXPECT_EQ(GetSystemFolder(), L"C:\\Windows\\system32");
  EXPECT_EQ(machine.CallTexts({"SHGetSpecialFolderPathW"}),
            (std::vector<std::wstring>{ask, ask, ask}));
}

// architecture is the processor architecture the fake reports: 9 is AMD64, 0 is x86, 12 is ARM64
// and 6 is IA64. Only 9, with the entry present, counts as native 64-bit.
struct ArchitectureCase {
  const char* name;
  bool hasEntry;
  std::uint16_t architecture;
  bool native64;
  std::wstring root;
};

class ArchitectureTest : public MachineTest,
                         public ::testing::WithParamInterface<ArchitectureCase> {};

// Without a GetNativeSystemInfo export the answer is false whatever the architecture, and that
// failed lookup is not kept.
TEST_P(ArchitectureTest, DecidesOnceWhenTheEntryExists) {
  const ArchitectureCase& c = GetParam();
  machine.SetHasGetNativeSystemInfo(c.hasEntry);
  machine.SetNativeArchitecture(c.architecture);
  EXPECT_EQ(IsNative64BitWindows(), c.native64);
  EXPECT_EQ(GetSoftwareRootKey(), c.root);
  EXPECT_EQ(IsNative64BitWindows(), c.native64);

  // A missing entry point is looked up on every call; a found one is asked once.
  const std::size_t lookups = c.hasEntry ? 1 : 3;
  // With the entry missing, the two IsNative64BitWindows calls and the GetSoftwareRootKey call
  // make three lookups, so GetSoftwareRootKey makes a lookup of its own.
  EXPECT_EQ(machine.CountCalls("GetModuleHandleW"), lookups);
  EXPECT_EQ(machine.CountCalls("GetProcAddress"), lookups);
  EXPECT_EQ(machine.CountCalls("GetNativeSystemInfo"), c.hasEntry ? 1u : 0u);
  // Index 1 is the first GetProcAddress, which follows the first GetModuleHandleW and uses the
  // handle the fake returned for it.
  EXPECT_EQ(machine.CallTexts({"GetModuleHandleW", "GetProcAddress"})[1],
            L"GetProcAddress(0x7ff10000, GetNativeSystemInfo)");
}

INSTANTIATE_TEST_SUITE_P(
    Architectures, ArchitectureTest,
    ::testing::Values(ArchitectureCase{"amd64", true, 9, true, L"SOFTWARE\\Wow6432Node\\"},
                      ArchitectureCase{"x86", true, 0, false, L"SOFTWARE\\"},
                      ArchitectureCase{"arm64", true, 12, false, L"SOFTWARE\\"},
                      ArchitectureCase{"ia64", true, 6, false, L"SOFTWARE\\"},
                      ArchitectureCase{"no_entry", false, 9, false, L"SOFTWARE\\"}),
    CaseName());

// One call asks for kernel32.dll by that exact name, and only once.
TEST_F(LocationsTest, ModuleNameAskedForIsKernel32) {
  IsNative64BitWindows();
  EXPECT_EQ(machine.CallTexts({"GetModuleHandleW"}),
            (std::vector<std::wstring>{L"GetModuleHandleW(kernel32.dll)"}));
}

}  // namespace
}  // namespace kelvo::testing
