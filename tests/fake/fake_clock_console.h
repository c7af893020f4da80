// The fake machine's door to the clock and the console.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/platform/clock_console.h"

namespace kelvo::testing {

namespace os = kelvo::utilities::platform;

class FakeMachine;

class FakeClockConsole final : public os::ClockConsole {
 public:
  explicit FakeClockConsole(FakeMachine& machine) : machine_(machine) {}
  FakeClockConsole(const FakeClockConsole&) = delete;
  FakeClockConsole& operator=(const FakeClockConsole&) = delete;

  std::uint32_t GetTickCount() override;
  // Moves the clock on, and counts the time slept.
  void Sleep(std::uint32_t milliseconds) override;
  os::LocalTime GetLocalTime() override;
  bool WriteStandardOutput(const std::string& bytes) override;

 private:
  FakeMachine& machine_;
};

}  // namespace kelvo::testing
