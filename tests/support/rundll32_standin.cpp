// Put in place of rundll32.exe for a test: records each start by appending its command line to
// "<its own path>.starts", runs nothing and ends with 0.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return 0;
  path.resize(n);
  FILE* starts = _wfopen((path + L".starts").c_str(), L"ab");
  if (starts == nullptr) return 0;
  const wchar_t* line = GetCommandLineW();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), bytes, nullptr, nullptr);
  std::fprintf(starts, "started %s\r\n", text.c_str());
  std::fclose(starts);
  return 0;
}
