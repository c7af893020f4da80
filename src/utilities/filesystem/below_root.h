// Opening a file or folder of another account without following a link below that account's
// folder.
//
// Another user controls everything below their profile folder (or the AppData folder that they
// named): any folder on the way to a target may be a link (a junction, a symbolic link, a
// junction to an object-manager folder where a symbolic link of theirs names any path of the
// machine). A check of the names before an open by name is what such a link races, and a flag
// on the open protects its last part only. So the target is opened first, by its whole path,
// and then asked where it is: the path that Windows gives for the open handle
// (GetFinalPathNameByHandleW, long names) must be the final path of the root followed by the
// part below it, compared without regard to case. Links above the root (an administrator's
// junction for C:\Users) are in both and so are followed; a link anywhere below it makes the
// two differ, and the handle is closed unused. The handle that was checked is the one that the
// caller gets and uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utilities/platform/files.h"

namespace kelvo::utilities::filesystem {

// Whether `path` is a plain local drive path: "X:\" or "X:/" followed by anything, or
// "\\?\X:\". Every other form is refused: UNC paths ("\\host\share", "//host/share",
// "\\?\UNC\"), device and object-manager paths ("\\.\", "\\?\GLOBALROOT", "\??\"),
// and relative, drive-relative ("C:x") and rooted ("\x") paths.
bool IsLocalDrivePath(const std::wstring& path);

// The normal form of a local drive path: "X:\a\b", or "X:\" for a drive's root, with "/"
// turned to "\", repeated separators taken as one, "." and ".." resolved, and a "\\?\" in
// front taken off (it is added back at the open). nullopt when `path` is no local drive path
// ("X:\" or "X:/" first, after an optional "\\?\"), or when a ".." climbs above its drive.
std::optional<std::wstring> NormalDrivePath(const std::wstring& path);

// A path as a root and the part below it ("" for the root itself), both in the normal form.
struct RootedPath {
  std::wstring root;
  std::wstring below;
};

// `path` below `root` when it lies inside that folder (names compared without regard to
// case), else below its own drive's root: a path outside the user's folder is taken whole,
// with no link allowed anywhere on it. Both in the normal form.
RootedPath BelowRootOf(const std::wstring& root, const std::wstring& path);

// `root` and `below` joined with one "\" ("X:\" takes no second one).
std::wstring JoinBelow(const std::wstring& root, const std::wstring& below);

enum class BelowRoot {
  kOpened,   // the handle is the target's, reached without a link below the root
  kMissing,  // "file not found" or "path not found" on the root or the target
  kRefused,  // opened, but it is elsewhere: a link below the root led there (`finalPath`)
  kFailed,   // any other error (`error`)
};

struct OpenedBelowRoot {
  BelowRoot outcome = BelowRoot::kFailed;
  platform::UniqueFile file;  // kOpened only
  std::wstring finalPath;     // kOpened and kRefused: where the handle's object is
  std::uint32_t error = 0;    // kMissing and kFailed: the Windows error
};

// Opens `below` in the folder `root` (both in the normal form) with CreateFileW (OPEN_EXISTING,
// `access`, `share`, `flags` with SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION added, since a
// link may lead the open to a named pipe) through its "\\?\" form, and keeps the handle only when
// its final path is the root's final path followed by `below`. The root is opened first (read
// attributes, sharing everything, following links, identification only) for its final path, and
// stays open until the target is checked.
OpenedBelowRoot OpenBelowRoot(const std::wstring& root, const std::wstring& below,
                              std::uint32_t access, std::uint32_t share, std::uint32_t flags);

}  // namespace kelvo::utilities::filesystem
