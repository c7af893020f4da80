// The runner of the end-to-end table and the helpers that its rows use.
//   e2e_tests.exe --program EXE --library DLL --marker DLL --standin EXE --other-entry DLL
//                 --other-machine DLL --work DIR [--small-volume] [--inno-compiler EXE
//                 --inno-script FILE --inno-source DIR] [--case NAME]... [--except NAME]...
//   e2e_tests.exe --demo --program EXE --library DLL --work DIR
// Paths may be given as Unix paths (/...), which are read through drive Z:.
// Prints "passed NAME", "FAILED NAME" with the failed checks, or "SKIPPED NAME (why)", one case
// after another; exits with 1 when any case failed.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>

#include "e2e/e2e.h"

namespace e2e {
namespace {

// Filled by FindPaths in wmain before any case or the demo runs; every other reader goes through
// P(), which hands out a const view.
Paths g_paths;
// Filled from the command line in wmain, then read only through In().
Inputs g_inputs;

// The form of a path that every call takes, however long it is.
std::wstring Long(const std::wstring& path) {
  if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  return path;
}

std::wstring Environment(const wchar_t* name) {
  // 32768 characters is the largest value an environment variable can hold, so one call is enough.
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  // GetEnvironmentVariableW returns the length without the terminator, or 0 when the variable is
  // unset; a result not below the buffer size would be a required size, and it too becomes an
  // empty string.
  value.resize(n < value.size() ? n : 0);
  return value;
}

std::wstring FromUnix(const std::wstring& path) {
  // Only paths starting with a slash are rewritten: "/tmp/w" becomes "Z:\tmp\w"; anything else,
  // including Windows paths, is returned as given.
  if (path.empty() || path[0] != L'/') return path;
  std::wstring windows = L"Z:" + path;
  std::replace(windows.begin(), windows.end(), L'/', L'\\');
  return windows;
}

// Keeps a program path with spaces as one token at the head of the command line that Process
// builds.
std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace

const Paths& P() { return g_paths; }
const Inputs& In() { return g_inputs; }

std::string Utf8(const std::wstring& text) {
  // Empty input returns at once; the first WideCharToMultiByte call only measures the UTF-8
  // length, the second fills a string of exactly that size.
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  // Same two-pass measure-then-convert as Utf8, in the other direction.
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// --- Files -----------------------------------------------------------------------------------

bool Exists(const std::wstring& path) {
  // True for a file or a folder alike; any failure to read attributes, including denied access,
  // counts as absent.
  return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(Long(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring Parent(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void MakeFolders(const std::wstring& path) {
  // Creates the parents first by recursion, stopping at a drive root: for "C:\a\b" it recurses
  // down to "C:" (length 2), then creates "C:\a" and "C:\a\b". Creation failures are not reported
  // here; a later write reports them.
  if (path.size() <= 3 || IsFolder(path)) return;
  MakeFolders(Parent(path));
  CreateDirectoryW(Long(path).c_str(), nullptr);
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  MakeFolders(Parent(path));
  // Clears read-only first so CREATE_ALWAYS can replace a file that SetReadOnly marked; on a new
  // file this call simply fails.
  SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only an open failure is reported, as a set-up line; the case then goes on and its checks show
  // what is missing.
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("  (set-up: cannot write %s)\n", Utf8(path).c_str());
    return;
  }
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadBytes(const std::wstring& path) {
  // Shares read, write and delete so a file held open by the program under test, or by Hold with
  // full sharing, can still be read.
  HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A missing or unopenable file reads as an empty string, the same as an empty file.
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  // Reads in 64 KiB chunks until ReadFile reports zero bytes at the end of the file.
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  CloseHandle(file);
  return bytes;
}

void CopyBytes(const std::wstring& from, const std::wstring& to) {
  MakeFolders(Parent(to));
  // FALSE lets the copy overwrite an existing target; a failure is printed as a set-up line and
  // not returned.
  if (!CopyFileW(Long(from).c_str(), Long(to).c_str(), FALSE)) {
    std::printf("  (set-up: cannot copy %s to %s)\n", Utf8(from).c_str(), Utf8(to).c_str());
  }
}

bool SameBytes(const std::wstring& a, const std::wstring& b) {
  // Both files must exist: two missing paths would otherwise compare equal as two empty strings.
  return Exists(a) && Exists(b) && ReadBytes(a) == ReadBytes(b);
}

void SetReadOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(Long(path).c_str());
  SetFileAttributesW(Long(path).c_str(), attributes | FILE_ATTRIBUTE_READONLY);
}

namespace {

// Visits the full path and listed attributes of each direct entry, skipping . and .., in the order
// FindNextFileW gives; a folder that cannot be listed visits nothing.
template <typename Visit>
void ForEachEntry(const std::wstring& folder, Visit visit) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(Long(folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") visit(folder + L"\\" + name, entry.dwFileAttributes);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace

namespace {

// Removes what the listing showed with these attributes: a link as a link, never walked.
void RemoveEntry(const std::wstring& path, DWORD attributes) {
  // Only read-only is cleared and the other attribute bits are kept, so a marked file or folder
  // can be deleted.
  SetFileAttributesW(Long(path).c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(Long(path).c_str());
    return;
  }
  // A folder that is a reparse point, such as a junction, is removed as the link itself and its
  // target is never walked, so nothing outside the tree is deleted through it.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) ForEachEntry(path, RemoveEntry);
  RemoveDirectoryW(Long(path).c_str());
}

}  // namespace

void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(Long(path).c_str());
  // A path that does not exist is left alone.
  if (attributes != INVALID_FILE_ATTRIBUTES) RemoveEntry(path, attributes);
}

std::string UnixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  // wine_get_unix_file_name exists only in Wine's kernel32; elsewhere the lookup gives null and an
  // empty string is returned.
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix_path = to_unix != nullptr ? to_unix(path.c_str()) : nullptr;
  if (unix_path == nullptr) return {};
  std::string result = unix_path;
  // The name comes from the process heap, so it is copied and then freed with HeapFree.
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

bool StartUnixProgram(const std::wstring& program, const std::wstring& line) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command line, so it gets a writable, terminated copy.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return false;
  }
  // The process is not waited for: both handles are closed at once and only the start's success is
  // returned.
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  return true;
}

std::vector<std::wstring> ListTree(const std::wstring& path, bool files_only) {
  std::vector<std::wstring> found;
  ForEachEntry(path, [&](const std::wstring& entry, DWORD attributes) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Folders are listed too unless files_only; a reparse-point folder is listed but not entered.
    if (!folder || !files_only) found.push_back(entry);
    if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      for (auto& below : ListTree(entry, files_only)) found.push_back(std::move(below));
    }
  });
  // The final list is in plain string order of the full paths, e.g. "X\a", "X\a\b", "X\c", so the
  // result does not depend on listing order.
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<std::wstring> names;
  ForEachEntry(folder, [&](const std::wstring& entry, DWORD) {
    // Strips the folder and its backslash, leaving bare names; the list is sorted so callers see a
    // stable order.
    names.push_back(entry.substr(folder.size() + 1));
  });
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // One trailing \r per line is dropped, so CRLF and LF text split alike: "a\r\nb\n" gives "a",
    // "b"; a final newline adds no empty line, but "a\n\nb" keeps the empty middle line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// --- Registry --------------------------------------------------------------------------------

namespace {
// Ends in a backslash so an extension id is appended directly as the subkey name.
const std::wstring kExtensions = L"Software\\Google\\Chrome\\Extensions\\";
}

Key MachineKey(const std::wstring& id) {
  // The 32-bit registry view; MachineKey64 names the same path in the 64-bit view, which Install
  // fills with a key that must stay.
  return {HKEY_LOCAL_MACHINE, kExtensions + id, KEY_WOW64_32KEY};
}
Key MachineKey64(const std::wstring& id) {
  return {HKEY_LOCAL_MACHINE, kExtensions + id, KEY_WOW64_64KEY};
}
Key UserKey(const std::wstring& id) { return {HKEY_CURRENT_USER, kExtensions + id, 0}; }

std::wstring Describe(const Key& key) {
  // Any root other than HKCU and HKU is labelled HKLM; for example MachineKey(L"x") reads "HKLM
  // (32-bit view)\Software\Google\Chrome\Extensions\x".
  std::wstring root = key.root == HKEY_CURRENT_USER ? L"HKCU"
                      : key.root == HKEY_USERS      ? L"HKU"
                                                    : L"HKLM";
  if (key.view == KEY_WOW64_32KEY) root += L" (32-bit view)";
  if (key.view == KEY_WOW64_64KEY) root += L" (64-bit view)";
  return root + L"\\" + key.path;
}

bool KeyExists(const Key& key) {
  HKEY opened = nullptr;
  // Any open failure, including denied access, reads as absent; the view flag picks which registry
  // view is opened.
  if (RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_READ | key.view, &opened) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(opened);
  return true;
}

bool ValueExists(const Key& key, const std::wstring& name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_READ | key.view, &opened) != ERROR_SUCCESS) {
    return false;
  }
  const bool found =
      RegQueryValueExW(opened, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(opened);
  return found;
}

void AddKey(const Key& key, const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  HKEY created = nullptr;
  // Creates the key and any missing parents, or opens an existing one, in the key's view; values
  // with other names already there are left.
  if (RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | key.view, nullptr,
                      &created, nullptr) != ERROR_SUCCESS) {
    std::printf("  (set-up: cannot create %s)\n", Utf8(Describe(key)).c_str());
    return;
  }
  for (const auto& [name, data] : values) {
    // The size counts the terminating null, in bytes: "3.1" is stored as (3 + 1) * 2 = 8 bytes.
    RegSetValueExW(created, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(created);
}

void DeleteTree(const Key& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_ALL_ACCESS | key.view, &opened) !=
      ERROR_SUCCESS) {
    // A key that cannot be opened is taken as already gone.
    return;
  }
  // With a null subkey RegDeleteTreeW removes every subkey and value under the opened key but not
  // the key itself, which RegDeleteKeyExW then deletes in the same view.
  RegDeleteTreeW(opened, nullptr);
  RegCloseKey(opened);
  RegDeleteKeyExW(key.root, key.path.c_str(), key.view, 0);
}

// --- The installed toolbar -------------------------------------------------------------------

void Install() {
  const Paths& p = P();
  // The product folder may be a volume of its own: emptied, not removed.
  for (const auto& name : Names(p.product)) RemoveTree(p.product + L"\\" + name);
  // The folders below are removed whole and rebuilt, so every case starts from the same files.
  RemoveTree(p.program_dir);
  RemoveTree(p.firefox);
  MakeFolders(p.product);
  CopyBytes(In().program, p.program);
  CopyBytes(In().library, p.program_dir + L"\\toolbar_uninstall.dll");
  WriteBytes(p.product + L"\\toolbar.crx", "toolbar\n");

  // Two profiles: the work one is written first, as Profile1, with Default=1, and the default one
  // second, as Profile0; FindPaths points profile at abcd1234.default and other_profile at
  // zzzz9999.work.
  WriteBytes(p.firefox + L"\\profiles.ini",
             "[General]\r\nStartWithLastProfile=1\r\n\r\n"
             "[Profile1]\r\nName=work\r\nIsRelative=1\r\nPath=Profiles/zzzz9999.work\r\n"
             "Default=1\r\n\r\n"
             "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/abcd1234.default\r\n");
  WriteBytes(p.profile + L"\\prefs.js", "user_pref(\"a\", 1);\n");
  // Neighbours of the toolbar in the same profile, a prefs file and another extension, set up next
  // to it.
  WriteBytes(p.profile + L"\\extensions\\other@example.org.xpi", "other\n");
  // The other profile also holds a folder under the toolbar's id, with its own content.
  WriteBytes(p.other_profile + L"\\extensions\\" + kFirefoxId + L"\\install.rdf", "keep\n");
  const std::wstring& x = p.extension;
  WriteBytes(x + L"\\install.rdf", "rdf\n");
  WriteBytes(x + L"\\chrome.manifest", "manifest\n");
  WriteBytes(x + L"\\chrome\\content\\overlay.js", "js\n");
  WriteBytes(x + L"\\chrome\\content\\deep\\er\\nested.js", "js\n");
  WriteBytes(x + L"\\defaults\\preferences\\prefs.js", "js\n");
  // Read-only files at two depths inside the extension folder, so removing that folder meets
  // read-only entries at more than one level.
  SetReadOnly(x + L"\\chrome.manifest");
  SetReadOnly(x + L"\\chrome\\content\\deep\\er\\nested.js");

  // All Google keys go in both machine views and for the user, so no key from an earlier case
  // survives.
  for (const Key& google : {Key{HKEY_LOCAL_MACHINE, L"Software\\Google", KEY_WOW64_32KEY},
                            Key{HKEY_LOCAL_MACHINE, L"Software\\Google", KEY_WOW64_64KEY},
                            Key{HKEY_CURRENT_USER, L"Software\\Google", 0}}) {
    DeleteTree(google);
  }
  AddKey(MachineKey(), {{L"path", L"C:\\toolbar.crx"}, {L"version", L"3.1"}});
  // Sibling extension keys under another id, next to the toolbar's own keys at machine and user
  // level.
  AddKey(MachineKey(L"otherid"), {{L"version", L"1.0"}});
  AddKey(UserKey(), {{L"path", L"C:\\toolbar.crx"}, {L"version", L"3.1"}});
  AddKey(UserKey(L"otherid"), {{L"version", L"1.0"}});
  // The same key in the 64-bit view, which is not the toolbar's: it must stay.
  AddKey(MachineKey64(), {{L"version", L"9.9"}});
}

void PlantCanary() { WriteBytes(P().canary, "years of work\n"); }
// Compares the exact content, so a missing, emptied or changed canary all fail.
bool CanarySafe() { return ReadBytes(P().canary) == "years of work\n"; }

// --- Runs ------------------------------------------------------------------------------------

namespace {

// The environment block of this process with the launch's changes.
std::vector<wchar_t> EnvironmentBlock(const Launch& launch) {
  std::vector<std::wstring> entries;
  wchar_t* strings = GetEnvironmentStringsW();
  // Copies this process's environment, one name=value string per entry; the block ends in an empty
  // string.
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    entries.emplace_back(entry);
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : launch.environment) {
    const std::wstring prefix = name + L"=";
    // Every entry whose name matches is removed, compared without regard to case as Windows names
    // are: an override of TEMP also drops "Temp=...".
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& entry) {
                                   return entry.size() >= prefix.size() &&
                                          CompareStringOrdinal(
                                              entry.c_str(), static_cast<int>(prefix.size()),
                                              prefix.c_str(), static_cast<int>(prefix.size()),
                                              TRUE) == CSTR_EQUAL;
                                 }),
                  entries.end());
    // An override without a value only removes the variable; with one it is appended as
    // name=value.
    if (value) entries.push_back(prefix + *value);
  }
  std::vector<wchar_t> block;
  for (const auto& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  // Each string is null-terminated and one more null ends the block, as CREATE_UNICODE_ENVIRONMENT
  // expects.
  block.push_back(L'\0');
  return block;
}

HANDLE Hold(const std::wstring& path, DWORD share) {
  // FILE_SHARE_READ alone lets others read but not write, delete or rename while held; full
  // sharing lets them do all of these while the file stays open.
  HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A failure is printed and INVALID_HANDLE_VALUE returned; Finish and the destructor skip such
    // handles.
    std::printf("  (set-up: cannot hold %s)\n", Utf8(path).c_str());
  }
  return file;
}

// Numbers the output files run1.out, run2.out and so on in the work folder, one per Process for
// the life of the runner.
int g_outputs = 0;

}  // namespace

Process::Process(const Launch& launch) : release_after_(launch.release_after) {
  // The holds are taken before the start, so the program finds those files already open.
  for (const auto& path : launch.hold) held_.push_back(Hold(path, FILE_SHARE_READ));
  for (const auto& path : launch.hold_shared) {
    shared_.push_back(Hold(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  }
  output_ = In().work + L"\\run" + std::to_wstring(++g_outputs) + L".out";
  // The output file is inheritable and serves as both stdout and stderr; stdin is null.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE output = CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = output;
  const std::wstring program = launch.program.empty() ? P().program : launch.program;
  std::wstring line = Quoted(program);
  if (!launch.arguments.empty()) line += L" " + launch.arguments;
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  std::vector<wchar_t> environment = EnvironmentBlock(launch);
  PROCESS_INFORMATION info = {};
  // Taken just before CreateProcessW, so ms includes the program's start-up.
  start_ = GetTickCount64();
  // Started from C:\, as an uninstaller would start it: C: is the current drive.
  if (CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, environment.data(), L"C:\\", &startup, &info)) {
    // On success only the process handle is kept; on failure the error is printed and process_ is
    // left unset.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  } else {
    std::printf("  (cannot start %s: error %lu)\n", Utf8(line).c_str(), GetLastError());
  }
  // Closes this process's copy; the child keeps its inherited one, and ReadBytes in Finish reads
  // what it wrote.
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
}

Process::~Process() {
  // Releases whatever is still held; shared_ may already be closed and emptied by Finish.
  if (process_ != nullptr) CloseHandle(process_);
  for (HANDLE file : held_) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  for (HANDLE file : shared_) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
}

bool Process::Wait(DWORD ms) {
  // No process counts as finished; otherwise true only if it ended within ms, so a timeout gives
  // false.
  return process_ == nullptr || WaitForSingleObject(process_, ms) == WAIT_OBJECT_0;
}

// A killed program reports exit code 99; false when there is no process or termination fails.
bool Process::Kill() { return process_ != nullptr && TerminateProcess(process_, 99); }

Result Process::Finish() {
  Result result;
  if (process_ == nullptr) return result;
  // Full-share holds are released release_after_ ms after the start: with 3000 and 1200 ms passed
  // it waits up to 1800 ms, with 3000 passed it waits 0. If the program is still running then, the
  // holds close and it can go on; if it ended first they stay until the destructor.
  if (!shared_.empty() && release_after_ != INFINITE) {
    const ULONGLONG passed = GetTickCount64() - start_;
    if (!Wait(passed < release_after_ ? static_cast<DWORD>(release_after_ - passed) : 0)) {
      for (HANDLE file : shared_) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      }
      shared_.clear();
    }
  }
  // Then waits without limit; exclusive holds in held_ stay open through the whole run.
  Wait(INFINITE);
  result.ms = static_cast<DWORD>(GetTickCount64() - start_);
  result.started = true;
  GetExitCodeProcess(process_, &result.exit);
  // The output is read and its file deleted, so each run's output lives only in the Result.
  result.output = ReadBytes(output_);
  DeleteFileW(output_.c_str());
  return result;
}

// The temporary Process lives to the end of the full expression, so its holds close right after
// Finish returns.
Result Run(const Launch& launch) { return Process(launch).Finish(); }

// --- Checks ----------------------------------------------------------------------------------

void Checks::operator()(bool ok, const std::string& what) {
  // Only failures are recorded, each with its message; a passing check leaves nothing.
  if (!ok) failures_.push_back(what);
}

void ExitCode(Checks& check, const Result& result, DWORD expected, const std::string& label) {
  // The exit code is shown as a signed long, so a code above 0x7FFFFFFF prints as negative.
  check(result.exit == expected, label + "exit code " + std::to_string(expected) + " (got " +
                                     std::to_string(static_cast<long>(result.exit)) + ")");
}

void Quiet(Checks& check, const Result& result, const std::string& label) {
  // Any output at all fails, and the message quotes it.
  check(result.output.empty(), label + "nothing printed (got \"" + result.output + "\")");
}

void Present(Checks& check, const std::wstring& path, const std::string& what) {
  // This and the three checks below name the path or key in the message, with what was wrong.
  check(Exists(path), what + " (" + Utf8(path) + " is missing)");
}

void Missing(Checks& check, const std::wstring& path, const std::string& what) {
  check(!Exists(path), what + " (" + Utf8(path) + " is there)");
}

void KeyPresent(Checks& check, const Key& key, const std::string& what) {
  check(KeyExists(key), what + " (" + Utf8(Describe(key)) + " is missing)");
}

void KeyMissing(Checks& check, const Key& key, const std::string& what) {
  check(!KeyExists(key), what + " (" + Utf8(Describe(key)) + " is there)");
}

// A missing log reads as empty, so every line count over it is 0.
std::string LibraryLog() { return ReadBytes(P().product + L"\\toolbar_uninstall.log"); }

int CountLines(const std::string& text, const std::string& regex) {
  // The pattern is compiled on each call in the default ECMAScript grammar; regex_search matches
  // anywhere in a line unless anchored, so "^done" counts only lines starting with done.
  const std::regex pattern(regex);
  int count = 0;
  for (const auto& line : Lines(text)) count += std::regex_search(line, pattern) ? 1 : 0;
  return count;
}

std::wstring Expand(const std::wstring& text) {
  const Paths& p = P();
  const std::pair<const wchar_t*, const std::wstring*> names[] = {
      {L"{extension}", &p.extension},
      {L"{profile}", &p.profile},
      {L"{other_profile}", &p.other_profile},
      {L"{firefox}", &p.firefox},
      {L"{product}", &p.product},
      {L"{program_dir}", &p.program_dir},
      {L"{temp}", &p.temp}};
  std::wstring out = text;
  for (const auto& [name, value] : names) {
    // Every occurrence is replaced, and the search resumes after the inserted text, so a value
    // that itself contains a placeholder is not expanded again: "{extension}\install.rdf" becomes
    // p.extension plus "\install.rdf".
    for (std::size_t at = out.find(name); at != std::wstring::npos; at = out.find(name, at)) {
      out.replace(at, wcslen(name), *value);
      at += value->size();
    }
  }
  return out;
}

namespace {

// Runs one row: set-up, the run, the expectations.
Checks RunCase(const Case& row) {
  Checks check;
  // The skip returns before Install, so a skipped case changes nothing on disk or in the registry.
  if (row.needs == "small volume" && !In().small_volume) {
    check.Skip("the product folder is no small volume of its own: mounting one needs root");
    return check;
  }
  // A fresh install, then the canary, then the case's own set-up, so set-up can change what
  // Install made.
  Install();
  if (row.canary) PlantCanary();
  if (row.setup) row.setup();
  Result result;
  if (row.scenario) {
    row.scenario(check, result);
  } else {
    result = Run(row.launch);
  }
  // A scenario that never marks the result started skips the exit and output checks; a plain
  // launch is checked even if it could not start. A negative exit means no exit check.
  if (row.exit >= 0 && (result.started || !row.scenario)) {
    ExitCode(check, result, static_cast<DWORD>(row.exit));
  }
  if (row.quiet && (result.started || !row.scenario)) Quiet(check, result);
  if (row.canary) check(CanarySafe(), "canary kept");
  for (const auto& path : row.present) Present(check, Expand(path), "kept");
  for (const auto& path : row.missing) Missing(check, Expand(path), "removed");
  for (const auto& key : row.keys_present) KeyPresent(check, key, "key kept");
  for (const auto& key : row.keys_missing) KeyMissing(check, key, "key removed");
  const std::string library = LibraryLog();
  // Each expected line is a regex that must match at least one line of the library's log.
  for (const auto& line : row.library_lines) {
    check(CountLines(library, line) > 0, "the library's log has a line matching " + line);
  }
  // The case's own check runs last, after every standard one.
  if (row.check) row.check(check, result);
  return check;
}

void Usage() {
  std::printf(
      "usage: e2e_tests --program EXE --library DLL --marker DLL --standin EXE --other-entry DLL "
      "--other-machine DLL --work DIR [--small-volume] [--inno-compiler EXE --inno-script FILE "
      "--inno-source DIR] "
      "[--case NAME]... [--except NAME]...\n");
}

// APPDATA and TEMP come from this process's environment; the two profile folders match the Path=
// entries Install writes into profiles.ini.
void FindPaths() {
  Paths& p = g_paths;
  p.app_data = Environment(L"APPDATA");
  p.temp = Environment(L"TEMP");
  p.firefox = p.app_data + L"\\Mozilla\\Firefox";
  p.profile = p.firefox + L"\\Profiles\\abcd1234.default";
  p.other_profile = p.firefox + L"\\Profiles\\zzzz9999.work";
  p.extension = p.profile + L"\\extensions\\" + kFirefoxId;
  std::wstring system(MAX_PATH, L'\0');
  // GetSystemDirectoryW returns the length without the terminator, which trims the buffer.
  system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
  p.rundll32 = system + L"\\rundll32.exe";
}

}  // namespace

// Defined in e2e_demo.cpp.
int Demo();

}  // namespace e2e

int wmain(int argc, wchar_t** argv) {
  using namespace e2e;
  std::set<std::string> only;
  std::set<std::string> except;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    // The next argument is read ahead and converted from a Unix path, whether or not this option
    // takes a value.
    const std::wstring value = i + 1 < argc ? FromUnix(argv[i + 1]) : std::wstring();
    if (option == L"--small-volume") {
      g_inputs.small_volume = true;
      continue;
    }
    if (option == L"--demo") {
      demo = true;
      continue;
    }
    // Every other option takes a value; a last option without one prints the usage and exits with
    // 2.
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    ++i;
    if (option == L"--program") {
      g_inputs.program = value;
    } else if (option == L"--library") {
      g_inputs.library = value;
    } else if (option == L"--marker") {
      g_inputs.marker = value;
    } else if (option == L"--standin") {
      g_inputs.standin = value;
    } else if (option == L"--other-entry") {
      g_inputs.other_entry = value;
    } else if (option == L"--other-machine") {
      g_inputs.other_machine = value;
    } else if (option == L"--work") {
      g_inputs.work = value;
    } else if (option == L"--inno-compiler") {
      g_inputs.inno_compiler = value;
    } else if (option == L"--inno-script") {
      g_inputs.inno_script = value;
    } else if (option == L"--inno-source") {
      g_inputs.inno_source = value;
    } else if (option == L"--case") {
      // Case names are taken from the raw argument, not the converted one, and collect in sets,
      // while a repeated path option keeps its last value.
      only.insert(Utf8(argv[i]));
    } else if (option == L"--except") {
      except.insert(Utf8(argv[i]));
    } else {
      Usage();
      return 2;
    }
  }
  // Only program, library and work are required here; the other inputs may stay empty.
  if (g_inputs.program.empty() || g_inputs.library.empty() || g_inputs.work.empty()) {
    Usage();
    return 2;
  }
  // Unbuffered, so each result line appears at once and in order with the set-up lines printed as
  // cases run.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // No dialog for a program that cannot start or fails.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // The work folder must exist before the first Process creates its output file there.
  MakeFolders(g_inputs.work);
  FindPaths();
  // The demo returns here, so --case and --except have no effect with --demo.
  if (demo) return Demo();

  const std::vector<Case> cases = AllCases();
  for (const auto& name : only) {
    // A --case name that matches no case stops the whole run with 2 before any case runs; --except
    // names are not checked.
    if (std::none_of(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; })) {
      std::printf("no case named %s\n", name.c_str());
      return 2;
    }
  }
  int failed = 0;
  for (const Case& row : cases) {
    // --except wins over --case; with no --case, every case not excepted runs.
    if ((!only.empty() && only.count(row.name) == 0) || except.count(row.name) != 0) continue;
    const ULONGLONG start = GetTickCount64();
    const Checks checks = RunCase(row);
    const double seconds = static_cast<double>(GetTickCount64() - start) / 1000.0;
    // Failures are reported over a skip; a skipped case prints no time and does not make the exit
    // code 1.
    if (!checks.failures().empty()) {
      ++failed;
      std::printf("FAILED %s (%.1f s)\n", row.name.c_str(), seconds);
      for (const auto& failure : checks.failures()) std::printf("  %s\n", failure.c_str());
    } else if (!checks.skipped().empty()) {
      std::printf("SKIPPED %s (%s)\n", row.name.c_str(), checks.skipped().c_str());
    } else {
      std::printf("passed %s (%.1f s)\n", row.name.c_str(), seconds);
    }
  }
  return failed == 0 ? 0 : 1;
}
