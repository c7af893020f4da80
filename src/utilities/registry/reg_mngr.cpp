#include "utilities/registry/reg_mngr.h"

#include "utilities/platform/machine.h"

namespace kelvo::utilities::registry {

bool RegMngr::KeyExists(const std::wstring& subKey) const {
  platform::UniqueRegKey key;
  const std::int32_t status =
      platform::Os().registry.RegOpenKeyExW(root_, subKey, 0, platform::kKeyRead, key);
  return status == static_cast<std::int32_t>(platform::kErrorSuccess) && key.Valid();
}

}  // namespace kelvo::utilities::registry
