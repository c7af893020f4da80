/*
 * Routes clock and console calls to the shared FakeMachine, logging each call first. Sleep moves
 * the machine's tick count and its slept total on by the same amount, the two getters return
 * stored values, and standard output is appended to one console string.
 */
#include "fake/fake_clock_console.h"

#include "fake/fake_internals.h"
#include "fake/fake_machine.h"

namespace kelvo::testing {

using namespace fakes;

void FakeClockConsole::Sleep(std::uint32_t milliseconds) {
  machine_.Log("Sleep", {Number(milliseconds)});
  machine_.clock_ += milliseconds;
  machine_.sleptMilliseconds_ += milliseconds;
}

std::uint32_t FakeClockConsole::GetTickCount() {
  machine_.Log("GetTickCount", {});
  return machine_.clock_;
}

os::LocalTime FakeClockConsole::GetLocalTime() {
  machine_.Log("GetLocalTime", {});
  return machine_.localTime_;
}

bool FakeClockConsole::WriteStandardOutput(const std::string& bytes) {
  // A true result from Log makes the write fail with kErrorFailed, and nothing reaches the
  // console.
  if (machine_.Log("WriteFile", {L"stdout", Number(bytes.size())})) {
    return machine_.SetError(kErrorFailed);
  }
  machine_.console_ += bytes;
  return true;
}

}  // namespace kelvo::testing
