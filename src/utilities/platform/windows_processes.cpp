// The door to processes and libraries on real Windows.
// Beside each call: what the program relies on, what Windows documents, what Wine 8 and Wine 10
// do, the tests that show it (H host test, W Windows test under Wine 10, E end-to-end row under
// Wine 10, E8 the same row under Wine 8), and what no test under Wine can show ("docs alone").
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "utilities/platform/windows_doors.h"
#include "utilities/platform/windows_handles.h"

namespace kelvo::utilities::platform::windows {
namespace {

#ifndef _WIN64
static_assert(sizeof(STARTUPINFOW) == 68, "32-bit STARTUPINFOW is 68 bytes");
#endif

// The longest path that Windows hands out, in units.
constexpr std::size_t kLongestPath = 32768;

// Memory that Windows allocated for us with LocalAlloc; freed with LocalFree, keeping the error
// of the call that failed before it.
struct LocalFreeDeleter {
  void operator()(void* memory) const noexcept {
    const DWORD error = ::GetLastError();
    ::LocalFree(memory);
    ::SetLastError(error);
  }
};
using UniqueLocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

}  // namespace

// As the files door's: the error of the failed call, read at once.
std::uint32_t WindowsProcesses::GetLastError() { return ::GetLastError(); }

// Null module: the program's path; a cut path is detected and the buffer doubled up to 32,768
// units (Vista and later set ERROR_INSUFFICIENT_BUFFER). Wine alike.
// W ProcessesDoor.ModuleFileNameIsThisProgramsPath; H DriverTest.ALongModulePathIsReadInOneCall,
// DriverTest.WithoutItsOwnPathTheProgramCopiesNothingButStillRuns.
std::wstring WindowsProcesses::GetModuleFileNameW() {
  std::vector<wchar_t> buffer(kMaxPath, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) {
      return n == 0 ? std::wstring() : std::wstring(buffer.data(), n);
    }
    if (buffer.size() >= kLongestPath) {
      return std::wstring();  // still cut: no trustworthy path
    }
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

// Names the staging's temporary copy; unique among running processes. Documented; Wine alike.
// H StagingTest.RunsAtOnceEachCopyUnderTheirOwnName; E two_runs_at_once_stage_and_run.
std::uint32_t WindowsProcesses::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

// No call: the build's machine. The rundll32.exe that the program starts has its bitness, so the
// library check asks for that machine. E stages_and_runs_everything (checks "bits="),
// only_a_runnable_library_is_handed_to_rundll32. Not covered: ARM64 Windows.
std::uint16_t WindowsProcesses::ProcessMachine() {
#ifdef _WIN64
  return kImageFileMachineAmd64;
#else
  return kImageFileMachineI386;
#endif
}

// SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX): no
// critical-error or crash box for this process, nor for rundll32.exe, which inherits the mode
// (documented; children inherit it unless CREATE_DEFAULT_ERROR_MODE). No dialog shows in the tests
// (uncertain what Wine does with the mode); no test. Docs alone: Windows Error Reporting's dialog.
// rundll32's own message boxes are not covered by the mode, which is why only a runnable library
// is handed to it.
void WindowsProcesses::SuppressErrorDialogs() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// With no application name, the first token of a writable copy of the command line is the
// program; no handles inherited, no flags, the caller's environment and folder;
// <system folder>\rundll32.exe of a 32-bit process is the 32-bit one (System32 is redirected to
// SysWOW64 for 32-bit processes). Wine's WOW64 starts the 32-bit rundll32.exe from syswow64.
// W ProcessesDoor.ALongCommandLineArrivesWhole, ProcessesDoor.AProgramThatIsNotThereStartsNothing,
// CommandRunner.*; H RunnerTest.*,
// RunnerTest.AnUnquotedProgramPathWithSpacesIsParsedByCreateProcess; E stages_and_runs_everything,
// rundll32_missing. Docs alone: WOW64 redirection of System32 on real Windows.
bool WindowsProcesses::CreateProcessW(const ProcessStart& start, const std::wstring& commandLine,
                                      ProcessInformation& information) {
  // CreateProcessW may write into its command line: it gets a copy, terminated.
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created = {};
  const BOOL ok = ::CreateProcessW(nullptr, writable.data(), nullptr, nullptr,
                                   start.inheritHandles ? TRUE : FALSE, start.creationFlags,
                                   nullptr, nullptr, &startup, &created);
  if (ok == FALSE) {
    return false;
  }
  information.process = UniqueHandle(*this, FromHandle(created.hProcess));
  information.thread = UniqueHandle(*this, FromHandle(created.hThread));
  return true;
}

// The library's process, 100 ms at a time: WAIT_TIMEOUT while it runs, anything else ends the
// wait. The every-user mutex, 120 s: see CreateMutexExW. Documented; Wine alike.
// W CommandRunner.ReturnsOnlyAfterTheProcessHasEnded,
// CommandRunner.AProcessStillRunningAtTheLimitIsLeftToFinish (/WAIT);
// H RunnerTest.AFailedWaitEndsTheWaitAndStillClosesBothHandles, Limits/LimitTest.*;
// E stages_and_runs_everything (waited at least 1.5 s).
std::uint32_t WindowsProcesses::WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
  return ::WaitForSingleObject(ToHandle(handle), milliseconds);
}

// Global\lornavesk_cleanup_allusers, no flags, access SYNCHRONIZE | MUTEX_MODIFY_STATE, the
// descriptor D:P(A;;0x100001;;;SY)(A;;0x100001;;;BA) through
// ConvertStringSecurityDescriptorToSecurityDescriptorW; then WaitForSingleObject (120 s) and
// ReleaseMutex. Relies on: one every-user run at a time on the machine, across sessions; any
// account may make a Global\ mutex; a new one lets SYSTEM and Administrators wait on it and
// release it, nobody else; opening asks for no more than that, so an administrator's run opens a
// mutex that a standard user's run made and the other way round; WAIT_ABANDONED when its holder
// ended without releasing it; ERROR_ACCESS_DENIED when an account made the name first with a list
// that refuses us, ERROR_INVALID_HANDLE when the name is another kind of object (both: not had).
// Windows documents that SeCreateGlobalPrivilege is needed for file mappings (and symbolic links)
// in Global\, not for mutexes, and that the creator of a new object gets the access it asks for,
// whatever the list says.
// Wine 8 and Wine 10 alike (measured, x86_64 and i686): Global\ names work; the descriptor reads
// back as given (owner and group Wine's S-1-5-21-0-0-0-513); a handle with those rights only
// cannot read the descriptor (error 5); Wine checks a named object's list when it is opened: a
// mutex whose list names another account alone refuses MUTEX_MODIFY_STATE (error 5), though it
// gave SYNCHRONIZE alone; an event's name gives error 6; the prefix's user is in Administrators
// (S-1-5-32-544) and not SYSTEM; sessions are not modelled. Neither Wine has private namespaces
// (AddSIDToBoundaryDescriptor, CreatePrivateNamespaceW, OpenPrivateNamespaceW are stubs, and
// GetProcAddress gives null for them in kernel32 and kernelbase while CreateBoundaryDescriptorW is
// found), so the program does not use one.
// W ProcessesDoor.TheEveryUserMutexIsMadeWithItsDescriptorAndAsksForWaitAndReleaseOnly,
// ProcessesDoor.AMutexNameMadeFirstByAnotherIsRefused,
// AllUsersLock.ANameMadeFirstWithAListThatRefusesUsFailsSafe,
// ProcessesDoor.ANamedMutexIsHeldByOneAtATimeAndAbandonedByAHolderThatEnds; H Holders/MutexTest.*,
// AllUsersTest.TheMutexIsMadeWithItsDescriptorAndLetGo, TwoAtOnceTest.*; E and E8
// all_users_two_runs_at_once, all_users_mutex_made_first_by_an_account_that_refuses_us.
// Docs alone: two accounts (under Wine every process is the same user, so no test shows a
// standard user's run and an administrator's or LocalSystem's sharing the mutex, nor another
// account's list refusing us); a holder in another session (session 0 against a user's); an
// administrator's token filtered by UAC (Administrators deny-only), which the list refuses; that
// Windows, like Wine, gives the creator the access it asked for.
UniqueHandle WindowsProcesses::CreateMutexExW(const std::wstring& name,
                                              const std::wstring& descriptor,
                                              std::uint32_t access) {
  PSECURITY_DESCRIPTOR converted = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                             &converted, nullptr) == FALSE) {
    return UniqueHandle();
  }
  const UniqueLocalMemory owner(converted);
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = converted;
  attributes.bInheritHandle = FALSE;
  return UniqueHandle(*this, FromHandle(::CreateMutexExW(&attributes, name.c_str(), 0, access)));
}

bool WindowsProcesses::ReleaseMutex(Handle mutex) {
  return ::ReleaseMutex(ToHandle(mutex)) != FALSE;
}

// Asked only for the log. Documented; Wine alike. W LogPlatform.ExitCodeOfAProcessThatEnded.
bool WindowsProcesses::GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
  DWORD code = 0;
  const BOOL ok = ::GetExitCodeProcess(ToHandle(process), &code);
  exitCode = code;
  return ok != FALSE;
}

// Asked only for the log, for a library left running at /WAIT's bound; 0 on failure. Documented;
// Wine alike. W ProcessesDoor.AStartedProcessHasItsId;
// H WaitRunTest.AProcessIdThatCannotBeReadIsSaidToBeUnknown;
// E wait_bound_leaves_a_library_that_never_returns.
std::uint32_t WindowsProcesses::GetProcessId(Handle process) {
  return ::GetProcessId(ToHandle(process));
}

// Only without SetDefaultDllDirectories: the folder to load shell32 from by full path (a 32-bit
// process gets System32, redirected). Wine alike. W ProcessesDoor.SystemDirectoryIsKernel32s;
// H LibrarySearchTest.*. Docs alone: the fallback as a whole (Windows 7 without KB2533623).
std::wstring WindowsProcesses::GetSystemDirectoryW() {
  std::vector<wchar_t> buffer(kMaxPath, L'\0');
  for (;;) {
    const UINT n = ::GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) {
      return std::wstring();
    }
    if (n < buffer.size()) {
      return std::wstring(buffer.data(), n);
    }
    buffer.assign(static_cast<std::size_t>(n) + 1, L'\0');  // n: the size needed
  }
}

// SetDllDirectoryW(L""), only without SetDefaultDllDirectories: takes the current folder out of
// the search. Never reached under Wine, which has SetDefaultDllDirectories.
// H LibrarySearchTest.LoadsFromTheSystemFolderAloneWhicheverWayTheSearchWasLimited. Docs alone:
// all of it.
bool WindowsProcesses::SetDllDirectoryW(const std::wstring& path) {
  return ::SetDllDirectoryW(path.c_str()) != FALSE;
}

// shell32 with LOAD_LIBRARY_SEARCH_SYSTEM32, or by full path with LOAD_WITH_ALTERED_SEARCH_PATH:
// shell32 and what it loads come from the system folder; a library planted beside the program is
// never loaded (the search flags need KB2533623 on Windows 7). Wine prefers its built-in DLLs for
// most system names (uncertain for each name), so the planted-library row proves less under Wine
// than on Windows. E planted_libraries_are_not_loaded; W Owners.ALoadedLibraryIsFreedWithItsOwner;
// H LibrarySearch.ShellIsLoadedUntilItLoadsThenKept. Docs alone: what Windows itself loads on
// demand from shell32.
UniqueModule WindowsProcesses::LoadLibraryExW(const std::wstring& name, std::uint32_t flags) {
  return UniqueModule(*this, FromModule(::LoadLibraryExW(name.c_str(), nullptr, flags)));
}

// kernel32.dll and ntdll.dll are in every process. Documented; Wine alike.
// H LocationsTest.ModuleNameAskedForIsKernel32.
Module WindowsProcesses::GetModuleHandleW(const std::wstring& name) {
  return FromModule(::GetModuleHandleW(name.c_str()));
}

// Null when the entry is missing (SetDefaultDllDirectories, GetNativeSystemInfo,
// SetProcessMitigationPolicy, SHGetSpecialFolderPathW, NtOpenFile, NtQueryInformationFile).
// Documented; Wine alike. H MachineTest.AShellWithoutTheEntryIsFreedAgain;
// W SystemDoor.SpecialFolderThroughTheShellsEntry.
Procedure WindowsProcesses::GetProcAddress(Module module, const std::string& name) {
  return reinterpret_cast<Procedure>(::GetProcAddress(ToModule(module), name.c_str()));
}

// LOAD_LIBRARY_SEARCH_SYSTEM32, looked up: from the first line of Main on, every load of the
// process, also by system code, searches the system folder only; nothing loaded a library before
// (the static imports are kernel32, advapi32 and msvcrt, known DLLs, which always come from the
// system folder). Wine honours it. E planted_libraries_are_not_loaded; H LibrarySearchTest.*.
// Docs alone: the list of known DLLs on each Windows release.
bool WindowsProcesses::CallSetDefaultDllDirectories(Procedure entry, std::uint32_t flags) {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  return reinterpret_cast<SetDefaultDllDirectoriesFunction>(entry)(flags) != FALSE;
}

// The process and thread handles, both closed after the wait. Documented; Wine alike.
// H RunnerTest.SleepsThenChecksUntilTheProcessEndsThenClosesBothHandles; W Owners.*.
bool WindowsProcesses::CloseHandle(Handle handle) {
  return ::CloseHandle(ToHandle(handle)) != FALSE;
}

// shell32 freed when it lacks the entry. Documented; Wine alike.
// W Owners.ALoadedLibraryIsFreedWithItsOwner; H MachineTest.AShellWithoutTheEntryIsFreedAgain.
bool WindowsProcesses::FreeLibrary(Module module) {
  return ::FreeLibrary(ToModule(module)) != FALSE;
}

}  // namespace kelvo::utilities::platform::windows
