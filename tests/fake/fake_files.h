// The fake machine's door to files and folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utilities/platform/files.h"

namespace kelvo::testing {

namespace os = kelvo::utilities::platform;

class FakeMachine;

class FakeFiles final : public os::Files {
 public:
  explicit FakeFiles(FakeMachine& machine) : machine_(machine) {}
  FakeFiles(const FakeFiles&) = delete;
  FakeFiles& operator=(const FakeFiles&) = delete;

  // The machine's one last error, which the processes door reads too.
  std::uint32_t GetLastError() override;
  bool CopyFileW(const std::wstring& existing, const std::wstring& target,
                 bool failIfExists) override;
  bool MoveFileExW(const std::wstring& existing, const std::wstring& target,
                   std::uint32_t flags) override;
  bool DeleteFileW(const std::wstring& path) override;
  std::wstring GetFullPathNameW(const std::wstring& path) override;
  std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                        const std::wstring& fallback, std::uint32_t bufferUnits,
                                        const std::wstring& file) override;
  os::UniqueFile CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t creationDisposition,
                             std::uint32_t flagsAndAttributes) override;
  std::int32_t NtOpenFile(os::UniqueFile& opened, std::uint32_t access, os::Handle root,
                          const std::wstring& name, std::uint32_t objectAttributes,
                          std::uint32_t share, std::uint32_t openOptions) override;
  bool GetFileInformationByHandle(os::Handle file,
                                  os::ByHandleFileInformation& information) override;
  std::int32_t NtQueryInformationFile(os::Handle file, std::uint64_t& indexNumber) override;
  bool GetFileAttributeTagInfo(os::Handle file, std::uint32_t& attributes) override;
  bool GetFileIdBothDirectoryInfo(os::Handle folder, bool restart, std::uint32_t bufferBytes,
                                  std::vector<os::DirectoryEntry>& entries) override;
  bool SetFileBasicInfo(os::Handle file, std::uint32_t attributes) override;
  bool SetFileDispositionInfoEx(os::Handle file, std::uint32_t flags) override;
  bool SetFileDispositionInfo(os::Handle file, bool deleteFile) override;
  // A file's bytes are the units of its content, each cut to its low byte.
  bool GetFileSizeEx(os::Handle file, std::uint64_t& size) override;
  bool ReadFile(os::Handle file, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                std::uint32_t& read) override;
  // The path that the object has now, in the "\\?\" form; its object is the link's target when
  // the handle was opened through a link.
  std::wstring GetFinalPathNameByHandleW(os::Handle file, std::uint32_t flags) override;
  // The fake's handles write at the file's end: SetEndOfFile empties the file, as it does on a
  // handle that stands at its start.
  bool SetEndOfFile(os::Handle file) override;
  bool WriteFile(os::Handle file, const std::string& bytes, std::uint32_t& written) override;
  bool FlushFileBuffers(os::Handle file) override;
  // Closes any handle of the machine, as Windows' CloseHandle does.
  bool CloseHandle(os::Handle handle) override;
  bool Exists(const std::wstring& path) override;

 private:
  // CreateFileW and NtOpenFile, handing out the handle that the owner then takes.
  os::Handle CreateFileHandle(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes);
  std::int32_t NtOpenHandle(os::Handle& opened, std::uint32_t access, os::Handle root,
                            const std::wstring& name, std::uint32_t objectAttributes,
                            std::uint32_t share, std::uint32_t openOptions);
  // CreateFileW with CREATE_NEW or CREATE_ALWAYS.
  os::Handle CreateNamedFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes);

  FakeMachine& machine_;
};

}  // namespace kelvo::testing
