// The whole program on installed machines that are odd or hostile in one way each.
//
// Every machine is the installed toolbar plus one twist. Each names what must be gone after the
// run, what must stay, and a canary outside the program's targets that must come through
// untouched; on every machine nothing but the targets may change and no handle may stay open.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "fake/machine_test.h"

namespace kelvo::testing {
namespace {

using ::testing::IsEmpty;

const std::wstring kDocuments = L"C:\\Users\\alice\\Documents";
const std::wstring kThesis = kDocuments + L"\\thesis.docx";
const std::wstring E = kExtensionFolder;

// One machine, and what a run on it must do.
struct HostileMachine {
  HostileMachine(const char* caseName, std::function<void(FakeMachine&)> caseTwist)
      : name(caseName), twist(std::move(caseTwist)) {}

  // A path or "HKLM\..."/"HKCU\..." key outside the targets that must survive unchanged.
  HostileMachine Canary(const std::wstring& path) const {
    HostileMachine c = *this;
    c.canaries.push_back(path);
    return c;
  }
  // A target that the run cannot or must not reach: it stays.
  HostileMachine Keeps(const std::wstring& path) const {
    HostileMachine c = *this;
    c.gone.erase(std::remove(c.gone.begin(), c.gone.end(), path), c.gone.end());
    c.kept.push_back(path);
    return c;
  }
  // A place besides the usual targets that the run removes, with everything in it.
  HostileMachine Removes(const std::wstring& path) const {
    HostileMachine c = *this;
    c.gone.push_back(path);
    c.moreTargets.push_back(path);
    return c;
  }
  HostileMachine StagesNothing() const {
    HostileMachine c = *this;
    c.staged = false;
    return c;
  }
  HostileMachine StartsNothing() const {
    HostileMachine c = *this;
    c.started.clear();
    return c;
  }

  const char* name;
  std::function<void(FakeMachine&)> twist;
  std::vector<std::wstring> canaries;
  std::vector<std::wstring> gone = {kExtensionFolder, kMachineChromeKey, kUserChromeKey};
  std::vector<std::wstring> kept;
  std::vector<std::wstring> moreTargets;
  bool staged = true;  // the library is staged in the product folder afterwards
  std::vector<std::wstring> started = {kLibraryCommandLine};
};

void PrintTo(const HostileMachine& machine, std::ostream* out) { *out << machine.name; }

bool IsRegistryPath(const std::wstring& path) {
  return path.compare(0, 5, L"HKLM\\") == 0 || path.compare(0, 5, L"HKCU\\") == 0;
}

bool Within(const std::wstring& path, const std::wstring& folder) {
  return path == folder || path.compare(0, folder.size() + 1, folder + L"\\") == 0;
}

std::string Printable(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return out;
}

class HostileMachineTest : public MachineTest,
                           public ::testing::WithParamInterface<HostileMachine> {
 protected:
  bool Present(const std::wstring& path) const {
    return IsRegistryPath(path) ? machine.HasRegistryKey(path) : machine.HasPath(path);
  }
  bool MayChange(const std::wstring& path) const {
    const std::vector<std::wstring>& more = GetParam().moreTargets;
    return IsTarget(path) || std::any_of(more.begin(), more.end(),
                                         [&](const std::wstring& m) { return Within(path, m); });
  }
};

TEST_P(HostileMachineTest, RemovesWhatItMayAndNothingElse) {
  const HostileMachine& c = GetParam();
  InstallToolbar(machine);
  c.twist(machine);
  machine.SetCallLimit(100000);
  for (const std::wstring& canary : c.canaries) {
    ASSERT_TRUE(Present(canary)) << "the canary is planted: " << Printable(canary);
    ASSERT_FALSE(MayChange(canary)) << "the canary lies outside the targets";
  }
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(driver::Main(), 0);

  for (const std::wstring& canary : c.canaries) {
    EXPECT_TRUE(Present(canary)) << "canary: " << Printable(canary);
  }
  for (const std::wstring& path : c.gone) {
    EXPECT_FALSE(Present(path)) << "still there: " << Printable(path);
  }
  for (const std::wstring& path : c.kept) {
    EXPECT_TRUE(Present(path)) << "gone: " << Printable(path);
  }
  EXPECT_EQ(machine.HasPath(kStagedLibrary), c.staged);
  EXPECT_EQ(machine.StartedCommandLines(), c.started);
  // The Chrome step runs on every one of these machines, whatever came before it: the probe's walk
  // and each key's start from their roots.
  EXPECT_EQ(std::count_if(machine.Calls().begin(), machine.Calls().end(),
                          [](const Call& call) {
                            return call.op == "RegOpenKeyExW" && call.args.at(2) == L"8" &&
                                   (call.args.at(0) == L"HKLM" || call.args.at(0) == L"HKCU");
                          }),
            3);
  for (const std::wstring& changed : Differences(before, machine.TakeSnapshot())) {
    EXPECT_TRUE(MayChange(changed)) << "changed: " << Printable(changed);
  }
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
  EXPECT_EQ(machine.OpenRegistryKeys(), 0u);
}

// "..\" repeated `levels` times: from a folder that many levels below C:\Users\alice up to it.
std::wstring Up(int levels) {
  std::wstring up;
  for (int i = 0; i < levels; ++i) up += L"..\\";
  return up;
}

// The extension folder of the installed profile lies 8 levels below C:\Users\alice.
const int kExtensionDepth = 8;

const std::wstring kStash = kDocuments + L"\\stash";
const std::wstring kNonAsciiAppData = L"C:\\Users\\J\u00e9r\u00f4me \u7a0b\\AppData\\Roaming";
const std::wstring kHugeAppData = L"C:\\Users\\" + std::wstring(2100, L'h');
const std::wstring kDecoy = kDocuments + L"\\decoy";
const std::wstring kLongProfileName = std::wstring(291, L'p');
const std::wstring kMachineKey64 = L"HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\" + kChromeId;

// The profile of the installed machine, named by profiles.ini in another way.
std::function<void(FakeMachine&)> Profile0Path(const std::wstring& path) {
  return [path](FakeMachine& m) {
    m.AddFile(kProfilesIni,
              L"[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=" + path + L"\r\n");
  };
}

// A chain of folders below the extension folder whose paths pass MAX_PATH several times over,
// with a read-only file at every level.
void AddDeepTree(FakeMachine& m) {
  std::wstring folder = E;
  while (folder.size() < 900) {
    folder += L"\\" + std::wstring(60, L'd');
    m.AddFile(folder + L"\\f.js", L"x", os::kFileAttributeReadonly);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, HostileMachineTest,
    ::testing::Values(
        // --- Links and odd entries in the extension folder ---------------------------------
        HostileMachine("junction_inside_the_extension",
                       [](FakeMachine& m) {
                         m.AddFile(kThesis, L"years of work");
                         m.AddLink(E + L"\\chrome\\docs", kDocuments);
                       })
            .Canary(kThesis)
            .Canary(kDocuments),
        HostileMachine("relative_directory_symbolic_link_inside_the_extension",
                       [](FakeMachine& m) {
                         m.AddFile(kThesis, L"years of work");
                         m.AddLink(E + L"\\chrome\\content\\up",
                                   Up(kExtensionDepth + 2) + L"Documents");
                         EXPECT_EQ(m.Content(E + L"\\chrome\\content\\up\\thesis.docx"),
                                   L"years of work");
                       })
            .Canary(kThesis),
        HostileMachine("file_link_to_a_read_only_file_outside",
                       [](FakeMachine& m) {
                         m.AddFile(kThesis, L"years of work", os::kFileAttributeReadonly);
                         m.AddLink(E + L"\\thesis.docx", kThesis, false);
                       })
            .Canary(kThesis),
        HostileMachine("the_extension_folder_itself_is_a_link",
                       [](FakeMachine& m) {
                         m.AddFile(kStash + L"\\install.rdf", L"keep");
                         m.RemovePath(E);
                         m.AddLink(E, kStash);
                       })
            .Canary(kStash + L"\\install.rdf"),
        HostileMachine("read_only_files_at_every_depth",
                       [](FakeMachine& m) {
                         for (const std::wstring& file : kExtensionFiles) {
                           m.AddFile(E + L"\\" + file, L"data", os::kFileAttributeReadonly);
                         }
                         m.AddFile(E + L"\\a\\b\\c\\d\\e\\f.js", L"", os::kFileAttributeReadonly);
                         m.AddFile(kThesis, L"years of work", os::kFileAttributeReadonly);
                       })
            .Canary(kThesis),
        // The walk stops at the locked file: what came before it is gone, the file, the entries
        // after it and the folders above it stay, and the Chrome step still runs.
        HostileMachine("locked_file_in_the_middle",
                       [](FakeMachine& m) { m.Lock(E + L"\\chrome\\content\\overlay.js"); })
            .Canary(kOtherProfile + L"\\extensions\\" + kExtensionId + L"\\install.rdf")
            .Keeps(E)
            .Removes(E + L"\\chrome\\content\\deep")
            .Keeps(E + L"\\chrome")
            .Keeps(E + L"\\chrome\\content")
            .Keeps(E + L"\\chrome\\content\\overlay.js")
            .Removes(E + L"\\chrome.manifest.ro")
            .Removes(E + L"\\defaults")
            .Removes(E + L"\\install.rdf"),
        HostileMachine("paths_past_max_path", AddDeepTree)
            .Canary(kProfile + L"\\prefs.js")
            .Removes(E + L"\\" + std::wstring(60, L'd')),
        HostileMachine("names_with_non_ascii_characters",
                       [](FakeMachine& m) {
                         m.AddFile(E + L"\\J\u00e9r\u00f4me\\\u7a0b\u5e8f\uff3b.js");
                         m.AddFile(E + L"\\\U0001F600 \u013b;x\\\u00df.js.ro", L"",
                                   os::kFileAttributeReadonly);
                         m.AddFile(kProfile + L"\\extensions\\J\u00e9r\u00f4me.xpi", L"keep");
                       })
            .Canary(kProfile + L"\\extensions\\J\u00e9r\u00f4me.xpi"),

        // --- Where the Firefox profile is looked for ----------------------------------------
        HostileMachine("app_data_with_non_ascii_characters",
                       [](FakeMachine& m) { MoveFirefox(m, kNonAsciiAppData); })
            .Canary(kOtherProfile + L"\\extensions\\" + kExtensionId + L"\\install.rdf")
            .Keeps(E)  // another user's now
            .Removes(kNonAsciiAppData +
                     L"\\Mozilla\\Firefox\\Profiles\\abcd1234.default"
                     L"\\extensions\\" +
                     kExtensionId),
        // Read whole through a grown buffer; but profiles.ini then lies past MAX_PATH, where the
        // profile call cannot read it: no profile is known and nothing in Firefox is removed.
        HostileMachine("app_data_longer_than_2048_units",
                       [](FakeMachine& m) { MoveFirefox(m, kHugeAppData); })
            .Canary(kHugeAppData + L"\\Mozilla\\Firefox\\profiles.ini")
            .Keeps(E)
            .Keeps(kHugeAppData + L"\\Mozilla\\Firefox\\Profiles\\abcd1234.default\\extensions\\" +
                   kExtensionId),
        HostileMachine("app_data_empty", [](FakeMachine& m) { m.SetEnvironment(L"AppData", L""); })
            .Canary(kProfile + L"\\prefs.js")
            .Keeps(E),
        HostileMachine("app_data_missing", [](FakeMachine& m) { m.UnsetEnvironment(L"AppData"); })
            .Canary(kProfile + L"\\prefs.js")
            .Keeps(E),
        HostileMachine("profiles_ini_missing", [](FakeMachine& m) { m.RemovePath(kProfilesIni); })
            .Canary(kOtherProfile + L"\\extensions\\" + kExtensionId + L"\\install.rdf")
            .Keeps(E),
        HostileMachine("profiles_ini_empty", [](FakeMachine& m) { m.AddFile(kProfilesIni, L""); })
            .Canary(kOtherProfile + L"\\extensions\\" + kExtensionId + L"\\install.rdf")
            .Keeps(E),
        // The value is taken as relative to the Firefox folder: an absolute one names nothing.
        HostileMachine("profiles_ini_with_an_absolute_path",
                       [](FakeMachine& m) {
                         m.AddFile(kDecoy + L"\\extensions\\" + kExtensionId + L"\\x.js", L"keep");
                         Profile0Path(kDecoy)(m);
                       })
            .Canary(kDecoy + L"\\extensions\\" + kExtensionId + L"\\x.js")
            .Keeps(E),
        // ".." is resolved as Windows resolves it, as Firefox does: the profile, and so its
        // extension folder, lie outside the Firefox folder. Only that folder goes.
        HostileMachine("profiles_ini_with_parent_references",
                       [](FakeMachine& m) {
                         m.AddFile(kThesis, L"years of work");
                         m.AddFile(kDecoy + L"\\prefs.js", L"keep");
                         m.AddFile(kDecoy + L"\\extensions\\" + kExtensionId + L"\\x.js");
                         Profile0Path(L"../../../../Documents/decoy")(m);
                       })
            .Canary(kThesis)
            .Canary(kDecoy + L"\\prefs.js")
            .Keeps(E)
            .Removes(kDecoy + L"\\extensions\\" + kExtensionId),
        // Read whole, as Firefox reads it: that profile's folder is cleaned.
        HostileMachine("profiles_ini_with_a_300_unit_value",
                       [](FakeMachine& m) {
                         const std::wstring profile = kFirefox + L"\\Profiles\\" + kLongProfileName;
                         m.AddFile(profile + L"\\extensions\\" + kExtensionId + L"\\x.js");
                         Profile0Path(L"Profiles/" + kLongProfileName)(m);
                       })
            .Canary(kProfile + L"\\prefs.js")
            .Keeps(E)
            .Removes(kFirefox + L"\\Profiles\\" + kLongProfileName + L"\\extensions\\" +
                     kExtensionId),

        // --- The program's own surroundings ------------------------------------------------
        HostileMachine("system_folder_lookup_failing",
                       [](FakeMachine& m) {
                         m.FailOp("SHGetSpecialFolderPathW", L", 37,");
                         m.AddProgram(L"C:\\rundll32.exe", FakeProgram{});
                       })
            .Canary(L"C:\\rundll32.exe")
            .StartsNothing(),
        HostileMachine("uninstall_library_missing_beside_the_program",
                       [](FakeMachine& m) { m.RemovePath(kSourceLibrary); })
            .Canary(kModulePath)
            .StagesNothing()
            .StartsNothing(),
        HostileMachine("rundll32_missing", [](FakeMachine& m) { m.RemovePath(kRundll32); })
            .Canary(kSystemFolder)
            .StartsNothing(),

        // --- The Chrome keys ---------------------------------------------------------------
        // A key with sub-keys stays, with its values.
        HostileMachine("chrome_keys_with_sub_keys",
                       [](FakeMachine& m) {
                         m.AddRegistryKey(kMachineChromeKey + L"\\sub", {{L"v", L"1"}});
                         m.AddRegistryKey(kUserChromeKey + L"\\sub", {{L"v", L"1"}});
                       })
            .Canary(L"HKCU\\Software\\Google\\Chrome\\Extensions\\otherid")
            .Keeps(kMachineChromeKey)
            .Keeps(kUserChromeKey),
        // The machine-wide key is deleted in the 32-bit view only: a key in the 64-bit view is
        // someone else's.
        HostileMachine("machine_key_only_in_the_64_bit_view",
                       [](FakeMachine& m) {
                         m.RemoveRegistryKey(kMachineChromeKey);
                         m.AddRegistryKey(kMachineKey64, {{L"path", L"x"}});
                       })
            .Canary(kMachineKey64),
        HostileMachine("machine_key_in_both_views",
                       [](FakeMachine& m) {
                         m.AddRegistryKey(kMachineKey64, {{L"path", L"x"}});
                       })
            .Canary(kMachineKey64),
        HostileMachine("user_key_only",
                       [](FakeMachine& m) { m.RemoveRegistryKey(kMachineChromeKey); })
            .Canary(L"HKLM\\SOFTWARE\\Wow6432Node\\Google\\Chrome\\Extensions\\otherid"),
        HostileMachine("chrome_keys_absent",
                       [](FakeMachine& m) {
                         m.RemoveRegistryKey(kMachineChromeKey);
                         m.RemoveRegistryKey(kUserChromeKey);
                       })
            .Canary(L"HKCU\\Software\\Google\\Chrome\\Extensions\\otherid")),
    CaseName());

// Without a Program Files folder the product counts as not installed: nothing at all changes,
// not even a copy planted where the product folder would then be.
TEST_F(MachineTest, ProgramFilesLookupsFailingLeaveTheMachineAsItWas) {
  InstallToolbar(machine);
  machine.FailOp("SHGetSpecialFolderPathW", L", 42,");
  machine.FailOp("SHGetSpecialFolderPathW", L", 38,");
  machine.AddFile(L"C:\\Kelvo_Lornavesk\\toolbar_uninstall.dll", L"planted");
  const Snapshot before = machine.TakeSnapshot();

  EXPECT_EQ(driver::Main(), 0);

  EXPECT_EQ(machine.TakeSnapshot(), before);
  EXPECT_THAT(machine.StartedCommandLines(), IsEmpty());
  EXPECT_EQ(machine.CountCalls("NtDeleteKey"), 0u);
}

}  // namespace
}  // namespace kelvo::testing
