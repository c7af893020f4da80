// The door to the system and the shell on real Windows.
// Beside each call: what the program relies on, what Windows documents, what Wine 8 and Wine 10
// do, the tests that show it (H host test, W Windows test under Wine 10, E end-to-end row under
// Wine 10), and what no test under Wine can show ("docs alone").
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utilities/platform/windows_doors.h"
#include "utilities/platform/windows_handles.h"

namespace kelvo::utilities::platform::windows {
namespace {

// The first buffer for an environment value: most values fit at once.
constexpr std::size_t kEnvironmentBufferUnits = 2048;

}  // namespace

// Looked up in shell32; MAX_PATH buffer; CSIDL_PROGRAM_FILESX86, then CSIDL_PROGRAM_FILES, and
// CSIDL_SYSTEM. The 32-bit Program Files folder (Program Files (x86) on 64-bit Windows, for both
// builds); a system folder that holds rundll32.exe; answers for any account. Windows keeps the
// function for compatibility; on 32-bit Windows the x86 folder is Program Files. Wine gives a
// 32-bit process C:\windows\system32 for CSIDL_SYSTEM. W
// SystemDoor.SpecialFolderThroughTheShellsEntry (x86_64: CSIDL_SYSTEM is GetSystemDirectoryW),
// Locations.SystemFolderHoldsRundll32, Locations.ProgramFilesFolderExists; H
// ProgramFilesTest.AsksForTheX86FolderFirst, LocationsTest.SystemFolderIsRetriedUntilFoundThenKept;
// E stages_and_runs_everything. Docs alone: LocalSystem (every test runs as the prefix's user);
// CSIDL_SYSTEM in a 32-bit process on 64-bit Windows, System32 or SysWOW64 (uncertain which; either
// starts the 32-bit rundll32.exe); 32-bit Windows; a Program Files folder moved elsewhere.
std::optional<std::wstring> WindowsSystem::CallSHGetSpecialFolderPathW(Procedure entry, int csidl,
                                                                       bool create) {
  using SHGetSpecialFolderPathWFunction = BOOL(WINAPI*)(HWND, LPWSTR, int, BOOL);
  // The shell writes up to MAX_PATH units.
  std::vector<wchar_t> buffer(MAX_PATH, L'\0');
  if (reinterpret_cast<SHGetSpecialFolderPathWFunction>(entry)(nullptr, buffer.data(), csidl,
                                                               create ? TRUE : FALSE) == FALSE) {
    return std::nullopt;
  }
  return std::wstring(buffer.begin(), std::find(buffer.begin(), buffer.end(), L'\0'));
}

// Looked up in kernel32: PROCESSOR_ARCHITECTURE_AMD64 on 64-bit Windows, also in a 32-bit
// process; it chooses SOFTWARE\Wow6432Node\ for the machine's Chrome key. A 64-bit Wine answers
// AMD64 to both builds. W Locations.NativeArchitectureOfA64BitWine;
// H ArchitectureTest.DecidesOnceWhenTheEntryExists,
// ChromeMachineKeyTest.PicksTheMachineKeyFromTheArchitectureAndTheProbe. Docs alone: 32-bit
// Windows; ARM64 Windows.
std::uint16_t WindowsSystem::CallGetNativeSystemInfo(Procedure entry) {
  using GetNativeSystemInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
  SYSTEM_INFO info = {};
  reinterpret_cast<GetNativeSystemInfoFunction>(entry)(&info);
  return info.wProcessorArchitecture;
}

// Looked up in kernel32; ProcessRedirectionTrustPolicy = 16, a DWORD of flags with
// EnforceRedirectionTrust = bit 0, size 4. RedirectionGuard: from the every-user part on, before
// the first user, the process refuses junctions and links that non-administrators made; the
// program never relies on it. Documented for Windows 11 and Windows 10 22H2; the entry is missing
// on Windows 7; Windows 8 to 10 before 22H2 refuse the unknown policy (uncertain:
// ERROR_INVALID_PARAMETER expected). Wine 8 and Wine 10 (measured, x86_64 and i686): the entry is
// a stub that answers TRUE, leaves the last error alone and changes nothing
// (GetProcessMitigationPolicy answers TRUE and leaves the structure as given), so the log says
// "RedirectionGuard: on" under Wine, which proves nothing there.
// W SystemDoor.RedirectionGuardAsKernel32Answers; H Windows/GuardTest.* (on, not offered, refused;
// before the profile list and the first user; run and check),
// AllUsersTest.RedirectionGuardIsLeftAloneWithoutAllUsers, PlainCallsTest.*.
// Docs alone: all that it does: that Windows 11 and Windows 10 22H2 take the call and then refuse
// a junction that a standard user made on the way to a user's files; what older Windows 10 answers.
bool WindowsSystem::CallSetProcessMitigationPolicy(Procedure entry, std::uint32_t policy,
                                                   std::uint32_t flags) {
  // PROCESS_MITIGATION_POLICY is an enumeration; each structure that this door sets is one
  // DWORD of flags.
  using SetProcessMitigationPolicyFunction = BOOL(WINAPI*)(int, PVOID, SIZE_T);
  DWORD structure = flags;
  return reinterpret_cast<SetProcessMitigationPolicyFunction>(entry)(
             static_cast<int>(policy), &structure, sizeof(structure)) != FALSE;
}

// AppData: the running account's roaming AppData; the size needed when it does not fit; 0 when
// unset. Documented; Wine alike. W EnvironmentLength.TheWholeValueComesBack,
// SystemDoor.AnAbsentVariableIsEmptyText, Locations.EnvironmentValueOfAnyLength;
// H EnvironmentGrowthTest.ReadsTheWholeValueWithTheExpectedCalls; E
// app_data_with_non_ascii_characters, app_data_longer_than_2048_units, app_data_empty,
// app_data_missing. Docs alone: under LocalSystem from a 32-bit process the system profile lies
// under System32, which is redirected (uncertain; no browser there anyway).
std::wstring WindowsSystem::GetEnvironmentVariableW(const std::wstring& name) {
  std::vector<wchar_t> buffer(kEnvironmentBufferUnits, L'\0');
  for (;;) {
    const DWORD n =
        ::GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return std::wstring();
    }
    if (n <= buffer.size()) {
      return std::wstring(buffer.data(), n);
    }
    // Did not fit: n is the size needed, terminating NUL included.
    buffer.assign(static_cast<std::size_t>(n) + 1, L'\0');
  }
}

// Expands with this process's environment. Documented; Wine alike. H AllUsersTest.*.
// Docs alone: no Windows or end-to-end test expands a value.
std::wstring WindowsSystem::ExpandEnvironmentStringsW(const std::wstring& text) {
  std::vector<wchar_t> buffer(kMaxPath, L'\0');
  for (;;) {
    const DWORD n =
        ::ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    if (n <= buffer.size()) return std::wstring(buffer.data());
    buffer.assign(n, L'\0');
  }
}

// TMP, TEMP, USERPROFILE, then the Windows folder; with its final backslash; the size needed when
// it does not fit. Windows 11 added GetTempPath2W (SYSTEM's SystemTemp), which is not called. Wine
// alike. W TempPathFromTmp.GivesWhatKernel32Gives (5 to 400 units),
// SystemDoor.TempPathWithItsFinalBackslashAsItStands, LogPlatform.TemporaryFolderTimeAndMessages;
// E log_alone_in_the_temporary_folder. Docs alone: LocalSystem from a 32-bit process (a temporary
// folder under System32\config\systemprofile is redirected; uncertain).
std::wstring WindowsSystem::GetTempPathW() {
  std::vector<wchar_t> buffer(kMaxPath + 1, L'\0');
  DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n >= buffer.size()) {
    buffer.assign(n, L'\0');  // n: the size needed
    n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n >= buffer.size()) {
    return std::wstring();
  }
  return std::wstring(buffer.data(), n);
}

// CP_ACP: decodes any bytes of a profiles.ini that is not UTF-8. Documented. Wine uses the
// prefix's ANSI code page (uncertain which). W IniFileTest.* (ANSI cases). Docs alone: non-Western
// ANSI code pages.
std::wstring WindowsSystem::MultiByteToWideChar(std::uint32_t codePage,
                                                const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return std::wstring();
  const char* data = reinterpret_cast<const char*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(codePage, 0, data, length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  const int done = ::MultiByteToWideChar(codePage, 0, data, length, &text[0], n);
  text.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
  return text;
}

// The system table, no inserts, one line, 512 units: the error's text for the log and the check;
// none when it fails. Windows answers in the user's language; Wine in English, worded its own way.
// W LogPlatform.TemporaryFolderTimeAndMessages; H
// RemovalLinesTest.NameEachEntryLeftWithItsReasonAndError. Docs alone: localised Windows.
std::wstring WindowsSystem::FormatMessageW(std::uint32_t error) {
  // System messages are a line or two; a longer one fails and the caller goes without it.
  std::vector<wchar_t> buffer(512, L'\0');
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, error, 0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  return std::wstring(buffer.data(), n < buffer.size() ? n : 0);
}

}  // namespace kelvo::utilities::platform::windows
