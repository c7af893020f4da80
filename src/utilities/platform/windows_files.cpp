// The door to files and folders on real Windows.
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "utilities/platform/windows_doors.h"
#include "utilities/platform/windows_handles.h"

namespace kelvo::utilities::platform::windows {
namespace {

using NtOpenFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                            PIO_STATUS_BLOCK, ULONG, ULONG);

// ntdll's NtOpenFile, looked up once.
NtOpenFileFunction NtOpenFileEntry() {
  static const NtOpenFileFunction entry = NtdllEntry<NtOpenFileFunction>("NtOpenFile");
  return entry;
}

// FileDispositionInfoEx and its record, which the headers give only for Windows 10 targets; the
// program runs on Vista and later, where older systems refuse the class.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct FileDispositionInfoExRecord {
  DWORD Flags;
};

using NtQueryInformationFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                        FILE_INFORMATION_CLASS);
constexpr FILE_INFORMATION_CLASS kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);

// ntdll's NtQueryInformationFile, looked up once.
NtQueryInformationFileFunction NtQueryInformationFileEntry() {
  static const NtQueryInformationFileFunction entry =
      NtdllEntry<NtQueryInformationFileFunction>("NtQueryInformationFile");
  return entry;
}

constexpr NTSTATUS kStatusProcedureNotFound = static_cast<NTSTATUS>(0xC000007A);
constexpr NTSTATUS kStatusNameTooLong = static_cast<NTSTATUS>(0xC0000106);

}  // namespace

std::uint32_t WindowsFiles::GetLastError() { return ::GetLastError(); }

bool WindowsFiles::CopyFileW(const std::wstring& existing, const std::wstring& target,
                             bool failIfExists) {
  return ::CopyFileW(existing.c_str(), target.c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

bool WindowsFiles::MoveFileExW(const std::wstring& existing, const std::wstring& target,
                               std::uint32_t flags) {
  return ::MoveFileExW(existing.c_str(), target.c_str(), flags) != FALSE;
}

bool WindowsFiles::DeleteFileW(const std::wstring& path) {
  return ::DeleteFileW(path.c_str()) != FALSE;
}

std::wstring WindowsFiles::GetFullPathNameW(const std::wstring& path) {
  std::vector<wchar_t> buffer(kMaxPath, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) {
      return std::wstring();
    }
    if (n < buffer.size()) {
      return std::wstring(buffer.data(), n);
    }
    buffer.assign(n + 1, L'\0');
  }
}

std::wstring WindowsFiles::GetPrivateProfileStringW(const std::wstring& section,
                                                    const std::wstring& key,
                                                    const std::wstring& fallback,
                                                    std::uint32_t bufferUnits,
                                                    const std::wstring& file) {
  if (bufferUnits == 0) {
    return std::wstring();
  }
  std::vector<wchar_t> buffer(bufferUnits, L'\0');
  ::GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                             static_cast<DWORD>(buffer.size()), file.c_str());
  // The value is the text up to the first NUL, whatever was written.
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

UniqueFile WindowsFiles::CreateFileW(const std::wstring& path, std::uint32_t access,
                                     std::uint32_t share, std::uint32_t creationDisposition,
                                     std::uint32_t flagsAndAttributes) {
  return UniqueFile(
      *this, FromFileHandle(::CreateFileW(path.c_str(), access, share, nullptr, creationDisposition,
                                          flagsAndAttributes, nullptr)));
}

std::int32_t WindowsFiles::NtOpenFile(UniqueFile& opened, std::uint32_t access, Handle root,
                                      const std::wstring& name, std::uint32_t objectAttributes,
                                      std::uint32_t share, std::uint32_t openOptions) {
  const NtOpenFileFunction entry = NtOpenFileEntry();
  if (entry == nullptr) {
    return kStatusProcedureNotFound;
  }
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  if (bytes > 0xFFFE) {
    return kStatusNameTooLong;  // a UNICODE_STRING holds at most 32767 units
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(bytes);
  text.MaximumLength = static_cast<USHORT>(bytes);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, objectAttributes, ToHandle(root), nullptr);
  IO_STATUS_BLOCK status = {};
  HANDLE handle = nullptr;
  const NTSTATUS result = entry(&handle, access, &attributes, &status, share, openOptions);
  if (result >= 0) {
    opened = UniqueFile(*this, FromHandle(handle));
  }
  return result;
}

bool WindowsFiles::GetFileInformationByHandle(Handle file, ByHandleFileInformation& information) {
  BY_HANDLE_FILE_INFORMATION record = {};
  if (::GetFileInformationByHandle(ToHandle(file), &record) == FALSE) {
    return false;
  }
  information.attributes = record.dwFileAttributes;
  information.fileIndex =
      (static_cast<std::uint64_t>(record.nFileIndexHigh) << 32) | record.nFileIndexLow;
  information.numberOfLinks = record.nNumberOfLinks;
  return true;
}

std::int32_t WindowsFiles::NtQueryInformationFile(Handle file, std::uint64_t& indexNumber) {
  const NtQueryInformationFileFunction entry = NtQueryInformationFileEntry();
  if (entry == nullptr) {
    return kStatusProcedureNotFound;
  }
  IO_STATUS_BLOCK status = {};
  LARGE_INTEGER information = {};  // FILE_INTERNAL_INFORMATION: IndexNumber
  const NTSTATUS result =
      entry(ToHandle(file), &status, &information, sizeof(information), kFileInternalInformation);
  if (result >= 0) {
    indexNumber = static_cast<std::uint64_t>(information.QuadPart);
  }
  return result;
}

bool WindowsFiles::GetFileAttributeTagInfo(Handle file, std::uint32_t& attributes) {
  FILE_ATTRIBUTE_TAG_INFO information = {};
  if (::GetFileInformationByHandleEx(ToHandle(file), FileAttributeTagInfo, &information,
                                     sizeof(information)) == FALSE) {
    return false;
  }
  attributes = information.FileAttributes;
  return true;
}

bool WindowsFiles::GetFileIdBothDirectoryInfo(Handle folder, bool restart,
                                              std::uint32_t bufferBytes,
                                              std::vector<DirectoryEntry>& entries) {
  entries.clear();
  // FILE_ID_BOTH_DIR_INFO records are 8-byte aligned.
  std::vector<std::uint64_t> buffer((bufferBytes + 7) / 8, 0);
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  if (::GetFileInformationByHandleEx(
          ToHandle(folder), restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
          buffer.data(), size) == FALSE) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  const std::size_t nameOffset = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
  std::size_t offset = 0;
  for (;;) {
    // Every record and its name must lie inside what was written.
    if (offset + nameOffset > size) {
      break;
    }
    FILE_ID_BOTH_DIR_INFO record;
    std::memcpy(&record, bytes + offset, nameOffset);
    const std::size_t nameBytes = record.FileNameLength;
    if (offset + nameOffset + nameBytes > size) {
      break;
    }
    DirectoryEntry entry;
    entry.attributes = record.FileAttributes;
    entry.fileId = static_cast<std::uint64_t>(record.FileId.QuadPart);
    entry.name.resize(nameBytes / sizeof(wchar_t));
    std::memcpy(entry.name.data(), bytes + offset + nameOffset,
                entry.name.size() * sizeof(wchar_t));
    entries.push_back(std::move(entry));
    if (record.NextEntryOffset == 0) {
      break;
    }
    offset += record.NextEntryOffset;
  }
  return true;
}

bool WindowsFiles::SetFileBasicInfo(Handle file, std::uint32_t attributes) {
  FILE_BASIC_INFO information = {};
  information.FileAttributes = attributes;
  return ::SetFileInformationByHandle(ToHandle(file), FileBasicInfo, &information,
                                      sizeof(information)) != FALSE;
}

bool WindowsFiles::SetFileDispositionInfoEx(Handle file, std::uint32_t flags) {
  FileDispositionInfoExRecord information = {};
  information.Flags = flags;
  return ::SetFileInformationByHandle(ToHandle(file), kFileDispositionInfoEx, &information,
                                      sizeof(information)) != FALSE;
}

bool WindowsFiles::SetFileDispositionInfo(Handle file, bool deleteFile) {
  FILE_DISPOSITION_INFO information = {};
  information.DeleteFile = deleteFile ? TRUE : FALSE;
  return ::SetFileInformationByHandle(ToHandle(file), FileDispositionInfo, &information,
                                      sizeof(information)) != FALSE;
}

bool WindowsFiles::GetFileSizeEx(Handle file, std::uint64_t& size) {
  LARGE_INTEGER value = {};
  if (::GetFileSizeEx(ToHandle(file), &value) == FALSE) {
    return false;
  }
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool WindowsFiles::ReadFile(Handle file, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                            std::uint32_t& read) {
  OVERLAPPED position = {};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  const BOOL ok = ::ReadFile(ToHandle(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                             &count, &position);
  read = count;
  return ok != FALSE;
}

std::wstring WindowsFiles::GetFinalPathNameByHandleW(Handle file, std::uint32_t flags) {
  std::vector<wchar_t> buffer(kMaxPath, L'\0');
  for (;;) {
    // The length without the NUL when it fits; the size that it needs, NUL included, when not.
    const DWORD n = ::GetFinalPathNameByHandleW(ToHandle(file), buffer.data(),
                                                static_cast<DWORD>(buffer.size()), flags);
    if (n == 0) {
      return std::wstring();
    }
    if (n < buffer.size()) {
      return std::wstring(buffer.data(), n);
    }
    buffer.assign(n + 1, L'\0');
  }
}

bool WindowsFiles::WriteFile(Handle file, const std::string& bytes, std::uint32_t& written) {
  DWORD done = 0;
  const BOOL ok =
      ::WriteFile(ToHandle(file), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  written = done;
  return ok != FALSE;
}

bool WindowsFiles::FlushFileBuffers(Handle file) {
  return ::FlushFileBuffers(ToHandle(file)) != FALSE;
}

bool WindowsFiles::CloseHandle(Handle handle) { return ::CloseHandle(ToHandle(handle)) != FALSE; }

bool WindowsFiles::Exists(const std::wstring& path) {
  return boost::filesystem::exists(boost::filesystem::path(path));
}

}  // namespace kelvo::utilities::platform::windows
