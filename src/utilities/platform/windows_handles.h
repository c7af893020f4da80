// What the Windows doors share: the conversions between the doors' plain handle values and
// Windows' own types, and the look-up of ntdll's entries. Only the windows_*.cpp files include it.
#pragma once

#include <windows.h>

#include "utilities/platform/values.h"

namespace kelvo::utilities::platform::windows {

static_assert(sizeof(wchar_t) == sizeof(WCHAR), "UTF-16 code units are wchar_t");

// A registry key as Windows takes it: the predefined roots by their Windows values, any other key
// as the handle that this program opened.
inline HKEY ToHkey(RegKey key) {
  switch (key) {
    case kHkeyCurrentUser:
      return HKEY_CURRENT_USER;
    case kHkeyLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case kHkeyUsers:
      return HKEY_USERS;
    default:
      return reinterpret_cast<HKEY>(key);
  }
}

inline HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
inline Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// A file handle, with INVALID_HANDLE_VALUE as kInvalidHandle.
inline Handle FromFileHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kInvalidHandle : FromHandle(handle);
}

inline HMODULE ToModule(Module module) { return reinterpret_cast<HMODULE>(module); }
inline Module FromModule(HMODULE module) { return reinterpret_cast<Module>(module); }

// An entry point of ntdll, or null. ntdll is in every process, loaded from the system folder
// before the program's first instruction.
// (GetModuleHandleW and GetProcAddress; W DirectoryTree.* reach NtOpenFile through it.)
template <typename Function>
Function NtdllEntry(const char* name) {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr
             ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)))
             : nullptr;
}

}  // namespace kelvo::utilities::platform::windows
