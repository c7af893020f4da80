/*
 * Models file-system calls over the shared FakeMachine's table of FileNode entries, keyed by a
 * lowered path. Each call logs itself first through machine_.Log, and a true result makes it fail
 * at once. Named calls turn paths into keys with Resolve or ResolveQuiet and look them up with
 * Find. Handle calls only work on handles registered by OpenObject, found again through Bound, so
 * they need a prior CreateFileHandle, CreateNamedFile or NtOpenHandle. Bool calls fail by
 * returning SetError's result, and the Nt calls return status codes while holding a KeepLastError
 * over machine_.lastError_. CreateFileW and NtOpenFile wrap the raw handles in UniqueFile owners.
 */
#include "fake/fake_files.h"

#include <algorithm>
#include <optional>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "fake/fake_internals.h"
#include "fake/fake_machine.h"

namespace kelvo::testing {

using namespace fakes;

bool FakeFiles::CopyFileW(const std::wstring& existing, const std::wstring& target,
                          bool failIfExists) {
  if (machine_.Log("CopyFileW", {existing, target, Number(failIfExists ? 1 : 0)})) {
    return machine_.SetError(kErrorFailed);
  }
  // Both names are resolved with links followed, so a link is copied as its target's content. A
  // failed Resolve returns false here without a further SetError.
  const std::optional<std::wstring> from = machine_.Resolve(existing, true);
  const std::optional<std::wstring> to = machine_.Resolve(target, true);
  if (!from || !to) return false;
  const FileNode* source = machine_.Find(*from);
  if (source == nullptr) return machine_.SetError(os::kErrorFileNotFound);
  if (source->directory) return machine_.SetError(os::kErrorAccessDenied);
  // The target's parent key must name an existing directory, whether or not the target itself
  // exists.
  const FileNode* parent = machine_.Find(ParentKey(*to));
  if (parent == nullptr || !parent->directory) return machine_.SetError(os::kErrorPathNotFound);
  // An existing target is replaced only when failIfExists is off and it is a plain, writable,
  // unlocked file.
  if (const FileNode* present = machine_.Find(*to)) {
    if (failIfExists) return machine_.SetError(80);  // ERROR_FILE_EXISTS
    if (present->directory || (present->attributes & os::kFileAttributeReadonly) != 0 ||
        present->locked) {
      return machine_.SetError(os::kErrorAccessDenied);
    }
  }
  std::uint32_t error = 0;
  // The new node's shown name is the target's last part as the caller wrote it, keeping its case,
  // joined to the parent's stored path.
  const std::optional<ParsedPath> named = ParseWin32(target, error);
  if (!named || named->parts.empty()) return machine_.SetError(os::kErrorInvalidName);
  std::wstring content = source->content;
  // diskFree_ is optional, and when unset there is no limit. Example: with diskFree_ at 3 and a
  // 5-unit source, 3 units are kept, diskFree_ drops to 0, the node is still stored, and the call
  // reports disk full.
  const bool full = machine_.diskFree_ && content.size() > *machine_.diskFree_;
  if (full) content.resize(*machine_.diskFree_);  // what was written before the volume filled
  if (machine_.diskFree_) *machine_.diskFree_ -= content.size();
  FileNode node;
  node.path = parent->path + L"\\" + named->parts.back();
  node.content = content;
  node.attributes = os::kFileAttributeArchive;
  // Each copy gets a fresh id, so it is a distinct object, and files_[*to] replaces any node that
  // was there.
  node.id = machine_.nextFileId_++;
  machine_.files_[*to] = node;
  return full ? machine_.SetError(os::kErrorDiskFull) : true;
}

bool FakeFiles::MoveFileExW(const std::wstring& existing, const std::wstring& target,
                            std::uint32_t flags) {
  if (machine_.Log("MoveFileExW", {existing, target, Hex(flags)})) {
    return machine_.SetError(kErrorFailed);
  }
  // Links are not followed, so a link is moved as itself rather than its target.
  const std::optional<std::wstring> from = machine_.Resolve(existing, false);
  const std::optional<std::wstring> to = machine_.Resolve(target, false);
  if (!from || !to) return false;
  const FileNode* source = machine_.Find(*from);
  if (source == nullptr) return machine_.SetError(os::kErrorFileNotFound);
  if (source->locked) return machine_.SetError(os::kErrorSharingViolation);
  const FileNode* parent = machine_.Find(ParentKey(*to));
  if (parent == nullptr || !parent->directory) return machine_.SetError(os::kErrorPathNotFound);
  // Any existing target fails, since replacement is not modelled. With the lowest flag bit clear
  // the error is already-exists, and with it set the error is access denied.
  if (machine_.Find(*to) != nullptr) {
    return machine_.SetError((flags & 0x1) == 0 ? os::kErrorAlreadyExists : os::kErrorAccessDenied);
  }
  // Rename gets the caller's raw names, not the resolved keys.
  machine_.Rename(existing, target);
  return true;
}

bool FakeFiles::DeleteFileW(const std::wstring& path) {
  if (machine_.Log("DeleteFileW", {path})) return machine_.SetError(kErrorFailed);
  const std::optional<std::wstring> key = machine_.Resolve(path, false);
  if (!key) return false;
  const FileNode* node = machine_.Find(*key);
  if (node == nullptr) return machine_.SetError(os::kErrorFileNotFound);
  // A directory is refused unless it carries a link target, so a directory link can be deleted
  // like a file. The read-only check comes before the lock check, so a read-only locked file
  // reports access denied.
  if ((node->directory && node->linkTarget.empty()) ||
      (node->attributes & os::kFileAttributeReadonly) != 0) {
    return machine_.SetError(os::kErrorAccessDenied);
  }
  if (node->locked) return machine_.SetError(os::kErrorSharingViolation);
  machine_.Erase(*key);
  return true;
}

std::wstring FakeFiles::GetPrivateProfileStringW(const std::wstring& section,
                                                 const std::wstring& key,
                                                 const std::wstring& fallback,
                                                 std::uint32_t bufferUnits,
                                                 const std::wstring& file) {
  // The fallback is logged in quotes, so an empty fallback is still visible in the log.
  if (machine_.Log("GetPrivateProfileStringW",
                   {section, key, L"\"" + fallback + L"\"", Number(bufferUnits), file})) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  // The fallback is kept when the file does not resolve, is missing or is a directory, or when
  // IniValue finds no such key.
  std::wstring value = fallback;
  const std::optional<std::wstring> where = machine_.Resolve(file, true);
  const FileNode* node = where ? machine_.Find(*where) : nullptr;
  if (node != nullptr && !node->directory) {
    value = IniValue(node->content, section, key).value_or(fallback);
  }
  // The buffer holds the text and its NUL: a longer value is cut.
  if (bufferUnits == 0) return std::wstring();
  // Example: with bufferUnits 4, the value "hello" comes back as "hel", leaving the fourth unit
  // for the NUL.
  if (value.size() >= bufferUnits) value.resize(bufferUnits - 1);
  return value;
}

std::wstring FakeFiles::GetFullPathNameW(const std::wstring& path) {
  if (machine_.Log("GetFullPathNameW", {path})) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  // A path with the extended prefix is returned unchanged, without parsing.
  if (StartsWith(path, kExtended)) return path;
  std::uint32_t error = 0;
  const std::optional<ParsedPath> parsed = ParseWin32(path, error);
  if (!parsed) {
    machine_.SetError(error);
    return std::wstring();
  }
  // A path that is only a root comes back as the root plus a separator.
  return parsed->parts.empty() ? parsed->root + L"\\" : parsed->Display();
}

os::Handle FakeFiles::CreateFileHandle(const std::wstring& path, std::uint32_t access,
                                       std::uint32_t share, std::uint32_t creationDisposition,
                                       std::uint32_t flagsAndAttributes) {
  if (machine_.Log("CreateFileW", {path, Hex(access), Hex(share), Number(creationDisposition),
                                   Hex(flagsAndAttributes)})) {
    machine_.SetError(kErrorFailed);
    return os::kInvalidHandle;
  }
  // Both creating dispositions go to CreateNamedFile, and the remaining checks here apply only to
  // open-existing.
  if (creationDisposition == os::kCreateNew || creationDisposition == os::kCreateAlways) {
    return CreateNamedFile(path, access, share, creationDisposition, flagsAndAttributes);
  }
  if (creationDisposition != os::kOpenExisting) {
    machine_.SetError(os::kErrorAccessDenied);  // no other disposition is modelled
    return os::kInvalidHandle;
  }
  // Links are followed unless the open-reparse-point flag is set, in which case the link node
  // itself is opened.
  const bool follow = (flagsAndAttributes & os::kFileFlagOpenReparsePoint) == 0;
  const std::optional<std::wstring> named = machine_.Resolve(path, follow);
  if (!named) return os::kInvalidHandle;
  // The key comes from Shown only when a node is stored under the resolved key. Otherwise it stays
  // empty and the call reports file-not-found.
  const std::optional<std::wstring> key =
      machine_.Find(*named) ? machine_.Shown(*named) : std::nullopt;
  const FileNode* node = key ? machine_.Find(*key) : nullptr;
  if (node == nullptr) {
    machine_.SetError(os::kErrorFileNotFound);
    return os::kInvalidHandle;
  }
  // A directory opens only with backup semantics. The next checks run in order: delete pending,
  // then write access on a read-only file, then sharing.
  if (node->directory && (flagsAndAttributes & os::kFileFlagBackupSemantics) == 0) {
    machine_.SetError(os::kErrorAccessDenied);
    return os::kInvalidHandle;
  }
  if (node->deletePending) {
    machine_.SetError(os::kErrorAccessDenied);
    return os::kInvalidHandle;
  }
  if ((access & os::kGenericWrite) != 0 && !node->directory &&
      (node->attributes & os::kFileAttributeReadonly) != 0) {
    machine_.SetError(os::kErrorAccessDenied);  // a read-only file is not opened for writing
    return os::kInvalidHandle;
  }
  // A locked node blocks only opens that ask for delete access. SharingConflict weighs access and
  // share against the handles already open on the same id.
  if ((node->locked && (access & os::kDelete) != 0) ||
      machine_.SharingConflict(node->id, access, share)) {
    machine_.SetError(os::kErrorSharingViolation);
    return os::kInvalidHandle;
  }
  // calls_.back() is the entry Log just added, so the log records the stored path of the node
  // actually opened.
  machine_.calls_.back().object = node->path;
  return machine_.OpenObject(*key, access, share);
}

std::int32_t FakeFiles::NtOpenHandle(os::Handle& opened, std::uint32_t access, os::Handle root,
                                     const std::wstring& name, std::uint32_t objectAttributes,
                                     std::uint32_t share, std::uint32_t openOptions) {
  const KeepLastError keep(machine_.lastError_);
  if (machine_.Log("NtOpenFile", {Hex(access), HandleText(root), name, Hex(objectAttributes),
                                  Hex(share), Hex(openOptions)})) {
    return os::kStatusAccessDenied;
  }
  std::wstring rootKey;
  // The root must be a handle known to the machine, and Bound fills rootKey with its key.
  if (machine_.Bound(root, rootKey) == nullptr) return os::kStatusInvalidHandle;
  const FileNode* folder = machine_.Find(rootKey);
  // The logged object is set before the name checks, so a rejected name is still recorded under
  // the folder's path.
  machine_.calls_.back().object = folder->path + L"\\" + name;
  // The name must be one component: not empty, not a dot entry, and free of either separator.
  if (name.empty() || name == L"." || name == L".." || name.find(L'\\') != std::wstring::npos ||
      name.find(L'/') != std::wstring::npos) {
    return os::kStatusObjectNameInvalid;
  }
  // A root that is a file or a link has no children to open.
  if (!folder->directory || !folder->linkTarget.empty()) return os::kStatusObjectNameNotFound;
  // Keys hold lowered names, so the lookup ignores the case of the name passed in.
  std::optional<std::wstring> key = rootKey + L"\\" + Lower(name);
  const FileNode* named = machine_.Find(*key);
  if (named == nullptr) return os::kStatusObjectNameNotFound;
  // A final link is followed unless the open-reparse-point option is given, and it is always
  // followed when looksPlain is set. A dangling link leaves key empty and reports not found.
  if (!named->linkTarget.empty() &&
      ((openOptions & os::kFileOpenReparsePoint) == 0 || named->looksPlain)) {
    key = machine_.ResolveQuiet(named->path, true);  // followed
  }
  const FileNode* node = key ? machine_.Find(*key) : nullptr;
  if (node == nullptr) return os::kStatusObjectNameNotFound;
  if (node->deletePending) return os::kStatusDeletePending;
  if ((openOptions & os::kFileDirectoryFile) != 0 && !node->directory) {
    return os::kStatusNotADirectory;
  }
  if ((openOptions & os::kFileNonDirectoryFile) != 0 && node->directory) {
    return os::kStatusFileIsADirectory;
  }
  if ((node->locked && (access & os::kDelete) != 0) ||
      machine_.SharingConflict(node->id, access, share)) {
    return os::kStatusSharingViolation;
  }
  // Delete-on-close needs delete access and a writable node. The flag is stored on the new
  // handle's record in openFiles_.
  const bool deleteOnClose = (openOptions & os::kFileDeleteOnClose) != 0;
  if (deleteOnClose && (access & os::kDelete) == 0) return os::kStatusAccessDenied;
  if (deleteOnClose && (node->attributes & os::kFileAttributeReadonly) != 0) {
    return os::kStatusCannotDelete;
  }
  machine_.calls_.back().object = node->path;
  opened = machine_.OpenObject(*key, access, share);
  machine_.openFiles_[opened].deleteOnClose = deleteOnClose;
  return os::kStatusSuccess;
}

bool FakeFiles::GetFileInformationByHandle(os::Handle file,
                                           os::ByHandleFileInformation& information) {
  if (machine_.Log("GetFileInformationByHandle", {HandleText(file)})) {
    return machine_.SetError(kErrorFailed);
  }
  std::wstring key;
  if (machine_.Bound(file, key) == nullptr) return false;
  const FileNode* node = machine_.Find(key);
  // The fields come from the node behind the handle: AttributesOf for attributes, its id as the
  // index, and names as the link count.
  information.attributes = machine_.AttributesOf(*node);
  information.fileIndex = node->id;
  information.numberOfLinks = node->names;
  return true;
}

std::int32_t FakeFiles::NtQueryInformationFile(os::Handle file, std::uint64_t& indexNumber) {
  const KeepLastError keep(machine_.lastError_);
  if (machine_.Log("NtQueryInformationFile", {HandleText(file), L"FileInternalInformation"})) {
    return os::kStatusAccessDenied;
  }
  std::wstring key;
  if (machine_.Bound(file, key) == nullptr) return os::kStatusInvalidHandle;
  // The index is the node id, the same value GetFileInformationByHandle reports as fileIndex.
  indexNumber = machine_.Find(key)->id;
  return os::kStatusSuccess;
}

bool FakeFiles::GetFileAttributeTagInfo(os::Handle file, std::uint32_t& attributes) {
  if (machine_.Log("GetFileInformationByHandleEx", {HandleText(file), L"FileAttributeTagInfo"})) {
    return machine_.SetError(kErrorFailed);
  }
  std::wstring key;
  if (machine_.Bound(file, key) == nullptr) return false;
  attributes = machine_.AttributesOf(*machine_.Find(key));
  return true;
}

bool FakeFiles::GetFileIdBothDirectoryInfo(os::Handle folder, bool restart,
                                           std::uint32_t bufferBytes,
                                           std::vector<os::DirectoryEntry>& entries) {
  // entries is cleared first, so every failure leaves it empty.
  entries.clear();
  if (machine_.Log("GetFileInformationByHandleEx",
                   {HandleText(folder),
                    restart ? L"FileIdBothDirectoryRestartInfo" : L"FileIdBothDirectoryInfo",
                    Number(bufferBytes)})) {
    return machine_.SetError(kErrorFailed);
  }
  std::wstring key;
  FakeMachine::OpenFile* open = machine_.Bound(folder, key);
  if (open == nullptr) return false;
  const FileNode* node = machine_.Find(key);
  // The handle must name a real directory rather than a link, and must have been opened with
  // list-directory access.
  if (!node->directory || !node->linkTarget.empty()) return machine_.SetError(os::kErrorDirectory);
  if ((open->access & os::kFileListDirectory) == 0) {
    return machine_.SetError(os::kErrorAccessDenied);
  }
  // A snapshot is built on the first call or on restart. Later calls carry on from open->next over
  // that same snapshot.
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
    // listing_ places the two dot entries first for kDotsFirst or last for kDotsLast. For any
    // other value there are no dot entries.
    if (machine_.listing_ == Listing::kDotsFirst) addDots();
    for (const FileNode* child : machine_.Children(key)) {
      // Each child's attributes and name come from the child itself. Its id comes from the node
      // Shown names for it, or from the child when Shown has nothing.
      const std::optional<std::wstring> shown = machine_.Shown(Lower(child->path));
      const FileNode* seen = shown ? machine_.Find(*shown) : child;
      open->listing.push_back(
          os::DirectoryEntry{machine_.AttributesOf(*child), seen->id, NameOf(child->path)});
    }
    if (machine_.listing_ == Listing::kDotsLast) addDots();
  }
  // An empty snapshot gives file-not-found on the first call and no-more-files once a listing has
  // already been handed out.
  if (open->next >= open->listing.size()) {
    return machine_.SetError(first ? os::kErrorFileNotFound : os::kErrorNoMoreFiles);
  }
  // Each record takes its fixed part and its name, 8-byte aligned.
  std::size_t used = 0;
  while (open->next < open->listing.size()) {
    const os::DirectoryEntry& entry = open->listing[open->next];
    // The name counts two bytes per unit. Example: the name "ab" gives 104 + 4 + 7 = 115, which
    // rounds down to 14 eighths, or 112 bytes.
    const std::size_t size = (104 + entry.name.size() * 2 + 7) / 8 * 8;
    // Only whole records are returned, and filling stops at the first record that does not fit.
    if (used + size > bufferBytes) break;
    used += size;
    entries.push_back(entry);
    ++open->next;
  }
  // When not even the next record fits, next is left unmoved, so a retry with a larger buffer
  // returns that same record.
  if (entries.empty()) return machine_.SetError(kErrorMoreData);
  return true;
}

bool FakeFiles::SetFileBasicInfo(os::Handle file, std::uint32_t attributes) {
  if (machine_.Log("SetFileInformationByHandle",
                   {HandleText(file), L"FileBasicInfo", Hex(attributes)})) {
    return machine_.SetError(kErrorFailed);
  }
  std::wstring key;
  FakeMachine::OpenFile* open = machine_.Bound(file, key);
  if (open == nullptr) return false;
  // Changing attributes needs write-attributes access on the handle.
  if ((open->access & os::kFileWriteAttributes) == 0) {
    return machine_.SetError(os::kErrorAccessDenied);
  }
  // Zero leaves the attributes unchanged. The directory, reparse-point and normal bits are
  // stripped, so read-only plus normal stores only read-only.
  if (attributes != 0) {
    machine_.Find(key)->attributes =
        attributes &
        ~(os::kFileAttributeDirectory | os::kFileAttributeReparsePoint | os::kFileAttributeNormal);
  }
  return true;
}

bool FakeFiles::SetFileDispositionInfoEx(os::Handle file, std::uint32_t flags) {
  if (machine_.Log("SetFileInformationByHandle",
                   {HandleText(file), L"FileDispositionInfoEx", Hex(flags)})) {
    return machine_.SetError(kErrorFailed);
  }
  // With dispositionExSupported_ off, the call fails before the handle is even checked.
  if (!machine_.dispositionExSupported_) return machine_.SetError(os::kErrorInvalidParameter);
  std::wstring key;
  FakeMachine::OpenFile* open = machine_.Bound(file, key);
  if (open == nullptr) return false;
  if ((open->access & os::kDelete) == 0) return machine_.SetError(os::kErrorAccessDenied);
  FileNode* node = machine_.Find(key);
  // Clearing the delete flag cancels a pending delete, with no further checks.
  if ((flags & os::kFileDispositionFlagDelete) == 0) {
    node->deletePending = false;
    return true;
  }
  // A directory with entries is refused. A read-only node is refused unless the ignore-read-only
  // flag is set.
  if (machine_.DirectoryHasEntries(key)) return machine_.SetError(os::kErrorDirNotEmpty);
  if ((node->attributes & os::kFileAttributeReadonly) != 0 &&
      (flags & os::kFileDispositionFlagIgnoreReadonlyAttribute) == 0) {
    return machine_.SetError(os::kErrorAccessDenied);
  }
  // POSIX semantics erase the key at once, while the other mode only marks the node
  // delete-pending.
  if ((flags & os::kFileDispositionFlagPosixSemantics) != 0) {
    machine_.Erase(key);  // the name goes at once; the handle holds an object without a name
  } else {
    node->deletePending = true;
  }
  return true;
}

bool FakeFiles::SetFileDispositionInfo(os::Handle file, bool deleteFile) {
  if (machine_.Log("SetFileInformationByHandle",
                   {HandleText(file), L"FileDispositionInfo", Number(deleteFile ? 1 : 0)})) {
    return machine_.SetError(kErrorFailed);
  }
  std::wstring key;
  FakeMachine::OpenFile* open = machine_.Bound(file, key);
  if (open == nullptr) return false;
  if ((open->access & os::kDelete) == 0) return machine_.SetError(os::kErrorAccessDenied);
  FileNode* node = machine_.Find(key);
  // The emptiness and read-only checks apply only when deleting. Clearing succeeds whenever the
  // handle has delete access.
  if (deleteFile) {
    if (machine_.DirectoryHasEntries(key)) return machine_.SetError(os::kErrorDirNotEmpty);
    if ((node->attributes & os::kFileAttributeReadonly) != 0) {
      return machine_.SetError(os::kErrorAccessDenied);
    }
  }
  node->deletePending = deleteFile;
  return true;
}

bool FakeFiles::GetFileSizeEx(os::Handle file, std::uint64_t& size) {
  if (machine_.Log("GetFileSizeEx", {HandleText(file)})) return machine_.SetError(kErrorFailed);
  std::wstring key;
  if (machine_.Bound(file, key) == nullptr) return false;
  const FileNode* node = machine_.Find(key);
  if (node->directory) return machine_.SetError(os::kErrorInvalidParameter);
  // The size is counted in content units, one per byte written by WriteFile.
  size = node->content.size();
  return true;
}

bool FakeFiles::ReadFile(os::Handle file, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                         std::uint32_t& read) {
  // read is zeroed first, so every failure reports no bytes.
  read = 0;
  if (machine_.Log("ReadFile", {HandleText(file), Number(offset), Number(buffer.size())})) {
    return machine_.SetError(kErrorFailed);
  }
  std::wstring key;
  const FakeMachine::OpenFile* open = machine_.Bound(file, key);
  if (open == nullptr) return false;
  const FileNode* node = machine_.Find(key);
  if (node->directory || (open->access & os::kGenericRead) == 0) {
    return machine_.SetError(os::kErrorAccessDenied);
  }
  if (offset >= node->content.size()) return machine_.SetError(38);  // ERROR_HANDLE_EOF
  // Example: with 10 units of content, offset 8 and a 5-byte buffer, 2 bytes are copied. Each unit
  // keeps only its low byte.
  const std::size_t count =
      std::min<std::size_t>(buffer.size(), node->content.size() - static_cast<std::size_t>(offset));
  for (std::size_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<std::uint8_t>(node->content[static_cast<std::size_t>(offset) + i]);
  }
  read = static_cast<std::uint32_t>(count);
  return true;
}

std::wstring FakeFiles::GetFinalPathNameByHandleW(os::Handle file, std::uint32_t flags) {
  if (machine_.Log("GetFinalPathNameByHandleW", {HandleText(file), Hex(flags)})) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  std::wstring key;
  if (machine_.Bound(file, key) == nullptr) return std::wstring();
  // The result uses the node's stored path, so it shows the case the node was created with.
  const std::wstring& path = machine_.Find(key)->path;
  // A drive's root is named with its separator ("\\?\C:\").
  return kExtended + path + (path.find(L'\\') == std::wstring::npos ? L"\\" : L"");
}

bool FakeFiles::Exists(const std::wstring& path) {
  // What boost::filesystem::exists throws for an error other than "not found".
  const auto fail = [&](std::uint32_t error) {
    throw boost::filesystem::filesystem_error(
        "boost::filesystem::status", boost::filesystem::path(path),
        boost::system::error_code(static_cast<int>(error), boost::system::system_category()));
  };
  if (machine_.Log("exists", {path})) fail(kErrorFailed);
  std::uint32_t error = 0;
  // ParseForFileOp checks only the syntax. Whether the name exists is decided afterwards from the
  // table.
  if (!ParseForFileOp(path, error)) {
    // Boost takes these errors of the status query as "not found"; the others are thrown.
    if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound ||
        error == os::kErrorInvalidName) {
      return false;
    }
    fail(error);
  }
  // Links are followed quietly, so a dangling link counts as not existing.
  const std::optional<std::wstring> key = machine_.ResolveQuiet(path, true);
  return key && machine_.Find(*key) != nullptr;
}

os::Handle FakeFiles::CreateNamedFile(const std::wstring& path, std::uint32_t access,
                                      std::uint32_t share, std::uint32_t creationDisposition,
                                      std::uint32_t flagsAndAttributes) {
  // CREATE_NEW fails on any name that is there and never follows a final link; CREATE_ALWAYS
  // follows one unless asked not to, and replaces a plain file's content.
  const bool follow = creationDisposition == os::kCreateAlways &&
                      (flagsAndAttributes & os::kFileFlagOpenReparsePoint) == 0;
  // A failed Resolve returns the invalid handle without a further SetError here.
  const std::optional<std::wstring> key = machine_.Resolve(path, follow);
  if (!key) return os::kInvalidHandle;
  // An existing node is reused with its id and attributes, and its content is emptied. It is
  // refused when it is a directory, a link, delete-pending or read-only, or when sharing
  // conflicts.
  if (FileNode* node = machine_.Find(*key)) {
    if (creationDisposition == os::kCreateNew) {
      machine_.SetError(os::kErrorFileExists);
      return os::kInvalidHandle;
    }
    // A link node only reaches this check when links were not followed.
    if (node->directory || !node->linkTarget.empty() || node->deletePending ||
        (node->attributes & os::kFileAttributeReadonly) != 0) {
      machine_.SetError(os::kErrorAccessDenied);
      return os::kInvalidHandle;
    }
    if (node->locked || machine_.SharingConflict(node->id, access, share)) {
      machine_.SetError(os::kErrorSharingViolation);
      return os::kInvalidHandle;
    }
    node->content.clear();
  } else {
    // A new file needs a parent that is a real directory and not a link. It takes the caller's
    // last name part, the archive attribute and a fresh id.
    const FileNode* parent = machine_.Find(ParentKey(*key));
    if (parent == nullptr || !parent->directory || !parent->linkTarget.empty()) {
      machine_.SetError(os::kErrorPathNotFound);
      return os::kInvalidHandle;
    }
    std::uint32_t error = 0;
    const std::optional<ParsedPath> named = ParseWin32(path, error);
    if (!named || named->parts.empty()) {
      machine_.SetError(os::kErrorInvalidName);
      return os::kInvalidHandle;
    }
    FileNode created;
    created.path = parent->path + L"\\" + named->parts.back();
    created.attributes = os::kFileAttributeArchive;
    created.id = machine_.nextFileId_++;
    machine_.files_[*key] = created;
  }
  // Both branches end here, so the log names the stored path and the handle is registered under
  // the key.
  machine_.calls_.back().object = machine_.Find(*key)->path;
  return machine_.OpenObject(*key, access, share);
}

bool FakeFiles::SetEndOfFile(os::Handle file) {
  if (machine_.Log("SetEndOfFile", {HandleText(file)})) return machine_.SetError(kErrorFailed);
  std::wstring key;
  FakeMachine::OpenFile* open = machine_.Bound(file, key);
  if (open == nullptr) return false;
  FileNode* node = machine_.Find(key);
  if (node->directory || (open->access & os::kGenericWrite) == 0) {
    return machine_.SetError(os::kErrorAccessDenied);
  }
  // All content is emptied, since there is no file position to cut at.
  node->content.clear();
  return true;
}

bool FakeFiles::WriteFile(os::Handle file, const std::string& bytes, std::uint32_t& written) {
  written = 0;
  if (machine_.Log("WriteFile", {HandleText(file), Number(bytes.size())})) {
    return machine_.SetError(kErrorFailed);
  }
  std::wstring key;
  FakeMachine::OpenFile* open = machine_.Bound(file, key);
  if (open == nullptr) return false;
  if ((open->access & os::kGenericWrite) == 0) return machine_.SetError(os::kErrorAccessDenied);
  // freeSpace_ limits writes and is separate from the diskFree_ used by CopyFileW. Example: with
  // freeSpace_ at 2 and "abcd", "ab" is appended, written is 2, free space reaches 0, and the call
  // reports disk full.
  std::size_t fits = bytes.size();
  if (machine_.freeSpace_) fits = std::min(fits, *machine_.freeSpace_);
  FileNode* node = machine_.Find(key);
  for (std::size_t i = 0; i < fits; ++i) {
    // Each byte is widened through unsigned char, so 0xFF is stored as 255 rather than a negative
    // unit. Writes always append to the end.
    node->content.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
  }
  if (machine_.freeSpace_) *machine_.freeSpace_ -= fits;
  written = static_cast<std::uint32_t>(fits);
  return fits == bytes.size() || machine_.SetError(112);  // ERROR_DISK_FULL
}

bool FakeFiles::FlushFileBuffers(os::Handle file) {
  if (machine_.Log("FlushFileBuffers", {HandleText(file)})) return machine_.SetError(kErrorFailed);
  std::wstring key;
  FakeMachine::OpenFile* open = machine_.Bound(file, key);
  if (open == nullptr) return false;
  // A flush succeeds only on a handle opened with write access.
  return (open->access & os::kGenericWrite) != 0 || machine_.SetError(os::kErrorAccessDenied);
}

std::uint32_t FakeFiles::GetLastError() { return machine_.LastErrorCall(); }

bool FakeFiles::CloseHandle(os::Handle handle) { return machine_.CloseAnyHandle(handle); }

os::UniqueFile FakeFiles::CreateFileW(const std::wstring& path, std::uint32_t access,
                                      std::uint32_t share, std::uint32_t creationDisposition,
                                      std::uint32_t flagsAndAttributes) {
  // The handle is wrapped even when it is invalid, so the caller must check the UniqueFile it gets
  // back.
  return os::UniqueFile(
      *this, CreateFileHandle(path, access, share, creationDisposition, flagsAndAttributes));
}

std::int32_t FakeFiles::NtOpenFile(os::UniqueFile& opened, std::uint32_t access, os::Handle root,
                                   const std::wstring& name, std::uint32_t objectAttributes,
                                   std::uint32_t share, std::uint32_t openOptions) {
  os::Handle handle = os::kInvalidHandle;
  const std::int32_t status =
      NtOpenHandle(handle, access, root, name, objectAttributes, share, openOptions);
  // Only a successful status replaces opened, and on failure it keeps its previous owner.
  if (status == os::kStatusSuccess) opened = os::UniqueFile(*this, handle);
  return status;
}

}  // namespace kelvo::testing
