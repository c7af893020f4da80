// Removal of a folder with everything below it.
#pragma once

#include <string>

namespace kelvo::utilities::filesystem {

// The "\\?\" form of `path`, which Windows takes at any length: the full path, normalised
// (doubled separators, "/", "." and ".." resolved). `path` itself when it has that form already;
// empty text when Windows makes no full path of it.
std::wstring ToExtendedLengthPath(const std::wstring& path);

// Removes the folder `path` with its files and sub-folders, depth first, the folder itself last.
// Read-only files are made writable first. The walk never leaves the folder: an entry that is a
// link (junction, symbolic link, mount point) is removed as a link and never walked into, and so
// is `path` itself when it is a link. Paths of any length are handled.
//
// Stops at the first entry that cannot be removed: what was removed stays removed; that entry,
// the ones after it and every folder above it stay. True only when the whole tree is gone.
bool DeleteDirectoryTree(const wchar_t* path);

// Whether a listing's entry name is exactly "." or "..".
bool IsDotEntry(const wchar_t* name);

}  // namespace kelvo::utilities::filesystem
