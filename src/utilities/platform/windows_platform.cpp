// The real Platform: each member is one Win32 call with the arguments it is given.
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "utilities/platform/platform.h"

namespace kelvo::utilities::platform {
namespace {

// The wchar_t buffers and strings below go straight to the W calls and into UNICODE_STRING, whose
// length is counted in bytes as units times sizeof(wchar_t); this holds only while both types are
// the same size.
static_assert(sizeof(wchar_t) == sizeof(WCHAR), "UTF-16 code units are wchar_t");
#ifndef _WIN64
// Checked only on 32-bit builds. CreateProcessW reads the record's cb field, which is set from
// sizeof at startup, so a wrong layout would make that size disagree with the record Windows
// reads.
static_assert(sizeof(STARTUPINFOW) == 68, "32-bit STARTUPINFOW is 68 bytes");
#endif

// The three predefined roots map from the program's own constants to the Windows values. Every
// other value is taken as an HKEY that RegOpenKeyExW stored into a RegKey below, so converting it
// back gives the same key.
HKEY ToHkey(RegKey key) {
  switch (key) {
    case kHkeyCurrentUser:
      return HKEY_CURRENT_USER;
    case kHkeyLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case kHkeyUsers:
      return HKEY_USERS;
    default:
      return reinterpret_cast<HKEY>(key);
  }
}

// These are plain casts both ways, so a Handle holds the Windows handle's bits unchanged and
// ToHandle(FromHandle(h)) gives h back.
HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// Converts a Windows handle, with INVALID_HANDLE_VALUE as it is.
Handle FromFileHandle(HANDLE handle) {
  // CreateFileW reports failure with INVALID_HANDLE_VALUE rather than null. Mapping it here lets
  // callers compare against kInvalidHandle instead of a Windows value.
  return handle == INVALID_HANDLE_VALUE ? kInvalidHandle : FromHandle(handle);
}

// An entry point of ntdll, or null. ntdll is in every process, loaded from the system folder
// before the program's first instruction.
template <typename Function>
Function NtdllEntry(const char* name) {
  // GetModuleHandleW only finds a module that is already loaded and adds no reference, so nothing
  // has to be freed afterwards. A name that GetProcAddress cannot find comes back as a null
  // Function.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // GetProcAddress returns FARPROC, which is a function pointer of another type, so the result
  // passes through void* before it becomes Function.
  return ntdll != nullptr
             ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)))
             : nullptr;
}

using NtOpenFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                            PIO_STATUS_BLOCK, ULONG, ULONG);

// ntdll's NtOpenFile, looked up once.
NtOpenFileFunction NtOpenFileEntry() {
  // A function-local static is initialised once, and that initialisation is thread-safe. A null
  // result is kept too, so later calls do not look the entry up again.
  static const NtOpenFileFunction entry = NtdllEntry<NtOpenFileFunction>("NtOpenFile");
  return entry;
}

// FileDispositionInfoEx and its record, which the headers give only for Windows 10 targets; the
// program runs on Vista and later, where older systems refuse the class.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
// The record is a single DWORD of flags. SetFileDispositionInfoEx passes it with this size.
struct FileDispositionInfoExRecord {
  DWORD Flags;
};

using NtQueryInformationFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                        FILE_INFORMATION_CLASS);
// This is the information class that asks for the file's index number. NtQueryInformationFile
// reads it into a single LARGE_INTEGER.
constexpr FILE_INFORMATION_CLASS kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);

// ntdll's NtQueryInformationFile, looked up once.
NtQueryInformationFileFunction NtQueryInformationFileEntry() {
  // As with NtOpenFileEntry, the look-up happens once and a null result is kept.
  static const NtQueryInformationFileFunction entry =
      NtdllEntry<NtQueryInformationFileFunction>("NtQueryInformationFile");
  return entry;
}

// These statuses are returned by this class itself when ntdll is not called. Cast to NTSTATUS they
// are negative, so a success test of status >= 0 treats them as failures.
constexpr NTSTATUS kStatusProcedureNotFound = static_cast<NTSTATUS>(0xC000007A);
constexpr NTSTATUS kStatusNameTooLong = static_cast<NTSTATUS>(0xC0000106);

// Each override forwards to the Win32 call of the same name. It turns std strings and vectors into
// pointers and sizes, and turns BOOL into bool. Buffers belong to the callers and are sized by
// them.
class WindowsPlatform final : public Platform {
 public:
  // A null module means the running executable. When the path does not fit, Windows returns the
  // buffer's size, so a result equal to buffer.size() means the path was cut short.
  std::uint32_t GetModuleFileNameW(std::vector<wchar_t>& buffer) override {
    return ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  }

  bool CopyFileW(const std::wstring& existing, const std::wstring& target,
                 bool failIfExists) override {
    return ::CopyFileW(existing.c_str(), target.c_str(), failIfExists ? TRUE : FALSE) != FALSE;
  }

  // The fallback is copied when the key is missing. The result counts the units copied, not
  // counting the terminating null.
  std::uint32_t GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                         const std::wstring& fallback, std::vector<wchar_t>& buffer,
                                         const std::wstring& file) override {
    return ::GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                                      static_cast<DWORD>(buffer.size()), file.c_str());
  }

  // When the buffer is too small, the call returns the size it needs, counting the null. For
  // example, a 300-unit result in a smaller buffer returns 301, the buffer grows to 302, and the
  // second pass returns 300, which is below 302.
  std::wstring GetFullPathNameW(const std::wstring& path) override {
    std::vector<wchar_t> buffer(kMaxPath, L'\0');
    for (;;) {
      DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                   nullptr);
      // Zero means the call failed. The empty string stands for that, and GetLastError gives the
      // cause.
      if (n == 0) {
        return std::wstring();
      }
      // A result below the buffer's size means the text fit, and n then excludes the null.
      if (n < buffer.size()) {
        return std::wstring(buffer.data(), n);
      }
      buffer.assign(n + 1, L'\0');
    }
  }

  // The value must be read before any other Win32 call on the same thread overwrites it.
  std::uint32_t GetLastError() override { return ::GetLastError(); }

  bool MoveFileExW(const std::wstring& existing, const std::wstring& target,
                   std::uint32_t flags) override {
    return ::MoveFileExW(existing.c_str(), target.c_str(), flags) != FALSE;
  }

  bool DeleteFileW(const std::wstring& path) override {
    return ::DeleteFileW(path.c_str()) != FALSE;
  }

  std::uint32_t GetCurrentProcessId() override { return ::GetCurrentProcessId(); }

  // This is decided at compile time and gives the machine type of this build, not of the system.
  // The system's native architecture comes from CallGetNativeSystemInfo.
  std::uint16_t ProcessMachine() override {
#ifdef _WIN64
    return kImageFileMachineAmd64;
#else
    return kImageFileMachineI386;
#endif
  }

  // No security attributes or template file are passed. Failure comes back as kInvalidHandle.
  Handle CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) override {
    return FromFileHandle(::CreateFileW(path.c_str(), access, share, nullptr, creationDisposition,
                                        flagsAndAttributes, nullptr));
  }

  std::int32_t NtOpenFile(Handle& opened, std::uint32_t access, Handle root,
                          const std::wstring& name, std::uint32_t objectAttributes,
                          std::uint32_t share, std::uint32_t openOptions) override {
    // Without the entry, the method returns kStatusProcedureNotFound and leaves opened untouched.
    const NtOpenFileFunction entry = NtOpenFileEntry();
    if (entry == nullptr) {
      return kStatusProcedureNotFound;
    }
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    // UNICODE_STRING lengths are USHORT byte counts. For example, 32768 units make 65536 bytes,
    // which would wrap to 0.
    if (bytes > 0xFFFE) {
      return kStatusNameTooLong;  // a UNICODE_STRING holds at most 32767 units
    }
    UNICODE_STRING text;
    // The name is passed as input only. MaximumLength equals Length because no terminating null is
    // counted.
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(bytes);
    text.MaximumLength = static_cast<USHORT>(bytes);
    OBJECT_ATTRIBUTES attributes;
    // A zero root becomes a null RootDirectory, so the name must then be a full NT path. Otherwise
    // the name is taken relative to the open folder handle.
    InitializeObjectAttributes(&attributes, &text, objectAttributes, ToHandle(root), nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE handle = nullptr;
    const NTSTATUS result = entry(&handle, access, &attributes, &status, share, openOptions);
    // An NTSTATUS of zero or above is success. On failure, opened keeps the caller's value.
    if (result >= 0) {
      opened = FromHandle(handle);
    }
    return result;
  }

  bool GetFileInformationByHandle(Handle file, ByHandleFileInformation& information) override {
    BY_HANDLE_FILE_INFORMATION record = {};
    if (::GetFileInformationByHandle(ToHandle(file), &record) == FALSE) {
      return false;
    }
    information.attributes = record.dwFileAttributes;
    // The high and low halves join into one 64-bit index. For example, high 0x1 and low 0x2 give
    // 0x100000002. Only the attributes and the index are copied.
    information.fileIndex =
        (static_cast<std::uint64_t>(record.nFileIndexHigh) << 32) | record.nFileIndexLow;
    return true;
  }

  std::int32_t NtQueryInformationFile(Handle file, std::uint64_t& indexNumber) override {
    const NtQueryInformationFileFunction entry = NtQueryInformationFileEntry();
    if (entry == nullptr) {
      return kStatusProcedureNotFound;
    }
    IO_STATUS_BLOCK status = {};
    // FILE_INTERNAL_INFORMATION holds only this one value, so a LARGE_INTEGER of that size serves
    // as the record. indexNumber is set only on success.
    LARGE_INTEGER information = {};  // FILE_INTERNAL_INFORMATION: IndexNumber
    const NTSTATUS result =
        entry(ToHandle(file), &status, &information, sizeof(information), kFileInternalInformation);
    if (result >= 0) {
      indexNumber = static_cast<std::uint64_t>(information.QuadPart);
    }
    return result;
  }

  // The reparse tag that this class also returns is dropped. Only the attributes are copied.
  bool GetFileAttributeTagInfo(Handle file, std::uint32_t& attributes) override {
    FILE_ATTRIBUTE_TAG_INFO information = {};
    if (::GetFileInformationByHandleEx(ToHandle(file), FileAttributeTagInfo, &information,
                                       sizeof(information)) == FALSE) {
      return false;
    }
    attributes = information.FileAttributes;
    return true;
  }

  bool GetFileIdBothDirectoryInfo(Handle folder, bool restart, std::uint32_t bufferBytes,
                                  std::vector<DirectoryEntry>& entries) override {
    // The list is cleared first, so a failed call leaves it empty.
    entries.clear();
    // FILE_ID_BOTH_DIR_INFO records are 8-byte aligned.
    std::vector<std::uint64_t> buffer((bufferBytes + 7) / 8, 0);
    // The size is rounded up to whole 8-byte words. For example, 100 requested bytes become 13
    // words, which is 104 bytes.
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    // With restart, the listing starts again from the first entry; without it, the listing goes on
    // where the handle's last call stopped. The end of the listing also comes back as false.
    if (::GetFileInformationByHandleEx(
            ToHandle(folder), restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
            buffer.data(), size) == FALSE) {
      return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    // This is the size of the record's fixed part, which ends where the name begins.
    const std::size_t nameOffset = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
    std::size_t offset = 0;
    for (;;) {
      // Every record and its name must lie inside what was written.
      if (offset + nameOffset > size) {
        break;
      }
      FILE_ID_BOTH_DIR_INFO record;
      // Only the fixed part is copied into the local record, so nothing past the bounds checked
      // just above is read.
      std::memcpy(&record, bytes + offset, nameOffset);
      const std::size_t nameBytes = record.FileNameLength;
      if (offset + nameOffset + nameBytes > size) {
        break;
      }
      DirectoryEntry entry;
      entry.attributes = record.FileAttributes;
      entry.fileId = static_cast<std::uint64_t>(record.FileId.QuadPart);
      // FileNameLength counts bytes, and the name has no terminating null. For example, 10 bytes
      // make 5 units.
      entry.name.resize(nameBytes / sizeof(wchar_t));
      std::memcpy(entry.name.data(), bytes + offset + nameOffset,
                  entry.name.size() * sizeof(wchar_t));
      entries.push_back(std::move(entry));
      // A NextEntryOffset of zero marks the last record. Any other value is counted from this
      // record's start.
      if (record.NextEntryOffset == 0) {
        break;
      }
      offset += record.NextEntryOffset;
    }
    return true;
  }

  bool SetFileBasicInfo(Handle file, std::uint32_t attributes) override {
    // The time fields stay zero, which tells Windows to leave the file's times unchanged, so only
    // the attributes are set.
    FILE_BASIC_INFO information = {};
    information.FileAttributes = attributes;
    return ::SetFileInformationByHandle(ToHandle(file), FileBasicInfo, &information,
                                        sizeof(information)) != FALSE;
  }

  bool SetFileDispositionInfoEx(Handle file, std::uint32_t flags) override {
    FileDispositionInfoExRecord information = {};
    information.Flags = flags;
    return ::SetFileInformationByHandle(ToHandle(file), kFileDispositionInfoEx, &information,
                                        sizeof(information)) != FALSE;
  }

  // Setting the flag marks the file for deletion when its last handle closes. The handle must have
  // been opened with DELETE access.
  bool SetFileDispositionInfo(Handle file, bool deleteFile) override {
    FILE_DISPOSITION_INFO information = {};
    information.DeleteFile = deleteFile ? TRUE : FALSE;
    return ::SetFileInformationByHandle(ToHandle(file), FileDispositionInfo, &information,
                                        sizeof(information)) != FALSE;
  }

  bool GetFileSizeEx(Handle file, std::uint64_t& size) override {
    LARGE_INTEGER value = {};
    if (::GetFileSizeEx(ToHandle(file), &value) == FALSE) {
      return false;
    }
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
  }

  bool ReadFile(Handle file, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                std::uint32_t& read) override {
    OVERLAPPED position = {};
    // The offset is split into halves. For example, 0x100000010 gives OffsetHigh 1 and Offset
    // 0x10. On a synchronous handle, the read starts there.
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    const BOOL ok = ::ReadFile(ToHandle(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                               &count, &position);
    // The count is stored even when the call fails. A success with fewer bytes than buffer.size()
    // means the end of the file was reached.
    read = count;
    return ok != FALSE;
  }

  bool CreateProcessW(const ProcessStart& start, std::vector<wchar_t>& commandLine,
                      ProcessInformation& information) override {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    // With a null application name, the first token of the writable command line names the
    // program. CreateProcessW may change that buffer. The environment and current folder are the
    // parent's.
    BOOL ok = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr,
                               start.inheritHandles ? TRUE : FALSE, start.creationFlags, nullptr,
                               nullptr, &startup, &created);
    if (ok == FALSE) {
      return false;
    }
    // Both handles belong to the caller, who must close each one with CloseHandle.
    information.process = FromHandle(created.hProcess);
    information.thread = FromHandle(created.hThread);
    return true;
  }

  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override {
    // The wait result (signalled, timed out or failed) is returned unchanged.
    return ::WaitForSingleObject(ToHandle(handle), milliseconds);
  }

  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

  bool CloseHandle(Handle handle) override { return ::CloseHandle(ToHandle(handle)) != FALSE; }

  std::int32_t RegOpenKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t options,
                             std::uint32_t access, RegKey& opened) override {
    HKEY key = nullptr;
    LSTATUS status = ::RegOpenKeyExW(ToHkey(root), subKey.c_str(), options, access, &key);
    // On failure, opened is set to zero, which does not stand for any key.
    opened = status == ERROR_SUCCESS ? reinterpret_cast<RegKey>(key) : 0;
    return status;
  }

  // A predefined root passes through ToHkey as its Windows value.
  std::int32_t RegCloseKey(RegKey key) override { return ::RegCloseKey(ToHkey(key)); }

  std::int32_t RegDeleteKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t view,
                               std::uint32_t reserved) override {
    // view carries the registry view bits. RegDeleteKeyExW removes only a key that has no subkeys.
    return ::RegDeleteKeyExW(ToHkey(root), subKey.c_str(), view, reserved);
  }

  std::int32_t RegEnumKeyExW(RegKey key, std::uint32_t index, std::wstring& name) override {
    // A key's name has at most 255 units.
    std::vector<wchar_t> buffer(256, L'\0');
    // length goes in as the capacity, counting the null, and comes back as the name's units
    // without it. Past the last index, the call returns ERROR_NO_MORE_ITEMS.
    DWORD length = static_cast<DWORD>(buffer.size());
    const LSTATUS status = ::RegEnumKeyExW(ToHkey(key), index, buffer.data(), &length, nullptr,
                                           nullptr, nullptr, nullptr);
    name = status == ERROR_SUCCESS ? std::wstring(buffer.data(), length) : std::wstring();
    return status;
  }

  std::int32_t RegQueryValueExW(RegKey key, const std::wstring& name, std::uint32_t& type,
                                std::wstring& text) override {
    text.clear();
    std::vector<BYTE> data(512);
    for (;;) {
      DWORD kind = 0;
      DWORD size = static_cast<DWORD>(data.size());
      const LSTATUS status =
          ::RegQueryValueExW(ToHkey(key), name.c_str(), nullptr, &kind, data.data(), &size);
      type = kind;
      // ERROR_MORE_DATA sets size to the bytes needed, and the size check ensures the buffer grows
      // on each pass. For example, a 700-byte value fails once with the 512-byte buffer, which
      // then grows to 700.
      if (status == ERROR_MORE_DATA && size > data.size()) {
        data.assign(size, 0);  // a value that grew meanwhile only costs one more pass
        continue;
      }
      // Only string types fill text. Other types return their type and status with empty text.
      if (status == ERROR_SUCCESS && (kind == REG_SZ || kind == REG_EXPAND_SZ)) {
        // size counts bytes, so an odd last byte is dropped. Trailing nulls are removed whether or
        // not the value was stored with them.
        text.assign(size / sizeof(wchar_t), L'\0');
        std::memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
      }
      return status;
    }
  }

  std::int32_t RegLoadKeyW(RegKey root, const std::wstring& subKey,
                           const std::wstring& file) override {
    // The calling process must have SE_RESTORE_NAME and SE_BACKUP_NAME enabled. EnablePrivilege
    // below turns on one privilege per name.
    return ::RegLoadKeyW(ToHkey(root), subKey.c_str(), file.c_str());
  }

  std::int32_t RegUnLoadKeyW(RegKey root, const std::wstring& subKey) override {
    return ::RegUnLoadKeyW(ToHkey(root), subKey.c_str());
  }

  std::uint32_t EnablePrivilege(const std::wstring& name) override {
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                            &opened)) {
      return ::GetLastError();
    }
    // The closer closes the token on every return after OpenProcessToken succeeds.
    struct TokenCloser {
      HANDLE token;
      ~TokenCloser() { ::CloseHandle(token); }
    } const closer{opened};
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueW(nullptr, name.c_str(), &privileges.Privileges[0].Luid)) {
      return ::GetLastError();
    }
    if (!::AdjustTokenPrivileges(opened, FALSE, &privileges, 0, nullptr, nullptr)) {
      return ::GetLastError();
    }
    // AdjustTokenPrivileges succeeds even when it enables nothing, so the last error decides. Zero
    // means the privilege was enabled.
    return ::GetLastError();  // ERROR_NOT_ALL_ASSIGNED when the token lacks it
  }

  std::uint32_t GetSystemDirectoryW(std::vector<wchar_t>& buffer) override {
    // The result is the units copied without the null, or the size needed when the buffer is too
    // small.
    return ::GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  }

  bool SetDllDirectoryW(const std::wstring& path) override {
    // An empty path takes the current folder out of the DLL search. The string is never null here,
    // so this call does not restore the default search.
    return ::SetDllDirectoryW(path.c_str()) != FALSE;
  }

  Module LoadLibraryExW(const std::wstring& name, std::uint32_t flags) override {
    return reinterpret_cast<Module>(::LoadLibraryExW(name.c_str(), nullptr, flags));
  }

  bool CallSetDefaultDllDirectories(Procedure entry, std::uint32_t flags) override {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    // entry must point to a function with this exact signature, which the caller looked up.
    return reinterpret_cast<SetDefaultDllDirectoriesFunction>(entry)(flags) != FALSE;
  }

  bool CallSHGetSpecialFolderPathW(Procedure entry, std::vector<wchar_t>& buffer, int csidl,
                                   bool create) override {
    using SHGetSpecialFolderPathWFunction = BOOL(WINAPI*)(HWND, LPWSTR, int, BOOL);
    // The shell writes up to MAX_PATH units; the callers' buffers are at least that long.
    if (buffer.size() < MAX_PATH) {
      return false;
    }
    // With create set, the shell makes the folder when it is missing.
    return reinterpret_cast<SHGetSpecialFolderPathWFunction>(entry)(nullptr, buffer.data(), csidl,
                                                                    create ? TRUE : FALSE) != FALSE;
  }

  std::uint32_t GetEnvironmentVariableW(const std::wstring& name,
                                        std::vector<wchar_t>& buffer) override {
    // The result is the units copied without the null, or the size needed, counting the null, when
    // the buffer is too small.
    return ::GetEnvironmentVariableW(name.c_str(), buffer.data(),
                                     static_cast<DWORD>(buffer.size()));
  }

  std::wstring ExpandEnvironmentStringsW(const std::wstring& text) override {
    std::vector<wchar_t> buffer(kMaxPath, L'\0');
    for (;;) {
      // The result counts the null, so a result up to the buffer's size means the text fit. For
      // example, a 400-unit result in a smaller buffer grows the buffer to 400, and the next pass
      // fits.
      const DWORD n = ::ExpandEnvironmentStringsW(text.c_str(), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::wstring();
      if (n <= buffer.size()) return std::wstring(buffer.data());
      buffer.assign(n, L'\0');
    }
  }

  std::wstring MultiByteToWideChar(std::uint32_t codePage,
                                   const std::vector<std::uint8_t>& bytes) override {
    if (bytes.empty()) return std::wstring();
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    // The first pass with no output only measures. The length is passed explicitly, so a zero byte
    // in the input becomes a zero unit in the text. With flags 0, invalid input does not make the
    // call fail.
    const int n = ::MultiByteToWideChar(codePage, 0, data, length, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    const int done = ::MultiByteToWideChar(codePage, 0, data, length, &text[0], n);
    text.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
    return text;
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
    // This gives the system's processor architecture, not the build's machine type from
    // ProcessMachine.
    return info.wProcessorArchitecture;
  }

  bool Exists(const std::wstring& path) override {
    // This is the throwing overload: errors other than "not found" come out as
    // boost::filesystem::filesystem_error.
    return boost::filesystem::exists(boost::filesystem::path(path));
  }

  void SuppressErrorDialogs() override {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  }

  bool WriteFile(Handle file, const std::string& bytes, std::uint32_t& written) override {
    DWORD done = 0;
    const BOOL ok =
        ::WriteFile(ToHandle(file), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    // The count is stored even on failure, and a success may still write fewer bytes than given.
    written = done;
    return ok != FALSE;
  }

  bool FlushFileBuffers(Handle file) override {
    return ::FlushFileBuffers(ToHandle(file)) != FALSE;
  }

  std::uint32_t GetTempPathW(std::vector<wchar_t>& buffer) override {
    // The path Windows returns ends with a backslash. The result is its length without the null,
    // or the size needed.
    return ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }

  // The 32-bit millisecond count wraps after about 49.7 days. Unsigned differences still hold
  // across one wrap.
  std::uint32_t GetTickCount() override { return ::GetTickCount(); }

  LocalTime GetLocalTime() override {
    SYSTEMTIME now = {};
    ::GetLocalTime(&now);
    // Only whole seconds are copied. Milliseconds and the day of the week are dropped.
    LocalTime time;
    time.year = now.wYear;
    time.month = now.wMonth;
    time.day = now.wDay;
    time.hour = now.wHour;
    time.minute = now.wMinute;
    time.second = now.wSecond;
    return time;
  }

  std::wstring FormatMessageW(std::uint32_t error) override {
    // System messages are a line or two; a longer one fails and the caller goes without it.
    std::vector<wchar_t> buffer(512, L'\0');
    // The mask makes Windows ignore ordinary line breaks in the message text. Language 0 uses
    // Windows' default choice of language.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, error, 0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    // n counts units without the null and is 0 on failure, so both a failure and a result that
    // fills the buffer give an empty string.
    return std::wstring(buffer.data(), n < buffer.size() ? n : 0);
  }

  bool WriteStandardOutput(const std::string& bytes) override {
    DWORD written = 0;
    // The bytes are written as they are, with no conversion. When the process has no standard
    // output, the call fails and false is returned.
    return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
                       static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
  }

  bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode) override {
    DWORD code = 0;
    const BOOL ok = ::GetExitCodeProcess(ToHandle(process), &code);
    // While the process is still running, the code read is STILL_ACTIVE.
    exitCode = code;
    return ok != FALSE;
  }
};

}  // namespace

// There is one instance for the whole run, made on the first call.
Platform& DefaultPlatform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace kelvo::utilities::platform

// Stack protection's guard and failure handler, which -fstack-protector-strong compiles every
// protected function against (in place of libssp's, which the link would otherwise bring in).
// libssp sets its guard through CryptoAPI: that loads rsaenh, crypt32 and bcrypt, and with them
// user32, before the program has limited its library search, and it made each run some 30 ms
// longer under Wine. This guard mixes the sources that Windows compilers use for their own stack
// cookie (clock, counters, process and thread IDs, the stack's address), all from kernel32, which
// loads nothing. Neither function may itself be protected: the set-up changes the guard that its
// own frame would be checked against, and the handler runs on a damaged stack.
extern "C" {

// The guard is zero until SetStackGuard runs. The used and externally_visible attributes keep the
// symbol present under this exact name for the protected functions.
__attribute__((used, externally_visible)) std::uintptr_t __stack_chk_guard = 0;

__attribute__((used, externally_visible, noreturn, no_stack_protector)) void __stack_chk_fail() {
  // Writing sizeof minus one leaves out the string's terminating null.
  static const char kMessage[] = "*** stack smashing detected ***: terminated\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
  ::TerminateProcess(::GetCurrentProcess(), 0xC0000409);  // STATUS_STACK_BUFFER_OVERRUN
  // Control never returns from TerminateProcess, which matches the noreturn promise to the
  // compiler.
  __builtin_unreachable();
}

}  // extern "C"

namespace {

// Priority 101 is the earliest that GCC allows for user constructors, so the guard is set before
// constructors of later priority run.
__attribute__((constructor(101), no_stack_protector)) void SetStackGuard() {
  FILETIME time = {};
  ::GetSystemTimeAsFileTime(&time);
  LARGE_INTEGER counter = {};
  ::QueryPerformanceCounter(&counter);
  // The two halves of the clock in FILETIME form one 64-bit value.
  std::uint64_t mix = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) ^ time.dwLowDateTime;
  mix ^= static_cast<std::uint64_t>(counter.QuadPart);
  // The counter is XORed in a second time, shifted, so its fast-changing low bits also reach the
  // high half.
  mix ^= static_cast<std::uint64_t>(counter.QuadPart) << 32;
  // The process and thread IDs are shifted into different bit ranges so they do not cancel each
  // other.
  mix ^= static_cast<std::uint64_t>(::GetCurrentProcessId()) << 16;
  mix ^= static_cast<std::uint64_t>(::GetCurrentThreadId()) << 40;
  mix ^= ::GetTickCount64();
  // The address of a local variable adds the stack's position to the mix.
  mix ^= reinterpret_cast<std::uintptr_t>(&time);
  // Its first byte in memory stays zero, as in libssp's fallback guard: a string copy stops at
  // a zero, so it cannot write the guard back and go on past it.
  mix ^= mix >> 32;
  // The fold before this line keeps the high half's bits in a 32-bit uintptr_t, which the cast
  // would otherwise cut off. The mask then zeroes the lowest byte, which comes first in memory on
  // x86.
  __stack_chk_guard = static_cast<std::uintptr_t>(mix) & ~static_cast<std::uintptr_t>(0xff);
  // A mix that cancels to zero would equal the initial guard. The fixed value used instead also
  // has a zero low byte.
  if (__stack_chk_guard == 0) {
    __stack_chk_guard = static_cast<std::uintptr_t>(0xff0a0d00);
  }
}

}  // namespace
