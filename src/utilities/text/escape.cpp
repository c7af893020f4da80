#include "utilities/text/escape.h"

#include <cstddef>
#include <cstdint>

namespace kelvo::utilities::text {
namespace {

constexpr std::wstring_view kOpen = L"<U+";
constexpr std::size_t kDigits = 4;
constexpr wchar_t kHex[] = L"0123456789ABCDEF";

std::uint32_t Unit(wchar_t c) { return static_cast<std::uint32_t>(c); }
bool IsHigh(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsControl(std::uint32_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

void AppendForm(std::wstring& out, std::uint32_t unit) {
  out += kOpen;
  for (std::size_t shift = 4 * kDigits; shift > 0; shift -= 4) {
    out += kHex[(unit >> (shift - 4)) & 0xF];
  }
  out += L'>';
}

// The value of the upper-case hex digit `c`, or -1.
int Digit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return static_cast<int>(c - L'0');
  if (c >= L'A' && c <= L'F') return static_cast<int>(c - L'A') + 10;
  return -1;
}

}  // namespace

std::wstring Escape(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = Unit(text[i]);
    if (IsHigh(unit) && i + 1 < text.size() && IsLow(Unit(text[i + 1]))) {
      out += text[i];
      out += text[++i];
    } else if (IsControl(unit) || IsHigh(unit) || IsLow(unit) || unit == L'<') {
      AppendForm(out, unit);
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::wstring> Unescape(std::wstring_view written) {
  std::wstring out;
  out.reserve(written.size());
  std::size_t i = 0;
  while (i < written.size()) {
    if (written[i] != L'<') {
      out += written[i++];
      continue;
    }
    if (written.substr(i, kOpen.size()) != kOpen ||
        written.size() - i < kOpen.size() + kDigits + 1 ||
        written[i + kOpen.size() + kDigits] != L'>') {
      return std::nullopt;
    }
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < kDigits; ++k) {
      const int digit = Digit(written[i + kOpen.size() + k]);
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    out += static_cast<wchar_t>(unit);
    i += kOpen.size() + kDigits + 1;
  }
  // Only the text that Escape gives reads back: anything else (a control character as it is, a
  // form for a character that stays as it is, two forms for a valid pair) is refused.
  if (Escape(out) != written) return std::nullopt;
  return out;
}

}  // namespace kelvo::utilities::text
