// Conversions between UTF-16 text and 8-bit text: the command runner's spec, the log's lines.
//
// The 8-bit form is UTF-8, generalised so that an unpaired surrogate is carried too (as the
// three bytes that UTF-8 would give its value). So every UTF-16 string survives ToNarrow
// followed by ToWide unchanged, U+0000 to U+007F map to the byte of the same value, and every
// other character becomes bytes of 0x80 and above: only ";" itself ever gives the byte ";".
#pragma once

#include <string>

namespace kelvo::utilities::text {

// Each wchar_t is one UTF-16 code unit.
std::string ToNarrow(const std::wstring& text);

// Decodes what ToNarrow gives. A byte that starts no valid sequence becomes U+FFFD.
std::wstring ToWide(const std::string& text);

}  // namespace kelvo::utilities::text
