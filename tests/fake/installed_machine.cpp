/*
 * Builds the machine the tests start from. InstallToolbar lays down the program, its source
 * library, the product folder, a startable rundll32, a Firefox profile tree holding the toolbar's
 * extension, and four Chrome extension keys. MoveFirefox points "AppData" at a second copy of the
 * Firefox data. IsTarget says which of those paths a run may change. AddExtensionFiles is shared
 * by both builders, so the extension folder holds the same files either way.
 */
#include "fake/installed_machine.h"

#include "fake/pe_writer.h"

namespace kelvo::testing {
namespace {

// The toolbar's extension files in `folder`; the ones whose names end in ".ro" are read-only.
void AddExtensionFiles(FakeMachine& machine, const std::wstring& folder) {
  for (const std::wstring& file : kExtensionFiles) {
    // The size check keeps compare from starting before the name. Each file keeps its full name,
    // ".ro" included, and only gains the read-only attribute.
    const bool readOnly = file.size() > 3 && file.compare(file.size() - 3, 3, L".ro") == 0;
    machine.AddFile(folder + L"\\" + file, L"data", readOnly ? os::kFileAttributeReadonly : 0);
  }
}

}  // namespace

void InstallToolbar(FakeMachine& machine, int rundll32ChecksBeforeEnd) {
  machine.SetModulePath(kModulePath);
  machine.AddFile(kModulePath, L"program");
  // The default PeImage: an i386 DLL whose export table names DLLOnUninstallEraseAll.
  machine.AddFile(kSourceLibrary, FileBytes(WritePe(PeImage{})));
  machine.SetSpecialFolder(os::kCsidlProgramFilesX86, kProgramFilesX86);
  machine.SetSpecialFolder(os::kCsidlProgramFiles, kProgramFiles);
  machine.SetSpecialFolder(os::kCsidlSystem, kSystemFolder);
  machine.AddFolder(kProgramFiles);
  machine.AddFile(kProductFolder + L"\\toolbar.dll", L"toolbar");
  // rundll32ChecksBeforeEnd is handed to the program unchanged.
  machine.AddProgram(kRundll32, FakeProgram{rundll32ChecksBeforeEnd, nullptr});

  machine.SetEnvironment(L"AppData", kAppData);
  machine.AddFile(kProfilesIni, kProfilesIniText);
  machine.AddFile(kProfile + L"\\prefs.js", L"user_pref();");
  machine.AddFile(kProfile + L"\\extensions\\other@example.org.xpi", L"other");
  AddExtensionFiles(machine, kExtensionFolder);
  // This second profile holds a file under the same extension id, but outside kExtensionFolder, so
  // IsTarget rejects it and a run must leave it.
  machine.AddFile(kOtherProfile + L"\\extensions\\" + kExtensionId + L"\\install.rdf", L"keep");

  const std::map<std::wstring, std::wstring> values = {
      {L"path", L"C:\\Program Files (x86)\\Kelvo_Lornavesk\\toolbar.crx"}, {L"version", L"3.1"}};
  machine.AddRegistryKey(kMachineChromeKey, values);
  // The "otherid" keys carry the same values as the targets, so only the key name tells them
  // apart.
  machine.AddRegistryKey(L"HKLM\\SOFTWARE\\Wow6432Node\\Google\\Chrome\\Extensions\\otherid",
                         values);
  machine.AddRegistryKey(kUserChromeKey, values);
  machine.AddRegistryKey(L"HKCU\\Software\\Google\\Chrome\\Extensions\\otherid", values);
}

std::wstring MoveFirefox(FakeMachine& machine, const std::wstring& appData) {
  machine.SetEnvironment(L"AppData", appData);
  const std::wstring firefox = appData + L"\\Mozilla\\Firefox";
  const std::wstring folder =
      firefox + L"\\Profiles\\abcd1234.default\\extensions\\" + kExtensionId;
  machine.AddFile(firefox + L"\\profiles.ini", kProfilesIniText);
  AddExtensionFiles(machine, folder);
  return folder;
}

bool IsTarget(const std::wstring& path) {
  const auto within = [&](const std::wstring& target) {
    // The added backslash keeps a sibling such as "...\{id}x" from matching. compare stops at the
    // path's end when the path is shorter.
    return path == target || path.compare(0, target.size() + 1, target + L"\\") == 0;
  };
  return path == kStagedLibrary || within(kExtensionFolder) || path == kMachineChromeKey ||
         path == kUserChromeKey;
}

}  // namespace kelvo::testing
