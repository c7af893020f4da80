// Reading a small ini file (Firefox's profiles.ini) the way Windows' profile functions read it,
// in the encodings that its writers use.
//
// GetPrivateProfileStringW reads a file without a byte-order mark in the ANSI code page, so a
// file written in UTF-8 (as Firefox writes profiles.ini, on every platform) loses its non-ASCII
// names. Here the bytes are read through a handle and decoded first: UTF-16 by its byte-order
// mark; else, past a UTF-8 byte-order mark when there is one (never part of the text, as the
// profile functions skip it too), UTF-8 when the bytes are valid UTF-8, else the ANSI code page
// (through MultiByteToWideChar, as Windows would). The text is then parsed by the rules that
// GetPrivateProfileStringW follows, so that on every file that it reads right the answer is its
// answer:
// - a line is cut at "\n" (at "\r" only where no "\n" follows), and blanks at both of its ends
//   are dropped;
// - "[name]" starts a section whose name runs to the line's last "]", as it stands;
// - any other line is a key: its name runs to the first "=" and its value follows it, blanks
//   around both dropped; a line without "=" is a key without a value. Comment lines (";") are
//   keys whose names start with ";", which no lookup names;
// - a lookup takes the first section and, in it, the first key of the name, names compared
//   without regard to case;
// - one pair of matching quotes (" or ') around a value is dropped, and the value is cut to the
//   caller's buffer.
//
// The file may come from a user other than the one that runs us, so reading it costs time in
// proportion to its size, whatever it holds: each line end is found once, and sections and keys
// are found through ordered indexes of their names (no hash that crafted names could crowd into
// one bucket).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utilities/platform/files.h"

namespace kelvo::utilities::system {

// How a file's bytes were decoded.
// kAnsiAfterBom: a UTF-8 byte-order mark followed by bytes that are not UTF-8, read in the ANSI
// code page without the mark.
enum class IniEncoding { kUtf16Le, kUtf16Be, kUtf8WithBom, kUtf8, kAnsi, kAnsiAfterBom };

// The text of `bytes`, and how it was read.
std::wstring DecodeIniText(const std::vector<std::uint8_t>& bytes, IniEncoding& encoding);

// The name of an encoding for the log: "UTF-16", "UTF-8 with BOM", ...
const char* DescribeEncoding(IniEncoding encoding);

class IniFile {
 public:
  static IniFile Parse(const std::wstring& text);

  // GetPrivateProfileStringW's answer with a buffer of `bufferUnits` units and the empty
  // default: the value with one pair of surrounding quotes dropped, cut to `bufferUnits - 1`
  // units; empty text when the section, the key or its value is missing.
  std::wstring Value(const std::wstring& section, const std::wstring& key,
                     std::size_t bufferUnits) const;

  // A buffer that takes any value whole.
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

  // The sections' names, in the file's order, repeated ones once (the first counts).
  std::vector<std::wstring> SectionNames() const;

 private:
  // The indexes are keyed by names with their ASCII letters folded (text/compare.h), so that two
  // names are one key exactly when EqualsNoCase takes them as the same.
  // A section's keys, the first of each name only; nullopt for a line without "=".
  using Keys = std::map<std::wstring, std::optional<std::wstring>>;
  struct Section {
    std::wstring name;
    Keys keys;
  };
  // The sections in the file's order, the first of each name only (later ones of the same name
  // are never looked at); keys before the first section belong to none.
  std::vector<Section> sections_;
  // Where each name's section is in `sections_`.
  std::map<std::wstring, std::size_t> index_;
};

// The same text as Firefox's own parser reads it (its profile list is read by that parser, on
// every platform), which differs from the profile functions' rules:
// - the text ends at its first NUL; a UTF-16 big-endian file, whose second byte is NUL to a reader
//   of bytes, holds nothing;
// - a line is cut at every "\r" and "\n"; one that starts with "#" or ";" is a comment; spaces
//   and tabs before its first character are dropped, and nothing else;
// - "[name]" starts a section named by what lies between "[" and the first "]" that follows
//   something else, as it stands; anything but spaces and tabs after that "]" makes the line no
//   section, and the keys that follow it belong to none;
// - any other line is a key: its name runs to the first "=" and its value is the rest of the
//   line, blanks and quotes included; a line without "=", or with nothing before it, is nothing;
// - sections of one name are one section, a later key overwrites an earlier one of its name, and
//   names are compared as they stand.
// Reading costs time in proportion to the text, as above.
class FirefoxIniFile {
 public:
  // `encoding` is how DecodeIniText read the bytes that gave `text`.
  static FirefoxIniFile Parse(const std::wstring& text, IniEncoding encoding);

  // The value of `key` in `section`, whole; nullopt when the section or the key is missing.
  std::optional<std::wstring> Value(const std::wstring& section, const std::wstring& key) const;

 private:
  std::map<std::wstring, std::map<std::wstring, std::wstring>> sections_;
};

// What reading a file gave.
enum class FileRead {
  kRead,      // the bytes are all there
  kMissing,   // no such file or folder on the way
  kTooLarge,  // larger than the limit: not read
  kFailed,    // any other error, in `error`
};

// The whole content of the file `path`, of at most `limit` bytes, read through a handle that
// shares reading, writing and deletion with others, opened with SECURITY_SQOS_PRESENT |
// SECURITY_IDENTIFICATION (a named pipe's server at that name may identify us, not act as us).
FileRead ReadSmallFile(const std::wstring& path, std::size_t limit,
                       std::vector<std::uint8_t>& bytes, std::uint32_t& error);

// The same from a file that the caller opened (for reading, as above): its size is asked, and
// that many bytes at most are read, into one buffer of that size, however few each read gives
// (the time is linear in the size). Never kMissing.
FileRead ReadSmallFile(const platform::UniqueFile& file, std::size_t limit,
                       std::vector<std::uint8_t>& bytes, std::uint32_t& error);

// How ReadSmallFile opens a file (CreateFileW, OPEN_EXISTING), for a caller that opens it.
inline constexpr std::uint32_t kSmallFileAccess = platform::kGenericRead;
inline constexpr std::uint32_t kSmallFileShare =
    platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete;
inline constexpr std::uint32_t kSmallFileFlags =
    platform::kSecuritySqosPresent | platform::kSecurityIdentification;

// The most that an ini file of ours may hold: Firefox's profiles.ini is a few hundred bytes.
inline constexpr std::size_t kIniFileLimit = 1024 * 1024;

}  // namespace kelvo::utilities::system
