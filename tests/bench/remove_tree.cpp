// Times one removal by DeleteDirectoryTree, for scripts/bench.
//
// Usage: remove_tree [--calls] PATH
// Prints "removed=<1|0> ms=<elapsed>" and exits with 0 when the whole tree is gone, 1 otherwise.
// With --calls, the removal goes through a platform that counts and times every Windows call
// that the walk makes, and one line per kind of call follows: "call=<name> count=<n> ms=<total>".
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "utilities/filesystem/directory_tree.h"
#include "utilities/platform/platform.h"

namespace {

namespace os = kelvo::utilities::platform;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

struct Tally {
  const char* name;
  long count = 0;
  double ms = 0;
};

// Adds the time of one call to its tally.
class Timed {
 public:
  explicit Timed(Tally& tally) : tally_(tally), start_(Now()) {}
  ~Timed() {
    tally_.count++;
    tally_.ms += Now() - start_;
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  Tally& tally_;
  double start_;
};

// The real platform, with the calls of the walk counted and timed.
class TimingPlatform final : public os::Platform {
 public:
  explicit TimingPlatform(os::Platform& inner) : inner_(inner) {}

  std::vector<Tally> Tallies() const {
    return {find_first_, find_next_,  find_close_, delete_file_, remove_directory_,
            chmod_,      attributes_, full_path_,  last_error_};
  }

  std::uint32_t GetFileAttributesW(const std::wstring& path) override {
    Timed timed(attributes_);
    return inner_.GetFileAttributesW(path);
  }
  std::wstring GetFullPathNameW(const std::wstring& path) override {
    Timed timed(full_path_);
    return inner_.GetFullPathNameW(path);
  }
  os::Handle FindFirstFileW(const std::wstring& pattern, os::FindData& data) override {
    Timed timed(find_first_);
    return inner_.FindFirstFileW(pattern, data);
  }
  bool FindNextFileW(os::Handle search, os::FindData& data) override {
    Timed timed(find_next_);
    return inner_.FindNextFileW(search, data);
  }
  bool FindClose(os::Handle search) override {
    Timed timed(find_close_);
    return inner_.FindClose(search);
  }
  std::uint32_t GetLastError() override {
    Timed timed(last_error_);
    return inner_.GetLastError();
  }
  bool DeleteFileW(const std::wstring& path) override {
    Timed timed(delete_file_);
    return inner_.DeleteFileW(path);
  }
  bool RemoveDirectoryW(const std::wstring& path) override {
    Timed timed(remove_directory_);
    return inner_.RemoveDirectoryW(path);
  }
  int WChmod(const std::wstring& path, int mode) override {
    Timed timed(chmod_);
    return inner_.WChmod(path, mode);
  }

  // The rest of the platform, which the walk does not use, goes straight through.
  std::uint32_t GetModuleFileNameW(std::vector<wchar_t>& buffer) override {
    return inner_.GetModuleFileNameW(buffer);
  }
  bool CopyFileW(const std::wstring& existing, const std::wstring& target,
                 bool failIfExists) override {
    return inner_.CopyFileW(existing, target, failIfExists);
  }
  std::uint32_t GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                         const std::wstring& fallback, std::vector<wchar_t>& buffer,
                                         const std::wstring& file) override {
    return inner_.GetPrivateProfileStringW(section, key, fallback, buffer, file);
  }
  bool CreateProcessW(const os::ProcessStart& start, std::vector<wchar_t>& commandLine,
                      os::ProcessInformation& information) override {
    return inner_.CreateProcessW(start, commandLine, information);
  }
  std::uint32_t WaitForSingleObject(os::Handle handle, std::uint32_t milliseconds) override {
    return inner_.WaitForSingleObject(handle, milliseconds);
  }
  void Sleep(std::uint32_t milliseconds) override { inner_.Sleep(milliseconds); }
  bool CloseHandle(os::Handle handle) override { return inner_.CloseHandle(handle); }
  std::int32_t RegOpenKeyExW(os::RegKey root, const std::wstring& subKey, std::uint32_t options,
                             std::uint32_t access, os::RegKey& opened) override {
    return inner_.RegOpenKeyExW(root, subKey, options, access, opened);
  }
  std::int32_t RegCloseKey(os::RegKey key) override { return inner_.RegCloseKey(key); }
  std::int32_t RegDeleteKeyExW(os::RegKey root, const std::wstring& subKey, std::uint32_t view,
                               std::uint32_t reserved) override {
    return inner_.RegDeleteKeyExW(root, subKey, view, reserved);
  }
  bool SHGetSpecialFolderPathW(std::vector<wchar_t>& buffer, int csidl, bool create) override {
    return inner_.SHGetSpecialFolderPathW(buffer, csidl, create);
  }
  std::uint32_t GetEnvironmentVariableW(const std::wstring& name,
                                        std::vector<wchar_t>& buffer) override {
    return inner_.GetEnvironmentVariableW(name, buffer);
  }
  os::Module GetModuleHandleW(const std::wstring& name) override {
    return inner_.GetModuleHandleW(name);
  }
  os::Procedure GetProcAddress(os::Module module, const std::string& name) override {
    return inner_.GetProcAddress(module, name);
  }
  std::uint16_t CallGetNativeSystemInfo(os::Procedure entry) override {
    return inner_.CallGetNativeSystemInfo(entry);
  }
  bool Exists(const std::wstring& path) override { return inner_.Exists(path); }
  void SuppressErrorDialogs() override { inner_.SuppressErrorDialogs(); }

 private:
  os::Platform& inner_;
  Tally find_first_{"FindFirstFileW"};
  Tally find_next_{"FindNextFileW"};
  Tally find_close_{"FindClose"};
  Tally delete_file_{"DeleteFileW"};
  Tally remove_directory_{"RemoveDirectoryW"};
  Tally chmod_{"_wchmod"};
  Tally attributes_{"GetFileAttributesW"};
  Tally full_path_{"GetFullPathNameW"};
  Tally last_error_{"GetLastError"};
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool calls = argc == 3 && std::wcscmp(argv[1], L"--calls") == 0;
  if (argc != (calls ? 3 : 2)) {
    std::fputs("usage: remove_tree [--calls] PATH\n", stderr);
    return 2;
  }
  const wchar_t* path = argv[argc - 1];

  TimingPlatform timing(os::DefaultPlatform());
  bool removed = false;
  const double start = Now();
  if (calls) {
    const os::ScopedPlatform installed(timing);
    removed = kelvo::utilities::filesystem::DeleteDirectoryTree(path);
  } else {
    removed = kelvo::utilities::filesystem::DeleteDirectoryTree(path);
  }
  const double ms = Now() - start;

  std::printf("removed=%d ms=%.1f\n", removed ? 1 : 0, ms);
  if (calls) {
    for (const Tally& tally : timing.Tallies()) {
      std::printf("call=%s count=%ld ms=%.1f\n", tally.name, tally.count, tally.ms);
    }
  }
  return removed ? 0 : 1;
}
