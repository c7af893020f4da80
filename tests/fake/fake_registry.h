// The fake machine's door to the registry.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/platform/registry.h"

namespace kelvo::testing {

namespace os = kelvo::utilities::platform;

class FakeMachine;

class FakeRegistry final : public os::Registry {
 public:
  explicit FakeRegistry(FakeMachine& machine) : machine_(machine) {}
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  // Links are followed as FakeMachine::AddRegistryLink says. DELETE access to a key under HKLM is
  // refused when the token is no administrator's.
  std::int32_t RegOpenKeyExW(os::RegKey root, const std::wstring& subKey, std::uint32_t options,
                             std::uint32_t access, os::UniqueRegKey& opened) override;
  std::int32_t RegDeleteKeyExW(os::RegKey root, const std::wstring& subKey, std::uint32_t view,
                               std::uint32_t reserved) override;
  // Refused (ERROR_ACCESS_DENIED) for a key with sub-keys, and for one under HKLM when the
  // token is no administrator's; a link goes as itself.
  std::int32_t NtDeleteKey(os::RegKey key) override;
  // Sub-keys in the order of their names without case.
  std::int32_t RegEnumKeyExW(os::RegKey key, std::uint32_t index, std::wstring& name) override;
  // A value whose text holds "%" is a REG_EXPAND_SZ, any other a REG_SZ; a link's
  // SymbolicLinkValue is a REG_LINK.
  std::int32_t RegQueryValueExW(os::RegKey key, const std::wstring& name, std::uint32_t& type,
                                std::wstring& text) override;
  // Under HKEY_USERS only; both need SeRestorePrivilege and SeBackupPrivilege enabled. A hive
  // file that is locked or held is in use (ERROR_SHARING_VIOLATION); a name that is taken gives
  // ERROR_ALREADY_EXISTS; a hive with a key open below it, by this process or another, does not
  // unload (ERROR_ACCESS_DENIED); a name that is no loaded hive gives ERROR_INVALID_PARAMETER.
  // A key that this process opened and that went (deleted, or its hive unloaded) answers every
  // call with ERROR_KEY_DELETED; keys may be named relative to an open key.
  std::int32_t RegLoadKeyW(os::RegKey root, const std::wstring& subKey,
                           const std::wstring& file) override;
  std::int32_t RegUnLoadKeyW(os::RegKey root, const std::wstring& subKey) override;
  // An administrator's token holds every privilege; another's none of the two above.
  std::uint32_t EnablePrivilege(const std::wstring& name) override;
  std::uint32_t DisablePrivilege(const std::wstring& name) override;
  std::int32_t RegCloseKey(os::RegKey key) override;

 private:
  FakeMachine& machine_;
};

}  // namespace kelvo::testing
