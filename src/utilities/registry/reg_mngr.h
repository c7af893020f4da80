// The registry helper.
#pragma once

#include <string>

#include "utilities/platform/values.h"

namespace kelvo::utilities::registry {

class RegMngr {
 public:
  // `root` is a predefined key, such as HKEY_LOCAL_MACHINE. No registry call is made.
  explicit RegMngr(platform::RegKey root) : root_(root) {}
  virtual ~RegMngr() = default;

  // True when `subKey` under the root can be opened for reading, in the registry view of the
  // running process. The key is closed again at once; no handle outlives the call.
  bool KeyExists(const std::wstring& subKey) const;

 private:
  const platform::RegKey root_;
};

}  // namespace kelvo::utilities::registry
