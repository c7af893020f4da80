// The door to the clock and the console.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/platform/values.h"

namespace kelvo::utilities::platform {

class ClockConsole {
 public:
  virtual ~ClockConsole() = default;

  // Milliseconds since Windows started, wrapping after 49.7 days.
  virtual std::uint32_t GetTickCount() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  virtual LocalTime GetLocalTime() = 0;
  // WriteFile of `bytes` to the standard output handle (GetStdHandle), a console or not.
  virtual bool WriteStandardOutput(const std::string& bytes) = 0;
};

}  // namespace kelvo::utilities::platform
