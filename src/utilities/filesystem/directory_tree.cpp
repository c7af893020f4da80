#include "utilities/filesystem/directory_tree.h"

#include <cwchar>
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

// Removes a link itself, never what it points at.
bool RemoveLink(const std::wstring& path, std::uint32_t attributes) {
  return Has(attributes, os::kFileAttributeDirectory) ? os::Os().RemoveDirectoryW(path)
                                                      : os::Os().DeleteFileW(path);
}

bool RemoveFile(const std::wstring& path, std::uint32_t attributes) {
  if (Has(attributes, os::kFileAttributeReadonly)) {
    os::Os().WChmod(path, os::kSIWrite);
  }
  return os::Os().DeleteFileW(path);
}

// One folder being walked: its path, its open search and the entry that the search last gave.
struct Level {
  std::wstring folder;
  os::UniqueFindHandle search;
  os::FindData entry;
  bool entryPending;
};

// Starts listing `folder`; false when it cannot be listed. A listing without "." and ".." (as
// at a drive's root) has no first entry when the folder is empty: that folder is removed at once.
bool Descend(std::vector<Level>& levels, const std::wstring& folder) {
  os::FindData first;
  os::UniqueFindHandle search(os::Os().FindFirstFileW(folder + L"\\*", first));
  if (!search.Valid()) {
    return os::Os().GetLastError() == os::kErrorFileNotFound && os::Os().RemoveDirectoryW(folder);
  }
  levels.push_back(Level{folder, std::move(search), std::move(first), true});
  return true;
}

// The walk keeps its own stack of levels, so that the depth of a tree is bounded by memory and
// not by the thread's stack. Every open search is closed on every way out.
bool DeleteTree(const std::wstring& root) {
  std::vector<Level> levels;
  if (!Descend(levels, root)) {
    return false;
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.entryPending) {
      if (!os::Os().FindNextFileW(level.search.Get(), level.entry)) {
        if (os::Os().GetLastError() != os::kErrorNoMoreFiles) {
          return false;
        }
        level.search.Close();
        const std::wstring folder = std::move(level.folder);
        levels.pop_back();
        if (!os::Os().RemoveDirectoryW(folder)) {
          return false;
        }
        continue;
      }
    }
    level.entryPending = false;

    if (IsDotEntry(level.entry.name.c_str())) {
      continue;
    }
    const std::wstring path = level.folder + L"\\" + level.entry.name;
    const std::uint32_t attributes = level.entry.attributes;
    if (Has(attributes, os::kFileAttributeReparsePoint)) {
      if (!RemoveLink(path, attributes)) {
        return false;
      }
    } else if (Has(attributes, os::kFileAttributeDirectory)) {
      if (!Descend(levels, path)) {  // `level` is not used past this point
        return false;
      }
    } else if (!RemoveFile(path, attributes)) {
      return false;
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
  // The walk uses the "\\?\" form, so that no path in the tree is too long.
  const std::wstring folder = ToExtendedLengthPath(path);
  if (folder.empty()) {
    return false;
  }
  const std::uint32_t attributes = os::Os().GetFileAttributesW(folder);
  if (attributes == os::kInvalidFileAttributes) {
    return false;
  }
  if (Has(attributes, os::kFileAttributeReparsePoint)) {
    return RemoveLink(folder, attributes);
  }
  if (!Has(attributes, os::kFileAttributeDirectory)) {
    return false;
  }
  return DeleteTree(folder);
}

}  // namespace kelvo::utilities::filesystem
