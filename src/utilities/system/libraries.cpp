#include "utilities/system/libraries.h"

#include <cstdint>
#include <vector>

namespace kelvo::utilities::system {
namespace {

namespace os = kelvo::utilities::platform;

// -1: not decided yet, 0: the search could not be limited, 1: system folder only.
std::int32_t g_search_limited = -1;
os::Procedure g_shell_get_special_folder_path = 0;

std::wstring SystemDirectory() {
  std::vector<wchar_t> buffer(os::kMaxPath, L'\0');
  for (;;) {
    const std::uint32_t n = os::Os().GetSystemDirectoryW(buffer);
    if (n == 0) {
      return std::wstring();
    }
    if (n < buffer.size()) {
      return std::wstring(buffer.data(), n);
    }
    buffer.assign(static_cast<std::size_t>(n) + 1, L'\0');  // n: the size needed
  }
}

}  // namespace

bool LimitLibrarySearch() {
  if (g_search_limited == -1) {
    const os::Module kernel32 = os::Os().GetModuleHandleW(L"kernel32.dll");
    const os::Procedure entry =
        kernel32 != 0 ? os::Os().GetProcAddress(kernel32, "SetDefaultDllDirectories") : 0;
    if (entry != 0 &&
        os::Os().CallSetDefaultDllDirectories(entry, os::kLoadLibrarySearchSystem32)) {
      g_search_limited = 1;
    } else {
      os::Os().SetDllDirectoryW(L"");
      g_search_limited = 0;
    }
  }
  return g_search_limited == 1;
}

os::Module LoadSystemLibrary(const std::wstring& name) {
  if (LimitLibrarySearch()) {
    return os::Os().LoadLibraryExW(name, os::kLoadLibrarySearchSystem32);
  }
  const std::wstring folder = SystemDirectory();
  if (folder.empty()) {
    return 0;  // a bare name would be looked for in the program's folder first
  }
  return os::Os().LoadLibraryExW(folder + L"\\" + name, os::kLoadWithAlteredSearchPath);
}

bool ShellGetSpecialFolderPath(std::vector<wchar_t>& buffer, int csidl) {
  if (g_shell_get_special_folder_path == 0) {
    const os::Module shell32 = LoadSystemLibrary(L"shell32.dll");
    if (shell32 == 0) {
      return false;
    }
    g_shell_get_special_folder_path = os::Os().GetProcAddress(shell32, "SHGetSpecialFolderPathW");
    if (g_shell_get_special_folder_path == 0) {
      return false;
    }
  }
  return os::Os().CallSHGetSpecialFolderPathW(g_shell_get_special_folder_path, buffer, csidl,
                                              false);
}

namespace testing {
void ResetLibraries() {
  g_search_limited = -1;
  g_shell_get_special_folder_path = 0;
}
}  // namespace testing

}  // namespace kelvo::utilities::system
