// The profile list of the bench's every-user section: signed-out users whose profile folders
// the bench (tests/bench/host/bench_main.cpp) copies in (each with its NTUSER.DAT and Firefox
// profiles).
//
// Usage: all_users_setup USERS   the profile list (64-bit view) holds exactly USERS bench users,
//                                S-1-5-21-4000-5000-6000-<1000 + n> with the folder
//                                C:\bench_users\u<n>, n from 0; 0 takes them all out
//        all_users_setup --loaded   prints "loaded=<n>", the hives under HKEY_USERS whose names
//                                   start with "lornavesk_cleanup_"
// Exits with 0 when everything was done, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const wchar_t kBenchSid[] = L"S-1-5-21-4000-5000-6000-";

// The names of the sub-keys of `key`.
std::vector<std::wstring> SubKeys(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return names;
    }
    names.emplace_back(name, length);
  }
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

int CountLoaded() {
  int loaded = 0;
  for (const std::wstring& name : SubKeys(HKEY_USERS)) {
    if (StartsWith(name, L"lornavesk_cleanup_")) ++loaded;
  }
  std::printf("loaded=%d\n", loaded);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: all_users_setup USERS | --loaded\n", stderr);
    return 2;
  }
  if (std::wcscmp(argv[1], L"--loaded") == 0) return CountLoaded();
  const unsigned long users = std::wcstoul(argv[1], nullptr, 10);

  HKEY list = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, nullptr, 0,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &list, nullptr) != ERROR_SUCCESS) {
    std::fputs("the profile list cannot be opened\n", stderr);
    return 1;
  }
  bool ok = true;
  for (const std::wstring& sid : SubKeys(list)) {
    if (StartsWith(sid, kBenchSid) && RegDeleteTreeW(list, sid.c_str()) != ERROR_SUCCESS) {
      ok = false;
    }
  }
  for (unsigned long n = 0; n < users; ++n) {
    const std::wstring sid = kBenchSid + std::to_wstring(1000 + n);
    const std::wstring folder = L"C:\\bench_users\\u" + std::to_wstring(n);
    const DWORD bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
    if (RegSetKeyValueW(list, sid.c_str(), L"ProfileImagePath", REG_EXPAND_SZ, folder.c_str(),
                        bytes) != ERROR_SUCCESS) {
      ok = false;
    }
  }
  RegCloseKey(list);
  if (!ok) std::fputs("some profile list entries could not be written\n", stderr);
  return ok ? 0 : 1;
}
