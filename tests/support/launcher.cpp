// Starts a program with files held open by another program (scripts/bench), waits for it and
// returns its exit code:
//   launcher.exe [--hold-shared PATH]... [--release-after MS] -- PROGRAM [ARGS...]
// --hold-shared keeps PATH open sharing read, write and delete, so that it can be deleted while
// held; such files are let go MS milliseconds after the program starts with --release-after,
// else when it ends.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (wchar_t c : argument) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<HANDLE> shared;
  DWORD releaseAfter = INFINITE;
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--hold-shared" && i + 1 < argc) {
      HANDLE file = CreateFileW(argv[++i], GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return 120;
      shared.push_back(file);
    } else if (option == L"--release-after" && i + 1 < argc) {
      releaseAfter = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
    } else {
      return 121;
    }
  }
  if (i + 1 >= argc) return 122;

  std::wstring line;
  for (int k = i + 1; k < argc; ++k) {
    if (!line.empty()) line += L' ';
    line += Quoted(argv[k]);
  }
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 123;
  }
  if (WaitForSingleObject(process.hProcess, releaseAfter) == WAIT_TIMEOUT) {
    for (HANDLE file : shared) CloseHandle(file);
    shared.clear();
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 124;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (HANDLE file : shared) CloseHandle(file);
  return static_cast<int>(code);
}
