// The program's one door to Windows.
//
// Every effect on the machine goes through `Platform`: one member per Windows operation that the
// program uses, taking and returning plain C++ values. The Windows implementation
// (windows_platform.cpp) is the only code that includes <windows.h>; the tests install an
// in-memory machine instead. Members keep the Win32 names and argument order, so that the flags,
// sizes and time-outs that the program passes are visible to a test exactly as Windows sees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::utilities::platform {

// Opaque handle values, as Windows hands them out.
using Handle = std::uintptr_t;
using RegKey = std::uintptr_t;
using Module = std::uintptr_t;
using Procedure = std::uintptr_t;

inline constexpr Handle kInvalidHandle = ~Handle{0};  // INVALID_HANDLE_VALUE
inline constexpr Handle kNullHandle = 0;

// Predefined registry roots, with the values that Windows gives them.
inline constexpr RegKey kHkeyCurrentUser = 0x80000001;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002;
inline constexpr RegKey kHkeyUsers = 0x80000003;

// Registry value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;

// Registry access rights and views.
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x0200;

// Error codes.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorFilenameExcedRange = 206;
inline constexpr std::uint32_t kErrorDirectory = 267;
inline constexpr std::uint32_t kErrorEnvVarNotFound = 203;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorNotAllAssigned = 1300;
inline constexpr std::uint32_t kErrorPrivilegeNotHeld = 1314;
inline constexpr std::uint32_t kErrorBadDb = 1009;

// Wait results.
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// File attributes.
inline constexpr std::uint32_t kFileAttributeReadonly = 0x01;
inline constexpr std::uint32_t kFileAttributeHidden = 0x02;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

// NTSTATUS values.
inline constexpr std::int32_t kStatusSuccess = 0;
inline constexpr std::int32_t kStatusInvalidHandle = static_cast<std::int32_t>(0xC0000008);
inline constexpr std::int32_t kStatusAccessDenied = static_cast<std::int32_t>(0xC0000022);
inline constexpr std::int32_t kStatusObjectNameInvalid = static_cast<std::int32_t>(0xC0000033);
inline constexpr std::int32_t kStatusObjectNameNotFound = static_cast<std::int32_t>(0xC0000034);
inline constexpr std::int32_t kStatusObjectPathNotFound = static_cast<std::int32_t>(0xC000003A);
inline constexpr std::int32_t kStatusSharingViolation = static_cast<std::int32_t>(0xC0000043);
inline constexpr std::int32_t kStatusDeletePending = static_cast<std::int32_t>(0xC0000056);
inline constexpr std::int32_t kStatusFileIsADirectory = static_cast<std::int32_t>(0xC00000BA);
inline constexpr std::int32_t kStatusNotADirectory = static_cast<std::int32_t>(0xC0000103);
inline constexpr std::int32_t kStatusCannotDelete = static_cast<std::int32_t>(0xC0000121);

// Access rights, sharing, creation and open options of CreateFileW and NtOpenFile.
inline constexpr std::uint32_t kFileListDirectory = 0x0001;
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kFileReadAttributes = 0x0080;
inline constexpr std::uint32_t kFileWriteAttributes = 0x0100;
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kFileShareDelete = 0x4;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kFileFlagBackupSemantics = 0x02000000;
inline constexpr std::uint32_t kFileFlagOpenReparsePoint = 0x00200000;
inline constexpr std::uint32_t kFileDirectoryFile = 0x00000001;
inline constexpr std::uint32_t kFileSynchronousIoNonalert = 0x00000020;
inline constexpr std::uint32_t kFileNonDirectoryFile = 0x00000040;
inline constexpr std::uint32_t kFileDeleteOnClose = 0x00001000;
inline constexpr std::uint32_t kFileOpenForBackupIntent = 0x00004000;
inline constexpr std::uint32_t kFileOpenReparsePoint = 0x00200000;
inline constexpr std::uint32_t kObjCaseInsensitive = 0x40;

// FILE_DISPOSITION_INFO_EX flags.
inline constexpr std::uint32_t kFileDispositionFlagDelete = 0x1;
inline constexpr std::uint32_t kFileDispositionFlagPosixSemantics = 0x2;
inline constexpr std::uint32_t kFileDispositionFlagIgnoreReadonlyAttribute = 0x10;

// FILE_ATTRIBUTE_NORMAL: the value that sets "no attribute" on a file.
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;

// LoadLibraryExW flags and the SetDefaultDllDirectories flag.
inline constexpr std::uint32_t kLoadWithAlteredSearchPath = 0x00000008;
inline constexpr std::uint32_t kLoadLibrarySearchSystem32 = 0x00000800;

// Shell folder identifiers.
inline constexpr int kCsidlSystem = 0x25;
inline constexpr int kCsidlProgramFiles = 0x26;
inline constexpr int kCsidlProgramFilesX86 = 0x2A;

inline constexpr std::uint16_t kProcessorArchitectureAmd64 = 9;

// IMAGE_FILE_MACHINE_* values of a PE file's header.
inline constexpr std::uint16_t kImageFileMachineI386 = 0x014C;
inline constexpr std::uint16_t kImageFileMachineAmd64 = 0x8664;

// CreateFileW for the run's log: write access and the creation dispositions.
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;

// A path buffer's usual size.
inline constexpr std::size_t kMaxPath = 260;

// The fields of BY_HANDLE_FILE_INFORMATION that the program reads: the attributes and the file's
// index on its volume.
struct ByHandleFileInformation {
  std::uint32_t attributes = 0;
  std::uint64_t fileIndex = 0;
};

// One entry of a FILE_ID_BOTH_DIR_INFO listing: the fields that the program reads.
struct DirectoryEntry {
  std::uint32_t attributes = 0;
  std::uint64_t fileId = 0;
  std::wstring name;
};

// What CreateProcessW is given besides the command line. The application name, both security
// attributes, the environment and the current directory are always null, and STARTUPINFOW is
// always zeroed with only `cb` set.
struct ProcessStart {
  bool inheritHandles = false;
  std::uint32_t creationFlags = 0;
};

// The handles that CreateProcessW fills in; the caller owns and closes both.
struct ProcessInformation {
  Handle process = kNullHandle;
  Handle thread = kNullHandle;
};

// The fields of SYSTEMTIME that the program reads.
struct LocalTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // kernel32: module, files, profiles.
  // Writes the running program's path into `buffer` (its size is nSize); returns what
  // GetModuleFileNameW returns: the length copied, or the buffer size when the path was cut.
  virtual std::uint32_t GetModuleFileNameW(std::vector<wchar_t>& buffer) = 0;
  virtual bool CopyFileW(const std::wstring& existing, const std::wstring& target,
                         bool failIfExists) = 0;
  virtual std::uint32_t GetPrivateProfileStringW(const std::wstring& section,
                                                 const std::wstring& key,
                                                 const std::wstring& fallback,
                                                 std::vector<wchar_t>& buffer,
                                                 const std::wstring& file) = 0;
  // Returns the full path; empty text when the call fails.
  virtual std::wstring GetFullPathNameW(const std::wstring& path) = 0;

  virtual std::uint32_t GetLastError() = 0;

  // MoveFileExW with `flags` (MOVEFILE_*); without MOVEFILE_REPLACE_EXISTING it fails when the
  // target exists.
  virtual bool MoveFileExW(const std::wstring& existing, const std::wstring& target,
                           std::uint32_t flags) = 0;
  virtual bool DeleteFileW(const std::wstring& path) = 0;
  virtual std::uint32_t GetCurrentProcessId() = 0;
  // The machine that the running program is built for: kImageFileMachineI386 or
  // kImageFileMachineAmd64.
  virtual std::uint16_t ProcessMachine() = 0;

  // Acting on files through handles. Every handle that these return is closed with CloseHandle.
  // CreateFileW: no security attributes, no template; kInvalidHandle when it fails.
  virtual Handle CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t creationDisposition,
                             std::uint32_t flagsAndAttributes) = 0;
  // ntdll's NtOpenFile on `name` relative to the folder `root`, with the object attributes
  // `objectAttributes` (OBJ_*); returns the NTSTATUS. `opened` is set only on success.
  // With FILE_DELETE_ON_CLOSE among `openOptions`, the object is deleted as the handle closes
  // (STATUS_CANNOT_DELETE for a read-only file).
  virtual std::int32_t NtOpenFile(Handle& opened, std::uint32_t access, Handle root,
                                  const std::wstring& name, std::uint32_t objectAttributes,
                                  std::uint32_t share, std::uint32_t openOptions) = 0;
  virtual bool GetFileInformationByHandle(Handle file, ByHandleFileInformation& information) = 0;
  // ntdll's NtQueryInformationFile with FileInternalInformation: the file's index on its volume
  // (its file ID); returns the NTSTATUS.
  virtual std::int32_t NtQueryInformationFile(Handle file, std::uint64_t& indexNumber) = 0;
  // GetFileInformationByHandleEx with FileAttributeTagInfo: the attributes.
  virtual bool GetFileAttributeTagInfo(Handle file, std::uint32_t& attributes) = 0;
  // GetFileInformationByHandleEx with FileIdBothDirectoryRestartInfo (`restart`) or
  // FileIdBothDirectoryInfo into a buffer of `bufferBytes`: the next entries of the folder's
  // listing, at least one when it succeeds. Fails with ERROR_NO_MORE_FILES at the end.
  virtual bool GetFileIdBothDirectoryInfo(Handle folder, bool restart, std::uint32_t bufferBytes,
                                          std::vector<DirectoryEntry>& entries) = 0;
  // SetFileInformationByHandle with FileBasicInfo: the times are left as they are (zero), the
  // attributes set to `attributes`.
  virtual bool SetFileBasicInfo(Handle file, std::uint32_t attributes) = 0;
  // SetFileInformationByHandle with FileDispositionInfoEx (`flags`) and with
  // FileDispositionInfo (DeleteFile = `deleteFile`).
  virtual bool SetFileDispositionInfoEx(Handle file, std::uint32_t flags) = 0;
  virtual bool SetFileDispositionInfo(Handle file, bool deleteFile) = 0;
  // GetFileSizeEx: the file's size in bytes.
  virtual bool GetFileSizeEx(Handle file, std::uint64_t& size) = 0;
  // ReadFile of `buffer.size()` bytes at `offset` (given in an OVERLAPPED on a synchronous
  // handle); `read` is how many came.
  virtual bool ReadFile(Handle file, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                        std::uint32_t& read) = 0;

  // Processes.
  virtual bool CreateProcessW(const ProcessStart& start, std::vector<wchar_t>& commandLine,
                              ProcessInformation& information) = 0;
  virtual std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  virtual bool CloseHandle(Handle handle) = 0;

  // advapi32: registry. Results are the LSTATUS codes.
  virtual std::int32_t RegOpenKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t options,
                                     std::uint32_t access, RegKey& opened) = 0;
  virtual std::int32_t RegCloseKey(RegKey key) = 0;
  virtual std::int32_t RegDeleteKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t view,
                                       std::uint32_t reserved) = 0;
  // RegEnumKeyExW: the name of the sub-key number `index` of `key`; ERROR_NO_MORE_ITEMS past the
  // last one. No class, no time.
  virtual std::int32_t RegEnumKeyExW(RegKey key, std::uint32_t index, std::wstring& name) = 0;
  // RegQueryValueExW of the value `name` of `key`: its type, and for REG_SZ and REG_EXPAND_SZ its
  // text without the terminating NULs (the text as stored, unexpanded).
  virtual std::int32_t RegQueryValueExW(RegKey key, const std::wstring& name, std::uint32_t& type,
                                        std::wstring& text) = 0;
  // RegLoadKeyW: the hive file `file` loaded as `root`\`subKey`; RegUnLoadKeyW unloads it. Both
  // need SeRestorePrivilege and SeBackupPrivilege enabled.
  virtual std::int32_t RegLoadKeyW(RegKey root, const std::wstring& subKey,
                                   const std::wstring& file) = 0;
  virtual std::int32_t RegUnLoadKeyW(RegKey root, const std::wstring& subKey) = 0;
  // Enables the privilege `name` ("SeRestorePrivilege", ...) in the process's token
  // (OpenProcessToken, LookupPrivilegeValueW, AdjustTokenPrivileges); the Windows error:
  // ERROR_NOT_ALL_ASSIGNED when the token does not hold it.
  virtual std::uint32_t EnablePrivilege(const std::wstring& name) = 0;

  // Libraries. LoadLibraryExW's file handle is always null; the module is never freed.
  virtual std::uint32_t GetSystemDirectoryW(std::vector<wchar_t>& buffer) = 0;
  virtual bool SetDllDirectoryW(const std::wstring& path) = 0;
  virtual Module LoadLibraryExW(const std::wstring& name, std::uint32_t flags) = 0;
  // Calls a SetDefaultDllDirectories entry.
  virtual bool CallSetDefaultDllDirectories(Procedure entry, std::uint32_t flags) = 0;

  // shell32, called through the entry that was looked up in it, and the environment.
  // The owner window is always null.
  virtual bool CallSHGetSpecialFolderPathW(Procedure entry, std::vector<wchar_t>& buffer, int csidl,
                                           bool create) = 0;
  virtual std::uint32_t GetEnvironmentVariableW(const std::wstring& name,
                                                std::vector<wchar_t>& buffer) = 0;
  // ExpandEnvironmentStringsW in the process's environment; empty text when it fails.
  virtual std::wstring ExpandEnvironmentStringsW(const std::wstring& text) = 0;
  // MultiByteToWideChar of `bytes` from `codePage`, no flags; empty text when it fails.
  virtual std::wstring MultiByteToWideChar(std::uint32_t codePage,
                                           const std::vector<std::uint8_t>& bytes) = 0;

  // Run-time lookup of an entry point and the one that the program calls through it.
  virtual Module GetModuleHandleW(const std::wstring& name) = 0;
  virtual Procedure GetProcAddress(Module module, const std::string& name) = 0;
  // Calls a GetNativeSystemInfo entry with a zeroed SYSTEM_INFO; returns wProcessorArchitecture.
  virtual std::uint16_t CallGetNativeSystemInfo(Procedure entry) = 0;

  // The existence test: boost::filesystem::exists on a path made from `path`. True for any file
  // type but "not found"; other errors of the status query are thrown as
  // boost::filesystem::filesystem_error.
  virtual bool Exists(const std::wstring& path) = 0;

  // Keeps Windows from showing error dialogs for this process (and the processes it starts).
  virtual void SuppressErrorDialogs() = 0;

  // The run's log, the console and what the log reports. A run without a switch calls none of
  // these.
  // WriteFile of `bytes`, synchronous, no overlapped record; `written` is what was written.
  virtual bool WriteFile(Handle file, const std::string& bytes, std::uint32_t& written) = 0;
  virtual bool FlushFileBuffers(Handle file) = 0;
  // The user's temporary folder, with its final "\", into `buffer`: the length copied, the
  // size needed (with the NUL) when the buffer is too small, 0 when it fails.
  virtual std::uint32_t GetTempPathW(std::vector<wchar_t>& buffer) = 0;
  // Milliseconds since Windows started, wrapping after 49.7 days.
  virtual std::uint32_t GetTickCount() = 0;
  virtual LocalTime GetLocalTime() = 0;
  // FormatMessageW from the system's table for `error`, without inserts, in the user's language;
  // empty text when there is no message.
  virtual std::wstring FormatMessageW(std::uint32_t error) = 0;
  // WriteFile of `bytes` to the standard output handle (GetStdHandle), a console or not.
  virtual bool WriteStandardOutput(const std::string& bytes) = 0;
  virtual bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode) = 0;
};

// The platform that the program talks to: the one that a ScopedPlatform installed, else
// DefaultPlatform().
Platform& Os();

// The real Windows platform in Windows builds. Host builds have no Windows and must install one.
Platform& DefaultPlatform();

// Installs `platform` for as long as the object lives, then restores the previous one.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

// Owns a kernel handle (process, thread) and closes it with CloseHandle.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle Get() const { return handle_; }
  Handle Release();
  void Reset();

 private:
  Handle handle_ = kNullHandle;
};

// Owns an opened registry key and closes it with RegCloseKey.
class UniqueRegKey {
 public:
  UniqueRegKey() = default;
  ~UniqueRegKey();
  UniqueRegKey(const UniqueRegKey&) = delete;
  UniqueRegKey& operator=(const UniqueRegKey&) = delete;

  // The address to hand to RegOpenKeyExW; the key must not hold a handle yet.
  RegKey& Receive() { return key_; }
  bool Valid() const { return key_ != 0; }
  RegKey Get() const { return key_; }

 private:
  RegKey key_ = 0;
};

}  // namespace kelvo::utilities::platform
