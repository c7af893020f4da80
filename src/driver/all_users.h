// Every user's Firefox profiles and Chrome key ("/ALLUSERS"): a visit to each person who has a
// profile on the machine, for the run and the check alike.
//
// An uninstaller often runs under another account than the users whose browsers hold the
// toolbar: LocalSystem (a per-machine installer's deferred actions, software distribution), or
// the administrator whose password a standard user's elevation prompt took. Then the usual run
// cleans that account only. With the switch, every person's profile on the machine is visited
// too, the running account's included, holding the every-user lock (all_users_lock.h): first
// every user's hive in turn, for its registry work only (user_hive.h), then every user's Firefox
// profiles in turn, so that no user's files hold back another user's Chrome key.
//
// Each user's profile is that user's to control, so everything read from it is taken as
// hostile: an AppData value or a profile's folder that is not a plain local drive path
// ("X:\...", "\\?\X:\...") is never opened, a value that names a variable other than
// %USERPROFILE% is not expanded with this account's values, and only a folder named by the
// toolbar's ID under a profile's "extensions" folder is ever removed, with the same walk as the
// usual run. Their paths are put in one normal form first (below_root.h), and every file and
// folder of theirs is opened with OpenBelowRoot from their root (their profile folder, as
// ProfileImagePath names it; a path outside it from its drive's root), so that no link below it
// is followed. Their AppData is a part below the root like any other. What is not looked at for
// these reasons is counted as left (unknown in a check).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/user_hive.h"
#include "driver/user_profiles.h"
#include "utilities/filesystem/below_root.h"

namespace kelvo::driver {

// One Firefox profile's extension folder.
struct FirefoxTarget {
  std::wstring section;    // "Profile1"
  std::wstring path;       // its Path, as read
  std::wstring extension;  // the extension folder composed from it, in the normal form
  // Where it is opened from: the user's root and the part below it.
  utilities::filesystem::RootedPath where;
  // Not null: why the folder is not looked at ("not a local drive path").
  const char* refused = nullptr;
  // Named only by Firefox's own reading of the list (firefox_extension.h).
  bool asFirefoxReads = false;
};

// What there is to clean for one user.
struct UserTargets {
  std::wstring appData;    // the roaming AppData folder; as read when refused
  bool appDataRedirected;  // from the user's "User Shell Folders", not the default place
  // Not null: why AppData, and so every Firefox profile, is not looked at, with the Windows error
  // when there is one.
  const char* appDataRefused;
  std::uint32_t appDataError;
  // The folder that no link below is followed in: their profile folder (ProfileImagePath), in the
  // normal form; empty when it is not known, and then every path is taken from its drive's root.
  std::wstring root;
  std::wstring profilesIni;                       // Firefox's profile list
  utilities::filesystem::RootedPath profileList;  // where it is opened from
  bool profileListRead;                           // false when it is there but could not be read
  std::wstring profileListLedTo;  // not empty: a link below the root led there, and it was left
  std::vector<FirefoxTarget> firefox;
};

// Finds the Firefox targets of `user`, whose registry gave `hive`. Reads only; logs what it reads.
UserTargets FindUserTargets(const UserProfile& user, const HiveFindings& hive);

// Removes each extension folder of `targets`; logs each outcome. A folder that cannot even be
// looked at is logged and left; the rest goes on.
void CleanUserTargets(const UserTargets& targets);

// One walk over every user: its line for the log ("all users: <line>"; none when null) and
// what it does for each user.
struct UserPass {
  const char* line;
  std::function<void(const UserProfile&)> visit;
};

// Every person's profile on the machine, for the run and the check alike, holding the every-user
// mutex: the header line, the leftovers of killed runs unloaded, the profile list read once, then
// each pass in turn, each over every user in the ProfileList's order: each user's line and
// `visit(user)`. What could not be looked at at all is given to `notLooked`: every user (the
// mutex not had: "every user's targets") or the profile list ("profile list"), with its name and
// the Windows error. What `visit` throws ends the walk: a visit that must not stop the others
// catches its own errors.
void ForEachUser(const std::vector<UserPass>& passes,
                 const std::function<void(const char* what, const std::wstring& name,
                                          std::uint32_t error)>& notLooked);
// One pass: every user in turn, `visit(user)`.
void ForEachUser(const std::function<void(const UserProfile&)>& visit,
                 const std::function<void(const char* what, const std::wstring& name,
                                          std::uint32_t error)>& notLooked);

// The whole: every user's Chrome key (their hive loaded once, read for their AppData, the key
// deleted, the hive unloaded), then every user's Firefox profiles.
void CleanAllUsers();

}  // namespace kelvo::driver
