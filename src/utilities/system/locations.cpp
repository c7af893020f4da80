/*
 * Answers where things are on this machine by asking the shell, the environment and kernel32
 * through the platform layer. The system folder and the architecture are kept in process-wide
 * variables once a lookup succeeds, and testing::ResetCaches puts both back to their start-up
 * values and resets the libraries as well.
 */
#include "utilities/system/locations.h"

#include <cstdint>
#include <optional>

#include "utilities/platform/machine.h"
#include "utilities/system/libraries.h"

namespace kelvo::utilities::system {
namespace {

namespace os = kelvo::utilities::platform;

// Process-wide state, constructed before the entry point in this order.
const std::wstring g_software_root_64 = L"SOFTWARE\\Wow6432Node\\";
const std::wstring g_software_root = L"SOFTWARE\\";
// Stays empty until the shell names the folder, so an empty value means the next GetSystemFolder
// call asks again.
std::wstring g_system_folder;

// -1: not determined yet, 0: not native x64, 1: native x64. Constant-initialised, so no
// start-up code runs for it.
std::int32_t g_native_architecture = -1;

}  // namespace

std::wstring GetProgramFilesFolder() {
  // The 32-bit folder is asked for first, and the plain folder is asked for only when the shell
  // cannot name it.
  std::optional<std::wstring> folder = ShellGetSpecialFolderPath(os::kCsidlProgramFilesX86);
  if (!folder) {
    folder = ShellGetSpecialFolderPath(os::kCsidlProgramFiles);
  }
  return folder ? *folder : std::wstring();
}

std::wstring GetSystemFolder() {
  if (g_system_folder.empty()) {
    if (const std::optional<std::wstring> folder = ShellGetSpecialFolderPath(os::kCsidlSystem)) {
      g_system_folder = *folder;
    }
  }
  return g_system_folder;
}

std::wstring GetEnvironmentValue(const std::wstring& name) {
  return os::Os().system.GetEnvironmentVariableW(name);
}

bool IsNative64BitWindows() {
  // When kernel32 does not export GetNativeSystemInfo, the value stays -1, so the answer is false
  // and every later call looks the export up again.
  if (g_native_architecture == -1) {
    os::Module kernel32 = os::Os().processes.GetModuleHandleW(L"kernel32.dll");
    os::Procedure entry = os::Os().processes.GetProcAddress(kernel32, "GetNativeSystemInfo");
    if (entry != 0) {
      g_native_architecture =
          os::Os().system.CallGetNativeSystemInfo(entry) == os::kProcessorArchitectureAmd64 ? 1 : 0;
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
