#include "utilities/filesystem/directory_tree.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utilities/platform/machine.h"
#include "utilities/text/compare.h"

namespace kelvo::utilities::filesystem {
namespace {

namespace os = kelvo::utilities::platform;

const std::wstring kExtendedPrefix = L"\\\\?\\";
const std::wstring kExtendedUncPrefix = L"\\\\?\\UNC\\";

using utilities::text::StartsWith;

bool Has(std::uint32_t attributes, std::uint32_t bit) { return (attributes & bit) != 0; }

// A folder is opened for what the walk does to it: list it, read what it is, clear read-only and
// delete it, all through its handle.
constexpr std::uint32_t kFolderAccess = kTreeFolderAccess;
// A file or link only to be deleted; one listed read-only may need its attribute cleared too.
constexpr std::uint32_t kFileAccess = os::kDelete | os::kSynchronize;
constexpr std::uint32_t kAttributeAccess = os::kFileReadAttributes | os::kFileWriteAttributes;
constexpr std::uint32_t kShareAll = os::kFileShareRead | os::kFileShareWrite | os::kFileShareDelete;
constexpr std::uint32_t kShareNone = 0;
constexpr std::uint32_t kOpenOptions =
    os::kFileOpenReparsePoint | os::kFileOpenForBackupIntent | os::kFileSynchronousIoNonalert;

// Enough for some 200 entries of usual names per listing call.
constexpr std::uint32_t kListingBytes = 64 * 1024;

// The waits between the rounds that try again the folders that a pending deletion keeps: they
// grow from the first to the longest, and add up to the budget at most.
constexpr std::uint32_t kFirstWaitMs = 10;
constexpr std::uint32_t kLongestWaitMs = 250;
constexpr std::uint32_t kWaitBudgetMs = 4500;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::uint32_t ErrorOf(std::int32_t status) { return ErrorOfStatus(status); }

bool Vanished(std::int32_t status) {
  return status == os::kStatusObjectNameNotFound || status == os::kStatusObjectPathNotFound;
}

// Clears read-only on the object that `file` holds, when `attributes` has it, and in
// `attributes`.
bool MakeWritable(const os::UniqueFile& file, std::uint32_t& attributes) {
  if (!Has(attributes, os::kFileAttributeReadonly)) {
    return true;
  }
  std::uint32_t writable = attributes & ~(os::kFileAttributeReadonly | os::kFileAttributeDirectory |
                                          os::kFileAttributeReparsePoint);
  if (writable == 0) {
    writable = os::kFileAttributeNormal;
  }
  if (!os::Os().files.SetFileBasicInfo(file.Get(), writable)) {
    return false;
  }
  attributes &= ~os::kFileAttributeReadonly;
  return true;
}

// How an object is deleted through its handle. POSIX semantics take the name away at once, even
// while another program holds the object, and ignore read-only; systems before Windows 10 1709
// (and file systems without it) refuse that class, and the classic disposition deletes the object
// when its last handle closes, refusing a read-only one.
class Deleter {
 public:
  // Whether only the classic disposition is left (known once the POSIX one was refused).
  bool ClassicOnly() const { return classicOnly_; }

  // Deletes the object that `file` holds with the POSIX disposition, unless it is known to be
  // refused: `done` tells whether it went. False with the error in `error` when it was refused for
  // another reason than the class.
  bool TryPosix(const os::UniqueFile& file, bool& done, std::uint32_t& error) {
    done = false;
    if (classicOnly_) {
      return true;
    }
    if (os::Os().files.SetFileDispositionInfoEx(
            file.Get(), os::kFileDispositionFlagDelete | os::kFileDispositionFlagPosixSemantics |
                            os::kFileDispositionFlagIgnoreReadonlyAttribute)) {
      done = true;
      return true;
    }
    error = os::Os().files.GetLastError();
    if (error != os::kErrorInvalidParameter && error != os::kErrorNotSupported &&
        error != os::kErrorInvalidFunction) {
      return false;
    }
    classicOnly_ = true;
    return true;
  }

  // Deletes the object, read-only already cleared: POSIX when it can, classic otherwise.
  bool Delete(const os::UniqueFile& file, std::uint32_t& error) {
    bool done = false;
    if (!TryPosix(file, done, error)) {
      return false;
    }
    if (done) {
      return true;
    }
    if (os::Os().files.SetFileDispositionInfo(file.Get(), true)) {
      return true;
    }
    error = os::Os().files.GetLastError();
    return false;
  }

 private:
  bool classicOnly_ = false;
};

// What became of a file or link of the listing.
enum class Outcome {
  kRemoved,
  kPending,  // its deletion waits for another program to let go
  kLocked,   // another program holds it without delete sharing: may be tried again
  kVanished,
  kLeft,  // for good
};

struct EntryResult {
  Outcome outcome;
  LeftReason reason = LeftReason::kFailed;
  std::uint32_t error = 0;
  bool ours = false;  // a pending deletion that this call made, of a file or link
};

EntryResult Left(LeftReason reason, std::uint32_t error) {
  return EntryResult{Outcome::kLeft, reason, error};
}

// A deletion refused with "access denied" is what Wine answers while another program's deletion
// of the same file is under way: tried again after the walk like a locked file, and left as
// failed if it stays so.
EntryResult Refused(std::uint32_t error) {
  if (error == os::kErrorAccessDenied) {
    return EntryResult{Outcome::kLocked, LeftReason::kFailed, error};
  }
  return Left(LeftReason::kFailed, error);
}

// Removes the file or link `entry`, listed in `folder`, by its name relative to the folder's
// handle, without following a link. Opened exclusively first: then nobody can open it before it
// goes. A file listed writable is opened to be deleted on close, and is gone as its handle closes;
// one that is read-only (made so since it was listed, too) is refused that, and so is a link
// kept out of it: these are deleted through their handle, and the classic disposition deletes them
// at once when the handle closes. Only when another program has it open is it opened again
// sharing everything: if that works, the holder shares delete and the deletion goes pending until
// it lets go; if not, the file is locked.
EntryResult RemoveEntry(const os::UniqueFile& folder, const os::DirectoryEntry& entry,
                        Deleter& deleter) {
  const bool link = Has(entry.attributes, os::kFileAttributeReparsePoint);
  bool readOnly = Has(entry.attributes, os::kFileAttributeReadonly);
  // A file is opened as no folder, so that a folder put at its name is not touched; a link may
  // be a folder's link, and is opened as whatever it is, never followed.
  const std::uint32_t options = kOpenOptions | (link ? 0 : os::kFileNonDirectoryFile);
  os::UniqueFile opened;
  std::int32_t status = os::kStatusCannotDelete;  // as if refused: the open below
  if (!link && !readOnly) {
    status = os::Os().files.NtOpenFile(opened, kFileAccess, folder.Get(), entry.name,
                                       os::kObjCaseInsensitive, kShareNone,
                                       options | os::kFileDeleteOnClose);
    if (status >= 0) {
      opened.Reset();  // and the file goes
      return EntryResult{Outcome::kRemoved};
    }
    readOnly = status == os::kStatusCannotDelete;
  }
  const std::uint32_t access = kFileAccess | (readOnly ? kAttributeAccess : 0);
  if (status == os::kStatusCannotDelete) {
    status = os::Os().files.NtOpenFile(opened, access, folder.Get(), entry.name,
                                       os::kObjCaseInsensitive, kShareNone, options);
  }
  bool shared = false;
  if (status == os::kStatusSharingViolation) {
    shared = true;
    status = os::Os().files.NtOpenFile(opened, access, folder.Get(), entry.name,
                                       os::kObjCaseInsensitive, kShareAll, options);
  }
  if (status < 0) {
    if (Vanished(status)) {
      return EntryResult{Outcome::kVanished};
    }
    if (status == os::kStatusSharingViolation) {
      return EntryResult{Outcome::kLocked, LeftReason::kLocked, ErrorOf(status)};
    }
    if (status == os::kStatusDeletePending) {
      // Another program deleted it and holds it: it goes when that program lets go.
      return EntryResult{Outcome::kPending, LeftReason::kHeld, ErrorOf(status)};
    }
    if (status == os::kStatusFileIsADirectory) {
      return Left(LeftReason::kNotAsListed, ErrorOf(status));
    }
    return Refused(ErrorOf(status));
  }
  const os::UniqueFile file = std::move(opened);
  std::uint32_t error = 0;
  bool done = false;
  if (!deleter.TryPosix(file, done, error)) {
    return Refused(error);
  }
  if (done) {
    return EntryResult{Outcome::kRemoved};
  }
  if (readOnly) {
    // Clearing read-only changes the object, wherever it is: only once it is known, through the
    // handle, to be the one listed, of the kind listed.
    std::uint64_t id = 0;
    std::uint32_t attributes = 0;
    const std::int32_t queried = os::Os().files.NtQueryInformationFile(file.Get(), id);
    if (queried < 0) {
      return Left(LeftReason::kFailed, ErrorOf(queried));  // an NT call sets no last error
    }
    if (!os::Os().files.GetFileAttributeTagInfo(file.Get(), attributes)) {
      return Left(LeftReason::kFailed, os::Os().files.GetLastError());
    }
    const std::uint32_t kind = os::kFileAttributeReparsePoint | os::kFileAttributeDirectory;
    if (id != entry.fileId || (attributes & kind) != (entry.attributes & kind)) {
      return Left(LeftReason::kNotAsListed, 0);
    }
    // A file's other names share its attributes, wherever they are: one with more than one name
    // keeps its read-only, and so stays here.
    os::ByHandleFileInformation information;
    if (!os::Os().files.GetFileInformationByHandle(file.Get(), information)) {
      return Left(LeftReason::kFailed, os::Os().files.GetLastError());
    }
    if (information.numberOfLinks > 1) {
      return Left(LeftReason::kOtherNames, 0);
    }
    if (!MakeWritable(file, attributes)) {
      return Left(LeftReason::kFailed, os::Os().files.GetLastError());
    }
  }
  if (!os::Os().files.SetFileDispositionInfo(file.Get(), true)) {
    return Refused(os::Os().files.GetLastError());
  }
  return EntryResult{shared ? Outcome::kPending : Outcome::kRemoved, LeftReason::kHeld,
                     os::kErrorSharingViolation, shared};
}

// Opens the sub-folder `entry`, listed in `folder`, relative to the folder's handle and without
// following a link; the handle only when the object opened is the one that the listing named
// (same file ID) and a folder, not a link. Its attributes in `attributes`.
std::optional<os::UniqueFile> OpenListedFolder(const os::UniqueFile& folder,
                                               const os::DirectoryEntry& entry,
                                               std::uint32_t& attributes, EntryResult& result) {
  os::UniqueFile opened;
  const std::int32_t status = os::Os().files.NtOpenFile(
      opened, kFolderAccess, folder.Get(), entry.name, os::kObjCaseInsensitive, kShareAll,
      kOpenOptions | os::kFileDirectoryFile);
  if (status < 0) {
    if (Vanished(status)) {
      result = EntryResult{Outcome::kVanished};
    } else if (status == os::kStatusDeletePending) {
      // Another program (another run) deleted it and holds it: it goes when that one lets go.
      result = EntryResult{Outcome::kPending, LeftReason::kHeld, ErrorOf(status)};
    } else if (status == os::kStatusSharingViolation) {
      result = Left(LeftReason::kLocked, ErrorOf(status));
    } else if (status == os::kStatusNotADirectory) {
      result = Left(LeftReason::kNotAsListed, ErrorOf(status));
    } else {
      result = Left(LeftReason::kFailed, ErrorOf(status));
    }
    return std::nullopt;
  }
  os::UniqueFile handle = std::move(opened);
  // The file ID and the attributes, each for little: GetFileInformationByHandle would also ask
  // the volume for its serial number every time, which costs more than all the rest. An entry
  // opened relative to its folder's handle, without following a link, is on its folder's volume;
  // the file ID tells the rest.
  std::uint64_t id = 0;
  const std::int32_t queried = os::Os().files.NtQueryInformationFile(handle.Get(), id);
  if (queried < 0) {
    result = Left(LeftReason::kFailed, ErrorOf(queried));  // an NT call sets no last error
    return std::nullopt;
  }
  if (!os::Os().files.GetFileAttributeTagInfo(handle.Get(), attributes)) {
    result = Left(LeftReason::kFailed, os::Os().files.GetLastError());
    return std::nullopt;
  }
  const std::uint32_t kind = os::kFileAttributeReparsePoint | os::kFileAttributeDirectory;
  if (id != entry.fileId || (attributes & kind) != os::kFileAttributeDirectory) {
    result = Left(LeftReason::kNotAsListed, 0);  // not what was listed: left alone
    return std::nullopt;
  }
  return handle;
}

// An entry that another program keeps for now: held with its deletion pending, or locked. It is
// tried again after the walk, which tells when it is gone even where a folder's deletion would
// not (Wine deletes a folder only as its handle closes, and says nothing when it cannot).
struct Pending {
  os::DirectoryEntry entry;
  LeftReason reason;
  std::uint32_t error;
  bool ours = false;  // this call's deletion of it is pending: it counts once it is done
};

bool IsFolder(const os::DirectoryEntry& entry) {
  return Has(entry.attributes, os::kFileAttributeDirectory) &&
         !Has(entry.attributes, os::kFileAttributeReparsePoint);
}

// Whether a sub-folder that another program was deleting is gone yet: it is not entered again.
EntryResult ProbeFolder(const os::UniqueFile& folder, const os::DirectoryEntry& entry) {
  os::UniqueFile opened;
  const std::int32_t status = os::Os().files.NtOpenFile(
      opened, os::kFileReadAttributes | os::kSynchronize, folder.Get(), entry.name,
      os::kObjCaseInsensitive, kShareAll, kOpenOptions | os::kFileDirectoryFile);
  if (status >= 0) {
    return Left(LeftReason::kFailed, os::kErrorDirNotEmpty);  // back, and not to be deleted
  }
  if (Vanished(status)) {
    return EntryResult{Outcome::kVanished};
  }
  if (status == os::kStatusDeletePending) {
    return EntryResult{Outcome::kPending, LeftReason::kHeld, ErrorOf(status)};
  }
  return Left(LeftReason::kFailed, ErrorOf(status));
}

// One folder being walked: its handle, its name in its parent, what its listing last gave, and
// what of it waits for others.
struct Level {
  os::UniqueFile folder;
  std::wstring name;  // empty for the starting folder
  std::vector<os::DirectoryEntry> entries;
  std::size_t next = 0;
  bool started = false;  // the listing has been asked for once
  std::vector<Pending> pending;
  std::size_t firstWaiting = 0;                 // the waiting list's length when it was entered
  std::size_t waitingSubFolders = 0;            // its sub-folders in the waiting list
  bool keeps = false;                           // something in it stays for good
  std::uint32_t error = os::kErrorDirNotEmpty;  // why it stays, when it does
};

// A folder that could not go at the walk's pass, only because of entries that others hold; it
// is tried again after the walk, through the handle that the walk opened.
struct Waiting {
  os::UniqueFile folder;
  std::wstring path;
  std::vector<Pending> pending;
  std::size_t parent = kNone;
  std::size_t subFolders = 0;  // its sub-folders that still wait
  std::size_t depth = 0;
  bool settled = false;
};

class TreeRemoval {
 public:
  TreeRemoval(std::wstring rootPath, RemovalReport& report)
      : rootPath_(std::move(rootPath)), report_(report) {}

  // Removes the tree below the open, verified and writable starting folder, and the folder.
  bool Run(os::UniqueFile root) {
    Walk(std::move(root));
    WaitForHolders();
    return rootGone_;
  }

  Deleter& deleter() { return deleter_; }

 private:
  // The full path of `name` in the folder at the top of the walk (of that folder when empty).
  std::wstring PathOf(const std::wstring& name) const {
    std::wstring path = rootPath_;
    for (std::size_t i = 1; i < levels_.size(); ++i) {
      path += L"\\" + levels_[i].name;
    }
    if (!name.empty()) {
      path += L"\\" + name;
    }
    return path;
  }

  void Leave(std::wstring path, LeftReason reason, std::uint32_t error) {
    report_.left.push_back(LeftEntry{std::move(path), reason, error});
  }

  // The walk keeps its own stack of levels, so that the depth of a tree is bounded by memory and
  // not by the thread's stack. Every handle is closed on every way out.
  void Walk(os::UniqueFile root) {
    levels_.push_back(Level{});
    levels_.back().folder = std::move(root);
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.entries.size()) {
        if (!NextListing(level)) {
          FinishFolder();
        }
        continue;
      }
      os::DirectoryEntry entry = std::move(level.entries[level.next++]);
      if (IsDotEntry(entry.name.c_str())) {
        continue;
      }
      if (IsFolder(entry)) {
        EnterFolder(level, entry);  // `level` is stale afterwards
      } else {
        Settle(level, entry, RemoveEntry(level.folder, entry, deleter_));
      }
    }
  }

  // The next part of the top folder's listing; false at its end, or when it fails (the folder
  // then keeps what it has).
  bool NextListing(Level& level) {
    const bool first = !level.started;
    level.started = true;
    level.next = 0;
    if (os::Os().files.GetFileIdBothDirectoryInfo(level.folder.Get(), first, kListingBytes,
                                                  level.entries)) {
      if (!level.entries.empty()) {
        return true;
      }
      level.keeps = true;  // a listing that gives nothing and does not end
      level.error = 0;
      return false;
    }
    // The end of the listing; a listing without "." and ".." (as at a drive's root) ends at
    // once, "file not found", when the folder is empty.
    const std::uint32_t error = os::Os().files.GetLastError();
    if (error != os::kErrorNoMoreFiles && !(first && error == os::kErrorFileNotFound)) {
      level.keeps = true;
      level.error = error;
    }
    level.entries.clear();
    return false;
  }

  void Settle(Level& level, const os::DirectoryEntry& entry, const EntryResult& result) {
    switch (result.outcome) {
      case Outcome::kRemoved:
        ++report_.files;
        break;
      case Outcome::kVanished:
        break;
      case Outcome::kPending:
      case Outcome::kLocked:
        level.pending.push_back(Pending{entry, result.reason, result.error, result.ours});
        break;
      case Outcome::kLeft:
        level.keeps = true;
        Leave(PathOf(entry.name), result.reason, result.error);
        break;
    }
  }

  void EnterFolder(Level& level, const os::DirectoryEntry& entry) {
    std::uint32_t attributes = 0;
    EntryResult result{Outcome::kRemoved};
    std::optional<os::UniqueFile> handle =
        OpenListedFolder(level.folder, entry, attributes, result);
    if (!handle) {
      if (result.outcome == Outcome::kPending) {
        level.pending.push_back(Pending{entry, result.reason, result.error});
      } else if (result.outcome != Outcome::kVanished) {
        level.keeps = true;
        Leave(PathOf(entry.name), result.reason, result.error);
      }
      return;
    }
    // A folder is made writable as it is entered, so that nothing keeps its entries either.
    if (!MakeWritable(*handle, attributes)) {
      level.keeps = true;
      Leave(PathOf(entry.name), LeftReason::kFailed, os::Os().files.GetLastError());
      return;
    }
    Level sub;
    sub.folder = std::move(*handle);
    sub.name = entry.name;
    sub.firstWaiting = waiting_.size();
    levels_.push_back(std::move(sub));
  }

  // The top folder's listing is done: it goes now, waits for others, or stays with what it
  // keeps.
  void FinishFolder() {
    Level& level = levels_.back();
    Level* parent = levels_.size() > 1 ? &levels_[levels_.size() - 2] : nullptr;
    if (level.keeps) {
      const std::wstring path = PathOf(L"");
      for (const Pending& pending : level.pending) {
        Leave(path + L"\\" + pending.entry.name, pending.reason, pending.error);
      }
      Leave(path, LeftReason::kFailed, level.error);
      if (parent != nullptr) {
        parent->keeps = true;
      }
    } else if (level.pending.empty() && level.waitingSubFolders == 0) {
      std::uint32_t error = 0;
      if (deleter_.Delete(level.folder, error)) {
        ++report_.folders;
        rootGone_ = parent == nullptr;
      } else if (error == os::kErrorDirNotEmpty) {
        Wait(level, parent);  // another program's deletion in it is pending
      } else {
        Leave(PathOf(L""), LeftReason::kFailed, error);
        if (parent != nullptr) {
          parent->keeps = true;
        }
      }
    } else {
      Wait(level, parent);
    }
    levels_.pop_back();  // closes the handle, unless it waits
  }

  // The top folder joins the waiting list, with what in it waits.
  void Wait(Level& level, Level* parent) {
    const std::size_t index = waiting_.size();
    {
      Waiting waiting;
      waiting.folder = std::move(level.folder);
      waiting.path = PathOf(L"");
      waiting.pending = std::move(level.pending);
      waiting.subFolders = level.waitingSubFolders;
      waiting.depth = levels_.size();
      // Its sub-folders are the ones that joined since it was entered, one level deeper.
      for (std::size_t sub = level.firstWaiting; sub < index; ++sub) {
        if (waiting_[sub].depth == waiting.depth + 1 && waiting_[sub].parent == kNone) {
          waiting_[sub].parent = index;
        }
      }
      waiting_.push_back(std::move(waiting));
      if (parent != nullptr) {
        ++parent->waitingSubFolders;
      } else {
        rootWaiting_ = index;
      }
    }
  }

  // Tries the waiting folders again, deepest first, with growing waits between the rounds.
  void WaitForHolders() {
    std::uint32_t wait = kFirstWaitMs;
    std::uint32_t budget = kWaitBudgetMs;
    while (true) {
      bool anyWaits = false;
      for (std::size_t i = 0; i < waiting_.size(); ++i) {
        anyWaits |= TryAgain(i);
      }
      if (!anyWaits) {
        return;
      }
      if (budget == 0) {
        break;
      }
      wait = std::min(wait, budget);
      os::Os().clock.Sleep(wait);
      budget -= wait;
      wait = std::min(wait * 2, kLongestWaitMs);
    }
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      if (!waiting_[i].settled) {
        GiveUp(i, os::kErrorDirNotEmpty);
      }
    }
  }

  // One more try at the waiting folder `index`; whether it still waits.
  bool TryAgain(std::size_t index) {
    Waiting& folder = waiting_[index];
    if (folder.settled) {
      return false;
    }
    if (folder.subFolders > 0) {
      return true;
    }
    // Each entry again: a pending deletion that is done shows as an entry that vanished. An
    // entry left for good keeps the folder, but the entries after it are still tried.
    std::vector<Pending> pending = std::move(folder.pending);
    folder.pending.clear();
    bool keeps = false;
    for (Pending& entry : pending) {
      const EntryResult result = IsFolder(entry.entry)
                                     ? ProbeFolder(folder.folder, entry.entry)
                                     : RemoveEntry(folder.folder, entry.entry, deleter_);
      switch (result.outcome) {
        case Outcome::kRemoved:
          ++report_.files;
          break;
        case Outcome::kVanished:
          if (entry.ours) {
            ++report_.files;  // its deletion, pending until now, is done
          }
          break;
        case Outcome::kPending:
        case Outcome::kLocked:
          folder.pending.push_back(Pending{std::move(entry.entry), result.reason, result.error,
                                           entry.ours || result.ours});
          break;
        case Outcome::kLeft:
          Leave(folder.path + L"\\" + entry.entry.name, result.reason, result.error);
          keeps = true;
          break;
      }
    }
    if (keeps) {
      GiveUp(index, os::kErrorDirNotEmpty);
      return false;
    }
    if (!folder.pending.empty()) {
      return true;
    }
    std::uint32_t error = 0;
    if (deleter_.Delete(folder.folder, error)) {
      folder.folder.Reset();  // gone once this last handle closes
      folder.settled = true;
      ++report_.folders;
      if (index == rootWaiting_) {
        rootGone_ = true;
      } else if (folder.parent != kNone) {
        --waiting_[folder.parent].subFolders;
      }
      return false;
    }
    if (error == os::kErrorDirNotEmpty) {
      return true;
    }
    GiveUp(index, error);
    return false;
  }

  // The waiting folder `index` stays, with what it holds, and so do the folders above it.
  void GiveUp(std::size_t index, std::uint32_t error) {
    while (index != kNone && !waiting_[index].settled) {
      Waiting& folder = waiting_[index];
      folder.settled = true;
      for (const Pending& entry : folder.pending) {
        Leave(folder.path + L"\\" + entry.entry.name, entry.reason, entry.error);
      }
      Leave(folder.path, LeftReason::kFailed, error);
      folder.folder.Reset();
      index = folder.parent;
      error = os::kErrorDirNotEmpty;
    }
  }

  std::wstring rootPath_;
  RemovalReport& report_;
  Deleter deleter_;
  std::vector<Level> levels_;
  std::vector<Waiting> waiting_;
  std::size_t rootWaiting_ = kNone;  // the starting folder's place in the waiting list
  bool rootGone_ = false;
};

}  // namespace

std::uint32_t ErrorOfStatus(std::int32_t status) {
  switch (status) {
    case os::kStatusObjectNameNotFound:
      return os::kErrorFileNotFound;
    case os::kStatusObjectPathNotFound:
      return os::kErrorPathNotFound;
    case os::kStatusSharingViolation:
      return os::kErrorSharingViolation;
    case os::kStatusInvalidHandle:
      return os::kErrorInvalidHandle;
    case os::kStatusObjectNameInvalid:
      return os::kErrorInvalidName;
    case os::kStatusNotADirectory:
      return os::kErrorDirectory;
    default:  // access denied, delete pending, a file that is a folder, ...
      return os::kErrorAccessDenied;
  }
}

std::wstring ToExtendedLengthPath(const std::wstring& path) {
  if (StartsWith(path, kExtendedPrefix)) {
    return path;
  }
  const std::wstring full = os::Os().files.GetFullPathNameW(path);
  if (full.empty() || StartsWith(full, L"\\\\.\\")) {
    return full;  // a device path is taken as it is
  }
  if (StartsWith(full, L"\\\\")) {
    return kExtendedUncPrefix + full.substr(2);
  }
  return kExtendedPrefix + full;
}

bool IsDotEntry(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

bool DeleteDirectoryTree(const wchar_t* path, RemovalReport* report) {
  RemovalReport unused;
  RemovalReport& out = report != nullptr ? *report : unused;
  out = RemovalReport{};
  // The starting folder is named by the "\\?\" form of its path, so that no path is too long.
  const std::wstring folder = ToExtendedLengthPath(path);
  if (folder.empty()) {
    out.left.push_back(LeftEntry{path, LeftReason::kFailed, os::Os().files.GetLastError()});
    return false;
  }
  // Opened without following a link; what it is, is read through the handle.
  os::UniqueFile root(
      os::Os().files.CreateFileW(folder, kFolderAccess, kShareAll, os::kOpenExisting,
                                 os::kFileFlagBackupSemantics | os::kFileFlagOpenReparsePoint));
  if (!root.Valid()) {
    const std::uint32_t error = os::Os().files.GetLastError();
    if (error != os::kErrorFileNotFound && error != os::kErrorPathNotFound) {
      out.left.push_back(LeftEntry{folder, LeftReason::kFailed, error});
    }
    return false;
  }
  return DeleteDirectoryTree(std::move(root), folder, &out);
}

bool DeleteDirectoryTree(os::UniqueFile root, const std::wstring& folder, RemovalReport* report) {
  RemovalReport unused;
  RemovalReport& out = report != nullptr ? *report : unused;
  out.files = 0;
  out.folders = 0;
  out.left.clear();
  os::ByHandleFileInformation identity;
  if (!os::Os().files.GetFileInformationByHandle(root.Get(), identity)) {
    out.left.push_back(LeftEntry{folder, LeftReason::kFailed, os::Os().files.GetLastError()});
    return false;
  }
  TreeRemoval removal(folder, out);
  std::uint32_t error = 0;
  if (Has(identity.attributes, os::kFileAttributeReparsePoint)) {
    // Removed as a link, which is the link's own object: its attribute is the link's, and its
    // other names' when it has more than one (a file's link may): then only the POSIX
    // disposition that ignores read-only may remove it.
    if (identity.numberOfLinks > 1 && Has(identity.attributes, os::kFileAttributeReadonly)) {
      bool done = false;
      const bool onlyClassic = removal.deleter().TryPosix(root, done, error);
      if (done) {
        ++out.files;
        return true;
      }
      out.left.push_back(onlyClassic ? LeftEntry{folder, LeftReason::kOtherNames, 0}
                                     : LeftEntry{folder, LeftReason::kFailed, error});
      return false;
    }
    if (!MakeWritable(root, identity.attributes)) {
      error = os::Os().files.GetLastError();
    } else if (removal.deleter().Delete(root, error)) {
      ++out.files;
      return true;
    }
    out.left.push_back(LeftEntry{folder, LeftReason::kFailed, error});
    return false;
  }
  if (!Has(identity.attributes, os::kFileAttributeDirectory)) {
    out.left.push_back(LeftEntry{folder, LeftReason::kFailed, os::kErrorDirectory});
    return false;
  }
  if (!MakeWritable(root, identity.attributes)) {
    out.left.push_back(LeftEntry{folder, LeftReason::kFailed, os::Os().files.GetLastError()});
    return false;
  }
  return removal.Run(std::move(root));
}

}  // namespace kelvo::utilities::filesystem
