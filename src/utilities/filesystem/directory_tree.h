// Removal of a folder with everything below it.
#pragma once

#include <string>

namespace kelvo::utilities::filesystem {

// The "\\?\" form of `path`, which Windows takes at any length: the full path, normalised
// (doubled separators, "/", "." and ".." resolved). `path` itself when it has that form already;
// empty text when Windows makes no full path of it.
std::wstring ToExtendedLengthPath(const std::wstring& path);

// Removes the folder `path` with its files and sub-folders, depth first, the folder itself last.
// Read-only files and folders are made writable first. Paths of any length are handled.
//
// The walk acts only on what it listed, whatever another process does meanwhile: it opens `path`
// without following a link (a link there is removed as a link), lists each folder through its
// open handle, opens each entry relative to its folder's handle without following a link, and
// goes on only when the object opened is the one that the listing named (same file
// ID, same kind). A link is removed as a link, never walked into; an object that is not the one
// listed is left alone and the walk fails. Everything is deleted through its own handle.
//
// Stops at the first entry that cannot be removed: what was removed stays removed; that entry,
// the ones after it and every folder above it stay. True only when the whole tree is gone.
bool DeleteDirectoryTree(const wchar_t* path);

// Whether a listing's entry name is exactly "." or "..".
bool IsDotEntry(const wchar_t* name);

}  // namespace kelvo::utilities::filesystem
