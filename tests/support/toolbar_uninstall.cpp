// A stand-in for the product's uninstall library, for the tests and the demo.
//
// rundll32.exe calls DLLOnUninstallEraseAll. The library then appends to "toolbar_uninstall.log"
// beside itself: a line "called" with the command line it was given, its bitness, its host
// process and that process's ID; then it waits for the number of milliseconds written in
// "toolbar_uninstall.delay" beside itself (none when that file is missing), and appends "done".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HMODULE g_module = nullptr;

std::wstring BesideMe(const wchar_t* name) {
  wchar_t path[MAX_PATH * 4] = {};
  const DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH * 4);
  std::wstring folder(path, n);
  const std::size_t slash = folder.find_last_of(L"\\/");
  folder.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return folder + name;
}

void Append(const std::string& line) {
  FILE* log = _wfopen(BesideMe(L"toolbar_uninstall.log").c_str(), L"ab");
  if (log == nullptr) return;
  std::fputs(line.c_str(), log);
  std::fputs("\r\n", log);
  std::fclose(log);
}

std::string Narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

DWORD DelayMilliseconds() {
  FILE* file = _wfopen(BesideMe(L"toolbar_uninstall.delay").c_str(), L"rb");
  if (file == nullptr) return 0;
  char text[32] = {};
  const std::size_t read = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  text[read] = '\0';
  return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) void CALLBACK
    DLLOnUninstallEraseAll(HWND, HINSTANCE, LPSTR commandLine, int) {
  wchar_t host[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, host, MAX_PATH * 4);
  Append("called");
  Append("arguments=" + std::string(commandLine != nullptr ? commandLine : ""));
  Append("process_command_line=" + Narrow(GetCommandLineW()));
  Append("bits=" + std::to_string(sizeof(void*) * 8));
  Append("host=" + Narrow(host));
  Append("pid=" + std::to_string(GetCurrentProcessId()));
  Sleep(DelayMilliseconds());
  Append("done");
}
