#include "utilities/filesystem/below_root.h"

#include <string_view>
#include <utility>
#include <vector>

#include "utilities/platform/machine.h"
#include "utilities/text/compare.h"

namespace kelvo::utilities::filesystem {
namespace {

namespace os = kelvo::utilities::platform;

using text::EqualsNoCase;
using text::StartsWith;
using text::StartsWithNoCase;

const std::wstring kExtendedPrefix = L"\\\\?\\";

// FILE_NAME_NORMALIZED | VOLUME_NAME_DOS: long names, the drive letter's form.
constexpr std::uint32_t kFinalPathFlags = 0;

// The open goes through whatever a link below the root leads to before its final path is known:
// a named pipe that the user serves may be at its end. Every open here lets such a server
// identify this process at most, never act as it (files and folders ignore the flags).
constexpr std::uint32_t kIdentifyOnly = os::kSecuritySqosPresent | os::kSecurityIdentification;

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring DriveRoot(const std::wstring& path) { return path.substr(0, 2) + L"\\"; }

// How a folder on the way to a missing target is opened: to list it, sharing everything,
// following links (a link shows in its final path), identification only.
constexpr std::uint32_t kLookAccess =
    os::kFileListDirectory | os::kFileReadAttributes | os::kSynchronize;
constexpr std::uint32_t kLookShare =
    os::kFileShareRead | os::kFileShareWrite | os::kFileShareDelete;

// The listing's buffer: one call holds a folder of a few hundred entries.
constexpr std::uint32_t kListingBytes = 16 * 1024;

bool IsNotFound(std::uint32_t error) {
  return error == os::kErrorFileNotFound || error == os::kErrorPathNotFound;
}

OpenedBelowRoot Failed(std::uint32_t error) {
  OpenedBelowRoot result;
  result.outcome = BelowRoot::kFailed;
  result.error = error;
  return result;
}

// The parts of `below`, split at each "\\".
std::vector<std::wstring_view> PartsOf(std::wstring_view below) {
  std::vector<std::wstring_view> parts;
  std::size_t start = 0;
  while (start <= below.size()) {
    std::size_t end = below.find(L'\\', start);
    if (end == std::wstring_view::npos) end = below.size();
    parts.push_back(below.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// After the open of `below` in `root` failed with `error`, "not found": whether it is missing.
// The folders on its way are tried from the nearest upward; the first that opens decides.
OpenedBelowRoot LookForMissing(const std::wstring& root, const std::wstring& rootFinal,
                               const std::wstring& below, std::uint32_t error) {
  os::Files& files = os::Os().files;
  const std::vector<std::wstring_view> parts = PartsOf(below);
  for (std::size_t count = parts.size(); count-- > 0;) {
    // The folder that holds part `count`: the root and the parts before it.
    const std::wstring_view prefix =
        count == 0 ? std::wstring_view()
                   : std::wstring_view(below).substr(
                         0, static_cast<std::size_t>(parts[count - 1].data() - below.data()) +
                                parts[count - 1].size());
    const std::wstring part(prefix);
    const os::UniqueFile folder(files.CreateFileW(kExtendedPrefix + JoinBelow(root, part),
                                                  kLookAccess, kLookShare, os::kOpenExisting,
                                                  os::kFileFlagBackupSemantics | kIdentifyOnly));
    if (!folder.Valid()) {
      const std::uint32_t failed = files.GetLastError();
      if (IsNotFound(failed) && count > 0) continue;  // not there either: one folder up
      return Failed(failed);
    }
    const std::wstring where = files.GetFinalPathNameByHandleW(folder.Get(), kFinalPathFlags);
    if (where.empty()) return Failed(files.GetLastError());
    if (!EqualsNoCase(where, JoinBelow(rootFinal, part))) {
      OpenedBelowRoot refused;
      refused.outcome = BelowRoot::kRefused;
      refused.finalPath = where;
      return refused;
    }
    std::uint32_t listError = 0;
    switch (NameInFolder(folder.Get(), std::wstring(parts[count]), listError)) {
      case Listed::kNotThere: {
        OpenedBelowRoot missing;
        missing.outcome = BelowRoot::kMissing;
        missing.error = error;
        return missing;
      }
      case Listed::kThere:
        return Failed(error);  // there, but not to be opened: never missing
      case Listed::kFailed:
        break;
    }
    return Failed(listError);
  }
  return Failed(error);  // not reached: the root's own open decides at `count` 0
}

}  // namespace

bool IsLocalDrivePath(const std::wstring& path) {
  std::wstring_view rest = path;
  if (StartsWith(rest, kExtendedPrefix)) {
    rest.remove_prefix(kExtendedPrefix.size());
    return rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
  }
  return rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && IsSeparator(rest[2]);
}

namespace {

// Whether Win32 reads `part` the same wherever it stands in a path: it drops one trailing dot
// from a part that a separator follows, and every trailing dot and space from the last part; a
// part that ends otherwise than in a letter or in one dot after one is read by its place.
bool ReadsTheSameEverywhere(std::wstring_view part) {
  const auto odd = [](wchar_t c) { return c == L'.' || c == L' '; };
  if (part.empty() || part == L"." || part == L"..") return true;
  if (part.back() == L' ') return false;
  if (part.back() != L'.') return true;
  return part.size() >= 2 && !odd(part[part.size() - 2]);
}

}  // namespace

std::optional<std::wstring> NormalDrivePath(const std::wstring& path) {
  std::wstring_view rest = path;
  const bool extended = StartsWith(rest, kExtendedPrefix);
  if (extended) {
    // Windows takes it literally: only a path that is already in the normal form names what the
    // normal form does.
    rest.remove_prefix(kExtendedPrefix.size());
    const std::wstring literal(rest);
    const std::optional<std::wstring> normal = NormalDrivePath(literal);
    if (!normal) return std::nullopt;
    if (*normal == literal || (literal.size() > 3 && *normal + L"\\" == literal)) return normal;
    return std::nullopt;
  }
  if (rest.size() < 3 || !IsDriveLetter(rest[0]) || rest[1] != L':' || !IsSeparator(rest[2])) {
    return std::nullopt;
  }
  std::vector<std::wstring_view> parts;
  std::size_t start = 3;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::wstring_view part = rest.substr(start, end - start);
    start = end + 1;
    if (!ReadsTheSameEverywhere(part)) return std::nullopt;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (parts.empty()) return std::nullopt;  // above the drive: no folder has that name
      parts.pop_back();
      continue;
    }
    if (part.back() == L'.') part.remove_suffix(1);  // "Roaming." is "Roaming"
    parts.push_back(part);
  }
  std::wstring normal(rest.substr(0, 2));
  normal += L"\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) normal += L"\\";
    normal += parts[i];
  }
  return normal;
}

RootedPath BelowRootOf(const std::wstring& root, const std::wstring& path) {
  if (root.empty()) return RootedPath{DriveRoot(path), path.substr(3)};
  if (EqualsNoCase(path, root)) return RootedPath{root, std::wstring()};
  const std::wstring folder = root.back() == L'\\' ? root : root + L"\\";
  if (StartsWithNoCase(path, folder)) return RootedPath{root, path.substr(folder.size())};
  return RootedPath{DriveRoot(path), path.substr(3)};
}

std::wstring JoinBelow(const std::wstring& root, const std::wstring& below) {
  if (below.empty()) return root;
  return root.back() == L'\\' ? root + below : root + L"\\" + below;
}

Listed NameInFolder(os::Handle folder, const std::wstring& name, std::uint32_t& error) {
  os::Files& files = os::Os().files;
  std::vector<os::DirectoryEntry> entries;
  for (bool first = true;; first = false) {
    if (!files.GetFileIdBothDirectoryInfo(folder, first, kListingBytes, entries)) {
      const std::uint32_t failed = files.GetLastError();
      if (failed == os::kErrorNoMoreFiles || (first && failed == os::kErrorFileNotFound)) {
        return Listed::kNotThere;
      }
      error = failed;
      return Listed::kFailed;
    }
    if (entries.empty()) {  // a listing that gives nothing and does not end
      error = os::kErrorInvalidFunction;
      return Listed::kFailed;
    }
    for (const os::DirectoryEntry& entry : entries) {
      if (EqualsNoCase(entry.name, name)) return Listed::kThere;
    }
  }
}

OpenedBelowRoot OpenBelowRoot(const std::wstring& root, const std::wstring& below,
                              std::uint32_t access, std::uint32_t share, std::uint32_t flags) {
  if (below.empty()) {
    OpenedBelowRoot result;
    result.outcome = BelowRoot::kTheRoot;
    return result;
  }
  os::Files& files = os::Os().files;
  const os::UniqueFile top(
      files.CreateFileW(kExtendedPrefix + root, os::kFileReadAttributes,
                        os::kFileShareRead | os::kFileShareWrite | os::kFileShareDelete,
                        os::kOpenExisting, os::kFileFlagBackupSemantics | kIdentifyOnly));
  // A root that cannot be opened, even "not found" (a drive of another logon), is not looked at.
  if (!top.Valid()) return Failed(files.GetLastError());
  const std::wstring rootFinal = files.GetFinalPathNameByHandleW(top.Get(), kFinalPathFlags);
  if (rootFinal.empty()) return Failed(files.GetLastError());

  os::UniqueFile target(files.CreateFileW(kExtendedPrefix + JoinBelow(root, below), access, share,
                                          os::kOpenExisting, flags | kIdentifyOnly));
  if (!target.Valid()) {
    const std::uint32_t error = files.GetLastError();
    if (!IsNotFound(error)) return Failed(error);
    return LookForMissing(root, rootFinal, below, error);
  }
  OpenedBelowRoot result;
  result.finalPath = files.GetFinalPathNameByHandleW(target.Get(), kFinalPathFlags);
  if (result.finalPath.empty()) {
    result.error = files.GetLastError();
    result.outcome = BelowRoot::kFailed;  // an open object is never taken as missing
    return result;
  }
  if (!EqualsNoCase(result.finalPath, JoinBelow(rootFinal, below))) {
    result.outcome = BelowRoot::kRefused;  // closed unused as `target` goes
    return result;
  }
  result.outcome = BelowRoot::kOpened;
  result.file = std::move(target);
  return result;
}

}  // namespace kelvo::utilities::filesystem
