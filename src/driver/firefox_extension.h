#pragma once

namespace kelvo::driver {

// Removes the toolbar's extension folder from the first Firefox profile ("Profile0" in
// profiles.ini) of the current user, when it is there.
void RemoveFirefoxExtension();

}  // namespace kelvo::driver
