// Opening a file or folder by its name in the folder that holds it, and looking whether a path
// is there at all.
//
// The running account's own folders are its to arrange: a link among the folders on the way to
// a target (AppData moved to another drive with a junction) is followed. Its last part is not
// taken on trust: code of the same account that runs without elevation may have put a link
// there, or at the folder that holds it a junction to an object-manager folder, where a link of
// its own names any folder of the machine. So the folder that holds the target is opened
// first, the target is opened by its name relative to that folder's handle without following a
// link at the name, and the handle is kept only when the path that Windows gives for it
// (GetFinalPathNameByHandleW, long names) is the folder's own final path followed by the name
// (compared without regard to case). A link at the name that the file system opens as itself
// (NTFS) passes as the link; one that it follows (a Unix symbolic link under Wine, which the
// handle then shows as a plain folder) names its target, and is refused.
//
// A target is missing only when the nearest folder on its way that opens was looked into and
// the next name on the way is not in it: an open by path that fails with "not found" says only
// that this account could not get there (a drive that its logon session lacks, a link that it
// cannot follow).
#pragma once

#include <cstdint>
#include <string>

#include "utilities/platform/files.h"

namespace kelvo::utilities::filesystem {

enum class InFolder {
  kOpened,   // the handle is the target's, in the folder that holds it
  kMissing,  // looked for in the nearest folder on its way that opens, and not there
  kRefused,  // opened, but it is elsewhere (`finalPath`): a link at its name led there
  kFailed,   // not looked at (`error`): any other error, or a way that could not be followed
};

struct OpenedInFolder {
  InFolder outcome = InFolder::kFailed;
  platform::UniqueFile file;  // kOpened only
  std::wstring finalPath;     // kOpened and kRefused: where the handle's object is
  std::uint32_t error = 0;    // kFailed: the Windows error
};

// How a folder on the way is opened (CreateFileW, OPEN_EXISTING, following links): for its handle
// only, sharing everything, and letting a named pipe's server at its name identify this process
// at most.
inline constexpr std::uint32_t kWayFolderAccess =
    platform::kFileReadAttributes | platform::kSynchronize;
inline constexpr std::uint32_t kWayFolderFlags = platform::kFileFlagBackupSemantics |
                                                 platform::kSecuritySqosPresent |
                                                 platform::kSecurityIdentification;

// How a target is opened relative to its folder (NtOpenFile, case-insensitive), as the tree
// removal opens entries: the link at the name itself, for backup intent, synchronous.
inline constexpr std::uint32_t kInFolderOptions = platform::kFileOpenReparsePoint |
                                                  platform::kFileOpenForBackupIntent |
                                                  platform::kFileSynchronousIoNonalert;

// Opens `name` (one part, no separator) in the open folder `folder` relative to its handle with
// NtOpenFile (`access`, `share`, kInFolderOptions), and keeps the handle only when its final
// path is the folder's final path followed by `name`. kMissing only for "object name not found"
// and for a name that no folder can hold ("object name invalid").
OpenedInFolder OpenInFolder(const platform::UniqueFile& folder, const std::wstring& name,
                            std::uint32_t access, std::uint32_t share);

// Opens the file or folder `path` (a full path, "\\?\X:\..." or "\\?\UNC\host\share\...; any
// other form is kFailed, "invalid name") by the rule above: its folder is opened by path (following
// links) and the target in it with OpenInFolder. When the folder's open finds nothing ("file
// not found", "path not found"), the folders above it are tried in turn, up to the volume's
// root; the first that opens is looked into for the next name on the way, with the least
// access: kMissing when the name is not there, kFailed with the first error when it is (the
// way through it could not be followed). A name that no folder can hold ("invalid name") counts
// as not found. A root that does not open is kFailed.
OpenedInFolder OpenOwnPath(const std::wstring& path, std::uint32_t access, std::uint32_t share);

}  // namespace kelvo::utilities::filesystem
