// Removal of a folder with everything below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utilities/platform/files.h"
#include "utilities/platform/values.h"

namespace kelvo::utilities::filesystem {

// The "\\?\" form of `path`, which Windows takes at any length: the full path, normalised
// (doubled separators, "/", "." and ".." resolved). `path` itself when it has that form already;
// empty text when Windows makes no full path of it.
std::wstring ToExtendedLengthPath(const std::wstring& path);

// Why an entry of the tree stayed.
enum class LeftReason {
  kHeld,         // held open by another program with delete sharing: its deletion was pending
  kLocked,       // held open by another program that does not let it be deleted
  kNotAsListed,  // the object at its name was not the one that the listing named: left alone
  kOtherNames,   // read-only with other names too (hard links), where read-only must be cleared
  kFailed,       // any other error, a folder that kept something included
};

struct LeftEntry {
  std::wstring path;  // the entry's full path as the walk named it
  LeftReason reason;
  std::uint32_t error;  // the Windows error code; 0 when no call failed (a check did)
};

struct RemovalReport {
  std::size_t files = 0;    // files and links removed
  std::size_t folders = 0;  // folders removed, the starting folder included
  std::vector<LeftEntry> left;
};

// Removes the folder `path` with its files and sub-folders, depth first, the folder itself last.
// Paths of any length are handled.
//
// The walk acts only on what it listed, whatever another process does meanwhile: it opens `path`
// without following a link (a link there is removed as a link), lists each folder through its
// open handle and opens each entry relative to its folder's handle without following a link.
// A folder is entered only when the object opened is the one that the listing named (same file
// ID, same kind); a folder that is not is left alone. A file or link needs no such check to go:
// deleting a name removes that name only, whatever it names (a file listed writable is opened to
// be deleted as its handle closes, which costs no further call). Read-only is cleared only where
// it must be (on systems without the POSIX disposition) and only after the object's file ID and
// kind were checked through its handle, so that no attribute outside the tree ever changes.
// Everything is deleted through its own handle; nothing is deleted or moved by path.
//
// A file that another program holds open with delete sharing cannot go at once on systems with
// the classic disposition only: its deletion stays pending until the holder lets go, and its
// folder cannot go before. Such folders are tried again after the walk, deepest first, with
// growing waits that add up to 4.5 s at most for the whole call, each round opening their waiting
// entries again; so are folders with a locked file, a file that another program deleted and
// still holds, or a file refused with "access denied" (as Wine refuses one that another run is
// deleting). There is no wait when nothing waits. An entry that cannot be removed (held past the
// waits, locked, not what was listed, any error) is left with the folders above it, and the walk
// goes on with the rest. An entry that vanished meanwhile counts as removed (in neither count of
// `report`, unless its deletion was this call's and only pending).
//
// True only when the whole tree is gone. `report`, when given, receives the counts and the
// entries left; the paths of left entries are made only for them.
bool DeleteDirectoryTree(const wchar_t* path, RemovalReport* report = nullptr);

// How DeleteDirectoryTree opens its starting folder (CreateFileW, OPEN_EXISTING): for what the
// walk does to it, sharing everything, not following a link at its last part.
inline constexpr std::uint32_t kTreeFolderAccess =
    platform::kDelete | platform::kFileListDirectory | platform::kFileReadAttributes |
    platform::kFileWriteAttributes | platform::kSynchronize;
inline constexpr std::uint32_t kTreeFolderShare =
    platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete;
inline constexpr std::uint32_t kTreeFolderFlags =
    platform::kFileFlagBackupSemantics | platform::kFileFlagOpenReparsePoint;

// DeleteDirectoryTree on a starting folder that the caller opened as above and checked: the walk
// starts from `folder`, whatever its name leads to meanwhile. `path` names it in `report`.
bool DeleteDirectoryTree(platform::UniqueFile folder, const std::wstring& path,
                         RemovalReport* report = nullptr);

// The Windows error that an NTSTATUS of an open stands for, as RtlNtStatusToDosError gives it
// for the statuses that the opens meet ("access denied" for the others).
std::uint32_t ErrorOfStatus(std::int32_t status);

// Whether a listing's entry name is exactly "." or "..".
bool IsDotEntry(const wchar_t* name);

}  // namespace kelvo::utilities::filesystem
