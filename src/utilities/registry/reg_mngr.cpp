#include "utilities/registry/reg_mngr.h"

namespace kelvo::utilities::registry {

bool RegMngr::KeyExists(const std::wstring& subKey) const {
  platform::UniqueRegKey key;
  const std::int32_t status =
      platform::Os().RegOpenKeyExW(root_, subKey, 0, platform::kKeyRead, key.Receive());
  return status == static_cast<std::int32_t>(platform::kErrorSuccess) && key.Valid();
}

}  // namespace kelvo::utilities::registry
