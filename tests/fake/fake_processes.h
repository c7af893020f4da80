// The fake machine's door to processes and libraries.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/platform/processes.h"

namespace kelvo::testing {

namespace os = kelvo::utilities::platform;

class FakeMachine;

class FakeProcesses final : public os::Processes {
 public:
  explicit FakeProcesses(FakeMachine& machine) : machine_(machine) {}
  FakeProcesses(const FakeProcesses&) = delete;
  FakeProcesses& operator=(const FakeProcesses&) = delete;

  // The machine's one last error, which the files door reads too.
  std::uint32_t GetLastError() override;
  // Fails with ERROR_INSUFFICIENT_BUFFER when the path is longer than any Windows path.
  std::wstring GetModuleFileNameW() override;
  std::uint32_t GetCurrentProcessId() override;
  std::uint16_t ProcessMachine() override;
  void SuppressErrorDialogs() override;
  bool CreateProcessW(const os::ProcessStart& start, const std::wstring& commandLine,
                      os::ProcessInformation& information) override;
  std::uint32_t WaitForSingleObject(os::Handle handle, std::uint32_t milliseconds) override;
  bool GetExitCodeProcess(os::Handle process, std::uint32_t& exitCode) override;
  // Processes are numbered from 6000 in the order they were started.
  std::uint32_t GetProcessId(os::Handle process) override;
  // Mutexes of the whole machine, held by process ID (GetCurrentProcessId's): see
  // FakeMachine::HoldMutexElsewhere for one that another process holds, and
  // FakeMachine::SquatMutexName for a name that another account made first. A handle has the
  // access that it was opened with: a wait needs SYNCHRONIZE, a release MUTEX_MODIFY_STATE
  // (ERROR_ACCESS_DENIED without). A descriptor is taken as it is written, not read.
  os::UniqueHandle CreateMutexExW(const std::wstring& name, const std::wstring& descriptor,
                                  std::uint32_t access) override;
  bool ReleaseMutex(os::Handle mutex) override;
  std::wstring GetSystemDirectoryW() override;
  bool SetDllDirectoryW(const std::wstring& path) override;
  // Only shell32 is there to load: by name from the system folder, or by its full path.
  os::UniqueModule LoadLibraryExW(const std::wstring& name, std::uint32_t flags) override;
  os::Module GetModuleHandleW(const std::wstring& name) override;
  os::Procedure GetProcAddress(os::Module module, const std::string& name) override;
  bool CallSetDefaultDllDirectories(os::Procedure entry, std::uint32_t flags) override;
  // Closes any handle of the machine, as Windows' CloseHandle does.
  bool CloseHandle(os::Handle handle) override;
  bool FreeLibrary(os::Module module) override;

 private:
  std::uint32_t WaitForMutex(const std::wstring& name, std::uint32_t milliseconds);

  FakeMachine& machine_;
};

}  // namespace kelvo::testing
