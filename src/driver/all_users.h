// Every user's Firefox profiles and Chrome key ("/ALLUSERS").
//
// An uninstaller often runs under another account than the users whose browsers hold the
// toolbar: LocalSystem (a per-machine installer's deferred actions, software distribution), or
// the administrator whose password a standard user's elevation prompt took. Then the usual run
// cleans that account only. With the switch, every person's profile on the machine is visited
// too, the running account's included.
//
// The work is split in two so that a read-only report can share the first half: finding the
// targets (the users, each user's hive, each user's extension folders and Chrome key) acts on
// nothing; cleaning them is the second half. Each user's profile is that user's to control, so
// everything read from it is taken as hostile: profiles.ini may name any folder, but only a
// folder named by the toolbar's ID under a profile's "extensions" folder is ever removed, with
// the same walk as the usual run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvo::driver {

// A person's profile from the machine's profile list.
struct UserProfile {
  std::wstring sid;     // "S-1-5-21-..." (local and domain accounts) or "S-1-12-1-..." (Entra)
  std::wstring folder;  // ProfileImagePath, expanded; empty when it cannot be read
};

// The subkeys of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList (64-bit view)
// whose SID is a person's, in the list's order; service accounts are left out.
std::vector<UserProfile> ListUserProfiles();

// A user's registry hive while the object lives: the hive of a user who is logged on
// (HKEY_USERS\<SID>), or else their NTUSER.DAT loaded under a temporary name, which is unloaded
// again when the object goes, on every way out. SeRestorePrivilege and SeBackupPrivilege must be
// enabled for the load (EnableHivePrivileges).
class UserHive {
 public:
  explicit UserHive(const UserProfile& user);
  ~UserHive();
  UserHive(const UserHive&) = delete;
  UserHive& operator=(const UserHive&) = delete;

  // Whether there is a hive to use.
  bool Open() const { return !root_.empty(); }
  // Its key under HKEY_USERS.
  const std::wstring& Root() const { return root_; }
  // Whether this object loaded it (and will unload it).
  bool Loaded() const { return loaded_; }
  // Why no hive could be had: the Windows error of the load; 0 when it was not tried.
  std::uint32_t Error() const { return error_; }

 private:
  std::wstring root_;
  bool loaded_ = false;
  std::uint32_t error_ = 0;
};

// Enables the two privileges that loading another user's hive needs; logs each refusal.
void EnableHivePrivileges();

// Every person's profile on the machine in turn, for the run and the check alike: the header
// line, the hive privileges, then each user's line and `visit(user)`. What `visit` throws ends
// the walk: a visit that must not stop the others catches its own errors.
void ForEachUser(const std::function<void(const UserProfile&)>& visit);

// One Firefox profile's extension folder.
struct FirefoxTarget {
  std::wstring section;    // "Profile1"
  std::wstring path;       // its Path, as read
  std::wstring extension;  // the extension folder composed from it
};

// What there is to clean for one user.
struct UserTargets {
  std::wstring appData;      // the roaming AppData folder
  bool appDataRedirected;    // from the user's "User Shell Folders", not the default place
  std::wstring profilesIni;  // Firefox's profile list
  bool profileListRead;      // false when it is there but could not be read
  std::vector<FirefoxTarget> firefox;
  std::wstring chromeKey;  // the extension's key under HKEY_USERS; empty without a hive
};

// Finds the targets of `user`, whose hive is `hive`. Reads only; logs what it reads.
UserTargets FindUserTargets(const UserProfile& user, const UserHive& hive);

// Removes each extension folder of `targets` and deletes their Chrome key; logs each outcome.
// A folder that cannot even be looked at is logged and left; the rest goes on.
void CleanUserTargets(const UserTargets& targets);

// The whole: the privileges, then every user in turn (hive, targets, clean, unload).
void CleanAllUsers();

}  // namespace kelvo::driver
