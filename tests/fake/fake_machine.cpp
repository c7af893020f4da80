#include "fake/fake_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <sstream>
#include <system_error>
#include <utility>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace kelvo::utilities::platform {

// Host builds have no Windows: every test installs a FakeMachine.
Platform& DefaultPlatform() {
  static kelvo::testing::FakeMachine unconfigured;
  return unconfigured;
}

}  // namespace kelvo::utilities::platform

namespace kelvo::testing {
namespace {

constexpr os::Module kKernel32 = 0x7ff10000;
constexpr os::Procedure kGetNativeSystemInfo = 0x7ff10100;
constexpr os::Procedure kSetDefaultDllDirectories = 0x7ff10200;
constexpr os::Module kShell32 = 0x7fe20000;
constexpr os::Procedure kSHGetSpecialFolderPathW = 0x7fe20100;
const std::wstring kSystem32 = L"C:\\Windows\\system32";
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorProcNotFound = 127;
constexpr std::int32_t kStatusInvalidHandle = static_cast<std::int32_t>(0xC0000008);
constexpr std::int32_t kStatusAccessDenied = static_cast<std::int32_t>(0xC0000022);
constexpr std::int32_t kStatusObjectNameInvalid = static_cast<std::int32_t>(0xC0000033);
constexpr std::int32_t kStatusObjectNameNotFound = static_cast<std::int32_t>(0xC0000034);
constexpr std::int32_t kStatusSharingViolation = static_cast<std::int32_t>(0xC0000043);
constexpr std::int32_t kStatusDeletePending = static_cast<std::int32_t>(0xC0000056);
constexpr std::int32_t kStatusFileIsADirectory = static_cast<std::int32_t>(0xC00000BA);
constexpr std::int32_t kStatusNotADirectory = static_cast<std::int32_t>(0xC0000103);
constexpr std::uint32_t kErrorInvalidName = 123;
constexpr std::uint32_t kErrorDirectory = 267;
constexpr std::uint32_t kErrorCantResolveFilename = 1921;
constexpr std::uint32_t kErrorFailed = os::kErrorAccessDenied;  // what an injected failure gives
constexpr int kMostLinksFollowed = 32;

const std::wstring kExtended = L"\\\\?\\";

// ntdll's calls return their status and leave the thread's last error as it was: whatever they
// do on the way (the helpers here set it), the caller sees the error it had before.
class KeepLastError {
 public:
  explicit KeepLastError(std::uint32_t& error) : error_(error), kept_(error) {}
  ~KeepLastError() { error_ = kept_; }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  std::uint32_t& error_;
  std::uint32_t kept_;
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  }
  return text;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  }
  return text;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::wstring Number(std::uint64_t value) { return std::to_wstring(value); }

std::wstring Hex(std::uint64_t value) {
  std::wostringstream out;
  out << L"0x" << std::hex << value;
  return out.str();
}

std::wstring HandleText(os::Handle handle) { return L"h" + Number(handle); }

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring RootText(os::RegKey root) {
  if (root == os::kHkeyLocalMachine) return L"HKLM";
  if (root == os::kHkeyCurrentUser) return L"HKCU";
  if (root == os::kHkeyUsers) return L"HKU";
  return HandleText(root);
}

std::vector<std::wstring> SplitPath(const std::wstring& text) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : text) {
    if (c == L'\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  return parts;
}

std::wstring Join(const std::vector<std::wstring>& parts) {
  std::wstring text;
  for (const std::wstring& part : parts) {
    if (!text.empty()) text += L"\\";
    text += part;
  }
  return text;
}

// A parsed absolute path: "C:" and the components below it.
struct ParsedPath {
  std::wstring root;
  std::vector<std::wstring> parts;
  std::wstring Display() const { return parts.empty() ? root : root + L"\\" + Join(parts); }
};

// Win32 parsing: "/" is a separator, repeated separators count once, "." and ".." are resolved,
// relative paths are taken from C:\. A path in the "\\?\" form is taken literally and must
// already be normal.
std::optional<ParsedPath> ParseWin32(const std::wstring& path, std::uint32_t& error) {
  if (path.empty()) {
    error = os::kErrorPathNotFound;
    return std::nullopt;
  }
  ParsedPath parsed;
  if (StartsWith(path, kExtended)) {
    std::vector<std::wstring> parts = SplitPath(path.substr(kExtended.size()));
    if (parts.empty() || parts[0].size() != 2 || parts[0][1] != L':') {
      error = kErrorInvalidName;
      return std::nullopt;
    }
    parsed.root = Upper(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::wstring& part = parts[i];
      const bool lastAndEmpty = i + 1 == parts.size() && part.empty();
      if (lastAndEmpty) continue;
      if (part.empty() || part == L"." || part == L".." || part.find(L'/') != std::wstring::npos) {
        error = kErrorInvalidName;
        return std::nullopt;
      }
      parsed.parts.push_back(part);
    }
    return parsed;
  }

  std::wstring text = path;
  std::replace(text.begin(), text.end(), L'/', L'\\');
  std::wstring rest;
  if (text.size() >= 2 && text[1] == L':') {
    parsed.root = Upper(text.substr(0, 2));
    rest = text.substr(2);
  } else {
    parsed.root = L"C:";
    rest = text;
  }
  for (const std::wstring& part : SplitPath(rest)) {
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parsed.parts.empty()) parsed.parts.pop_back();
      continue;
    }
    parsed.parts.push_back(part);
  }
  return parsed;
}

// Where a link at `link` points: its target as stored when that is absolute ("C:\...", "\\?\..."
// or rooted "\..."), else (as a symbolic link may hold) the target taken from the link's folder.
std::wstring LinkTargetPath(const ParsedPath& link, const std::wstring& target) {
  const bool absolute = (target.size() >= 2 && target[1] == L':') ||
                        (!target.empty() && (target[0] == L'\\' || target[0] == L'/'));
  if (absolute) return target;
  ParsedPath folder = link;
  if (!folder.parts.empty()) folder.parts.pop_back();
  return folder.Display() + L"\\" + target;
}

// Parses a path for a file operation: outside the "\\?\" form, Windows refuses paths longer
// than MAX_PATH - 1 units.
std::optional<ParsedPath> ParseForFileOp(const std::wstring& path, std::uint32_t& error) {
  if (!StartsWith(path, kExtended) && path.size() >= os::kMaxPath) {
    error = os::kErrorFilenameExcedRange;
    return std::nullopt;
  }
  return ParseWin32(path, error);
}

// Erases `key` and every entry below it from a map keyed by canonical "\\"-separated paths.
template <typename Map>
void EraseWithDescendants(Map& map, const std::wstring& key) {
  const std::wstring prefix = key + L"\\";
  map.erase(key);
  for (auto it = map.lower_bound(prefix); it != map.end() && StartsWith(it->first, prefix);) {
    it = map.erase(it);
  }
}

std::wstring ParentKey(const std::wstring& key) {
  const std::size_t separator = key.rfind(L'\\');
  return separator == std::wstring::npos ? std::wstring() : key.substr(0, separator);
}

std::wstring NameOf(const std::wstring& path) {
  const std::size_t separator = path.rfind(L'\\');
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring Trim(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  const std::size_t last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

// The value of `key` in `section` of an INI text, as GetPrivateProfileString finds it.
std::optional<std::wstring> IniValue(const std::wstring& content, const std::wstring& section,
                                     const std::wstring& key) {
  std::wistringstream lines(content);
  std::wstring line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    const std::wstring trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == L';') continue;
    if (trimmed[0] == L'[') {
      const std::size_t close = trimmed.find(L']');
      inSection = close != std::wstring::npos &&
                  Lower(Trim(trimmed.substr(1, close - 1))) == Lower(section);
      continue;
    }
    const std::size_t equals = trimmed.find(L'=');
    if (!inSection || equals == std::wstring::npos) continue;
    if (Lower(Trim(trimmed.substr(0, equals))) != Lower(key)) continue;
    std::wstring value = Trim(trimmed.substr(equals + 1));
    if (value.size() >= 2 && ((value.front() == L'"' && value.back() == L'"') ||
                              (value.front() == L'\'' && value.back() == L'\''))) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

void WriteText(std::vector<wchar_t>& buffer, const std::wstring& text) {
  std::fill(buffer.begin(), buffer.end(), L'\0');
  std::copy(text.begin(), text.end(), buffer.begin());
}

}  // namespace

std::wstring Call::Text() const {
  std::wstring text = Widen(op) + L"(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += L", ";
    text += args[i];
  }
  return text + L")";
}

bool FileNode::operator==(const FileNode& other) const {
  return path == other.path && directory == other.directory && attributes == other.attributes &&
         content == other.content && linkTarget == other.linkTarget && locked == other.locked;
}

bool RegistryKeyNode::operator==(const RegistryKeyNode& other) const {
  return path == other.path && values == other.values;
}

bool Snapshot::operator==(const Snapshot& other) const {
  return files == other.files && registry == other.registry;
}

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

std::vector<std::wstring> Differences(const Snapshot& before, const Snapshot& after) {
  std::vector<std::wstring> out;
  AddDifferences(before.files, after.files, out);
  AddDifferences(before.registry, after.registry, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::wstring FileBytes(const std::vector<std::uint8_t>& bytes) {
  return std::wstring(bytes.begin(), bytes.end());
}

FakeMachine::FakeMachine() { AddFolder(L"C:\\"); }

// --- Building ------------------------------------------------------------------------------

void FakeMachine::AddFolder(const std::wstring& path, std::uint32_t attributes) {
  std::uint32_t error = 0;
  const std::optional<ParsedPath> parsed = ParseWin32(path, error);
  if (!parsed) return;
  ParsedPath prefix{parsed->root, {}};
  auto ensure = [&](const ParsedPath& folder, std::uint32_t bits) {
    FileNode& node = files_[Lower(folder.Display())];
    if (node.id == 0) node.id = nextFileId_++;
    node.path = folder.Display();
    node.directory = true;
    node.attributes |= bits;
  };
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
  if (!parsed || parsed->parts.empty()) return;
  ParsedPath parent{parsed->root, parsed->parts};
  parent.parts.pop_back();
  AddFolder(kExtended + parent.Display());
  FileNode& node = files_[Lower(parsed->Display())];
  node = FileNode{};
  node.id = nextFileId_++;
  node.path = parsed->Display();
  node.content = content;
  node.attributes = attributes;
}

void FakeMachine::AddLink(const std::wstring& path, const std::wstring& target, bool directory) {
  AddFile(path);
  FileNode& node = files_[Lower(ResolveQuiet(path, false).value())];
  node.directory = directory;
  node.linkTarget = target;
}

void FakeMachine::Lock(const std::wstring& path) {
  if (FileNode* node = Find(ResolveQuiet(path, false).value_or(L""))) node->locked = true;
}

void FakeMachine::Hold(const std::wstring& path, bool shareDelete,
                       std::optional<std::size_t> releaseAfterCalls) {
  const FileNode* node = Find(ResolveQuiet(path, false).value_or(L""));
  if (node == nullptr) return;
  std::optional<std::size_t> at;
  if (releaseAfterCalls) at = calls_.size() + *releaseAfterCalls;
  holders_.push_back(Holder{node->id, shareDelete, at});
}

void FakeMachine::SetAttributes(const std::wstring& path, std::uint32_t attributes) {
  if (FileNode* node = Find(ResolveQuiet(path, false).value_or(L""))) node->attributes = attributes;
}

void FakeMachine::MarkDeletePending(const std::wstring& path) {
  if (FileNode* node = Find(ResolveQuiet(path, false).value_or(L""))) node->deletePending = true;
}

void FakeMachine::ShowLinkAsPlainFolder(const std::wstring& path) {
  if (FileNode* node = Find(ResolveQuiet(path, false).value_or(L""))) node->looksPlain = true;
}

void FakeMachine::Rename(const std::wstring& from, const std::wstring& to) {
  const std::optional<std::wstring> fromKey = ResolveQuiet(from, false);
  const std::optional<std::wstring> toKey = ResolveQuiet(to, false);
  std::uint32_t error = 0;
  const std::optional<ParsedPath> named = ParseWin32(to, error);
  const FileNode* moved = fromKey ? Find(*fromKey) : nullptr;
  if (moved == nullptr || !toKey || !named || Find(*toKey) != nullptr) return;
  const std::wstring fromPath = moved->path;
  const std::wstring prefix = *fromKey + L"\\";
  std::map<std::wstring, FileNode> nodes;
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->first == *fromKey || StartsWith(it->first, prefix)) {
      FileNode node = it->second;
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
  environment_[Upper(name)] = value;
}

void FakeMachine::UnsetEnvironment(const std::wstring& name) { environment_.erase(Upper(name)); }

void FakeMachine::SetSpecialFolder(int csidl, const std::wstring& path) {
  specialFolders_[csidl] = path;
}

void FakeMachine::RemoveSpecialFolder(int csidl) { specialFolders_.erase(csidl); }

void FakeMachine::AddRegistryKey(const std::wstring& path,
                                 const std::map<std::wstring, std::wstring>& values) {
  std::vector<std::wstring> parts = SplitPath(path);
  std::vector<std::wstring> prefix;
  for (const std::wstring& part : parts) {
    prefix.push_back(part);
    RegistryKeyNode& node = registry_[Lower(Join(prefix))];
    node.path = Join(prefix);
  }
  registry_[Lower(path)].values = values;
}

void FakeMachine::RemoveRegistryKey(const std::wstring& path) {
  EraseWithDescendants(registry_, Lower(path));
}

void FakeMachine::AddHive(
    const std::wstring& file,
    const std::map<std::wstring, std::map<std::wstring, std::wstring>>& keys) {
  AddFile(file, L"regf");
  std::map<std::wstring, RegistryKeyNode>& hive = hives_[*ResolveQuiet(file, false)];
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

bool FakeMachine::HiveHasKey(const std::wstring& file, const std::wstring& key) const {
  const std::optional<std::wstring> where = ResolveQuiet(file, false);
  const auto hive = where ? hives_.find(*where) : hives_.end();
  return hive != hives_.end() && hive->second.count(Lower(key)) != 0;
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

bool FakeMachine::CanFail(const std::string& op) {
  return op != "Sleep" && op != "SetErrorMode" && op != "GetCurrentProcessId" &&
         op != "ProcessMachine" && op != "GetTickCount" && op != "GetLocalTime";
}

// --- Looking ---------------------------------------------------------------------------------

std::vector<std::wstring> FakeMachine::CallTexts(const std::set<std::string>& ops) const {
  std::vector<std::wstring> texts;
  for (const Call& call : calls_) {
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
  const std::optional<std::wstring> key = ResolveQuiet(path, true);
  const FileNode* node = key ? Find(*key) : nullptr;
  return node != nullptr ? node->content : std::wstring();
}

bool FakeMachine::HasRegistryKey(const std::wstring& path) const {
  return registry_.count(Lower(path)) != 0;
}

Snapshot FakeMachine::TakeSnapshot() const { return Snapshot{files_, registry_}; }

// --- Internals -------------------------------------------------------------------------------

bool FakeMachine::Log(const std::string& op, std::vector<std::wstring> args) {
  if (callLimit_ && calls_.size() >= *callLimit_) {
    std::fprintf(stderr, "FakeMachine: more than %zu platform calls, the run does not end\n",
                 *callLimit_);
    std::abort();
  }
  calls_.push_back(Call{op, std::move(args), L""});
  ReleaseHolders();
  // A call on a file handle names its object even when it is made to fail.
  Call& made = calls_.back();
  if (!made.args.empty() && made.args[0].size() > 1 && made.args[0][0] == L'h') {
    const auto open = openFiles_.find(std::wcstoull(made.args[0].c_str() + 1, nullptr, 10));
    const std::optional<std::wstring> key =
        open != openFiles_.end() ? KeyOfId(open->second.id) : std::nullopt;
    if (key) made.object = Find(*key)->path;
  }
  if (adversary_ && !inAdversary_) {
    inAdversary_ = true;
    adversary_(*this, calls_.size() - 1, calls_.back());
    inAdversary_ = false;
  }
  const Call& call = calls_.back();
  if (!CanFail(op)) return false;
  if (failIndex_ && *failIndex_ == calls_.size() - 1) return true;
  const std::wstring text = call.Text();
  for (const auto& [failOp, argument] : failOps_) {
    if (failOp == op && (argument.empty() || text.find(argument) != std::wstring::npos)) {
      return true;
    }
  }
  return false;
}

bool FakeMachine::SetError(std::uint32_t error) {
  lastError_ = error;
  return false;
}

std::optional<std::wstring> FakeMachine::ResolveQuiet(const std::wstring& path,
                                                      bool followFinal) const {
  std::uint32_t error = 0;
  std::optional<ParsedPath> parsed = ParseWin32(path, error);
  if (!parsed) return std::nullopt;
  int linksFollowed = 0;
  ParsedPath current{parsed->root, {}};
  for (std::size_t i = 0; i < parsed->parts.size(); ++i) {
    current.parts.push_back(parsed->parts[i]);
    const bool final = i + 1 == parsed->parts.size();
    const FileNode* node = Find(Lower(current.Display()));
    if (node == nullptr || node->linkTarget.empty() || (final && !followFinal)) continue;
    if (++linksFollowed > kMostLinksFollowed) return std::nullopt;
    std::optional<ParsedPath> target = ParseWin32(LinkTargetPath(current, node->linkTarget), error);
    if (!target) return std::nullopt;
    std::vector<std::wstring> rest(parsed->parts.begin() + static_cast<long>(i) + 1,
                                   parsed->parts.end());
    parsed = ParsedPath{target->root, target->parts};
    parsed->parts.insert(parsed->parts.end(), rest.begin(), rest.end());
    current = ParsedPath{parsed->root, {}};
    i = static_cast<std::size_t>(-1);  // walk the new path from its root
  }
  return Lower(current.Display());
}

std::optional<std::wstring> FakeMachine::Resolve(const std::wstring& path, bool followFinal) {
  std::uint32_t error = 0;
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

std::optional<std::wstring> FakeMachine::KeyOfId(std::uint64_t id) const {
  for (const auto& [key, node] : files_) {
    if (node.id == id) return key;
  }
  return std::nullopt;
}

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
  if (!node->looksPlain) return key;
  const std::optional<std::wstring> target = ResolveQuiet(node->path, true);
  if (!target || Find(*target) == nullptr) return std::nullopt;
  return target;
}

std::uint32_t FakeMachine::AttributesOf(const FileNode& node) const {
  std::uint32_t attributes = node.attributes;
  if (node.directory) attributes |= os::kFileAttributeDirectory;
  if (!node.linkTarget.empty() && !node.looksPlain) attributes |= os::kFileAttributeReparsePoint;
  if (attributes == 0) attributes = os::kFileAttributeNormal;
  return attributes;
}

os::Handle FakeMachine::OpenObject(const std::wstring& key, std::uint32_t access,
                                   std::uint32_t share) {
  const os::Handle handle = nextHandle_++;
  openFiles_[handle] = OpenFile{Find(key)->id, access, share, false, {}, 0};
  return handle;
}

namespace {

// The kinds of access that sharing governs: reading and writing data, and deleting.
constexpr std::uint32_t kReadData = 0x1 | 0x80000000u;  // FILE_READ_DATA, GENERIC_READ
constexpr std::uint32_t kWriteData = 0x2 | 0x4 | 0x40000000u;
constexpr std::uint32_t kDeleteAccess = os::kDelete | 0x10000000u;  // DELETE, GENERIC_ALL

bool Refuses(std::uint32_t access, std::uint32_t otherShare) {
  return ((access & kReadData) != 0 && (otherShare & os::kFileShareRead) == 0) ||
         ((access & kWriteData) != 0 && (otherShare & os::kFileShareWrite) == 0) ||
         ((access & kDeleteAccess) != 0 && (otherShare & os::kFileShareDelete) == 0);
}

}  // namespace

bool FakeMachine::SharingConflict(std::uint64_t id, std::uint32_t access,
                                  std::uint32_t share) const {
  for (const auto& [handle, open] : openFiles_) {
    if (open.id == id && (Refuses(access, open.share) || Refuses(open.access, share))) return true;
  }
  for (const Holder& holder : holders_) {
    const std::uint32_t holderShare =
        os::kFileShareRead | os::kFileShareWrite | (holder.shareDelete ? os::kFileShareDelete : 0);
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
    if (holder->releaseAtCall && calls_.size() >= *holder->releaseAtCall) {
      released.push_back(holder->id);
      holder = holders_.erase(holder);
    } else {
      ++holder;
    }
  }
  for (const std::uint64_t id : released) ErasePendingIfFree(id);
}

void FakeMachine::ErasePendingIfFree(std::uint64_t id) {
  const std::optional<std::wstring> key = KeyOfId(id);
  if (!key || !Find(*key)->deletePending) return;
  const bool open = std::any_of(openFiles_.begin(), openFiles_.end(),
                                [&](const auto& file) { return file.second.id == id; });
  const bool held = std::any_of(holders_.begin(), holders_.end(),
                                [&](const Holder& holder) { return holder.id == id; });
  if (!open && !held) Erase(*key);
}

bool FakeMachine::DirectoryHasEntries(const std::wstring& key) const {
  const FileNode* node = Find(key);
  return node != nullptr && node->directory && node->linkTarget.empty() && HasChildren(key);
}

std::optional<std::wstring> FakeMachine::RegistryPath(os::RegKey root, const std::wstring& subKey,
                                                      std::uint32_t viewFlags) const {
  std::wstring rootName;
  if (root == os::kHkeyLocalMachine) {
    rootName = L"HKLM";
  } else if (root == os::kHkeyCurrentUser) {
    rootName = L"HKCU";
  } else if (root == os::kHkeyUsers) {
    rootName = L"HKU";
  } else {
    return std::nullopt;
  }
  std::vector<std::wstring> parts = SplitPath(subKey);
  if (std::any_of(parts.begin(), parts.end(), [](const std::wstring& p) { return p.empty(); })) {
    return std::nullopt;
  }
  const bool native64 = nativeArchitecture_ == os::kProcessorArchitectureAmd64;
  bool view32 = process32Bit_;
  if ((viewFlags & os::kKeyWow64_32Key) != 0) view32 = true;
  if ((viewFlags & os::kKeyWow64_64Key) != 0) view32 = false;
  if (native64 && view32 && rootName == L"HKLM" && !parts.empty() &&
      Lower(parts[0]) == L"software" && (parts.size() < 2 || Lower(parts[1]) != L"wow6432node")) {
    parts.insert(parts.begin() + 1, L"Wow6432Node");
  }
  return Lower(rootName + L"\\" + Join(parts));
}

// --- Platform --------------------------------------------------------------------------------

std::uint32_t FakeMachine::GetModuleFileNameW(std::vector<wchar_t>& buffer) {
  if (Log("GetModuleFileNameW", {L"null", Number(buffer.size())})) {
    SetError(kErrorFailed);
    return 0;
  }
  if (buffer.empty()) return 0;
  const std::size_t fits = std::min(modulePath_.size(), buffer.size() - 1);
  std::fill(buffer.begin(), buffer.end(), L'\0');
  std::copy(modulePath_.begin(), modulePath_.begin() + static_cast<long>(fits), buffer.begin());
  if (fits < modulePath_.size()) {
    SetError(os::kErrorInsufficientBuffer);
    return static_cast<std::uint32_t>(buffer.size());
  }
  return static_cast<std::uint32_t>(fits);
}

bool FakeMachine::CopyFileW(const std::wstring& existing, const std::wstring& target,
                            bool failIfExists) {
  if (Log("CopyFileW", {existing, target, Number(failIfExists ? 1 : 0)})) {
    return SetError(kErrorFailed);
  }
  const std::optional<std::wstring> from = Resolve(existing, true);
  const std::optional<std::wstring> to = Resolve(target, true);
  if (!from || !to) return false;
  const FileNode* source = Find(*from);
  if (source == nullptr) return SetError(os::kErrorFileNotFound);
  if (source->directory) return SetError(os::kErrorAccessDenied);
  const FileNode* parent = Find(ParentKey(*to));
  if (parent == nullptr || !parent->directory) return SetError(os::kErrorPathNotFound);
  if (const FileNode* present = Find(*to)) {
    if (failIfExists) return SetError(80);  // ERROR_FILE_EXISTS
    if (present->directory || (present->attributes & os::kFileAttributeReadonly) != 0 ||
        present->locked) {
      return SetError(os::kErrorAccessDenied);
    }
  }
  std::uint32_t error = 0;
  const std::optional<ParsedPath> named = ParseWin32(target, error);
  if (!named || named->parts.empty()) return SetError(kErrorInvalidName);
  std::wstring content = source->content;
  const bool full = diskFree_ && content.size() > *diskFree_;
  if (full) content.resize(*diskFree_);  // what was written before the volume filled
  if (diskFree_) *diskFree_ -= content.size();
  FileNode node;
  node.path = parent->path + L"\\" + named->parts.back();
  node.content = content;
  node.attributes = os::kFileAttributeArchive;
  node.id = nextFileId_++;
  files_[*to] = node;
  return full ? SetError(os::kErrorDiskFull) : true;
}

bool FakeMachine::MoveFileExW(const std::wstring& existing, const std::wstring& target,
                              std::uint32_t flags) {
  if (Log("MoveFileExW", {existing, target, Hex(flags)})) return SetError(kErrorFailed);
  const std::optional<std::wstring> from = Resolve(existing, false);
  const std::optional<std::wstring> to = Resolve(target, false);
  if (!from || !to) return false;
  const FileNode* source = Find(*from);
  if (source == nullptr) return SetError(os::kErrorFileNotFound);
  if (source->locked) return SetError(os::kErrorSharingViolation);
  const FileNode* parent = Find(ParentKey(*to));
  if (parent == nullptr || !parent->directory) return SetError(os::kErrorPathNotFound);
  if (Find(*to) != nullptr) {
    return SetError((flags & 0x1) == 0 ? os::kErrorAlreadyExists : os::kErrorAccessDenied);
  }
  Rename(existing, target);
  return true;
}

bool FakeMachine::DeleteFileW(const std::wstring& path) {
  if (Log("DeleteFileW", {path})) return SetError(kErrorFailed);
  const std::optional<std::wstring> key = Resolve(path, false);
  if (!key) return false;
  const FileNode* node = Find(*key);
  if (node == nullptr) return SetError(os::kErrorFileNotFound);
  if ((node->directory && node->linkTarget.empty()) ||
      (node->attributes & os::kFileAttributeReadonly) != 0) {
    return SetError(os::kErrorAccessDenied);
  }
  if (node->locked) return SetError(os::kErrorSharingViolation);
  Erase(*key);
  return true;
}

std::uint32_t FakeMachine::GetCurrentProcessId() {
  Log("GetCurrentProcessId", {});
  return processId_;
}

std::uint16_t FakeMachine::ProcessMachine() {
  Log("ProcessMachine", {});
  return process32Bit_ ? os::kImageFileMachineI386 : os::kImageFileMachineAmd64;
}

std::uint32_t FakeMachine::GetPrivateProfileStringW(const std::wstring& section,
                                                    const std::wstring& key,
                                                    const std::wstring& fallback,
                                                    std::vector<wchar_t>& buffer,
                                                    const std::wstring& file) {
  if (Log("GetPrivateProfileStringW",
          {section, key, L"\"" + fallback + L"\"", Number(buffer.size()), file})) {
    SetError(kErrorFailed);
    return 0;
  }
  std::wstring value = fallback;
  const std::optional<std::wstring> where = Resolve(file, true);
  const FileNode* node = where ? Find(*where) : nullptr;
  if (node != nullptr && !node->directory) {
    value = IniValue(node->content, section, key).value_or(fallback);
  }
  if (buffer.empty()) return 0;
  if (value.size() >= buffer.size()) value.resize(buffer.size() - 1);
  WriteText(buffer, value);
  return static_cast<std::uint32_t>(value.size());
}

std::wstring FakeMachine::GetFullPathNameW(const std::wstring& path) {
  if (Log("GetFullPathNameW", {path})) {
    SetError(kErrorFailed);
    return std::wstring();
  }
  if (StartsWith(path, kExtended)) return path;
  std::uint32_t error = 0;
  const std::optional<ParsedPath> parsed = ParseWin32(path, error);
  if (!parsed) {
    SetError(error);
    return std::wstring();
  }
  return parsed->parts.empty() ? parsed->root + L"\\" : parsed->Display();
}

std::uint32_t FakeMachine::GetLastError() {
  if (Log("GetLastError", {})) return kErrorFailed;
  return lastError_;
}

os::Handle FakeMachine::CreateFileW(const std::wstring& path, std::uint32_t access,
                                    std::uint32_t share, std::uint32_t creationDisposition,
                                    std::uint32_t flagsAndAttributes) {
  if (Log("CreateFileW",
          {path, Hex(access), Hex(share), Number(creationDisposition), Hex(flagsAndAttributes)})) {
    SetError(kErrorFailed);
    return os::kInvalidHandle;
  }
  if (creationDisposition == os::kCreateNew || creationDisposition == os::kCreateAlways) {
    return CreateNamedFile(path, access, share, creationDisposition, flagsAndAttributes);
  }
  if (creationDisposition != os::kOpenExisting) {
    SetError(os::kErrorAccessDenied);  // no other disposition is modelled
    return os::kInvalidHandle;
  }
  const bool follow = (flagsAndAttributes & os::kFileFlagOpenReparsePoint) == 0;
  const std::optional<std::wstring> named = Resolve(path, follow);
  if (!named) return os::kInvalidHandle;
  const std::optional<std::wstring> key = Find(*named) ? Shown(*named) : std::nullopt;
  const FileNode* node = key ? Find(*key) : nullptr;
  if (node == nullptr) {
    SetError(os::kErrorFileNotFound);
    return os::kInvalidHandle;
  }
  if (node->directory && (flagsAndAttributes & os::kFileFlagBackupSemantics) == 0) {
    SetError(os::kErrorAccessDenied);
    return os::kInvalidHandle;
  }
  if (node->deletePending) {
    SetError(os::kErrorAccessDenied);
    return os::kInvalidHandle;
  }
  if ((node->locked && (access & os::kDelete) != 0) || SharingConflict(node->id, access, share)) {
    SetError(os::kErrorSharingViolation);
    return os::kInvalidHandle;
  }
  calls_.back().object = node->path;
  return OpenObject(*key, access, share);
}

std::int32_t FakeMachine::NtOpenFile(os::Handle& opened, std::uint32_t access, os::Handle root,
                                     const std::wstring& name, std::uint32_t objectAttributes,
                                     std::uint32_t share, std::uint32_t openOptions) {
  const KeepLastError keep(lastError_);
  if (Log("NtOpenFile", {Hex(access), HandleText(root), name, Hex(objectAttributes), Hex(share),
                         Hex(openOptions)})) {
    return kStatusAccessDenied;
  }
  std::wstring rootKey;
  if (Bound(root, rootKey) == nullptr) return kStatusInvalidHandle;
  const FileNode* folder = Find(rootKey);
  calls_.back().object = folder->path + L"\\" + name;
  if (name.empty() || name == L"." || name == L".." || name.find(L'\\') != std::wstring::npos ||
      name.find(L'/') != std::wstring::npos) {
    return kStatusObjectNameInvalid;
  }
  if (!folder->directory || !folder->linkTarget.empty()) return kStatusObjectNameNotFound;
  std::optional<std::wstring> key = rootKey + L"\\" + Lower(name);
  const FileNode* named = Find(*key);
  if (named == nullptr) return kStatusObjectNameNotFound;
  if (!named->linkTarget.empty() &&
      ((openOptions & os::kFileOpenReparsePoint) == 0 || named->looksPlain)) {
    key = ResolveQuiet(named->path, true);  // followed
  }
  const FileNode* node = key ? Find(*key) : nullptr;
  if (node == nullptr) return kStatusObjectNameNotFound;
  if (node->deletePending) return kStatusDeletePending;
  if ((openOptions & os::kFileDirectoryFile) != 0 && !node->directory) return kStatusNotADirectory;
  if ((openOptions & os::kFileNonDirectoryFile) != 0 && node->directory) {
    return kStatusFileIsADirectory;
  }
  if ((node->locked && (access & os::kDelete) != 0) || SharingConflict(node->id, access, share)) {
    return kStatusSharingViolation;
  }
  const bool deleteOnClose = (openOptions & os::kFileDeleteOnClose) != 0;
  if (deleteOnClose && (access & os::kDelete) == 0) return kStatusAccessDenied;
  if (deleteOnClose && (node->attributes & os::kFileAttributeReadonly) != 0) {
    return os::kStatusCannotDelete;
  }
  calls_.back().object = node->path;
  opened = OpenObject(*key, access, share);
  openFiles_[opened].deleteOnClose = deleteOnClose;
  return os::kStatusSuccess;
}

bool FakeMachine::GetFileInformationByHandle(os::Handle file,
                                             os::ByHandleFileInformation& information) {
  if (Log("GetFileInformationByHandle", {HandleText(file)})) return SetError(kErrorFailed);
  std::wstring key;
  if (Bound(file, key) == nullptr) return false;
  const FileNode* node = Find(key);
  information.attributes = AttributesOf(*node);
  information.fileIndex = node->id;
  return true;
}

std::int32_t FakeMachine::NtQueryInformationFile(os::Handle file, std::uint64_t& indexNumber) {
  const KeepLastError keep(lastError_);
  if (Log("NtQueryInformationFile", {HandleText(file), L"FileInternalInformation"})) {
    return kStatusAccessDenied;
  }
  std::wstring key;
  if (Bound(file, key) == nullptr) return kStatusInvalidHandle;
  indexNumber = Find(key)->id;
  return os::kStatusSuccess;
}

bool FakeMachine::GetFileAttributeTagInfo(os::Handle file, std::uint32_t& attributes) {
  if (Log("GetFileInformationByHandleEx", {HandleText(file), L"FileAttributeTagInfo"})) {
    return SetError(kErrorFailed);
  }
  std::wstring key;
  if (Bound(file, key) == nullptr) return false;
  attributes = AttributesOf(*Find(key));
  return true;
}

bool FakeMachine::GetFileIdBothDirectoryInfo(os::Handle folder, bool restart,
                                             std::uint32_t bufferBytes,
                                             std::vector<os::DirectoryEntry>& entries) {
  entries.clear();
  if (Log("GetFileInformationByHandleEx",
          {HandleText(folder),
           restart ? L"FileIdBothDirectoryRestartInfo" : L"FileIdBothDirectoryInfo",
           Number(bufferBytes)})) {
    return SetError(kErrorFailed);
  }
  std::wstring key;
  OpenFile* open = Bound(folder, key);
  if (open == nullptr) return false;
  const FileNode* node = Find(key);
  if (!node->directory || !node->linkTarget.empty()) return SetError(kErrorDirectory);
  if ((open->access & os::kFileListDirectory) == 0) return SetError(os::kErrorAccessDenied);
  const bool first = restart || !open->listed;
  if (first) {
    // The listing is taken as the call asks for it; what changes afterwards is not in it.
    open->listed = true;
    open->listing.clear();
    open->next = 0;
    auto addDots = [&] {
      open->listing.push_back(os::DirectoryEntry{os::kFileAttributeDirectory, node->id, L"."});
      open->listing.push_back(os::DirectoryEntry{os::kFileAttributeDirectory, node->id, L".."});
    };
    if (listing_ == Listing::kDotsFirst) addDots();
    for (const FileNode* child : Children(key)) {
      const std::optional<std::wstring> shown = Shown(Lower(child->path));
      const FileNode* seen = shown ? Find(*shown) : child;
      open->listing.push_back(
          os::DirectoryEntry{AttributesOf(*child), seen->id, NameOf(child->path)});
    }
    if (listing_ == Listing::kDotsLast) addDots();
  }
  if (open->next >= open->listing.size()) {
    return SetError(first ? os::kErrorFileNotFound : os::kErrorNoMoreFiles);
  }
  // Each record takes its fixed part and its name, 8-byte aligned.
  std::size_t used = 0;
  while (open->next < open->listing.size()) {
    const os::DirectoryEntry& entry = open->listing[open->next];
    const std::size_t size = (104 + entry.name.size() * 2 + 7) / 8 * 8;
    if (used + size > bufferBytes) break;
    used += size;
    entries.push_back(entry);
    ++open->next;
  }
  if (entries.empty()) return SetError(kErrorMoreData);
  return true;
}

bool FakeMachine::SetFileBasicInfo(os::Handle file, std::uint32_t attributes) {
  if (Log("SetFileInformationByHandle", {HandleText(file), L"FileBasicInfo", Hex(attributes)})) {
    return SetError(kErrorFailed);
  }
  std::wstring key;
  OpenFile* open = Bound(file, key);
  if (open == nullptr) return false;
  if ((open->access & os::kFileWriteAttributes) == 0) return SetError(os::kErrorAccessDenied);
  if (attributes != 0) {
    Find(key)->attributes =
        attributes &
        ~(os::kFileAttributeDirectory | os::kFileAttributeReparsePoint | os::kFileAttributeNormal);
  }
  return true;
}

bool FakeMachine::SetFileDispositionInfoEx(os::Handle file, std::uint32_t flags) {
  if (Log("SetFileInformationByHandle", {HandleText(file), L"FileDispositionInfoEx", Hex(flags)})) {
    return SetError(kErrorFailed);
  }
  if (!dispositionExSupported_) return SetError(os::kErrorInvalidParameter);
  std::wstring key;
  OpenFile* open = Bound(file, key);
  if (open == nullptr) return false;
  if ((open->access & os::kDelete) == 0) return SetError(os::kErrorAccessDenied);
  FileNode* node = Find(key);
  if ((flags & os::kFileDispositionFlagDelete) == 0) {
    node->deletePending = false;
    return true;
  }
  if (DirectoryHasEntries(key)) return SetError(os::kErrorDirNotEmpty);
  if ((node->attributes & os::kFileAttributeReadonly) != 0 &&
      (flags & os::kFileDispositionFlagIgnoreReadonlyAttribute) == 0) {
    return SetError(os::kErrorAccessDenied);
  }
  if ((flags & os::kFileDispositionFlagPosixSemantics) != 0) {
    Erase(key);  // the name goes at once; the handle holds an object without a name
  } else {
    node->deletePending = true;
  }
  return true;
}

bool FakeMachine::SetFileDispositionInfo(os::Handle file, bool deleteFile) {
  if (Log("SetFileInformationByHandle",
          {HandleText(file), L"FileDispositionInfo", Number(deleteFile ? 1 : 0)})) {
    return SetError(kErrorFailed);
  }
  std::wstring key;
  OpenFile* open = Bound(file, key);
  if (open == nullptr) return false;
  if ((open->access & os::kDelete) == 0) return SetError(os::kErrorAccessDenied);
  FileNode* node = Find(key);
  if (deleteFile) {
    if (DirectoryHasEntries(key)) return SetError(os::kErrorDirNotEmpty);
    if ((node->attributes & os::kFileAttributeReadonly) != 0) {
      return SetError(os::kErrorAccessDenied);
    }
  }
  node->deletePending = deleteFile;
  return true;
}

bool FakeMachine::GetFileSizeEx(os::Handle file, std::uint64_t& size) {
  if (Log("GetFileSizeEx", {HandleText(file)})) return SetError(kErrorFailed);
  std::wstring key;
  if (Bound(file, key) == nullptr) return false;
  const FileNode* node = Find(key);
  if (node->directory) return SetError(os::kErrorInvalidParameter);
  size = node->content.size();
  return true;
}

bool FakeMachine::ReadFile(os::Handle file, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                           std::uint32_t& read) {
  read = 0;
  if (Log("ReadFile", {HandleText(file), Number(offset), Number(buffer.size())})) {
    return SetError(kErrorFailed);
  }
  std::wstring key;
  const OpenFile* open = Bound(file, key);
  if (open == nullptr) return false;
  const FileNode* node = Find(key);
  if (node->directory || (open->access & os::kGenericRead) == 0) {
    return SetError(os::kErrorAccessDenied);
  }
  if (offset >= node->content.size()) return SetError(38);  // ERROR_HANDLE_EOF
  const std::size_t count =
      std::min<std::size_t>(buffer.size(), node->content.size() - static_cast<std::size_t>(offset));
  for (std::size_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<std::uint8_t>(node->content[static_cast<std::size_t>(offset) + i]);
  }
  read = static_cast<std::uint32_t>(count);
  return true;
}

bool FakeMachine::CreateProcessW(const os::ProcessStart& start, std::vector<wchar_t>& commandLine,
                                 os::ProcessInformation& information) {
  const std::wstring line(commandLine.data());
  if (Log("CreateProcessW", {L"null", line, L"null", L"null", Number(start.inheritHandles ? 1 : 0),
                             Number(start.creationFlags), L"null", L"null"})) {
    return SetError(kErrorFailed);
  }
  // CreateProcessW's own rule for an unquoted program: try the text up to each space in turn,
  // adding ".exe" when the name has no extension.
  std::vector<std::wstring> candidates;
  if (!line.empty() && line[0] == L'"') {
    const std::size_t close = line.find(L'"', 1);
    candidates.push_back(line.substr(1, close == std::wstring::npos ? line.npos : close - 1));
  } else {
    for (std::size_t end = 0; end <= line.size(); ++end) {
      if (end == line.size() || line[end] == L' ') candidates.push_back(line.substr(0, end));
    }
  }
  for (std::wstring candidate : candidates) {
    if (NameOf(candidate).find(L'.') == std::wstring::npos) candidate += L".exe";
    std::uint32_t error = 0;
    if (candidate.empty() || !ParseForFileOp(candidate, error)) continue;
    const std::optional<std::wstring> key = ResolveQuiet(candidate, true);
    const FileNode* node = key ? Find(*key) : nullptr;
    if (node == nullptr || node->directory) continue;
    const auto program = programs_.find(*key);
    Process process;
    process.commandLine = line;
    if (program != programs_.end()) process.program = program->second;
    process.checksLeft = process.program.checksBeforeEnd;
    information.process = nextHandle_++;
    information.thread = nextHandle_++;
    processes_[information.process] = std::move(process);
    threads_.insert(information.thread);
    started_.push_back(line);
    return true;
  }
  return SetError(os::kErrorFileNotFound);
}

std::uint32_t FakeMachine::WaitForSingleObject(os::Handle handle, std::uint32_t milliseconds) {
  if (Log("WaitForSingleObject", {HandleText(handle), Number(milliseconds)})) {
    SetError(kErrorFailed);
    return os::kWaitFailed;
  }
  const auto found = processes_.find(handle);
  if (found == processes_.end()) {
    SetError(os::kErrorInvalidHandle);
    return os::kWaitFailed;
  }
  Process& process = found->second;
  if (process.checksLeft > 0) {
    --process.checksLeft;
    clock_ += milliseconds;
    return os::kWaitTimeout;
  }
  if (!process.ended) {
    process.ended = true;
    if (process.program.onEnd) process.program.onEnd(process.commandLine);
  }
  return os::kWaitObject0;
}

void FakeMachine::Sleep(std::uint32_t milliseconds) {
  Log("Sleep", {Number(milliseconds)});
  clock_ += milliseconds;
  sleptMilliseconds_ += milliseconds;
}

bool FakeMachine::CloseHandle(os::Handle handle) {
  const bool fail = Log("CloseHandle", {HandleText(handle)});
  bool known = processes_.erase(handle) != 0 || threads_.erase(handle) != 0;
  const auto file = openFiles_.find(handle);
  if (file != openFiles_.end()) {
    // Even a failed close closes. A pending deletion happens when the last handle closes.
    known = true;
    const std::uint64_t id = file->second.id;
    const bool deleteOnClose = file->second.deleteOnClose;
    openFiles_.erase(file);
    const std::optional<std::wstring> key = KeyOfId(id);
    if (key) calls_.back().object = Find(*key)->path;
    // A folder that still holds something is not deleted, and nothing says so.
    if (key && deleteOnClose && !DirectoryHasEntries(*key)) Find(*key)->deletePending = true;
    ErasePendingIfFree(id);
  }
  if (fail || !known) return SetError(fail ? kErrorFailed : os::kErrorInvalidHandle);
  return true;
}

std::int32_t FakeMachine::RegOpenKeyExW(os::RegKey root, const std::wstring& subKey,
                                        std::uint32_t options, std::uint32_t access,
                                        os::RegKey& opened) {
  opened = 0;
  if (Log("RegOpenKeyExW", {RootText(root), subKey, Number(options), Hex(access)})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  const std::optional<std::wstring> key = RegistryPath(root, subKey, access);
  if (!key || registry_.count(*key) == 0) {
    return static_cast<std::int32_t>(os::kErrorFileNotFound);
  }
  opened = nextHandle_++;
  openKeys_[opened] = *key;
  return static_cast<std::int32_t>(os::kErrorSuccess);
}

std::int32_t FakeMachine::RegCloseKey(os::RegKey key) {
  const bool fail = Log("RegCloseKey", {HandleText(key)});
  const bool known = openKeys_.erase(key) != 0;
  if (fail) return static_cast<std::int32_t>(kErrorFailed);
  return static_cast<std::int32_t>(known ? os::kErrorSuccess : os::kErrorInvalidHandle);
}

std::int32_t FakeMachine::RegDeleteKeyExW(os::RegKey root, const std::wstring& subKey,
                                          std::uint32_t view, std::uint32_t reserved) {
  if (Log("RegDeleteKeyExW", {RootText(root), subKey, Hex(view), Number(reserved)})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  const std::optional<std::wstring> key = RegistryPath(root, subKey, view);
  if (!key || registry_.count(*key) == 0) {
    return static_cast<std::int32_t>(os::kErrorFileNotFound);
  }
  const std::wstring prefix = *key + L"\\";
  const auto child = registry_.lower_bound(prefix);
  if (child != registry_.end() && StartsWith(child->first, prefix)) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  if (root == os::kHkeyLocalMachine && !administrator_) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  registry_.erase(*key);
  return static_cast<std::int32_t>(os::kErrorSuccess);
}

std::int32_t FakeMachine::RegEnumKeyExW(os::RegKey key, std::uint32_t index, std::wstring& name) {
  name.clear();
  if (Log("RegEnumKeyExW", {HandleText(key), Number(index)})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  const auto open = openKeys_.find(key);
  if (open == openKeys_.end()) return static_cast<std::int32_t>(os::kErrorInvalidHandle);
  const std::wstring prefix = open->second + L"\\";
  std::uint32_t seen = 0;
  for (auto it = registry_.lower_bound(prefix);
       it != registry_.end() && StartsWith(it->first, prefix); ++it) {
    if (it->first.find(L'\\', prefix.size()) != std::wstring::npos) continue;  // deeper
    if (seen++ == index) {
      name = it->second.path.substr(it->second.path.rfind(L'\\') + 1);
      return static_cast<std::int32_t>(os::kErrorSuccess);
    }
  }
  return static_cast<std::int32_t>(os::kErrorNoMoreItems);
}

std::int32_t FakeMachine::RegQueryValueExW(os::RegKey key, const std::wstring& name,
                                           std::uint32_t& type, std::wstring& text) {
  type = 0;
  text.clear();
  if (Log("RegQueryValueExW", {HandleText(key), name})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  const auto open = openKeys_.find(key);
  if (open == openKeys_.end()) return static_cast<std::int32_t>(os::kErrorInvalidHandle);
  const auto node = registry_.find(open->second);
  if (node == registry_.end()) return static_cast<std::int32_t>(os::kErrorFileNotFound);
  for (const auto& [valueName, value] : node->second.values) {
    if (Lower(valueName) == Lower(name)) {
      type = value.find(L'%') != std::wstring::npos ? os::kRegExpandSz : os::kRegSz;
      text = value;
      return static_cast<std::int32_t>(os::kErrorSuccess);
    }
  }
  return static_cast<std::int32_t>(os::kErrorFileNotFound);
}

std::int32_t FakeMachine::RegLoadKeyW(os::RegKey root, const std::wstring& subKey,
                                      const std::wstring& file) {
  if (Log("RegLoadKeyW", {RootText(root), subKey, file})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  if (root != os::kHkeyUsers || subKey.empty() || subKey.find(L'\\') != std::wstring::npos) {
    return static_cast<std::int32_t>(os::kErrorInvalidParameter);
  }
  if (privileges_.count(L"SeRestorePrivilege") == 0 ||
      privileges_.count(L"SeBackupPrivilege") == 0) {
    return static_cast<std::int32_t>(os::kErrorPrivilegeNotHeld);
  }
  const std::wstring name = Lower(L"HKU\\" + subKey);
  if (registry_.count(name) != 0) return static_cast<std::int32_t>(os::kErrorAccessDenied);
  const std::optional<std::wstring> where = ResolveQuiet(file, true);
  const FileNode* node = where ? Find(*where) : nullptr;
  if (node == nullptr) return static_cast<std::int32_t>(os::kErrorFileNotFound);
  if (node->locked || std::any_of(holders_.begin(), holders_.end(),
                                  [&](const Holder& h) { return h.id == node->id; })) {
    return static_cast<std::int32_t>(os::kErrorSharingViolation);
  }
  const auto hive = hives_.find(*where);
  if (node->directory || hive == hives_.end() || node->content != L"regf") {
    return static_cast<std::int32_t>(os::kErrorBadDb);
  }
  registry_[name].path = L"HKU\\" + subKey;
  for (const auto& [relative, key] : hive->second) {
    RegistryKeyNode& loaded = registry_[name + L"\\" + relative];
    loaded.path = L"HKU\\" + subKey + L"\\" + key.path;
    loaded.values = key.values;
  }
  loadedHives_[name] = *where;
  return static_cast<std::int32_t>(os::kErrorSuccess);
}

std::int32_t FakeMachine::RegUnLoadKeyW(os::RegKey root, const std::wstring& subKey) {
  if (Log("RegUnLoadKeyW", {RootText(root), subKey})) {
    return static_cast<std::int32_t>(os::kErrorAccessDenied);
  }
  const std::wstring name = Lower(L"HKU\\" + subKey);
  const auto loaded = root == os::kHkeyUsers ? loadedHives_.find(name) : loadedHives_.end();
  if (loaded == loadedHives_.end()) return static_cast<std::int32_t>(os::kErrorInvalidParameter);
  if (privileges_.count(L"SeRestorePrivilege") == 0 ||
      privileges_.count(L"SeBackupPrivilege") == 0) {
    return static_cast<std::int32_t>(os::kErrorPrivilegeNotHeld);
  }
  const std::wstring prefix = name + L"\\";
  for (const auto& [handle, path] : openKeys_) {
    if (path == name || StartsWith(path, prefix)) {
      return static_cast<std::int32_t>(os::kErrorAccessDenied);
    }
  }
  std::map<std::wstring, RegistryKeyNode>& hive = hives_[loaded->second];
  hive.clear();
  for (auto it = registry_.lower_bound(prefix);
       it != registry_.end() && StartsWith(it->first, prefix); ++it) {
    RegistryKeyNode& kept = hive[it->first.substr(prefix.size())];
    kept.path = it->second.path.substr(prefix.size());
    kept.values = it->second.values;
  }
  EraseWithDescendants(registry_, name);
  loadedHives_.erase(loaded);
  return static_cast<std::int32_t>(os::kErrorSuccess);
}

std::uint32_t FakeMachine::EnablePrivilege(const std::wstring& name) {
  if (Log("EnablePrivilege", {name})) return os::kErrorAccessDenied;
  if (!administrator_) return os::kErrorNotAllAssigned;
  privileges_.insert(name);
  return os::kErrorSuccess;
}

std::wstring FakeMachine::ExpandEnvironmentStringsW(const std::wstring& text) {
  if (Log("ExpandEnvironmentStringsW", {text})) {
    SetError(kErrorFailed);
    return std::wstring();
  }
  std::wstring expanded;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find(L'%', i);
    const std::size_t close = open == std::wstring::npos ? open : text.find(L'%', open + 1);
    if (close == std::wstring::npos) {
      expanded += text.substr(i);
      break;
    }
    expanded += text.substr(i, open - i);
    const auto value = environment_.find(Upper(text.substr(open + 1, close - open - 1)));
    if (value != environment_.end() && close > open + 1) {
      expanded += value->second;
      i = close + 1;
    } else {
      expanded += text.substr(open, close - open);
      i = close;
    }
  }
  return expanded;
}

std::wstring FakeMachine::MultiByteToWideChar(std::uint32_t codePage,
                                              const std::vector<std::uint8_t>& bytes) {
  if (Log("MultiByteToWideChar", {Number(codePage), Number(bytes.size())}) || codePage != 0) {
    SetError(kErrorFailed);
    return std::wstring();
  }
  return std::wstring(bytes.begin(), bytes.end());
}

std::uint32_t FakeMachine::GetSystemDirectoryW(std::vector<wchar_t>& buffer) {
  if (Log("GetSystemDirectoryW", {Number(buffer.size())})) {
    SetError(kErrorFailed);
    return 0;
  }
  if (kSystem32.size() + 1 > buffer.size()) return static_cast<std::uint32_t>(kSystem32.size() + 1);
  WriteText(buffer, kSystem32);
  return static_cast<std::uint32_t>(kSystem32.size());
}

bool FakeMachine::SetDllDirectoryW(const std::wstring& path) {
  if (Log("SetDllDirectoryW", {L"\"" + path + L"\""})) return SetError(kErrorFailed);
  return true;
}

os::Module FakeMachine::LoadLibraryExW(const std::wstring& name, std::uint32_t flags) {
  if (Log("LoadLibraryExW", {name, L"null", Hex(flags)})) {
    SetError(kErrorFailed);
    return 0;
  }
  // Without SetDefaultDllDirectories, the LOAD_LIBRARY_SEARCH_* flags are not known.
  if ((flags & os::kLoadLibrarySearchSystem32) != 0 && !hasSetDefaultDllDirectories_) {
    SetError(os::kErrorInvalidParameter);
    return 0;
  }
  const std::wstring lower = Lower(name);
  const bool shell32ByName = lower == L"shell32.dll" && (flags & os::kLoadLibrarySearchSystem32);
  const bool shell32ByPath = lower == Lower(kSystem32) + L"\\shell32.dll";
  if (!shell32ByName && !shell32ByPath) {
    SetError(kErrorModNotFound);
    return 0;
  }
  loaded_.push_back(name + L", " + Hex(flags));
  return kShell32;
}

bool FakeMachine::CallSetDefaultDllDirectories(os::Procedure entry, std::uint32_t flags) {
  if (Log("SetDefaultDllDirectories", {Hex(entry), Hex(flags)})) return SetError(kErrorFailed);
  if (entry != kSetDefaultDllDirectories) return SetError(os::kErrorInvalidParameter);
  searchLimited_ = true;
  return true;
}

bool FakeMachine::CallSHGetSpecialFolderPathW(os::Procedure entry, std::vector<wchar_t>& buffer,
                                              int csidl, bool create) {
  if (Log("SHGetSpecialFolderPathW",
          {L"null", Number(buffer.size()), Number(static_cast<std::uint64_t>(csidl)),
           Number(create ? 1 : 0)})) {
    return false;
  }
  if (entry != kSHGetSpecialFolderPathW) return false;
  const auto found = specialFolders_.find(csidl);
  if (found == specialFolders_.end() || found->second.size() >= buffer.size()) return false;
  WriteText(buffer, found->second);
  return true;
}

std::uint32_t FakeMachine::GetEnvironmentVariableW(const std::wstring& name,
                                                   std::vector<wchar_t>& buffer) {
  if (Log("GetEnvironmentVariableW", {name, Number(buffer.size())})) {
    SetError(kErrorFailed);
    return 0;
  }
  const auto found = environment_.find(Upper(name));
  if (found == environment_.end()) {
    SetError(os::kErrorEnvVarNotFound);
    return 0;
  }
  const std::wstring& value = found->second;
  if (value.size() + 1 > buffer.size()) return static_cast<std::uint32_t>(value.size() + 1);
  WriteText(buffer, value);
  return static_cast<std::uint32_t>(value.size());
}

os::Module FakeMachine::GetModuleHandleW(const std::wstring& name) {
  if (Log("GetModuleHandleW", {name})) return 0;
  return Lower(name) == L"kernel32.dll" ? kKernel32 : 0;
}

os::Procedure FakeMachine::GetProcAddress(os::Module module, const std::string& name) {
  if (Log("GetProcAddress", {Hex(module), Widen(name)})) return 0;
  if (module == kKernel32 && name == "GetNativeSystemInfo" && hasGetNativeSystemInfo_) {
    return kGetNativeSystemInfo;
  }
  if (module == kKernel32 && name == "SetDefaultDllDirectories" && hasSetDefaultDllDirectories_) {
    return kSetDefaultDllDirectories;
  }
  if (module == kShell32 && name == "SHGetSpecialFolderPathW") return kSHGetSpecialFolderPathW;
  SetError(kErrorProcNotFound);
  return 0;
}

std::uint16_t FakeMachine::CallGetNativeSystemInfo(os::Procedure entry) {
  if (Log("GetNativeSystemInfo", {Hex(entry)})) return 0xFFFF;  // PROCESSOR_ARCHITECTURE_UNKNOWN
  return nativeArchitecture_;
}

bool FakeMachine::Exists(const std::wstring& path) {
  // What boost::filesystem::exists throws for an error other than "not found".
  const auto fail = [&](std::uint32_t error) {
    throw boost::filesystem::filesystem_error(
        "boost::filesystem::status", boost::filesystem::path(path),
        boost::system::error_code(static_cast<int>(error), boost::system::system_category()));
  };
  if (Log("exists", {path})) fail(kErrorFailed);
  std::uint32_t error = 0;
  if (!ParseForFileOp(path, error)) {
    // Boost takes these errors of the status query as "not found"; the others are thrown.
    if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound ||
        error == kErrorInvalidName) {
      return false;
    }
    fail(error);
  }
  const std::optional<std::wstring> key = ResolveQuiet(path, true);
  return key && Find(*key) != nullptr;
}

void FakeMachine::SuppressErrorDialogs() { Log("SetErrorMode", {}); }

// --- The run's log, the clock and the console ------------------------------------------------

std::string FakeMachine::Bytes(const std::wstring& path) const {
  std::string bytes;
  for (wchar_t unit : Content(path)) bytes.push_back(static_cast<char>(unit & 0xFF));
  return bytes;
}

os::Handle FakeMachine::CreateNamedFile(const std::wstring& path, std::uint32_t access,
                                        std::uint32_t share, std::uint32_t creationDisposition,
                                        std::uint32_t flagsAndAttributes) {
  // CREATE_NEW fails on any name that is there and never follows a final link; CREATE_ALWAYS
  // follows one unless asked not to, and replaces a plain file's content.
  const bool follow = creationDisposition == os::kCreateAlways &&
                      (flagsAndAttributes & os::kFileFlagOpenReparsePoint) == 0;
  const std::optional<std::wstring> key = Resolve(path, follow);
  if (!key) return os::kInvalidHandle;
  if (FileNode* node = Find(*key)) {
    if (creationDisposition == os::kCreateNew) {
      SetError(os::kErrorFileExists);
      return os::kInvalidHandle;
    }
    if (node->directory || !node->linkTarget.empty() || node->deletePending ||
        (node->attributes & os::kFileAttributeReadonly) != 0) {
      SetError(os::kErrorAccessDenied);
      return os::kInvalidHandle;
    }
    if (node->locked || SharingConflict(node->id, access, share)) {
      SetError(os::kErrorSharingViolation);
      return os::kInvalidHandle;
    }
    node->content.clear();
  } else {
    const FileNode* parent = Find(ParentKey(*key));
    if (parent == nullptr || !parent->directory || !parent->linkTarget.empty()) {
      SetError(os::kErrorPathNotFound);
      return os::kInvalidHandle;
    }
    std::uint32_t error = 0;
    const std::optional<ParsedPath> named = ParseWin32(path, error);
    if (!named || named->parts.empty()) {
      SetError(kErrorInvalidName);
      return os::kInvalidHandle;
    }
    FileNode created;
    created.path = parent->path + L"\\" + named->parts.back();
    created.attributes = os::kFileAttributeArchive;
    created.id = nextFileId_++;
    files_[*key] = created;
  }
  calls_.back().object = Find(*key)->path;
  return OpenObject(*key, access, share);
}

bool FakeMachine::WriteFile(os::Handle file, const std::string& bytes, std::uint32_t& written) {
  written = 0;
  if (Log("WriteFile", {HandleText(file), Number(bytes.size())})) return SetError(kErrorFailed);
  std::wstring key;
  OpenFile* open = Bound(file, key);
  if (open == nullptr) return false;
  if ((open->access & os::kGenericWrite) == 0) return SetError(os::kErrorAccessDenied);
  std::size_t fits = bytes.size();
  if (freeSpace_) fits = std::min(fits, *freeSpace_);
  FileNode* node = Find(key);
  for (std::size_t i = 0; i < fits; ++i) {
    node->content.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
  }
  if (freeSpace_) *freeSpace_ -= fits;
  written = static_cast<std::uint32_t>(fits);
  return fits == bytes.size() || SetError(112);  // ERROR_DISK_FULL
}

bool FakeMachine::FlushFileBuffers(os::Handle file) {
  if (Log("FlushFileBuffers", {HandleText(file)})) return SetError(kErrorFailed);
  std::wstring key;
  OpenFile* open = Bound(file, key);
  if (open == nullptr) return false;
  return (open->access & os::kGenericWrite) != 0 || SetError(os::kErrorAccessDenied);
}

std::uint32_t FakeMachine::GetTempPathW(std::vector<wchar_t>& buffer) {
  if (Log("GetTempPathW", {Number(buffer.size())})) {
    SetError(kErrorFailed);
    return 0;
  }
  // The first of TMP, TEMP and USERPROFILE that is set, else the Windows folder.
  std::wstring folder = L"C:\\Windows";
  for (const wchar_t* name : {L"USERPROFILE", L"TEMP", L"TMP"}) {
    const auto found = environment_.find(name);
    if (found != environment_.end()) folder = found->second;
  }
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  if (folder.size() >= buffer.size()) return static_cast<std::uint32_t>(folder.size() + 1);
  WriteText(buffer, folder);
  return static_cast<std::uint32_t>(folder.size());
}

std::uint32_t FakeMachine::GetTickCount() {
  Log("GetTickCount", {});
  return clock_;
}

os::LocalTime FakeMachine::GetLocalTime() {
  Log("GetLocalTime", {});
  return localTime_;
}

std::wstring FakeMachine::FormatMessageW(std::uint32_t error) {
  if (Log("FormatMessageW", {Number(error)})) {
    SetError(kErrorFailed);
    return std::wstring();
  }
  // The messages of the errors that the tests meet, as Windows ends them.
  static const std::map<std::uint32_t, std::wstring> messages = {
      {os::kErrorFileNotFound, L"The system cannot find the file specified. "},
      {os::kErrorAccessDenied, L"Access is denied. "},
      {os::kErrorSharingViolation,
       L"The process cannot access the file because it is being used by another process. "},
      {112, L"There is not enough space on the disk. "},
  };
  const auto found = messages.find(error);
  if (found == messages.end()) {
    SetError(317);  // ERROR_MR_MID_NOT_FOUND
    return std::wstring();
  }
  return found->second;
}

bool FakeMachine::WriteStandardOutput(const std::string& bytes) {
  if (Log("WriteFile", {L"stdout", Number(bytes.size())})) return SetError(kErrorFailed);
  console_ += bytes;
  return true;
}

bool FakeMachine::GetExitCodeProcess(os::Handle process, std::uint32_t& exitCode) {
  if (Log("GetExitCodeProcess", {HandleText(process)})) return SetError(kErrorFailed);
  const auto found = processes_.find(process);
  if (found == processes_.end()) return SetError(os::kErrorInvalidHandle);
  exitCode = found->second.ended ? found->second.program.exitCode : 259;  // STILL_ACTIVE
  return true;
}

}  // namespace kelvo::testing
