// The program's stack protection (the guard and failure handler of windows_stack_guard.cpp), in a
// build with -fstack-protector-strong: the guard is set at start-up, and a frame whose copy of it
// was overwritten ends the process before the function returns through it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// Writes `count` bytes into an 8-byte local array: more than 8 run over the frame's guard. The
// array is reached through a pointer that the compiler cannot see through, so that it keeps
// every write.
__attribute__((noinline, noclone)) char FillLocalArray(std::size_t count) {
  char buffer[8] = {};
  char* volatile out = buffer;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = 'x';
  }
  return buffer[0];
}

TEST(StackProtection, TheGuardIsSetAtStartUpWithAZeroLowByte) {
  EXPECT_NE(__stack_chk_guard, 0u);
  EXPECT_EQ(__stack_chk_guard & 0xff, 0u);
}

TEST(StackProtection, AnOverrunEndsTheProcessBeforeTheFunctionReturns) {
  EXPECT_EQ(FillLocalArray(8), 'x');  // within bounds: returns
  EXPECT_EXIT(FillLocalArray(64), ::testing::ExitedWithCode(static_cast<int>(0xC0000409)),
              "stack smashing detected");
}

}  // namespace
