/*
 * Implements the registry calls of the fake machine on FakeMachine::registry_, which maps
 * lower-case key paths to nodes; each node's path keeps the case it was written with. An open key
 * is a handle in openKeys_ that maps to such a path. Deleting a key or unloading its hive removes
 * the node but keeps the handle, so calls on that handle then report the key as deleted. Hive
 * files live in hives_: loading mounts one under HKEY_USERS, and unloading copies the keys back
 * into it. Each call returns its error code directly, and a failure forced by Log returns
 * ERROR_ACCESS_DENIED.
 */
#include "fake/fake_registry.h"

#include "fake/fake_internals.h"
#include "fake/fake_machine.h"

namespace kelvo::testing {

using namespace fakes;

std::int32_t FakeRegistry::RegOpenKeyExW(os::RegKey root, const std::wstring& subKey,
                                         std::uint32_t options, std::uint32_t access,
                                         os::UniqueRegKey& opened) {
  if (machine_.Log("RegOpenKeyExW", {RootText(root), subKey, Number(options), Hex(access)})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  // A relative root that is an open key whose node has gone answers ERROR_KEY_DELETED.
  if (machine_.KeyDeleted(root)) return static_cast<std::int32_t>(os::kErrorKeyDeleted);
  // RegistryPath resolves the root and sub-key and is told whether REG_OPTION_OPEN_LINK was given.
  const std::optional<std::wstring> key =
      machine_.RegistryPath(root, subKey, access, (options & os::kRegOptionOpenLink) != 0);
  if (!key || machine_.registry_.count(*key) == 0) {
    return static_cast<std::int32_t>(os::kErrorFileNotFound);
  }
  // The DELETE check comes after the existence check, so a key that is missing reports not found
  // rather than access denied.
  if ((access & os::kDelete) != 0 && StartsWith(*key, L"hklm\\") && !machine_.administrator_) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  const os::RegKey handle = machine_.nextHandle_++;
  // The handle maps to the resolved path, not to the sub-key as it was written.
  machine_.openKeys_[handle] = *key;
  opened = os::UniqueRegKey(*this, handle);
  return static_cast<std::int32_t>(os::kErrorSuccess);
}

std::int32_t FakeRegistry::RegCloseKey(os::RegKey key) {
  const bool fail = machine_.Log("RegCloseKey", {HandleText(key)});
  // The handle is removed even when Log fails the call.
  const bool known = machine_.openKeys_.erase(key) != 0;
  if (fail) return static_cast<std::int32_t>(kErrorFailed);
  return static_cast<std::int32_t>(known ? os::kErrorSuccess : os::kErrorInvalidHandle);
}

std::int32_t FakeRegistry::RegDeleteKeyExW(os::RegKey root, const std::wstring& subKey,
                                           std::uint32_t view, std::uint32_t reserved) {
  if (machine_.Log("RegDeleteKeyExW", {RootText(root), subKey, Hex(view), Number(reserved)})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  if (machine_.KeyDeleted(root)) return static_cast<std::int32_t>(os::kErrorKeyDeleted);
  // The view flags go to RegistryPath in place of an access mask.
  const std::optional<std::wstring> key = machine_.RegistryPath(root, subKey, view, false);
  if (!key || machine_.registry_.count(*key) == 0) {
    return static_cast<std::int32_t>(os::kErrorFileNotFound);
  }
  const std::wstring prefix = *key + L"\\";
  // The first map entry at or after "key\" starts with that prefix only when the key has a
  // sub-key. For example, hkcu\a\b blocks deleting hkcu\a, while hkcu\ab does not, because the
  // prefix ends in a backslash.
  const auto child = machine_.registry_.lower_bound(prefix);
  if (child != machine_.registry_.end() && StartsWith(child->first, prefix)) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  // The administrator check comes last and tests the root handle.
  if (root == os::kHkeyLocalMachine && !machine_.administrator_) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  // Only the node is erased. Handles open on it stay in openKeys_, and RegQueryValueExW on them
  // then finds no node.
  machine_.registry_.erase(*key);
  return static_cast<std::int32_t>(os::kErrorSuccess);
}

std::int32_t FakeRegistry::NtDeleteKey(os::RegKey key) {
  if (machine_.Log("NtDeleteKey", {HandleText(key)})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  const auto open = machine_.openKeys_.find(key);
  if (open == machine_.openKeys_.end()) return static_cast<std::int32_t>(os::kErrorInvalidHandle);
  if (machine_.KeyDeleted(key)) return static_cast<std::int32_t>(os::kErrorKeyDeleted);
  // The path of the handle is what gets deleted, so a handle opened on a link deletes the link key
  // itself.
  const std::wstring prefix = open->second + L"\\";
  const auto child = machine_.registry_.lower_bound(prefix);
  if (child != machine_.registry_.end() && StartsWith(child->first, prefix)) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  // Unlike RegDeleteKeyExW, this call looks at the path of the open key.
  if (StartsWith(open->second, L"hklm\\") && !machine_.administrator_) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  machine_.registry_.erase(open->second);
  return static_cast<std::int32_t>(os::kErrorSuccess);
}

std::int32_t FakeRegistry::RegEnumKeyExW(os::RegKey key, std::uint32_t index, std::wstring& name) {
  name.clear();
  if (machine_.Log("RegEnumKeyExW", {HandleText(key), Number(index)})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  // The predefined roots map to their lower-case names before openKeys_ is looked at.
  std::wstring base;
  if (key == os::kHkeyUsers) {
    base = L"hku";
  } else if (key == os::kHkeyLocalMachine) {
    base = L"hklm";
  } else if (key == os::kHkeyCurrentUser) {
    base = L"hkcu";
  } else {
    const auto open = machine_.openKeys_.find(key);
    if (open == machine_.openKeys_.end()) {
      return static_cast<std::int32_t>(os::kErrorInvalidHandle);
    }
    if (machine_.KeyDeleted(key)) return static_cast<std::int32_t>(os::kErrorKeyDeleted);
    base = open->second;
  }
  const std::wstring prefix = base + L"\\";
  std::uint32_t seen = 0;
  // The map's order decides the index. With hkcu\a, hkcu\a\x and hkcu\b present, index 0 is a,
  // index 1 is b and index 2 gives ERROR_NO_MORE_ITEMS.
  for (auto it = machine_.registry_.lower_bound(prefix);
       it != machine_.registry_.end() && StartsWith(it->first, prefix); ++it) {
    if (it->first.find(L'\\', prefix.size()) != std::wstring::npos) continue;  // deeper
    if (seen++ == index) {
      // The name is the last segment of the node's path, so it keeps the case in which it was
      // written.
      name = it->second.path.substr(it->second.path.rfind(L'\\') + 1);
      return static_cast<std::int32_t>(os::kErrorSuccess);
    }
  }
  return static_cast<std::int32_t>(os::kErrorNoMoreItems);
}

std::int32_t FakeRegistry::RegQueryValueExW(os::RegKey key, const std::wstring& name,
                                            std::uint32_t& type, std::wstring& text) {
  // The outputs are cleared first, so every failure leaves them empty.
  type = 0;
  text.clear();
  if (machine_.Log("RegQueryValueExW", {HandleText(key), name})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  const auto open = machine_.openKeys_.find(key);
  if (open == machine_.openKeys_.end()) return static_cast<std::int32_t>(os::kErrorInvalidHandle);
  const auto node = machine_.registry_.find(open->second);
  // A handle whose node has gone, because it was deleted or its hive was unloaded, answers
  // ERROR_KEY_DELETED.
  if (node == machine_.registry_.end()) return static_cast<std::int32_t>(os::kErrorKeyDeleted);
  if (!node->second.link.empty() && Lower(name) == Lower(os::kSymbolicLinkValue)) {
    type = os::kRegLink;  // its text is no REG_SZ, and is not given
    return static_cast<std::int32_t>(os::kErrorSuccess);
  }
  for (const auto& [valueName, value] : node->second.values) {
    // Value names match without case. The type comes from the text: %TEMP%\x is REG_EXPAND_SZ,
    // while C:\x is REG_SZ.
    if (Lower(valueName) == Lower(name)) {
      type = value.find(L'%') != std::wstring::npos ? os::kRegExpandSz : os::kRegSz;
      text = value;
      return static_cast<std::int32_t>(os::kErrorSuccess);
    }
  }
  return static_cast<std::int32_t>(os::kErrorFileNotFound);
}

std::int32_t FakeRegistry::RegLoadKeyW(os::RegKey root, const std::wstring& subKey,
                                       const std::wstring& file) {
  if (machine_.Log("RegLoadKeyW", {RootText(root), subKey, file})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  // The sub-key must be a single segment that is not empty.
  if (root != os::kHkeyUsers || subKey.empty() || subKey.find(L'\\') != std::wstring::npos) {
    return static_cast<std::int32_t>(os::kErrorInvalidParameter);
  }
  if (machine_.privileges_.count(L"SeRestorePrivilege") == 0 ||
      machine_.privileges_.count(L"SeBackupPrivilege") == 0) {
    return static_cast<std::int32_t>(os::kErrorPrivilegeNotHeld);
  }
  // Names under HKU are stored in lower case, as the registry_ keys are.
  const std::wstring name = Lower(L"HKU\\" + subKey);
  if (machine_.registry_.count(name) != 0) {
    return static_cast<std::int32_t>(os::kErrorAlreadyExists);
  }
  const std::optional<std::wstring> where = machine_.ResolveQuiet(file, true);
  const FileNode* node = where ? machine_.Find(*where) : nullptr;
  if (node == nullptr) return static_cast<std::int32_t>(os::kErrorFileNotFound);
  // The file is in use when it is locked or when any holder has the same file id.
  if (node->locked || std::any_of(machine_.holders_.begin(), machine_.holders_.end(),
                                  [&](const FakeMachine::Holder& h) { return h.id == node->id; })) {
    return static_cast<std::int32_t>(os::kErrorSharingViolation);
  }
  const auto hive = machine_.hives_.find(*where);
  // A directory, a path with no entry in hives_, or content other than regf gives ERROR_BADDB.
  if (node->directory || hive == machine_.hives_.end() || node->content != L"regf") {
    return static_cast<std::int32_t>(os::kErrorBadDb);
  }
  machine_.MountHive(subKey, *where);
  return static_cast<std::int32_t>(os::kErrorSuccess);
}

std::int32_t FakeRegistry::RegUnLoadKeyW(os::RegKey root, const std::wstring& subKey) {
  if (machine_.Log("RegUnLoadKeyW", {RootText(root), subKey})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  const std::wstring name = Lower(L"HKU\\" + subKey);
  // A root other than HKEY_USERS is treated as no loaded hive.
  const auto loaded =
      root == os::kHkeyUsers ? machine_.loadedHives_.find(name) : machine_.loadedHives_.end();
  if (loaded == machine_.loadedHives_.end()) {
    return static_cast<std::int32_t>(os::kErrorInvalidParameter);
  }
  if (machine_.privileges_.count(L"SeRestorePrivilege") == 0 ||
      machine_.privileges_.count(L"SeBackupPrivilege") == 0) {
    return static_cast<std::int32_t>(os::kErrorPrivilegeNotHeld);
  }
  const std::wstring prefix = name + L"\\";
  // Any open handle on the hive or below it blocks the unload, including handles whose node has
  // already gone.
  for (const auto& [handle, path] : machine_.openKeys_) {
    if (path == name || StartsWith(path, prefix)) {
      return static_cast<std::int32_t>(os::kErrorAccessDenied);
    }
  }
  // Holders stand for keys held open elsewhere; they block the unload in the same way.
  for (const FakeMachine::Holder& holder : machine_.holders_) {
    if (holder.key == name || StartsWith(holder.key, prefix)) {
      return static_cast<std::int32_t>(os::kErrorAccessDenied);
    }
  }
  // The hive is rebuilt from the live keys below it, with the prefix stripped, so changes made
  // while it was loaded are there on the next load. The hive's root key itself is not copied.
  std::map<std::wstring, RegistryKeyNode>& hive = machine_.hives_[loaded->second];
  hive.clear();
  for (auto it = machine_.registry_.lower_bound(prefix);
       it != machine_.registry_.end() && StartsWith(it->first, prefix); ++it) {
    RegistryKeyNode& kept = hive[it->first.substr(prefix.size())];
    kept.path = it->second.path.substr(prefix.size());
    kept.values = it->second.values;
    kept.link = it->second.link;
  }
  EraseWithDescendants(machine_.registry_, name);
  machine_.loadedHives_.erase(loaded);
  return static_cast<std::int32_t>(os::kErrorSuccess);
}

std::uint32_t FakeRegistry::EnablePrivilege(const std::wstring& name) {
  if (machine_.Log("EnablePrivilege", {name})) return os::kErrorAccessDenied;
  // A token that is no administrator's gets ERROR_NOT_ALL_ASSIGNED, and nothing is added.
  if (!machine_.administrator_) return os::kErrorNotAllAssigned;
  machine_.privileges_.insert(name);
  return os::kErrorSuccess;
}

std::uint32_t FakeRegistry::DisablePrivilege(const std::wstring& name) {
  if (machine_.Log("DisablePrivilege", {name})) return os::kErrorAccessDenied;
  // Disabling always succeeds, even for a privilege that was never enabled.
  machine_.privileges_.erase(name);
  return os::kErrorSuccess;
}

}  // namespace kelvo::testing
