/*
 * Holds the fake Windows machine's state (a file tree and a registry keyed by lower-cased paths,
 * open handles, holders, mutexes and loaded hives) and the helpers that the fake's doors call.
 * Tests first build the machine with the Add, Hold, Lock and Set calls, then run code whose every
 * platform call passes through Log, which records it, releases due holders, runs any adversary and
 * decides whether the call fails. Paths are turned into keys by ResolveQuiet, which follows links,
 * and nodes are then found by key through Find. After a run, the Looking calls, snapshots and
 * Differences show what happened.
 */
#include "fake/fake_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <utility>

#include "fake/fake_internals.h"

namespace kelvo::utilities::platform {

// Host builds have no Windows: every test installs a FakeMachine's doors.
const Machine& DefaultMachine() {
  // With no machine installed the run stops at once rather than reaching real Windows calls.
  std::fprintf(stderr, "No machine is installed: a host test must install a FakeMachine\n");
  std::abort();
}

}  // namespace kelvo::utilities::platform

namespace kelvo::testing {

using namespace fakes;

// Renders a logged call as "Op(arg, arg)", for example "CloseHandle(h5)"; CallTexts and the
// failOps_ argument match in Log both use this text.
std::wstring Call::Text() const {
  std::wstring text = Widen(op) + L"(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += L", ";
    text += args[i];
  }
  return text + L")";
}

// Every field compared here, and only these, counts as a change when two snapshots are compared.
bool FileNode::operator==(const FileNode& other) const {
  return path == other.path && directory == other.directory && attributes == other.attributes &&
         content == other.content && linkTarget == other.linkTarget && locked == other.locked;
}

bool RegistryKeyNode::operator==(const RegistryKeyNode& other) const {
  return path == other.path && values == other.values && link == other.link;
}

bool Snapshot::operator==(const Snapshot& other) const {
  return files == other.files && registry == other.registry;
}

// Lists the display path of each node that was removed or changed (taken from before) and of each
// node that was added (taken from after). A node moved to a new key shows up twice, under its old
// and its new path.
template <typename Map>
void AddDifferences(const Map& before, const Map& after, std::vector<std::wstring>& out) {
  for (const auto& [key, node] : before) {
    const auto found = after.find(key);
    if (found == after.end() || !(found->second == node)) out.push_back(node.path);
  }
  for (const auto& [key, node] : after) {
    if (before.find(key) == before.end()) out.push_back(node.path);
  }
}

// Files and registry keys are merged into one sorted list, so the order does not depend on which
// map a path came from.
std::vector<std::wstring> Differences(const Snapshot& before, const Snapshot& after) {
  std::vector<std::wstring> out;
  AddDifferences(before.files, after.files, out);
  AddDifferences(before.registry, after.registry, out);
  std::sort(out.begin(), out.end());
  return out;
}

// Widens each byte to one unit, the reverse of Bytes, which keeps only each unit's low byte.
std::wstring FileBytes(const std::vector<std::uint8_t>& bytes) {
  return std::wstring(bytes.begin(), bytes.end());
}

// Every machine starts with the root folder, key "c:", so that files can be added below it.
FakeMachine::FakeMachine() { AddFolder(L"C:\\"); }

// --- Building ------------------------------------------------------------------------------

void FakeMachine::AddFolder(const std::wstring& path, std::uint32_t attributes) {
  // An unparsable path adds nothing, and the error is thrown away.
  std::uint32_t error = 0;
  const std::optional<ParsedPath> parsed = ParseWin32(path, error);
  if (!parsed) return;
  ParsedPath prefix{parsed->root, {}};
  // Creates a folder node the first time it is met and gives it the next id; later calls keep that
  // id, mark the node a folder, and OR in the bits without clearing the ones it had.
  auto ensure = [&](const ParsedPath& folder, std::uint32_t bits) {
    FileNode& node = files_[Lower(folder.Display())];
    if (node.id == 0) node.id = nextFileId_++;
    node.path = folder.Display();
    node.directory = true;
    node.attributes |= bits;
  };
  // Only the last component gets the caller's attributes; every ancestor, the root included, gets
  // none.
  ensure(prefix, 0);
  for (std::size_t i = 0; i < parsed->parts.size(); ++i) {
    prefix.parts.push_back(parsed->parts[i]);
    ensure(prefix, i + 1 == parsed->parts.size() ? attributes : 0);
  }
}

void FakeMachine::AddFile(const std::wstring& path, const std::wstring& content,
                          std::uint32_t attributes) {
  std::uint32_t error = 0;
  const std::optional<ParsedPath> parsed = ParseWin32(path, error);
  // A bare root such as "C:" has no name to become a file, so nothing is added.
  if (!parsed || parsed->parts.empty()) return;
  ParsedPath parent{parsed->root, parsed->parts};
  parent.parts.pop_back();
  // The parent's display path is already normal, so the "\\?\" form makes ParseWin32 take it as it
  // stands.
  AddFolder(kExtended + parent.Display());
  FileNode& node = files_[Lower(parsed->Display())];
  // An existing entry at this key is replaced whole, and it gets a fresh id, so handles that named
  // the old id no longer find it.
  node = FileNode{};
  node.id = nextFileId_++;
  node.path = parsed->Display();
  node.content = content;
  node.attributes = attributes;
}

void FakeMachine::AddLink(const std::wstring& path, const std::wstring& target, bool directory) {
  AddFile(path);
  // AddFile has made the node, so the unfollowed resolution finds it; the link's own node, not its
  // target, gets the target text.
  FileNode& node = files_[Lower(ResolveQuiet(path, false).value())];
  node.directory = directory;
  node.linkTarget = target;
}

void FakeMachine::AddSecondName(const std::wstring& path, const std::wstring& existing) {
  // The new name is a separate node with a copy of the content and attributes; only the name count
  // is shared, and both nodes end up with the raised count.
  FileNode* first = Find(ResolveQuiet(existing, false).value_or(L""));
  if (first == nullptr) return;
  ++first->names;
  const FileNode copy = *first;
  AddFile(path, copy.content, copy.attributes);
  Find(ResolveQuiet(path, false).value())->names = copy.names;
}

void FakeMachine::Lock(const std::wstring& path) {
  if (FileNode* node = Find(ResolveQuiet(path, false).value_or(L""))) node->locked = true;
}

void FakeMachine::Hold(const std::wstring& path, bool shareDelete,
                       std::optional<std::size_t> releaseAfterCalls) {
  // A holder stands for another process keeping the file open; it keys on the node's id, so it
  // stays with the file through a Rename.
  const FileNode* node = Find(ResolveQuiet(path, false).value_or(L""));
  if (node == nullptr) return;
  std::optional<std::size_t> at;
  // The release point counts from the calls made so far: with 3 calls logged and releaseAfterCalls
  // 2, the holder goes when the fifth call is logged.
  if (releaseAfterCalls) at = calls_.size() + *releaseAfterCalls;
  holders_.push_back(Holder{node->id, shareDelete, at, std::wstring()});
}

void FakeMachine::SetAttributes(const std::wstring& path, std::uint32_t attributes) {
  if (FileNode* node = Find(ResolveQuiet(path, false).value_or(L""))) node->attributes = attributes;
}

void FakeMachine::SetNames(const std::wstring& path, std::uint32_t names) {
  if (FileNode* node = Find(ResolveQuiet(path, false).value_or(L""))) node->names = names;
}

void FakeMachine::MarkDeletePending(const std::wstring& path) {
  if (FileNode* node = Find(ResolveQuiet(path, false).value_or(L""))) node->deletePending = true;
}

void FakeMachine::ShowLinkAsPlainFolder(const std::wstring& path) {
  if (FileNode* node = Find(ResolveQuiet(path, false).value_or(L""))) node->looksPlain = true;
}

void FakeMachine::Rename(const std::wstring& from, const std::wstring& to) {
  // The source is not followed through a final link, so renaming a link moves the link itself.
  const std::optional<std::wstring> fromKey = ResolveQuiet(from, false);
  const std::optional<std::wstring> toKey = ResolveQuiet(to, false);
  std::uint32_t error = 0;
  const std::optional<ParsedPath> named = ParseWin32(to, error);
  const FileNode* moved = fromKey ? Find(*fromKey) : nullptr;
  // Nothing happens when the source is missing, when the target cannot be resolved, or when
  // something already sits at the target.
  if (moved == nullptr || !toKey || !named || Find(*toKey) != nullptr) return;
  const std::wstring fromPath = moved->path;
  const std::wstring prefix = *fromKey + L"\\";
  // Moved nodes are collected apart and inserted afterwards, so erasing while iterating never
  // meets a node that was just added.
  std::map<std::wstring, FileNode> nodes;
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->first == *fromKey || StartsWith(it->first, prefix)) {
      FileNode node = it->second;
      // Each node's display path is rebuilt from the target's parsed name plus what followed the
      // old path: moving C:\a to C:\b turns C:\a\x into C:\b\x, under key "c:\b\x".
      node.path = named->Display() + node.path.substr(fromPath.size());
      nodes[*toKey + it->first.substr(fromKey->size())] = node;
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  files_.insert(nodes.begin(), nodes.end());
}

void FakeMachine::RemovePath(const std::wstring& path) {
  const std::optional<std::wstring> key = ResolveQuiet(path, false);
  if (key) EraseWithDescendants(files_, *key);
}

void FakeMachine::SetEnvironment(const std::wstring& name, const std::wstring& value) {
  // Names are stored upper-cased, so setting "Path" and "PATH" touches the same variable.
  environment_[Upper(name)] = value;
}

void FakeMachine::UnsetEnvironment(const std::wstring& name) { environment_.erase(Upper(name)); }

void FakeMachine::SetSpecialFolder(int csidl, const std::wstring& path) {
  specialFolders_[csidl] = path;
}

void FakeMachine::RemoveSpecialFolder(int csidl) { specialFolders_.erase(csidl); }

void FakeMachine::AddRegistryKey(const std::wstring& path,
                                 const std::map<std::wstring, std::wstring>& values) {
  // Each ancestor key is created as well, keeping the caller's case for display; the values of the
  // final key are replaced, not merged.
  std::vector<std::wstring> parts = SplitPath(path);
  std::vector<std::wstring> prefix;
  for (const std::wstring& part : parts) {
    prefix.push_back(part);
    RegistryKeyNode& node = registry_[Lower(Join(prefix))];
    node.path = Join(prefix);
  }
  registry_[Lower(path)].values = values;
}

void FakeMachine::AddRegistryLink(const std::wstring& path, const std::wstring& target) {
  AddRegistryKey(path);
  // The link target is stored lower-cased, so RegistryPath can put it in place of the key as it
  // walks.
  registry_[Lower(path)].link = Lower(target);
}

void FakeMachine::RemoveRegistryKey(const std::wstring& path) {
  EraseWithDescendants(registry_, Lower(path));
}

void FakeMachine::AddHive(
    const std::wstring& file,
    const std::map<std::wstring, std::map<std::wstring, std::wstring>>& keys) {
  // The hive file exists as an ordinary file too, and the hive's keys are stored apart under that
  // file's resolved key.
  AddFile(file, L"regf");
  std::map<std::wstring, RegistryKeyNode>& hive = hives_[*ResolveQuiet(file, false)];
  // Adding a hive again for the same file replaces all its earlier keys.
  hive.clear();
  for (const auto& [path, values] : keys) {
    std::vector<std::wstring> prefix;
    for (const std::wstring& part : SplitPath(path)) {
      prefix.push_back(part);
      hive[Lower(Join(prefix))].path = Join(prefix);
    }
    hive[Lower(path)].values = values;
  }
}

void FakeMachine::AddHiveLink(const std::wstring& file, const std::wstring& key,
                              const std::wstring& target) {
  // The file's path must resolve; dereferencing an empty optional here is undefined.
  std::map<std::wstring, RegistryKeyNode>& hive = hives_[*ResolveQuiet(file, false)];
  std::vector<std::wstring> prefix;
  for (const std::wstring& part : SplitPath(key)) {
    prefix.push_back(part);
    hive[Lower(Join(prefix))].path = Join(prefix);
  }
  hive[Lower(key)].link = Lower(target);
}

bool FakeMachine::HiveHasKey(const std::wstring& file, const std::wstring& key) const {
  const std::optional<std::wstring> where = ResolveQuiet(file, false);
  const auto hive = where ? hives_.find(*where) : hives_.end();
  return hive != hives_.end() && hive->second.count(Lower(key)) != 0;
}

void FakeMachine::LoadHive(const std::wstring& file, const std::wstring& name) {
  // The file must resolve, or value() throws std::bad_optional_access.
  MountHive(name, ResolveQuiet(file, false).value());
}

// Copies each key of the hive under HKU\subKey at the time of mounting, so later changes to the
// hive do not reach the mounted copy. The mount is recorded by its lower-cased name in
// loadedHives_.
void FakeMachine::MountHive(const std::wstring& subKey, const std::wstring& fileKey) {
  const std::wstring name = Lower(L"HKU\\" + subKey);
  registry_[name].path = L"HKU\\" + subKey;
  for (const auto& [relative, key] : hives_[fileKey]) {
    RegistryKeyNode& loaded = registry_[name + L"\\" + relative];
    loaded.path = L"HKU\\" + subKey + L"\\" + key.path;
    loaded.values = key.values;
    loaded.link = key.link;
  }
  loadedHives_[name] = fileKey;
}

void FakeMachine::HoldRegistryKey(const std::wstring& path,
                                  std::optional<std::size_t> releaseAfterCalls) {
  std::optional<std::size_t> at;
  if (releaseAfterCalls) at = calls_.size() + *releaseAfterCalls;
  // A registry holder has id 0 and carries the key path in place of a file id.
  holders_.push_back(Holder{0, false, at, Lower(path)});
}

void FakeMachine::HoldMutexElsewhere(const std::wstring& name, OtherHolder whileWaited) {
  NamedMutex& mutex = mutexes_[name];
  // The mutex is marked taken with a count of 1 by owner ID 1, and whileWaited says what that
  // holder does while this process waits.
  mutex.owner = 1;
  mutex.count = 1;
  mutex.other = whileWaited;
}

void FakeMachine::SquatMutexName(const std::wstring& name, Squatter squatter) {
  mutexes_[name].squatter = squatter;
}

std::wstring FakeMachine::MutexDescriptor(const std::wstring& name) const {
  const auto found = mutexes_.find(name);
  return found == mutexes_.end() ? std::wstring() : found->second.descriptor;
}

std::uint32_t FakeMachine::MutexOwner(const std::wstring& name) const {
  const auto found = mutexes_.find(name);
  return found == mutexes_.end() ? 0 : found->second.owner;
}

bool FakeMachine::MutexAbandoned(const std::wstring& name) const {
  const auto found = mutexes_.find(name);
  return found != mutexes_.end() && found->second.abandoned;
}

void FakeMachine::EndProcess() {
  // After the process ends, a call no longer counts against the earlier kill point.
  killAt_.reset();
  for (auto& [name, mutex] : mutexes_) {
    // Only mutexes this process owns become abandoned; their next waiter finds them abandoned, and
    // the other holder's behaviour is reset.
    if (mutex.owner != processId_) continue;
    mutex.owner = 0;
    mutex.count = 0;
    mutex.abandoned = true;
    mutex.other = OtherHolder::kKeeps;
  }
  // Handles are gathered first because CloseAnyHandle erases from these very maps while closing.
  // Each close is logged as a CloseHandle call.
  std::vector<os::Handle> handles;
  for (const auto& [handle, file] : openFiles_) handles.push_back(handle);
  for (const auto& [handle, process] : processes_) handles.push_back(handle);
  for (const os::Handle handle : threads_) handles.push_back(handle);
  for (const auto& [handle, name] : mutexHandles_) handles.push_back(handle);
  for (const os::Handle handle : handles) CloseAnyHandle(handle);
  std::vector<os::RegKey> keys;
  for (const auto& [key, path] : openKeys_) keys.push_back(key);
  // Open registry keys are closed through the registry door, which logs them as RegCloseKey calls.
  for (const os::RegKey key : keys) registry.RegCloseKey(key);
  modules_.clear();
  privileges_.clear();
  redirectionTrustEnforced_ = false;
}

std::vector<std::wstring> FakeMachine::LoadedHives() const {
  std::vector<std::wstring> names;
  for (const auto& [name, file] : loadedHives_) names.push_back(name);
  return names;
}

void FakeMachine::AddProgram(const std::wstring& path, FakeProgram program) {
  AddFile(path, L"MZ");
  programs_[ResolveQuiet(path, false).value()] = std::move(program);
}

void FakeMachine::FailOp(const std::string& op, const std::wstring& argument) {
  failOps_.emplace_back(op, argument);
}

// These calls are never failed by FailOp or the fail index, so a test cannot make them fail.
bool FakeMachine::CanFail(const std::string& op) {
  return op != "Sleep" && op != "SetErrorMode" && op != "GetCurrentProcessId" &&
         op != "ProcessMachine" && op != "GetTickCount" && op != "GetLocalTime";
}

// --- Looking ---------------------------------------------------------------------------------

std::vector<std::wstring> FakeMachine::CallTexts(const std::set<std::string>& ops) const {
  std::vector<std::wstring> texts;
  for (const Call& call : calls_) {
    // An empty set selects every call.
    if (ops.empty() || ops.count(call.op) != 0) texts.push_back(call.Text());
  }
  return texts;
}

std::size_t FakeMachine::CountCalls(const std::string& op) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& call) { return call.op == op; }));
}

bool FakeMachine::HasPath(const std::wstring& path) const {
  const std::optional<std::wstring> key = ResolveQuiet(path, false);
  return key && Find(*key) != nullptr;
}

std::wstring FakeMachine::Content(const std::wstring& path) const {
  // Content follows a final link to its target, while HasPath looks at the link itself.
  const std::optional<std::wstring> key = ResolveQuiet(path, true);
  const FileNode* node = key ? Find(*key) : nullptr;
  return node != nullptr ? node->content : std::wstring();
}

bool FakeMachine::HasRegistryKey(const std::wstring& path) const {
  return registry_.count(Lower(path)) != 0;
}

// Only the file tree and the registry are captured; handles, holders and mutexes are not compared.
Snapshot FakeMachine::TakeSnapshot() const { return Snapshot{files_, registry_}; }

// --- Internals -------------------------------------------------------------------------------

bool FakeMachine::Log(const std::string& op, std::vector<std::wstring> args) {
  // A call limit guards against a run that loops on platform calls forever.
  if (callLimit_ && calls_.size() >= *callLimit_) {
    std::fprintf(stderr, "FakeMachine: more than %zu platform calls, the run does not end\n",
                 *callLimit_);
    std::abort();
  }
  calls_.push_back(Call{op, std::move(args), L""});
  // Holders are released as each call is logged, before the call can see them.
  ReleaseHolders();
  // Once the kill point is passed, each later call reports failure before any adversary, throw or
  // fail rule runs.
  if (killAt_ && calls_.size() > *killAt_) return true;  // the process is gone
  // A call on a file handle names its object even when it is made to fail.
  Call& made = calls_.back();
  // A first argument in the "h" form names a handle, whose number follows the "h"; the call is
  // tagged with the path of that handle's file if it is still in the tree.
  if (!made.args.empty() && made.args[0].size() > 1 && made.args[0][0] == L'h') {
    const auto open = openFiles_.find(std::wcstoull(made.args[0].c_str() + 1, nullptr, 10));
    const std::optional<std::wstring> key =
        open != openFiles_.end() ? KeyOfId(open->second.id) : std::nullopt;
    if (key) made.object = Find(*key)->path;
  }
  // The adversary may itself make platform calls; inAdversary_ stops it from being run again for
  // those.
  if (adversary_ && !inAdversary_) {
    inAdversary_ = true;
    adversary_(*this, calls_.size() - 1, calls_.back());
    inAdversary_ = false;
  }
  // The throw and fail indexes are zero-based positions in the call log.
  if (throwIndex_ && *throwIndex_ == calls_.size() - 1) {
    throw std::runtime_error("an unexpected error at " + op);
  }
  const Call& call = calls_.back();
  // The return value means "make this call fail"; the door then sets the error, usually
  // kErrorFailed.
  if (!CanFail(op)) return false;
  if (failIndex_ && *failIndex_ == calls_.size() - 1) return true;
  const std::wstring text = call.Text();
  for (const auto& [failOp, argument] : failOps_) {
    // An empty argument fails every call of the op; otherwise the argument text must appear
    // anywhere in the call's rendered text.
    if (failOp == op && (argument.empty() || text.find(argument) != std::wstring::npos)) {
      return true;
    }
  }
  return false;
}

// Always returns false, so a door can write "return SetError(x);" for a failed call.
bool FakeMachine::SetError(std::uint32_t error) {
  lastError_ = error;
  return false;
}

std::optional<std::wstring> FakeMachine::ResolveQuiet(const std::wstring& path,
                                                      bool followFinal) const {
  std::uint32_t error = 0;
  // Resolves without touching the last error; any parse failure, a bad link target, or more than
  // kMostLinksFollowed links gives nullopt.
  std::optional<ParsedPath> parsed = ParseWin32(path, error);
  if (!parsed) return std::nullopt;
  int linksFollowed = 0;
  ParsedPath current{parsed->root, {}};
  for (std::size_t i = 0; i < parsed->parts.size(); ++i) {
    current.parts.push_back(parsed->parts[i]);
    const bool final = i + 1 == parsed->parts.size();
    const FileNode* node = Find(Lower(current.Display()));
    // A missing component is not an error; the key is still built, so the result may name a node
    // that does not exist.
    if (node == nullptr || node->linkTarget.empty() || (final && !followFinal)) continue;
    if (++linksFollowed > kMostLinksFollowed) return std::nullopt;
    // Relative link targets are taken from the link's folder, and the target is joined with the
    // parts left after the link.
    std::optional<ParsedPath> target = ParseWin32(LinkTargetPath(current, node->linkTarget), error);
    if (!target) return std::nullopt;
    std::vector<std::wstring> rest(parsed->parts.begin() + static_cast<long>(i) + 1,
                                   parsed->parts.end());
    parsed = ParsedPath{target->root, target->parts};
    parsed->parts.insert(parsed->parts.end(), rest.begin(), rest.end());
    current = ParsedPath{parsed->root, {}};
    // The unsigned wrap makes the loop's ++i start again at 0 on the new path. For example, with
    // C:\a a link to C:\b, "C:\a\x" becomes "C:\b\x" and gives the key "c:\b\x".
    i = static_cast<std::size_t>(-1);  // walk the new path from its root
  }
  return Lower(current.Display());
}

std::optional<std::wstring> FakeMachine::Resolve(const std::wstring& path, bool followFinal) {
  std::uint32_t error = 0;
  // Unlike ResolveQuiet this applies the MAX_PATH limit and records why resolution failed.
  if (!ParseForFileOp(path, error)) {
    SetError(error);
    return std::nullopt;
  }
  std::optional<std::wstring> key = ResolveQuiet(path, followFinal);
  if (!key) SetError(kErrorCantResolveFilename);
  return key;
}

FileNode* FakeMachine::Find(const std::wstring& key) {
  const auto found = files_.find(key);
  return found == files_.end() ? nullptr : &found->second;
}

const FileNode* FakeMachine::Find(const std::wstring& key) const {
  const auto found = files_.find(key);
  return found == files_.end() ? nullptr : &found->second;
}

// Direct children only: the entries after the prefix in map order are exactly the descendants, and
// any with a further separator are skipped.
std::vector<const FileNode*> FakeMachine::Children(const std::wstring& key) const {
  std::vector<const FileNode*> children;
  const std::wstring prefix = key + L"\\";
  for (auto it = files_.lower_bound(prefix); it != files_.end() && StartsWith(it->first, prefix);
       ++it) {
    if (it->first.find(L'\\', prefix.size()) == std::wstring::npos) {
      children.push_back(&it->second);
    }
  }
  return children;
}

bool FakeMachine::HasChildren(const std::wstring& key) const { return !Children(key).empty(); }

void FakeMachine::Erase(const std::wstring& key) { files_.erase(key); }

// A linear search; an id that is no longer in the tree means the file was erased while a handle or
// holder still named it.
std::optional<std::wstring> FakeMachine::KeyOfId(std::uint64_t id) const {
  for (const auto& [key, node] : files_) {
    if (node.id == id) return key;
  }
  return std::nullopt;
}

// Sets key to the file's current key and tags the current call with its path; an unknown handle
// and a file deleted while open fail with different errors.
FakeMachine::OpenFile* FakeMachine::Bound(os::Handle handle, std::wstring& key) {
  const auto found = openFiles_.find(handle);
  if (found == openFiles_.end()) {
    SetError(os::kErrorInvalidHandle);
    return nullptr;
  }
  const std::optional<std::wstring> where = KeyOfId(found->second.id);
  if (!where) {
    SetError(os::kErrorAccessDenied);  // deleted while open
    return nullptr;
  }
  key = *where;
  calls_.back().object = Find(key)->path;
  return &found->second;
}

std::optional<std::wstring> FakeMachine::Shown(const std::wstring& key) const {
  const FileNode* node = Find(key);
  if (node == nullptr) return std::nullopt;
  // A link shown as a plain folder stands for its target, so its target must resolve to an
  // existing node.
  if (!node->looksPlain) return key;
  const std::optional<std::wstring> target = ResolveQuiet(node->path, true);
  if (!target || Find(*target) == nullptr) return std::nullopt;
  return target;
}

std::uint32_t FakeMachine::AttributesOf(const FileNode& node) const {
  std::uint32_t attributes = node.attributes;
  if (node.directory) attributes |= os::kFileAttributeDirectory;
  // A link shown as a plain folder hides its reparse bit.
  if (!node.linkTarget.empty() && !node.looksPlain) attributes |= os::kFileAttributeReparsePoint;
  // A node with no bits reports FILE_ATTRIBUTE_NORMAL, as Windows does.
  if (attributes == 0) attributes = os::kFileAttributeNormal;
  return attributes;
}

os::Handle FakeMachine::OpenObject(const std::wstring& key, std::uint32_t access,
                                   std::uint32_t share) {
  // The key must name an existing node. The handle keeps only the node's id, so it follows the
  // file through a rename.
  const os::Handle handle = nextHandle_++;
  openFiles_[handle] = OpenFile{Find(key)->id, access, share, false, {}, 0};
  return handle;
}

namespace {

// The kinds of access that sharing governs: reading and writing data, and deleting.
constexpr std::uint32_t kReadData = 0x1 | 0x80000000u;  // FILE_READ_DATA, GENERIC_READ
constexpr std::uint32_t kWriteData = 0x2 | 0x4 | 0x40000000u;
constexpr std::uint32_t kDeleteAccess = os::kDelete | 0x10000000u;  // DELETE, GENERIC_ALL

// True when this access needs a share that the other opener did not grant.
bool Refuses(std::uint32_t access, std::uint32_t otherShare) {
  return ((access & kReadData) != 0 && (otherShare & os::kFileShareRead) == 0) ||
         ((access & kWriteData) != 0 && (otherShare & os::kFileShareWrite) == 0) ||
         ((access & kDeleteAccess) != 0 && (otherShare & os::kFileShareDelete) == 0);
}

}  // namespace

bool FakeMachine::SharingConflict(std::uint64_t id, std::uint32_t access,
                                  std::uint32_t share) const {
  for (const auto& [handle, open] : openFiles_) {
    // Both directions are checked: the new open must fit the existing handle's share, and the
    // existing handle's access must fit the new share.
    if (open.id == id && (Refuses(access, open.share) || Refuses(open.access, share))) return true;
  }
  for (const Holder& holder : holders_) {
    // A holder always shares read and write, and shares delete only when asked to.
    const std::uint32_t holderShare =
        os::kFileShareRead | os::kFileShareWrite | (holder.shareDelete ? os::kFileShareDelete : 0);
    // A holder counts as having read and write access, so a new open must share both.
    if (holder.id == id &&
        (Refuses(access, holderShare) || Refuses(kReadData | kWriteData, share))) {
      return true;
    }
  }
  return false;
}

void FakeMachine::ReleaseHolders() {
  std::vector<std::uint64_t> released;
  for (auto holder = holders_.begin(); holder != holders_.end();) {
    // Holders with no release point stay until the machine is gone.
    if (holder->releaseAtCall && calls_.size() >= *holder->releaseAtCall) {
      released.push_back(holder->id);
      holder = holders_.erase(holder);
    } else {
      ++holder;
    }
  }
  // Releasing the last holder completes a pending deletion, as closing the last handle does.
  for (const std::uint64_t id : released) ErasePendingIfFree(id);
}

void FakeMachine::ErasePendingIfFree(std::uint64_t id) {
  const std::optional<std::wstring> key = KeyOfId(id);
  // A node is erased only when its deletion is pending and no open handle or holder still names
  // its id.
  if (!key || !Find(*key)->deletePending) return;
  const bool open = std::any_of(openFiles_.begin(), openFiles_.end(),
                                [&](const auto& file) { return file.second.id == id; });
  const bool held = std::any_of(holders_.begin(), holders_.end(),
                                [&](const Holder& holder) { return holder.id == id; });
  if (!open && !held) Erase(*key);
}

bool FakeMachine::DirectoryHasEntries(const std::wstring& key) const {
  const FileNode* node = Find(key);
  // A link to a folder counts as empty, whatever its target holds.
  return node != nullptr && node->directory && node->linkTarget.empty() && HasChildren(key);
}

std::optional<std::wstring> FakeMachine::RegistryPath(os::RegKey root, const std::wstring& subKey,
                                                      std::uint32_t viewFlags,
                                                      bool openLink) const {
  std::wstring rootName;
  if (root == os::kHkeyLocalMachine) {
    rootName = L"HKLM";
  } else if (root == os::kHkeyCurrentUser) {
    rootName = L"HKCU";
  } else if (root == os::kHkeyUsers) {
    rootName = L"HKU";
  } else if (const auto open = openKeys_.find(root); open != openKeys_.end()) {
    // A subkey of an open key is named below that key's stored path, which may be a key that no
    // longer exists.
    rootName = open->second;  // a key that this process opened: names below it
  } else {
    return std::nullopt;
  }
  std::vector<std::wstring> parts = SplitPath(subKey);
  // An empty component, as in "a\\b" or a leading or trailing backslash, makes the name invalid.
  if (std::any_of(parts.begin(), parts.end(), [](const std::wstring& p) { return p.empty(); })) {
    return std::nullopt;
  }
  const bool native64 = nativeArchitecture_ == os::kProcessorArchitectureAmd64;
  bool view32 = process32Bit_;
  if ((viewFlags & os::kKeyWow64_32Key) != 0) view32 = true;
  if ((viewFlags & os::kKeyWow64_64Key) != 0) view32 = false;
  // A 32-bit view on a 64-bit machine sees HKLM\Software through Wow6432Node: "Software\Foo"
  // becomes "software\wow6432node\foo", while a path already under Wow6432Node is left as it is.
  if (native64 && view32 && rootName == L"HKLM" && !parts.empty() &&
      Lower(parts[0]) == L"software" && (parts.size() < 2 || Lower(parts[1]) != L"wow6432node")) {
    parts.insert(parts.begin() + 1, L"Wow6432Node");
  }
  // Part by part, as Windows parses a key's name: a link met on the way (or at the name, for a
  // plain open) leads on from its target. Windows gives up after a few links in a row.
  std::wstring key = Lower(rootName);
  int links = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    key += L"\\" + Lower(parts[i]);
    // With openLink set the last component is the link itself and is not followed.
    if (i + 1 == parts.size() && openLink) break;
    for (auto node = registry_.find(key); node != registry_.end() && !node->second.link.empty();
         node = registry_.find(key)) {
      // Links are followed repeatedly at the same position; more than 16 in one walk gives no
      // path.
      if (++links > 16) return std::nullopt;
      key = node->second.link;
    }
  }
  return key;
}

bool FakeMachine::KeyDeleted(os::RegKey root) const {
  const auto open = openKeys_.find(root);
  return open != openKeys_.end() && registry_.count(open->second) == 0;
}

std::uint32_t FakeMachine::LastErrorCall() {
  // GetLastError can itself be made to fail, and then reports kErrorFailed in place of the stored
  // error.
  if (Log("GetLastError", {})) return kErrorFailed;
  return lastError_;
}

bool FakeMachine::CloseAnyHandle(os::Handle handle) {
  const bool fail = Log("CloseHandle", {HandleText(handle)});
  // A handle belongs to at most one of these maps; the short-circuit stops after the first erase
  // that finds it.
  bool known = processes_.erase(handle) != 0 || threads_.erase(handle) != 0 ||
               mutexHandles_.erase(handle) != 0;
  mutexAccess_.erase(handle);
  const auto file = openFiles_.find(handle);
  if (file != openFiles_.end()) {
    // Even a failed close closes. A pending deletion happens when the last handle closes.
    known = true;
    const std::uint64_t id = file->second.id;
    const bool deleteOnClose = file->second.deleteOnClose;
    openFiles_.erase(file);
    const std::optional<std::wstring> key = KeyOfId(id);
    // The file's path is recorded before any deletion, so the log still names it.
    if (key) calls_.back().object = Find(*key)->path;
    // A folder that still holds something is not deleted, and nothing says so.
    if (key && deleteOnClose && !DirectoryHasEntries(*key)) Find(*key)->deletePending = true;
    ErasePendingIfFree(id);
  }
  // A failed close still closes everything above; it only reports failure.
  if (fail || !known) return SetError(fail ? kErrorFailed : os::kErrorInvalidHandle);
  return true;
}

std::string FakeMachine::Bytes(const std::wstring& path) const {
  std::string bytes;
  for (wchar_t unit : Content(path)) bytes.push_back(static_cast<char>(unit & 0xFF));
  return bytes;
}

std::size_t FakeMachine::OpenModules() const {
  std::size_t count = 0;
  // Counts every load of every module, so a module loaded twice counts twice.
  for (const auto& [module, times] : modules_) count += times;
  return count;
}

}  // namespace kelvo::testing
