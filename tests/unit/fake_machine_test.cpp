// The fake machine's own Windows semantics, where the other tests lean on them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/exception.hpp>

#include "fake/machine_test.h"

namespace kelvo::testing {
namespace {

using FakeMachineTest = MachineTest;

TEST_F(FakeMachineTest, ARelativeSymbolicLinkIsTakenFromTheFolderThatHoldsIt) {
  machine.AddFile(L"C:\\Users\\alice\\Documents\\thesis.docx", L"years of work");
  machine.AddLink(L"C:\\Users\\alice\\AppData\\up", L"..\\Documents");
  machine.AddLink(L"C:\\Users\\alice\\AppData\\same", L".\\up");
  EXPECT_EQ(machine.Content(L"C:\\Users\\alice\\AppData\\up\\thesis.docx"), L"years of work");
  EXPECT_EQ(machine.Content(L"C:\\Users\\alice\\AppData\\same\\thesis.docx"), L"years of work");
  // The "\\?\" form of a path is looked up through the link as well, not only the Win32 form.
  EXPECT_TRUE(machine.files.Exists(L"\\\\?\\C:\\Users\\alice\\AppData\\up\\thesis.docx"));
}

TEST_F(FakeMachineTest, ExistsAnswersFalseWhereBoostSeesNotFoundAndThrowsOtherErrors) {
  // Boost's status query counts "path not found" and "invalid name" as "not found".
  EXPECT_FALSE(machine.files.Exists(L""));
  // The "\\?\" prefix leaves ".." unfolded, so this path names nothing. The test expects false
  // from it, not an exception.
  EXPECT_FALSE(machine.files.Exists(L"\\\\?\\C:\\a\\..\\b"));
  EXPECT_FALSE(machine.files.Exists(L"\\\\?\\nodrive"));
  // A path too long for the Win32 form is an error of its own.
  EXPECT_THROW(machine.files.Exists(L"C:\\" + std::wstring(300, L'x')),
               boost::filesystem::filesystem_error);
}

// A holder that shares delete lets a deletion go pending and keeps it so until it lets go; an
// exclusive open fails while anyone holds the file; one that does not share delete refuses it.
TEST_F(FakeMachineTest, HoldersShareModesAndPendingDeletions) {
  const std::wstring folder = L"C:\\data";
  machine.AddFile(folder + L"\\held.txt");
  machine.AddFile(folder + L"\\locked.txt");
  // Keeps the fake on the plain disposition call, the one this test exercises through
  // SetFileDispositionInfo.
  machine.SetDispositionExSupported(false);
  machine.Hold(folder + L"\\held.txt", true, 8);
  machine.Hold(folder + L"\\locked.txt", false);
  // Share mode 7 is read, write and delete together. A folder opens through CreateFileW only with
  // backup semantics, and the handle serves as the root for the relative opens below.
  const os::UniqueFile root = machine.files.CreateFileW(
      folder, os::kFileListDirectory, 7, os::kOpenExisting, os::kFileFlagBackupSemantics);
  os::UniqueFile opened;
  // Opens a name under the root with delete access and the given share mode, leaving the handle in
  // `opened`.
  const auto open = [&](const wchar_t* name, std::uint32_t share) {
    return machine.files.NtOpenFile(opened, os::kDelete, root.Get(), name, os::kObjCaseInsensitive,
                                    share, os::kFileNonDirectoryFile);
  };
  // Share mode 0 refuses anyone else, and the holder already has the file, so this open fails.
  EXPECT_EQ(open(L"held.txt", 0), os::kStatusSharingViolation);
  // The holder of locked.txt does not share delete, so a delete-access open fails even with full
  // sharing.
  EXPECT_EQ(open(L"locked.txt", 7), os::kStatusSharingViolation);
  ASSERT_EQ(open(L"held.txt", 7), os::kStatusSuccess);
  // The deletion is only marked here. Closing our handle on the next line leaves the file in place
  // while the other holder keeps it.
  EXPECT_TRUE(machine.files.SetFileDispositionInfo(opened.Get(), true));
  opened.Reset();
  EXPECT_TRUE(machine.HasPath(folder + L"\\held.txt"));  // pending while held
  // Once the name is pending deletion, any new open gets a delete-pending status instead of the
  // file.
  EXPECT_EQ(open(L"held.txt", 7), os::kStatusDeletePending);
  machine.clock.Sleep(250);
  EXPECT_EQ(machine.SleptMilliseconds(), 250u);
  // After the sleep the sharing holder has let go, so the pending deletion completed and the name
  // is gone.
  EXPECT_EQ(open(L"held.txt", 7), os::kStatusObjectNameNotFound);  // let go: gone
  // Only the holder of locked.txt remains.
  EXPECT_EQ(machine.Holders(), 1u);
}

// Every owner that a door hands out closes its handle once, through that door, when the last
// owner it was moved to goes; the machine counts it open until then.
struct OwnerCase {
  // Printed by PrintTo and used to name the instance.
  const char* name;
  // Opens through a door, moves the owner on and returns what the machine counts open meanwhile.
  std::function<std::size_t(FakeMachine&)> openMoveAndDrop;
  std::function<std::size_t(const FakeMachine&)> countOpen;
  // Ops to keep when filtering the call log. Listing CloseHandle too makes a close through the
  // wrong door show up.
  std::set<std::string> closeOps;
  // The filtered log expected after both owners are gone: exactly one close per handle, and none
  // from a moved-from owner.
  std::vector<std::wstring> closes;
};

void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class OwnerTest : public MachineTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnerTest, ClosesOnceThroughItsDoor) {
  const OwnerCase& c = GetParam();
  // By the time the lambda returns, both the moved-from owner and the moved-to owner have been
  // destroyed.
  EXPECT_GT(c.openMoveAndDrop(machine), 0u);
  EXPECT_EQ(c.countOpen(machine), 0u);
  EXPECT_EQ(machine.CallTexts(c.closeOps), c.closes);
}

std::size_t OpenFiles(const FakeMachine& machine) { return machine.OpenFileHandles(); }

// The fake numbers handles from h256 in order of opening. Locals are destroyed in reverse order,
// so the later handle (h257) is closed first.
const OwnerCase kOwnerCases[] = {
    {"CreateFileW",
     [](FakeMachine& machine) {
       machine.AddFile(L"C:\\data\\a.txt");
       os::UniqueFile first =
           machine.files.CreateFileW(L"C:\\data\\a.txt", os::kGenericRead, 7, os::kOpenExisting, 0);
       const os::UniqueFile second = std::move(first);
       return machine.OpenFileHandles();
     },
     OpenFiles,
     {"CloseHandle"},
     {L"CloseHandle(h256)"}},
    {"NtOpenFile",
     [](FakeMachine& machine) {
       machine.AddFile(L"C:\\data\\a.txt");
       // The folder handle is h256 and the file handle h257. The file's owner is declared later,
       // so it closes first.
       const os::UniqueFile folder = machine.files.CreateFileW(
           L"C:\\data", os::kFileListDirectory, 7, os::kOpenExisting, os::kFileFlagBackupSemantics);
       os::UniqueFile file;
       machine.files.NtOpenFile(file, os::kGenericRead, folder.Get(), L"a.txt",
                                os::kObjCaseInsensitive, 7, os::kFileNonDirectoryFile);
       const os::UniqueFile kept = std::move(file);
       return machine.OpenFileHandles();
     },
     OpenFiles,
     {"CloseHandle"},
     {L"CloseHandle(h257)", L"CloseHandle(h256)"}},
    {"RegOpenKeyExW",
     [](FakeMachine& machine) {
       machine.AddRegistryKey(L"HKCU\\Software\\Kelvo");
       os::UniqueRegKey key;
       machine.registry.RegOpenKeyExW(os::kHkeyCurrentUser, L"Software\\Kelvo", 0, os::kKeyRead,
                                      key);
       const os::UniqueRegKey kept = std::move(key);
       return machine.OpenRegistryKeys();
     },
     [](const FakeMachine& machine) { return machine.OpenRegistryKeys(); },
     {"RegCloseKey", "CloseHandle"},
     {L"RegCloseKey(h256)"}},
    {"CreateProcessW",
     [](FakeMachine& machine) {
       machine.AddProgram(L"C:\\tools\\wait.exe", FakeProgram{});
       os::ProcessInformation started;
       // The started process gives two handles, h256 and h257, and both close through CloseHandle
       // in reverse order.
       machine.processes.CreateProcessW(os::ProcessStart{}, L"C:\\tools\\wait.exe", started);
       const os::ProcessInformation kept = std::move(started);
       return machine.OpenKernelHandles();
     },
     [](const FakeMachine& machine) { return machine.OpenKernelHandles(); },
     {"CloseHandle"},
     {L"CloseHandle(h257)", L"CloseHandle(h256)"}},
    {"LoadLibraryExW",
     [](FakeMachine& machine) {
       os::UniqueModule first =
           machine.processes.LoadLibraryExW(L"shell32.dll", os::kLoadLibrarySearchSystem32);
       const os::UniqueModule second = std::move(first);
       return machine.OpenModules();
     },
     [](const FakeMachine& machine) { return machine.OpenModules(); },
     {"FreeLibrary", "CloseHandle"},
     {L"FreeLibrary(0x7fe20000)"}},
};

INSTANTIATE_TEST_SUITE_P(Doors, OwnerTest, ::testing::ValuesIn(kOwnerCases), CaseName());

// The doors write one log in the order of the calls, and share one last error.
TEST_F(FakeMachineTest, TheDoorsWriteOneLogAndShareTheLastError) {
  // The variable is set as APPDATA and read below as AppData: lookups ignore case, while the log
  // keeps the name as passed.
  machine.SetEnvironment(L"APPDATA", L"C:\\Users\\alice\\AppData\\Roaming");
  EXPECT_FALSE(machine.files.DeleteFileW(L"C:\\missing.txt"));
  // Read through the processes door, the last error is the one the files door left.
  EXPECT_EQ(machine.processes.GetLastError(), os::kErrorFileNotFound);
  os::UniqueRegKey key;
  // RegOpenKeyExW returns its error code directly instead of setting the last error.
  EXPECT_EQ(machine.registry.RegOpenKeyExW(os::kHkeyCurrentUser, L"Software\\Missing", 0,
                                           os::kKeyRead, key),
            static_cast<std::int32_t>(os::kErrorFileNotFound));
  EXPECT_EQ(machine.system.GetEnvironmentVariableW(L"AppData"),
            L"C:\\Users\\alice\\AppData\\Roaming");
  // Called only so that the clock door's entry appears in the shared log.
  machine.clock.GetTickCount();
  EXPECT_FALSE(machine.processes.LoadLibraryExW(L"missing.dll", 0));
  // Read through the files door after the processes door failed, showing that the last error is
  // shared both ways.
  EXPECT_EQ(machine.files.GetLastError(), 126u);  // ERROR_MOD_NOT_FOUND
  // One log across all doors, in call order. GetLastError calls are logged too, and kKeyRead
  // appears as 0x20019.
  EXPECT_EQ(machine.CallTexts(), (std::vector<std::wstring>{
                                     L"DeleteFileW(C:\\missing.txt)",
                                     L"GetLastError()",
                                     L"RegOpenKeyExW(HKCU, Software\\Missing, 0, 0x20019)",
                                     L"GetEnvironmentVariableW(AppData)",
                                     L"GetTickCount()",
                                     L"LoadLibraryExW(missing.dll, null, 0x0)",
                                     L"GetLastError()",
                                 }));
}

// A copy takes the machine as it is, and its doors act on the copy alone.
TEST_F(FakeMachineTest, ACopyHasDoorsOfItsOwn) {
  machine.AddFile(L"C:\\data\\a.txt");
  // This call lands in the log before the copy, so both logs must hold it.
  machine.files.GetFullPathNameW(L"C:\\data");
  FakeMachine copy = machine;
  {
    // For the scope, os::Os() hands out the copy's doors, so the deletion below reaches only the
    // copy.
    const os::ScopedMachine scope(copy.Doors());
    EXPECT_TRUE(os::Os().files.DeleteFileW(L"C:\\data\\a.txt"));
  }
  EXPECT_FALSE(copy.HasPath(L"C:\\data\\a.txt"));
  EXPECT_EQ(copy.CallTexts(), (std::vector<std::wstring>{L"GetFullPathNameW(C:\\data)",
                                                         L"DeleteFileW(C:\\data\\a.txt)"}));
  EXPECT_TRUE(machine.HasPath(L"C:\\data\\a.txt"));
  EXPECT_EQ(machine.CallTexts(), std::vector<std::wstring>{L"GetFullPathNameW(C:\\data)"});
}

// A failing call's number counts the calls of every door: one call on each door, and each
// number in turn fails exactly the call that it names.
TEST(FakeMachineSweep, ACallNumberCountsTheCallsOfEveryDoor) {
  const char* const kOps[] = {"GetFullPathNameW", "RegOpenKeyExW", "GetSystemDirectoryW",
                              "GetEnvironmentVariableW", "WriteFile"};
  for (std::size_t failing = 0; failing < std::size(kOps); ++failing) {
    // A new machine on each pass restarts the call count at zero.
    FakeMachine machine;
    machine.AddRegistryKey(L"HKCU\\Software\\Kelvo");
    machine.SetEnvironment(L"APPDATA", L"C:\\AppData");
    // Fails the call with this zero-based number, counted over all doors together.
    machine.FailCallNumber(failing);
    os::UniqueRegKey key;
    // The elements of a braced list are evaluated left to right, so the calls happen in the order
    // of kOps.
    const std::vector<bool> succeeded = {
        !machine.files.GetFullPathNameW(L"C:\\a").empty(),
        machine.registry.RegOpenKeyExW(os::kHkeyCurrentUser, L"Software\\Kelvo", 0, os::kKeyRead,
                                       key) == 0,
        !machine.processes.GetSystemDirectoryW().empty(),
        !machine.system.GetEnvironmentVariableW(L"APPDATA").empty(),
        machine.clock.WriteStandardOutput("done"),
    };
    for (std::size_t call = 0; call < std::size(kOps); ++call) {
      // at() throws if the run logged fewer calls than expected.
      EXPECT_EQ(machine.Calls().at(call).op, kOps[call]);
      EXPECT_EQ(succeeded[call], call != failing)
          << "failing call " << failing << ", call " << call;
    }
  }
}

// The calls whose buffer grows inside the door give the whole value (or nothing when no
// Windows buffer takes it), and log no buffer size; GetPrivateProfileStringW cuts to its buffer.
struct GrownCase {
  const char* name;
  std::function<void(FakeMachine&)> set;
  std::function<std::wstring(FakeMachine&)> call;
  std::wstring value;
  // The op whose entries are kept when filtering the log.
  std::string op;
  // The one entry expected: the buffer grows inside the door without a second entry and without a
  // logged buffer size.
  std::wstring logged;
};

void PrintTo(const GrownCase& c, std::ostream* out) { *out << c.name; }

class GrownTest : public MachineTest, public ::testing::WithParamInterface<GrownCase> {};

TEST_P(GrownTest, GivesTheValueAndLogsTheCall) {
  const GrownCase& c = GetParam();
  c.set(machine);
  EXPECT_EQ(c.call(machine), c.value);
  EXPECT_EQ(machine.CallTexts({c.op}), std::vector<std::wstring>{c.logged});
}

std::wstring SpecialFolder(FakeMachine& machine, int csidl) {
  const os::UniqueModule shell32 =
      machine.processes.LoadLibraryExW(L"shell32.dll", os::kLoadLibrarySearchSystem32);
  const os::Procedure entry =
      machine.processes.GetProcAddress(shell32.Get(), "SHGetSpecialFolderPathW");
  return machine.system.CallSHGetSpecialFolderPathW(entry, csidl, false).value_or(L"<none>");
}

// 5000 characters, far beyond a 260-character path buffer.
const std::wstring kLongValue(5000, L'v');
const std::wstring kIni = L"[Profile0]\r\nPath=Profiles/abcdefgh\r\n";

const GrownCase kGrownCases[] = {
    {"LongEnvironmentValue", [](FakeMachine& m) { m.SetEnvironment(L"LONG", kLongValue); },
     [](FakeMachine& m) { return m.system.GetEnvironmentVariableW(L"long"); }, kLongValue,
     "GetEnvironmentVariableW", L"GetEnvironmentVariableW(long)"},
    {"UnsetEnvironmentValue", [](FakeMachine&) {},
     [](FakeMachine& m) { return m.system.GetEnvironmentVariableW(L"APPDATA"); }, L"",
     "GetEnvironmentVariableW", L"GetEnvironmentVariableW(APPDATA)"},
    {"LongModulePath",
     [](FakeMachine& m) { m.SetModulePath(L"\\\\?\\C:\\" + kLongValue + L".exe"); },
     [](FakeMachine& m) { return m.processes.GetModuleFileNameW(); },
     L"\\\\?\\C:\\" + kLongValue + L".exe", "GetModuleFileNameW", L"GetModuleFileNameW(null)"},
    {"ModulePathLongerThanAnyWindowsPath",
     [](FakeMachine& m) { m.SetModulePath(L"\\\\?\\C:\\" + std::wstring(32768, L'm')); },
     [](FakeMachine& m) { return m.processes.GetModuleFileNameW(); }, L"", "GetModuleFileNameW",
     L"GetModuleFileNameW(null)"},
    {"SystemDirectory", [](FakeMachine&) {},
     [](FakeMachine& m) { return m.processes.GetSystemDirectoryW(); }, L"C:\\Windows\\system32",
     "GetSystemDirectoryW", L"GetSystemDirectoryW()"},
    {"TempPathGetsItsBackslash", [](FakeMachine& m) { m.SetEnvironment(L"TMP", L"D:\\tmp"); },
     [](FakeMachine& m) { return m.system.GetTempPathW(); }, L"D:\\tmp\\", "GetTempPathW",
     L"GetTempPathW()"},
    {"ProfileValueCutToItsBuffer", [](FakeMachine& m) { m.AddFile(L"C:\\p.ini", kIni); },
     [](FakeMachine& m) {
       // A buffer of 9 holds 8 characters plus the terminator, so "Profiles/abcdefgh" is cut to
       // "Profiles".
       return m.files.GetPrivateProfileStringW(L"Profile0", L"Path", L"", 9, L"C:\\p.ini");
     },
     L"Profiles", "GetPrivateProfileStringW",
     L"GetPrivateProfileStringW(Profile0, Path, \"\", 9, C:\\p.ini)"},
    {"ProfileValueThatFits", [](FakeMachine& m) { m.AddFile(L"C:\\p.ini", kIni); },
     [](FakeMachine& m) {
       // 260 is ample for the 17-character value, which comes back whole.
       return m.files.GetPrivateProfileStringW(L"Profile0", L"Path", L"", 260, L"C:\\p.ini");
     },
     L"Profiles/abcdefgh", "GetPrivateProfileStringW",
     L"GetPrivateProfileStringW(Profile0, Path, \"\", 260, C:\\p.ini)"},
    {"SpecialFolder",
     [](FakeMachine& m) { m.SetSpecialFolder(os::kCsidlSystem, L"C:\\Windows\\system32"); },
     [](FakeMachine& m) { return SpecialFolder(m, os::kCsidlSystem); }, L"C:\\Windows\\system32",
     "SHGetSpecialFolderPathW", L"SHGetSpecialFolderPathW(null, 37, 0)"},
    {"SpecialFolderLongerThanItsBuffer",
     [](FakeMachine& m) {
       // "C:\" plus 257 characters makes 260, which leaves no room for the terminator in a
       // 260-character buffer, so the call fails.
       m.SetSpecialFolder(os::kCsidlSystem, L"C:\\" + std::wstring(257, L's'));
     },
     [](FakeMachine& m) { return SpecialFolder(m, os::kCsidlSystem); }, L"<none>",
     "SHGetSpecialFolderPathW", L"SHGetSpecialFolderPathW(null, 37, 0)"},
};

INSTANTIATE_TEST_SUITE_P(Doors, GrownTest, ::testing::ValuesIn(kGrownCases), CaseName());

TEST(FakeMachineDeathTest, HostBuildsHaveNoDefaultMachine) {
  // With no machine installed, asking for the default one ends the process with this message.
  EXPECT_DEATH(os::DefaultMachine(), "No machine is installed");
}

}  // namespace
}  // namespace kelvo::testing
