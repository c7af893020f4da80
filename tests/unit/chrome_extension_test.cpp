#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/chrome_extension.h"
#include "fake/machine_test.h"
#include "utilities/registry/reg_mngr.h"

namespace kelvo::testing {
namespace {

using driver::DeregisterChromeExtension;
using ::testing::ElementsAre;
using utilities::registry::RegMngr;

const std::wstring kUserDelete =
    L"RegDeleteKeyExW(HKCU, Software\\Google\\Chrome\\Extensions\\" + kChromeId + L", 0x200, 0)";

struct MachineKeyCase {
  const char* name;
  bool native64;
  bool chromeKeyPresent;
  std::wstring probed;
  std::wstring machineKey;  // as passed to RegDeleteKeyExW
};

class ChromeMachineKeyTest : public MachineTest,
                             public ::testing::WithParamInterface<MachineKeyCase> {};

TEST_P(ChromeMachineKeyTest, PicksTheMachineKeyFromTheArchitectureAndTheProbe) {
  const MachineKeyCase& c = GetParam();
  machine.SetNativeArchitecture(c.native64 ? 9 : 0);
  if (c.chromeKeyPresent) {
    machine.AddRegistryKey(c.native64 ? L"HKLM\\SOFTWARE\\Wow6432Node\\Google\\Chrome"
                                      : L"HKLM\\SOFTWARE\\Google\\Chrome");
  }
  DeregisterChromeExtension();
  EXPECT_THAT(machine.CallTexts({"RegOpenKeyExW", "RegDeleteKeyExW"}),
              ElementsAre(L"RegOpenKeyExW(HKLM, " + c.probed + L", 0, 0x20019)",
                          L"RegDeleteKeyExW(HKLM, " + c.machineKey + L"\\Extensions\\" + kChromeId +
                              L", 0x200, 0)",
                          kUserDelete));
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
  EXPECT_EQ(machine.CountCalls("RegCloseKey"), c.chromeKeyPresent ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ChromeMachineKeyTest,
    ::testing::Values(MachineKeyCase{"x64_found", true, true,
                                     L"SOFTWARE\\Wow6432Node\\Google\\Chrome",
                                     L"SOFTWARE\\Wow6432Node\\Google\\Chrome"},
                      MachineKeyCase{"x64_not_found", true, false,
                                     L"SOFTWARE\\Wow6432Node\\Google\\Chrome",
                                     L"Software\\Google\\Chrome"},
                      MachineKeyCase{"x86_found", false, true, L"SOFTWARE\\Google\\Chrome",
                                     L"SOFTWARE\\Google\\Chrome"},
                      MachineKeyCase{"x86_not_found", false, false, L"SOFTWARE\\Google\\Chrome",
                                     L"Software\\Google\\Chrome"}),
    CaseName());

class ChromeTest : public MachineTest {
 protected:
  ChromeTest() { InstallToolbar(machine); }
};

TEST_F(ChromeTest, DeletesBothKeysAndNothingElse) {
  const Snapshot before = machine.TakeSnapshot();
  DeregisterChromeExtension();
  EXPECT_THAT(Differences(before, machine.TakeSnapshot()),
              ::testing::UnorderedElementsAre(kMachineChromeKey, kUserChromeKey));
}

TEST_F(ChromeTest, TheUserKeyIsDeletedWhateverTheMachineDeletionGave) {
  machine.SetAdministrator(false);
  DeregisterChromeExtension();
  EXPECT_TRUE(machine.HasRegistryKey(kMachineChromeKey));
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
}

TEST_F(ChromeTest, KeysWithSubKeysStayWithTheirValues) {
  machine.AddRegistryKey(kMachineChromeKey + L"\\sub");
  machine.AddRegistryKey(kUserChromeKey + L"\\sub");
  const Snapshot before = machine.TakeSnapshot();
  DeregisterChromeExtension();
  EXPECT_EQ(machine.TakeSnapshot(), before);
}

TEST_F(MachineTest, WithNeitherKeyTwoDeletionsFailAndNothingChanges) {
  const Snapshot before = machine.TakeSnapshot();
  DeregisterChromeExtension();
  EXPECT_EQ(machine.CountCalls("RegDeleteKeyExW"), 2u);
  EXPECT_EQ(machine.TakeSnapshot(), before);
}

TEST_F(ChromeTest, AKeyOnlyInThe64BitViewIsNotTouched) {
  machine.AddRegistryKey(L"HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\" + kChromeId,
                         {{L"path", L"x"}});
  DeregisterChromeExtension();
  EXPECT_TRUE(machine.HasRegistryKey(L"HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\" + kChromeId));
  EXPECT_FALSE(machine.HasRegistryKey(kMachineChromeKey));
}

TEST_F(MachineTest, KeyExistsClosesWhatItOpened) {
  machine.AddRegistryKey(L"HKCU\\Software\\Present");
  const RegMngr user(os::kHkeyCurrentUser);
  EXPECT_TRUE(user.KeyExists(L"Software\\Present"));
  EXPECT_FALSE(user.KeyExists(L"Software\\Absent"));
  EXPECT_THAT(
      machine.CallTexts({"RegOpenKeyExW", "RegCloseKey"}),
      ElementsAre(L"RegOpenKeyExW(HKCU, Software\\Present, 0, 0x20019)", L"RegCloseKey(h256)",
                  L"RegOpenKeyExW(HKCU, Software\\Absent, 0, 0x20019)"));
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
}

}  // namespace
}  // namespace kelvo::testing
