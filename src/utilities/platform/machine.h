// The machine that the program runs on, as its five doors to Windows.
//
// Every effect on the machine goes through one of the doors: one member per Windows operation
// that the program uses, taking and returning plain C++ values, with the Win32 names and argument
// order, so that the flags, sizes and time-outs that the program passes are visible to a test
// exactly as Windows sees them. The Windows doors (windows_*.cpp) are the only code that
// includes <windows.h>; the tests install an in-memory machine instead.
#pragma once

#include "utilities/platform/clock_console.h"
#include "utilities/platform/files.h"
#include "utilities/platform/processes.h"
#include "utilities/platform/registry.h"
#include "utilities/platform/system.h"

namespace kelvo::utilities::platform {

struct Machine {
  Files& files;
  Registry& registry;
  Processes& processes;
  System& system;
  ClockConsole& clock;
};

// The machine that the program talks to: the one that a ScopedMachine installed, else
// DefaultMachine().
const Machine& Os();

// Real Windows in Windows builds. Host builds have no Windows and must install a machine.
const Machine& DefaultMachine();

// Installs `machine` for as long as the object lives, then restores the previous one.
class ScopedMachine {
 public:
  explicit ScopedMachine(const Machine& machine);
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

 private:
  const Machine* previous_;
};

}  // namespace kelvo::utilities::platform
