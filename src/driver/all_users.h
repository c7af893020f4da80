// Every user's Firefox profiles and Chrome key ("/ALLUSERS").
//
// An uninstaller often runs under another account than the users whose browsers hold the
// toolbar: LocalSystem (a per-machine installer's deferred actions, software distribution), or
// the administrator whose password a standard user's elevation prompt took. Then the usual run
// cleans that account only. With the switch, every person's profile on the machine is visited
// too, the running account's included.
//
// One every-user run or check at a time on a machine: a named mutex in the global namespace is
// held around the whole every-user part. Holding it, a hive under our temporary name is the
// leftover of a run that was killed, and is unloaded first.
//
// A user's hive is held for its registry work only: it is opened (logged on) or loaded, one
// handle to its root is opened, the AppData value is read and the Chrome key deleted (in a run)
// or looked at (in a check) through that handle; then every handle closes and the hive is
// unloaded. Only then are profiles.ini read and the Firefox folders walked, so a run killed
// during a walk leaves no hive behind. SeRestorePrivilege and SeBackupPrivilege are enabled
// around each load and unload only, never during a walk.
//
// Each user's profile is that user's to control, so everything read from it is taken as
// hostile: an AppData value or a profile's folder that is not a plain local drive path
// ("X:\...", "\\?\X:\...") is never opened, a value that names a variable other than
// %USERPROFILE% is not expanded with this account's values, and only a folder named by the
// toolbar's ID under a profile's "extensions" folder is ever removed, with the same walk as the
// usual run. What is not looked at for these reasons is counted as left (unknown in a check).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::driver {

// The mutex that one every-user run or check holds, and how long another waits for it: a run
// on a machine with many users takes seconds; a holder that keeps it longer is stuck, and the
// waiter counts every user's targets as left rather than wait without end.
inline constexpr wchar_t kAllUsersMutex[] = L"Global\\lornavesk_cleanup_allusers";
inline constexpr std::uint32_t kAllUsersWaitMilliseconds = 120000;

// The name under HKEY_USERS that a signed-out user's hive is loaded as: this and the SID.
inline constexpr wchar_t kHiveNamePrefix[] = L"lornavesk_cleanup_";

// A person's profile from the machine's profile list.
struct UserProfile {
  std::wstring sid;     // "S-1-5-21-..." (local and domain accounts) or "S-1-12-1-..." (Entra)
  std::wstring folder;  // ProfileImagePath, expanded; empty when it cannot be read
  // Not 0: a hive that a killed run left loaded under this user's temporary name could not be
  // unloaded (this error), so the user's hive cannot be loaded.
  std::uint32_t leftoverError = 0;
};

// The persons' profiles in the machine's profile list
// (HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList, 64-bit view), in the
// list's order; service accounts are left out. `error` is not 0 when the list could not be read
// whole: `users` then holds those read before it failed.
struct ProfileListing {
  std::vector<UserProfile> users;
  std::uint32_t error = 0;
};
ProfileListing ListUserProfiles();

// Whether `path` is a plain local drive path: "X:\" or "X:/" followed by anything, or
// "\\?\X:\". Every other form is refused: UNC paths ("\\host\share", "//host/share",
// "\\?\UNC\"), device and object-manager paths ("\\.\", "\\?\GLOBALROOT", "\??\"),
// and relative, drive-relative ("C:x") and rooted ("\x") paths.
bool IsLocalDrivePath(const std::wstring& path);

// What one user's registry gave; the hive is closed and unloaded again when this is returned.
struct HiveFindings {
  // The hive's name under HKEY_USERS (the SID, or the temporary name); empty when there was no
  // hive, for the reason in `error` (0 when it was not tried).
  std::wstring name;
  std::uint32_t error = 0;
  // The user's AppData value (User Shell Folders) as stored; none when it is missing or not
  // text. `appDataError` is an error other than its absence that kept it from being read.
  std::optional<std::wstring> appData;
  std::uint32_t appDataError = 0;
  // What RegDeleteKeyExW (a run) or RegOpenKeyExW (a check) gave for the Chrome key, through the
  // handle to the hive's root: 0, ERROR_FILE_NOT_FOUND, ERROR_KEY_DELETED when the hive was
  // unloaded meanwhile (the user signed out), ...
  std::int32_t chromeStatus = 0;

  // The Chrome key's name for lines: "HKU\<name>\Software\Google\...".
  std::wstring ChromeKeyName(const std::wstring& sid) const;
};

// What a visit does to the Chrome key.
enum class ChromeWork { kDelete, kLook };

// Opens or loads the hive of `user`, reads what the registry gives, deletes or looks at the
// Chrome key, then closes every handle and unloads the hive. Logs each step.
HiveFindings VisitHive(const UserProfile& user, ChromeWork work);

// One Firefox profile's extension folder.
struct FirefoxTarget {
  std::wstring section;    // "Profile1"
  std::wstring path;       // its Path, as read
  std::wstring extension;  // the extension folder composed from it
  // Not null: why the folder is not looked at ("not a local drive path").
  const char* refused = nullptr;
};

// What there is to clean for one user.
struct UserTargets {
  std::wstring appData;    // the roaming AppData folder; as read when refused
  bool appDataRedirected;  // from the user's "User Shell Folders", not the default place
  // Not null: why AppData, and so every Firefox profile, is not looked at, with the Windows error
  // when there is one.
  const char* appDataRefused;
  std::uint32_t appDataError;
  std::wstring profilesIni;  // Firefox's profile list
  bool profileListRead;      // false when it is there but could not be read
  std::vector<FirefoxTarget> firefox;
};

// Finds the Firefox targets of `user`, whose registry gave `hive`. Reads only; logs what it reads.
UserTargets FindUserTargets(const UserProfile& user, const HiveFindings& hive);

// Removes each extension folder of `targets`; logs each outcome. A folder that cannot even be
// looked at is logged and left; the rest goes on.
void CleanUserTargets(const UserTargets& targets);

// Every person's profile on the machine in turn, for the run and the check alike, holding the
// every-user mutex: the header line, the leftovers of killed runs unloaded, then each user's
// line and `visit(user)`. What could not be looked at at all is given to `notLooked`: every
// user (the mutex not had: "every user's targets") or the profile list ("profile list"), with
// its name and the Windows error. What `visit` throws ends the walk: a visit that must not stop
// the others catches its own errors.
void ForEachUser(const std::function<void(const UserProfile&)>& visit,
                 const std::function<void(const char* what, const std::wstring& name,
                                          std::uint32_t error)>& notLooked);

// The whole: every user in turn (hive, Chrome key, unload, Firefox profiles).
void CleanAllUsers();

}  // namespace kelvo::driver
