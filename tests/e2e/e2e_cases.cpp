// The end-to-end cases, one row each. A row installs the toolbar (always), sets up what it
// needs beyond that, runs the program once (or as its scenario says) and lists what must hold
// after. To add a case, add a row.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <vector>

#include "e2e/e2e.h"
// After windows.h, which e2e.h includes.
#include <sddl.h>

namespace e2e {
namespace {

// Builds a row step by step.
struct Row : Case {
  explicit Row(std::string row_name) { name = std::move(row_name); }
  Row& Setup(std::function<void()> f) { return setup = std::move(f), *this; }
  Row& Args(std::wstring a) { return launch.arguments = std::move(a), *this; }
  Row& Env(std::wstring n, std::optional<std::wstring> v) {
    return launch.environment.emplace_back(std::move(n), std::move(v)), *this;
  }
  Row& Hold(std::wstring path) { return launch.hold.push_back(std::move(path)), *this; }
  Row& Scenario(std::function<void(Checks&, Result&)> f) { return scenario = std::move(f), *this; }
  Row& Exit(long code) { return exit = code, *this; }
  Row& Loud() { return quiet = false, *this; }
  Row& Canary() { return canary = true, *this; }
  Row& Kept(std::vector<std::wstring> p) { return Append(present, p), *this; }
  Row& Gone(std::vector<std::wstring> p) { return Append(missing, p), *this; }
  Row& KeysKept(std::vector<Key> k) { return Append(keys_present, k), *this; }
  Row& KeysGone(std::vector<Key> k) { return Append(keys_missing, k), *this; }
  Row& Library(std::vector<std::string> l) { return Append(library_lines, l), *this; }
  Row& Check(std::function<void(Checks&, const Result&)> f) { return check = std::move(f), *this; }
  Row& Needs(std::string what) { return needs = std::move(what), *this; }
  // The extension folder and both Chrome keys gone.
  Row& BrowsersCleaned() { return Gone({L"{extension}"}).KeysGone({MachineKey(), UserKey()}); }
  // Neither browser step touched anything.
  Row& BrowsersIntact() {
    return Kept({L"{extension}\\chrome\\content\\deep\\er\\nested.js"})
        .KeysKept({MachineKey(), UserKey()});
  }

 private:
  template <typename T>
  static void Append(std::vector<T>& to, const std::vector<T>& more) {
    to.insert(to.end(), more.begin(), more.end());
  }
};

const std::wstring kStaged = L"{product}\\toolbar_uninstall.dll";
const std::wstring kLibraryLog = L"{product}\\toolbar_uninstall.log";

void SetDelay(const char* ms) { WriteBytes(P().product + L"\\toolbar_uninstall.delay", ms); }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return text;
}

// A Firefox profile with the extension under another "AppData".
void InstallFirefoxAt(const std::wstring& app_data) {
  const std::wstring firefox = app_data + L"\\Mozilla\\Firefox";
  const std::wstring profile = firefox + L"\\Profiles\\abcd1234.default";
  WriteBytes(firefox + L"\\profiles.ini", ReadBytes(P().firefox + L"\\profiles.ini"));
  WriteBytes(profile + L"\\extensions\\" + kFirefoxId + L"\\sub\\x.js", "x\n");
  WriteBytes(profile + L"\\prefs.js", "keep\n");
}

std::wstring NonAsciiAppData() {
  return L"C:\\users\\J\u00e9r\u00f4me \u00c6r\u00f8 \u7a0b\u5e8f\\AppData\\Roaming";
}

std::wstring LongAppData() {
  std::wstring path = L"C:\\long";
  for (int i = 0; i < 12; ++i) path += L"\\" + std::wstring(180, L'a');
  return path;
}

std::wstring DeepFolder() {
  std::wstring deep = P().extension;
  for (int level = 1; level <= 8; ++level) {
    deep += L"\\folder-with-a-rather-long-name-" + std::to_wstring(level);
  }
  return deep;
}

std::wstring Documents() {
  std::wstring profile(32768, L'\0');
  profile.resize(GetEnvironmentVariableW(L"USERPROFILE", profile.data(), 32768));
  return profile + L"\\Documents";
}

// A case whose profiles.ini is written by `write`; the extension folder is then removed or kept.
Row ProfilesIni(std::string name, std::function<void()> write, bool removed) {
  Row row(std::move(name));
  row.Canary()
      .Setup([write] {
        WriteBytes(Documents() + L"\\extensions\\keep.txt", "keep\n");
        write();
      })
      .Kept({Documents() + L"\\extensions\\keep.txt",
             L"{other_profile}\\extensions\\" + std::wstring(kFirefoxId) + L"\\install.rdf"});
  if (removed) {
    row.Gone({L"{extension}"});
  } else {
    row.Kept({L"{extension}"});
  }
  return row;
}

void WriteIni(const std::string& text) { WriteBytes(P().firefox + L"\\profiles.ini", text); }

// --- Other users on the machine --------------------------------------------------------------

const std::wstring kBobSid = L"S-1-5-21-1111-2222-3333-2001";    // logged on
const std::wstring kCarolSid = L"S-1-5-21-1111-2222-3333-2002";  // not logged on
const std::wstring kProfileList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";

Key BobsKey() {
  return {HKEY_USERS, kBobSid + L"\\Software\\Google\\Chrome\\Extensions\\" + kChromeId, 0};
}

// profiles.ini as Debian 12's firefox-esr wrote it, byte for byte: HOME=$(mktemp -d), then
// "firefox-esr --headless -CreateProfile" with the names J\u00fcrgen and
// \u041f\u0440\u0438\u0432\u0435\u0442. UTF-8 without a byte-order mark, LF line ends, the
// folders named after the profiles.
const char kFirefoxProfilesIni[] =
    "[Profile1]\x0a"
    "Name=\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\x0a"
    "IsRelative=1\x0a"
    "Path=v0hjcee0.\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\x0a"
    "\x0a"
    "[Profile0]\x0a"
    "Name=J\xc3\xbcrgen\x0a"
    "IsRelative=1\x0a"
    "Path=fziyoyxz.J\xc3\xbcrgen\x0a"
    "Default=1\x0a"
    "\x0a"
    "[General]\x0a"
    "StartWithLastProfile=1\x0a"
    "Version=2\x0a"
    "\x0a";

std::vector<std::wstring> OtherUsersExtensions() {
  const std::wstring id = kFirefoxId;
  return {
      L"C:\\users\\bob\\AppData\\Roaming\\Mozilla\\Firefox\\fziyoyxz.J\u00fcrgen\\extensions\\" +
          id,
      L"C:\\users\\bob\\AppData\\Roaming\\Mozilla\\Firefox\\v0hjcee0."
      L"\u041f\u0440\u0438\u0432\u0435\u0442\\extensions\\" +
          id,
      L"C:\\users\\carol\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\cccc1111."
      L"default\\extensions\\" +
          id};
}

// Two more people in the profile list, each with Firefox profiles and the Chrome key: Bob logged
// on (his hive under HKEY_USERS in this server), Carol not (her NTUSER.DAT in Wine's own
// registry format, which Wine's RegLoadKeyW reads; its RegUnLoadKeyW writes nothing back).
void InstallOtherUsers() {
  for (const auto& [sid, folder] :
       {std::pair{kBobSid, L"C:\\users\\bob"}, std::pair{kCarolSid, L"C:\\users\\carol"}}) {
    AddKey({HKEY_LOCAL_MACHINE, kProfileList + sid, KEY_WOW64_64KEY},
           {{L"ProfileImagePath", folder}});
  }
  AddKey(BobsKey(), {{L"path", L"C:\\toolbar.crx"}});
  WriteBytes(L"C:\\users\\bob\\AppData\\Roaming\\Mozilla\\Firefox\\profiles.ini",
             kFirefoxProfilesIni);
  WriteBytes(L"C:\\users\\carol\\AppData\\Roaming\\Mozilla\\Firefox\\profiles.ini",
             "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/cccc1111.default\r\n");
  for (const std::wstring& folder : OtherUsersExtensions()) WriteBytes(folder + L"\\x.js", "x\n");
  WriteBytes(L"C:\\users\\carol\\NTUSER.DAT",
             "WINE REGISTRY Version 2\n\n"
             "[Software\\\\Google\\\\Chrome\\\\Extensions\\\\" +
                 Utf8(kChromeId) +
                 "] 1700000000\n"
                 "\"path\"=\"C:\\\\toolbar.crx\"\n");
}

// The name under which a run loads Carol's NTUSER.DAT, and whether anything is under it.
const std::wstring kCarolHiveName = L"lornavesk_cleanup_" + kCarolSid;
bool CarolsHiveLoaded() { return KeyExists({HKEY_USERS, kCarolHiveName, 0}); }

// SeRestorePrivilege and SeBackupPrivilege, which loading and unloading a hive take, enabled
// in the test program's own token.
void EnableHivePrivileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  for (const wchar_t* name : {L"SeRestorePrivilege", L"SeBackupPrivilege"}) {
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
  }
  CloseHandle(token);
}

// Carol's NTUSER.DAT loaded under the run's temporary name, as a run killed while it held it
// leaves it; the status of RegLoadKeyW.
LSTATUS LoadCarolsHiveAsAKilledRunLeftIt() {
  EnableHivePrivileges();
  return RegLoadKeyW(HKEY_USERS, kCarolHiveName.c_str(), L"C:\\users\\carol\\NTUSER.DAT");
}

// 100 folders of 100 files in an extension folder: a walk that takes seconds.
void BigTreeIn(const std::wstring& extension) {
  for (int i = 1; i <= 100; ++i) {
    const std::wstring folder = extension + L"\\big\\f" + std::to_wstring(i);
    MakeFolders(folder);
    for (int j = 1; j <= 100; ++j) {
      HANDLE file =
          CreateFileW((folder + L"\\file" + std::to_wstring(j) + L".js").c_str(), GENERIC_WRITE, 0,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
}

// The every-user mutex's name as the squatting row makes it, held across its run.
HANDLE& SquattedMutex() {
  static HANDLE mutex = nullptr;
  return mutex;
}

void RemoveOtherUsers() {
  // A hive that a case left under the run's temporary name (or the plain key that Wine's failed
  // load leaves there) goes first.
  EnableHivePrivileges();
  RegUnLoadKeyW(HKEY_USERS, kCarolHiveName.c_str());
  DeleteTree({HKEY_USERS, kCarolHiveName, 0});
  for (const std::wstring& sid : {kBobSid, kCarolSid}) {
    DeleteTree({HKEY_LOCAL_MACHINE, kProfileList + sid, KEY_WOW64_64KEY});
    DeleteTree({HKEY_USERS, sid, 0});
  }
  RemoveTree(L"C:\\users\\bob");
  RemoveTree(L"C:\\users\\carol");
}

// Libraries that system code loads on demand, planted beside the program.
const wchar_t* const kPlanted[] = {
    L"shcore.dll",  L"shell32.dll",         L"shlwapi.dll",   L"version.dll", L"uxtheme.dll",
    L"userenv.dll", L"profapi.dll",         L"propsys.dll",   L"dwmapi.dll",  L"comctl32.dll",
    L"ole32.dll",   L"windows.storage.dll", L"cryptbase.dll", L"sspicli.dll", L"wldp.dll",
    L"dbghelp.dll", L"msvcp_win.dll"};

// rundll32.exe replaced by the stand-in, which records each start in "<its path>.starts". A
// library that it could not call is never handed to it; the good one, in the same case, is, so
// that the others cannot pass for want of a working stand-in.
void OnlyRunnableLibraries(Checks& check, Result&) {
  const std::wstring host = P().rundll32;
  const std::wstring starts = host + L".starts";
  if (In().standin.empty() || In().other_entry.empty() || In().other_machine.empty()) {
    check(false, "--standin, --other-entry and --other-machine are needed");
    return;
  }
  MoveFileExW(host.c_str(), (host + L".real").c_str(), MOVEFILE_REPLACE_EXISTING);
  CopyBytes(In().standin, host);
  // Wine prefers its own rundll32 to a file in the system folder unless told otherwise.
  const Key overrides = {HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0};
  AddKey(overrides, {{L"rundll32.exe", L"native"}});
  const std::wstring beside = P().program_dir + L"\\toolbar_uninstall.dll";
  const std::pair<std::string, std::function<void()>> kinds[] = {
      {"good", [] {}},
      {"missing", [&] { DeleteFileW(beside.c_str()); }},
      {"text", [] { WriteBytes(P().product + L"\\toolbar_uninstall.dll", "not a library\n"); }},
      {"no_entry", [&] { CopyBytes(In().other_entry, beside); }},
      {"other_machine", [&] { CopyBytes(In().other_machine, beside); }},
  };
  for (const auto& [kind, arrange] : kinds) {
    const std::string label = "(" + kind + ") ";
    Install();
    DeleteFileW(starts.c_str());
    arrange();
    const Result result = Run();
    ExitCode(check, result, 0, label);
    Quiet(check, result, label);
    const int started = CountLines(
        ReadBytes(starts), R"(Kelvo_Lornavesk\\\\toolbar_uninstall\.dll",DLLOnUninstallEraseAll)");
    if (kind == "good") {
      check(started == 1, label + "the stand-in started once on the staged library (" +
                              std::to_string(started) + " times)");
    } else {
      Missing(check, starts, label + "the stand-in never started");
    }
    Missing(check, P().extension, label + "extension folder removed");
    KeyMissing(check, UserKey(), label + "user Chrome key removed");
  }
  DeleteFileW(starts.c_str());
  MoveFileExW((host + L".real").c_str(), host.c_str(), MOVEFILE_REPLACE_EXISTING);
  HKEY key = nullptr;
  if (RegOpenKeyExW(overrides.root, overrides.path.c_str(), 0, KEY_SET_VALUE, &key) == 0) {
    RegDeleteValueW(key, L"rundll32.exe");
    RegCloseKey(key);
  }
}

// Nothing in the product folder but these names.
void ProductHoldsOnly(Checks& check, std::vector<std::wstring> names, const std::string& what) {
  std::sort(names.begin(), names.end());
  const std::vector<std::wstring> found = Names(P().product);
  std::string listed;
  for (const auto& name : found) listed += " " + Utf8(name);
  check(found == names, what + " (the product folder holds:" + listed + ")");
}

// The product folder on a small volume of its own that the library does not fit on (a filler
// leaves a quarter of the library's size): the copy fails part-way, and nothing is left under the
// staged name or a temporary one. A later run with room stages the library whole and runs it.
void FullProductVolume(Checks& check, Result& result) {
  const std::wstring filler = P().product + L"\\filler";
  for (const auto& name : Names(P().product)) RemoveTree(P().product + L"\\" + name);
  const ULONGLONG room = ReadBytes(In().library).size() / 4;
  ULARGE_INTEGER free = {};
  GetDiskFreeSpaceExW(P().product.c_str(), &free, nullptr, nullptr);
  if (free.QuadPart > 64ull << 20) {
    check.Skip("the product folder is not on a small volume");
    return;
  }
  WriteBytes(filler, std::string(static_cast<std::size_t>(free.QuadPart - room), 'f'));
  GetDiskFreeSpaceExW(P().product.c_str(), &free, nullptr, nullptr);
  check(free.QuadPart < room + 8192, "the volume is full but for a quarter of the library (" +
                                         std::to_string(free.QuadPart) + " bytes free)");
  result = Run();
  ExitCode(check, result, 0);
  ProductHoldsOnly(check, {L"filler"}, "nothing under the staged name, no temporary file left");
  Missing(check, P().product + L"\\toolbar_uninstall.log", "library not run");
  Missing(check, P().extension, "extension folder removed");
  KeyMissing(check, MachineKey(), "machine Chrome key removed");
  KeyMissing(check, UserKey(), "user Chrome key removed");

  DeleteFileW(filler.c_str());
  const Result later = Run();
  ExitCode(check, later, 0, "later run: ");
  check(SameBytes(In().library, P().product + L"\\toolbar_uninstall.dll"),
        "later run: library staged whole");
  check(CountLines(LibraryLog(), "^done") > 0, "later run: library run");
  ProductHoldsOnly(check, {L"toolbar_uninstall.dll", L"toolbar_uninstall.log"},
                   "later run: nothing else in the product folder");
}

Launch CheckLaunch() {
  Launch launch;
  launch.arguments = L"/CHECK";
  return launch;
}

// What a check printed: its verdict (the exit code that `states` give, with the counts of the
// Firefox extension folder and the two Chrome keys), then the product folder, the staged
// library, the Firefox extension folder and the two Chrome keys, one line each, saying `states`
// in that order.
void CheckLines(Checks& check, const Result& result, const std::string& label,
                const std::vector<std::string>& states) {
  static const char* const kTargets[] = {"product folder ", "staged library ",
                                         "Firefox extension folder ", "Chrome key HKLM\\",
                                         "Chrome key HKCU\\"};
  int counts[3] = {0, 0, 0};  // present, absent, unknown
  for (std::size_t i = 2; i < states.size(); ++i) {
    ++counts[states[i] == "present" ? 0 : states[i] == "absent" ? 1 : 2];
  }
  const int code = counts[0] > 0 ? 1 : counts[2] > 0 ? 2 : 0;
  const char* const kSays[] = {"no toolbar target remains", "a toolbar target remains",
                               "a toolbar target could not be looked at"};
  const std::string verdict = "verdict " + std::to_string(code) + ": " + kSays[code] +
                              " (present " + std::to_string(counts[0]) + ", absent " +
                              std::to_string(counts[1]) + ", unknown " + std::to_string(counts[2]) +
                              ")";
  std::vector<std::string> lines = Lines(result.output);
  check(!lines.empty() && lines[0] == verdict,
        label + "the first line is \"" + verdict + "\" (got \"" + result.output + "\")");
  if (!lines.empty()) lines.erase(lines.begin());
  check(lines.size() == states.size(),
        label + "one line per target (got \"" + result.output + "\")");
  for (std::size_t i = 0; i < lines.size() && i < states.size(); ++i) {
    const std::string& line = lines[i];
    const std::string end = ": " + states[i];
    check(line.rfind(kTargets[i], 0) == 0 && line.size() >= end.size() &&
              line.compare(line.size() - end.size(), end.size(), end) == 0,
          label + kTargets[i] + "says " + states[i] + " (got \"" + line + "\")");
  }
}

// A racing process swaps the extension's sub-folders for links to a canary folder outside it,
// and back, over and over, while the program runs: whenever the walk lists a folder, opens it
// or deletes in it, some of its sub-folders may have been swapped. Links are Unix symbolic links
// (Wine makes none), so the racer is a small Unix shell loop; it stops, putting every folder
// back, when the stop file appears.
void RacingSwaps(Checks& check, Result& result) {
  const std::wstring canary = L"C:\\users\\Public\\canary-folder";
  const std::wstring race = P().extension + L"\\race";
  const std::wstring stop = In().work + L"\\race.stop";
  const std::wstring stopped = In().work + L"\\race.stopped";
  for (int round = 1; round <= 3; ++round) {
    const std::string label = "(round " + std::to_string(round) + ") ";
    if (round > 1) {
      Install();
      PlantCanary();
    }
    RemoveTree(canary);
    for (int i = 1; i <= 20; ++i) {
      WriteBytes(canary + L"\\file" + std::to_wstring(i) + L".txt",
                 "keep " + std::to_string(i) + "\n");
    }
    WriteBytes(canary + L"\\inner\\inner.txt", "keep inner\n");
    std::string before;
    for (const auto& file : ListTree(canary, true)) before += Utf8(file) + ReadBytes(file);
    std::string folders;
    for (int i = 1; i <= 150; ++i) {
      const std::wstring folder = race + L"\\folder" + std::to_wstring(i);
      for (int j = 1; j <= 3; ++j) {
        WriteBytes(folder + L"\\f" + std::to_wstring(j) + L".js", "x\n");
      }
      WriteBytes(folder + L"\\nested\\n.js", "x\n");
      folders += " '" + UnixPath(folder) + "'";
    }
    DeleteFileW(stop.c_str());
    DeleteFileW(stopped.c_str());
    const std::wstring script = In().work + L"\\race.sh";
    WriteBytes(script, "while [ ! -e '" + UnixPath(stop) +
                           "' ]; do\n"
                           "  for f in" +
                           folders +
                           "; do\n"
                           "    if [ -L \"$f\" ]; then rm -f \"$f\" && mv -T \"$f.away\" \"$f\"\n"
                           "    elif [ -d \"$f\" ]; then mv -T \"$f\" \"$f.away\" && ln -s '" +
                           UnixPath(canary) +
                           "' \"$f\"\n"
                           "    fi 2>/dev/null\n"
                           "  done\n"
                           "done\n"
                           "for f in" +
                           folders +
                           "; do\n"
                           "  if [ -L \"$f\" ]; then rm -f \"$f\" && mv -T \"$f.away\" \"$f\"; fi\n"
                           "done\n"
                           ": >'" +
                           UnixPath(stopped) + "'\n");
    if (!StartUnixProgram(L"Z:\\bin\\sh", L"/bin/sh " + Wide(UnixPath(script)))) {
      check(false, label + "cannot start the racer");
      return;
    }
    result = Run();
    WriteBytes(stop, "");
    for (int i = 0; i < 200 && !Exists(stopped); ++i) Sleep(50);
    check(Exists(stopped), label + "the racer stopped and put the folders back");
    ExitCode(check, result, 0, label);
    Quiet(check, result, label);
    check(CanarySafe(), label + "canary kept");
    std::string after;
    for (const auto& file : ListTree(canary, true)) after += Utf8(file) + ReadBytes(file);
    check(after == before, label + "the canary folder whole");
    RemoveTree(P().extension);
    RemoveTree(canary);
  }
}

// Two runs started at once: both end with 0, and between them they do all the work.
void TwoRunsAtOnce(Checks& check, Result&) {
  Process first{Launch{}};
  Process second{Launch{}};
  const Result one = first.Finish();
  const Result two = second.Finish();
  ExitCode(check, one, 0, "first run: ");
  ExitCode(check, two, 0, "second run: ");
  Quiet(check, one, "first run: ");
  Quiet(check, two, "second run: ");
}

// 100 folders of 100 files in the extension folder.
void BigTree() {
  for (int i = 1; i <= 100; ++i) {
    const std::wstring folder = P().extension + L"\\big\\f" + std::to_wstring(i);
    MakeFolders(folder);
    for (int j = 1; j <= 100; ++j) {
      HANDLE file =
          CreateFileW((folder + L"\\file" + std::to_wstring(j) + L".js").c_str(), GENERIC_WRITE, 0,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
}

// The `n` ms ... line of a /LOG file: the text after the milliseconds.
std::vector<std::string> LogEvents(const std::string& log, bool* well_formed) {
  std::string text = log;
  if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
  *well_formed = !text.empty() && text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
  std::vector<std::string> events;
  const std::regex line(R"(^ *([0-9]+) ms  (.*)$)");
  long last = -1;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos || text.find('\n', start) < end) {
      *well_formed = false;  // a line not ended by CR LF
      end = std::min(text.find('\n', start), text.size());
    }
    const std::string one = text.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(one, match, line)) {
      const long ms = std::stol(match[1]);
      if (ms < last) *well_formed = false;  // milliseconds went back
      last = ms;
      events.push_back(match[2]);
    } else {
      *well_formed = false;
      events.push_back(one);
    }
    start = end + (end < text.size() && text[end] == '\r' ? 2 : 1);
  }
  return events;
}

bool HasEvent(const std::vector<std::string>& events, const std::string& regex) {
  const std::regex pattern(regex);
  return std::any_of(events.begin(), events.end(),
                     [&](const std::string& e) { return std::regex_match(e, pattern); });
}

// Runs `commands` in a Unix shell of the prefix's machine and waits (10 s at most) until they
// are done: Wine cannot make a link, the shell can. False when they did not finish.
bool RunUnixCommands(const std::string& commands) {
  const std::wstring script = In().work + L"\\unix_commands.sh";
  const std::wstring done = In().work + L"\\unix_commands.done";
  DeleteFileW(done.c_str());
  WriteBytes(script, commands + "\n: >'" + UnixPath(done) + "'\n");
  if (!StartUnixProgram(L"Z:\\bin\\sh", L"/bin/sh " + Wide(UnixPath(script)))) return false;
  for (int i = 0; i < 200 && !Exists(done); ++i) Sleep(50);
  const bool finished = Exists(done);
  DeleteFileW(done.c_str());
  DeleteFileW(script.c_str());
  return finished;
}

// Another user's folder `path` replaced by a Unix symbolic link to `target` (a folder of files
// that the user could not delete themselves), as a signed-out user may leave it.
bool LinkInPlaceOf(const std::wstring& path, const std::wstring& target) {
  RemoveTree(path);
  return RunUnixCommands("ln -s '" + UnixPath(target) + "' '" + UnixPath(path) + "'");
}

const std::wstring kLinked = L"C:\\linked";
const std::string kLedTo = "a link below the user's folder leads to ";

// Carol's "User Shell Folders" key in her hive file, naming `appData` (written as Wine's text
// format writes it: each "\\" doubled).
std::string CarolsAppData(const std::string& appData) {
  std::string escaped;
  for (const char c : appData) {
    escaped += c;
    if (c == '\\') escaped += c;
  }
  return "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\User Shell "
         "Folders] 1700000000\n\"AppData\"=\"" +
         escaped + "\"\n";
}

// A drive letter that this logon session does not have (Q: to Y:); 0 when it has them all.
wchar_t MissingDrive() {
  const DWORD drives = GetLogicalDrives();
  for (wchar_t c = L'Q'; c <= L'Y'; ++c) {
    if ((drives & (1u << (c - L'A'))) == 0) return c;
  }
  return 0;
}

// A row of "/ALLUSERS" with one of Carol's folders (she is signed out) made a link by `link`:
// everything behind the link stays, Bob and the running account are cleaned all the same, the
// log names what the link led to (`logLine`, a regex) and never says that every target is gone,
// and "/CHECK /ALLUSERS" says unknown for Carol's `target` (exit 2), never absent.
Row LinkedRow(const std::string& name, const std::function<bool()>& link,
              const std::string& logLine, const std::string& target,
              const std::string& hiveKeys = "") {
  return Row(name)
      .Canary()
      .Setup([link, hiveKeys] {
        InstallOtherUsers();
        // Her hive without the Chrome key: Wine's RegUnLoadKeyW writes no deletion back, and the
        // check after the run must show the link's target alone as not known.
        WriteBytes(L"C:\\users\\carol\\NTUSER.DAT",
                   "WINE REGISTRY Version 2\n\n[Software\\\\Google] 1700000000\n" + hiveKeys);
        if (!link()) WriteBytes(kLinked + L"\\set-up failed", "");
      })
      .Scenario([logLine, target](Checks& check, Result& result) {
        check(!Exists(kLinked + L"\\set-up failed") && !UnixPath(kLinked).empty(),
              "the link was made");
        const std::vector<std::wstring> behind = ListTree(kLinked, true);
        std::string before;
        for (const std::wstring& file : behind) before += Utf8(file) + ReadBytes(file);
        check(!behind.empty(), "files behind the link");
        Launch clean;
        clean.arguments = L"/ALLUSERS \"/LOG=C:\\linked.log\"";
        result = Run(clean);
        std::string after;
        for (const std::wstring& file : ListTree(kLinked, true))
          after += Utf8(file) + ReadBytes(file);
        check(after == before, "every file behind the link stays");
        const std::string log = ReadBytes(L"C:\\linked.log");
        DeleteFileW(L"C:\\linked.log");
        bool well_formed = false;
        const auto events = LogEvents(log, &well_formed);
        check(well_formed, "the log is well formed");
        check(HasEvent(events, logLine), "the log names where the link led: " + logLine);
        check(!HasEvent(events, "summary: every target is gone"),
              "the log does not say that every target is gone");
        Launch look;
        look.arguments = L"/CHECK /ALLUSERS";
        const Result checked = Run(look);
        ExitCode(check, checked, 2, "the check: ");
        std::string output = checked.output;
        std::replace(output.begin(), output.end(), '/', '\\');
        const std::string carol = "user " + Utf8(kCarolSid) + ": " + target;
        bool unknown = false;
        for (const std::string& line : Lines(output)) {
          if (line.rfind(carol, 0) != 0) continue;
          check(line.find(": absent") == std::string::npos, "the check: not absent: " + line);
          unknown = unknown || line.find(": unknown, " + kLedTo) != std::string::npos;
        }
        check(unknown, "the check: \"" + carol + ": unknown, " + kLedTo + "...\"");
        std::string after_check;
        for (const std::wstring& file : ListTree(kLinked, true)) {
          after_check += Utf8(file) + ReadBytes(file);
        }
        check(after_check == before, "the check changed nothing behind the link");
      })
      .Gone({OtherUsersExtensions()[0], OtherUsersExtensions()[1]})
      .KeysGone({BobsKey()})
      .BrowsersCleaned()
      .Check([](Checks&, const Result&) {
        // The links go first, as links, so that nothing behind them is walked.
        RunUnixCommands("find '" + UnixPath(L"C:\\users\\carol") + "' -type l -delete");
        RemoveOtherUsers();
        RemoveTree(kLinked);
      });
}

// A "/LOG" whose name leads elsewhere (`link` makes it so, true when it could): the run as
// without the switch, and afterwards every file under C:\logged-elsewhere as it was, with no new
// one, and no log under the log's name.
const std::wstring kLogFolder = L"C:\\logs";
const std::wstring kLogName = L"C:\\logs\\run.log";
const std::wstring kLogVictim = L"C:\\logged-elsewhere\\precious.dat";
const std::wstring kFleetLog = L"C:\\windows\\Logs\\lornavesk_cleanup.log";

Row LogElsewhere(const std::string& name, const std::function<bool()>& link) {
  return Row(name)
      .Setup([link] {
        if (!link()) WriteBytes(kLogVictim + L".set-up-failed", "");
      })
      .Scenario([](Checks& check, Result& result) {
        check(!Exists(kLogVictim + L".set-up-failed"), "the link was made");
        const std::wstring behind = Parent(kLogVictim);
        const auto state = [&behind] {
          std::string all;
          for (const std::wstring& file : ListTree(behind, true)) {
            all += Utf8(file) + "=" + ReadBytes(file) + "\n";
          }
          return all;
        };
        const std::string before = state();
        Launch logged;
        logged.arguments = L"\"/LOG=" + kLogName + L"\"";
        result = Run(logged);
        check(state() == before, "every file behind the link as it was (" + state() + ")");
        const std::string at_name = ReadBytes(kLogName);
        check(
            at_name.find("summary:") == std::string::npos && at_name.rfind("\xef\xbb\xbf", 0) != 0,
            "no log under the log's name");
      })
      .Check([](Checks&, const Result&) {
        // The links go first, as links, so that nothing behind them is walked.
        RunUnixCommands("rm -f '" + UnixPath(kLogName) + "'; rm -f '" + UnixPath(kLogFolder) +
                        "' 2>/dev/null; rm -rf '" + UnixPath(kLogFolder) + "'");
        RemoveTree(Parent(kLogVictim));
      });
}

// Every target gone and the library called.
Row EveryTargetGone(Row row) {
  row.BrowsersCleaned().Library({"^called"});
  return row;
}

// The files that another program holds open, sharing delete.
Launch Holding(const std::vector<std::wstring>& files, DWORD release_after) {
  Launch launch;
  launch.hold_shared = files;
  launch.release_after = release_after;
  return launch;
}

// The newest time (creation or last write) of each file under `folder` later than `since`.
void NewFiles(const std::wstring& folder, ULONGLONG since, std::vector<std::wstring>* found) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        NewFiles(path, since, found);
      continue;
    }
    const auto time = [](const FILETIME& t) {
      return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    if (std::max(time(entry.ftLastWriteTime), time(entry.ftCreationTime)) > since) {
      found->push_back(path);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

// --- Real uninstallers: the program started by an MSI's custom action and by NSIS's ExecWait ---

// A program of the system folder, for this test program's bitness.
std::wstring SystemProgram(const wchar_t* name) {
  std::wstring folder(MAX_PATH, L'\0');
  folder.resize(GetSystemDirectoryW(folder.data(), MAX_PATH));
  return folder + L"\\" + name;
}

Result RunProgramAt(const std::wstring& program, const std::wstring& arguments) {
  Launch launch;
  launch.program = program;
  launch.arguments = arguments;
  return Run(launch);
}

// The exit code that NSIS's ExecWait saw.
const std::wstring kFrameworkExitCode = L"C:\\framework_exit_code.txt";
// The log of the MSI's custom action and of Inno Setup's [UninstallRun] entry, as
// docs/integration.md names it.
const std::wstring kMsiRunLog = L"C:\\windows\\Logs\\lornavesk_cleanup.log";

// Where the documented NSIS snippet has the program write its log: the temporary folder of the
// user who uninstalls ($TEMP, read by the uninstaller as it runs).
std::wstring TempLog() { return P().temp + L"\\lornavesk_cleanup.log"; }

// The files that each package installs beside the program: the release's notices.
const wchar_t* const kNotices[] = {L"LICENSE", L"THIRD-PARTY-NOTICES.txt"};

// The logs that /LOG alone names itself (lornavesk_cleanup-<date>-<time>-<n>.log) in the
// temporary folder of the account that runs the program, which a package's row clears first.
std::vector<std::wstring> NamedLogs() {
  std::vector<std::wstring> logs;
  for (const auto& name : Names(P().temp)) {
    if (name.rfind(L"lornavesk_cleanup-", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, L".log") == 0) {
      logs.push_back(P().temp + L"\\" + name);
    }
  }
  return logs;
}

// The product folder emptied, for a package to fill it, and no log of an earlier run.
void ClearForPackage() {
  for (const auto& entry : Names(P().product)) RemoveTree(P().product + L"\\" + entry);
  DeleteFileW(TempLog().c_str());
  for (const auto& log : NamedLogs()) DeleteFileW(log.c_str());
  DeleteFileW(kFrameworkExitCode.c_str());
}

// The package in the work folder, which the test of that package builds; empty (and the case
// skipped) when there is none.
std::wstring Package(Checks& check, const wchar_t* name) {
  const std::wstring package = In().work + L"\\" + name;
  if (!Exists(package)) {
    check.Skip("no package in the work folder (the test named after this case builds it)");
    return std::wstring();
  }
  ClearForPackage();
  return package;
}

// /CHECK by the installed program before the uninstall: every target present.
void CheckBeforeUninstall(Checks& check) {
  Present(check, P().product + L"\\lornavesk_cleanup.exe", "the package installed the program");
  Present(check, P().product + L"\\toolbar_uninstall.dll", "the package installed the library");
  for (const wchar_t* notice : kNotices) {
    Present(check, P().product + L"\\" + notice, "the package installed " + Utf8(notice));
  }
  const Result before = RunProgramAt(P().product + L"\\lornavesk_cleanup.exe", L"/CHECK");
  ExitCode(check, before, 1, "check before: ");
  CheckLines(check, before,
             "check before: ", {"present", "present", "present", "present", "present"});
}

// What must hold once the uninstaller has ended, the program's log where the package has it
// written, and /CHECK (by the program's copy elsewhere) after it: no toolbar target left.
void CheckAfterUninstall(Checks& check, const std::wstring& log, bool all_users) {
  check(ReadBytes(log).find("ms  exit code 0\r\n") != std::string::npos,
        "the program's log " + Utf8(log) + " ends on exit code 0");
  check(CountLines(LibraryLog(), "^called") == 1, "the library ran once");
  Missing(check, P().extension, "the Firefox extension removed");
  // With /ALLUSERS every Firefox profile of every user is cleaned, else Profile0 only.
  const std::wstring other = P().other_profile + L"\\extensions\\" + kFirefoxId + L"\\install.rdf";
  if (all_users) {
    Missing(check, other, "/ALLUSERS removed the other profile's copy too");
  } else {
    Present(check, other, "the other profile's copy kept");
  }
  KeyMissing(check, MachineKey(), "the machine-wide Chrome key removed");
  KeyMissing(check, UserKey(), "the user's Chrome key removed");
  Missing(check, P().product + L"\\lornavesk_cleanup.exe", "the uninstaller deleted the program");
  Missing(check, P().product + L"\\toolbar_uninstall.dll", "the uninstaller deleted the library");
  for (const wchar_t* notice : kNotices) {
    Missing(check, P().product + L"\\" + notice, "the uninstaller deleted " + Utf8(notice));
  }
  const Result after = Run(CheckLaunch());
  ExitCode(check, after, 0, "check after: ");
  CheckLines(check, after, "check after: ", {"present", "absent", "absent", "absent", "absent"});
}

// A per-machine MSI (wixl) whose uninstall runs the program with the custom action that
// docs/integration.md gives (as LocalSystem, /ALLUSERS /WAIT=600, its log in the Windows folder's
// Logs, Return="ignore"). The package's test-only action (CHECKFIRST=1) runs /CHECK first with
// Return="check": targets left, exit 1, and msiexec rolls the uninstall back.
void MsiUninstall(Checks& check, Result& result) {
  const std::wstring package = Package(check, L"lornavesk.msi");
  if (package.empty()) return;
  DeleteFileW(kMsiRunLog.c_str());
  const std::wstring msiexec = SystemProgram(L"msiexec.exe");
  const std::wstring quoted = L"\"" + package + L"\"";
  ExitCode(check, RunProgramAt(msiexec, L"/i " + quoted + L" /qn"), 0, "msiexec /i: ");
  CheckBeforeUninstall(check);
  const Result refused = RunProgramAt(msiexec, L"/x " + quoted + L" /qn CHECKFIRST=1");
  check(refused.exit != 0, "msiexec refused the uninstall whose action exited 1");
  Present(check, P().product + L"\\lornavesk_cleanup.exe", "the refused uninstall kept the files");
  Missing(check, P().product + L"\\toolbar_uninstall.log", "the check ran no library");
  result = RunProgramAt(msiexec, L"/x " + quoted + L" /qn");
  ExitCode(check, result, 0, "msiexec /x: ");
  CheckAfterUninstall(check, kMsiRunLog, true);
  DeleteFileW(kMsiRunLog.c_str());
}

// The same package removed as a major upgrade removes the old version: Windows' msiexec runs that
// removal with UPGRADINGPRODUCTCODE set to the new product's code. Wine's RemoveExistingProducts
// does not set it (a real upgrade to version 2 under Wine runs the clean-up), so the row sets it
// on the removal's command line, as Windows does. That removal runs no clean-up and the toolbar
// stays; version 2's own uninstall then cleans.
void MsiMajorUpgrade(Checks& check, Result& result) {
  const std::wstring package = Package(check, L"lornavesk.msi");
  if (package.empty()) return;
  DeleteFileW(kMsiRunLog.c_str());
  const std::wstring msiexec = SystemProgram(L"msiexec.exe");
  const std::wstring upgrade = L"\"" + In().work + L"\\lornavesk_upgrade.msi\"";
  ExitCode(check, RunProgramAt(msiexec, L"/i \"" + package + L"\" /qn"), 0, "msiexec /i: ");
  CheckBeforeUninstall(check);
  ExitCode(check,
           RunProgramAt(msiexec, L"/x \"" + package +
                                     L"\" /qn UPGRADINGPRODUCTCODE={4E1C0C3A-8D51-4B0E-9F2A-"
                                     L"6B7C8D9E0F12}"),
           0, "the old version's removal in an upgrade: ");
  Missing(check, P().product + L"\\lornavesk_cleanup.exe", "the old version was removed");
  check(CountLines(LibraryLog(), "^called") == 0, "the upgrade's removal ran no library");
  Missing(check, kMsiRunLog, "the upgrade's removal ran no clean-up (no log)");
  Present(check, P().extension, "the upgrade's removal left the Firefox extension");
  KeyPresent(check, MachineKey(), "the upgrade's removal left the machine-wide Chrome key");
  KeyPresent(check, UserKey(), "the upgrade's removal left the user's Chrome key");
  ExitCode(check, RunProgramAt(msiexec, L"/i " + upgrade + L" /qn"), 0, "version 2: ");
  result = RunProgramAt(msiexec, L"/x " + upgrade + L" /qn");
  ExitCode(check, result, 0, "msiexec /x of version 2: ");
  CheckAfterUninstall(check, kMsiRunLog, true);
  DeleteFileW(kMsiRunLog.c_str());
}

// The value of the environment variable `name`; empty when it is not set.
std::wstring EnvironmentValue(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// A 32-bit program that Wine must map at 0x400000: NSIS's stub, linked there with its relocations
// stripped (Inno Setup's programs carry theirs, so for them this is a guard only). Under QEMU,
// Wine's loader sits at that base unless the scripts' copy of it is in place
// (scripts/lib/wine32.sh), and Wine cannot map the program (STATUS_CONFLICTING_ADDRESSES). A
// kernel that runs 32-bit code must run it. True, and the case skipped, when `run` ended so
// under QEMU; the skip names the check that failed, as run_e2e.sh found the loader.
bool UnmappableUnderQemu(Checks& check, const Result& run, const std::string& what) {
  // "native", "copy" or "no copy: <why>" (scripts/lib/wine32.sh, wine32_loader_state).
  const std::string loader = Utf8(EnvironmentValue(L"LORNAVESK_WINE_LOADER"));
  if (run.exit != 0xC0000018 || loader.empty() || loader == "native") return false;
  if (loader == "copy") {
    check.Skip("status c0000018: " + what +
               " cannot be mapped at 0x400000 under QEMU, even with the copy of Wine's loader in "
               "place");
  } else {
    check.Skip("status c0000018: " + what +
               " cannot be mapped at 0x400000 under QEMU, where Wine's loader sits without its "
               "copy (" +
               loader + ")");
  }
  return true;
}

// An NSIS installer (makensis) whose silent uninstaller, started in place, runs the program with
// ExecWait, records the exit code that it saw and ends with it. Started in place, it cannot
// delete itself: the caller deletes it and the folder, as docs/integration.md says.
void NsisUninstall(Checks& check, Result& result) {
  const std::wstring package = Package(check, L"lornavesk_package.exe");
  if (package.empty()) return;
  const Result install = RunProgramAt(package, L"/S");
  if (UnmappableUnderQemu(check, install, "NSIS's stub")) return;
  ExitCode(check, install, 0, "the NSIS installer: ");
  CheckBeforeUninstall(check);
  // "_?=" keeps the uninstaller in place and takes the rest of the line, unquoted.
  result = RunProgramAt(P().product + L"\\uninstall.exe", L"/S _?=" + P().product);
  ExitCode(check, result, 0, "the uninstaller: ");
  check(ReadBytes(kFrameworkExitCode) == "0", "ExecWait saw exit code 0");
  CheckAfterUninstall(check, TempLog(), true);
  check(
      Names(P().product) == std::vector<std::wstring>{L"toolbar_uninstall.log", L"uninstall.exe"},
      "nothing of the product is left in its folder but the uninstaller and the library's record");
}

// True once `path` is gone, waiting up to `ms` for it.
bool GoneWithin(const std::wstring& path, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (Exists(path)) {
    if (GetTickCount64() >= end) return false;
    Sleep(100);
  }
  return true;
}

// An Inno Setup installer that the real ISCC.exe compiles from the product script, installed and
// uninstalled silently; its uninstaller runs the program from [UninstallRun]. Inno's own logs
// stay in the work folder. The install and the uninstall each have a TEMP of their own, as two
// accounts would: Inno expands the entry's constants when it installs, and the program's log
// must not land in the installing account's temporary folder.
void InnoUninstall(Checks& check, Result& result) {
  if (In().inno_compiler.empty()) {
    check.Skip("no Inno Setup compiler given (the test named after this case gives it)");
    return;
  }
  if (!Exists(In().inno_compiler) || !Exists(In().inno_script) || !Exists(In().inno_source)) {
    check(false, "Inno Setup's compiler " + Utf8(In().inno_compiler) + ", the script " +
                     Utf8(In().inno_script) + " and the files of " + Utf8(In().inno_source) +
                     " (scripts/lib/setup.sh fetches the compiler)");
    return;
  }
  ClearForPackage();
  DeleteFileW(kMsiRunLog.c_str());
  const std::wstring setup = In().work + L"\\lornavesk_inno.exe";
  DeleteFileW(setup.c_str());
  const std::wstring quiet = L"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /LOG=";
  const Result compiled =
      RunProgramAt(In().inno_compiler, L"/Q /O\"" + In().work + L"\" /DSOURCE=\"" +
                                           In().inno_source + L"\" \"" + In().inno_script + L"\"");
  if (UnmappableUnderQemu(check, compiled, "Inno Setup's compiler")) return;
  check(compiled.exit == 0 && Exists(setup), "ISCC.exe compiled the script (exit " +
                                                 std::to_string(static_cast<long>(compiled.exit)) +
                                                 ": " + compiled.output + ")");
  if (!Exists(setup)) return;
  // Each phase with its own temporary folder.
  const auto with_temp = [](const std::wstring& program, const std::wstring& arguments,
                            const std::wstring& temp) {
    RemoveTree(temp);
    CreateDirectoryW(temp.c_str(), nullptr);
    Launch launch;
    launch.program = program;
    launch.arguments = arguments;
    launch.environment = {{L"TEMP", temp}, {L"TMP", temp}};
    return Run(launch);
  };
  const std::wstring install_temp = In().work + L"\\temp_install";
  const std::wstring uninstall_temp = In().work + L"\\temp_uninstall";
  const Result install =
      with_temp(setup, quiet + L"\"" + In().work + L"\\setup.log\"", install_temp);
  ExitCode(check, install, 0, "the Inno Setup installer: ");
  CheckBeforeUninstall(check);
  const std::wstring uninstaller = P().product + L"\\unins000.exe";
  result = with_temp(uninstaller, quiet + L"\"" + In().work + L"\\uninstall.log\"", uninstall_temp);
  ExitCode(check, result, 0, "unins000.exe: ");
  // Its second phase, a copy in the temporary folder, deletes unins000.exe once the first ends.
  check(GoneWithin(uninstaller, 30000), "the uninstaller deleted unins000.exe");
  Missing(check, P().product + L"\\unins000.dat", "the uninstaller deleted unins000.dat");
  // In the Windows folder's Logs, whoever uninstalls: in neither temporary folder.
  CheckAfterUninstall(check, kMsiRunLog, true);
  for (const std::wstring& temp : {install_temp, uninstall_temp}) {
    Missing(check, temp + L"\\lornavesk_cleanup.log", "no log in " + Utf8(temp));
  }
  DeleteFileW(kMsiRunLog.c_str());
  // The test library's record is the one file that the uninstaller did not install.
  check(Names(P().product) == std::vector<std::wstring>{L"toolbar_uninstall.log"},
        "nothing of the product is left in its folder but the library's record");
}

// --- Registry links ----------------------------------------------------------------------------

// A key of the kind that a user may not delete, which a link leads to, with a value of its own.
const std::wstring kVictimKey = L"Software\\Policies\\LornaveskVictim";

// The key's name in the registry's own namespace ("\REGISTRY\USER\<SID>\..."), as a link's
// SymbolicLinkValue holds it (NtQueryKey, KeyNameInformation); empty when it cannot be read.
std::wstring NtKeyName(const Key& key) {
  using NtQueryKeyFunction = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<NtQueryKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  HKEY opened = nullptr;
  if (query == nullptr ||
      RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_READ | key.view, &opened) != 0) {
    return std::wstring();
  }
  std::vector<unsigned char> buffer(4096);
  ULONG size = 0;
  const LONG status = query(opened, 3 /* KeyNameInformation */, buffer.data(),
                            static_cast<ULONG>(buffer.size()), &size);
  RegCloseKey(opened);
  if (status < 0) return std::wstring();
  ULONG bytes = 0;
  std::memcpy(&bytes, buffer.data(), sizeof(bytes));
  return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(ULONG)),
                      bytes / sizeof(wchar_t));
}

// `link` made a registry link to `target` as a user makes one (REG_OPTION_CREATE_LINK, a
// SymbolicLinkValue of type REG_LINK), whatever was at its name gone first; false when it could
// not be made.
bool MakeRegistryLink(const Key& link, const Key& target) {
  const std::wstring name = NtKeyName(target);
  if (name.empty()) return false;
  DeleteTree(link);
  HKEY made = nullptr;
  if (RegCreateKeyExW(link.root, link.path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                      KEY_ALL_ACCESS | KEY_CREATE_LINK | link.view, nullptr, &made, nullptr) != 0) {
    return false;
  }
  const LSTATUS set = RegSetValueExW(made, L"SymbolicLinkValue", 0, REG_LINK,
                                     reinterpret_cast<const BYTE*>(name.data()),
                                     static_cast<DWORD>(name.size() * sizeof(wchar_t)));
  RegCloseKey(made);
  return set == 0;
}

// Whether anything is at `key`'s name, a link taken as itself.
bool NameHoldsKeyOrLink(const Key& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(key.root, key.path.c_str(), REG_OPTION_OPEN_LINK, KEY_READ | key.view,
                    &opened) != 0) {
    return false;
  }
  RegCloseKey(opened);
  return true;
}

// A link at `key` deleted as itself (NtDeleteKey on a handle opened with REG_OPTION_OPEN_LINK),
// so that no later clean-up follows it.
void DeleteRegistryLink(const Key& key) {
  using NtDeleteKeyFunction = LONG(WINAPI*)(HANDLE);
  const auto remove = reinterpret_cast<NtDeleteKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
  HKEY opened = nullptr;
  if (remove == nullptr || RegOpenKeyExW(key.root, key.path.c_str(), REG_OPTION_OPEN_LINK,
                                         DELETE | KEY_QUERY_VALUE | key.view, &opened) != 0) {
    return;
  }
  DWORD type = 0;
  if (RegQueryValueExW(opened, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == 0 &&
      type == REG_LINK) {
    remove(opened);
  }
  RegCloseKey(opened);
}

// A row whose run meets a registry link in `hive` ("HKCU" as HKEY_CURRENT_USER, or Bob's hive),
// at the Chrome key's name or at Software\Google, leading to a key under Software\Policies that
// holds a value and, for a link on the way, the Chrome key's path below it: the key behind the
// link keeps everything, and the log says that every target is gone only when the link went.
Row RegistryLinkRow(std::string name, bool bob, bool atTheName) {
  const HKEY root = bob ? HKEY_USERS : HKEY_CURRENT_USER;
  const std::wstring hive = bob ? kBobSid + L"\\" : std::wstring();
  const Key link{
      root,
      hive + (atTheName ? L"Software\\Google\\Chrome\\Extensions\\" + std::wstring(kChromeId)
                        : std::wstring(L"Software\\Google")),
      0};
  const Key victim{root, hive + kVictimKey, 0};
  const Key behind{root,
                   victim.path + (atTheName ? std::wstring()
                                            : L"\\Chrome\\Extensions\\" + std::wstring(kChromeId)),
                   0};
  const std::wstring log = L"C:\\registry_link.log";
  Row row(std::move(name));
  row.Canary()
      .Setup([bob, link, victim, behind] {
        if (bob) InstallOtherUsers();
        AddKey(victim, {{L"policy", L"kept"}});
        AddKey(behind, {{L"policy", L"kept too"}});
        if (!MakeRegistryLink(link, victim)) AddKey(victim, {{L"set-up failed", L"x"}});
      })
      .Args((bob ? L"/ALLUSERS " : L"") + std::wstring(L"\"/LOG=") + log + L"\"")
      .Gone({L"{extension}"})
      .KeysGone({MachineKey()})
      .Check([bob, atTheName, link, victim, behind, log](Checks& check, const Result&) {
        check(!ValueExists(victim, L"set-up failed"), "the link was made");
        check(ValueExists(victim, L"policy"), "the key behind the link keeps its value");
        check(ValueExists(behind, L"policy"), "the key below it keeps its value");
        check(NameHoldsKeyOrLink(link) != atTheName,
              atTheName ? "the link at the name is gone" : "the link on the way stays");
        const std::string text = ReadBytes(log);
        DeleteFileW(log.c_str());
        bool well_formed = false;
        const auto events = LogEvents(text, &well_formed);
        check(well_formed, "the log is well formed");
        const std::string key = ".*Google.Chrome.Extensions." + Utf8(kChromeId);
        check(
            HasEvent(events, "Chrome key " + key +
                                 (atTheName ? ": link deleted.*"
                                            : ": left, a registry link on the way, .*Google")),
            atTheName ? "the log says the link was deleted" : "the log names the link on the way");
        check(HasEvent(events, "summary: every target is gone") == atTheName,
              atTheName ? "the log says that every target is gone"
                        : "the log does not say that every target is gone");
        if (bob) {
          Missing(check, OtherUsersExtensions()[0], "Bob's extension folder removed");
          Missing(check, OtherUsersExtensions()[2], "Carol's extension folder removed");
        }
        DeleteRegistryLink(link);
        DeleteTree(victim);
        if (bob) RemoveOtherUsers();
      });
  if (bob) row.KeysGone({UserKey()});
  return row;
}

}  // namespace

std::vector<Case> AllCases() {
  const std::wstring id = kFirefoxId;
  std::vector<Row> rows;

  rows.push_back(Row("no_product_folder")
                     .Setup([] { RemoveTree(P().product); })
                     .Gone({L"{product}"})
                     .BrowsersIntact());

  rows.push_back(
      Row("stages_and_runs_everything")
          .Setup([] { SetDelay("1500"); })
          .Library({"^called", "^done", "^bits=" + std::to_string(kBits) + "\\b",
                    // The library's own record of the command line: the quoted path with the
                    // doubled backslash, and the entry.
                    R"(Kelvo_Lornavesk\\\\toolbar_uninstall\.dll",DLLOnUninstallEraseAll)"})
          .BrowsersCleaned()
          .Kept({L"{profile}\\prefs.js", L"{profile}\\extensions\\other@example.org.xpi",
                 L"{other_profile}\\extensions\\" + id + L"\\install.rdf"})
          .KeysGone(
              {Key{HKEY_LOCAL_MACHINE,
                   L"Software\\Wow6432Node\\Google\\Chrome\\Extensions\\" + std::wstring(kChromeId),
                   KEY_WOW64_64KEY}})
          .KeysKept({MachineKey(L"otherid"), UserKey(L"otherid"), MachineKey64()})
          .Check([](Checks& check, const Result& result) {
            check(SameBytes(In().library, P().product + L"\\toolbar_uninstall.dll"),
                  "library staged");
            // The 32-bit host of 64-bit Windows for a 32-bit program.
            const std::string host = kBits == 32 ? "syswow64" : "system32";
            check(
                CountLines(Lower(LibraryLog()), "^host=c:.windows." + host + ".rundll32.exe") == 1,
                "library run by the " + host + " rundll32.exe");
            check(result.ms >= 1500,
                  "program waited for the library (" + std::to_string(result.ms) + " ms)");
          }));

  rows.push_back(Row("staged_copy_is_kept")
                     .Setup([] { WriteBytes(P().product + L"\\toolbar_uninstall.dll", "older\n"); })
                     .Gone({L"{extension}"})
                     .KeysGone({UserKey()})
                     .Check([](Checks& check, const Result&) {
                       check(ReadBytes(P().product + L"\\toolbar_uninstall.dll") == "older\n",
                             "staged copy untouched");
                     }));

  rows.push_back(
      Row("keys_with_sub_keys_stay")
          .Exit(-1)
          .Loud()
          .Setup([] {
            AddKey({HKEY_LOCAL_MACHINE, MachineKey().path + L"\\sub", KEY_WOW64_32KEY}, {});
            AddKey({HKEY_CURRENT_USER, UserKey().path + L"\\sub", 0}, {});
          })
          .Check([](Checks& check, const Result&) {
            check(ValueExists(MachineKey(), L"version"), "machine key with a sub-key kept");
            check(ValueExists(UserKey(), L"version"), "user key with a sub-key kept");
          }));

  // --- Hostile machines: each has a canary outside the targets that must survive -------------

  rows.push_back(Row("read_only_files_at_every_depth")
                     .Canary()
                     .Setup([] {
                       for (const auto& file : ListTree(P().extension, true)) SetReadOnly(file);
                     })
                     .Gone({L"{extension}"}));

  rows.push_back(
      Row("locked_file_stays_with_its_folders_and_the_rest_goes")
          .Canary()
          .Hold(P().extension + L"\\chrome\\content\\overlay.js")
          .Kept({L"{extension}\\chrome\\content\\overlay.js", L"{extension}\\chrome\\content"})
          .Gone({L"{extension}\\defaults", L"{extension}\\chrome\\content\\deep"})
          .KeysGone({UserKey()}));

  rows.push_back(Row("tree_past_max_path")
                     .Canary()
                     .Setup([] {
                       std::wstring deep = P().extension;
                       for (int level = 1; level <= 8; ++level) {
                         deep += L"\\folder-with-a-rather-long-name-" + std::to_wstring(level);
                         WriteBytes(deep + L"\\file-" + std::to_wstring(level) + L".txt", "x\n");
                       }
                     })
                     .Gone({L"{extension}"})
                     .Check([](Checks& check, const Result&) {
                       check(DeepFolder().size() > 300, "the tree's deepest path passes 260 units");
                     }));

  rows.push_back(Row("non_ascii_names")
                     .Canary()
                     .Setup([] {
                       WriteBytes(P().extension +
                                      L"\\J\u00e9r\u00f4me\\\u7a0b\u5e8f\\"
                                      L"\uff46\uff49\uff4c\uff45\uff1b.txt",
                                  "x\n");
                     })
                     .Gone({L"{extension}"}));

  rows.push_back(
      Row("app_data_with_non_ascii_characters")
          .Canary()
          .Setup([] {
            RemoveTree(Parent(Parent(NonAsciiAppData())));
            InstallFirefoxAt(NonAsciiAppData());
          })
          .Env(L"APPDATA", NonAsciiAppData())
          .Gone({NonAsciiAppData() +
                 L"\\Mozilla\\Firefox\\Profiles\\abcd1234.default\\extensions\\" + id})
          .Kept({NonAsciiAppData() + L"\\Mozilla\\Firefox\\Profiles\\abcd1234.default\\prefs.js",
                 L"{extension}"}));

  // Windows reads no profiles.ini past 260 units: the extension is looked for in the Firefox
  // folder itself.
  rows.push_back(
      Row("app_data_longer_than_2048_units")
          .Canary()
          .Setup([] {
            RemoveTree(L"C:\\long");
            const std::wstring firefox = LongAppData() + L"\\Mozilla\\Firefox";
            WriteBytes(firefox + L"\\extensions\\" + kFirefoxId + L"\\sub\\x.js", "x\n");
            WriteBytes(firefox + L"\\keep.txt", "keep\n");
          })
          .Env(L"APPDATA", LongAppData())
          .Kept({LongAppData() + L"\\Mozilla\\Firefox\\keep.txt"})
          // Gone; or, where the final path of a folder past MAX_PATH cannot be had (Wine), not
          // looked at and left: either way the run goes on to the Chrome keys and ends with 0.
          .KeysGone({MachineKey(), UserKey()})
          .Check([](Checks& check, const Result&) {
            check(LongAppData().size() > 2048, "AppData passes 2048 units");
            RemoveTree(L"C:\\long");
          }));

  // Without "AppData" the Firefox folder is \Mozilla\Firefox\ on the current drive.
  using Value = std::optional<std::wstring>;
  for (const auto& [how, value] : {std::pair<std::string, Value>{"empty", L""},
                                   std::pair<std::string, Value>{"missing", std::nullopt}}) {
    rows.push_back(
        Row("app_data_" + how)
            .Canary()
            .Setup([] {
              RemoveTree(L"C:\\Mozilla");
              InstallFirefoxAt(L"C:");
            })
            .Env(L"APPDATA", value)
            .Gone({L"C:\\Mozilla\\Firefox\\Profiles\\abcd1234.default\\extensions\\" + id})
            .Kept({L"{extension}"})
            .KeysGone({UserKey()})
            .Check([](Checks&, const Result&) { RemoveTree(L"C:\\Mozilla"); }));
  }

  rows.push_back(ProfilesIni(
      "profiles_ini_missing", [] { DeleteFileW((P().firefox + L"\\profiles.ini").c_str()); },
      false));
  rows.push_back(ProfilesIni(
      "profiles_ini_empty", [] { WriteIni(""); }, false));
  // A profile in a folder of the user's choice: Path is that folder.
  rows.push_back(ProfilesIni(
      "profiles_ini_absolute_path",
      [] { WriteIni("[Profile0]\r\nIsRelative=0\r\nPath=" + Utf8(P().profile) + "\r\n"); }, true));
  // Firefox writes UTF-8 without a byte-order mark and names folders after their profiles.
  rows.push_back(
      Row("profiles_ini_written_by_firefox")
          .Canary()
          .Setup([] {
            WriteIni(kFirefoxProfilesIni);
            for (const wchar_t* folder :
                 {L"\\fziyoyxz.J\u00fcrgen", L"\\v0hjcee0.\u041f\u0440\u0438\u0432\u0435\u0442"}) {
              WriteBytes(P().firefox + folder + L"\\extensions\\" + kFirefoxId + L"\\x.js", "x\n");
            }
          })
          .Gone({L"{firefox}\\fziyoyxz.J\u00fcrgen\\extensions\\" + std::wstring(kFirefoxId)})
          // Only Profile0 in the usual run.
          .Kept({L"{firefox}\\v0hjcee0.\u041f\u0440\u0438\u0432\u0435\u0442\\extensions\\" +
                     std::wstring(kFirefoxId) + L"\\x.js",
                 L"{extension}"})
          .Check([](Checks&, const Result&) {}));
  rows.push_back(ProfilesIni(
      "profiles_ini_parent_references",
      [] { WriteIni("[Profile0]\r\nPath=../../../../../Documents\r\n"); }, false));
  rows.push_back(ProfilesIni(
      "profiles_ini_300_character_value",
      [] { WriteIni("[Profile0]\r\nPath=Profiles/" + std::string(300, 'p') + "\r\n"); }, false));
  rows.push_back(ProfilesIni(
      "profiles_ini_in_utf16",
      [] {
        const std::wstring text = L"\ufeff[Profile0]\r\nPath=Profiles/abcd1234.default\r\n";
        WriteIni(
            std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
      },
      true));

  // Path given twice: the profile functions take the first, Firefox the last; both go.
  rows.push_back(ProfilesIni(
      "profiles_ini_path_given_twice",
      [] {
        WriteIni(
            "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/decoy\r\n"
            "Path=Profiles/abcd1234.default\r\n");
      },
      true));

  rows.push_back(
      Row("library_missing_beside_the_program")
          .Canary()
          .Setup([] { DeleteFileW((P().program_dir + L"\\toolbar_uninstall.dll").c_str()); })
          .Gone({kStaged, L"{extension}"})
          .KeysGone({UserKey()}));

  rows.push_back(Row("rundll32_missing")
                     .Canary()
                     .Scenario([](Checks&, Result& result) {
                       const std::wstring host = P().rundll32;
                       MoveFileExW(host.c_str(), (host + L".away").c_str(), 0);
                       result = Run();
                       MoveFileExW((host + L".away").c_str(), host.c_str(), 0);
                     })
                     .Kept({kStaged})
                     .Gone({kLibraryLog, L"{extension}"})
                     .KeysGone({UserKey()}));

  rows.push_back(Row("chrome_key_in_one_hive_only")
                     .Canary()
                     .Setup([] { DeleteTree(MachineKey()); })
                     .KeysGone({UserKey()})
                     .KeysKept({MachineKey(L"otherid")}));

  rows.push_back(Row("chrome_keys_absent")
                     .Canary()
                     .Setup([] {
                       DeleteTree(MachineKey());
                       DeleteTree(UserKey());
                     })
                     .KeysKept({UserKey(L"otherid")}));

  // The toolbar's Chrome key a registry link in the running account's hive: the link goes as
  // itself, the key that it leads to stays whole.
  rows.push_back(RegistryLinkRow("chrome_user_key_is_a_registry_link", false, true));

  // A Firefox folder that cannot be looked at (here under a device path as "AppData") is left like
  // a held file: nothing printed, and the run goes on to the Chrome keys and reaches its end.
  rows.push_back(Row("app_data_a_device_path_is_left_and_the_chrome_keys_go")
                     .Canary()
                     .Env(L"APPDATA", L"\\\\.\\PhysicalDrive0")
                     .Library({"^done"})
                     .KeysGone({MachineKey(), UserKey()})
                     .Kept({L"{extension}"}));

  // Without "AppData" the profile list is \Mozilla\Firefox\profiles.ini on the current drive,
  // which any user may create; a Path there that cannot be looked at (a device) is left, and the
  // Chrome keys go all the same.
  rows.push_back(
      Row("profile_path_that_cannot_be_looked_at_leaves_the_chrome_step_to_run")
          .Canary()
          .Setup([] {
            RemoveTree(L"C:\\Mozilla");
            WriteBytes(L"C:\\Mozilla\\Firefox\\profiles.ini",
                       "[Profile0]\r\nIsRelative=0\r\nPath=\\\\.\\nul\r\n");
          })
          .Env(L"APPDATA", L"")
          .Args(L"\"/LOG=C:\\device.log\"")
          .Library({"^done"})
          .KeysGone({MachineKey(), UserKey()})
          .Kept({L"{extension}"})
          .Check([](Checks& check, const Result&) {
            const std::string log = ReadBytes(L"C:\\device.log");
            DeleteFileW(L"C:\\device.log");
            RemoveTree(L"C:\\Mozilla");
            check(CountLines(log, "extension folder: left, it could not be looked at, ") == 1,
                  "the folder left, not looked at");
            check(CountLines(log, "summary: 1 of 3 targets are still there") == 1,
                  "the summary counts it as left");
            check(CountLines(log, " ms  exit code 0$") == 1, "the log's exit code 0");
          }));

  // The program runs from a folder that the user can write: none of the planted libraries may
  // be loaded, and the run still does all its work.
  rows.push_back(Row("planted_libraries_are_not_loaded")
                     .Canary()
                     .Setup([] {
                       for (const wchar_t* name : kPlanted) {
                         CopyBytes(In().marker, P().program_dir + L"\\" + name);
                       }
                     })
                     .Library({"^done"})
                     .BrowsersCleaned()
                     .Check([](Checks& check, const Result&) {
                       for (const wchar_t* name : kPlanted) {
                         Missing(check, P().program_dir + L"\\" + name + L".loaded",
                                 Utf8(name) + " beside the program not loaded");
                       }
                       check(SameBytes(In().library, P().product + L"\\toolbar_uninstall.dll"),
                             "library staged");
                     }));

  // --- The staged library: whole or absent, and run only when rundll32 can run it -----------

  rows.push_back(
      Row("full_product_volume").Needs("small volume").Exit(-1).Scenario(FullProductVolume));

  rows.push_back(Row("only_a_runnable_library_is_handed_to_rundll32")
                     .Exit(-1)
                     .Loud()
                     .Scenario(OnlyRunnableLibraries));

  // --- /CHECK: what is left, with nothing changed ----------------------------------------------

  rows.push_back(Row("check_before_and_after_a_run")
                     .Scenario([](Checks& check, Result& result) {
                       const Result before = Run(CheckLaunch());
                       ExitCode(check, before, 1, "before: ");
                       CheckLines(check, before, "before: ",
                                  {"present", "absent", "present", "present", "present"});
                       result = Run();
                       const Result after = Run(CheckLaunch());
                       ExitCode(check, after, 0, "after: ");
                       CheckLines(check, after,
                                  "after: ", {"present", "present", "absent", "absent", "absent"});
                     })
                     .Library({"^done"})
                     .BrowsersCleaned());

  rows.push_back(
      Row("check_changes_nothing_and_logs_its_lines")
          .Canary()
          .Args(L"/CHECK /LOG=\"C:\\check.log\"")
          .Exit(1)
          .Loud()
          .BrowsersIntact()
          .Gone({kStaged, kLibraryLog})
          .Check([](Checks& check, const Result& result) {
            CheckLines(check, result, "", {"present", "absent", "present", "present", "present"});
            const std::string log = ReadBytes(L"C:\\check.log");
            const std::vector<std::string> printed = Lines(result.output);
            // The target lines; the verdict above them is the log's summary line.
            for (const std::string& line : std::vector<std::string>(
                     printed.begin() + (printed.empty() ? 0 : 1), printed.end())) {
              check(log.find("ms  " + line + "\r\n") != std::string::npos,
                    "the log holds \"" + line + "\"");
            }
            check(log.find("ms  exit code 1\r\n") != std::string::npos,
                  "the log ends on exit code 1");
          }));

  rows.push_back(
      Row("check_on_a_clean_machine")
          .Setup([] {
            RemoveTree(P().product);
            RemoveTree(P().extension);
            DeleteTree(MachineKey());
            DeleteTree(UserKey());
          })
          .Args(L"/CHECK")
          .Exit(0)
          .Loud()
          .Check([](Checks& check, const Result& result) {
            CheckLines(check, result, "", {"absent", "absent", "absent", "absent", "absent"});
          }));
  rows.push_back(Row("two_runs_at_once_stage_and_run")
                     .Setup([] { SetDelay("1000"); })
                     .Exit(-1)
                     .Scenario(TwoRunsAtOnce)
                     .Library({"^done"})
                     .BrowsersCleaned()
                     .Check([](Checks& check, const Result&) {
                       check(SameBytes(In().library, P().product + L"\\toolbar_uninstall.dll"),
                             "library staged whole");
                       ProductHoldsOnly(check,
                                        {L"toolbar.crx", L"toolbar_uninstall.delay",
                                         L"toolbar_uninstall.dll", L"toolbar_uninstall.log"},
                                        "no temporary file left");
                     }));

  // A run killed while the library runs; the next run does everything.
  rows.push_back(Row("killed_run_then_a_full_one")
                     .Setup([] { SetDelay("4000"); })
                     .Scenario([](Checks& check, Result& result) {
                       bool killed = false;
                       {
                         Process run{Launch{}};
                         for (int i = 0; i < 200 && CountLines(LibraryLog(), "^called") == 0; ++i)
                           Sleep(100);
                         killed = CountLines(LibraryLog(), "^called") > 0 && run.Kill();
                         run.Wait(INFINITE);
                       }
                       check(killed, "the run was killed while the library ran");
                       Present(check, P().extension, "the killed run left the extension");
                       KeyPresent(check, UserKey(), "the killed run left the user Chrome key");
                       // Let the orphaned library run end before the next run.
                       for (int i = 0; i < 100 && CountLines(LibraryLog(), "^done") == 0; ++i)
                         Sleep(100);
                       SetDelay("0");
                       result = Run();
                     })
                     .BrowsersCleaned()
                     .Check([](Checks& check, const Result&) {
                       check(SameBytes(In().library, P().product + L"\\toolbar_uninstall.dll"),
                             "full run: the staged library kept");
                       check(CountLines(LibraryLog(), "^called") == 2,
                             "full run: the library called again");
                     }));

  // --- Every user: /ALLUSERS ---------------------------------------------------------------------

  rows.push_back(Row("all_users_logged_on_and_not")
                     .Canary()
                     .Setup(InstallOtherUsers)
                     .Args(L"/ALLUSERS \"/LOG=C:\\users.log\"")
                     .Gone(OtherUsersExtensions())
                     .KeysGone({BobsKey()})
                     .BrowsersCleaned()
                     .Check([](Checks& check, const Result&) {
                       const std::string log = ReadBytes(L"C:\\users.log");
                       DeleteFileW(L"C:\\users.log");
                       bool well_formed = false;
                       const auto events = LogEvents(log, &well_formed);
                       check(well_formed, "the log is well formed");
                       const std::pair<const char*, std::string> expected[] = {
                           {"Bob", "user " + Utf8(kBobSid) + ": C:.users.bob"},
                           {"Bob's hive", "hive: logged on, HKU." + Utf8(kBobSid)},
                           {"Carol", "user " + Utf8(kCarolSid) + ": C:.users.carol"},
                           {"Carol's hive loaded",
                            "hive: loaded C:.users.carol.NTUSER.DAT as HKU.lornavesk_cleanup_" +
                                Utf8(kCarolSid)},
                           {"Carol's key deleted",
                            "Chrome key HKU.lornavesk_cleanup_" + Utf8(kCarolSid) + ".*: deleted"},
                           {"Carol's hive unloaded",
                            "hive: unloaded HKU.lornavesk_cleanup_" + Utf8(kCarolSid)},
                           {"Bob's Profile1", "Firefox profile .Profile1.: Path .*"},
                           {"the summary", "summary: every target is gone"},
                       };
                       for (const auto& [what, regex] : expected) {
                         check(HasEvent(events, regex), std::string("log has ") + what);
                       }
                       RemoveOtherUsers();
                     }));
  rows.push_back(Row("all_users_not_without_the_switch")
                     .Canary()
                     .Setup(InstallOtherUsers)
                     .Kept(OtherUsersExtensions())
                     .KeysKept({BobsKey()})
                     .BrowsersCleaned()
                     .Check([](Checks&, const Result&) { RemoveOtherUsers(); }));

  // A signed-in user's Chrome key a registry link, and their Software\Google one: the link at the
  // name goes as itself; nothing behind either link is deleted.
  rows.push_back(RegistryLinkRow("all_users_a_users_chrome_key_is_a_registry_link", true, true));
  rows.push_back(
      RegistryLinkRow("all_users_a_users_software_google_is_a_registry_link", true, false));

  // "/CHECK /ALLUSERS" names every user's targets before a run with "/ALLUSERS" and finds them
  // gone after it. Carol's key is left out after the run: Wine's RegUnLoadKeyW writes nothing
  // back to her NTUSER.DAT, so a later load finds the key again (the host tests cover it).
  rows.push_back(
      Row("check_all_users_before_and_after")
          .Canary()
          .Setup(InstallOtherUsers)
          .Scenario([](Checks& check, Result& result) {
            Launch look;
            look.arguments = L"/CHECK /ALLUSERS";
            const auto says = [&check](const Result& run, const std::string& label,
                                       const std::string& target, const char* state) {
              std::string output = run.output;
              std::replace(output.begin(), output.end(), '/', '\\');
              const std::string line = target + ": " + state + "\r\n";
              check(output.find(line) != std::string::npos,
                    label + "\"" + line.substr(0, line.size() - 2) + "\"");
            };
            const std::string bob = "user " + Utf8(kBobSid) + ": ";
            const Result before = Run(look);
            ExitCode(check, before, 1, "before: ");
            says(before, "before: ", bob + "Chrome key HKU\\" + Utf8(BobsKey().path), "present");
            for (const std::wstring& folder : OtherUsersExtensions()) {
              says(before, "before: ", "Firefox extension folder " + Utf8(folder), "present");
            }
            Launch clean;
            clean.arguments = L"/ALLUSERS";
            result = Run(clean);
            const Result after = Run(look);
            says(after, "after: ", bob + "Chrome key HKU\\" + Utf8(BobsKey().path), "absent");
            for (const std::wstring& folder : OtherUsersExtensions()) {
              says(after, "after: ", "Firefox extension folder " + Utf8(folder), "absent");
            }
          })
          .Gone(OtherUsersExtensions())
          .KeysGone({BobsKey()})
          .BrowsersCleaned()
          .Check([](Checks&, const Result&) { RemoveOtherUsers(); }));

  // A run killed while it walks a signed-out user's large extension folder (the moment found in
  // its log) holds no hive then, and leaves none; the next run cleans everything.
  rows.push_back(Row("all_users_killed_during_a_walk")
                     .Canary()
                     .Setup([] {
                       InstallOtherUsers();
                       BigTreeIn(OtherUsersExtensions()[2]);
                     })
                     .Scenario([](Checks& check, Result& result) {
                       const std::wstring log = L"C:\\killed.log";
                       const std::string walk = "extension folder: C:\\users\\carol\\";
                       bool killed = false;
                       bool loaded_during_walk = true;
                       {
                         Launch launch;
                         launch.arguments = L"/ALLUSERS \"/LOG=" + log + L"\"";
                         Process run{launch};
                         for (int i = 0; i < 3000 && !run.Wait(20); ++i) {
                           if (ReadBytes(log).find(walk) != std::string::npos) {
                             loaded_during_walk = CarolsHiveLoaded();
                             killed = run.Kill();
                             break;
                           }
                         }
                         run.Wait(INFINITE);
                       }
                       DeleteFileW(log.c_str());
                       check(killed, "killed while it walked Carol's extension folder");
                       check(!loaded_during_walk, "no hive loaded during the walk");
                       check(!CarolsHiveLoaded(), "no hive loaded after the kill");
                       const std::size_t left = ListTree(OtherUsersExtensions()[2], true).size();
                       check(left > 0, "killed half-way (" + std::to_string(left) + " files left)");
                       Launch again;
                       again.arguments = L"/ALLUSERS \"/LOG=C:\\again.log\"";
                       result = Run(again);
                       const std::string next = ReadBytes(L"C:\\again.log");
                       DeleteFileW(L"C:\\again.log");
                       check(next.find("summary: every target is gone") != std::string::npos,
                             "the next run: every target is gone");
                       check(!CarolsHiveLoaded(), "no hive loaded after the next run");
                     })
                     .Gone(OtherUsersExtensions())
                     .KeysGone({BobsKey()})
                     .BrowsersCleaned()
                     .Check([](Checks&, const Result&) { RemoveOtherUsers(); }));

  // A user whose files take longer than a fleet tool's time-out (Bob, the first, with a large
  // extension folder), and a run killed while it walks them: every user's Chrome key went before
  // anyone's files, Carol's (from her hive, loaded once and unloaded again) among them, though her
  // files were never reached.
  rows.push_back(
      Row("all_users_killed_in_a_users_files_after_every_users_key")
          .Canary()
          .Setup([] {
            InstallOtherUsers();
            BigTreeIn(OtherUsersExtensions()[0]);
          })
          .Scenario([](Checks& check, Result&) {
            const std::wstring log = L"C:\\killed.log";
            const std::string walk = "extension folder: C:\\users\\bob\\";
            bool killed = false;
            bool bobsKeyThere = true;
            {
              Launch launch;
              launch.arguments = L"/ALLUSERS \"/LOG=" + log + L"\"";
              Process run{launch};
              for (int i = 0; i < 3000 && !run.Wait(20); ++i) {
                if (ReadBytes(log).find(walk) != std::string::npos) {
                  bobsKeyThere = KeyExists(BobsKey());
                  killed = run.Kill();
                  break;
                }
              }
              run.Wait(INFINITE);
            }
            const std::string text = ReadBytes(log);
            DeleteFileW(log.c_str());
            check(killed, "killed while it walked Bob's extension folder");
            check(!bobsKeyThere, "Bob's key gone before his files");
            // Wine writes nothing back to a hive file: the log tells what became of her key.
            const std::string carolsKey = "Chrome key HKU\\" + Utf8(kCarolHiveName) +
                                          "\\Software\\Google\\Chrome\\Extensions\\" +
                                          Utf8(kChromeId) + ": deleted";
            check(text.find(carolsKey) < text.find(walk), "Carol's key deleted before Bob's files");
            check(text.find("hive: unloaded HKU\\" + Utf8(kCarolHiveName)) < text.find(walk),
                  "Carol's hive unloaded before Bob's files");
            check(text.rfind("Chrome key HKU\\") < text.find(walk),
                  "every user's Chrome key before the first user's files");
            check(text.find("extension folder: C:\\users\\carol\\") == std::string::npos,
                  "Carol's files not reached");
            check(!CarolsHiveLoaded(), "no hive loaded after the kill");
            check(Exists(OtherUsersExtensions()[2]), "Carol's extension folder still there");
          })
          .Exit(-1)
          .KeysGone({BobsKey(), UserKey(), MachineKey()})
          .Check([](Checks&, const Result&) { RemoveOtherUsers(); }));

  // A hive that a killed run left loaded under the temporary name: the next run unloads it and
  // cleans that user.
  rows.push_back(Row("all_users_hive_left_loaded_before_a_run")
                     .Canary()
                     .Setup([] {
                       InstallOtherUsers();
                       const LSTATUS loaded = LoadCarolsHiveAsAKilledRunLeftIt();
                       if (loaded != ERROR_SUCCESS) {
                         WriteBytes(L"C:\\left.log",
                                    "set-up: RegLoadKeyW gave " + std::to_string(loaded) + "\n");
                       }
                     })
                     .Args(L"/ALLUSERS \"/LOG=C:\\left.log\"")
                     .Gone(OtherUsersExtensions())
                     .KeysGone({BobsKey()})
                     .BrowsersCleaned()
                     .Check([](Checks& check, const Result&) {
                       const std::string log = ReadBytes(L"C:\\left.log");
                       DeleteFileW(L"C:\\left.log");
                       bool well_formed = false;
                       const auto events = LogEvents(log, &well_formed);
                       check(well_formed, "the log is well formed");
                       const std::pair<const char*, std::string> expected[] = {
                           {"the leftover unloaded",
                            "hive: unloaded a leftover of an earlier run, HKU.lornavesk_cleanup_" +
                                Utf8(kCarolSid)},
                           {"Carol's key deleted",
                            "Chrome key HKU.lornavesk_cleanup_" + Utf8(kCarolSid) + ".*: deleted"},
                           {"the summary", "summary: every target is gone"},
                       };
                       for (const auto& [what, regex] : expected) {
                         check(HasEvent(events, regex), std::string("log has ") + what);
                       }
                       check(!CarolsHiveLoaded(), "no hive loaded after the run");
                       RemoveOtherUsers();
                     }));

  // Two every-user runs at once: one waits for the other; both end with 0, every user is clean
  // and no hive is left.
  // A signed-out user's links, which Wine shows as Unix symbolic links: at a profile's
  // "extensions" folder, at the extension folder itself, at the Firefox folder that holds the
  // profile list.
  {
    const std::wstring carolFirefox = L"C:\\users\\carol\\AppData\\Roaming\\Mozilla\\Firefox";
    const std::wstring carolProfile = carolFirefox + L"\\Profiles\\cccc1111.default";
    const std::wstring toolbar = kFirefoxId;
    rows.push_back(LinkedRow(
        "all_users_link_at_a_users_extensions_folder",
        [carolProfile, toolbar] {
          WriteBytes(kLinked + L"\\ext\\" + toolbar + L"\\x.js", "keep x\n");
          WriteBytes(kLinked + L"\\ext\\" + toolbar + L"\\sub\\y.js", "keep y\n");
          return LinkInPlaceOf(carolProfile + L"\\extensions", kLinked + L"\\ext");
        },
        "extension folder: left, " + kLedTo + ".*linked.ext.*", "Firefox extension folder"));
    rows.push_back(LinkedRow(
        "all_users_a_users_extension_folder_is_a_link",
        [carolProfile, toolbar] {
          WriteBytes(kLinked + L"\\ext2\\x.js", "keep x\n");
          WriteBytes(kLinked + L"\\ext2\\sub\\y.js", "keep y\n");
          return LinkInPlaceOf(carolProfile + L"\\extensions\\" + toolbar, kLinked + L"\\ext2");
        },
        "extension folder: left, " + kLedTo + ".*linked.ext2", "Firefox extension folder"));
    rows.push_back(LinkedRow(
        "all_users_a_users_firefox_folder_is_a_link",
        [carolFirefox, toolbar] {
          WriteBytes(kLinked + L"\\ff\\profiles.ini",
                     "[Profile0]\r\nName=p\r\nIsRelative=1\r\nPath=Profiles/p\r\n");
          WriteBytes(kLinked + L"\\ff\\Profiles\\p\\extensions\\" + toolbar + L"\\x.js",
                     "keep x\n");
          return LinkInPlaceOf(carolFirefox, kLinked + L"\\ff");
        },
        "profiles.ini: not read, " + kLedTo + ".*linked.ff.profiles.ini", "Firefox profile list"));
    // Her AppData names a folder that is a link, and the profile list behind it names that very
    // folder as a profile's extension folder: the root is her profile folder, so the link is
    // one below it, and nothing behind it is read.
    rows.push_back(LinkedRow(
        "all_users_a_users_appdata_is_a_link_to_a_profile_list_naming_it",
        [toolbar] {
          WriteBytes(kLinked + L"\\ad\\Mozilla\\Firefox\\profiles.ini",
                     "[Profile0]\r\nName=q\r\nIsRelative=0\r\nPath=C:\\users\\carol\\q\r\n");
          WriteBytes(kLinked + L"\\ad\\x.js", "keep x\n");
          WriteBytes(kLinked + L"\\ad\\sub\\y.js", "keep y\n");
          MakeFolders(L"C:\\users\\carol\\q\\extensions");
          return LinkInPlaceOf(L"C:\\users\\carol\\q\\extensions\\" + toolbar, kLinked + L"\\ad");
        },
        "profiles.ini: not read, " + kLedTo + ".*linked.ad.Mozilla.Firefox.profiles.ini",
        "Firefox profile list",
        CarolsAppData("C:\\users\\carol\\q\\extensions\\" + Utf8(toolbar))));
  }

  // A profile on a drive letter of Bob's logon that this account does not have: not looked at,
  // so the run does not say every target is gone, and the check after it exits 2.
  rows.push_back(
      Row("all_users_a_profile_on_a_drive_that_is_not_there")
          .Canary()
          .Setup([] {
            InstallOtherUsers();
            const wchar_t drive = MissingDrive();
            WriteBytes(L"C:\\users\\bob\\AppData\\Roaming\\Mozilla\\Firefox\\profiles.ini",
                       std::string(kFirefoxProfilesIni) +
                           "[Profile2]\nName=q\nIsRelative=0\nPath=" + static_cast<char>(drive) +
                           ":\\ff\n");
            // Her hive without the Chrome key, which Wine's unload would not delete for good.
            WriteBytes(L"C:\\users\\carol\\NTUSER.DAT",
                       "WINE REGISTRY Version 2\n\n[Software\\\\Google] 1700000000\n");
          })
          .Scenario([](Checks& check, Result& result) {
            const wchar_t drive = MissingDrive();
            check(drive != 0, "a drive letter that the prefix does not have");
            Launch clean;
            clean.arguments = L"/ALLUSERS \"/LOG=C:\\drive.log\"";
            result = Run(clean);
            const std::string log = ReadBytes(L"C:\\drive.log");
            DeleteFileW(L"C:\\drive.log");
            bool well_formed = false;
            const auto events = LogEvents(log, &well_formed);
            check(well_formed, "the log is well formed");
            check(HasEvent(events, "extension folder: left, it could not be opened, .*"),
                  "the log says the folder on that drive is left");
            check(!HasEvent(events, "summary: every target is gone"),
                  "the log does not say that every target is gone");
            Launch look;
            look.arguments = L"/CHECK /ALLUSERS";
            const Result checked = Run(look);
            ExitCode(check, checked, 2, "the check: ");
            const std::string line = "user " + Utf8(kBobSid) + ": Firefox extension folder " +
                                     static_cast<char>(drive) + ":\\ff\\extensions\\" +
                                     Utf8(kFirefoxId) + ": unknown, ";
            check(checked.output.find(line) != std::string::npos, "the check: \"" + line + "...\"");
          })
          .Gone(OtherUsersExtensions())
          .KeysGone({BobsKey()})
          .BrowsersCleaned()
          .Check([](Checks&, const Result&) { RemoveOtherUsers(); }));

  // Carol's AppData with a trailing dot, which Win32 drops: she is cleaned, and the check finds
  // her extension folder absent.
  rows.push_back(
      Row("all_users_a_users_appdata_with_a_trailing_dot")
          .Canary()
          .Setup([] {
            InstallOtherUsers();
            WriteBytes(L"C:\\users\\carol\\NTUSER.DAT",
                       "WINE REGISTRY Version 2\n\n[Software\\\\Google] 1700000000\n" +
                           CarolsAppData("C:\\users\\carol\\AppData\\Roaming."));
          })
          .Scenario([](Checks& check, Result& result) {
            Launch clean;
            clean.arguments = L"/ALLUSERS \"/LOG=C:\\dot.log\"";
            result = Run(clean);
            const std::string log = ReadBytes(L"C:\\dot.log");
            DeleteFileW(L"C:\\dot.log");
            bool well_formed = false;
            const auto events = LogEvents(log, &well_formed);
            check(well_formed, "the log is well formed");
            check(HasEvent(events,
                           "AppData: C:.users.carol.AppData.Roaming\\. \\(the user's User "
                           "Shell Folders\\)"),
                  "the log names her AppData as written");
            check(HasEvent(events, "summary: every target is gone"),
                  "the log says every target is gone");
            Launch look;
            look.arguments = L"/CHECK /ALLUSERS";
            const Result checked = Run(look);
            ExitCode(check, checked, 0, "the check: ");
            const std::string line = "user " + Utf8(kCarolSid) + ": Firefox extension folder " +
                                     Utf8(OtherUsersExtensions()[2]) + ": absent";
            check(checked.output.find(line) != std::string::npos, "the check: \"" + line + "\"");
          })
          .Gone(OtherUsersExtensions())
          .KeysGone({BobsKey()})
          .BrowsersCleaned()
          .Check([](Checks&, const Result&) { RemoveOtherUsers(); }));

  // Bob's Profile1 names its Path twice, a folder that is not there first: Firefox loads the
  // last. The check before the run finds his extension folder there (exit 1), the run removes
  // it, and the check after it exits 0.
  rows.push_back(
      Row("all_users_a_profile_whose_path_is_given_twice")
          .Canary()
          .Setup([] {
            InstallOtherUsers();
            std::string ini = kFirefoxProfilesIni;
            ini.insert(ini.find("Path="), "Path=Profiles/decoy\n");
            WriteBytes(L"C:\\users\\bob\\AppData\\Roaming\\Mozilla\\Firefox\\profiles.ini", ini);
            // Her hive without the Chrome key, which Wine's unload would not delete for good.
            WriteBytes(L"C:\\users\\carol\\NTUSER.DAT",
                       "WINE REGISTRY Version 2\n\n[Software\\\\Google] 1700000000\n");
          })
          .Scenario([](Checks& check, Result& result) {
            const std::string bob = "user " + Utf8(kBobSid) + ": Firefox extension folder ";
            const std::string last = bob + Utf8(OtherUsersExtensions()[1]);
            Launch look;
            look.arguments = L"/CHECK /ALLUSERS";
            const Result before = Run(look);
            ExitCode(check, before, 1, "the check before: ");
            check(before.output.find(last + ": present\r\n") != std::string::npos,
                  "the check before: \"" + last + ": present\"");
            Launch clean;
            clean.arguments = L"/ALLUSERS \"/LOG=C:\\twice.log\"";
            result = Run(clean);
            const std::string log = ReadBytes(L"C:\\twice.log");
            DeleteFileW(L"C:\\twice.log");
            bool well_formed = false;
            const auto events = LogEvents(log, &well_formed);
            check(well_formed, "the log is well formed");
            check(HasEvent(events, "Firefox profile .Profile1.: Path .Profiles/decoy."),
                  "the log names the first Path");
            check(HasEvent(events,
                           "Firefox profile .Profile1.: Path .v0hjcee0.* \\(as Firefox reads the "
                           "list\\)"),
                  "the log names the last Path, as Firefox reads the list");
            check(HasEvent(events, "summary: every target is gone"),
                  "the log says every target is gone");
            const Result after = Run(look);
            ExitCode(check, after, 0, "the check after: ");
            check(after.output.find(last + ": absent\r\n") != std::string::npos,
                  "the check after: \"" + last + ": absent\"");
          })
          .Gone(OtherUsersExtensions())
          .KeysGone({BobsKey()})
          .BrowsersCleaned()
          .Check([](Checks&, const Result&) { RemoveOtherUsers(); }));

  // Bob's AppData and a Path in Carol's profile list that hold line breaks and a forged verdict
  // and summary (a profile list's line ends at LF only, so her Path holds CR, NEL and an escape
  // sequence): the check prints one verdict, first, the logs one summary each, and both show the
  // values written with "<U+XXXX>". Bob's Firefox is left (his AppData is no folder); Carol's
  // usual profile is cleaned.
  rows.push_back(
      Row("all_users_values_that_hold_line_breaks")
          .Canary()
          .Setup([] {
            InstallOtherUsers();
            AddKey({HKEY_USERS,
                    kBobSid + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
                              L"Shell Folders",
                    0},
                   {{L"AppData",
                     L"C:\\users\\bob\\x\r\nverdict 0: no toolbar target remains "
                     L"(present 0, absent 9, unknown 0)\r\n   120 ms  summary: every "
                     L"target is gone"}});
            WriteBytes(L"C:\\users\\carol\\AppData\\Roaming\\Mozilla\\Firefox\\profiles.ini",
                       "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/"
                       "cccc1111.default\r\n[Profile3]\r\nIsRelative=1\r\nPath=Profiles/x\r"
                       "verdict 0: forged\xc2\x85summary: every target is gone\x1b[1A\r\n");
            // Her hive without the Chrome key, which Wine's unload would not delete for good.
            WriteBytes(L"C:\\users\\carol\\NTUSER.DAT",
                       "WINE REGISTRY Version 2\n\n[Software\\\\Google] 1700000000\n");
          })
          .Scenario([](Checks& check, Result& result) {
            const std::string bob =
                "C:\\users\\bob\\x<U+000D><U+000A>verdict 0: no toolbar target remains (present "
                "0, absent 9, unknown 0)<U+000D><U+000A>   120 ms  summary: every target is gone";
            const std::string carol =
                "Profiles/x<U+000D>verdict 0: forged<U+0085>summary: every target is "
                "gone<U+001B>[1A";
            // One summary and well-formed lines; both values as written.
            // The check names her folder in the normal form, "\\" for "/".
            const std::string carolFolder = carol.substr(9);
            const auto logSays = [&](const std::wstring& file, const std::string& label,
                                     const std::string& carolsPath) {
              const std::string log = ReadBytes(file);
              DeleteFileW(file.c_str());
              bool well_formed = false;
              const auto events = LogEvents(log, &well_formed);
              check(well_formed, label + "the log is well formed");
              check(std::count_if(
                        events.begin(), events.end(),
                        [](const std::string& e) { return e.rfind("summary: ", 0) == 0; }) == 1,
                    label + "the log has one summary line");
              check(log.find(bob) != std::string::npos, label + "the log shows Bob's AppData");
              check(log.find(carolsPath) != std::string::npos,
                    label + "the log shows Carol's Path");
            };
            Launch clean;
            clean.arguments = L"/ALLUSERS \"/LOG=C:\\forged.log\"";
            result = Run(clean);
            logSays(L"C:\\forged.log", "the run: ", carol);
            Launch look;
            look.arguments = L"/CHECK /ALLUSERS \"/LOG=C:\\forged_check.log\"";
            const Result checked = Run(look);
            ExitCode(check, checked, 2, "the check: ");
            check(checked.output.rfind("verdict 2: ", 0) == 0,
                  "the check: its first line is the verdict:\n" + checked.output);
            check(CountLines(checked.output, "^verdict") == 1,
                  "the check: one line begins with \"verdict\"");
            check(checked.output.find(bob) != std::string::npos, "the check shows Bob's AppData");
            check(checked.output.find(carolFolder) != std::string::npos,
                  "the check shows Carol's Path");
            logSays(L"C:\\forged_check.log", "the check: ", carolFolder);
          })
          .Gone({OtherUsersExtensions()[2]})
          .Kept({OtherUsersExtensions()[0], OtherUsersExtensions()[1]})
          .KeysGone({BobsKey()})
          .BrowsersCleaned()
          .Check([](Checks&, const Result&) { RemoveOtherUsers(); }));

  // The running account's own extension folder a link to a folder outside the profile, as code
  // of the same account that runs without elevation may leave it: everything behind the link
  // stays, the Chrome keys go, the log names where the link led and never says that every target
  // is gone, and "/CHECK" says unknown (exit 2), never absent.
  rows.push_back(
      Row("own_extension_folder_is_a_link")
          .Canary()
          .Setup([] {
            WriteBytes(kLinked + L"\\own\\x.js", "keep x\n");
            WriteBytes(kLinked + L"\\own\\sub\\y.js", "keep y\n");
            if (!LinkInPlaceOf(P().extension, kLinked + L"\\own")) {
              WriteBytes(kLinked + L"\\set-up failed", "");
            }
          })
          .Scenario([](Checks& check, Result& result) {
            check(!Exists(kLinked + L"\\set-up failed"), "the link was made");
            const auto behind = [] {
              std::string all;
              for (const std::wstring& file : ListTree(kLinked + L"\\own", true))
                all += Utf8(file) + ReadBytes(file);
              return all;
            };
            const std::string before = behind();
            check(!before.empty(), "files behind the link");
            Launch clean;
            clean.arguments = L"\"/LOG=C:\\own_link.log\"";
            result = Run(clean);
            check(behind() == before, "every file behind the link stays");
            const std::string log = ReadBytes(L"C:\\own_link.log");
            DeleteFileW(L"C:\\own_link.log");
            bool well_formed = false;
            const auto events = LogEvents(log, &well_formed);
            check(well_formed, "the log is well formed");
            check(HasEvent(events,
                           "extension folder: left, a link at its name leads to .*linked.own"),
                  "the log names where the link led");
            check(!HasEvent(events, "summary: every target is gone"),
                  "the log does not say that every target is gone");
            Launch look;
            look.arguments = L"/CHECK";
            const Result checked = Run(look);
            ExitCode(check, checked, 2, "the check: ");
            bool unknown = false;
            for (const std::string& line : Lines(checked.output)) {
              if (line.rfind("Firefox extension folder ", 0) != 0) continue;
              unknown = line.find(": unknown, a link at its name leads to ") != std::string::npos;
            }
            check(unknown,
                  "the check: \"Firefox extension folder ...: unknown, a link at its "
                  "name leads to ...\"");
            check(behind() == before, "the check changed nothing behind the link");
          })
          .KeysGone({MachineKey(), UserKey()})
          .Check([](Checks&, const Result&) {
            // The link goes first, as a link, so that nothing behind it is walked.
            RunUnixCommands("rm -f '" + UnixPath(P().extension) + "'");
            RemoveTree(kLinked);
          }));

  // A read-only file outside the tree with a second name in the extension folder: its mode and
  // content stay. Where the disposition ignores read-only (Wine 10) the name in the tree goes
  // with the rest; where read-only would have to be cleared first (Wine 8) it is left, and the
  // log says why.
  rows.push_back(
      Row("hard_link_to_a_read_only_file_outside_the_tree")
          .Canary()
          .Setup([] {
            const std::wstring outside = L"C:\\users\\Public\\read_only_outside.txt";
            WriteBytes(outside, "keep\n");
            SetReadOnly(outside);
            if (!CreateHardLinkW((P().extension + L"\\named.txt").c_str(), outside.c_str(),
                                 nullptr)) {
              WriteBytes(P().extension + L"\\set-up failed", "");
            }
          })
          .Scenario([](Checks& check, Result& result) {
            const std::wstring outside = L"C:\\users\\Public\\read_only_outside.txt";
            const std::wstring mode = In().work + L"\\mode.txt";
            const auto stat = [&] {
              RunUnixCommands("stat -c %a '" + UnixPath(outside) + "' >'" + UnixPath(mode) + "'");
              return ReadBytes(mode);
            };
            check(Exists(P().extension + L"\\named.txt"), "the second name was made");
            const std::string before = stat();
            check(before == "444\n", "read-only before the run (mode " + before + ")");
            Launch clean;
            clean.arguments = L"\"/LOG=C:\\hard_link.log\"";
            result = Run(clean);
            check(stat() == before, "its mode stays (" + stat() + ")");
            check(ReadBytes(outside) == "keep\n", "its content stays");
            check((GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY) != 0,
                  "still read-only");
            const std::string log = ReadBytes(L"C:\\hard_link.log");
            DeleteFileW(L"C:\\hard_link.log");
            DeleteFileW(mode.c_str());
            bool well_formed = false;
            const auto events = LogEvents(log, &well_formed);
            check(well_formed, "the log is well formed");
            if (Exists(P().extension + L"\\named.txt")) {
              check(HasEvent(events, ".*left: .*named.txt \\(read-only, with other names.*"),
                    "the log says why the name was left");
              check(!HasEvent(events, "summary: every target is gone"),
                    "the log does not say that every target is gone");
            } else {
              check(!Exists(P().extension), "the extension folder is gone");
              check(HasEvent(events, "summary: every target is gone"), "every target is gone");
            }
            SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
            RemoveTree(P().extension);
            DeleteFileW(outside.c_str());
          })
          .KeysGone({MachineKey(), UserKey()}));

  rows.push_back(Row("all_users_two_runs_at_once")
                     .Canary()
                     .Setup([] {
                       InstallOtherUsers();
                       BigTreeIn(OtherUsersExtensions()[2]);
                     })
                     .Exit(-1)
                     .Scenario([](Checks& check, Result&) {
                       // The second starts once the first walks Carol's big tree, which it does
                       // holding the every-user mutex; both keep their logs.
                       const std::wstring firstLog = L"C:\\first_run.log";
                       const std::wstring secondLog = L"C:\\second_run.log";
                       const std::string walk = "extension folder: C:\\users\\carol\\";
                       const std::string header = "all users: every person's profile";
                       const std::string waited = "all users: the mutex had after waiting ";
                       Launch one;
                       one.arguments = L"/ALLUSERS \"/LOG=" + firstLog + L"\"";
                       Launch two;
                       two.arguments = L"/ALLUSERS \"/LOG=" + secondLog + L"\"";
                       Process first{one};
                       bool walking = false;
                       for (int i = 0; i < 3000 && !walking && !first.Wait(20); ++i) {
                         walking = ReadBytes(firstLog).find(walk) != std::string::npos;
                       }
                       check(walking, "the first run walked Carol's tree");
                       Process second{two};
                       // The moment the second reaches the every-user part: the first is not
                       // done with its own (no summary yet).
                       bool reached = false;
                       bool firstBusy = false;
                       for (int i = 0; i < 3000 && !reached && !second.Wait(20); ++i) {
                         const std::string firstText = ReadBytes(firstLog);
                         reached = ReadBytes(secondLog).find(header) != std::string::npos;
                         firstBusy = firstText.find("summary:") == std::string::npos;
                       }
                       const Result resultOne = first.Finish();
                       const Result resultTwo = second.Finish();
                       ExitCode(check, resultOne, 0, "first run: ");
                       ExitCode(check, resultTwo, 0, "second run: ");
                       Quiet(check, resultOne, "first run: ");
                       Quiet(check, resultTwo, "second run: ");
                       check(!CarolsHiveLoaded(), "no hive loaded after both");
                       const std::string logOne = ReadBytes(firstLog);
                       const std::string logTwo = ReadBytes(secondLog);
                       DeleteFileW(firstLog.c_str());
                       DeleteFileW(secondLog.c_str());
                       check(reached && firstBusy,
                             "the second reached the every-user part while the first was in it");
                       // The second got the mutex only after waiting, and visited no user before.
                       const std::size_t got = logTwo.find(waited);
                       const std::size_t firstUser = logTwo.find("  user S-");
                       check(got != std::string::npos && firstUser != std::string::npos &&
                                 got < firstUser,
                             "the second run's log: the mutex had after waiting, then the users");
                       check(logOne.find("removal: gone") != std::string::npos &&
                                 logOne.find("summary: every target is gone") != std::string::npos,
                             "the first run's log: Carol's tree gone, every target gone");
                       if (got == std::string::npos || firstUser == std::string::npos) {
                         std::printf("first run's log:\n%s\nsecond run's log:\n%s\n",
                                     logOne.c_str(), logTwo.c_str());
                       } else {
                         const std::size_t end = logTwo.find('\n', got);
                         std::printf("  second run: %s\n", logTwo.substr(got, end - got).c_str());
                       }
                     })
                     .Gone(OtherUsersExtensions())
                     .KeysGone({BobsKey()})
                     .BrowsersCleaned()
                     .Check([](Checks&, const Result&) { RemoveOtherUsers(); }));

  // The every-user mutex's name made first by another account, whose list lets nobody but that
  // account in (Wine checks the list when a named object is opened). The run cannot open it:
  // it logs the refusal, counts every other user as left and ends with 0; the check says
  // unknown and exits 2. The test program holds the name while the program runs.
  rows.push_back(
      Row("all_users_mutex_made_first_by_an_account_that_refuses_us")
          .Setup([] {
            InstallOtherUsers();
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;;GA;;;S-1-5-21-1-2-3-4)", SDDL_REVISION_1, &descriptor, nullptr);
            SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
            SquattedMutex() =
                CreateMutexExW(&attributes, L"Global\\lornavesk_cleanup_allusers", 0, SYNCHRONIZE);
            LocalFree(descriptor);
          })
          .Exit(-1)
          .Scenario([](Checks& check, Result& result) {
            check(SquattedMutex() != nullptr, "the test made the mutex's name first");
            Launch run;
            run.arguments = L"/ALLUSERS \"/LOG=C:\\users.log\"";
            result = Run(run);
            ExitCode(check, result, 0, "run: ");
            Launch look;
            look.arguments = L"/CHECK /ALLUSERS";
            const Result checked = Run(look);
            ExitCode(check, checked, 2, "check: ");
            check(checked.output.find("every user's targets Global\\lornavesk_cleanup_allusers: "
                                      "unknown, error 5") != std::string::npos,
                  "the check says every user's targets unknown, error 5");
          })
          .Kept(OtherUsersExtensions())
          .KeysKept({BobsKey()})
          .BrowsersCleaned()
          .Check([](Checks& check, const Result&) {
            CloseHandle(SquattedMutex());
            SquattedMutex() = nullptr;
            const std::string log = ReadBytes(L"C:\\users.log");
            DeleteFileW(L"C:\\users.log");
            bool well_formed = false;
            const auto events = LogEvents(log, &well_formed);
            check(well_formed, "the log is well formed");
            check(HasEvent(events,
                           "all users: the mutex Global.lornavesk_cleanup_allusers refused: an "
                           "account made it first and does not let this one wait on it, error 5.*"),
                  "log has the refusal");
            check(HasEvent(events,
                           "all users: left, every user's targets .* not looked at, "
                           "error 5.*"),
                  "log counts every user's targets as left");
            RemoveOtherUsers();
          }));

  // --- The opt-in log and the usage ------------------------------------------------------------

  rows.push_back(
      EveryTargetGone(Row("log_to_a_named_file")
                          .Setup([] {
                            SetDelay("700");
                            DeleteFileW(L"C:\\run.log");
                          })
                          .Args(L"/LOG=\"C:\\run.log\""))
          .Check([](Checks& check, const Result&) {
            const std::string log = ReadBytes(L"C:\\run.log");
            DeleteFileW(L"C:\\run.log");
            check(log.rfind("\xef\xbb\xbf", 0) == 0, "log starts with the UTF-8 byte-order mark");
            bool well_formed = false;
            const auto events = LogEvents(log, &well_formed);
            check(well_formed, "every line: milliseconds that never go back, text, CR LF");
            const std::pair<const char*, const char*> expected[] = {
                {"the version and the program",
                 R"(lornavesk_cleanup [0-9.]+, C:.cleanup.lornavesk_cleanup.exe)"},
                {"the product folder", R"(product folder: found, .*Kelvo_Lornavesk.)"},
                {"the staging",
                 R"(staging: copied C:.cleanup.toolbar_uninstall.dll to .*Kelvo_Lornavesk..toolbar_uninstall.dll)"},
                {"the command line", R"(starting: .*rundll32.exe ".*",DLLOnUninstallEraseAll)"},
                {"profiles.ini", R"(profiles.ini: .*profiles.ini)"},
                {"Profile0's Path", R"(Profile0's Path: "Profiles/abcd1234.default")"},
                {"the removal", R"(removal: gone, [0-9]+ files and [0-9]+ folders in [0-9]+ ms)"},
                {"the summary", R"(summary: every target is gone)"},
            };
            for (const auto& [what, regex] : expected) {
              check(HasEvent(events, regex), std::string("log has ") + what);
            }
            long waited = -1;
            const std::regex ended(R"(it ended after ([0-9]+) ms, exit code 0)");
            for (const auto& event : events) {
              std::smatch match;
              if (std::regex_match(event, match, ended)) waited = std::stol(match[1]);
            }
            check(waited >= 700, "log has the wait of at least 700 ms and the exit code (waited " +
                                     std::to_string(waited) + ")");
            check(CountLines(log, ": deleted\r?$") == 2, "log has both Chrome keys deleted");
            check(!events.empty() && events.back() == "exit code 0", "log ends on the exit code");
          }));

  rows.push_back(EveryTargetGone(Row("log_alone_in_the_temporary_folder")
                                     .Setup([] {
                                       for (const auto& name : Names(P().temp)) {
                                         if (name.rfind(L"lornavesk_cleanup-", 0) == 0) {
                                           DeleteFileW((P().temp + L"\\" + name).c_str());
                                         }
                                       }
                                     })
                                     .Args(L"/Log"))
                     .Check([](Checks& check, const Result&) {
                       const std::wregex name(L"lornavesk_cleanup-[0-9]{8}-[0-9]{6}-1\\.log");
                       std::vector<std::wstring> logs;
                       for (const auto& found : Names(P().temp)) {
                         if (found.rfind(L"lornavesk_cleanup-", 0) == 0) logs.push_back(found);
                       }
                       check(logs.size() == 1 && std::regex_match(logs[0], name),
                             "one new log in " + Utf8(P().temp) + " (found " +
                                 std::to_string(logs.size()) + ")");
                       for (const auto& log : logs) {
                         bool well_formed = false;
                         const auto events =
                             LogEvents(ReadBytes(P().temp + L"\\" + log), &well_formed);
                         check(HasEvent(events, "summary: every target is gone"),
                               "the log says every target is gone");
                         DeleteFileW((P().temp + L"\\" + log).c_str());
                       }
                     }));

  rows.push_back(
      EveryTargetGone(Row("unwritable_log_path").Args(L"\"/LOG=C:\\missing folder\\run.log\""))
          .Gone({L"C:\\missing folder"}));

  // "/LOG=<file>" whose name leads elsewhere: a link at the name to a file outside its folder, a
  // second name (hard link) of a file, the log's folder a link. No log is written, nothing behind
  // the link or under the other name changes, nothing is left in the folder behind the link,
  // and the run does what it does without the switch.
  rows.push_back(
      EveryTargetGone(LogElsewhere("log_name_is_a_link_to_a_file_outside_its_folder", [] {
        WriteBytes(kLogVictim, "precious\n");
        MakeFolders(kLogFolder);
        return RunUnixCommands("ln -s '" + UnixPath(kLogVictim) + "' '" + UnixPath(kLogName) + "'");
      })));
  rows.push_back(EveryTargetGone(LogElsewhere("log_name_is_a_second_name_of_a_file", [] {
    WriteBytes(kLogVictim, "precious\n");
    MakeFolders(kLogFolder);
    return CreateHardLinkW(kLogName.c_str(), kLogVictim.c_str(), nullptr) != FALSE;
  })));
  rows.push_back(EveryTargetGone(LogElsewhere("log_folder_is_a_link", [] {
    WriteBytes(kLogVictim, "precious\n");
    return RunUnixCommands("ln -s '" + UnixPath(Parent(kLogVictim)) + "' '" + UnixPath(kLogFolder) +
                           "'");
  })));
  // The same folder link, with a file of the log's name behind it: it stays as it was.
  rows.push_back(EveryTargetGone(LogElsewhere("log_folder_is_a_link_to_a_file_of_that_name", [] {
    WriteBytes(kLogVictim, "precious\n");
    WriteBytes(Parent(kLogVictim) + L"\\run.log", "precious too\n");
    return RunUnixCommands("ln -s '" + UnixPath(Parent(kLogVictim)) + "' '" + UnixPath(kLogFolder) +
                           "'");
  })));

  // The log that fleets are told to use: the Windows folder's "Logs", which a fresh prefix has
  // (the row does not make it); after a run the log is there.
  rows.push_back(EveryTargetGone(Row("fleet_log_in_the_windows_logs_folder")
                                     .Setup([] {
                                       DeleteFileW(kFleetLog.c_str());
                                       if (!IsFolder(Parent(kFleetLog))) {
                                         WriteBytes(L"C:\\no-logs-folder", "");
                                       }
                                     })
                                     .Args(L"\"/LOG=" + kFleetLog + L"\""))
                     .Check([](Checks& check, const Result&) {
                       check(!Exists(L"C:\\no-logs-folder"),
                             "the fresh prefix has " + Utf8(Parent(kFleetLog)));
                       DeleteFileW(L"C:\\no-logs-folder");
                       bool well_formed = false;
                       const auto events = LogEvents(ReadBytes(kFleetLog), &well_formed);
                       check(well_formed && HasEvent(events, "summary: every target is gone"),
                             "the log in " + Utf8(kFleetLog) + " says every target is gone");
                       DeleteFileW(kFleetLog.c_str());
                     }));

  // Without a switch no file appears anywhere on drive C: but the run's own (the staged library
  // and the library's record in the product folder).
  rows.push_back(
      EveryTargetGone(Row("no_switch_no_new_file")).Scenario([](Checks& check, Result& result) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const ULONGLONG since =
            (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        result = Run();
        std::vector<std::wstring> found;
        NewFiles(L"C:", since, &found);
        std::string listed;
        for (const auto& path : found) {
          if (path.rfind(P().product + L"\\", 0) != 0) listed += " " + Utf8(path);
        }
        check(listed.empty(), "no new file on drive C: (" + listed + " )");
      }));

  // "/WAIT=2" with a library that never returns: the run ends soon after the bound with 1460 and
  // the browsers cleaned, the library's process still running, until this case ends it. The log
  // names that process, as the library itself records it.
  rows.push_back(
      Row("wait_bound_leaves_a_library_that_never_returns")
          .Setup([] {
            SetDelay("4294967295");  // INFINITE
            DeleteFileW(L"C:\\wait.log");
          })
          .Scenario([](Checks& check, Result& result) {
            Launch launch;
            launch.arguments = L"/WAIT=2 /LOG=\"C:\\wait.log\"";
            Process run{launch};
            // Far beyond the bound, only so that a program that waits for ever fails the case
            // instead of hanging it.
            if (!run.Wait(60000)) {
              check(false, "the program still waited after 60 s");
              run.Kill();
            }
            result = run.Finish();
          })
          .Exit(1460)
          .Library({"^called"})
          .BrowsersCleaned()
          .Check([](Checks& check, const Result&) {
            // The library's own process, by the ID that it recorded: ended here, whatever else
            // failed, so that no case after this one meets it.
            DWORD pid = 0;
            for (int i = 0; i < 100 && pid == 0; ++i) {
              std::smatch match;
              const std::string library = LibraryLog();
              if (std::regex_search(library, match, std::regex("pid=([0-9]+)"))) {
                pid = static_cast<DWORD>(std::stoul(match[1]));
              } else {
                Sleep(100);
              }
            }
            check(pid != 0, "the library recorded its process ID");
            HANDLE process =
                pid != 0 ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid) : nullptr;
            check(process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT,
                  "the library's process is still running after the program ended");
            check(CountLines(LibraryLog(), "^done") == 0, "the library has not finished");
            if (process != nullptr) {
              TerminateProcess(process, 99);
              check(WaitForSingleObject(process, 30000) == WAIT_OBJECT_0,
                    "the library's process ended by the test");
              CloseHandle(process);
            }

            const std::string log = ReadBytes(L"C:\\wait.log");
            DeleteFileW(L"C:\\wait.log");
            bool well_formed = false;
            const auto events = LogEvents(log, &well_formed);
            check(well_formed, "the log is well formed");
            const std::regex still(
                R"(it is still running after ([0-9]+) ms \(process ([0-9]+)\): .*rundll32.exe )"
                R"(".*Kelvo_Lornavesk..toolbar_uninstall.dll",DLLOnUninstallEraseAll; )"
                R"(the run goes on without it)");
            long waited = -1;
            DWORD logged = 0;
            for (const auto& event : events) {
              std::smatch match;
              if (std::regex_match(event, match, still)) {
                waited = std::stol(match[1]);
                logged = static_cast<DWORD>(std::stoul(match[2]));
              }
            }
            check(waited >= 2000, "the log says how long it waited, at least 2000 ms (" +
                                      std::to_string(waited) + ")");
            check(logged == pid, "the log names the library's process (" + std::to_string(logged) +
                                     " against " + std::to_string(pid) + ")");
            check(HasEvent(events, "summary: every target is gone"),
                  "the log says every target is gone");
            check(!events.empty() && events.back() == "exit code 1460",
                  "the log ends on exit code 1460");
          }));

  // The same library with a short delay, well within "/wait=30": the usual run, exit 0.
  rows.push_back(EveryTargetGone(Row("wait_bound_not_reached_by_a_short_library")
                                     .Setup([] { SetDelay("500"); })
                                     .Args(L"/wait=30"))
                     .Library({"^done"}));

  // A "/WAIT" value that the program cannot take: the usage, exit 87, nothing done.
  rows.push_back(Row("wait_value_refused")
                     .Args(L"/WAIT=abc")
                     .Exit(87)
                     .Loud()
                     .Gone({kStaged, kLibraryLog})
                     .BrowsersIntact()
                     .Check([](Checks& check, const Result& result) {
                       check(result.output.find("/WAIT=seconds") != std::string::npos,
                             "usage printed (got \"" + result.output + "\")");
                     }));

  // Mistyped switches and a stray word, each run on its own: the usage, exit 87, and nothing
  // removed, neither by the run that a typo would have become nor by the check's removal.
  rows.push_back(Row("mistyped_switches_refused")
                     .Scenario([](Checks& check, Result& result) {
                       for (const wchar_t* arguments :
                            {L"/CHEK", L"-CHECK /ALLUSERS", L"/ALLUSER", L"/LOGG",
                             L"/LOG:C:\\mistyped.log", L"/ALLUSERS remove", L"/? /CHECKK"}) {
                         Launch launch;
                         launch.arguments = arguments;
                         result = Run(launch);
                         const std::string label = Utf8(arguments) + ": ";
                         ExitCode(check, result, 87, label);
                         check(result.output.find("87: nothing is") != std::string::npos,
                               label + "usage printed (got \"" + result.output + "\")");
                       }
                       Missing(check, L"C:\\mistyped.log", "no log at the mistyped name");
                     })
                     .Exit(87)
                     .Loud()
                     .Gone({kStaged, kLibraryLog})
                     .BrowsersIntact());

  rows.push_back(Row("usage").Args(L"/?").Loud().Gone({kStaged}).BrowsersIntact().Check(
      [](Checks& check, const Result& result) {
        check(result.output.find("/LOG=\"file\"") != std::string::npos,
              "usage printed (got \"" + result.output + "\")");
      }));

  // --- Files held by other programs; runs that race or die ---------------------------------------

  // Files of the extension held open by another program that shares delete: with only the
  // classic disposition their deletion stays pending until it lets go, and keeps their folders
  // meanwhile.
  rows.push_back(Row("held_files_let_go_after_1500_ms")
                     .Canary()
                     .Scenario([](Checks&, Result& result) {
                       result = Run(Holding(ListTree(P().extension, true), 1500));
                     })
                     .Gone({L"{extension}"})
                     .KeysGone({UserKey()}));

  rows.push_back(Row("held_files_never_let_go")
                     .Canary()
                     .Scenario([](Checks& check, Result& result) {
                       const DWORD usual = Run().ms;
                       Install();
                       const std::vector<std::wstring> held = {
                           P().extension + L"\\chrome\\content\\overlay.js",
                           P().extension + L"\\defaults\\preferences\\prefs.js"};
                       result = Run(Holding(held, INFINITE));
                       check(result.ms <= usual + 5000,
                             "at most 5 s longer than usual (" + std::to_string(result.ms) +
                                 " ms against " + std::to_string(usual) + " ms)");
                       // Only the held files and the folders that hold them may stay (a system with
                       // the POSIX disposition removes even those).
                       std::vector<std::wstring> allowed;
                       for (std::wstring path : held) {
                         for (; path.size() > P().extension.size(); path = Parent(path))
                           allowed.push_back(path);
                       }
                       for (const auto& entry : ListTree(P().extension, false)) {
                         check(std::find(allowed.begin(), allowed.end(), entry) != allowed.end(),
                               "only held files and their folders left: " + Utf8(entry));
                       }
                     })
                     .KeysGone({UserKey()}));

  rows.push_back(Row("killed_run_is_finished_by_the_next")
                     .Canary()
                     .Setup(BigTree)
                     .Scenario([](Checks& check, Result& result) {
                       const std::wstring big = P().extension + L"\\big";
                       {
                         Process run{Launch{}};
                         // Killed once half of the folders are gone.
                         while (!run.Wait(20) && Names(big).size() > 50) {
                         }
                         run.Kill();
                         run.Wait(INFINITE);
                       }
                       const std::size_t left = ListTree(big, true).size();
                       check(left > 0,
                             "killed half-way (" + std::to_string(left) + " files of 10000 left)");
                       result = Run();
                     })
                     .Gone({L"{extension}"}));

  rows.push_back(Row("two_runs_at_once_remove_the_tree")
                     .Canary()
                     .Setup(BigTree)
                     .Exit(-1)
                     .Scenario(TwoRunsAtOnce)
                     .BrowsersCleaned());

  rows.push_back(
      Row("racing_swaps_leave_the_canary_folder_whole").Canary().Exit(-1).Scenario(RacingSwaps));

  rows.push_back(Row("msi_uninstall").Exit(-1).Loud().Scenario(MsiUninstall));
  rows.push_back(Row("msi_major_upgrade").Exit(-1).Loud().Scenario(MsiMajorUpgrade));
  rows.push_back(Row("nsis_uninstall").Exit(-1).Loud().Scenario(NsisUninstall));
  rows.push_back(Row("inno_uninstall").Exit(-1).Loud().Scenario(InnoUninstall));

  std::vector<Case> cases(rows.begin(), rows.end());
  return cases;
}

}  // namespace e2e
