// The door to the system and the shell on real Windows.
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

std::uint16_t WindowsSystem::CallGetNativeSystemInfo(Procedure entry) {
  using GetNativeSystemInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
  SYSTEM_INFO info = {};
  reinterpret_cast<GetNativeSystemInfoFunction>(entry)(&info);
  return info.wProcessorArchitecture;
}

bool WindowsSystem::CallSetProcessMitigationPolicy(Procedure entry, std::uint32_t policy,
                                                   std::uint32_t flags) {
  // PROCESS_MITIGATION_POLICY is an enumeration; each structure that this door sets is one
  // DWORD of flags.
  using SetProcessMitigationPolicyFunction = BOOL(WINAPI*)(int, PVOID, SIZE_T);
  DWORD structure = flags;
  return reinterpret_cast<SetProcessMitigationPolicyFunction>(entry)(
             static_cast<int>(policy), &structure, sizeof(structure)) != FALSE;
}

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

std::wstring WindowsSystem::FormatMessageW(std::uint32_t error) {
  // System messages are a line or two; a longer one fails and the caller goes without it.
  std::vector<wchar_t> buffer(512, L'\0');
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, error, 0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  return std::wstring(buffer.data(), n < buffer.size() ? n : 0);
}

}  // namespace kelvo::utilities::platform::windows
