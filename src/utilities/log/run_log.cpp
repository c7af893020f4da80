#include "utilities/log/run_log.h"

#include <string>
#include <utility>

#include "utilities/platform/machine.h"
#include "utilities/text/compare.h"
#include "utilities/text/escape.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::utilities::log {
namespace {

namespace os = kelvo::utilities::platform;

// How many names "-1" to "-N" a new log in the temporary folder tries before it gives up.
constexpr unsigned kMostNames = 100;

// Others may read the log while the run writes it, and delete it: a log placed in a folder that
// the run removes never holds up the removal.
constexpr std::uint32_t kShare = os::kFileShareRead | os::kFileShareDelete;

// The open log's file, if any; the run's start; the targets counted for the summary.
os::UniqueFile g_file;
std::uint32_t g_start = 0;
std::uint32_t g_targets = 0;
std::uint32_t g_left = 0;

// Appends `value` in decimal, at least `width` characters wide, led by `fill`.
void AppendNumber(std::wstring& out, std::uint32_t value, std::size_t width = 1,
                  wchar_t fill = L'0') {
  wchar_t digits[10];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = n; i < width; ++i) {
    out += fill;
  }
  while (n > 0) {
    out += digits[--n];
  }
}

// The log named by /LOG=<file> is opened through a name that a user may have had a hand in (a
// folder that users can create, a link on the way), so it is opened without following its last
// part and without letting a pipe's server act as this process; what it is is asked of the handle.
constexpr std::uint32_t kNamedLogFlags = os::kFileAttributeNormal | os::kFileFlagOpenReparsePoint |
                                         os::kSecuritySqosPresent | os::kSecurityIdentification;

// GetFinalPathNameByHandleW's form: FILE_NAME_NORMALIZED | VOLUME_NAME_DOS.
constexpr std::uint32_t kFinalPathFlags = 0;

const std::wstring kExtendedPrefix = L"\\\\?\\";
const std::wstring kExtendedUnc = L"\\\\?\\UNC\\";

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Closes the log: from here on the run goes on without it.
void Drop() noexcept { g_file.Reset(); }

// Writes `bytes` whole, or drops the log.
void Write(const std::string& bytes) noexcept {
  std::uint32_t written = 0;
  if (!os::Os().files.WriteFile(g_file.Get(), bytes, written) || written != bytes.size()) {
    Drop();
  }
}

// "error N: <the system's message>", as lines write a Windows error.
std::wstring ErrorText(std::uint32_t error) {
  std::wstring out;
  out += L"error ";
  AppendNumber(out, error);
  std::wstring message = os::Os().system.FormatMessageW(error);
  while (!message.empty() &&
         (message.back() == L' ' || message.back() == L'\r' || message.back() == L'\n')) {
    message.pop_back();
  }
  if (!message.empty()) {
    out += L": " + message;
  }
  return out;
}

}  // namespace

Piece::Piece(const Composed& composed) : kind_(Kind::kComposed), wide_(composed.Text()) {}

std::uint32_t LastErrorOf(std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    if (piece.kind_ == Piece::Kind::kLastError) {
      return os::Os().files.GetLastError();
    }
  }
  return 0;
}

void AppendPieces(std::wstring& out, std::initializer_list<Piece> pieces, std::uint32_t lastError) {
  for (const Piece& piece : pieces) {
    switch (piece.kind_) {
      case Piece::Kind::kAscii: {
        std::wstring wide;
        for (const char* c = piece.ascii_; *c != '\0'; ++c) {
          wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        }
        out += text::Escape(wide);
        break;
      }
      case Piece::Kind::kWide:
        out += text::Escape(piece.wide_);
        break;
      case Piece::Kind::kComposed:
        out += piece.wide_;
        break;
      case Piece::Kind::kNumber:
        AppendNumber(out, piece.value_);
        break;
      case Piece::Kind::kError:
        out += text::Escape(ErrorText(piece.value_));
        break;
      case Piece::Kind::kLastError:
        out += text::Escape(ErrorText(lastError));
        break;
    }
  }
}

Composed Compose(std::initializer_list<Piece> pieces) {
  const std::uint32_t lastError = LastErrorOf(pieces);
  Composed composed;
  AppendPieces(composed.text_, pieces, lastError);
  return composed;
}

bool Active() noexcept { return g_file.Valid(); }

std::uint32_t Now() noexcept { return Active() ? os::Os().clock.GetTickCount() - g_start : 0; }

void Line(std::initializer_list<Piece> pieces) noexcept {
  if (!Active()) {
    return;
  }
  try {
    const std::uint32_t lastError = LastErrorOf(pieces);
    std::wstring text;
    AppendNumber(text, Now(), 6, L' ');
    text += L" ms  ";
    AppendPieces(text, pieces, lastError);
    text += L"\r\n";
    Write(text::ToNarrow(text));
  } catch (...) {
    Drop();
  }
}

void Target(bool gone) noexcept {
  ++g_targets;
  if (!gone) {
    ++g_left;
  }
}

RunLog::~RunLog() { Drop(); }

void RunLog::Start() noexcept {
  g_start = os::Os().clock.GetTickCount();
  g_targets = 0;
  g_left = 0;
}

bool RunLog::Install(os::UniqueFile file) noexcept {
  if (!file.Valid()) {
    return false;
  }
  g_file = std::move(file);
  Write("\xEF\xBB\xBF");  // the byte-order mark
  return Active();
}

std::wstring FinalPathOfLog(const std::wstring& fullPath) {
  using text::StartsWith;
  using text::StartsWithNoCase;
  const auto isDrivePath = [](const std::wstring& path, std::size_t at) {
    return path.size() >= at + 3 && IsDriveLetter(path[at]) && path[at + 1] == L':' &&
           path[at + 2] == L'\\';
  };
  if (StartsWith(fullPath, kExtendedPrefix)) {
    return isDrivePath(fullPath, kExtendedPrefix.size()) || StartsWithNoCase(fullPath, kExtendedUnc)
               ? fullPath
               : std::wstring();
  }
  if (isDrivePath(fullPath, 0)) {
    return kExtendedPrefix + fullPath;
  }
  // "\\server\share\...", but no device path ("\\.\...") nor any other "\\?\" form.
  if (StartsWith(fullPath, L"\\\\") && fullPath.size() > 2 && fullPath[2] != L'.' &&
      fullPath[2] != L'?' && fullPath[2] != L'\\') {
    return kExtendedUnc + fullPath.substr(2);
  }
  return std::wstring();
}

void RunLog::Open(const std::wstring& path) noexcept {
  try {
    os::Files& files = os::Os().files;
    const std::wstring named = FinalPathOfLog(files.GetFullPathNameW(path));
    if (named.empty()) {
      return;
    }
    // A new file, or else the file that is there; an existing one is not cut yet.
    bool created = true;
    os::UniqueFile file = files.CreateFileW(named, os::kGenericWrite | os::kDelete, kShare,
                                            os::kCreateNew, kNamedLogFlags);
    if (!file.Valid()) {
      const std::uint32_t error = files.GetLastError();
      if (error != os::kErrorFileExists && error != os::kErrorAlreadyExists) {
        return;
      }
      created = false;
      file = files.CreateFileW(named, os::kGenericWrite, kShare, os::kOpenExisting, kNamedLogFlags);
      if (!file.Valid()) {
        return;
      }
    }
    // The handle's object must be a plain file with this one name, at the very path named: a link
    // at the name or on the way, or a second name, makes it something else to write into.
    os::ByHandleFileInformation information;
    const bool itself =
        text::EqualsNoCase(files.GetFinalPathNameByHandleW(file.Get(), kFinalPathFlags), named) &&
        files.GetFileInformationByHandle(file.Get(), information) &&
        (information.attributes & (os::kFileAttributeDirectory | os::kFileAttributeReparsePoint)) ==
            0 &&
        information.numberOfLinks == 1;
    if (!itself) {
      // What this open created, wherever that is, goes again; what was there stays untouched.
      if (created) {
        files.SetFileDispositionInfo(file.Get(), true);
      }
      return;
    }
    if (!created && !files.SetEndOfFile(file.Get())) {
      return;
    }
    Install(std::move(file));
  } catch (...) {
  }
}

void RunLog::OpenInTemporaryFolder() noexcept {
  try {
    std::wstring stem = os::Os().system.GetTempPathW();
    if (stem.empty()) {
      return;
    }
    if (stem.back() != L'\\') {
      stem += L'\\';
    }
    const os::LocalTime time = os::Os().clock.GetLocalTime();
    stem += L"lornavesk_cleanup-";
    AppendNumber(stem, time.year, 4);
    AppendNumber(stem, time.month, 2);
    AppendNumber(stem, time.day, 2);
    stem += L'-';
    AppendNumber(stem, time.hour, 2);
    AppendNumber(stem, time.minute, 2);
    AppendNumber(stem, time.second, 2);
    stem += L'-';
    for (unsigned i = 1; i <= kMostNames; ++i) {
      std::wstring name = stem;
      AppendNumber(name, i);
      name += L".log";
      // CREATE_NEW fails on any name that is there, a link included, and the final name is
      // never followed.
      os::UniqueFile file =
          os::Os().files.CreateFileW(name, os::kGenericWrite, kShare, os::kCreateNew,
                                     os::kFileAttributeNormal | os::kFileFlagOpenReparsePoint);
      if (file.Valid()) {
        Install(std::move(file));  // dropped again when not even the byte-order mark is written
        return;
      }
      const std::uint32_t error = os::Os().files.GetLastError();
      if (error != os::kErrorFileExists && error != os::kErrorAlreadyExists) {
        return;
      }
    }
  } catch (...) {
  }
}

void RunLog::Finish(int exitCode, const char* summary) noexcept {
  if (!Active()) {
    return;
  }
  if (summary != nullptr) {
    Line({"summary: ", summary});
  } else if (g_targets == 0) {
    Line({"summary: no product folder, so nothing was removed"});
  } else if (g_left == 0) {
    Line({"summary: every target is gone"});
  } else {
    Line({"summary: ", g_left, " of ", g_targets, " targets are still there"});
  }
  Line({"exit code ", static_cast<std::uint32_t>(exitCode)});
  if (Active()) {
    os::Os().files.FlushFileBuffers(g_file.Get());
  }
  Drop();
}

}  // namespace kelvo::utilities::log
