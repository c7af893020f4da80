#include "utilities/system/ini_file.h"

#include <algorithm>

#include "utilities/platform/machine.h"
#include "utilities/text/compare.h"

namespace kelvo::utilities::system {
namespace {

namespace os = kelvo::utilities::platform;

constexpr std::uint32_t kCodePageAnsi = 0;  // CP_ACP

// The blanks that the profile functions drop: white space and the old end-of-file mark.
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1A; }

std::wstring_view Trim(std::wstring_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The key of a name in the indexes: its ASCII letters folded.
std::wstring Folded(std::wstring_view name) {
  std::wstring folded(name);
  for (wchar_t& c : folded) c = text::FoldCase(c);
  return folded;
}

void AppendCodePoint(std::wstring& text, std::uint32_t c) {
  if (c < 0x10000) {
    text.push_back(static_cast<wchar_t>(c));
  } else {
    c -= 0x10000;
    text.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    text.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Strict UTF-8 from `start`: no overlong forms, no surrogates, nothing past U+10FFFF. nullopt
// when the bytes are not UTF-8.
std::optional<std::wstring> DecodeUtf8(const std::vector<std::uint8_t>& bytes, std::size_t start) {
  std::wstring text;
  text.reserve(bytes.size() - start);
  std::size_t i = start;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      text.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t c = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1Fu;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0Fu;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07u;
      least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    AppendCodePoint(text, c);
    i += length;
  }
  return text;
}

std::wstring DecodeUtf16(const std::vector<std::uint8_t>& bytes, bool bigEndian) {
  std::wstring text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const unsigned high = bigEndian ? bytes[i] : bytes[i + 1];
    const unsigned low = bigEndian ? bytes[i + 1] : bytes[i];
    text.push_back(static_cast<wchar_t>((high << 8) | low));
  }
  return text;
}

}  // namespace

std::wstring DecodeIniText(const std::vector<std::uint8_t>& bytes, IniEncoding& encoding) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    encoding = IniEncoding::kUtf16Le;
    return DecodeUtf16(bytes, false);
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    encoding = IniEncoding::kUtf16Be;
    return DecodeUtf16(bytes, true);
  }
  // A UTF-8 byte-order mark is no text, whatever follows it: the profile functions skip it too.
  const bool utf8Mark =
      bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
  if (std::optional<std::wstring> text = DecodeUtf8(bytes, utf8Mark ? 3 : 0)) {
    encoding = utf8Mark ? IniEncoding::kUtf8WithBom : IniEncoding::kUtf8;
    return *std::move(text);
  }
  encoding = utf8Mark ? IniEncoding::kAnsiAfterBom : IniEncoding::kAnsi;
  if (!utf8Mark) return os::Os().system.MultiByteToWideChar(kCodePageAnsi, bytes);
  return os::Os().system.MultiByteToWideChar(
      kCodePageAnsi, std::vector<std::uint8_t>(bytes.begin() + 3, bytes.end()));
}

const char* DescribeEncoding(IniEncoding encoding) {
  switch (encoding) {
    case IniEncoding::kUtf16Le:
      return "UTF-16";
    case IniEncoding::kUtf16Be:
      return "UTF-16 big-endian";
    case IniEncoding::kUtf8WithBom:
      return "UTF-8 with BOM";
    case IniEncoding::kUtf8:
      return "UTF-8";
    case IniEncoding::kAnsi:
      return "the ANSI code page";
    case IniEncoding::kAnsiAfterBom:
      return "the ANSI code page after a UTF-8 byte-order mark (not valid UTF-8)";
  }
  return "?";
}

IniFile IniFile::Parse(const std::wstring& text) {
  constexpr std::size_t kNone = std::wstring_view::npos;
  IniFile file;
  const std::wstring_view all(text);
  // The section that takes the keys that follow: none before the first section, nor in a section
  // whose name came before (its first counts).
  std::size_t current = kNone;
  // The next "\n" at or after the line's start. Looked for again only once the lines have passed
  // it, so that each "\n" is found once; with none left, "\r" ends the lines.
  std::size_t newline = all.find(L'\n');
  std::size_t start = 0;
  while (start < all.size()) {
    if (newline != kNone && newline < start) newline = all.find(L'\n', start);
    std::size_t end = newline != kNone ? newline : all.find(L'\r', start);
    if (end == kNone) end = all.size();
    const std::wstring_view line = Trim(all.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == L'[') {
      const std::size_t close = line.rfind(L']');
      if (close != kNone) {
        const std::wstring_view name = line.substr(1, close - 1);
        const auto [at, added] = file.index_.try_emplace(Folded(name), file.sections_.size());
        current = added ? at->second : kNone;
        if (added) file.sections_.push_back(Section{std::wstring(name), {}});
        continue;
      }
    }
    if (current == kNone) continue;
    const std::size_t equals = line.find(L'=');
    const std::wstring_view name = equals == kNone ? line : Trim(line.substr(0, equals));
    const auto [at, added] = file.sections_[current].keys.try_emplace(Folded(name));
    if (added && equals != kNone) at->second = std::wstring(Trim(line.substr(equals + 1)));
  }
  return file;
}

std::wstring IniFile::Value(const std::wstring& section, const std::wstring& key,
                            std::size_t bufferUnits) const {
  if (bufferUnits == 0) return std::wstring();
  const auto named = index_.find(Folded(Trim(section)));
  if (named == index_.end()) return std::wstring();
  const Keys& keys = sections_[named->second].keys;
  const auto found = keys.find(Folded(Trim(key)));
  if (found == keys.end() || !found->second) return std::wstring();
  std::wstring value = found->second->substr(0, found->second->find(L'\0'));
  if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() > bufferUnits - 1) value.resize(bufferUnits - 1);
  return value;
}

std::vector<std::wstring> IniFile::SectionNames() const {
  std::vector<std::wstring> names;
  names.reserve(sections_.size());
  for (const Section& section : sections_) names.push_back(section.name);
  return names;
}

namespace {

// The blanks that Firefox's parser drops before a line and after a section's "]".
bool IsSpaceOrTab(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

FirefoxIniFile FirefoxIniFile::Parse(const std::wstring& text, IniEncoding encoding) {
  constexpr std::size_t kNone = std::wstring_view::npos;
  FirefoxIniFile file;
  if (encoding == IniEncoding::kUtf16Be) return file;
  std::wstring_view all(text);
  all = all.substr(0, all.find(L'\0'));
  // The section that takes the keys that follow; none before the first, nor after a line that
  // starts like a section but is none.
  std::map<std::wstring, std::wstring>* current = nullptr;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find_first_of(L"\r\n", start);
    if (end == kNone) end = all.size();
    std::wstring_view line = all.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == L'#' || line[0] == L';') continue;
    std::size_t first = 0;
    while (first < line.size() && IsSpaceOrTab(line[first])) ++first;
    line.remove_prefix(first);
    if (line.empty()) continue;
    if (line[0] == L'[') {
      // The "]" is looked for past any right behind the "[", which stay in the name; without
      // one, the name runs to the line's end.
      std::size_t begin = 1;
      while (begin < line.size() && line[begin] == L']') ++begin;
      const std::size_t close = std::min(line.find(L']', begin), line.size());
      bool junk = begin == line.size();
      for (std::size_t k = close + 1; k < line.size(); ++k) junk = junk || !IsSpaceOrTab(line[k]);
      current = junk ? nullptr : &file.sections_[std::wstring(line.substr(1, close - 1))];
      continue;
    }
    if (current == nullptr) continue;
    const std::size_t equals = line.find(L'=');
    if (equals == kNone || equals == 0) continue;  // a key needs a name
    (*current)[std::wstring(line.substr(0, equals))] = std::wstring(line.substr(equals + 1));
  }
  return file;
}

std::optional<std::wstring> FirefoxIniFile::Value(const std::wstring& section,
                                                  const std::wstring& key) const {
  const auto named = sections_.find(section);
  if (named == sections_.end()) return std::nullopt;
  const auto found = named->second.find(key);
  if (found == named->second.end()) return std::nullopt;
  return found->second;
}

FileRead ReadSmallFile(const std::wstring& path, std::size_t limit,
                       std::vector<std::uint8_t>& bytes, std::uint32_t& error) {
  bytes.clear();
  error = 0;
  // The file may be another user's, and its name a named pipe that they serve: the pipe's server
  // may identify us, never act as us.
  const os::UniqueFile file(os::Os().files.CreateFileW(path, kSmallFileAccess, kSmallFileShare,
                                                       os::kOpenExisting, kSmallFileFlags));
  if (!file.Valid()) {
    error = os::Os().files.GetLastError();
    return error == os::kErrorFileNotFound || error == os::kErrorPathNotFound ? FileRead::kMissing
                                                                              : FileRead::kFailed;
  }
  return ReadSmallFile(file, limit, bytes, error);
}

FileRead ReadSmallFile(const os::UniqueFile& file, std::size_t limit,
                       std::vector<std::uint8_t>& bytes, std::uint32_t& error) {
  bytes.clear();
  error = 0;
  std::uint64_t size = 0;
  if (!os::Os().files.GetFileSizeEx(file.Get(), size)) {
    error = os::Os().files.GetLastError();
    return FileRead::kFailed;
  }
  if (size > limit) return FileRead::kTooLarge;
  // One buffer, made once: each read asks for what is still missing at its end, and what comes
  // is copied once into `bytes`, whose room is reserved once too.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(size));
  bytes.reserve(chunk.size());
  while (bytes.size() < static_cast<std::size_t>(size)) {
    chunk.resize(static_cast<std::size_t>(size) - bytes.size());  // smaller: nothing is filled
    std::uint32_t read = 0;
    if (!os::Os().files.ReadFile(file.Get(), bytes.size(), chunk, read)) {
      error = os::Os().files.GetLastError();
      bytes.clear();
      return FileRead::kFailed;
    }
    if (read == 0) break;  // the file shrank meanwhile: what came is all there is
    const std::size_t came = std::min<std::size_t>(read, chunk.size());
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(came));
  }
  return FileRead::kRead;
}

}  // namespace kelvo::utilities::system
