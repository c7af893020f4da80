// Which calls of a run only read the machine: a run that must change nothing ("/CHECK") makes
// no other.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "fake/fake_machine.h"

namespace kelvo::testing {

// Whether a logged call only reads the machine (or writes to standard output). Anything else,
// a call that this list does not know included, counts as a change.
inline bool OnlyReads(const Call& call) {
  static const std::set<std::string> kReading = {"GetModuleHandleW",
                                                 "GetProcAddress",
                                                 "SetDefaultDllDirectories",
                                                 "SetErrorMode",
                                                 "LoadLibraryExW",
                                                 "FreeLibrary",
                                                 "GetNativeSystemInfo",
                                                 "exists",
                                                 "GetEnvironmentVariableW",
                                                 "GetPrivateProfileStringW",
                                                 "GetFullPathNameW",
                                                 "GetModuleFileNameW",
                                                 "RegCloseKey",
                                                 "FormatMessageW",
                                                 "GetLastError"};
  if (kReading.count(call.op) != 0) return true;
  // profiles.ini read through a handle: opened for reading only (a pipe's server at that name
  // may identify us at most), its size and bytes read.
  // Another user's root and their targets, and the folders on the way to the running account's
  // own: opened for their attributes only, and asked for their final path.
  if (call.op == "CreateFileW") {
    const auto access = static_cast<std::uint32_t>(std::stoul(call.args.at(1), nullptr, 16));
    const auto flags = static_cast<std::uint32_t>(std::stoul(call.args.at(4), nullptr, 16));
    if (call.args.at(3) != std::to_wstring(os::kOpenExisting)) return false;
    if (access == os::kGenericRead) {
      return (flags & ~(os::kSecuritySqosPresent | os::kSecurityIdentification)) == 0;
    }
    // A folder on the way to a target that is not there: opened to be listed, and listed.
    const bool listing =
        access == (os::kFileListDirectory | os::kFileReadAttributes | os::kSynchronize);
    return ((access & ~os::kSynchronize) == os::kFileReadAttributes || listing) &&
           (flags & ~(os::kFileFlagBackupSemantics | os::kFileFlagOpenReparsePoint |
                      os::kSecuritySqosPresent | os::kSecurityIdentification)) == 0;
  }
  if (call.op == "GetFinalPathNameByHandleW") return true;
  if (call.op == "GetFileInformationByHandleEx") {
    return call.args.at(1) == L"FileIdBothDirectoryRestartInfo" ||
           call.args.at(1) == L"FileIdBothDirectoryInfo";
  }
  // The running account's own targets: a name looked for in its folder's handle, for its
  // attributes only, never to be deleted as it closes.
  if (call.op == "NtOpenFile") {
    const auto access = static_cast<std::uint32_t>(std::stoul(call.args.at(0), nullptr, 16));
    const auto options = static_cast<std::uint32_t>(std::stoul(call.args.at(5), nullptr, 16));
    return (access & ~(os::kFileReadAttributes | os::kSynchronize)) == 0 &&
           (options & os::kFileDeleteOnClose) == 0;
  }
  static const std::set<std::string> kReadingMore = {
      "GetFileSizeEx", "ReadFile", "CloseHandle", "MultiByteToWideChar",
      // Every user's targets: the profile list, values read, and the privileges of this
      // process's own token that reading another user's hive takes.
      "RegEnumKeyExW", "RegQueryValueExW", "ExpandEnvironmentStringsW", "EnablePrivilege",
      "DisablePrivilege",
      // The every-user mutex, which one process at a time holds while it looks, and this
      // process's own RedirectionGuard, turned on before it looks.
      "CreateMutexExW", "WaitForSingleObject", "ReleaseMutex", "SetProcessMitigationPolicy",
      // Another user's hive mounted for the look and unmounted again; the tests check that no
      // hive stays loaded and that the machine is unchanged.
      "RegLoadKeyW", "RegUnLoadKeyW"};
  if (kReadingMore.count(call.op) != 0) return true;
  // The process's own library search, where SetDefaultDllDirectories is missing.
  if (call.op == "GetSystemDirectoryW" || call.op == "SetDllDirectoryW") return true;
  if (call.op == "SHGetSpecialFolderPathW") return call.args.at(2) == L"0";  // never creates it
  if (call.op == "RegOpenKeyExW") {
    // KEY_READ, with a view flag at most: no right to write, delete or change security.
    const std::uint32_t access =
        static_cast<std::uint32_t>(std::stoul(call.args.at(3), nullptr, 16));
    return (access & ~(os::kKeyRead | os::kKeyWow64_32Key | os::kKeyWow64_64Key)) == 0;
  }
  return call.op == "WriteFile" && call.args.at(0) == L"stdout";
}

inline std::vector<std::wstring> CallsThatMayChange(const FakeMachine& machine) {
  std::vector<std::wstring> texts;
  for (const Call& call : machine.Calls()) {
    if (!OnlyReads(call)) texts.push_back(call.Text());
  }
  return texts;
}

}  // namespace kelvo::testing
