#include "utilities/registry/key_door.h"

#include <utility>
#include <vector>

#include "utilities/platform/machine.h"
#include "utilities/text/compare.h"

namespace kelvo::utilities::registry {
namespace {

namespace os = kelvo::utilities::platform;

using text::EqualsNoCase;

// The parts of `path` between its backslashes; none when one of them is empty.
std::vector<std::wstring> Parts(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(L'\\', start);
    parts.push_back(path.substr(start, end == std::wstring::npos ? end : end - start));
    if (parts.back().empty()) return {};
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

// Tells whether the key of `key`, opened as itself, is a link (`link`); returns the error that
// kept it from being told, 0 when it was.
std::uint32_t TellLink(os::RegKey key, bool& link) {
  std::uint32_t type = 0;
  std::wstring text;
  const std::int32_t status =
      os::Os().registry.RegQueryValueExW(key, os::kSymbolicLinkValue, type, text);
  link = status == static_cast<std::int32_t>(os::kErrorSuccess) && type == os::kRegLink;
  if (status == static_cast<std::int32_t>(os::kErrorSuccess) ||
      status == static_cast<std::int32_t>(os::kErrorFileNotFound)) {
    return os::kErrorSuccess;  // a value of another type, or none: a plain key
  }
  return static_cast<std::uint32_t>(status);
}

}  // namespace

OpenedKey OpenKey(os::RegKey root, const std::wstring& path, std::uint32_t access,
                  std::uint32_t view) {
  OpenedKey opened;
  std::vector<std::wstring> parts = Parts(path);
  if (parts.empty()) {
    opened.error = os::kErrorInvalidParameter;
    return opened;
  }
  if ((view & os::kKeyWow64_32Key) != 0 && root == os::kHkeyLocalMachine && parts.size() > 1 &&
      EqualsNoCase(parts[0], L"SOFTWARE") && EqualsNoCase(parts[1], L"Wow6432Node")) {
    parts.erase(parts.begin() + 1);
  }
  os::UniqueRegKey parent;
  std::wstring below;  // the parts opened so far, for a line that names a link on the way
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    below += (i == 0 ? L"" : L"\\") + parts[i];
    os::UniqueRegKey key;
    const std::int32_t status = os::Os().registry.RegOpenKeyExW(
        i == 0 ? root : parent.Get(), parts[i], os::kRegOptionOpenLink,
        (last ? access : 0) | os::kKeyQueryValue | view, key);
    if (status == static_cast<std::int32_t>(os::kErrorFileNotFound)) {
      opened.at = KeyAt::kMissing;
      return opened;
    }
    if (status != static_cast<std::int32_t>(os::kErrorSuccess)) {
      opened.error = static_cast<std::uint32_t>(status);
      return opened;
    }
    bool link = false;
    if (const std::uint32_t error = TellLink(key.Get(), link); error != os::kErrorSuccess) {
      opened.error = error;
      return opened;
    }
    if (last) {
      opened.at = link ? KeyAt::kLink : KeyAt::kKey;
      opened.key = std::move(key);
      return opened;
    }
    if (link) {
      opened.at = KeyAt::kLinkOnTheWay;
      opened.link = below;
      return opened;
    }
    parent = std::move(key);
  }
  return opened;  // not reached: the last part returns
}

KeyFinding LookAtKey(os::RegKey root, const std::wstring& path, std::uint32_t view) {
  const OpenedKey opened = OpenKey(root, path, os::kKeyRead, view);
  return KeyFinding{opened.at, opened.error, opened.link};
}

KeyFinding DeleteKey(os::RegKey root, const std::wstring& path, std::uint32_t view) {
  OpenedKey opened = OpenKey(root, path, os::kDelete, view);
  KeyFinding found{opened.at, opened.error, opened.link};
  if (opened.at == KeyAt::kKey || opened.at == KeyAt::kLink) {
    found.error = static_cast<std::uint32_t>(os::Os().registry.NtDeleteKey(opened.key.Get()));
  }
  return found;
}

}  // namespace kelvo::utilities::registry
