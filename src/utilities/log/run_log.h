// The run's log: off unless a switch asks for it, and then never in the way.
//
// While no RunLog is open, every function here returns at once without a platform call, so a
// run without the switch makes exactly the calls it would make without this code. An open log
// is written line by line as events happen, in UTF-8 with a byte-order mark, each line led by
// the milliseconds since the run started. A log that cannot be opened, or a write that fails
// (full disk, lost share), ends the logging silently; nothing here throws or changes what the
// run does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "utilities/platform/files.h"

namespace kelvo::utilities::log {

class Composed;

// One part of a line: text (UTF-16, or 8-bit from a `const char*`, each byte the character of its
// value), a number, or a Windows error, which the line writes as "error N: <the system's
// message>". Every text is written escaped (text/escape.h), so that no text, whoever wrote it,
// can end a line or start one: only what Compose gave is written as it is. A `const char*` or
// `const wchar_t*` is read up to its first NUL; a std::wstring whole.
class Piece {
 public:
  constexpr Piece(const char* ascii) : kind_(Kind::kAscii), ascii_(ascii) {}
  constexpr Piece(const wchar_t* text) : kind_(Kind::kWide), wide_(text) {}
  Piece(const std::wstring& text) : kind_(Kind::kWide), wide_(text) {}
  Piece(const Composed& composed);
  constexpr Piece(std::uint32_t number) : kind_(Kind::kNumber), value_(number) {}
  static constexpr Piece Error(std::uint32_t error) { return Piece(Kind::kError, error); }
  // GetLastError's value, read as the line is written, before any other call.
  static constexpr Piece LastError() { return Piece(Kind::kLastError, 0); }

 private:
  friend void AppendPieces(std::wstring& out, std::initializer_list<Piece> pieces,
                           std::uint32_t lastError);
  friend std::uint32_t LastErrorOf(std::initializer_list<Piece> pieces);
  enum class Kind { kAscii, kWide, kComposed, kNumber, kError, kLastError };
  constexpr Piece(Kind kind, std::uint32_t value) : kind_(kind), value_(value) {}
  Kind kind_;
  const char* ascii_ = nullptr;
  std::wstring_view wide_;
  std::uint32_t value_ = 0;
};

// The text of pieces as a line writes it, for what is both logged and written elsewhere (the
// check's lines): made only by Compose, so its text is escaped, and a piece of a line as it is.
class Composed {
 public:
  const std::wstring& Text() const noexcept { return text_; }
  Composed& operator+=(const Composed& more) {
    text_ += more.text_;
    return *this;
  }
  friend Composed operator+(Composed first, const Composed& more) { return first += more; }

 private:
  friend Composed Compose(std::initializer_list<Piece> pieces);
  std::wstring text_;
};

// `pieces` as Line would write them, without the time in front and the line's end.
Composed Compose(std::initializer_list<Piece> pieces);

// Whether a log is being written.
bool Active() noexcept;

// Writes one line made of `pieces`.
void Line(std::initializer_list<Piece> pieces) noexcept;

// Milliseconds since the run started; 0 while no log is open.
std::uint32_t Now() noexcept;

// Counts one target of the run for the summary line: gone (or never there), or left behind.
void Target(bool gone) noexcept;

// The final path (GetFinalPathNameByHandleW, normalized, with the drive's letter) that the log
// named by the full path `fullPath` (GetFullPathNameW's) has when no link is on its way:
// "\\?\X:\..." for a drive path, "\\?\UNC\server\share\..." for a share. Empty for any
// other form (a device, "\\.\", "\\?\GLOBALROOT", none at all): no log is opened there.
std::wstring FinalPathOfLog(const std::wstring& fullPath);

// The log file of one run. Opening it installs it as the log that the functions above write;
// it is flushed and closed at Finish, or closed when the object goes.
class RunLog {
 public:
  RunLog() noexcept = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Marks the start of the run, from which lines count their milliseconds.
  void Start() noexcept;
  // Creates `path`, or replaces the file there, but only a file that is nothing else: the handle
  // that it writes through must have `path`'s final path (FinalPathOfLog of its full path), a
  // plain file with one name. A link at the name or on the way, a second name of the file, a
  // folder or a path that ends elsewhere means no log, and a file that this open created there
  // is deleted again through its handle; a file that was there is never changed.
  void Open(const std::wstring& path) noexcept;
  // Creates a new file "lornavesk_cleanup-<date>-<time>-<n>.log" in the user's temporary
  // folder, never opening an existing name or a link: a taken name moves on to the next n.
  void OpenInTemporaryFolder() noexcept;
  // The summary and the exit code; then flushes and closes the file. `summary`, when given,
  // replaces the summary of a run's removals (a check removes nothing; a run stopped part way
  // says so).
  void Finish(int exitCode, const char* summary = nullptr) noexcept;

 private:
  bool Install(platform::UniqueFile file) noexcept;
};

}  // namespace kelvo::utilities::log
