// How the log and the check's lines write text that the program does not own: names, paths and
// values that a user, a file or the registry gave.
//
// Each character that could end or change a line, and each one that has no place in text, is
// written as "<U+XXXX>": its UTF-16 unit's value in four upper-case hex digits. These are the
// control characters (U+0000 to U+001F, U+007F to U+009F: CR, LF, tab, escape, NEL among them),
// each surrogate that is not one half of a pair (high then low), and "<" itself, so that every
// "<" in the written text starts such a form. Everything else stays as it is: a path reads as
// it is typed, whatever its script. A Windows name never holds "<" nor a control character, so
// a name is written unchanged unless it is no name that Windows could have made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::utilities::text {

// `text` in the written form. Each wchar_t is one UTF-16 code unit.
std::wstring Escape(std::wstring_view text);

// The text whose written form is `written`: each "<U+XXXX>" read back. Nullopt when `written`
// is not what Escape gives for any text (a "<" that starts no such form, lower-case hex, a
// character written in the form that Escape leaves as it is, a control character or a lone
// surrogate as it is).
std::optional<std::wstring> Unescape(std::wstring_view written);

}  // namespace kelvo::utilities::text
