/*
 * Tests that deregistering the toolbar's Chrome extension removes its extension key from the
 * machine hive and from the current user's hive, on a fake machine that records each registry
 * call. The parameterized suite sets the native architecture and whether the Chrome key exists,
 * then checks the machine key name that ChromeExtensionKeys reports first, what deletion leaves
 * behind, and that every RegOpenKeyExW used the 32-bit view and left no key open. The fixture
 * tests install the toolbar first, then compare snapshots to show which keys go and which stay. A
 * final test checks that RegMngr::KeyExists closes what it opens and does not take a link for the
 * key.
 */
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

// One row: the architecture, whether the Chrome key exists under that architecture's path, and the
// machine key name expected back without its Extensions suffix.
struct MachineKeyCase {
  const char* name;
  bool native64;
  bool chromeKeyPresent;
  std::wstring machineKey;  // as the door is given it and lines name it
};

class ChromeMachineKeyTest : public MachineTest,
                             public ::testing::WithParamInterface<MachineKeyCase> {};

// The probe and both deletions go through the key door: every part opened as itself in the
// 32-bit view; the probe's answer picks the machine key's name.
TEST_P(ChromeMachineKeyTest, PicksTheMachineKeyFromTheArchitectureAndTheProbe) {
  const MachineKeyCase& c = GetParam();
  // 9 marks a 64-bit native machine in these cases and 0 the other; on 64-bit the key is placed
  // under Wow6432Node, where the 32-bit view keeps it.
  machine.SetNativeArchitecture(c.native64 ? 9 : 0);
  const std::wstring chrome = c.native64 ? L"HKLM\\SOFTWARE\\Wow6432Node\\Google\\Chrome"
                                         : L"HKLM\\SOFTWARE\\Google\\Chrome";
  if (c.chromeKeyPresent) {
    machine.AddRegistryKey(chrome + L"\\Extensions\\" + kChromeId);
  }
  // The probe picks the spelling: when the key is found, SOFTWARE, with Wow6432Node on 64-bit;
  // when it is not found, Software\Google\Chrome on either architecture.
  EXPECT_EQ(driver::ChromeExtensionKeys().at(0).key, c.machineKey + L"\\Extensions\\" + kChromeId);
  DeregisterChromeExtension();
  // The Extensions parent stays exactly when it existed before; only the extension's own key goes.
  EXPECT_EQ(machine.HasRegistryKey(chrome + L"\\Extensions"), c.chromeKeyPresent);
  EXPECT_FALSE(machine.HasRegistryKey(chrome + L"\\Extensions\\" + kChromeId));
  // Each open is of one path part, passes the same 8, carries the 32-bit view flag and never names
  // Wow6432Node, so the view flag alone reaches the redirected keys.
  for (const Call& call : machine.Calls()) {
    if (call.op != "RegOpenKeyExW") continue;
    EXPECT_EQ(call.args.at(2), L"8") << call.Text();
    EXPECT_NE(std::stoul(call.args.at(3), nullptr, 16) & os::kKeyWow64_32Key, 0u) << call.Text();
    EXPECT_NE(call.args.at(1), L"Wow6432Node") << call.Text();
  }
  // No RegDeleteKeyExW call is made; deletion takes another route on the fake machine.
  EXPECT_EQ(machine.CountCalls("RegDeleteKeyExW"), 0u);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ChromeMachineKeyTest,
    ::testing::Values(MachineKeyCase{"x64_found", true, true,
                                     L"SOFTWARE\\Wow6432Node\\Google\\Chrome"},
                      MachineKeyCase{"x64_not_found", true, false, L"Software\\Google\\Chrome"},
                      MachineKeyCase{"x86_found", false, true, L"SOFTWARE\\Google\\Chrome"},
                      MachineKeyCase{"x86_not_found", false, false, L"Software\\Google\\Chrome"}),
    CaseName());

class ChromeTest : public MachineTest {
 protected:
  // Every fixture test starts with both the machine and the user Chrome keys present.
  ChromeTest() { InstallToolbar(machine); }
};

TEST_F(ChromeTest, DeletesBothKeysAndNothingElse) {
  const Snapshot before = machine.TakeSnapshot();
  DeregisterChromeExtension();
  EXPECT_THAT(Differences(before, machine.TakeSnapshot()),
              ::testing::UnorderedElementsAre(kMachineChromeKey, kUserChromeKey));
}

TEST_F(ChromeTest, TheUserKeyIsDeletedWhateverTheMachineDeletionGave) {
  // Without administrator rights the machine key stays, yet the user key must still go.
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
  // A key holding a subkey is not deleted, and neither are its values, so the snapshot is
  // unchanged.
  EXPECT_EQ(machine.TakeSnapshot(), before);
}

// The bare fixture installs nothing, so neither key exists.
TEST_F(MachineTest, WithNeitherKeyNothingIsDeletedAndNothingChanges) {
  const Snapshot before = machine.TakeSnapshot();
  DeregisterChromeExtension();
  EXPECT_EQ(machine.CountCalls("NtDeleteKey"), 0u);
  EXPECT_EQ(machine.TakeSnapshot(), before);
}

TEST_F(ChromeTest, AKeyOnlyInThe64BitViewIsNotTouched) {
  // Same name at the unredirected path; deregistration works only through the 32-bit view, so this
  // key stays while the redirected one goes.
  machine.AddRegistryKey(L"HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\" + kChromeId,
                         {{L"path", L"x"}});
  DeregisterChromeExtension();
  EXPECT_TRUE(machine.HasRegistryKey(L"HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\" + kChromeId));
  EXPECT_FALSE(machine.HasRegistryKey(kMachineChromeKey));
}

TEST_F(MachineTest, KeyExistsClosesWhatItOpened) {
  machine.AddRegistryKey(L"HKCU\\Software\\Present");
  machine.AddRegistryKey(L"HKCU\\Software\\Target");
  machine.AddRegistryLink(L"HKCU\\Software\\Link", L"HKCU\\Software\\Target");
  const RegMngr user(os::kHkeyCurrentUser);
  EXPECT_TRUE(user.KeyExists(L"Software\\Present"));
  EXPECT_FALSE(user.KeyExists(L"Software\\Absent"));
  EXPECT_FALSE(user.KeyExists(L"Software\\Link"));  // a link is not the key
  // The second open names only Present under h256, the handle from the first open, so the path is
  // opened one part at a time.
  EXPECT_EQ(machine.CallTexts({"RegOpenKeyExW"}).at(1),
            L"RegOpenKeyExW(h256, Present, 8, 0x20019)");
  // Exactly one open has no close, the one that found no key to return, and no key stays open.
  EXPECT_EQ(machine.CountCalls("RegOpenKeyExW"), machine.CountCalls("RegCloseKey") + 1);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
}

}  // namespace
}  // namespace kelvo::testing
