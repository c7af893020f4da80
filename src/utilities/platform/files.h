// The door to files and folders: kernel32's file calls, the two ntdll calls of the walk, and the
// existence test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utilities/platform/unique.h"
#include "utilities/platform/values.h"

namespace kelvo::utilities::platform {

class Files;

// A file or folder handle, as CreateFileW and NtOpenFile give it; closed with CloseHandle.
struct FileTraits {
  using Door = Files;
  using Value = Handle;
  static constexpr Value kInvalid = kInvalidHandle;
  static void Close(Files& files, Handle handle) noexcept;
};
using UniqueFile = Unique<FileTraits>;

class Files {
 public:
  virtual ~Files() = default;

  // The error of the last call on this door that failed and sets one (not the NT calls).
  virtual std::uint32_t GetLastError() = 0;

  virtual bool CopyFileW(const std::wstring& existing, const std::wstring& target,
                         bool failIfExists) = 0;
  // MoveFileExW with `flags` (MOVEFILE_*); without MOVEFILE_REPLACE_EXISTING it fails when the
  // target exists.
  virtual bool MoveFileExW(const std::wstring& existing, const std::wstring& target,
                           std::uint32_t flags) = 0;
  virtual bool DeleteFileW(const std::wstring& path) = 0;
  // The full path; empty text when the call fails.
  virtual std::wstring GetFullPathNameW(const std::wstring& path) = 0;
  // GetPrivateProfileStringW into a buffer of `bufferUnits` units: the text that it writes there,
  // up to its first NUL (a value that does not fit is cut, as Windows cuts it).
  virtual std::wstring GetPrivateProfileStringW(const std::wstring& section,
                                                const std::wstring& key,
                                                const std::wstring& fallback,
                                                std::uint32_t bufferUnits,
                                                const std::wstring& file) = 0;

  // Acting on files through handles.
  // CreateFileW: no security attributes, no template; an invalid owner when it fails.
  virtual UniqueFile CreateFileW(const std::wstring& path, std::uint32_t access,
                                 std::uint32_t share, std::uint32_t creationDisposition,
                                 std::uint32_t flagsAndAttributes) = 0;
  // ntdll's NtOpenFile on `name` relative to the folder `root`, with the object attributes
  // `objectAttributes` (OBJ_*); returns the NTSTATUS. `opened` is set only on success.
  // With FILE_DELETE_ON_CLOSE among `openOptions`, the object is deleted as the handle closes
  // (STATUS_CANNOT_DELETE for a read-only file).
  virtual std::int32_t NtOpenFile(UniqueFile& opened, std::uint32_t access, Handle root,
                                  const std::wstring& name, std::uint32_t objectAttributes,
                                  std::uint32_t share, std::uint32_t openOptions) = 0;
  virtual bool GetFileInformationByHandle(Handle file, ByHandleFileInformation& information) = 0;
  // ntdll's NtQueryInformationFile with FileInternalInformation: the file's index on its volume
  // (its file ID); returns the NTSTATUS, and sets no last error.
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
  // GetFinalPathNameByHandleW with `flags` (FILE_NAME_* | VOLUME_NAME_*): the path that the
  // object behind `file` has now, as its file system names it; empty text when the call fails.
  virtual std::wstring GetFinalPathNameByHandleW(Handle file, std::uint32_t flags) = 0;
  // SetEndOfFile: the file ends where the handle stands (at its start, before any write).
  virtual bool SetEndOfFile(Handle file) = 0;
  // WriteFile of `bytes`, synchronous, no overlapped record; `written` is what was written.
  virtual bool WriteFile(Handle file, const std::string& bytes, std::uint32_t& written) = 0;
  virtual bool FlushFileBuffers(Handle file) = 0;
  // Called by UniqueFile only.
  virtual bool CloseHandle(Handle handle) = 0;

  // The existence test: boost::filesystem::exists on a path made from `path`. True for any file
  // type but "not found"; other errors of the status query are thrown as
  // boost::filesystem::filesystem_error.
  virtual bool Exists(const std::wstring& path) = 0;
};

inline void FileTraits::Close(Files& files, Handle handle) noexcept { files.CloseHandle(handle); }

}  // namespace kelvo::utilities::platform
