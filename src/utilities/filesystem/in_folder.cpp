#include "utilities/filesystem/in_folder.h"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "utilities/filesystem/below_root.h"
#include "utilities/filesystem/directory_tree.h"
#include "utilities/platform/machine.h"
#include "utilities/text/compare.h"

namespace kelvo::utilities::filesystem {
namespace {

namespace os = kelvo::utilities::platform;

using text::EqualsNoCase;
using text::StartsWith;

// FILE_NAME_NORMALIZED | VOLUME_NAME_DOS: long names, the drive letter's form.
constexpr std::uint32_t kFinalPathFlags = 0;

constexpr std::uint32_t kShareAll = os::kFileShareRead | os::kFileShareWrite | os::kFileShareDelete;

OpenedInFolder Failed(std::uint32_t error) {
  OpenedInFolder result;
  result.outcome = InFolder::kFailed;
  result.error = error;
  return result;
}

OpenedInFolder Missing() {
  OpenedInFolder result;
  result.outcome = InFolder::kMissing;
  return result;
}

// An open by path that found nothing on its way, or a name that no folder can hold.
bool NotFound(std::uint32_t error) {
  return error == os::kErrorFileNotFound || error == os::kErrorPathNotFound ||
         error == os::kErrorInvalidName;
}

// A name looked for in a folder that is not in it: not there, or one that no folder can hold.
bool NotIn(std::int32_t status) {
  return status == os::kStatusObjectNameNotFound || status == os::kStatusObjectNameInvalid;
}

// The length of the volume's root at the front of `path`, its last separator included: "\\?\C:\"
// or "\\?\UNC\host\share\". 0 for any other form (a device, "\\.\", "\\?\GLOBALROOT"), which is
// not looked into.
std::size_t RootLength(std::wstring_view path) {
  if (!StartsWith(path, L"\\\\?\\")) return 0;
  std::size_t at = 4;
  // A share is named by two parts after "UNC\", a drive by its letter and colon.
  std::size_t parts = 1;
  if (path.size() >= at + 4 && EqualsNoCase(path.substr(at, 4), L"UNC\\")) {
    at += 4;
    parts = 2;
  } else if (path.size() < at + 3 || path[at + 1] != L':' || path[at + 2] != L'\\') {
    return 0;
  }
  for (; parts > 0; --parts) {
    const std::size_t separator = path.find(L'\\', at);
    if (separator == std::wstring_view::npos || separator == at) return 0;
    at = separator + 1;
  }
  return at;
}

}  // namespace

OpenedInFolder OpenInFolder(const os::UniqueFile& folder, const std::wstring& name,
                            std::uint32_t access, std::uint32_t share) {
  os::Files& files = os::Os().files;
  os::UniqueFile opened;
  const std::int32_t status = files.NtOpenFile(opened, access, folder.Get(), name,
                                               os::kObjCaseInsensitive, share, kInFolderOptions);
  if (NotIn(status)) return Missing();
  if (status < 0) return Failed(ErrorOfStatus(status));
  const std::wstring folderFinal = files.GetFinalPathNameByHandleW(folder.Get(), kFinalPathFlags);
  if (folderFinal.empty()) return Failed(files.GetLastError());
  OpenedInFolder result;
  result.finalPath = files.GetFinalPathNameByHandleW(opened.Get(), kFinalPathFlags);
  if (result.finalPath.empty()) {
    result.error = files.GetLastError();
    return result;  // an open object is never taken as missing
  }
  if (!EqualsNoCase(result.finalPath, JoinBelow(folderFinal, name))) {
    result.outcome = InFolder::kRefused;  // closed unused as `opened` goes
    return result;
  }
  result.outcome = InFolder::kOpened;
  result.file = std::move(opened);
  return result;
}

OpenedInFolder OpenOwnPath(const std::wstring& path, std::uint32_t access, std::uint32_t share) {
  os::Files& files = os::Os().files;
  const std::size_t rootLength = RootLength(path);
  if (rootLength == 0) return Failed(os::kErrorInvalidName);
  // The parts after the root, and where each begins.
  std::vector<std::wstring> parts;
  std::vector<std::size_t> starts;
  for (std::size_t at = rootLength; at < path.size();) {
    std::size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    if (end > at) {
      parts.push_back(path.substr(at, end - at));
      starts.push_back(at);
    }
    at = end + 1;
  }
  if (parts.empty()) return Failed(os::kErrorInvalidName);  // a volume's root is no target
  std::uint32_t firstError = 0;
  // The folder that holds part `next`, then the folders above it.
  for (std::size_t next = parts.size(); next-- > 0;) {
    // Named without a separator at its end, but for a volume's root.
    std::size_t length = starts[next];
    while (length > rootLength && path[length - 1] == L'\\') --length;
    const os::UniqueFile folder(files.CreateFileW(path.substr(0, length), kWayFolderAccess,
                                                  kShareAll, os::kOpenExisting, kWayFolderFlags));
    if (!folder.Valid()) {
      const std::uint32_t error = files.GetLastError();
      if (!NotFound(error) || next == 0) return Failed(error);
      if (firstError == 0) firstError = error;
      continue;
    }
    if (next + 1 == parts.size()) return OpenInFolder(folder, parts[next], access, share);
    // A folder above: the next name on the way is looked for, and nothing more.
    os::UniqueFile probe;
    const std::int32_t status =
        files.NtOpenFile(probe, os::kFileReadAttributes | os::kSynchronize, folder.Get(),
                         parts[next], os::kObjCaseInsensitive, kShareAll, kInFolderOptions);
    if (NotIn(status)) return Missing();
    return Failed(status < 0 ? ErrorOfStatus(status) : firstError);
  }
  return Failed(firstError);
}

}  // namespace kelvo::utilities::filesystem
