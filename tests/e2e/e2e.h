// The end-to-end test program: runs the real lornavesk_cleanup.exe in a Wine prefix on machines
// that it sets up itself, and checks what each run changed on disk, in the registry and in the
// logs. The cases are rows of one table (e2e_cases.cpp); this header has what the rows use.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

constexpr wchar_t kFirefoxId[] = L"{9b27e4d1-6c3a-4f58-a0d9-2e71c5b8f604}";
constexpr wchar_t kChromeId[] = L"nkeolgbhcfapidmjhonbgkdlaepfcmoi";
constexpr int kBits = static_cast<int>(sizeof(void*) * 8);

// The files that the runs need, given on the command line.
struct Inputs {
  std::wstring program;        // lornavesk_cleanup.exe under test
  std::wstring library;        // the test uninstall library
  std::wstring marker;         // the library that tells when it is loaded
  std::wstring standin;        // the stand-in for rundll32.exe
  std::wstring other_entry;    // a library without the entry
  std::wstring other_machine;  // the test library built for the other machine
  std::wstring work;           // a folder for the runs' console output
  std::wstring inno_compiler;  // Inno Setup's ISCC.exe (inno_uninstall)
  std::wstring inno_script;    // the product script that it compiles
  std::wstring inno_source;    // the files that it packs: the release's and the library
  bool small_volume = false;   // the product folder is a small volume of its own
};

// Where things are on the machine.
struct Paths {
  std::wstring program_dir = L"C:\\cleanup";
  std::wstring program = L"C:\\cleanup\\lornavesk_cleanup.exe";
  std::wstring product = L"C:\\Program Files (x86)\\Kelvo_Lornavesk";
  std::wstring app_data;  // the user's, as the test program finds it
  std::wstring temp;
  std::wstring firefox;
  std::wstring profile;
  std::wstring other_profile;
  std::wstring extension;
  std::wstring canary = L"C:\\users\\Public\\canary.txt";
  std::wstring rundll32;  // the one that the program of this bitness starts
};
const Paths& P();
const Inputs& In();

// A registry key in one view: HKLM's 32-bit or 64-bit view, the current user's, or one under
// HKEY_USERS.
struct Key {
  HKEY root;
  std::wstring path;
  REGSAM view;
};
Key MachineKey(const std::wstring& id = kChromeId);  // 32-bit view: the toolbar's
Key MachineKey64(const std::wstring& id = kChromeId);
Key UserKey(const std::wstring& id = kChromeId);
std::wstring Describe(const Key& key);

// Files and folders. Paths are Windows paths; long ones are handled.
bool Exists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
void MakeFolders(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);  // empty when missing
void CopyBytes(const std::wstring& from, const std::wstring& to);
bool SameBytes(const std::wstring& a, const std::wstring& b);
void RemoveTree(const std::wstring& path);  // read-only entries too; nothing when missing
void SetReadOnly(const std::wstring& path);
std::vector<std::wstring> ListTree(const std::wstring& path, bool files_only);  // full paths
std::vector<std::wstring> Names(const std::wstring& folder);                    // sorted
std::wstring Parent(const std::wstring& path);
std::vector<std::string> Lines(const std::string& text);  // without their CR LF
// Under Wine: the Unix path of a Windows path, and a Unix program started (not waited for).
std::string UnixPath(const std::wstring& path);
bool StartUnixProgram(const std::wstring& program, const std::wstring& line);

// Registry.
bool KeyExists(const Key& key);
bool ValueExists(const Key& key, const std::wstring& name);
void AddKey(const Key& key, const std::vector<std::pair<std::wstring, std::wstring>>& values);
void DeleteTree(const Key& key);

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// The toolbar on the machine: the program with the uninstall library beside it, the product
// folder, a Firefox profile holding the extension (read-only files among them) beside a second
// profile and another extension, and the Chrome keys in both hives next to keys of others.
void Install();
void PlantCanary();
bool CanarySafe();

// How a run is started.
struct Launch {
  std::wstring arguments;  // the command line after the program's quoted path, as typed
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;  // none: removed
  std::vector<std::wstring> hold;         // kept open without delete sharing while it runs
  std::vector<std::wstring> hold_shared;  // kept open sharing read, write and delete
  DWORD release_after = INFINITE;         // when the shared ones are let go (ms after start)
  std::wstring program;                   // another program than the one under test
};
struct Result {
  DWORD exit = 0xffffffff;
  std::string output;  // standard output and error
  DWORD ms = 0;
  bool started = false;
};

// A started program, its console output going to a file in the work folder. Closed (not ended)
// by the destructor.
class Process {
 public:
  explicit Process(const Launch& launch);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool Wait(DWORD ms);  // true when it ended
  Result Finish();      // waits for the end
  bool Kill();
  HANDLE handle() const { return process_; }

 private:
  HANDLE process_ = nullptr;
  std::wstring output_;
  ULONGLONG start_ = 0;
  std::vector<HANDLE> held_;
  std::vector<HANDLE> shared_;
  DWORD release_after_ = INFINITE;
};
Result Run(const Launch& launch = {});

// The failed checks of a case.
class Checks {
 public:
  void operator()(bool ok, const std::string& what);
  const std::vector<std::string>& failures() const { return failures_; }
  void Skip(const std::string& why) { skipped_ = why; }
  const std::string& skipped() const { return skipped_; }

 private:
  std::vector<std::string> failures_;
  std::string skipped_;
};

// The common checks, by name.
void ExitCode(Checks& check, const Result& result, DWORD expected, const std::string& label = {});
void Quiet(Checks& check, const Result& result, const std::string& label = {});
void Present(Checks& check, const std::wstring& path, const std::string& what);
void Missing(Checks& check, const std::wstring& path, const std::string& what);
void KeyPresent(Checks& check, const Key& key, const std::string& what);
void KeyMissing(Checks& check, const Key& key, const std::string& what);
std::string LibraryLog();  // what the uninstall library recorded in the product folder
int CountLines(const std::string& text, const std::string& regex);

// A case: the machine set-up after Install(), the program's start, and what must hold after.
struct Case {
  std::string name;
  std::function<void()> setup;
  Launch launch;
  // Replaces the single run for cases that start the program in another way or several times;
  // sets the result that the expectations below read (or leaves it alone).
  std::function<void(Checks&, Result&)> scenario;
  // Expected after the run. Paths and texts may name {extension}, {profile}, {other_profile},
  // {firefox}, {product}, {program_dir} and {temp}.
  long exit = 0;  // -1: not checked
  bool quiet = true;
  bool canary = false;  // a canary planted before and checked after
  std::vector<std::wstring> present;
  std::vector<std::wstring> missing;
  std::vector<Key> keys_present;
  std::vector<Key> keys_missing;
  std::vector<std::string> library_lines;  // regexes, each matching a line of the library's log
  std::function<void(Checks&, const Result&)> check;  // anything else
  std::string needs;  // "small volume": skipped unless the product folder is one
};
std::vector<Case> AllCases();
std::wstring Expand(const std::wstring& text);

}  // namespace e2e
