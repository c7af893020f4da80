/*
 * Reports a subkey as existing only when LookAtKey, walking from the root in the given view, ends
 * at a key.
 */
#include "utilities/registry/reg_mngr.h"

#include "utilities/registry/key_door.h"

namespace kelvo::utilities::registry {

bool RegMngr::KeyExists(const std::wstring& subKey) const {
  return LookAtKey(root_, subKey, view_).at == KeyAt::kKey;
}

}  // namespace kelvo::utilities::registry
