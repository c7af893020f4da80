// The door to the registry: advapi32's key calls, with the hive loading and the privileges that
// it needs.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/platform/unique.h"
#include "utilities/platform/values.h"

namespace kelvo::utilities::platform {

class Registry;

// An opened registry key; closed with RegCloseKey.
struct RegKeyTraits {
  using Door = Registry;
  using Value = RegKey;
  static constexpr Value kInvalid = 0;
  static void Close(Registry& registry, RegKey key) noexcept;
};
using UniqueRegKey = Unique<RegKeyTraits>;

// Results are the LSTATUS codes.
class Registry {
 public:
  virtual ~Registry() = default;

  // `root` is a predefined root (kHkey...) or a key that this door opened. `opened` is set only
  // on success.
  virtual std::int32_t RegOpenKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t options,
                                     std::uint32_t access, UniqueRegKey& opened) = 0;
  virtual std::int32_t RegDeleteKeyExW(RegKey root, const std::wstring& subKey, std::uint32_t view,
                                       std::uint32_t reserved) = 0;
  // NtDeleteKey: deletes the key that `key` is a handle to, which was opened with DELETE; a
  // registry link opened with REG_OPTION_OPEN_LINK goes as itself, and the key that it leads to
  // stays. A key with sub-keys is refused (ERROR_ACCESS_DENIED, as RegDeleteKeyExW gives). The
  // result is the Windows error of its status (RtlNtStatusToDosError).
  virtual std::int32_t NtDeleteKey(RegKey key) = 0;
  // RegEnumKeyExW: the name of the sub-key number `index` of `key`; ERROR_NO_MORE_ITEMS past the
  // last one. No class, no time.
  virtual std::int32_t RegEnumKeyExW(RegKey key, std::uint32_t index, std::wstring& name) = 0;
  // RegQueryValueExW of the value `name` of `key`: its type, and for REG_SZ and REG_EXPAND_SZ its
  // text without the terminating NULs (the text as stored, unexpanded).
  virtual std::int32_t RegQueryValueExW(RegKey key, const std::wstring& name, std::uint32_t& type,
                                        std::wstring& text) = 0;
  // RegLoadKeyW: the hive file `file` loaded as `root`\`subKey`; RegUnLoadKeyW unloads it. Both
  // need SeRestorePrivilege and SeBackupPrivilege enabled.
  virtual std::int32_t RegLoadKeyW(RegKey root, const std::wstring& subKey,
                                   const std::wstring& file) = 0;
  virtual std::int32_t RegUnLoadKeyW(RegKey root, const std::wstring& subKey) = 0;
  // Enables the privilege `name` ("SeRestorePrivilege", ...) in the process's token
  // (OpenProcessToken, LookupPrivilegeValueW, AdjustTokenPrivileges); the Windows error:
  // ERROR_NOT_ALL_ASSIGNED when the token does not hold it.
  virtual std::uint32_t EnablePrivilege(const std::wstring& name) = 0;
  // Disables it again (AdjustTokenPrivileges with no attribute); the Windows error.
  virtual std::uint32_t DisablePrivilege(const std::wstring& name) = 0;
  // Called by UniqueRegKey only.
  virtual std::int32_t RegCloseKey(RegKey key) = 0;
};

inline void RegKeyTraits::Close(Registry& registry, RegKey key) noexcept {
  registry.RegCloseKey(key);
}

}  // namespace kelvo::utilities::platform
