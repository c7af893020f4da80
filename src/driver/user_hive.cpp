#include "driver/user_hive.h"

#include <string_view>
#include <utility>
#include <vector>

#include "driver/chrome_extension.h"
#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"
#include "utilities/text/compare.h"

namespace kelvo::driver {
namespace {

namespace os = kelvo::utilities::platform;
namespace log = kelvo::utilities::log;

const wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// How often, and how far apart, an unload that Windows refuses is tried: a scanner or backup
// client that has a key of the hive open lets go within a moment. Only a refusal that can pass
// is tried again (UnloadMayPass).
constexpr int kUnloadTries = 5;
constexpr std::uint32_t kUnloadPauseMilliseconds = 200;

// More sub-keys than HKEY_USERS holds on any machine: a list that never ends is not walked past it.
constexpr std::uint32_t kMostHives = 100000;

using utilities::text::StartsWithNoCase;

// SeRestorePrivilege and SeBackupPrivilege, enabled while the object lives (a hive's load or
// unload) and disabled again after; each refusal is logged.
class HivePrivileges {
 public:
  HivePrivileges() noexcept {
    for (std::size_t i = 0; i < 2; ++i) {
      try {
        const std::uint32_t error = os::Os().registry.EnablePrivilege(kNames[i]);
        enabled_[i] = error == 0;
        if (error != 0) {
          log::Line({"privilege ", kNames[i], ": not enabled, ", log::Piece::Error(error)});
        }
      } catch (...) {
        log::Line({"privilege ", kNames[i], ": not enabled"});
      }
    }
  }
  ~HivePrivileges() {
    for (std::size_t i = 0; i < 2; ++i) {
      if (!enabled_[i]) continue;
      try {
        const std::uint32_t error = os::Os().registry.DisablePrivilege(kNames[i]);
        if (error != 0) {
          log::Line({"privilege ", kNames[i], ": not disabled, ", log::Piece::Error(error)});
        }
      } catch (...) {
        // Nothing may leave a destructor.
        log::Line({"privilege ", kNames[i], ": not disabled"});
      }
    }
  }
  HivePrivileges(const HivePrivileges&) = delete;
  HivePrivileges& operator=(const HivePrivileges&) = delete;

 private:
  static constexpr const wchar_t* kNames[2] = {L"SeRestorePrivilege", L"SeBackupPrivilege"};
  bool enabled_[2] = {false, false};
};

// What UnloadHive gives when no try got an answer from Windows (each ended in an exception).
constexpr std::int32_t kNoAnswer = -1;

// Whether an unload that gave `status` may succeed when tried again: a key of the hive held open
// (RegUnLoadKeyW gives ERROR_ACCESS_DENIED while any handle into the hive is open, ours or
// another program's) or its file in use lets go. No privilege (1314), no such hive (87, as Wine
// leaves a plain key after a failed load) or a missing file stay as they are: tried once.
bool UnloadMayPass(std::int32_t status) {
  return status == kNoAnswer || status == static_cast<std::int32_t>(os::kErrorAccessDenied) ||
         status == static_cast<std::int32_t>(os::kErrorSharingViolation);
}

// Unloads HKU\`name`, with the privileges enabled for each try, trying again a few times while
// Windows refuses for a reason that can pass; the result of the last try.
std::int32_t UnloadHive(const std::wstring& name) noexcept {
  std::int32_t status = kNoAnswer;
  for (int attempt = 1; attempt <= kUnloadTries; ++attempt) {
    try {
      if (attempt > 1) os::Os().clock.Sleep(kUnloadPauseMilliseconds);
      const HivePrivileges privileges;
      status = os::Os().registry.RegUnLoadKeyW(os::kHkeyUsers, name);
    } catch (...) {
      // An unexpected error is one more refusal: the hive must not stay loaded for it.
      status = kNoAnswer;
    }
    if (!UnloadMayPass(status)) break;
  }
  return status;
}

// How a line tells the error of an unload.
log::Piece UnloadError(std::int32_t status) {
  return status == kNoAnswer ? log::Piece("an unexpected error")
                             : log::Piece::Error(static_cast<std::uint32_t>(status));
}

// A hive loaded under a temporary name while the object lives. The name is composed, and the
// owner made, before the load, and marking it loaded cannot fail: nothing can come between a
// load and the owner that unloads it.
class HiveLoad {
 public:
  explicit HiveLoad(std::wstring name) : name_(std::move(name)) {}
  ~HiveLoad() { Unload(); }
  HiveLoad(const HiveLoad&) = delete;
  HiveLoad& operator=(const HiveLoad&) = delete;

  const std::wstring& Name() const noexcept { return name_; }
  void MarkLoaded() noexcept { loaded_ = true; }

  // Unloads it now, when it is loaded; logs the outcome.
  void Unload() noexcept {
    if (!loaded_) return;
    loaded_ = false;
    const std::int32_t status = UnloadHive(name_);
    if (status == 0) {
      log::Line({"hive: unloaded HKU\\", name_});
    } else {
      log::Line({"hive: unloading HKU\\", name_, " failed, ", UnloadError(status)});
    }
  }

 private:
  std::wstring name_;
  bool loaded_ = false;
};

// A user's hive while the object lives: the hive of a user who is logged on (HKU\<SID>), or else
// their NTUSER.DAT loaded under the temporary name; with one handle to its root. Closing it
// closes the handle and unloads what it loaded.
class UserHive {
 public:
  explicit UserHive(const UserProfile& user) {
    if (os::Os().registry.RegOpenKeyExW(os::kHkeyUsers, user.sid, 0, os::kKeyRead, root_) == 0) {
      name_ = user.sid;
      log::Line({"hive: logged on, HKU\\", name_});
      return;
    }
    if (user.leftoverError != 0) {
      error_ = user.leftoverError;
      log::Line({"hive: not loaded, a leftover of an earlier run holds it"});
      return;
    }
    if (user.folder.empty()) {
      error_ = os::kErrorFileNotFound;
      log::Line({"hive: not loaded, no profile folder"});
      return;
    }
    const std::wstring file = user.folder + L"\\NTUSER.DAT";
    load_.emplace(kHiveNamePrefix + user.sid);
    std::int32_t status = 0;
    {
      const HivePrivileges privileges;
      status = os::Os().registry.RegLoadKeyW(os::kHkeyUsers, load_->Name(), file);
      if (status == 0) load_->MarkLoaded();
    }
    if (status != 0) {
      error_ = static_cast<std::uint32_t>(status);
      log::Line({"hive: not loaded, ", file, ", ", log::Piece::Error(error_)});
      return;
    }
    log::Line({"hive: loaded ", file, " as HKU\\", load_->Name()});
    status = os::Os().registry.RegOpenKeyExW(os::kHkeyUsers, load_->Name(), 0, os::kKeyRead, root_);
    if (status != 0) {
      error_ = static_cast<std::uint32_t>(status);
      log::Line({"hive: HKU\\", load_->Name(), " cannot be opened, ", log::Piece::Error(error_)});
      return;
    }
    name_ = load_->Name();
  }
  UserHive(const UserHive&) = delete;
  UserHive& operator=(const UserHive&) = delete;

  bool Open() const { return root_.Valid(); }
  os::RegKey Root() const { return root_.Get(); }
  const std::wstring& Name() const { return name_; }
  std::uint32_t Error() const { return error_; }

  // Closes the handle to the root, then unloads what was loaded.
  void Close() noexcept {
    root_.Reset();
    if (load_) load_->Unload();
  }

 private:
  // Declared before the handle, so that the handle closes first on every way out.
  std::optional<HiveLoad> load_;
  os::UniqueRegKey root_;
  std::wstring name_;
  std::uint32_t error_ = 0;
};

// Whether the error of a look at a key or value means only that it is not there.
bool Missing(std::int32_t status) {
  return status == static_cast<std::int32_t>(os::kErrorFileNotFound);
}

}  // namespace

std::map<std::wstring, std::uint32_t> UnloadLeftovers() {
  std::vector<std::wstring> names;
  for (std::uint32_t index = 0; index < kMostHives; ++index) {
    std::wstring name;
    const std::int32_t status = os::Os().registry.RegEnumKeyExW(os::kHkeyUsers, index, name);
    if (status == static_cast<std::int32_t>(os::kErrorNoMoreItems)) break;
    if (status != 0) {
      log::Line({"all users: the loaded hives cannot all be listed, ",
                 log::Piece::Error(static_cast<std::uint32_t>(status))});
      break;
    }
    if (StartsWithNoCase(name, kHiveNamePrefix)) names.push_back(name);
  }
  std::map<std::wstring, std::uint32_t> stuck;
  for (const std::wstring& name : names) {
    const std::int32_t status = UnloadHive(name);
    if (status == 0) {
      log::Line({"hive: unloaded a leftover of an earlier run, HKU\\", name});
    } else {
      log::Line({"hive: a leftover of an earlier run stays loaded, HKU\\", name, ", ",
                 UnloadError(status)});
      stuck[name.substr(std::wstring_view(kHiveNamePrefix).size())] =
          status == kNoAnswer ? os::kErrorInvalidFunction : static_cast<std::uint32_t>(status);
    }
  }
  return stuck;
}

std::wstring HiveFindings::ChromeKeyName(const std::wstring& sid) const {
  return L"HKU\\" + (name.empty() ? sid : name) + L"\\" + UserChromeExtensionKey();
}

HiveFindings VisitHive(const UserProfile& user, ChromeWork work) {
  HiveFindings found;
  UserHive hive(user);
  if (!hive.Open()) {
    found.error = hive.Error();
    return found;
  }
  found.name = hive.Name();
  {
    os::UniqueRegKey folders;
    const std::int32_t opened =
        os::Os().registry.RegOpenKeyExW(hive.Root(), kShellFolders, 0, os::kKeyRead, folders);
    if (opened == 0) {
      std::int32_t read = 0;
      found.appData = StringValue(folders.Get(), L"AppData", &read);
      if (read != 0 && !Missing(read)) {
        found.appDataError = static_cast<std::uint32_t>(read);
      }
    } else if (!Missing(opened)) {
      found.appDataError = static_cast<std::uint32_t>(opened);
    }
  }
  // In the view that the run deletes it in, as the check looks at it (never for writing).
  found.chrome = work == ChromeWork::kDelete
                     ? utilities::registry::DeleteKey(hive.Root(), UserChromeExtensionKey(),
                                                      os::kKeyWow64_32Key)
                     : utilities::registry::LookAtKey(hive.Root(), UserChromeExtensionKey(),
                                                      os::kKeyWow64_32Key);
  hive.Close();
  return found;
}

}  // namespace kelvo::driver
