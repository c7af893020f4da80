#include "utilities/filesystem/directory_tree.h"

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utilities/platform/platform.h"

namespace kelvo::utilities::filesystem {
namespace {

namespace os = kelvo::utilities::platform;

const std::wstring kExtendedPrefix = L"\\\\?\\";
const std::wstring kExtendedUncPrefix = L"\\\\?\\UNC\\";

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool Has(std::uint32_t attributes, std::uint32_t bit) { return (attributes & bit) != 0; }

// Every folder and entry is opened for these, sharing everything: the walk reads what the object
// is, clears read-only and deletes it, all through its handle.
constexpr std::uint32_t kEntryAccess =
    os::kDelete | os::kFileReadAttributes | os::kFileWriteAttributes | os::kSynchronize;
constexpr std::uint32_t kShareAll = os::kFileShareRead | os::kFileShareWrite | os::kFileShareDelete;
constexpr std::uint32_t kOpenOptions =
    os::kFileOpenReparsePoint | os::kFileOpenForBackupIntent | os::kFileSynchronousIoNonalert;

// Enough for some 200 entries of usual names per listing call.
constexpr std::uint32_t kListingBytes = 64 * 1024;

// How an object is deleted through its handle. POSIX semantics take the name away at once, and
// read-only is ignored; systems before Windows 10 1709 (and file systems without it) refuse that
// class, and the classic disposition deletes the object when its last handle closes.
class Deleter {
 public:
  // Clears read-only on the object that `file` holds, when `attributes` has it, and in
  // `attributes`.
  static bool MakeWritable(const os::UniqueHandle& file, std::uint32_t& attributes) {
    if (!Has(attributes, os::kFileAttributeReadonly)) {
      return true;
    }
    std::uint32_t writable =
        attributes & ~(os::kFileAttributeReadonly | os::kFileAttributeDirectory |
                       os::kFileAttributeReparsePoint);
    if (writable == 0) {
      writable = os::kFileAttributeNormal;
    }
    if (!os::Os().SetFileBasicInfo(file.Get(), writable)) {
      return false;
    }
    attributes &= ~os::kFileAttributeReadonly;
    return true;
  }

  // Deletes the object that `file` holds, made writable first.
  bool Delete(const os::UniqueHandle& file, std::uint32_t attributes) {
    if (!MakeWritable(file, attributes)) {
      return false;
    }
    if (!classicOnly_) {
      if (os::Os().SetFileDispositionInfoEx(
              file.Get(), os::kFileDispositionFlagDelete | os::kFileDispositionFlagPosixSemantics |
                              os::kFileDispositionFlagIgnoreReadonlyAttribute)) {
        return true;
      }
      const std::uint32_t error = os::Os().GetLastError();
      if (error != os::kErrorInvalidParameter && error != os::kErrorNotSupported &&
          error != os::kErrorInvalidFunction) {
        return false;
      }
      classicOnly_ = true;
    }
    return os::Os().SetFileDispositionInfo(file.Get(), true);
  }

 private:
  bool classicOnly_ = false;
};

// One folder being walked: its handle, its identity, and what its listing last gave.
struct Level {
  os::UniqueHandle folder;
  os::ByHandleFileInformation identity;
  std::vector<os::DirectoryEntry> entries;
  std::size_t next = 0;
  bool started = false;  // the listing has been asked for once
};

// Opens `entry`, listed in `parent`, relative to the parent's handle and without following a
// link; the handle only when the object opened is the one that the listing named (same file ID)
// and of the kind that it named (link, folder or file).
std::optional<os::UniqueHandle> OpenListed(const Level& parent, const os::DirectoryEntry& entry,
                                           os::ByHandleFileInformation& information) {
  const bool link = Has(entry.attributes, os::kFileAttributeReparsePoint);
  const bool folder = !link && Has(entry.attributes, os::kFileAttributeDirectory);
  os::Handle opened = os::kInvalidHandle;
  const std::int32_t status =
      os::Os().NtOpenFile(opened, kEntryAccess | (folder ? os::kFileListDirectory : 0),
                          parent.folder.Get(), entry.name, os::kObjCaseInsensitive, kShareAll,
                          kOpenOptions | (folder ? os::kFileDirectoryFile : 0) |
                              (link || folder ? 0 : os::kFileNonDirectoryFile));
  if (status < 0) {
    return std::nullopt;
  }
  os::UniqueHandle handle(opened);
  // The file ID and the attributes, each for little: GetFileInformationByHandle would also ask
  // the volume for its serial number every time, which costs more than all the rest (under Wine,
  // several times the walk by names). An entry opened relative to its folder's handle, without
  // following a link, is on its folder's volume; the file ID tells the rest.
  if (os::Os().NtQueryInformationFile(handle.Get(), information.fileIndex) < 0 ||
      !os::Os().GetFileAttributeTagInfo(handle.Get(), information.attributes)) {
    return std::nullopt;
  }
  const std::uint32_t kind = os::kFileAttributeReparsePoint | os::kFileAttributeDirectory;
  if (information.fileIndex != entry.fileId ||
      (information.attributes & kind) != (entry.attributes & kind)) {
    return std::nullopt;  // not what was listed: left alone
  }
  return handle;
}

// The walk keeps its own stack of levels, so that the depth of a tree is bounded by memory and
// not by the thread's stack. Every handle is closed on every way out.
bool DeleteTree(os::UniqueHandle root, const os::ByHandleFileInformation& rootIdentity) {
  Deleter deleter;
  std::vector<Level> levels;
  levels.push_back(Level{std::move(root), rootIdentity, {}, 0, false});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      const bool first = !level.started;
      level.started = true;
      level.next = 0;
      if (!os::Os().GetFileIdBothDirectoryInfo(level.folder.Get(), first, kListingBytes,
                                               level.entries)) {
        // The end of the listing; a listing without "." and ".." (as at a drive's root) ends at
        // once, "file not found", when the folder is empty.
        const std::uint32_t error = os::Os().GetLastError();
        if (error != os::kErrorNoMoreFiles && !(first && error == os::kErrorFileNotFound)) {
          return false;
        }
        Level done = std::move(level);
        levels.pop_back();
        if (!deleter.Delete(done.folder, done.identity.attributes)) {
          return false;
        }
        continue;
      }
      if (level.entries.empty()) {
        return false;  // a listing that gives nothing and does not end
      }
    }
    const os::DirectoryEntry entry = std::move(level.entries[level.next++]);
    if (IsDotEntry(entry.name.c_str())) {
      continue;
    }
    os::ByHandleFileInformation information;
    std::optional<os::UniqueHandle> handle = OpenListed(level, entry, information);
    if (!handle) {
      return false;
    }
    if (Has(information.attributes, os::kFileAttributeDirectory) &&
        !Has(information.attributes, os::kFileAttributeReparsePoint)) {
      // A folder is made writable as it is entered, so that nothing keeps its entries either.
      if (!Deleter::MakeWritable(*handle, information.attributes)) {
        return false;
      }
      levels.push_back(
          Level{std::move(*handle), information, {}, 0, false});  // `level` is stale now
    } else if (!deleter.Delete(*handle, information.attributes)) {
      return false;  // a link goes as a link, a file as a file
    }
  }
  return true;
}

}  // namespace

std::wstring ToExtendedLengthPath(const std::wstring& path) {
  if (StartsWith(path, kExtendedPrefix)) {
    return path;
  }
  const std::wstring full = os::Os().GetFullPathNameW(path);
  if (full.empty() || StartsWith(full, L"\\\\.\\")) {
    return full;  // a device path is taken as it is
  }
  if (StartsWith(full, L"\\\\")) {
    return kExtendedUncPrefix + full.substr(2);
  }
  return kExtendedPrefix + full;
}

bool IsDotEntry(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

bool DeleteDirectoryTree(const wchar_t* path) {
  // The starting folder is named by the "\\?\" form of its path, so that no path is too long.
  const std::wstring folder = ToExtendedLengthPath(path);
  if (folder.empty()) {
    return false;
  }
  // Opened without following a link; what it is, is read through the handle.
  os::UniqueHandle root(os::Os().CreateFileW(
      folder, kEntryAccess | os::kFileListDirectory, kShareAll, os::kOpenExisting,
      os::kFileFlagBackupSemantics | os::kFileFlagOpenReparsePoint));
  if (root.Get() == os::kInvalidHandle) {
    return false;
  }
  os::ByHandleFileInformation identity;
  if (!os::Os().GetFileInformationByHandle(root.Get(), identity)) {
    return false;
  }
  if (Has(identity.attributes, os::kFileAttributeReparsePoint)) {
    return Deleter().Delete(root, identity.attributes);  // removed as a link
  }
  if (!Has(identity.attributes, os::kFileAttributeDirectory) ||
      !Deleter::MakeWritable(root, identity.attributes)) {
    return false;
  }
  return DeleteTree(std::move(root), identity);
}

}  // namespace kelvo::utilities::filesystem
