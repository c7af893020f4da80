// The usual machine of the tests: the toolbar installed for the user "alice" on 64-bit Windows,
// the cleanup program started from a temporary folder as a 32-bit process.
#pragma once

#include <string>

#include "fake/fake_machine.h"

namespace kelvo::testing {

inline const std::wstring kOwnFolder = L"C:\\Users\\alice\\AppData\\Local\\Temp\\kelvo";
inline const std::wstring kModulePath = kOwnFolder + L"\\lornavesk_cleanup.exe";
inline const std::wstring kSourceLibrary = kOwnFolder + L"\\toolbar_uninstall.dll";
inline const std::wstring kProgramFilesX86 = L"C:\\Program Files (x86)";
inline const std::wstring kProgramFiles = L"C:\\Program Files";
inline const std::wstring kProductFolder = kProgramFilesX86 + L"\\Kelvo_Lornavesk";
inline const std::wstring kStagedLibrary = kProductFolder + L"\\toolbar_uninstall.dll";
// The staged library's path as the program composes it, with its doubled backslash.
inline const std::wstring kComposedStagedLibrary = kProductFolder + L"\\\\toolbar_uninstall.dll";
inline const std::wstring kSystemFolder = L"C:\\Windows\\system32";
inline const std::wstring kRundll32 = kSystemFolder + L"\\rundll32.exe";
inline const std::wstring kLibraryCommandLine =
    kRundll32 + L" \"" + kComposedStagedLibrary + L"\",DLLOnUninstallEraseAll";

inline const std::wstring kAppData = L"C:\\Users\\alice\\AppData\\Roaming";
inline const std::wstring kFirefox = kAppData + L"\\Mozilla\\Firefox";
inline const std::wstring kProfilesIni = kFirefox + L"\\profiles.ini";
inline const std::wstring kExtensionId = L"{9b27e4d1-6c3a-4f58-a0d9-2e71c5b8f604}";
inline const std::wstring kProfile = kFirefox + L"\\Profiles\\abcd1234.default";
inline const std::wstring kExtensionFolder = kProfile + L"\\extensions\\" + kExtensionId;
inline const std::wstring kOtherProfile = kFirefox + L"\\Profiles\\zzzz9999.work";
// The extension folder as the program composes it from "AppData" and profiles.ini.
inline const std::wstring kComposedExtensionFolder =
    kAppData + L"\\Mozilla\\Firefox\\\\Profiles/abcd1234.default\\extensions\\" + kExtensionId;

inline const std::wstring kChromeId = L"nkeolgbhcfapidmjhonbgkdlaepfcmoi";
inline const std::wstring kMachineChromeKey =
    L"HKLM\\SOFTWARE\\Wow6432Node\\Google\\Chrome\\Extensions\\" + kChromeId;
inline const std::wstring kUserChromeKey =
    L"HKCU\\Software\\Google\\Chrome\\Extensions\\" + kChromeId;

inline const std::wstring kProfilesIniText =
    L"[General]\r\nStartWithLastProfile=1\r\n\r\n"
    L"[Profile1]\r\nName=work\r\nIsRelative=1\r\nPath=Profiles/zzzz9999.work\r\nDefault=1\r\n\r\n"
    L"[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/abcd1234.default\r\n";

// The files of the extension folder, relative to it; the read-only ones end in ".ro".
inline const std::wstring kExtensionFiles[] = {
    L"install.rdf",
    L"chrome.manifest.ro",
    L"chrome\\content\\overlay.js",
    L"chrome\\content\\deep\\er\\nested.js.ro",
    L"defaults\\preferences\\prefs.js",
};

// Fills `machine` with the installed toolbar (the library beside the program is a DLL for the
// process's machine that exports the entry); `rundll32ChecksBeforeEnd` sets how long the
// library run takes.
void InstallToolbar(FakeMachine& machine, int rundll32ChecksBeforeEnd = 2);

// Gives the current user another "AppData", holding the same Firefox profiles.ini and the
// toolbar's extension in the same profile as InstallToolbar; returns that extension folder.
std::wstring MoveFirefox(FakeMachine& machine, const std::wstring& appData);

// The paths that a run may change: the staged library, the extension folder with everything in
// it and the two Chrome keys, as Differences() names them.
bool IsTarget(const std::wstring& path);

}  // namespace kelvo::testing
