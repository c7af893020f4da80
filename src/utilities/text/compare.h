// Comparisons of names: prefixes, and names that Windows takes without regard to case (switches,
// the names of a profile list, environment variables). Only the ASCII letters A to Z fold, as the
// profile functions and the command line's switches compare them.
#pragma once

#include <algorithm>
#include <string_view>

namespace kelvo::utilities::text {

inline bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

inline wchar_t FoldCase(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
}

// Whether the two names are the same, letters compared without case.
inline bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return FoldCase(x) == FoldCase(y); });
}

// Whether `text` starts with `prefix`, letters compared without case.
inline bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace kelvo::utilities::text
