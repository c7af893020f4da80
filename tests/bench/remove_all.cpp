// Times one removal by std::filesystem::remove_all (MinGW's libstdc++), a peer of
// DeleteDirectoryTree in scripts/bench.
//
// Usage: remove_all PATH
// Prints "removed=<1|0> ms=<elapsed> error=<message>" and exits with 0 when the whole tree is
// gone, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

double Now() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: remove_all PATH\n", stderr);
    return 2;
  }
  const std::filesystem::path path(argv[1]);
  std::error_code error;
  const double start = Now();
  std::filesystem::remove_all(path, error);
  const double elapsed = Now() - start;
  std::error_code status;
  const bool removed = !std::filesystem::exists(std::filesystem::symlink_status(path, status));
  std::printf("removed=%d ms=%.1f error=%s\n", removed ? 1 : 0, elapsed, error.message().c_str());
  return removed ? 0 : 1;
}
