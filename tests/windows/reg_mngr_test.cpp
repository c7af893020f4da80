// The registry probe against a real registry (Wine), in a test hive.
#include <windows.h>

#include <gtest/gtest.h>

#include "utilities/registry/reg_mngr.h"

namespace kelvo::testing {
namespace {

using utilities::registry::RegMngr;

// Redirects HKEY_CURRENT_USER to a scratch key for the test's life.
class TestHive : public ::testing::Test {
 protected:
  // Creates the scratch key and remaps HKEY_CURRENT_USER onto it for this process, so every key a
  // test creates lands inside it.
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\LornaveskTestHive", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &hive_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, hive_), ERROR_SUCCESS);
  }
  // The override is lifted first, so HKEY_CURRENT_USER names the real hive again, where the
  // scratch key is deleted.
  void TearDown() override {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(hive_);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\LornaveskTestHive");
  }

  HKEY hive_ = nullptr;
};

TEST_F(TestHive, KeyExistsTellsAPresentKeyFromAnAbsentOne) {
  HKEY created = nullptr;
  // Created under the remapped HKEY_CURRENT_USER, this key ends up inside the scratch key.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Google\\Chrome", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(created);

  const RegMngr user(kelvo::utilities::platform::kHkeyCurrentUser);
  EXPECT_TRUE(user.KeyExists(L"Software\\Google\\Chrome"));
  // Registry key names match regardless of case.
  EXPECT_TRUE(user.KeyExists(L"software\\google\\CHROME"));
  // A name that only shares a prefix with an existing key is absent.
  EXPECT_FALSE(user.KeyExists(L"Software\\Google\\Chromium"));
}

}  // namespace
}  // namespace kelvo::testing
