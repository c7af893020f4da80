// The key door against the fake registry: every part opened as itself, relative to its parent,
// in the view asked for; a link at the name deleted as itself, a link on the way leaving
// everything; each part's failure ends the walk with its error and no handle left open.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "utilities/registry/key_door.h"

namespace kelvo::testing {
namespace {

namespace registry = kelvo::utilities::registry;
using registry::KeyAt;
using ::testing::ElementsAre;

const std::wstring kBelow = L"Software\\Google\\Chrome\\Extensions\\" + kChromeId;
const std::wstring kVictim = L"HKCU\\Software\\Policies\\Victim";

// The key opens of the run, with each handle written "h": "<root>, <part>, <options>, <access>".
std::vector<std::wstring> Opens(const FakeMachine& machine) {
  std::vector<std::wstring> opens;
  for (std::wstring text : machine.CallTexts({"RegOpenKeyExW"})) {
    opens.push_back(std::regex_replace(text, std::wregex(L"\\(h[0-9]+,"), L"(h,"));
  }
  return opens;
}

struct LinkCase {
  const char* name;
  std::wstring link;  // below HKCU: made a link to the victim, which holds what follows it
  KeyAt at;
};

class KeyLinkTest : public MachineTest, public ::testing::WithParamInterface<LinkCase> {};

// Each key on the way, and the key's own name, made a link to a key that holds the rest of the
// path: only a link at the name goes, as itself; nothing behind any link is touched.
TEST_P(KeyLinkTest, NoLinkIsFollowedAndOnlyOneAtTheNameIsDeleted) {
  const LinkCase& c = GetParam();
  const std::wstring rest = kBelow.substr(c.link.size());  // "" or "\..."
  machine.AddRegistryKey(kVictim + rest, {{L"policy", L"kept"}});
  machine.AddRegistryLink(L"HKCU\\" + c.link, kVictim);
  const Snapshot before = machine.TakeSnapshot();

  const registry::KeyFinding found =
      registry::DeleteKey(os::kHkeyCurrentUser, kBelow, os::kKeyWow64_32Key);

  EXPECT_EQ(found.at, c.at);
  EXPECT_EQ(found.error, 0u);
  if (c.at == KeyAt::kLink) {
    EXPECT_THAT(Differences(before, machine.TakeSnapshot()), ElementsAre(L"HKCU\\" + c.link));
    EXPECT_TRUE(found.Gone());
  } else {
    EXPECT_EQ(found.link, c.link);
    EXPECT_EQ(machine.TakeSnapshot(), before);
    EXPECT_FALSE(found.Gone());
  }
  EXPECT_EQ(machine.CountCalls("RegDeleteKeyExW"), 0u);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Links, KeyLinkTest,
    ::testing::Values(LinkCase{"software", L"Software", KeyAt::kLinkOnTheWay},
                      LinkCase{"google", L"Software\\Google", KeyAt::kLinkOnTheWay},
                      LinkCase{"chrome", L"Software\\Google\\Chrome", KeyAt::kLinkOnTheWay},
                      LinkCase{"extensions", L"Software\\Google\\Chrome\\Extensions",
                               KeyAt::kLinkOnTheWay},
                      LinkCase{"the_name", kBelow, KeyAt::kLink}),
    CaseName());

// What the door replaced: a plain deletion follows a link on the way and at the name, and the
// fake does as Windows does.
TEST_F(MachineTest, APlainDeletionFollowsLinksThatTheDoorLeaves) {
  machine.AddRegistryKey(kVictim + L"\\Chrome\\Extensions\\" + kChromeId, {{L"policy", L"a"}});
  machine.AddRegistryLink(L"HKCU\\Software\\Google", kVictim);
  machine.AddRegistryKey(L"HKCU\\Software\\Policies\\Other", {{L"policy", L"b"}});
  machine.AddRegistryLink(L"HKCU\\Software\\Kelvo", L"HKCU\\Software\\Policies\\Other");
  EXPECT_EQ(machine.registry.RegDeleteKeyExW(os::kHkeyCurrentUser, kBelow, 0, 0), 0);
  EXPECT_FALSE(machine.HasRegistryKey(kVictim + L"\\Chrome\\Extensions\\" + kChromeId));
  EXPECT_EQ(machine.registry.RegDeleteKeyExW(os::kHkeyCurrentUser, L"Software\\Kelvo", 0, 0), 0);
  EXPECT_FALSE(machine.HasRegistryKey(L"HKCU\\Software\\Policies\\Other"));
  EXPECT_TRUE(machine.HasRegistryKey(L"HKCU\\Software\\Kelvo"));
}

TEST_F(MachineTest, EachPartIsOpenedAsItselfRelativeToItsParent) {
  machine.AddRegistryKey(kUserChromeKey, {{L"path", L"x"}});
  const registry::KeyFinding found =
      registry::DeleteKey(os::kHkeyCurrentUser, kBelow, os::kKeyWow64_32Key);
  EXPECT_EQ(found.at, KeyAt::kKey);
  EXPECT_EQ(found.error, 0u);
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
  EXPECT_TRUE(machine.HasRegistryKey(L"HKCU\\Software\\Google\\Chrome\\Extensions"));
  EXPECT_THAT(
      Opens(machine),
      ElementsAre(L"RegOpenKeyExW(HKCU, Software, 8, 0x201)", L"RegOpenKeyExW(h, Google, 8, 0x201)",
                  L"RegOpenKeyExW(h, Chrome, 8, 0x201)", L"RegOpenKeyExW(h, Extensions, 8, 0x201)",
                  L"RegOpenKeyExW(h, " + kChromeId + L", 8, 0x10201)"));
  EXPECT_EQ(machine.CountCalls("NtDeleteKey"), 1u);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
}

struct ViewCase {
  const char* name;
  bool native64;
  std::wstring path;        // as the program names the machine's key
  std::wstring firstParts;  // the opens' parts in order, joined by "|"
};

class KeyViewTest : public MachineTest, public ::testing::WithParamInterface<ViewCase> {};

// The machine's key in the 32-bit view: KEY_WOW64_32KEY on every part's open; HKLM\SOFTWARE opens
// as its 32-bit key already, so a "Wow6432Node" named after it is not opened again below it (the
// fake, like Windows, would look for Wow6432Node\Wow6432Node). The 64-bit view's key of the same
// name stays.
TEST_P(KeyViewTest, TheMachineKeyKeepsThe32BitViewOnEveryPart) {
  const ViewCase& c = GetParam();
  machine.SetNativeArchitecture(c.native64 ? 9 : 0);
  const std::wstring stored =
      c.native64 ? kMachineChromeKey : L"HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\" + kChromeId;
  machine.AddRegistryKey(stored, {{L"path", L"x"}});
  if (c.native64) {
    machine.AddRegistryKey(L"HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\" + kChromeId,
                           {{L"path", L"64"}});
  }
  const Snapshot before = machine.TakeSnapshot();
  const registry::KeyFinding found =
      registry::DeleteKey(os::kHkeyLocalMachine, c.path, os::kKeyWow64_32Key);
  EXPECT_EQ(found.at, KeyAt::kKey);
  EXPECT_EQ(found.error, 0u);
  EXPECT_THAT(Differences(before, machine.TakeSnapshot()), ElementsAre(stored));
  std::wstring parts;
  for (const Call& call : machine.Calls()) {
    if (call.op != "RegOpenKeyExW") continue;
    parts += (parts.empty() ? L"" : L"|") + call.args.at(1);
    EXPECT_EQ(call.args.at(2), L"8") << call.Text();
    EXPECT_NE(std::stoul(call.args.at(3), nullptr, 16) & os::kKeyWow64_32Key, 0u) << call.Text();
  }
  EXPECT_EQ(parts, c.firstParts + L"|Google|Chrome|Extensions|" + kChromeId);
}

INSTANTIATE_TEST_SUITE_P(
    Views, KeyViewTest,
    ::testing::Values(
        ViewCase{"x64_named_with_wow6432node", true,
                 L"SOFTWARE\\Wow6432Node\\Google\\Chrome\\Extensions\\" + kChromeId, L"SOFTWARE"},
        ViewCase{"x64_named_plainly", true, L"Software\\Google\\Chrome\\Extensions\\" + kChromeId,
                 L"Software"},
        ViewCase{"x86", false, L"SOFTWARE\\Google\\Chrome\\Extensions\\" + kChromeId, L"SOFTWARE"}),
    CaseName());

struct FailCase {
  const char* name;
  std::string op;
  std::wstring argument;  // in the text of the call that fails
  std::size_t opens;      // how many parts were opened, the failing one counted
};

class KeyFailureTest : public MachineTest, public ::testing::WithParamInterface<FailCase> {};

// An error at any part's open, or at a part's look for a link, ends the walk there: the error
// comes back, nothing is deleted, no later part is opened and no handle stays open.
TEST_P(KeyFailureTest, APartThatFailsLeavesEverything) {
  const FailCase& c = GetParam();
  machine.AddRegistryKey(kUserChromeKey, {{L"path", L"x"}});
  machine.FailOp(c.op, c.argument);
  const Snapshot before = machine.TakeSnapshot();
  const registry::KeyFinding found =
      registry::DeleteKey(os::kHkeyCurrentUser, kBelow, os::kKeyWow64_32Key);
  EXPECT_EQ(found.at, KeyAt::kFailed);
  EXPECT_EQ(found.error, os::kErrorAccessDenied);
  EXPECT_FALSE(found.Gone());
  EXPECT_EQ(machine.TakeSnapshot(), before);
  EXPECT_EQ(machine.CountCalls("RegOpenKeyExW"), c.opens);
  EXPECT_EQ(machine.CountCalls("NtDeleteKey"), 0u);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, KeyFailureTest,
    ::testing::Values(FailCase{"open_software", "RegOpenKeyExW", L", Software, ", 1},
                      FailCase{"open_google", "RegOpenKeyExW", L", Google, ", 2},
                      FailCase{"open_chrome", "RegOpenKeyExW", L", Chrome, ", 3},
                      FailCase{"open_extensions", "RegOpenKeyExW", L", Extensions, ", 4},
                      FailCase{"open_the_name", "RegOpenKeyExW", L", " + kChromeId + L", ", 5},
                      FailCase{"link_test_of_the_first_part", "RegQueryValueExW", L"", 1}),
    CaseName());

TEST_F(MachineTest, AMissingPartIsNotThereAndAKeyWithSubKeysIsRefused) {
  EXPECT_EQ(registry::DeleteKey(os::kHkeyCurrentUser, kBelow, os::kKeyWow64_32Key).at,
            KeyAt::kMissing);
  machine.AddRegistryKey(kUserChromeKey + L"\\sub", {});
  const registry::KeyFinding found =
      registry::DeleteKey(os::kHkeyCurrentUser, kBelow, os::kKeyWow64_32Key);
  EXPECT_EQ(found.at, KeyAt::kKey);
  EXPECT_EQ(found.error, os::kErrorAccessDenied);
  EXPECT_TRUE(machine.HasRegistryKey(kUserChromeKey + L"\\sub"));
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
}

// A value named SymbolicLinkValue that is no REG_LINK makes no link: the key itself goes.
TEST_F(MachineTest, ASymbolicLinkValueOfAnotherTypeIsNoLink) {
  machine.AddRegistryKey(kUserChromeKey, {{L"SymbolicLinkValue", L"\\REGISTRY\\USER\\x"}});
  const registry::KeyFinding found =
      registry::DeleteKey(os::kHkeyCurrentUser, kBelow, os::kKeyWow64_32Key);
  EXPECT_EQ(found.at, KeyAt::kKey);
  EXPECT_FALSE(machine.HasRegistryKey(kUserChromeKey));
}

// A look opens for reading only: a link at the name is found as a link, and stays.
TEST_F(MachineTest, ALookFindsALinkAndChangesNothing) {
  machine.AddRegistryKey(kVictim);
  machine.AddRegistryLink(kUserChromeKey, kVictim);
  const Snapshot before = machine.TakeSnapshot();
  EXPECT_EQ(registry::LookAtKey(os::kHkeyCurrentUser, kBelow, os::kKeyWow64_32Key).at,
            KeyAt::kLink);
  EXPECT_EQ(machine.TakeSnapshot(), before);
  EXPECT_EQ(Opens(machine).back(), L"RegOpenKeyExW(h, " + kChromeId + L", 8, 0x20219)");
}

}  // namespace
}  // namespace kelvo::testing
