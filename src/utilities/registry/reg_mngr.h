// The registry helper.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/platform/values.h"

namespace kelvo::utilities::registry {

class RegMngr {
 public:
  // `root` is a predefined key, such as HKEY_LOCAL_MACHINE; `view` the registry view flag that
  // every open passes (0: the view of the running process). No registry call is made.
  explicit RegMngr(platform::RegKey root, std::uint32_t view = 0) : root_(root), view_(view) {}
  virtual ~RegMngr() = default;

  // True when `subKey` under the root opens for reading through the key door (key_door.h): one
  // part at a time, no link followed, and the key itself no link. Every key is closed again at
  // once; no handle outlives the call.
  bool KeyExists(const std::wstring& subKey) const;

 private:
  const platform::RegKey root_;
  const std::uint32_t view_;
};

}  // namespace kelvo::utilities::registry
