// The door to processes and libraries: this process, the processes that it starts, and the
// libraries that it loads and looks entries up in.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/platform/unique.h"
#include "utilities/platform/values.h"

namespace kelvo::utilities::platform {

class Processes;

// A kernel object (a process, a thread or a mutex); closed with CloseHandle.
struct KernelObjectTraits {
  using Door = Processes;
  using Value = Handle;
  static constexpr Value kInvalid = kNullHandle;
  static void Close(Processes& processes, Handle handle) noexcept;
};
using UniqueHandle = Unique<KernelObjectTraits>;

// A library that LoadLibraryExW loaded; freed with FreeLibrary.
struct ModuleTraits {
  using Door = Processes;
  using Value = Module;
  static constexpr Value kInvalid = 0;
  static void Close(Processes& processes, Module module) noexcept;
};
using UniqueModule = Unique<ModuleTraits>;

// The handles that CreateProcessW fills in.
struct ProcessInformation {
  UniqueHandle process;
  UniqueHandle thread;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // The error of the last call on this door that failed.
  virtual std::uint32_t GetLastError() = 0;

  // This process.
  // GetModuleFileNameW of the program, with a buffer that grows until the path fits: the path,
  // or empty text when the call fails or the path is longer than any Windows path.
  virtual std::wstring GetModuleFileNameW() = 0;
  virtual std::uint32_t GetCurrentProcessId() = 0;
  // The machine that the running program is built for: kImageFileMachineI386 or
  // kImageFileMachineAmd64.
  virtual std::uint16_t ProcessMachine() = 0;
  // Keeps Windows from showing error dialogs for this process (and the processes it starts).
  virtual void SuppressErrorDialogs() = 0;

  // Processes that it starts. CreateProcessW gets a writable copy of `commandLine`; the
  // application name, both security attributes, the environment and the current directory are
  // null, and STARTUPINFOW is zeroed with only `cb` set.
  virtual bool CreateProcessW(const ProcessStart& start, const std::wstring& commandLine,
                              ProcessInformation& information) = 0;
  virtual std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) = 0;
  virtual bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode) = 0;
  // The ID of a process that it started; 0 when the call fails.
  virtual std::uint32_t GetProcessId(Handle process) = 0;

  // Named mutexes, which serialize work across processes and sessions. CreateMutexExW with no
  // flags (not owned at once), asking for `access` only: the new or existing mutex `name`
  // ("Global\..."). A new one gets the security descriptor `descriptor`, written in the
  // security descriptor definition language (ConvertStringSecurityDescriptorToSecurityDescriptorW,
  // revision 1; handles not inherited). An invalid owner on failure (GetLastError):
  // ERROR_ACCESS_DENIED when an existing one refuses `access`, ERROR_INVALID_HANDLE when the name
  // is another kind of object; a descriptor that cannot be read fails as its conversion does.
  // WaitForSingleObject takes it: kWaitObject0, kWaitAbandoned when its last holder ended without
  // releasing it, kWaitTimeout, kWaitFailed (GetLastError). ReleaseMutex lets a taken one go,
  // before its handle closes.
  virtual UniqueHandle CreateMutexExW(const std::wstring& name, const std::wstring& descriptor,
                                      std::uint32_t access) = 0;
  virtual bool ReleaseMutex(Handle mutex) = 0;

  // Libraries. LoadLibraryExW's file handle is always null.
  // GetSystemDirectoryW, with a buffer that grows until the path fits; empty text when it fails.
  virtual std::wstring GetSystemDirectoryW() = 0;
  virtual bool SetDllDirectoryW(const std::wstring& path) = 0;
  virtual UniqueModule LoadLibraryExW(const std::wstring& name, std::uint32_t flags) = 0;
  // A module that is loaded already, not owned: it is not freed.
  virtual Module GetModuleHandleW(const std::wstring& name) = 0;
  virtual Procedure GetProcAddress(Module module, const std::string& name) = 0;
  // Calls a SetDefaultDllDirectories entry.
  virtual bool CallSetDefaultDllDirectories(Procedure entry, std::uint32_t flags) = 0;

  // Called by the owners above only.
  virtual bool CloseHandle(Handle handle) = 0;
  virtual bool FreeLibrary(Module module) = 0;
};

inline void KernelObjectTraits::Close(Processes& processes, Handle handle) noexcept {
  processes.CloseHandle(handle);
}

inline void ModuleTraits::Close(Processes& processes, Module module) noexcept {
  processes.FreeLibrary(module);
}

}  // namespace kelvo::utilities::platform
