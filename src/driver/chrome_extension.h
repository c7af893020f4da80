#pragma once

namespace kelvo::driver {

// Deletes the keys that register the toolbar's extension with Chrome: the machine-wide one (in
// the 32-bit view) and the current user's. Both deletions are attempted whatever the other
// gives; a key with sub-keys stays.
void DeregisterChromeExtension();

}  // namespace kelvo::driver
