// The door to the registry on real Windows.
// Beside each call: what the program relies on, what Windows documents, what Wine 8 and Wine 10
// do, the tests that show it (H host test, W Windows test under Wine 10, E end-to-end row under
// Wine 10), and what no test under Wine can show ("docs alone").
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "utilities/platform/windows_doors.h"
#include "utilities/platform/windows_handles.h"

namespace kelvo::utilities::platform::windows {

// ProfileList with KEY_WOW64_64KEY (the 64-bit view from a 32-bit process); HKU\<SID> opens only
// while that user's hive is loaded; a probe with KEY_READ | KEY_WOW64_32KEY never writes;
// ERROR_FILE_NOT_FOUND for a missing key. The view flags are ignored on 32-bit Windows. Wine
// implements both views; keys under another SID in HKEY_USERS live only while the prefix's server
// runs. Relative to a hive's root handle (the every-user work goes through one handle to
// HKU\<hive>), a hive unloaded meanwhile (the user signed out) gives ERROR_KEY_DELETED (1018),
// never "not found": documented for keys whose hive is unloaded, not tried under Wine, which has
// no sign-out. REG_OPTION_OPEN_LINK opens a registry link at the name as itself (its
// SymbolicLinkValue reads back as REG_LINK); a link on the way is followed, so the key door opens
// one part at a time. In the 32-bit view HKLM\SOFTWARE opens as SOFTWARE\Wow6432Node, and a
// "Wow6432Node" opened below that handle is not found (Wine 8 and 10 alike; W KeyDoorView.*).
// W TestHive.KeyExistsTellsAPresentKeyFromAnAbsentOne, KeyDoor.*; E check_before_and_after_a_run,
// check_all_users_before_and_after, all_users_logged_on_and_not; H ChromeMachineKeyTest.*,
// AllUsersTest.*, AllUsersTest.AUserWhoSignsOutMeanwhileHasTheKeyCountedLeft,
// AllUsersTest.AUserWhoSignsOutMeanwhileIsUnknownToTheCheck. Docs alone: a real ProfileList
// (Entra SIDs, .bak entries); a hive that another program loaded counts as "logged on"; the
// status that a handle into an unloaded hive gives, on every Windows version.
std::int32_t WindowsRegistry::RegOpenKeyExW(RegKey root, const std::wstring& subKey,
                                            std::uint32_t options, std::uint32_t access,
                                            UniqueRegKey& opened) {
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(ToHkey(root), subKey.c_str(), options, access, &key);
  if (status == ERROR_SUCCESS) {
    opened = UniqueRegKey(*this, reinterpret_cast<RegKey>(key));
  }
  return status;
}

// Follows a registry link on the way and at the name, and deletes the key behind it: the program
// deletes through the key door (NtDeleteKey) instead. KEY_WOW64_32KEY: deletes a key without
// sub-keys; one with sub-keys is refused and stays; ERROR_FILE_NOT_FOUND when it is not there;
// SOFTWARE\Wow6432Node\... named in the 32-bit view is the same key; HKCU\Software and
// HKU\<hive>\Software are not redirected. Documented (Vista and later; "Registry Keys Affected by
// WOW64"; naming Wow6432Node directly is advised against). Wine implements the redirection; the key
// in the 64-bit view stays (E). Through a hive's root handle, as RegOpenKeyExW. E
// stages_and_runs_everything (the 32-bit key gone, the 64-bit one kept), keys_with_sub_keys_stay,
// chrome_key_in_one_hive_only, chrome_keys_absent; H ChromeTest.*,
// ChromeTest.AKeyOnlyInThe64BitViewIsNotTouched. Docs alone: WOW64 redirection of HKLM\SOFTWARE
// on real 64-bit Windows; 32-bit Windows (no Wow6432Node).
std::int32_t WindowsRegistry::RegDeleteKeyExW(RegKey root, const std::wstring& subKey,
                                              std::uint32_t view, std::uint32_t reserved) {
  return ::RegDeleteKeyExW(ToHkey(root), subKey.c_str(), view, reserved);
}

namespace {

using NtDeleteKeyFunction = NTSTATUS(NTAPI*)(HANDLE);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(NTSTATUS);

}  // namespace

// Looked up in ntdll. Deletes the key of the handle, which was opened with DELETE: a registry
// link opened with REG_OPTION_OPEN_LINK goes as itself and the key behind it stays whole; a key
// with sub-keys is refused (STATUS_CANNOT_DELETE, error 5, as RegDeleteKeyExW gives); the handle
// then answers ERROR_KEY_DELETED. Documented for drivers (ZwDeleteKey); RegDeleteKeyExW is an open
// and this call. Wine 8 and Wine 10 alike (a link deleted, its target kept: W, E8). W
// RegistryDoor.ALinkOpenedAsItselfIsDeletedAndItsTargetStays; E
// chrome_user_key_is_a_registry_link, all_users_a_users_chrome_key_is_a_registry_link; H
// ChromeLinkTest.*. Docs alone: links in a hive that Windows itself loaded (NTUSER.DAT).
std::int32_t WindowsRegistry::NtDeleteKey(RegKey key) {
  static const NtDeleteKeyFunction entry = NtdllEntry<NtDeleteKeyFunction>("NtDeleteKey");
  static const RtlNtStatusToDosErrorFunction toError =
      NtdllEntry<RtlNtStatusToDosErrorFunction>("RtlNtStatusToDosError");
  if (entry == nullptr || toError == nullptr) {
    return ERROR_PROC_NOT_FOUND;
  }
  const NTSTATUS status = entry(ToHkey(key));
  return status >= 0 ? ERROR_SUCCESS : static_cast<std::int32_t>(toError(status));
}

// A key name has at most 255 units; ERROR_NO_MORE_ITEMS after the last. Documented; Wine alike.
// E all_users_logged_on_and_not; H AllUsersTest.*.
std::int32_t WindowsRegistry::RegEnumKeyExW(RegKey key, std::uint32_t index, std::wstring& name) {
  // A key's name has at most 255 units.
  std::vector<wchar_t> buffer(256, L'\0');
  DWORD length = static_cast<DWORD>(buffer.size());
  const LSTATUS status = ::RegEnumKeyExW(ToHkey(key), index, buffer.data(), &length, nullptr,
                                         nullptr, nullptr, nullptr);
  name = status == ERROR_SUCCESS ? std::wstring(buffer.data(), length) : std::wstring();
  return status;
}

// ERROR_MORE_DATA with the size needed; a string that lacks its final NUL; REG_EXPAND_SZ given
// unexpanded. Documented; Wine alike. H AllUsersTest.*; E all_users_logged_on_and_not (REG_SZ
// values there). Docs alone: real REG_EXPAND_SZ values (%SystemDrive%\Users\x,
// %USERPROFILE%\AppData\Roaming).
std::int32_t WindowsRegistry::RegQueryValueExW(RegKey key, const std::wstring& name,
                                               std::uint32_t& type, std::wstring& text) {
  text.clear();
  std::vector<BYTE> data(512);
  for (;;) {
    DWORD kind = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status =
        ::RegQueryValueExW(ToHkey(key), name.c_str(), nullptr, &kind, data.data(), &size);
    type = kind;
    if (status == ERROR_MORE_DATA && size > data.size()) {
      data.assign(size, 0);  // a value that grew meanwhile only costs one more pass
      continue;
    }
    if (status == ERROR_SUCCESS && (kind == REG_SZ || kind == REG_EXPAND_SZ)) {
      text.assign(size / sizeof(wchar_t), L'\0');
      std::memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
    }
    return status;
  }
}

// HKEY_USERS\lornavesk_cleanup_<SID>: loads a user's NTUSER.DAT that nobody holds; fails with an
// error that is logged (user logged on elsewhere, no privilege, name taken). Documented: both
// privileges, a file not in use; the system uses and may replay the hive's transaction logs.
// Wine loads only its own text format ("WINE REGISTRY Version 2"); a file whose #arch= differs
// fails with 1017; a failed load leaves an empty key under the name; reg.exe has no "load".
// E all_users_logged_on_and_not, check_all_users_before_and_after (Wine text hives);
// H HiveFailureTest.AHiveThatCannotBeLoadedIsSkippedAndLogged,
// AllUsersTest.TheHiveIsUnloadedOnEveryWayOut. Docs alone: a real NTUSER.DAT with its transaction
// logs (NTUSER.DAT.LOG1, .LOG2); a dirty hive; a hive held by a service or a scanner.
std::int32_t WindowsRegistry::RegLoadKeyW(RegKey root, const std::wstring& subKey,
                                          const std::wstring& file) {
  return ::RegLoadKeyW(ToHkey(root), subKey.c_str(), file.c_str());
}

// Unloads the hive with our change written back; fails while any handle into it is open (ours are
// closed by then). Documented. Wine writes nothing back; a hive stays loaded after its loader is
// killed, as on Windows. E all_users_logged_on_and_not (the "unloaded" line),
// all_users_hive_left_loaded_before_a_run, all_users_killed_during_a_walk;
// H AllUsersTest.AnUnloadRefusedAFewTimesIsTriedAgain, StuckLeftoverTest.*,
// AllUsersTest.TheHiveIsUnloadedOnEveryWayOut. Docs alone: the write-back; another program's
// handle into the hive (the hive then stays loaded until restart, and the user gets a temporary
// profile).
std::int32_t WindowsRegistry::RegUnLoadKeyW(RegKey root, const std::wstring& subKey) {
  return ::RegUnLoadKeyW(ToHkey(root), subKey.c_str());
}

namespace {

// Sets the privilege `name` of the process's token to `attributes` (SE_PRIVILEGE_ENABLED or 0).
std::uint32_t AdjustPrivilege(const std::wstring& name, DWORD attributes) {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) {
    return ::GetLastError();
  }
  struct TokenCloser {
    HANDLE token;
    ~TokenCloser() { ::CloseHandle(token); }
  } const closer{opened};
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = attributes;
  if (!::LookupPrivilegeValueW(nullptr, name.c_str(), &privileges.Privileges[0].Luid)) {
    return ::GetLastError();
  }
  if (!::AdjustTokenPrivileges(opened, FALSE, &privileges, 0, nullptr, nullptr)) {
    return ::GetLastError();
  }
  return ::GetLastError();  // ERROR_NOT_ALL_ASSIGNED when the token lacks it
}

}  // namespace

// OpenProcessToken, LookupPrivilegeValueW, AdjustTokenPrivileges: enables SeRestorePrivilege and
// SeBackupPrivilege; success with ERROR_NOT_ALL_ASSIGNED when the token lacks one; DisablePrivilege
// (no attributes) turns each off again. Documented. The Wine prefix's token holds both (uncertain
// why; the hive loads). W RegistryDoor.APrivilegeIsEnabledAndDisabledAgain;
// H AllUsersTest.WithoutRightsEachRefusalIsLoggedAndTheRestIsDone, privileges off during every
// walk (every_user_fleet_test.cpp); E all_users_logged_on_and_not. Docs alone: a filtered (not
// elevated) administrator's token; LocalSystem.
std::uint32_t WindowsRegistry::EnablePrivilege(const std::wstring& name) {
  return AdjustPrivilege(name, SE_PRIVILEGE_ENABLED);
}

std::uint32_t WindowsRegistry::DisablePrivilege(const std::wstring& name) {
  return AdjustPrivilege(name, 0);
}

// Each key closed once, before the hive is unloaded. Documented; Wine alike.
// H MachineTest.KeyExistsClosesWhatItOpened; W TestHive.*.
std::int32_t WindowsRegistry::RegCloseKey(RegKey key) { return ::RegCloseKey(ToHkey(key)); }

}  // namespace kelvo::utilities::platform::windows
