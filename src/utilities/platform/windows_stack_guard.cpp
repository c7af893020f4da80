#include <windows.h>

#include <cstdint>

// Stack protection's guard and failure handler, which -fstack-protector-strong compiles every
// protected function against (in place of libssp's, which the link would otherwise bring in).
// libssp sets its guard through CryptoAPI: that loads rsaenh, crypt32 and bcrypt, and with them
// user32, before the program has limited its library search, and it made each run some 30 ms
// longer under Wine. This guard mixes the sources that Windows compilers use for their own stack
// cookie (clock, counters, process and thread IDs, the stack's address), all from kernel32, which
// loads nothing. Neither function may itself be protected: the set-up changes the guard that its
// own frame would be checked against, and the handler runs on a damaged stack.
// kernel32 only, loading nothing, before Main. Shown under Wine 10 by the Windows tests
// StackProtection.TheGuardIsSetAtStartUpWithAZeroLowByte and
// StackProtection.AnOverrunEndsTheProcessBeforeTheFunctionReturns.
extern "C" {

__attribute__((used, externally_visible)) std::uintptr_t __stack_chk_guard = 0;

__attribute__((used, externally_visible, noreturn, no_stack_protector)) void __stack_chk_fail() {
  static const char kMessage[] = "*** stack smashing detected ***: terminated\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
  ::TerminateProcess(::GetCurrentProcess(), 0xC0000409);  // STATUS_STACK_BUFFER_OVERRUN
  __builtin_unreachable();
}

}  // extern "C"

namespace {

__attribute__((constructor(101), no_stack_protector)) void SetStackGuard() {
  FILETIME time = {};
  ::GetSystemTimeAsFileTime(&time);
  LARGE_INTEGER counter = {};
  ::QueryPerformanceCounter(&counter);
  std::uint64_t mix = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) ^ time.dwLowDateTime;
  mix ^= static_cast<std::uint64_t>(counter.QuadPart);
  mix ^= static_cast<std::uint64_t>(counter.QuadPart) << 32;
  mix ^= static_cast<std::uint64_t>(::GetCurrentProcessId()) << 16;
  mix ^= static_cast<std::uint64_t>(::GetCurrentThreadId()) << 40;
  mix ^= ::GetTickCount64();
  mix ^= reinterpret_cast<std::uintptr_t>(&time);
  // Its first byte in memory stays zero, as in libssp's fallback guard: a string copy stops at
  // a zero, so it cannot write the guard back and go on past it.
  mix ^= mix >> 32;
  __stack_chk_guard = static_cast<std::uintptr_t>(mix) & ~static_cast<std::uintptr_t>(0xff);
  if (__stack_chk_guard == 0) {
    __stack_chk_guard = static_cast<std::uintptr_t>(0xff0a0d00);
  }
}

}  // namespace
