// The machine of the every-user tests: people who are logged on and who are not, a service
// account and hostile profile lists, with the toolbar in each person's browsers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake/machine_test.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {

// Ends in a backslash, so AddPerson appends a SID directly to form that person's key under the
// profile list.
inline const std::wstring kProfileList =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
inline const std::wstring kShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// The Chrome extension's key inside a user's hive. It is reached under "HKU\<sid>\" for Alice and
// Bob, and sits in Carol's hive file.
inline const std::wstring kChromeKeyInHive = L"Software\\Google\\Chrome\\Extensions\\" + kChromeId;

inline const std::wstring kAliceSid = L"S-1-5-21-100-200-300-1001";  // runs the program, logged on
inline const std::wstring kBobSid = L"S-1-5-21-100-200-300-1002";    // logged on too
inline const std::wstring kCarolSid =
    L"S-1-12-1-400-500-600-700";  // not logged on, AppData elsewhere
inline const std::wstring kBob = L"C:\\Users\\bob";
inline const std::wstring kCarol = L"C:\\Users\\carol";
inline const std::wstring kCarolHive = kCarol + L"\\NTUSER.DAT";
// Where Carol's hive file is expected to appear under HKU, named by this prefix and her SID. Only
// Alice and Bob get HKU keys here, so her settings live in kCarolHive alone.
inline const std::wstring kCarolLoaded = L"HKU\\lornavesk_cleanup_" + kCarolSid;
// The service account's folder. The S-1-5-18 entry's "%systemroot%\system32\config\systemprofile"
// expands to this with SystemRoot set to C:\Windows.
inline const std::wstring kService = L"C:\\Windows\\system32\\config\\systemprofile";

inline const std::wstring kBobFirefox = kBob + L"\\AppData\\Roaming\\Mozilla\\Firefox";
// The name holds a non-ASCII letter and is written into Bob's UTF-8 profiles.ini, so the profile
// is found only if that file is decoded as UTF-8.
inline const std::wstring kBobFirst = kBobFirefox + L"\\Profiles\\162hlkib.J\u00fcrgen";
inline const std::wstring kBobSecond = kBobFirefox + L"\\Profiles\\aaaa0000.work";
// Carol's hive gives AppData as "%userprofile%\Roaming2"; with her profile path C:\Users\carol
// that expands to C:\Users\carol\Roaming2.
inline const std::wstring kCarolFirefox = kCarol + L"\\Roaming2\\Mozilla\\Firefox";
inline const std::wstring kCarolRelative = kCarolFirefox + L"\\Profiles\\cccc1111.default";
// Named by Carol's Profile1, whose IsRelative=0 makes its Path absolute.
inline const std::wstring kCarolAbsolute = L"D:\\Firefox profiles\\carol";
// The service account's profiles.ini gives Path=P/x, relative to its Firefox folder.
inline const std::wstring kServiceProfile =
    kService + L"\\AppData\\Roaming\\Mozilla\\Firefox\\P\\x";

inline std::wstring Extension(const std::wstring& profile) {
  return profile + L"\\extensions\\" + kExtensionId;
}

// UTF-8 bytes as the fake's file content (one unit per byte).
inline std::wstring Utf8File(const std::wstring& text) {
  // Each UTF-8 byte becomes one unit of the fake file, so non-ASCII text takes several units.
  const std::string bytes = utilities::text::ToNarrow(text);
  return FileBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

inline void AddPerson(FakeMachine& machine, const std::wstring& sid,
                      const std::wstring& imagePath) {
  // The path is stored unexpanded, so "%SystemDrive%" and the like rely on the environment that
  // InstallUsers sets.
  machine.AddRegistryKey(kProfileList + sid, {{L"ProfileImagePath", imagePath}});
}

// The usual installed machine with three people and a service account in the profile list.
inline void InstallUsers(FakeMachine& machine) {
  InstallToolbar(machine);
  machine.SetEnvironment(L"SystemDrive", L"C:");
  machine.SetEnvironment(L"SystemRoot", L"C:\\Windows");
  // Alice's AppData is "%USERPROFILE%\AppData\Roaming", which expands against this value.
  machine.SetEnvironment(L"UserProfile", L"C:\\Users\\alice");

  AddPerson(machine, kAliceSid, L"%SystemDrive%\\Users\\alice");
  machine.AddRegistryKey(L"HKU\\" + kAliceSid + L"\\" + kShellFolders,
                         {{L"AppData", L"%USERPROFILE%\\AppData\\Roaming"}});
  machine.AddRegistryKey(L"HKU\\" + kAliceSid + L"\\" + kChromeKeyInHive, {{L"path", L"x.crx"}});

  AddPerson(machine, kBobSid, kBob);
  machine.AddRegistryKey(L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive, {{L"path", L"x.crx"}});
  // A Chrome extension key with a different ID; IsAllUsersTarget names only kChromeKeyInHive for
  // the people.
  machine.AddRegistryKey(L"HKU\\" + kBobSid + L"\\Software\\Google\\Chrome\\Extensions\\otherid");
  // Profile1 comes before Profile0, and the Install section's Default looks like a profile path
  // but is not in a Profile section.
  machine.AddFile(kBobFirefox + L"\\profiles.ini",
                  Utf8File(L"[General]\nStartWithLastProfile=1\n\n[Profile1]\nName=work\n"
                           L"IsRelative=1\nPath=Profiles/aaaa0000.work\n\n[Profile0]\n"
                           L"Name=J\u00fcrgen\nIsRelative=1\nPath=Profiles/162hlkib.J\u00fcrgen\n"
                           L"Default=1\n\n[Install4F96D1932A9F858E]\nDefault=Profiles/x\n"));
  machine.AddFile(Extension(kBobFirst) + L"\\install.rdf");
  machine.AddFile(Extension(kBobSecond) + L"\\chrome\\overlay.js");
  // In Bob's second profile but outside its extension folder, so IsAllUsersTarget does not name
  // it.
  machine.AddFile(kBobSecond + L"\\extensions\\other@example.org.xpi");

  AddPerson(machine, kCarolSid, L"%SystemDrive%\\Users\\carol");
  machine.AddHive(kCarolHive, {{kShellFolders, {{L"AppData", L"%userprofile%\\Roaming2"}}},
                               {kChromeKeyInHive, {{L"path", L"x.crx"}}},
                               {L"Software\\Google\\Chrome\\Extensions\\otherid", {}}});
  // CRLF line ends. Profile2 has no IsRelative line, and its Path climbs out of the Firefox folder
  // with "..".
  machine.AddFile(kCarolFirefox + L"\\profiles.ini",
                  L"[Profile0]\r\nIsRelative=1\r\nPath=Profiles/cccc1111.default\r\n"
                  L"[Profile1]\r\nIsRelative=0\r\nPath=" +
                      kCarolAbsolute + L"\r\n[Profile2]\r\nPath=..\\..\\..\\Windows\r\n");
  machine.AddFile(Extension(kCarolRelative) + L"\\a.js");
  machine.AddFile(Extension(kCarolAbsolute) + L"\\b.js");
  machine.AddFile(L"C:\\Users\\carol\\Roaming2\\Windows\\keep.txt");

  // Not a person: a service account and the copy of a damaged profile's entry.
  machine.AddRegistryKey(kProfileList + L"S-1-5-18",
                         {{L"ProfileImagePath", L"%systemroot%\\system32\\config\\systemprofile"}});
  machine.AddFile(kService + L"\\AppData\\Roaming\\Mozilla\\Firefox\\profiles.ini",
                  L"[Profile0]\nPath=P/x\n");
  machine.AddFile(Extension(kServiceProfile) + L"\\s.js");
  // A second profile-list entry ending in ".bak" that points at Bob's folder again, so his profile
  // is listed twice.
  AddPerson(machine, kBobSid + L".bak", kBob);
}

// The paths and keys that an /ALLUSERS run may change.
inline bool IsAllUsersTarget(const std::wstring& path) {
  // Matches the folder itself or anything under it. The added backslash stops "...\x2" from
  // matching folder "...\x".
  const auto within = [&](const std::wstring& folder) {
    return path == folder || path.compare(0, folder.size() + 1, folder + L"\\") == 0;
  };
  return IsTarget(path) || within(Extension(kOtherProfile)) || within(Extension(kBobFirst)) ||
         within(Extension(kBobSecond)) || within(Extension(kCarolRelative)) ||
         within(Extension(kCarolAbsolute)) ||
         path == L"HKU\\" + kAliceSid + L"\\" + kChromeKeyInHive ||
         path == L"HKU\\" + kBobSid + L"\\" + kChromeKeyInHive;
}

inline const std::wstring kLogFile = L"C:\\log.txt";

class AllUsersTest : public MachineTest {
 protected:
  AllUsersTest() { InstallUsers(machine); }

  // Main expects the program name as argv[0], so it is put in front of the given arguments.
  int Run(std::vector<const wchar_t*> arguments) {
    arguments.insert(arguments.begin(), L"lornavesk_cleanup.exe");
    return driver::Main(static_cast<int>(arguments.size()), arguments.data());
  }

  std::wstring Log() const {
    const std::string bytes = machine.Bytes(kLogFile);
    // Drops the first three bytes before converting; min keeps substr from throwing when the log
    // holds fewer than three.
    return utilities::text::ToWide(bytes.substr(std::min<std::size_t>(3, bytes.size())));
  }

  std::wstring Console() const { return utilities::text::ToWide(machine.Console()); }
};

}  // namespace kelvo::testing
