// The handler that std::terminate calls by default: the C++ runtime's own message, then abort().
//
// The runtime's handler names the exception's type through its demangler, which alone weighs
// about 46 KB in the shipped program. This one prints the same lines, with the type's name as the
// compiler records it (mangled).
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  static bool terminating = false;
  if (terminating) {
    std::fputs("terminate called recursively\n", stderr);
    std::abort();
  }
  terminating = true;

  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    std::fputs("terminate called without an active exception\n", stderr);
    std::abort();
  }
  const char* name = type->name();
  if (name[0] == '*') {
    ++name;
  }
  std::fputs("terminate called after throwing an instance of '", stderr);
  std::fputs(name, stderr);
  std::fputs("'\n", stderr);
  try {
    throw;
  } catch (const std::exception& error) {
    std::fputs("  what():  ", stderr);
    std::fputs(error.what(), stderr);
    std::fputs("\n", stderr);
  } catch (...) {
  }
  std::abort();
}

}  // namespace __gnu_cxx
