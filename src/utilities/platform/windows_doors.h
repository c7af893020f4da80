// The five doors to real Windows, one file each (windows_files.cpp, windows_registry.cpp,
// windows_processes.cpp, windows_system.cpp, windows_clock_console.cpp); windows_machine.cpp
// makes one of each. Each member is one Win32 call with the arguments that it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utilities/platform/clock_console.h"
#include "utilities/platform/files.h"
#include "utilities/platform/processes.h"
#include "utilities/platform/registry.h"
#include "utilities/platform/system.h"

namespace kelvo::utilities::platform::windows {

// Each member forwards to one Win32 call, or to an ntdll entry looked up once; when that entry is
// missing, NtOpenFile and NtQueryInformationFile return STATUS_PROCEDURE_NOT_FOUND without calling
// anything. Handles come back in UniqueFile owners whose door is this object, so they are closed
// through CloseHandle below.
class WindowsFiles final : public Files {
 public:
  // Read it straight after the failed call, before any other Win32 call on this thread overwrites
  // it.
  std::uint32_t GetLastError() override;
  bool CopyFileW(const std::wstring& existing, const std::wstring& target,
                 bool failIfExists) override;
  bool MoveFileExW(const std::wstring& existing, const std::wstring& target,
                   std::uint32_t flags) override;
  bool DeleteFileW(const std::wstring& path) override;
  // The buffer starts at 260 units and grows to the size Windows asks for. Example: a 300-unit
  // path first returns 301, the buffer becomes 302, and the second call returns 300. A result of 0
  // gives empty text.
  std::wstring GetFullPathNameW(const std::wstring& path) override;
  // A bufferUnits of 0 returns empty text without calling Windows. Otherwise the last unit is
  // forced to NUL and the text is read up to the first NUL.
  std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                        const std::wstring& fallback, std::uint32_t bufferUnits,
                                        const std::wstring& file) override;
  // No security attributes and no template file are passed; the owner closes the handle through
  // this door.
  UniqueFile CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                         std::uint32_t creationDisposition,
                         std::uint32_t flagsAndAttributes) override;
  // `opened` is set only for a non-negative status. A name longer than 32767 units is refused
  // before the call, because UNICODE_STRING counts bytes in 16 bits; 40000 units is 80000 bytes,
  // which is over 0xFFFE.
  std::int32_t NtOpenFile(UniqueFile& opened, std::uint32_t access, Handle root,
                          const std::wstring& name, std::uint32_t objectAttributes,
                          std::uint32_t share, std::uint32_t openOptions) override;
  // The file index joins the two halves: high 0x1 and low 0x2 give 0x100000002.
  bool GetFileInformationByHandle(Handle file, ByHandleFileInformation& information) override;
  // `indexNumber` is written only when the status is not negative.
  std::int32_t NtQueryInformationFile(Handle file, std::uint64_t& indexNumber) override;
  bool GetFileAttributeTagInfo(Handle file, std::uint32_t& attributes) override;
  // bufferBytes is rounded up to whole 8-byte words: 65537 becomes 8193 words, which is 65544
  // bytes. `entries` is cleared first, so a failed call leaves it empty. Parsing stops quietly at
  // the first record or name that would reach past the buffer.
  bool GetFileIdBothDirectoryInfo(Handle folder, bool restart, std::uint32_t bufferBytes,
                                  std::vector<DirectoryEntry>& entries) override;
  // All four times stay 0, which means "unchanged". Pass FILE_ATTRIBUTE_NORMAL, not 0, to clear
  // every attribute.
  bool SetFileBasicInfo(Handle file, std::uint32_t attributes) override;
  bool SetFileDispositionInfoEx(Handle file, std::uint32_t flags) override;
  bool SetFileDispositionInfo(Handle file, bool deleteFile) override;
  bool GetFileSizeEx(Handle file, std::uint64_t& size) override;
  // The 64-bit offset is split into Offset and OffsetHigh. `read` is set even when the call fails.
  bool ReadFile(Handle file, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                std::uint32_t& read) override;
  // Uses the same growing-buffer loop as GetFullPathNameW, and gives empty text when the call
  // returns 0.
  std::wstring GetFinalPathNameByHandleW(Handle file, std::uint32_t flags) override;
  bool SetEndOfFile(Handle file) override;
  // `written` is set even when the call fails.
  bool WriteFile(Handle file, const std::string& bytes, std::uint32_t& written) override;
  bool FlushFileBuffers(Handle file) override;
  bool CloseHandle(Handle handle) override;
  // The one member that can throw rather than report failure through its result.
  bool Exists(const std::wstring& path) override;
};

// Each key opened here comes back in a UniqueRegKey whose door is this object. For a hive, enable
// both privileges, then load, work, unload, and disable them again.
class WindowsRegistry final : public Registry {
 public:
  std::int32_t RegOpenKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t options,
                             std::uint32_t access, UniqueRegKey& opened) override;
  std::int32_t RegDeleteKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t view,
                               std::uint32_t reserved) override;
  std::int32_t NtDeleteKey(RegKey key) override;
  std::int32_t RegEnumKeyExW(RegKey key, std::uint32_t index, std::wstring& name) override;
  std::int32_t RegQueryValueExW(RegKey key, const std::wstring& name, std::uint32_t& type,
                                std::wstring& text) override;
  std::int32_t RegLoadKeyW(RegKey root, const std::wstring& subKey,
                           const std::wstring& file) override;
  std::int32_t RegUnLoadKeyW(RegKey root, const std::wstring& subKey) override;
  std::uint32_t EnablePrivilege(const std::wstring& name) override;
  std::uint32_t DisablePrivilege(const std::wstring& name) override;
  std::int32_t RegCloseKey(RegKey key) override;
};

class WindowsProcesses final : public Processes {
 public:
  std::uint32_t GetLastError() override;
  std::wstring GetModuleFileNameW() override;
  std::uint32_t GetCurrentProcessId() override;
  std::uint16_t ProcessMachine() override;
  void SuppressErrorDialogs() override;
  bool CreateProcessW(const ProcessStart& start, const std::wstring& commandLine,
                      ProcessInformation& information) override;
  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
  UniqueHandle CreateMutexExW(const std::wstring& name, const std::wstring& descriptor,
                              std::uint32_t access) override;
  bool ReleaseMutex(Handle mutex) override;
  bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode) override;
  std::uint32_t GetProcessId(Handle process) override;
  std::wstring GetSystemDirectoryW() override;
  bool SetDllDirectoryW(const std::wstring& path) override;
  UniqueModule LoadLibraryExW(const std::wstring& name, std::uint32_t flags) override;
  Module GetModuleHandleW(const std::wstring& name) override;
  Procedure GetProcAddress(Module module, const std::string& name) override;
  // Calls an entry found at run time through GetProcAddress instead of linking to it.
  bool CallSetDefaultDllDirectories(Procedure entry, std::uint32_t flags) override;
  bool CloseHandle(Handle handle) override;
  bool FreeLibrary(Module module) override;
};

// The Call members take entries found at run time, so the program still starts on systems that
// lack them.
class WindowsSystem final : public System {
 public:
  std::optional<std::wstring> CallSHGetSpecialFolderPathW(Procedure entry, int csidl,
                                                          bool create) override;
  std::uint16_t CallGetNativeSystemInfo(Procedure entry) override;
  bool CallSetProcessMitigationPolicy(Procedure entry, std::uint32_t policy,
                                      std::uint32_t flags) override;
  std::wstring GetEnvironmentVariableW(const std::wstring& name) override;
  std::wstring ExpandEnvironmentStringsW(const std::wstring& text) override;
  std::wstring GetTempPathW() override;
  std::wstring MultiByteToWideChar(std::uint32_t codePage,
                                   const std::vector<std::uint8_t>& bytes) override;
  std::wstring FormatMessageW(std::uint32_t error) override;
};

class WindowsClockConsole final : public ClockConsole {
 public:
  // Differences between two readings stay right across the 32-bit wrap, because the subtraction is
  // unsigned.
  std::uint32_t GetTickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  LocalTime GetLocalTime() override;
  // True when WriteFile succeeds; the count of bytes written is not compared with the size.
  bool WriteStandardOutput(const std::string& bytes) override;
};

}  // namespace kelvo::utilities::platform::windows
