// A small Windows machine in memory, for the host tests.
//
// Its five doors (files, registry, processes, system, clock) answer every call as 64-bit Windows
// would answer a 32-bit program (by default): files and folders with attributes, read-only and
// locked files, links that Windows follows everywhere but in the calls that act on the link
// itself, the 260-unit path limit outside the "\\?\" form, a registry with its 32-bit and 64-bit
// views, the environment, special folders, and processes that end after a number of checks.
// Every call is logged in one log that spans the doors, and any one call can be made to fail the
// way Windows fails it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake/fake_clock_console.h"
#include "fake/fake_files.h"
#include "fake/fake_processes.h"
#include "fake/fake_registry.h"
#include "fake/fake_system.h"
#include "utilities/platform/machine.h"

namespace kelvo::testing {

namespace os = kelvo::utilities::platform;

// One logged platform call: its Win32 name and its arguments as text.
struct Call {
  std::string op;
  std::vector<std::wstring> args;
  // For a call on a handle: the path that its object had when the call was made. Not part of
  // the text.
  std::wstring object;

  // "Op(arg1, arg2)", for exact comparisons in tests.
  std::wstring Text() const;
};

struct FileNode {
  std::wstring path;  // as created, for listings and messages
  bool directory = false;
  std::uint32_t attributes = 0;  // read-only, hidden, ...; the directory bit is implied
  std::wstring content;
  std::wstring linkTarget;  // not empty: a link (reparse point) to this absolute path
  bool locked = false;      // held open without delete sharing
  // A link that the file system shows as a plain folder (as a file server or Wine may): listed and
  // opened as the folder it points at, with that folder's file ID, even when asked not to follow.
  bool looksPlain = false;
  bool deletePending = false;  // goes when its last handle closes
  std::uint32_t names = 1;     // its names: more than one when it has hard links elsewhere
  std::uint64_t id = 0;        // the file ID: an object keeps it across renames; not compared

  bool operator==(const FileNode& other) const;
};

struct RegistryKeyNode {
  std::wstring path;
  std::map<std::wstring, std::wstring> values;
  // A registry link: the canonical path ("hkcu\software\...") of the key that it leads to, held
  // as its SymbolicLinkValue of type REG_LINK.
  std::wstring link;
  bool operator==(const RegistryKeyNode& other) const;
};

// The whole state that a run can change, for before/after comparisons.
struct Snapshot {
  std::map<std::wstring, FileNode> files;            // by canonical path
  std::map<std::wstring, RegistryKeyNode> registry;  // by canonical "HKLM\..." path
  bool operator==(const Snapshot& other) const;
};

// The paths (files) and keys (registry) that differ between two snapshots, sorted.
std::vector<std::wstring> Differences(const Snapshot& before, const Snapshot& after);

// File content holding these bytes, one unit per byte.
std::wstring FileBytes(const std::vector<std::uint8_t>& bytes);

// A program that the machine can start. The run ends after `checksBeforeEnd` waits that time
// out; `onEnd` is called when the end is first observed, with the command line.
struct FakeProgram {
  int checksBeforeEnd = 0;
  std::function<void(const std::wstring& commandLine)> onEnd;
  std::uint32_t exitCode = 0;
};

// What another process that holds a named mutex does while this one waits for it.
enum class OtherHolder {
  kKeeps,     // holds it past the wait: the wait times out
  kReleases,  // lets it go: the wait takes it
  kDies,      // ends holding it: the wait takes it, abandoned
};

// An object that another account made first under a mutex's name.
enum class Squatter {
  kMutexRefusingUs,  // a mutex whose DACL refuses this process: opening it is ERROR_ACCESS_DENIED
  kOtherKind,        // an object of another kind (an event): ERROR_INVALID_HANDLE
};

// What this Windows makes of RedirectionGuard (SetProcessMitigationPolicy with
// ProcessRedirectionTrustPolicy).
enum class RedirectionGuard {
  kOffered,        // Windows 11, Windows 10 22H2: the policy is set
  kNoEntry,        // Windows 7: kernel32 has no SetProcessMitigationPolicy
  kUnknownPolicy,  // Windows 8 to 10 before 22H2: the call refuses it, ERROR_INVALID_PARAMETER
};

// How a folder's listing is ordered.
enum class Listing {
  kDotsFirst,  // ".", "..", then the entries by name: what NTFS gives
  kNoDots,     // the entries only, as at a drive's root
  kDotsLast,   // the entries, then "." and ".."
};

class FakeMachine;

// The state of a fake machine: everything that its doors act on and that a copy of the machine
// takes whole.
struct FakeWorld {
  // A handle on a file or folder: bound to its object (by ID), not to its name.
  struct OpenFile {
    std::uint64_t id = 0;
    std::uint32_t access = 0;
    std::uint32_t share = 0;
    bool listed = false;  // its listing has been taken
    std::vector<os::DirectoryEntry> listing;
    std::size_t next = 0;
    bool deleteOnClose = false;  // opened with FILE_DELETE_ON_CLOSE
  };
  struct Process {
    std::wstring commandLine;
    FakeProgram program;
    int checksLeft = 0;
    bool ended = false;
    std::uint32_t id = 0;  // GetProcessId's
  };

  std::map<std::wstring, FileNode> files_;
  std::map<std::wstring, RegistryKeyNode> registry_;
  std::map<std::wstring, std::wstring> environment_;  // by upper-case name
  std::map<int, std::wstring> specialFolders_;
  std::map<std::wstring, FakeProgram> programs_;  // by canonical path
  std::wstring modulePath_;
  std::uint16_t nativeArchitecture_ = os::kProcessorArchitectureAmd64;
  bool hasGetNativeSystemInfo_ = true;
  bool process32Bit_ = true;
  bool administrator_ = true;
  std::uint32_t processId_ = 4242;
  std::optional<std::size_t> diskFree_;
  Listing listing_ = Listing::kDotsFirst;
  bool dispositionExSupported_ = true;
  bool hasSetDefaultDllDirectories_ = true;
  bool searchLimited_ = false;
  RedirectionGuard redirectionGuard_ = RedirectionGuard::kOffered;
  bool redirectionTrustEnforced_ = false;
  std::function<void(FakeMachine&, std::size_t index, const Call& call)> adversary_;
  bool inAdversary_ = false;
  std::uint64_t nextFileId_ = 0x1000;
  std::map<os::Handle, OpenFile> openFiles_;
  struct Holder {
    std::uint64_t id = 0;
    bool shareDelete = false;
    std::optional<std::size_t> releaseAtCall;  // the log's length at which it lets go
    std::wstring key;  // not empty: a registry key held open instead (canonical path), id 0
  };
  // A named mutex: the process that holds it (by ID; 0 when free) and how often.
  struct NamedMutex {
    std::uint32_t owner = 0;
    std::uint32_t count = 0;
    bool abandoned = false;  // its holder ended holding it
    OtherHolder other = OtherHolder::kKeeps;
    std::wstring descriptor;  // the descriptor that it was made with here (empty: made elsewhere)
    std::optional<Squatter> squatter;  // made first by another account
  };
  std::map<std::wstring, NamedMutex> mutexes_;       // by name
  std::map<os::Handle, std::wstring> mutexHandles_;  // this process's handles, by mutex name
  std::map<os::Handle, std::uint32_t> mutexAccess_;  // the access that each of them has
  std::optional<std::size_t> killAt_;
  std::vector<Holder> holders_;
  std::uint64_t sleptMilliseconds_ = 0;
  std::vector<std::wstring> loaded_;
  std::map<os::Module, std::size_t> modules_;  // loaded library -> times loaded and not freed

  std::vector<Call> calls_;
  std::optional<std::size_t> failIndex_;
  std::optional<std::size_t> throwIndex_;
  bool mutexesExclude_ = true;
  std::optional<std::size_t> callLimit_;
  std::vector<std::pair<std::string, std::wstring>> failOps_;
  std::uint32_t lastError_ = 0;

  os::Handle nextHandle_ = 0x100;
  std::map<os::Handle, Process> processes_;
  std::set<os::Handle> threads_;
  std::map<os::RegKey, std::wstring> openKeys_;  // with the canonical path of each
  // Hive files by canonical file key: their keys by lower-case relative path.
  std::map<std::wstring, std::map<std::wstring, RegistryKeyNode>> hives_;
  std::map<std::wstring, std::wstring> loadedHives_;  // "hku\name" -> hive file key
  std::set<std::wstring> privileges_;
  std::vector<std::wstring> started_;

  std::uint32_t clock_ = 1000000;
  os::LocalTime localTime_{2026, 12, 12, 9, 5, 7};
  std::optional<std::size_t> freeSpace_;
  std::string console_;
};

// A fake machine: its state, its one call log and fault plan, and its five doors. The doors act
// on the state and log through the machine, so that one ordered log spans them all.
class FakeMachine final : private FakeWorld {
 public:
  FakeMachine();
  // A copy takes the whole state, its log, its open handles and its fault plan, with doors of
  // its own that act on the copy.
  FakeMachine(const FakeMachine& other) : FakeWorld(other) {}
  FakeMachine& operator=(const FakeMachine&) = delete;

  // --- The doors -------------------------------------------------------------------------
  FakeFiles files{*this};
  FakeRegistry registry{*this};
  FakeProcesses processes{*this};
  FakeSystem system{*this};
  FakeClockConsole clock{*this};
  // The five doors, to install with os::ScopedMachine.
  const os::Machine& Doors() const { return doors_; }

  // --- Building the machine --------------------------------------------------------------
  void AddFolder(const std::wstring& path, std::uint32_t attributes = 0);  // parents too
  void AddFile(const std::wstring& path, const std::wstring& content = L"",
               std::uint32_t attributes = 0);  // parents too
  // A link at `path` to `target` (a folder link carries the directory bit). A junction's target
  // is absolute; a symbolic link's may also be relative, taken from the folder that holds it.
  void AddLink(const std::wstring& path, const std::wstring& target, bool directory = true);
  // A second name (a hard link) at `path` of the file at `existing`: both names then count two
  // links. Each name keeps its own copy of the content, so that a write through either shows as
  // a change of that name.
  void AddSecondName(const std::wstring& path, const std::wstring& existing);
  void Lock(const std::wstring& path);
  // Sets the attributes (read-only, hidden, ...) of the file or folder at `path`.
  void SetAttributes(const std::wstring& path, std::uint32_t attributes);
  // Another program opens the file or folder at `path` for reading and writing, sharing read and
  // write, and delete too when `shareDelete`; it lets go as the call that makes the log
  // `releaseAfterCalls` longer than now begins (never when nullopt). While it holds the object,
  // an exclusive open of it fails with a sharing violation, and so does an open for delete when
  // it does not share delete; a deletion under the classic disposition stays pending until it
  // lets go.
  void Hold(const std::wstring& path, bool shareDelete,
            std::optional<std::size_t> releaseAfterCalls = std::nullopt);
  // Marks the object at `path` deleted by another program, which holds it: it goes when its last
  // holder (see Hold) lets go.
  void MarkDeletePending(const std::wstring& path);
  // How many holders still hold something.
  std::size_t Holders() const { return holders_.size(); }
  // Gives the file at `path` this many names in all (its other names are outside the machine's
  // folders: only the count shows).
  void SetNames(const std::wstring& path, std::uint32_t names);
  // Makes the link at `path` show as a plain folder.
  void ShowLinkAsPlainFolder(const std::wstring& path);
  // Moves a file, or a folder with everything in it, to another name; the objects keep their
  // IDs, and handles open on them stay bound to them.
  void Rename(const std::wstring& from, const std::wstring& to);
  // Takes a file, or a folder with everything in it, off the machine.
  void RemovePath(const std::wstring& path);
  void SetEnvironment(const std::wstring& name, const std::wstring& value);
  void UnsetEnvironment(const std::wstring& name);
  void SetSpecialFolder(int csidl, const std::wstring& path);
  void RemoveSpecialFolder(int csidl);
  void SetModulePath(const std::wstring& path) { modulePath_ = path; }
  void SetNativeArchitecture(std::uint16_t architecture) { nativeArchitecture_ = architecture; }
  void SetHasGetNativeSystemInfo(bool has) { hasGetNativeSystemInfo_ = has; }
  void SetProcess32Bit(bool is32Bit) { process32Bit_ = is32Bit; }
  void SetAdministrator(bool administrator) { administrator_ = administrator; }
  void SetProcessId(std::uint32_t id) { processId_ = id; }
  // How many more units of file content the volume takes: a copy past it writes what fits and
  // fails with ERROR_DISK_FULL. Unlimited when not set.
  void SetDiskFree(std::size_t units) { diskFree_ = units; }
  void SetListing(Listing listing) { listing_ = listing; }
  // Whether SetFileInformationByHandle takes FileDispositionInfoEx (Windows 10 1709 and later).
  void SetDispositionExSupported(bool supported) { dispositionExSupported_ = supported; }
  // Whether kernel32 has SetDefaultDllDirectories.
  void SetHasSetDefaultDllDirectories(bool has) { hasSetDefaultDllDirectories_ = has; }
  void SetRedirectionGuard(RedirectionGuard guard) { redirectionGuard_ = guard; }
  // Whether this process enforces redirection trust (RedirectionGuard is on).
  bool RedirectionTrustEnforced() const { return redirectionTrustEnforced_; }
  // An adversary that may change the machine between any two platform calls: it is called as
  // each call begins, before that call has any effect, with the call and its index in the log.
  // It changes the machine through the building members above, never through the doors.
  using Adversary = std::function<void(FakeMachine&, std::size_t index, const Call& call)>;
  void SetAdversary(Adversary adversary) { adversary_ = std::move(adversary); }
  // A registry key in its stored place: "HKLM\SOFTWARE\Wow6432Node\..." or "HKCU\...".
  void AddRegistryKey(const std::wstring& path,
                      const std::map<std::wstring, std::wstring>& values = {});
  // A registry link at `path` (its parents made as keys) that leads to the key `target`
  // ("HKCU\Software\Policies\Victim"), as REG_OPTION_CREATE_LINK and a SymbolicLinkValue of type
  // REG_LINK make it. A plain open or deletion (RegOpenKeyExW, RegDeleteKeyExW) follows every link
  // on its way and at its name; REG_OPTION_OPEN_LINK opens a link at the name as itself.
  void AddRegistryLink(const std::wstring& path, const std::wstring& target);
  // Takes a registry key, with its sub-keys, off the machine.
  void RemoveRegistryKey(const std::wstring& path);
  // A user's hive file at `file` (its content "regf"), holding the keys `keys`, named relative
  // to the hive's root ("Software\Google\..."), with their values. RegLoadKeyW loads it;
  // RegUnLoadKeyW writes it back, as Windows does. A file that is no hive of this kind fails to
  // load as damaged (ERROR_BADDB).
  void AddHive(const std::wstring& file,
               const std::map<std::wstring, std::map<std::wstring, std::wstring>>& keys);
  // A registry link in the hive at `file`, at `key` (relative to the hive's root), leading to
  // `target`, a key named from a predefined root ("HKU\<SID>\Software\..."): it leads there only
  // while the hive is loaded under that name.
  void AddHiveLink(const std::wstring& file, const std::wstring& key, const std::wstring& target);
  // Whether the hive at `file` holds the key `key` (relative to its root).
  bool HiveHasKey(const std::wstring& file, const std::wstring& key) const;
  // Another program loads the hive at `file` as HKU\`name` (as a killed run leaves it).
  void LoadHive(const std::wstring& file, const std::wstring& name);
  // Another program holds the registry key `path` ("HKU\...") open, so that a hive holding it
  // does not unload; it lets go as the call that makes the log `releaseAfterCalls` longer than
  // now begins (never when nullopt).
  void HoldRegistryKey(const std::wstring& path,
                       std::optional<std::size_t> releaseAfterCalls = std::nullopt);
  // The hives that are loaded now, by their "HKU\name".
  std::vector<std::wstring> LoadedHives() const;
  // The privileges that EnablePrivilege enabled.
  const std::set<std::wstring>& EnabledPrivileges() const { return privileges_; }
  // A program file at `path` that can be started.
  void AddProgram(const std::wstring& path, FakeProgram program);

  // --- Named mutexes and the process's end ------------------------------------------------
  // Another process (ID 1) holds the mutex `name`; `whileWaited` says what it does while this
  // one waits for it.
  void HoldMutexElsewhere(const std::wstring& name, OtherHolder whileWaited);
  // Another account made an object under the mutex's name first, and keeps it.
  void SquatMutexName(const std::wstring& name, Squatter squatter);
  // The descriptor that this machine's process made the mutex `name` with (empty: none made).
  std::wstring MutexDescriptor(const std::wstring& name) const;
  // A machine whose named mutexes exclude no one (false): every wait is granted at once, whoever
  // holds the mutex, and every release succeeds. What the lock prevents then shows.
  void SetMutexesExclude(bool exclude) { mutexesExclude_ = exclude; }
  // The ID of the process that holds the mutex `name` (0: none), and whether it was abandoned.
  std::uint32_t MutexOwner(const std::wstring& name) const;
  bool MutexAbandoned(const std::wstring& name) const;
  // The process is killed as the call with this index begins: that call and every later one has
  // no effect and fails, as if it had never been made, until EndProcess.
  void KillAtCall(std::size_t index) { killAt_ = index; }
  bool Killed() const { return killAt_ && calls_.size() > *killAt_; }
  // What Windows does at the end of a killed process: its handles and keys close, the mutexes
  // that it held are abandoned, its token's privileges go; the hives that it loaded stay loaded,
  // and the processes that it started run on. The next calls are another process's.
  void EndProcess();

  // --- Failures --------------------------------------------------------------------------
  // The call with this index in the log (counting from 0) fails.
  void FailCallNumber(std::size_t index) { failIndex_ = index; }
  // The call with this index in the log throws std::runtime_error as it begins (an unexpected
  // error: memory, a runtime fault), before it has any effect.
  void ThrowAtCall(std::size_t index) { throwIndex_ = index; }
  // The first call of `op` whose text contains `argument` throws, as ThrowAtCall.
  void ThrowAtOp(const std::string& op, const std::wstring& argument) {
    SetAdversary([op, argument](FakeMachine& m, std::size_t index, const Call& call) {
      if (call.op == op && call.Text().find(argument) != std::wstring::npos) m.ThrowAtCall(index);
    });
  }
  // Every call of `op` whose text contains `argument` fails (all of them when it is empty).
  void FailOp(const std::string& op, const std::wstring& argument = L"");
  // Whether a failure of this op is something Windows can give.
  static bool CanFail(const std::string& op);
  // A run that makes more than `calls` calls never ends: the machine reports it and
  // aborts the process instead of letting it spin.
  void SetCallLimit(std::size_t calls) { callLimit_ = calls; }

  // --- The run's log, the clock and the console ------------------------------------------
  // The clock of GetTickCount, which Sleep and each wait that times out also move on.
  void AdvanceClock(std::uint32_t milliseconds) { clock_ += milliseconds; }
  void SetLocalTime(const os::LocalTime& time) { localTime_ = time; }
  // How many more bytes WriteFile may add on the whole machine: a write past them writes what
  // fits and fails with ERROR_DISK_FULL.
  void SetFreeSpace(std::size_t bytes) { freeSpace_ = bytes; }
  // A file's content as the bytes that WriteFile wrote (one byte per stored unit).
  std::string Bytes(const std::wstring& path) const;
  // What the program wrote to its standard output.
  const std::string& Console() const { return console_; }

  // --- Looking at it ---------------------------------------------------------------------
  const std::vector<Call>& Calls() const { return calls_; }
  // The texts of the logged calls whose op is one of `ops` (all calls when empty).
  std::vector<std::wstring> CallTexts(const std::set<std::string>& ops = {}) const;
  std::size_t CountCalls(const std::string& op) const;
  bool HasPath(const std::wstring& path) const;  // without following a final link
  std::wstring Content(const std::wstring& path) const;
  bool HasRegistryKey(const std::wstring& path) const;
  Snapshot TakeSnapshot() const;
  std::size_t OpenKernelHandles() const {
    return processes_.size() + threads_.size() + openFiles_.size() + mutexHandles_.size();
  }
  std::size_t OpenFileHandles() const { return openFiles_.size(); }
  // The time that the program spent in Sleep: the machine's clock, which nothing else advances.
  std::uint64_t SleptMilliseconds() const { return sleptMilliseconds_; }
  // Whether SetDefaultDllDirectories limited the library search.
  bool SearchLimited() const { return searchLimited_; }
  // The libraries that LoadLibraryExW loaded, as it was asked for them ("name, flags").
  const std::vector<std::wstring>& LoadedLibraries() const { return loaded_; }
  // How many of the libraries that LoadLibraryExW loaded are not freed yet.
  std::size_t OpenModules() const;
  std::size_t OpenRegistryKeys() const { return openKeys_.size(); }
  const std::vector<std::wstring>& StartedCommandLines() const { return started_; }

 private:
  friend class FakeFiles;
  friend class FakeRegistry;
  friend class FakeProcesses;
  friend class FakeSystem;
  friend class FakeClockConsole;

  // Logs the call and tells whether it is to fail.
  bool Log(const std::string& op, std::vector<std::wstring> args);
  // The key of the object with this ID, if it is on the machine.
  std::optional<std::wstring> KeyOfId(std::uint64_t id) const;
  // The open file behind `handle` and its object's key; nullptr with the error set when either
  // is missing. Notes the object's path in the last logged call.
  OpenFile* Bound(os::Handle handle, std::wstring& key);
  // What a listing or an open shows of the node at `key`: itself, or for a link that shows as a
  // plain folder, what it points at. nullopt when that is missing.
  std::optional<std::wstring> Shown(const std::wstring& key) const;
  std::uint32_t AttributesOf(const FileNode& node) const;
  os::Handle OpenObject(const std::wstring& key, std::uint32_t access, std::uint32_t share);
  // Whether an open of the object `id` for `access`, sharing `share`, is refused because of the
  // handles and holders that have it open.
  bool SharingConflict(std::uint64_t id, std::uint32_t access, std::uint32_t share) const;
  // Lets the holders whose time has come go.
  void ReleaseHolders();
  // Erases the object `id` when its deletion is pending and nothing holds it any more.
  void ErasePendingIfFree(std::uint64_t id);
  bool DirectoryHasEntries(const std::wstring& key) const;
  bool SetError(std::uint32_t error);  // always false, for `return SetError(...)`
  // GetLastError, as either door that has it asks.
  std::uint32_t LastErrorCall();
  // CloseHandle of any handle (a file, a process or a thread), as either door that has it asks.
  bool CloseAnyHandle(os::Handle handle);

  // The canonical key of `path` after Win32 parsing, following links on the way (and the final
  // one when `followFinal`); nullopt with the error set when the path cannot be parsed.
  std::optional<std::wstring> Resolve(const std::wstring& path, bool followFinal);
  std::optional<std::wstring> ResolveQuiet(const std::wstring& path, bool followFinal) const;
  FileNode* Find(const std::wstring& key);
  const FileNode* Find(const std::wstring& key) const;
  std::vector<const FileNode*> Children(const std::wstring& key) const;
  bool HasChildren(const std::wstring& key) const;
  void Erase(const std::wstring& key);
  // The canonical key that `subKey` below `root` names in the view of `viewFlags`, following
  // every link on the way, and the one at the name too unless `openLink`; nullopt when the name
  // cannot be a key (an empty part, an unknown root, links that lead on without end).
  std::optional<std::wstring> RegistryPath(os::RegKey root, const std::wstring& subKey,
                                           std::uint32_t viewFlags, bool openLink) const;
  // Whether `root` is a key that this process opened and that is no longer there (deleted, or
  // its hive unloaded): Windows then answers every call on it with ERROR_KEY_DELETED.
  bool KeyDeleted(os::RegKey root) const;
  // Mounts the hive file `fileKey` (canonical) as HKU\`subKey`.
  void MountHive(const std::wstring& subKey, const std::wstring& fileKey);

  const os::Machine doors_{files, registry, processes, system, clock};
};

}  // namespace kelvo::testing
