// Boost.Filesystem's narrow conversion of a path, as filesystem_error::what() needs it (see
// cmake/dependencies.cmake), without a std::codecvt facet. It converts as Boost's
// windows_file_codecvt does: to the code page of the file APIs, with no best-fit characters, and
// throws boost::system::system_error when Windows cannot convert (what() then leaves the path out).
#include <boost/filesystem/path.hpp>
#include <boost/system/system_error.hpp>

#include <limits>
#include <string>

#include <windows.h>

namespace boost {
namespace filesystem {
namespace detail {

std::string narrow_path(const path& p) {
  const std::wstring& wide = p.native();
  if (wide.empty()) {
    return std::string();
  }
  const auto fail = [](DWORD error) {
    throw system::system_error(static_cast<int>(error), system::system_category(),
                               "boost::filesystem::path codecvt to string");
  };
  if (wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    fail(ERROR_BUFFER_OVERFLOW);
  }
  const UINT codepage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(codepage, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr,
                                       0, nullptr, nullptr);
  if (size <= 0) {
    fail(GetLastError());
  }
  std::string narrow(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(codepage, WC_NO_BEST_FIT_CHARS, wide.data(), length, &narrow[0], size,
                          nullptr, nullptr) != size) {
    fail(GetLastError());
  }
  return narrow;
}

}  // namespace detail
}  // namespace filesystem
}  // namespace boost
