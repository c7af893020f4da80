// Opening a file or folder of another account without following a link below that account's
// root.
//
// The root is what an administrator set: the user's profile folder (ProfileImagePath), or, for
// a path outside it, its drive's root; never a value that the user wrote (their AppData, a
// profile's Path), which are parts below a root like any other. Everything below the root is the
// user's to control: any folder on the way to a target may be a link (a junction, a symbolic
// link, a junction to an object-manager folder where a symbolic link of theirs names any path of
// the machine). A check of the names before an open by name is what such a link races, and a
// flag on the open protects its last part only. So the target is opened first, by its whole
// path, and then asked where it is: the path that Windows gives for the open handle
// (GetFinalPathNameByHandleW, long names) must be the final path of the root followed by the
// part below it, compared without regard to case. Links above the root (an administrator's
// junction for C:\Users) are in both and so are followed; a link anywhere below it makes the
// two differ, and the handle is closed unused. The handle that was checked is the one that the
// caller gets and uses. The root itself is never the target: an empty part below is refused.
//
// What this guarantees: a handle handed over is the object at the root's final path plus the
// part below, as the file system names it at the moment of the check. It says nothing of what
// the root's own path leads to (an administrator's choice), and a swap after the check changes
// nothing, since the checked handle is the one used.
//
// "Missing" is a finding about a folder that was looked into: the nearest existing folder on
// the way, opened and checked by the same rule, does not list the next name. An open that fails
// with "not found" says only that this account, in its logon session, could not reach the path
// (a drive letter of another logon, a link that leads where this account cannot go): that is a
// failure, never missing.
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

// The normal form of a local drive path, as Win32 reads it (GetFullPathNameW): "X:\a\b", or "X:\"
// for a drive's root, with "/" turned to "\", repeated separators taken as one, "." and ".."
// resolved, and a part's one trailing dot dropped ("Roaming." is "Roaming"). nullopt when `path`
// is no local drive path ("X:\" or "X:/" first, after an optional "\\?\"), when a ".." climbs
// above its drive, or when a part is one that Win32 reads by its place in the path (a trailing
// space, two trailing dots, a dot after a space, nothing but dots and spaces other than "." and
// ".."). A path with "\\?\" in front is taken as Windows takes it, literally: it is returned
// without the prefix (added back at the open) only when it is already in the normal form (a
// trailing "\" aside).
std::optional<std::wstring> NormalDrivePath(const std::wstring& path);

// A path as a root and the part below it ("" for the root itself), both in the normal form.
struct RootedPath {
  std::wstring root;
  std::wstring below;
};

// `path` below `root` when it lies inside that folder (names compared without regard to
// case), else below its own drive's root: a path outside the user's folder is taken whole,
// with no link allowed anywhere on it. Both in the normal form; an empty `root` (the user's
// folder is not known) takes every path from its drive's root. `below` is empty when `path` is
// the root itself, which OpenBelowRoot refuses.
RootedPath BelowRootOf(const std::wstring& root, const std::wstring& path);

// `root` and `below` joined with one "\" ("X:\" takes no second one).
std::wstring JoinBelow(const std::wstring& root, const std::wstring& below);

enum class BelowRoot {
  kOpened,   // the handle is the target's, reached without a link below the root
  kMissing,  // not there: the nearest existing folder on its way, checked, lacks the next name
  kRefused,  // opened, but it is elsewhere: a link below the root led there (`finalPath`)
  kTheRoot,  // the part below is empty: the root itself is never read or deleted
  kFailed,   // not looked at (`error`): the root or its final path not had, a "not found" that
             // no look confirmed, a name that is there but cannot be opened, any other error
};

struct OpenedBelowRoot {
  BelowRoot outcome = BelowRoot::kFailed;
  platform::UniqueFile file;  // kOpened only
  std::wstring finalPath;     // kOpened and kRefused: where the handle's object is
  std::uint32_t error = 0;    // kMissing and kFailed: the Windows error
};

// What a look for one name in a folder's listing found.
enum class Listed {
  kThere,     // an entry has that name (without regard to case)
  kNotThere,  // the listing ended without it
  kFailed,    // the listing failed (`error`)
};

// Looks for `name` in the listing of `folder`, a folder handle opened with FILE_LIST_DIRECTORY
// (GetFileIdBothDirectoryInfo from the start; a listing without "." and ".." that ends at once
// with "file not found" is an empty folder). Absent is a finding about a folder: call this only
// on a handle that was checked to be the folder meant.
Listed NameInFolder(platform::Handle folder, const std::wstring& name, std::uint32_t& error);

// Opens `below` in the folder `root` (both in the normal form) with CreateFileW (OPEN_EXISTING,
// `access`, `share`, `flags` with SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION added, since a
// link may lead the open to a named pipe) through its "\\?\" form, and keeps the handle only when
// its final path is the root's final path followed by `below`. The root is opened first (read
// attributes, sharing everything, following links, identification only) for its final path, and
// stays open until the target is checked. An empty `below` is kTheRoot, with no call made.
// When the target's open fails with "file not found" or "path not found", the folders on its
// way are opened from the nearest upward (list and read attributes, following links, so that a
// link shows in the final path) until one opens: kMissing only when that one's final path is
// the root's final path followed by its part, and its listing lacks the next name on the way;
// kRefused when a link led it elsewhere; else kFailed (with the target's error when the name is
// listed but could not be opened, as a link that this account cannot follow).
OpenedBelowRoot OpenBelowRoot(const std::wstring& root, const std::wstring& below,
                              std::uint32_t access, std::uint32_t share, std::uint32_t flags);

}  // namespace kelvo::utilities::filesystem
