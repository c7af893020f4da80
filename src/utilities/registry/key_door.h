// The one way in to a key that a user could shape: from a root key, one part of the path at a
// time, each part opened relative to its parent's handle as itself (REG_OPTION_OPEN_LINK), so
// that no registry link is ever followed, on the way or at the end.
//
// A key is a link when, opened as itself, it holds the value "SymbolicLinkValue" of type
// REG_LINK. A user may make one in their own hive, leading to a key of that hive that they may
// not delete themselves (one under Software\Policies, say): deleting or opening by the whole
// path would act on that key instead.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/platform/registry.h"
#include "utilities/platform/values.h"

namespace kelvo::utilities::registry {

// What the door found at a key's name.
enum class KeyAt {
  kKey,           // the key itself
  kLink,          // a registry link at the name, opened as the link itself
  kMissing,       // a part of the path is not there (its open gave ERROR_FILE_NOT_FOUND)
  kLinkOnTheWay,  // a part before the last is a link: nothing beyond it was opened
  kFailed,        // a part could not be opened, or not be told from a link
};

// A key opened by the door: with a handle for kKey and kLink.
struct OpenedKey {
  KeyAt at = KeyAt::kFailed;
  platform::UniqueRegKey key;
  std::uint32_t error = 0;  // kFailed: the error of the part that failed
  std::wstring link;        // kLinkOnTheWay: the path below the root up to the link
};

// What a look at, or a deletion of, one key gave.
struct KeyFinding {
  KeyAt at = KeyAt::kMissing;
  // kFailed: the error of the part that failed. A deletion of kKey or kLink: NtDeleteKey's error,
  // 0 when the key (or the link) went.
  std::uint32_t error = 0;
  std::wstring link;  // kLinkOnTheWay: the path below the root up to the link

  // Whether the name holds nothing after it: not there, or deleted (a key or a link).
  bool Gone() const {
    return at == KeyAt::kMissing || ((at == KeyAt::kKey || at == KeyAt::kLink) && error == 0);
  }
};

// Opens `path` below `root` (a predefined root or a key opened by the door to the registry), one
// part at a time with REG_OPTION_OPEN_LINK and the view flag `view` on every part's open: the
// parts before the last with KEY_QUERY_VALUE, the last with `access` | KEY_QUERY_VALUE. Each
// part is told from a link before the next is opened below it. In the 32-bit view, HKLM's
// "SOFTWARE" already opens as its 32-bit key, so a "Wow6432Node" part right after it names that
// same key and is not opened again below it. A path with an empty part fails with
// ERROR_INVALID_PARAMETER, as does an empty path.
OpenedKey OpenKey(platform::RegKey root, const std::wstring& path, std::uint32_t access,
                  std::uint32_t view);

// Opens the key as OpenKey does, for reading only; closed again at once.
KeyFinding LookAtKey(platform::RegKey root, const std::wstring& path, std::uint32_t view);

// Opens the key as OpenKey does, with DELETE, and deletes what is at its name through that very
// handle (NtDeleteKey): the key itself, or a link as itself; the key behind a link stays whole.
// A key with sub-keys stays. A link on the way leaves everything.
KeyFinding DeleteKey(platform::RegKey root, const std::wstring& path, std::uint32_t view);

}  // namespace kelvo::utilities::registry
