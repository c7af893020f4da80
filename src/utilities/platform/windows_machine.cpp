// The machine of real Windows: one of each door, made on first use and kept for the run.
#include "utilities/platform/machine.h"
#include "utilities/platform/windows_doors.h"

namespace kelvo::utilities::platform {

const Machine& DefaultMachine() {
  static windows::WindowsFiles files;
  static windows::WindowsRegistry registry;
  static windows::WindowsProcesses processes;
  static windows::WindowsSystem system;
  static windows::WindowsClockConsole clock;
  static const Machine machine{files, registry, processes, system, clock};
  return machine;
}

}  // namespace kelvo::utilities::platform
