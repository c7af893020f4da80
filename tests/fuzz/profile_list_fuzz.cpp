// The profile-list reader on hostile files: the file read from the fake machine, decoded
// (UTF-16 by its mark; past a UTF-8 mark, if any, UTF-8, else the ANSI code page) and parsed,
// as the every-user run reads another user's profiles.ini.
//
// The input's first byte says how the rest makes the file:
// - below 0xF8: the rest is the file;
// - 0xF8 + s: the rest is a pattern, repeated up to the reader's limit shifted right by s (1 MiB
//   for s = 0), every "#" in a copy replaced by the copy's number. So a few bytes make a file of
//   CR alone, or of tens of thousands of sections with names of their own, and the per-input
//   time limit that the test sets catches a reader whose cost grows faster than the file.
// Every file: no crash, no undefined behaviour, no handle left open, the decoding gives back its
// bytes, no section listed twice under names that differ in case only, and names found in any
// case. Files of a few thousand units: every answer as a plain model of the rules gives it, for
// the profile functions' rules and for Firefox's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/firefox_extension.h"
#include "fake/fake_machine.h"
#include "fuzz/require.h"
#include "utilities/system/ini_file.h"

namespace {

namespace os = kelvo::utilities::platform;
namespace sys = kelvo::utilities::system;
using kelvo::testing::FakeMachine;

using kelvo::testing::Require;

constexpr std::uint8_t kPattern = 0xF8;

std::vector<std::uint8_t> FileOf(const std::uint8_t* data, std::size_t size) {
  if (data[0] < kPattern) return std::vector<std::uint8_t>(data + 1, data + size);
  const std::vector<std::uint8_t> pattern(data + 1, data + size);
  const std::size_t limit = sys::kIniFileLimit >> (data[0] - kPattern);
  std::vector<std::uint8_t> file;
  file.reserve(limit);
  for (std::size_t copy = 0; !pattern.empty(); ++copy) {
    const std::string number = std::to_string(copy);
    std::size_t length = 0;
    for (const std::uint8_t byte : pattern) length += byte == '#' ? number.size() : 1;
    if (file.size() + length > limit) break;
    for (const std::uint8_t byte : pattern) {
      if (byte == '#') {
        file.insert(file.end(), number.begin(), number.end());
      } else {
        file.push_back(byte);
      }
    }
  }
  return file;
}

// --- The decoding, checked by encoding the text again.

void AppendUtf8(std::vector<std::uint8_t>& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
}

// Whether `bytes` from `start` are well-formed UTF-8, by the table of well-formed byte sequences
// in the Unicode standard (no overlong forms, no surrogates, nothing past U+10FFFF).
bool WellFormedUtf8(const std::vector<std::uint8_t>& bytes, std::size_t start) {
  for (std::size_t i = start; i < bytes.size();) {
    const std::uint8_t lead = bytes[i];
    std::size_t count = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead <= 0x7F) {
      count = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      count = 2;
    } else if (lead == 0xE0) {
      count = 3;
      low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      count = 3;
    } else if (lead == 0xED) {
      count = 3;
      high = 0x9F;
    } else if (lead == 0xF0) {
      count = 4;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      count = 4;
    } else if (lead == 0xF4) {
      count = 4;
      high = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - i < count) return false;
    if (count > 1 && (bytes[i + 1] < low || bytes[i + 1] > high)) return false;
    for (std::size_t k = 2; k < count; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += count;
  }
  return true;
}

sys::IniEncoding ExpectedEncoding(const std::vector<std::uint8_t>& file) {
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE) return sys::IniEncoding::kUtf16Le;
  if (file.size() >= 2 && file[0] == 0xFE && file[1] == 0xFF) return sys::IniEncoding::kUtf16Be;
  const bool mark = file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF;
  // The mark is skipped before any decoding: past it, bytes that are not UTF-8 are ANSI.
  if (!WellFormedUtf8(file, mark ? 3 : 0)) {
    return mark ? sys::IniEncoding::kAnsiAfterBom : sys::IniEncoding::kAnsi;
  }
  return mark ? sys::IniEncoding::kUtf8WithBom : sys::IniEncoding::kUtf8;
}

// The encoding as the marks and the bytes say, and the text encoded again gives the bytes.
void CheckDecoding(const std::vector<std::uint8_t>& file, sys::IniEncoding encoding,
                   const std::wstring& text) {
  Require(encoding == ExpectedEncoding(file), "the encoding by the marks and the bytes");
  std::vector<std::uint8_t> again;
  switch (encoding) {
    case sys::IniEncoding::kUtf16Le:
    case sys::IniEncoding::kUtf16Be: {
      const bool big = encoding == sys::IniEncoding::kUtf16Be;
      again.assign(file.begin(), file.begin() + 2);
      for (const wchar_t unit : text) {
        Require(static_cast<std::uint32_t>(unit) <= 0xFFFF, "UTF-16 gives 16-bit units");
        const auto high = static_cast<std::uint8_t>(static_cast<std::uint32_t>(unit) >> 8);
        const auto low = static_cast<std::uint8_t>(unit & 0xFF);
        again.push_back(big ? high : low);
        again.push_back(big ? low : high);
      }
      if (file.size() % 2 == 1) again.push_back(file.back());  // a last odd byte is dropped
      break;
    }
    case sys::IniEncoding::kUtf8WithBom:
    case sys::IniEncoding::kUtf8:
      if (encoding == sys::IniEncoding::kUtf8WithBom) again = {0xEF, 0xBB, 0xBF};
      for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<std::uint32_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
          c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
        }
        AppendUtf8(again, c);
      }
      break;
    case sys::IniEncoding::kAnsi:
    case sys::IniEncoding::kAnsiAfterBom:
      // The fake machine's ANSI code page is Latin-1: a unit for each byte after the mark, none
      // for the mark (the text never starts with "\u00EF\u00BB\u00BF").
      if (encoding == sys::IniEncoding::kAnsiAfterBom) again = {0xEF, 0xBB, 0xBF};
      for (const wchar_t unit : text) {
        Require(static_cast<std::uint32_t>(unit) <= 0xFF, "Latin-1 gives a byte's units");
        again.push_back(static_cast<std::uint8_t>(unit));
      }
      break;
  }
  Require(again == file, "the text gives back the file's bytes");
}

// --- The rules of the profile functions, written plainly: every section and key kept in order,
// looked up one by one.

bool Blank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r' ||
         c == 0x1A;
}

std::wstring Trimmed(const std::wstring& text) {
  std::wstring out = text;
  while (!out.empty() && Blank(out.back())) out.pop_back();
  std::size_t lead = 0;
  while (lead < out.size() && Blank(out[lead])) ++lead;
  return out.substr(lead);
}

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }
wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::wstring InCase(const std::wstring& name, bool upper) {
  std::wstring out = name;
  for (wchar_t& c : out) c = upper ? Upper(c) : Lower(c);
  return out;
}

struct ModelKey {
  std::wstring name;
  bool hasValue;
  std::wstring value;
};
struct ModelSection {
  bool named;  // false for the keys before the first section
  std::wstring name;
  std::vector<ModelKey> keys;
};

// Lines end at "\n"; after the last "\n", at "\r".
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  const std::size_t last = text.rfind(L'\n');
  std::wstring line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ends = last != std::wstring::npos && i <= last ? text[i] == L'\n' : text[i] == L'\r';
    if (ends) {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(text[i]);
    }
  }
  lines.push_back(line);
  return lines;
}

std::vector<ModelSection> Model(const std::wstring& text) {
  std::vector<ModelSection> sections{ModelSection{false, L"", {}}};
  for (const std::wstring& raw : Lines(text)) {
    const std::wstring line = Trimmed(raw);
    if (line.empty()) continue;
    std::size_t close = std::wstring::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == L']') close = i;
    }
    if (line[0] == L'[' && close != std::wstring::npos) {
      sections.push_back(ModelSection{true, line.substr(1, close - 1), {}});
      continue;
    }
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) {
      sections.back().keys.push_back(ModelKey{line, false, L""});
    } else {
      sections.back().keys.push_back(
          ModelKey{Trimmed(line.substr(0, equals)), true, Trimmed(line.substr(equals + 1))});
    }
  }
  return sections;
}

std::wstring ModelValue(const std::vector<ModelSection>& sections, const std::wstring& section,
                        const std::wstring& key, std::size_t bufferUnits) {
  if (bufferUnits == 0) return L"";
  for (const ModelSection& s : sections) {
    if (!s.named || !SameName(s.name, Trimmed(section))) continue;
    for (const ModelKey& k : s.keys) {
      if (!SameName(k.name, Trimmed(key))) continue;
      if (!k.hasValue) return L"";
      std::wstring value = k.value;
      const std::size_t nul = value.find(L'\0');
      if (nul != std::wstring::npos) value.resize(nul);
      const bool quoted = value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
                          value.back() == value.front();
      if (quoted) value = value.substr(1, value.size() - 2);
      return value.substr(0, bufferUnits - 1);
    }
    return L"";  // the first section of the name only
  }
  return L"";
}

// The text up to which the model is asked every question.
constexpr std::size_t kModelUnits = 2048;

void CompareWithModel(const sys::IniFile& list, const std::wstring& text, std::size_t buffer) {
  const std::vector<ModelSection> sections = Model(text);
  std::vector<std::wstring> names;
  for (const ModelSection& s : sections) {
    if (!s.named) continue;
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](const std::wstring& name) { return SameName(name, s.name); });
    if (!seen) names.push_back(s.name);
  }
  Require(list.SectionNames() == names, "the sections' names, in order, each once");

  const std::vector<std::wstring> common = {L"Path", L"IsRelative", L"Name", L"Default", L""};
  for (const ModelSection& s : sections) {
    std::vector<std::wstring> keys = common;
    for (const ModelKey& k : s.keys) keys.push_back(k.name);
    for (const std::wstring& key : keys) {
      const std::wstring asked[][2] = {
          {s.name, key},
          {InCase(s.name, true), InCase(key, false)},
          {L" \t" + s.name + L"\x1A", L"\v" + key + L" "},
      };
      for (const auto& [section, name] : asked) {
        Require(list.Value(section, name, os::kMaxPath) ==
                    ModelValue(sections, section, name, os::kMaxPath),
                "every answer as the model gives it");
      }
      Require(list.Value(s.name, key, buffer) == ModelValue(sections, s.name, key, buffer),
              "every answer cut to a small buffer as the model cuts it");
      Require(list.Value(s.name, key, 0).empty(), "nothing in no buffer");
    }
  }
}

// --- Firefox's rules, written plainly: every line kept, the last key of a name in any section of
// the name wins.

struct FirefoxKey {
  std::wstring section;
  std::wstring name;
  std::wstring value;
};

std::vector<FirefoxKey> FirefoxModel(const std::wstring& text, sys::IniEncoding encoding) {
  std::vector<FirefoxKey> keys;
  if (encoding == sys::IniEncoding::kUtf16Be) return keys;
  std::vector<std::wstring> lines{L""};
  for (const wchar_t c : text) {
    if (c == L'\0') break;
    if (c == L'\r' || c == L'\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  bool inSection = false;
  std::wstring section;
  for (const std::wstring& raw : lines) {
    if (!raw.empty() && (raw[0] == L'#' || raw[0] == L';')) continue;
    std::wstring line = raw;
    while (!line.empty() && (line[0] == L' ' || line[0] == L'\t')) line.erase(0, 1);
    if (line.empty()) continue;
    if (line[0] == L'[') {
      std::size_t close = 1;
      while (close < line.size() && line[close] == L']') ++close;
      const bool empty = close == line.size();
      while (close < line.size() && line[close] != L']') ++close;
      bool junk = false;
      for (std::size_t k = close + 1; k < line.size(); ++k) {
        if (line[k] != L' ' && line[k] != L'\t') junk = true;
      }
      inSection = !empty && !junk;
      section = line.substr(1, close - 1);
      continue;
    }
    const std::size_t equals = line.find(L'=');
    if (!inSection || equals == std::wstring::npos || equals == 0) continue;
    keys.push_back(FirefoxKey{section, line.substr(0, equals), line.substr(equals + 1)});
  }
  return keys;
}

void CompareWithFirefoxModel(const sys::FirefoxIniFile& list, const std::wstring& text,
                             sys::IniEncoding encoding) {
  const std::vector<FirefoxKey> keys = FirefoxModel(text, encoding);
  for (const FirefoxKey& key : keys) {
    std::optional<std::wstring> last;
    for (const FirefoxKey& other : keys) {
      if (other.section == key.section && other.name == key.name) last = other.value;
    }
    Require(list.Value(key.section, key.name) == last, "every key as Firefox's model gives it");
  }
}

// What holds for a file of any size.
void CheckAnySize(const sys::IniFile& list) {
  const std::vector<std::wstring> names = list.SectionNames();
  std::vector<std::wstring> folded;
  folded.reserve(names.size());
  for (const std::wstring& name : names) folded.push_back(InCase(name, false));
  std::sort(folded.begin(), folded.end());
  Require(std::adjacent_find(folded.begin(), folded.end()) == folded.end(),
          "no name listed twice in any case");
  for (const std::wstring& name : names) {
    const std::wstring path = list.Value(name, L"Path", os::kMaxPath);
    Require(path.size() < os::kMaxPath, "a value is cut to the buffer");
    Require(list.Value(InCase(name, true), L"PATH", os::kMaxPath) == path,
            "a listed section is found in any case");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::vector<std::uint8_t> file = FileOf(data, size);
  Require(file.size() <= sys::kIniFileLimit, "the file fits the reader's limit");

  FakeMachine fake;
  const os::ScopedMachine scope(fake.Doors());
  const std::wstring path = L"C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Firefox\\profiles.ini";
  fake.AddFile(path, kelvo::testing::FileBytes(file));
  const std::optional<kelvo::driver::ProfileList> list = kelvo::driver::ReadProfileList(path);
  Require(list.has_value(), "a file within the limit is read");
  Require(fake.OpenKernelHandles() == 0, "no handle left open");

  sys::IniEncoding encoding = sys::IniEncoding::kUtf8;
  const std::wstring text = sys::DecodeIniText(file, encoding);
  CheckDecoding(file, encoding, text);
  CheckAnySize(list->windows);
  if (text.size() <= kModelUnits) {
    // A buffer of a few units as well, cutting values short.
    CompareWithModel(list->windows, text, 1 + data[size - 1] % 8);
    CompareWithFirefoxModel(list->firefox, text, encoding);
  }
  // The profiles that Firefox loads, each with the Path that its section holds.
  for (const kelvo::driver::ProfileFolderRead& read :
       kelvo::driver::FirefoxProfileFolders(list->firefox, L"C:\\F\\")) {
    Require(list->firefox.Value(read.section, L"Path") == read.path, "a loaded profile's Path");
  }
  return 0;
}
