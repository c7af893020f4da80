/*
 * Walks the sub-keys of HKLM's ProfileList in the 64-bit view, keeps only those whose names pass
 * IsPersonsSid, and for each opens its entry to read ProfileImagePath through StringValue,
 * expanding it when it holds '%'. An enumeration error stops the walk but keeps the users already
 * read. StringValue also serves other readers of registry text, such as the AppData read in
 * VisitHive.
 */
#include "driver/user_profiles.h"

#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"
#include "utilities/text/compare.h"

namespace kelvo::driver {
namespace {

namespace os = kelvo::utilities::platform;
namespace log = kelvo::utilities::log;

// More sub-keys than any profile list holds: a list that never ends is not walked past it.
constexpr std::uint32_t kMostProfiles = 100000;

using utilities::text::StartsWith;

// Whether `sid` is a person's: a local or domain account, or an Entra account, and nothing but
// the digits and dashes of a SID (no ".bak" copy of a damaged profile's entry).
bool IsPersonsSid(const std::wstring& sid) {
  // "S-1-5-18" fails here. The prefix also guarantees a non-empty sid, so back() below is defined.
  if (!StartsWith(sid, L"S-1-5-21-") && !StartsWith(sid, L"S-1-12-1-")) return false;
  for (wchar_t c : sid) {
    // A ".bak" entry such as "S-1-5-21-1-2.bak" stops at its '.'.
    if (c != L'S' && c != L'-' && (c < L'0' || c > L'9')) return false;
  }
  // "S-1-5-21-" passes both tests above but is cut off, so it is refused here.
  return sid.back() != L'-';
}

std::wstring Expanded(const std::wstring& text) {
  // "%SystemDrive%\Users\a" is expanded, while "C:\Users\a" is returned untouched with no system
  // call.
  return text.find(L'%') == std::wstring::npos ? text
                                               : os::Os().system.ExpandEnvironmentStringsW(text);
}

}  // namespace

std::optional<std::wstring> StringValue(os::RegKey key, const std::wstring& name,
                                        std::int32_t* status) {
  std::uint32_t type = 0;
  std::wstring text;
  const std::int32_t read = os::Os().registry.RegQueryValueExW(key, name, type, text);
  // The status is set before the filter. A REG_DWORD value then gives nullopt with status 0,
  // unlike a missing one.
  if (status != nullptr) *status = read;
  if (read != 0 || text.empty() || (type != os::kRegSz && type != os::kRegExpandSz)) {
    return std::nullopt;
  }
  return text;
}

ProfileListing ListUserProfiles() {
  ProfileListing listing;
  os::UniqueRegKey list;
  const std::int32_t opened = os::Os().registry.RegOpenKeyExW(
      os::kHkeyLocalMachine, kProfileList, 0, os::kKeyRead | os::kKeyWow64_64Key, list);
  if (opened != 0) {
    listing.error = static_cast<std::uint32_t>(opened);
    log::Line({"all users: the profile list cannot be read, ", log::Piece::Error(listing.error)});
    return listing;
  }
  for (std::uint32_t index = 0; index < kMostProfiles; ++index) {
    std::wstring sid;
    const std::int32_t status = os::Os().registry.RegEnumKeyExW(list.Get(), index, sid);
    if (status == static_cast<std::int32_t>(os::kErrorNoMoreItems)) break;
    if (status != 0) {
      listing.error = static_cast<std::uint32_t>(status);
      log::Line({"all users: the profile list ends early, ", log::Piece::Error(listing.error)});
      break;
    }
    if (!IsPersonsSid(sid)) continue;
    UserProfile user{sid, std::wstring(), 0, 0};
    os::UniqueRegKey entry;
    std::int32_t read = os::Os().registry.RegOpenKeyExW(os::kHkeyLocalMachine,
                                                        std::wstring(kProfileList) + L"\\" + sid, 0,
                                                        os::kKeyRead | os::kKeyWow64_64Key, entry);
    if (read == 0) {
      if (const std::optional<std::wstring> path =
              StringValue(entry.Get(), L"ProfileImagePath", &read)) {
        user.folder = Expanded(*path);
      }
    }
    // `read` comes from the entry's open or from its query. "Not found" from either leaves
    // folderError 0, as does a value that is read but empty or not text.
    if (read != 0 && read != static_cast<std::int32_t>(os::kErrorFileNotFound)) {
      user.folderError = static_cast<std::uint32_t>(read);
    }
    listing.users.push_back(user);
  }
  return listing;
}

}  // namespace kelvo::driver
