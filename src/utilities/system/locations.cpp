#include "utilities/system/locations.h"

#include <cstdint>
#include <vector>

#include "utilities/platform/platform.h"
#include "utilities/system/libraries.h"

namespace kelvo::utilities::system {
namespace {

namespace os = kelvo::utilities::platform;

// Process-wide state, constructed before the entry point in this order.
const std::wstring g_software_root_64 = L"SOFTWARE\\Wow6432Node\\";
const std::wstring g_software_root = L"SOFTWARE\\";
std::wstring g_system_folder;

// -1: not determined yet, 0: not native x64, 1: native x64. Constant-initialised, so no
// start-up code runs for it.
std::int32_t g_native_architecture = -1;

constexpr std::size_t kProgramFilesBufferUnits = 262;
constexpr std::size_t kSystemFolderBufferUnits = 261;
constexpr std::size_t kEnvironmentBufferUnits = 2048;

std::wstring TextUpToNul(const std::vector<wchar_t>& buffer) {
  std::size_t length = 0;
  while (length < buffer.size() && buffer[length] != L'\0') {
    ++length;
  }
  return std::wstring(buffer.data(), length);
}

}  // namespace

std::wstring GetProgramFilesFolder() {
  std::vector<wchar_t> buffer(kProgramFilesBufferUnits, L'\0');
  if (ShellGetSpecialFolderPath(buffer, os::kCsidlProgramFilesX86) ||
      ShellGetSpecialFolderPath(buffer, os::kCsidlProgramFiles)) {
    return TextUpToNul(buffer);
  }
  return std::wstring();
}

std::wstring GetSystemFolder() {
  if (g_system_folder.empty()) {
    std::vector<wchar_t> buffer(kSystemFolderBufferUnits, L'\0');
    if (ShellGetSpecialFolderPath(buffer, os::kCsidlSystem)) {
      g_system_folder = TextUpToNul(buffer);
    }
  }
  return g_system_folder;
}

std::wstring GetEnvironmentValue(const std::wstring& name) {
  std::vector<wchar_t> buffer(kEnvironmentBufferUnits, L'\0');
  for (;;) {
    std::uint32_t n = os::Os().GetEnvironmentVariableW(name, buffer);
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

bool IsNative64BitWindows() {
  if (g_native_architecture == -1) {
    os::Module kernel32 = os::Os().GetModuleHandleW(L"kernel32.dll");
    os::Procedure entry = os::Os().GetProcAddress(kernel32, "GetNativeSystemInfo");
    if (entry != 0) {
      g_native_architecture =
          os::Os().CallGetNativeSystemInfo(entry) == os::kProcessorArchitectureAmd64 ? 1 : 0;
    }
  }
  return g_native_architecture == 1;
}

std::wstring GetSoftwareRootKey() {
  return IsNative64BitWindows() ? g_software_root_64 : g_software_root;
}

namespace testing {
void ResetCaches() {
  g_system_folder.clear();
  g_native_architecture = -1;
  ResetLibraries();
}
}  // namespace testing

}  // namespace kelvo::utilities::system
