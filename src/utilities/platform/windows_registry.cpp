// The door to the registry on real Windows.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "utilities/platform/windows_doors.h"
#include "utilities/platform/windows_handles.h"

namespace kelvo::utilities::platform::windows {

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

std::int32_t WindowsRegistry::RegDeleteKeyExW(RegKey root, const std::wstring& subKey,
                                              std::uint32_t view, std::uint32_t reserved) {
  return ::RegDeleteKeyExW(ToHkey(root), subKey.c_str(), view, reserved);
}

std::int32_t WindowsRegistry::RegEnumKeyExW(RegKey key, std::uint32_t index, std::wstring& name) {
  // A key's name has at most 255 units.
  std::vector<wchar_t> buffer(256, L'\0');
  DWORD length = static_cast<DWORD>(buffer.size());
  const LSTATUS status = ::RegEnumKeyExW(ToHkey(key), index, buffer.data(), &length, nullptr,
                                         nullptr, nullptr, nullptr);
  name = status == ERROR_SUCCESS ? std::wstring(buffer.data(), length) : std::wstring();
  return status;
}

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

std::int32_t WindowsRegistry::RegLoadKeyW(RegKey root, const std::wstring& subKey,
                                          const std::wstring& file) {
  return ::RegLoadKeyW(ToHkey(root), subKey.c_str(), file.c_str());
}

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

std::uint32_t WindowsRegistry::EnablePrivilege(const std::wstring& name) {
  return AdjustPrivilege(name, SE_PRIVILEGE_ENABLED);
}

std::uint32_t WindowsRegistry::DisablePrivilege(const std::wstring& name) {
  return AdjustPrivilege(name, 0);
}

std::int32_t WindowsRegistry::RegCloseKey(RegKey key) { return ::RegCloseKey(ToHkey(key)); }

}  // namespace kelvo::utilities::platform::windows
