// A library that only tells that it was loaded: as it is attached to a process, it writes a file
// beside itself named after it, "<its path>.loaded". Copies of it under the names of libraries
// that Windows loads on demand are planted beside the program; none may ever be loaded.
#include <windows.h>

#include <string>
#include <vector>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) {
    return TRUE;
  }
  std::vector<wchar_t> path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(instance, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) {
    return TRUE;
  }
  const std::wstring marker = std::wstring(path.data(), length) + L".loaded";
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, "loaded\n", 7, &written, nullptr);
    CloseHandle(file);
  }
  return TRUE;
}
