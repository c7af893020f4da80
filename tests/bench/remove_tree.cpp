// Times one removal by DeleteDirectoryTree, for scripts/bench.
//
// Usage: remove_tree [--calls] [--by-names] PATH
// Prints "removed=<1|0> ms=<elapsed> files=<n> folders=<n> left=<n>" (and each entry left, on
// standard error) and exits with 0 when the whole tree is gone, 1 otherwise.
// With --by-names, the removal is the earlier walk by names (below), for comparison.
// With --calls, the removal goes through a files door that counts and times every Windows call
// that the walk makes, and one line per kind of call follows: "call=<name> count=<n> ms=<total>".
#include <windows.h>

#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "utilities/filesystem/directory_tree.h"
#include "utilities/platform/machine.h"

namespace {

namespace os = kelvo::utilities::platform;

// Returns the performance counter as milliseconds, for differences only: a counter of 3,000,000 at
// a frequency of 10,000,000 gives 300.0. The frequency is read once, by the static's initializer,
// on the first call.
double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// One kind of call: the name printed as is, the number of calls and their summed milliseconds. The
// name points at a string literal, so copies of a tally stay valid.
struct Tally {
  const char* name;
  long count = 0;
  double ms = 0;
};

// Adds the time of one call to its tally.
class Timed {
 public:
  // The start is taken here, and the destructor adds one call and the time since, so the count
  // covers everything up to the end of the enclosing scope, including the rewrapping of a returned
  // handle.
  explicit Timed(Tally& tally) : tally_(tally), start_(Now()) {}
  ~Timed() {
    tally_.count++;
    tally_.ms += Now() - start_;
  }
  // Not copyable, so that each call is counted exactly once.
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  Tally& tally_;
  double start_;
};

// The real files door, with the calls of the walk counted and timed. The handles that it hands
// out close through it, so that their closing is timed too.
class TimingFiles final : public os::Files {
 public:
  // Holds the inner door by reference, so the inner door must outlive this one and every handle
  // that this one hands out.
  explicit TimingFiles(os::Files& inner) : inner_(inner) {}

  // Copies the tallies in a fixed order, which is the order of the "call=" lines. Kinds with no
  // calls are listed too, with a count of 0.
  std::vector<Tally> Tallies() const {
    return {full_path_, last_error_, create_file_, open_,           information_, id_,
            tag_,       listing_,    basic_,       disposition_ex_, disposition_, close_};
  }

  std::wstring GetFullPathNameW(const std::wstring& path) override {
    Timed timed(full_path_);
    return inner_.GetFullPathNameW(path);
  }
  std::uint32_t GetLastError() override {
    Timed timed(last_error_);
    return inner_.GetLastError();
  }

  os::UniqueFile CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t creationDisposition,
                             std::uint32_t flagsAndAttributes) override {
    Timed timed(create_file_);
    os::UniqueFile opened =
        inner_.CreateFileW(path, access, share, creationDisposition, flagsAndAttributes);
    // The raw handle is released from the inner wrapper, so the inner door does not close it. It
    // is rewrapped over this door, so that its closing goes through CloseHandle below and is
    // counted in close_.
    return os::UniqueFile(*this, opened.Release());
  }
  std::int32_t NtOpenFile(os::UniqueFile& opened, std::uint32_t access, os::Handle root,
                          const std::wstring& name, std::uint32_t objectAttributes,
                          std::uint32_t share, std::uint32_t openOptions) override {
    Timed timed(open_);
    os::UniqueFile inner;
    const std::int32_t status =
        inner_.NtOpenFile(inner, access, root, name, objectAttributes, share, openOptions);
    // The handle is rewrapped only when one was opened. On failure, the caller's opened is left as
    // it was, and the status is passed back unchanged.
    if (inner.Valid()) {
      opened = os::UniqueFile(*this, inner.Release());
    }
    return status;
  }
  bool GetFileInformationByHandle(os::Handle file,
                                  os::ByHandleFileInformation& information) override {
    Timed timed(information_);
    return inner_.GetFileInformationByHandle(file, information);
  }
  std::int32_t NtQueryInformationFile(os::Handle file, std::uint64_t& indexNumber) override {
    Timed timed(id_);
    return inner_.NtQueryInformationFile(file, indexNumber);
  }
  bool GetFileAttributeTagInfo(os::Handle file, std::uint32_t& attributes) override {
    Timed timed(tag_);
    return inner_.GetFileAttributeTagInfo(file, attributes);
  }
  bool GetFileIdBothDirectoryInfo(os::Handle folder, bool restart, std::uint32_t bufferBytes,
                                  std::vector<os::DirectoryEntry>& entries) override {
    Timed timed(listing_);
    return inner_.GetFileIdBothDirectoryInfo(folder, restart, bufferBytes, entries);
  }
  bool SetFileBasicInfo(os::Handle file, std::uint32_t attributes) override {
    Timed timed(basic_);
    return inner_.SetFileBasicInfo(file, attributes);
  }
  bool SetFileDispositionInfoEx(os::Handle file, std::uint32_t flags) override {
    Timed timed(disposition_ex_);
    return inner_.SetFileDispositionInfoEx(file, flags);
  }
  bool SetFileDispositionInfo(os::Handle file, bool deleteFile) override {
    Timed timed(disposition_);
    return inner_.SetFileDispositionInfo(file, deleteFile);
  }
  bool CloseHandle(os::Handle handle) override {
    Timed timed(close_);
    return inner_.CloseHandle(handle);
  }

  // The rest of the door, which the walk does not use, goes straight through.
  bool CopyFileW(const std::wstring& existing, const std::wstring& target,
                 bool failIfExists) override {
    return inner_.CopyFileW(existing, target, failIfExists);
  }
  bool MoveFileExW(const std::wstring& existing, const std::wstring& target,
                   std::uint32_t flags) override {
    return inner_.MoveFileExW(existing, target, flags);
  }
  bool DeleteFileW(const std::wstring& path) override { return inner_.DeleteFileW(path); }
  std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                        const std::wstring& fallback, std::uint32_t bufferUnits,
                                        const std::wstring& file) override {
    return inner_.GetPrivateProfileStringW(section, key, fallback, bufferUnits, file);
  }
  bool GetFileSizeEx(os::Handle file, std::uint64_t& size) override {
    return inner_.GetFileSizeEx(file, size);
  }
  bool ReadFile(os::Handle file, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                std::uint32_t& read) override {
    return inner_.ReadFile(file, offset, buffer, read);
  }
  std::wstring GetFinalPathNameByHandleW(os::Handle file, std::uint32_t flags) override {
    return inner_.GetFinalPathNameByHandleW(file, flags);
  }
  bool SetEndOfFile(os::Handle file) override { return inner_.SetEndOfFile(file); }
  bool WriteFile(os::Handle file, const std::string& bytes, std::uint32_t& written) override {
    return inner_.WriteFile(file, bytes, written);
  }
  bool FlushFileBuffers(os::Handle file) override { return inner_.FlushFileBuffers(file); }
  bool Exists(const std::wstring& path) override { return inner_.Exists(path); }

 private:
  os::Files& inner_;
  Tally full_path_{"GetFullPathNameW"};
  Tally last_error_{"GetLastError"};
  Tally create_file_{"CreateFileW"};
  Tally open_{"NtOpenFile"};
  Tally information_{"GetFileInformationByHandle"};
  Tally id_{"NtQueryInformationFile(FileInternalInformation)"};
  Tally tag_{"GetFileInformationByHandleEx(FileAttributeTagInfo)"};
  Tally listing_{"GetFileInformationByHandleEx(FileIdBothDirectoryInfo)"};
  Tally basic_{"SetFileInformationByHandle(FileBasicInfo)"};
  Tally disposition_ex_{"SetFileInformationByHandle(FileDispositionInfoEx)"};
  Tally disposition_{"SetFileInformationByHandle(FileDispositionInfo)"};
  Tally close_{"CloseHandle"};
};

// The walk by names that the program used before it walked through handles, kept here so that
// the bench times both in one run: it lists with FindFirstFileW, trusts the listing's attributes
// and acts on each entry by its path, with the same Win32 calls as it made.
bool IsDot(const std::wstring& name) { return name == L"." || name == L".."; }

// Returns only true or false and fills no report, so a run with --by-names prints the report's
// initial counts.
bool DeleteTreeByNames(const wchar_t* path) {
  const std::wstring root = kelvo::utilities::filesystem::ToExtendedLengthPath(path);
  // An empty extended-length path means the given path could not be made one, and that counts as a
  // failed removal.
  if (root.empty()) return false;
  const DWORD attributes = GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A root that is a link is removed as itself, and its target is not walked. A root that is a
  // plain file is refused, because only folders are trees here.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return (directory ? RemoveDirectoryW(root.c_str()) : DeleteFileW(root.c_str())) != FALSE;
  }
  if (!directory) return false;
  // One open search per folder on the way down. The entry is the last one listed, and pending
  // marks the entry from FindFirstFileW that has not been handled yet.
  struct Level {
    std::wstring folder;
    HANDLE search;
    WIN32_FIND_DATAW entry;
    bool pending;
  };
  std::vector<Level> levels;
  const auto close = [&] {
    for (Level& level : levels) FindClose(level.search);
  };
  // An empty folder lists nothing, so FindFirstFileW fails with ERROR_FILE_NOT_FOUND. The folder
  // is then removed at once and never pushed. Any other failure to list makes the walk fail.
  const auto descend = [&](const std::wstring& folder) {
    Level level{folder, INVALID_HANDLE_VALUE, {}, true};
    level.search = FindFirstFileW((folder + L"\\*").c_str(), &level.entry);
    if (level.search == INVALID_HANDLE_VALUE) {
      return GetLastError() == ERROR_FILE_NOT_FOUND && RemoveDirectoryW(folder.c_str()) != FALSE;
    }
    levels.push_back(level);
    return true;
  };
  if (!descend(root)) return false;
  // Each pass handles one entry of the deepest folder, so the walk is depth-first. Because descend
  // may grow the vector, the reference to level is not used after descend returns.
  while (!levels.empty()) {
    Level& level = levels.back();
    // An exhausted listing ends with ERROR_NO_MORE_FILES. Only then is the folder, whose entries
    // are all gone, closed, popped and removed. Any other error stops the walk.
    if (!level.pending && FindNextFileW(level.search, &level.entry) == FALSE) {
      if (GetLastError() != ERROR_NO_MORE_FILES) break;
      FindClose(level.search);
      // The path is copied before pop_back destroys the level that holds it.
      const std::wstring folder = level.folder;
      levels.pop_back();
      if (RemoveDirectoryW(folder.c_str()) == FALSE) break;
      continue;
    }
    level.pending = false;
    const std::wstring name = level.entry.cFileName;
    // The listing includes "." and "..", and these must not be removed.
    if (IsDot(name)) continue;
    const std::wstring entry = level.folder + L"\\" + name;
    const DWORD bits = level.entry.dwFileAttributes;
    bool ok = true;
    // The attributes come from the listing, with nothing reread. A link, to a folder or to a file,
    // is removed as itself, so that the walk never enters its target.
    if ((bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ok = ((bits & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(entry.c_str())
                                                   : DeleteFileW(entry.c_str())) != FALSE;
    } else if ((bits & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      ok = descend(entry);
    } else {
      // DeleteFileW refuses read-only files, so the file is made writable first.
      if ((bits & FILE_ATTRIBUTE_READONLY) != 0) _wchmod(entry.c_str(), _S_IWRITE);
      ok = DeleteFileW(entry.c_str()) != FALSE;
    }
    // The first failure stops the whole walk. The folders still on the stack stay behind, and done
    // becomes false.
    if (!ok) break;
  }
  const bool done = levels.empty();
  // Closes the searches left open by a walk that stopped. After a full walk there are none.
  close();
  return done;
}

}  // namespace

// Options are read up to the last argument, and that last argument is always the path. For
// "remove_tree --calls X", argc is 3: --calls is read at 1, and at ends at 2, which equals argc -
// 1. "remove_tree --bad X" breaks at 1, and "remove_tree" alone ends at 1 against 0, so both print
// the usage and exit with 2.
int wmain(int argc, wchar_t** argv) {
  bool calls = false;
  bool byNames = false;
  int at = 1;
  for (; at < argc - 1; ++at) {
    if (std::wcscmp(argv[at], L"--calls") == 0) {
      calls = true;
    } else if (std::wcscmp(argv[at], L"--by-names") == 0) {
      byNames = true;
    } else {
      break;
    }
  }
  if (at != argc - 1) {
    std::fputs("usage: remove_tree [--calls] [--by-names] PATH\n", stderr);
    return 2;
  }
  const wchar_t* path = argv[at];
  kelvo::utilities::filesystem::RemovalReport report;
  // Only DeleteDirectoryTree fills the report.
  const auto remove = [&] {
    return byNames ? DeleteTreeByNames(path)
                   : kelvo::utilities::filesystem::DeleteDirectoryTree(path, &report);
  };

  const os::Machine& windows = os::DefaultMachine();
  TimingFiles timing(windows.files);
  // The timed machine takes the default parts except files, so only file calls are counted. It is
  // built on every run but used only with --calls.
  const os::Machine timed{timing, windows.registry, windows.processes, windows.system,
                          windows.clock};
  bool removed = false;
  // The start is taken before the ScopedMachine exists, so the elapsed time with --calls includes
  // setting it up and the tallies' own overhead.
  const double start = Now();
  if (calls) {
    // The ScopedMachine lives only for this block, so the timed door is in place just for the one
    // removal.
    const os::ScopedMachine installed(timed);
    removed = remove();
  } else {
    removed = remove();
  }
  const double ms = Now() - start;

  std::printf("removed=%d ms=%.1f files=%zu folders=%zu left=%zu\n", removed ? 1 : 0, ms,
              report.files, report.folders, report.left.size());
  // Each entry left goes to standard error, with its reason as a number and the error code, so
  // standard output keeps only the summary lines.
  for (const auto& left : report.left) {
    std::fprintf(stderr, "left reason=%d error=%u %ls\n", static_cast<int>(left.reason),
                 static_cast<unsigned>(left.error), left.path.c_str());
  }
  if (calls) {
    for (const Tally& tally : timing.Tallies()) {
      std::printf("call=%s count=%ld ms=%.1f\n", tally.name, tally.count, tally.ms);
    }
  }
  // Exits with 0 or 1 by the removal's own result. The usage error above is the only way to get 2.
  return removed ? 0 : 1;
}
