/*
 * Converts between UTF-16 and the generalised UTF-8 by hand. ToNarrow joins each high-then-low
 * surrogate pair into one code point and encodes every other unit, lone surrogates included, by
 * its own value. ToWide decodes each sequence with DecodeSequence, splits values above U+FFFF back
 * into pairs with AppendUnits, and writes U+FFFD for a byte that starts no valid sequence.
 */
#include "utilities/text/text_conversion.h"

#include <cstddef>
#include <cstdint>

namespace kelvo::utilities::text {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The value is at most 0x10FFFF here; a lone surrogate such as 0xD800 takes the three-byte branch.
void AppendEncoded(std::string& out, std::uint32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

void AppendUnits(std::wstring& out, std::uint32_t value) {
  if (value < 0x10000) {
    out.push_back(static_cast<wchar_t>(value));
  } else {
    value -= 0x10000;
    // For example, 0x1F600 less 0x10000 is 0xF600, which gives D800 + 0x3D = D83D and DC00 + 0x200
    // = DE00.
    out.push_back(static_cast<wchar_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
  }
}

// Decodes one sequence at `text[i]`; returns its length, or 0 when it is not valid.
std::size_t DecodeSequence(const std::string& text, std::size_t i, std::uint32_t& value) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  // C0 and C1 are refused because they could only start an over-long two-byte form, and F5 and
  // above are refused because they could only give values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // This is checked before any continuation byte is read, so a sequence cut off at the end never
  // reads past text.size().
  if (text.size() - i < length) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (!IsContinuation(byte(k))) {
      return 0;
    }
    value = (value << 6) | (byte(k) & 0x3F);
  }
  // The minimum refuses over-long forms: E0 80 80 decodes to 0, which is below 0x800. The upper
  // bound refuses F4 90 80 80, which is 0x110000. Surrogate values such as ED A0 80 (0xD800) pass,
  // so the lone surrogates that ToNarrow writes read back.
  if (value < minimum || value > 0x10FFFF) {
    return 0;
  }
  return length;
}

}  // namespace

std::string ToNarrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The mask keeps only the unit's 16 bits, even where wchar_t is wider than 16 bits.
    const std::uint32_t unit = static_cast<std::uint32_t>(text[i]) & 0xFFFF;
    if (IsHighSurrogate(unit) && i + 1 < text.size()) {
      const std::uint32_t next = static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF;
      if (IsLowSurrogate(next)) {
        // For example, D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendEncoded(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendEncoded(out, unit);
  }
  return out;
}

std::wstring ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    std::uint32_t value = 0;
    const std::size_t length = DecodeSequence(text, i, value);
    // Only the lead byte is replaced and skipped, so the bytes after it are tried again as leads;
    // each stray continuation byte gives its own U+FFFD.
    if (length == 0) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    AppendUnits(out, value);
    i += length;
  }
  return out;
}

}  // namespace kelvo::utilities::text
