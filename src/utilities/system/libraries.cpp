#include "utilities/system/libraries.h"

#include <cstdint>

#include "utilities/platform/machine.h"

namespace kelvo::utilities::system {
namespace {

namespace os = kelvo::utilities::platform;

// -1: not decided yet, 0: the search could not be limited, 1: system folder only.
std::int32_t g_search_limited = -1;
os::Procedure g_shell_get_special_folder_path = 0;

}  // namespace

bool LimitLibrarySearch() {
  if (g_search_limited == -1) {
    const os::Module kernel32 = os::Os().processes.GetModuleHandleW(L"kernel32.dll");
    const os::Procedure entry =
        kernel32 != 0 ? os::Os().processes.GetProcAddress(kernel32, "SetDefaultDllDirectories") : 0;
    if (entry != 0 &&
        os::Os().processes.CallSetDefaultDllDirectories(entry, os::kLoadLibrarySearchSystem32)) {
      g_search_limited = 1;
    } else {
      os::Os().processes.SetDllDirectoryW(L"");
      g_search_limited = 0;
    }
  }
  return g_search_limited == 1;
}

os::UniqueModule LoadSystemLibrary(const std::wstring& name) {
  if (LimitLibrarySearch()) {
    return os::Os().processes.LoadLibraryExW(name, os::kLoadLibrarySearchSystem32);
  }
  const std::wstring folder = os::Os().processes.GetSystemDirectoryW();
  if (folder.empty()) {
    return {};  // a bare name would be looked for in the program's folder first
  }
  return os::Os().processes.LoadLibraryExW(folder + L"\\" + name, os::kLoadWithAlteredSearchPath);
}

std::optional<std::wstring> ShellGetSpecialFolderPath(int csidl) {
  if (g_shell_get_special_folder_path == 0) {
    os::UniqueModule shell32 = LoadSystemLibrary(L"shell32.dll");
    if (!shell32.Valid()) {
      return std::nullopt;
    }
    g_shell_get_special_folder_path =
        os::Os().processes.GetProcAddress(shell32.Get(), "SHGetSpecialFolderPathW");
    if (g_shell_get_special_folder_path == 0) {
      return std::nullopt;  // shell32 is freed again
    }
    shell32.Release();  // stays loaded for the entry, as long as the process runs
  }
  return os::Os().system.CallSHGetSpecialFolderPathW(g_shell_get_special_folder_path, csidl, false);
}

namespace testing {
void ResetLibraries() {
  g_search_limited = -1;
  g_shell_get_special_folder_path = 0;
}
}  // namespace testing

}  // namespace kelvo::utilities::system
