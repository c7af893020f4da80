// What the fake machine's doors share: path parsing as Win32 does it, the texts of logged
// arguments, and the values that the fake's system libraries have.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "utilities/platform/values.h"
#include "utilities/text/compare.h"

namespace kelvo::testing::fakes {

namespace os = kelvo::utilities::platform;

inline constexpr os::Module kKernel32 = 0x7ff10000;
inline constexpr os::Procedure kGetNativeSystemInfo = 0x7ff10100;
inline constexpr os::Procedure kSetDefaultDllDirectories = 0x7ff10200;
inline constexpr os::Procedure kSetProcessMitigationPolicy = 0x7ff10300;
inline constexpr os::Module kShell32 = 0x7fe20000;
inline constexpr os::Procedure kSHGetSpecialFolderPathW = 0x7fe20100;
inline const std::wstring kSystem32 = L"C:\\Windows\\system32";
inline constexpr std::uint32_t kFirstProcessId = 6000;  // the first started process's ID
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorModNotFound = 126;
inline constexpr std::uint32_t kErrorProcNotFound = 127;
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;
inline constexpr std::uint32_t kErrorNotOwner = 288;
inline constexpr std::uint32_t kErrorFailed =
    os::kErrorAccessDenied;  // what an injected failure gives
inline constexpr int kMostLinksFollowed = 32;
// No Windows path is longer than this many units.
inline constexpr std::size_t kLongestPath = 32768;

inline const std::wstring kExtended = L"\\\\?\\";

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

inline std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  }
  return text;
}

inline std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  }
  return text;
}

using utilities::text::StartsWith;

inline std::wstring Number(std::uint64_t value) { return std::to_wstring(value); }

inline std::wstring Hex(std::uint64_t value) {
  std::wostringstream out;
  out << L"0x" << std::hex << value;
  return out.str();
}

inline std::wstring HandleText(os::Handle handle) { return L"h" + Number(handle); }

inline std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

inline std::wstring RootText(os::RegKey root) {
  if (root == os::kHkeyLocalMachine) return L"HKLM";
  if (root == os::kHkeyCurrentUser) return L"HKCU";
  if (root == os::kHkeyUsers) return L"HKU";
  return HandleText(root);
}

inline std::vector<std::wstring> SplitPath(const std::wstring& text) {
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

inline std::wstring Join(const std::vector<std::wstring>& parts) {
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

// Whether Windows refuses `part` as a name (ERROR_INVALID_NAME): it holds a character that no
// name may hold.
inline bool IsInvalidName(const std::wstring& part) {
  return part.find_first_of(L"<>\"|?*:") != std::wstring::npos;
}

// Win32 parsing: "/" is a separator, repeated separators count once, "." and ".." are resolved,
// relative paths are taken from C:\. A path in the "\\?\" form is taken literally and must
// already be normal. A name with a character that no name may hold is refused.
inline std::optional<ParsedPath> ParseWin32(const std::wstring& path, std::uint32_t& error) {
  if (path.empty()) {
    error = os::kErrorPathNotFound;
    return std::nullopt;
  }
  ParsedPath parsed;
  if (StartsWith(path, kExtended)) {
    std::vector<std::wstring> parts = SplitPath(path.substr(kExtended.size()));
    if (parts.empty() || parts[0].size() != 2 || parts[0][1] != L':') {
      error = os::kErrorInvalidName;
      return std::nullopt;
    }
    parsed.root = Upper(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::wstring& part = parts[i];
      const bool lastAndEmpty = i + 1 == parts.size() && part.empty();
      if (lastAndEmpty) continue;
      if (part.empty() || part == L"." || part == L".." || part.find(L'/') != std::wstring::npos ||
          IsInvalidName(part)) {
        error = os::kErrorInvalidName;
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
    if (IsInvalidName(part)) {
      error = os::kErrorInvalidName;
      return std::nullopt;
    }
    parsed.parts.push_back(part);
  }
  return parsed;
}

// Where a link at `link` points: its target as stored when that is absolute ("C:\...", "\\?\..."
// or rooted "\..."), else (as a symbolic link may hold) the target taken from the link's folder.
inline std::wstring LinkTargetPath(const ParsedPath& link, const std::wstring& target) {
  const bool absolute = (target.size() >= 2 && target[1] == L':') ||
                        (!target.empty() && (target[0] == L'\\' || target[0] == L'/'));
  if (absolute) return target;
  ParsedPath folder = link;
  if (!folder.parts.empty()) folder.parts.pop_back();
  return folder.Display() + L"\\" + target;
}

// Parses a path for a file operation: outside the "\\?\" form, Windows refuses paths longer
// than MAX_PATH - 1 units.
inline std::optional<ParsedPath> ParseForFileOp(const std::wstring& path, std::uint32_t& error) {
  if (!StartsWith(path, kExtended) && path.size() >= os::kMaxPath) {
    error = os::kErrorFilenameExcedRange;
    return std::nullopt;
  }
  return ParseWin32(path, error);
}

// Erases `key` and every entry below it from a map keyed by canonical "\\"-separated paths.
template <typename Map>
inline void EraseWithDescendants(Map& map, const std::wstring& key) {
  const std::wstring prefix = key + L"\\";
  map.erase(key);
  for (auto it = map.lower_bound(prefix); it != map.end() && StartsWith(it->first, prefix);) {
    it = map.erase(it);
  }
}

inline std::wstring ParentKey(const std::wstring& key) {
  const std::size_t separator = key.rfind(L'\\');
  return separator == std::wstring::npos ? std::wstring() : key.substr(0, separator);
}

inline std::wstring NameOf(const std::wstring& path) {
  const std::size_t separator = path.rfind(L'\\');
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

inline std::wstring Trim(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  const std::size_t last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

// The value of `key` in `section` of an INI text, as GetPrivateProfileString finds it.
inline std::optional<std::wstring> IniValue(const std::wstring& content,
                                            const std::wstring& section, const std::wstring& key) {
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

}  // namespace kelvo::testing::fakes
