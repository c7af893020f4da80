// The real Platform: each member is one Win32 call with the arguments it is given.
#include <shlobj.h>
#include <windows.h>

#include <io.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "utilities/platform/platform.h"

namespace kelvo::utilities::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(WCHAR), "UTF-16 code units are wchar_t");
#ifndef _WIN64
static_assert(sizeof(STARTUPINFOW) == 68, "32-bit STARTUPINFOW is 68 bytes");
#endif

HKEY ToHkey(RegKey key) {
  switch (key) {
    case kHkeyCurrentUser:
      return HKEY_CURRENT_USER;
    case kHkeyLocalMachine:
      return HKEY_LOCAL_MACHINE;
    default:
      return reinterpret_cast<HKEY>(key);
  }
}

HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

void CopyFindData(const WIN32_FIND_DATAW& record, FindData& data) {
  data.attributes = record.dwFileAttributes;
  data.name.assign(record.cFileName);
}

class WindowsPlatform final : public Platform {
 public:
  std::uint32_t GetModuleFileNameW(std::vector<wchar_t>& buffer) override {
    return ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  }

  bool CopyFileW(const std::wstring& existing, const std::wstring& target,
                 bool failIfExists) override {
    return ::CopyFileW(existing.c_str(), target.c_str(), failIfExists ? TRUE : FALSE) != FALSE;
  }

  std::uint32_t GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                         const std::wstring& fallback, std::vector<wchar_t>& buffer,
                                         const std::wstring& file) override {
    return ::GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                                      static_cast<DWORD>(buffer.size()), file.c_str());
  }

  std::uint32_t GetFileAttributesW(const std::wstring& path) override {
    return ::GetFileAttributesW(path.c_str());
  }

  std::wstring GetFullPathNameW(const std::wstring& path) override {
    std::vector<wchar_t> buffer(kMaxPath, L'\0');
    for (;;) {
      DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                   nullptr);
      if (n == 0) {
        return std::wstring();
      }
      if (n < buffer.size()) {
        return std::wstring(buffer.data(), n);
      }
      buffer.assign(n + 1, L'\0');
    }
  }

  Handle FindFirstFileW(const std::wstring& pattern, FindData& data) override {
    WIN32_FIND_DATAW record = {};
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &record);
    if (search != INVALID_HANDLE_VALUE) {
      CopyFindData(record, data);
      return FromHandle(search);
    }
    return kInvalidHandle;
  }

  bool FindNextFileW(Handle search, FindData& data) override {
    WIN32_FIND_DATAW record = {};
    if (::FindNextFileW(ToHandle(search), &record) == FALSE) {
      return false;
    }
    CopyFindData(record, data);
    return true;
  }

  bool FindClose(Handle search) override { return ::FindClose(ToHandle(search)) != FALSE; }

  std::uint32_t GetLastError() override { return ::GetLastError(); }

  bool DeleteFileW(const std::wstring& path) override {
    return ::DeleteFileW(path.c_str()) != FALSE;
  }

  bool RemoveDirectoryW(const std::wstring& path) override {
    return ::RemoveDirectoryW(path.c_str()) != FALSE;
  }

  int WChmod(const std::wstring& path, int mode) override { return ::_wchmod(path.c_str(), mode); }

  bool CreateProcessW(const ProcessStart& start, std::vector<wchar_t>& commandLine,
                      ProcessInformation& information) override {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    BOOL ok = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr,
                               start.inheritHandles ? TRUE : FALSE, start.creationFlags, nullptr,
                               nullptr, &startup, &created);
    if (ok == FALSE) {
      return false;
    }
    information.process = FromHandle(created.hProcess);
    information.thread = FromHandle(created.hThread);
    return true;
  }

  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override {
    return ::WaitForSingleObject(ToHandle(handle), milliseconds);
  }

  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

  bool CloseHandle(Handle handle) override { return ::CloseHandle(ToHandle(handle)) != FALSE; }

  std::int32_t RegOpenKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t options,
                             std::uint32_t access, RegKey& opened) override {
    HKEY key = nullptr;
    LSTATUS status = ::RegOpenKeyExW(ToHkey(root), subKey.c_str(), options, access, &key);
    opened = status == ERROR_SUCCESS ? reinterpret_cast<RegKey>(key) : 0;
    return status;
  }

  std::int32_t RegCloseKey(RegKey key) override { return ::RegCloseKey(ToHkey(key)); }

  std::int32_t RegDeleteKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t view,
                               std::uint32_t reserved) override {
    return ::RegDeleteKeyExW(ToHkey(root), subKey.c_str(), view, reserved);
  }

  bool SHGetSpecialFolderPathW(std::vector<wchar_t>& buffer, int csidl, bool create) override {
    // The shell writes up to MAX_PATH units; the callers' buffers are at least that long.
    if (buffer.size() < MAX_PATH) {
      return false;
    }
    return ::SHGetSpecialFolderPathW(nullptr, buffer.data(), csidl, create ? TRUE : FALSE) != FALSE;
  }

  std::uint32_t GetEnvironmentVariableW(const std::wstring& name,
                                        std::vector<wchar_t>& buffer) override {
    return ::GetEnvironmentVariableW(name.c_str(), buffer.data(),
                                     static_cast<DWORD>(buffer.size()));
  }

  Module GetModuleHandleW(const std::wstring& name) override {
    return reinterpret_cast<Module>(::GetModuleHandleW(name.c_str()));
  }

  Procedure GetProcAddress(Module module, const std::string& name) override {
    return reinterpret_cast<Procedure>(
        ::GetProcAddress(reinterpret_cast<HMODULE>(module), name.c_str()));
  }

  std::uint16_t CallGetNativeSystemInfo(Procedure entry) override {
    using GetNativeSystemInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO info = {};
    reinterpret_cast<GetNativeSystemInfoFunction>(entry)(&info);
    return info.wProcessorArchitecture;
  }

  bool Exists(const std::wstring& path) override {
    return boost::filesystem::exists(boost::filesystem::path(path));
  }

  void SuppressErrorDialogs() override {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  }
};

}  // namespace

Platform& DefaultPlatform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace kelvo::utilities::platform
