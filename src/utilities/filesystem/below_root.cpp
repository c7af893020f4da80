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

// What an open that failed leaves: missing only for the two errors that say so.
OpenedBelowRoot NotOpened(std::uint32_t error) {
  OpenedBelowRoot result;
  result.outcome = error == os::kErrorFileNotFound || error == os::kErrorPathNotFound
                       ? BelowRoot::kMissing
                       : BelowRoot::kFailed;
  result.error = error;
  return result;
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

std::optional<std::wstring> NormalDrivePath(const std::wstring& path) {
  std::wstring_view rest = path;
  if (StartsWith(rest, kExtendedPrefix)) rest.remove_prefix(kExtendedPrefix.size());
  if (rest.size() < 3 || !IsDriveLetter(rest[0]) || rest[1] != L':' || !IsSeparator(rest[2])) {
    return std::nullopt;
  }
  std::vector<std::wstring_view> parts;
  std::size_t start = 3;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::wstring_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (parts.empty()) return std::nullopt;  // above the drive: no folder has that name
      parts.pop_back();
      continue;
    }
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
  if (EqualsNoCase(path, root)) return RootedPath{root, std::wstring()};
  const std::wstring folder = root.back() == L'\\' ? root : root + L"\\";
  if (StartsWithNoCase(path, folder)) return RootedPath{root, path.substr(folder.size())};
  return RootedPath{DriveRoot(path), path.substr(3)};
}

std::wstring JoinBelow(const std::wstring& root, const std::wstring& below) {
  if (below.empty()) return root;
  return root.back() == L'\\' ? root + below : root + L"\\" + below;
}

OpenedBelowRoot OpenBelowRoot(const std::wstring& root, const std::wstring& below,
                              std::uint32_t access, std::uint32_t share, std::uint32_t flags) {
  os::Files& files = os::Os().files;
  const os::UniqueFile top(
      files.CreateFileW(kExtendedPrefix + root, os::kFileReadAttributes,
                        os::kFileShareRead | os::kFileShareWrite | os::kFileShareDelete,
                        os::kOpenExisting, os::kFileFlagBackupSemantics | kIdentifyOnly));
  if (!top.Valid()) return NotOpened(files.GetLastError());
  const std::wstring rootFinal = files.GetFinalPathNameByHandleW(top.Get(), kFinalPathFlags);
  if (rootFinal.empty()) return NotOpened(files.GetLastError());

  os::UniqueFile target(files.CreateFileW(kExtendedPrefix + JoinBelow(root, below), access, share,
                                          os::kOpenExisting, flags | kIdentifyOnly));
  if (!target.Valid()) return NotOpened(files.GetLastError());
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
