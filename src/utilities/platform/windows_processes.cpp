// The door to processes and libraries on real Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "utilities/platform/windows_doors.h"
#include "utilities/platform/windows_handles.h"

namespace kelvo::utilities::platform::windows {
namespace {

#ifndef _WIN64
static_assert(sizeof(STARTUPINFOW) == 68, "32-bit STARTUPINFOW is 68 bytes");
#endif

// The longest path that Windows hands out, in units.
constexpr std::size_t kLongestPath = 32768;

// Memory that Windows allocated for us with LocalAlloc; freed with LocalFree, keeping the error
// of the call that failed before it.
struct LocalFreeDeleter {
  void operator()(void* memory) const noexcept {
    const DWORD error = ::GetLastError();
    ::LocalFree(memory);
    ::SetLastError(error);
  }
};
using UniqueLocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

}  // namespace

std::uint32_t WindowsProcesses::GetLastError() { return ::GetLastError(); }

std::wstring WindowsProcesses::GetModuleFileNameW() {
  std::vector<wchar_t> buffer(kMaxPath, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) {
      return n == 0 ? std::wstring() : std::wstring(buffer.data(), n);
    }
    if (buffer.size() >= kLongestPath) {
      return std::wstring();  // still cut: no trustworthy path
    }
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

std::uint32_t WindowsProcesses::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

std::uint16_t WindowsProcesses::ProcessMachine() {
#ifdef _WIN64
  return kImageFileMachineAmd64;
#else
  return kImageFileMachineI386;
#endif
}

void WindowsProcesses::SuppressErrorDialogs() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

bool WindowsProcesses::CreateProcessW(const ProcessStart& start, const std::wstring& commandLine,
                                      ProcessInformation& information) {
  // CreateProcessW may write into its command line: it gets a copy, terminated.
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created = {};
  const BOOL ok = ::CreateProcessW(nullptr, writable.data(), nullptr, nullptr,
                                   start.inheritHandles ? TRUE : FALSE, start.creationFlags,
                                   nullptr, nullptr, &startup, &created);
  if (ok == FALSE) {
    return false;
  }
  information.process = UniqueHandle(*this, FromHandle(created.hProcess));
  information.thread = UniqueHandle(*this, FromHandle(created.hThread));
  return true;
}

std::uint32_t WindowsProcesses::WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
  return ::WaitForSingleObject(ToHandle(handle), milliseconds);
}

UniqueHandle WindowsProcesses::CreateMutexExW(const std::wstring& name,
                                              const std::wstring& descriptor,
                                              std::uint32_t access) {
  PSECURITY_DESCRIPTOR converted = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                             &converted, nullptr) == FALSE) {
    return UniqueHandle();
  }
  const UniqueLocalMemory owner(converted);
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = converted;
  attributes.bInheritHandle = FALSE;
  return UniqueHandle(*this, FromHandle(::CreateMutexExW(&attributes, name.c_str(), 0, access)));
}

bool WindowsProcesses::ReleaseMutex(Handle mutex) {
  return ::ReleaseMutex(ToHandle(mutex)) != FALSE;
}

bool WindowsProcesses::GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
  DWORD code = 0;
  const BOOL ok = ::GetExitCodeProcess(ToHandle(process), &code);
  exitCode = code;
  return ok != FALSE;
}

std::uint32_t WindowsProcesses::GetProcessId(Handle process) {
  return ::GetProcessId(ToHandle(process));
}

std::wstring WindowsProcesses::GetSystemDirectoryW() {
  std::vector<wchar_t> buffer(kMaxPath, L'\0');
  for (;;) {
    const UINT n = ::GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) {
      return std::wstring();
    }
    if (n < buffer.size()) {
      return std::wstring(buffer.data(), n);
    }
    buffer.assign(static_cast<std::size_t>(n) + 1, L'\0');  // n: the size needed
  }
}

bool WindowsProcesses::SetDllDirectoryW(const std::wstring& path) {
  return ::SetDllDirectoryW(path.c_str()) != FALSE;
}

UniqueModule WindowsProcesses::LoadLibraryExW(const std::wstring& name, std::uint32_t flags) {
  return UniqueModule(*this, FromModule(::LoadLibraryExW(name.c_str(), nullptr, flags)));
}

Module WindowsProcesses::GetModuleHandleW(const std::wstring& name) {
  return FromModule(::GetModuleHandleW(name.c_str()));
}

Procedure WindowsProcesses::GetProcAddress(Module module, const std::string& name) {
  return reinterpret_cast<Procedure>(::GetProcAddress(ToModule(module), name.c_str()));
}

bool WindowsProcesses::CallSetDefaultDllDirectories(Procedure entry, std::uint32_t flags) {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  return reinterpret_cast<SetDefaultDllDirectoriesFunction>(entry)(flags) != FALSE;
}

bool WindowsProcesses::CloseHandle(Handle handle) {
  return ::CloseHandle(ToHandle(handle)) != FALSE;
}

bool WindowsProcesses::FreeLibrary(Module module) {
  return ::FreeLibrary(ToModule(module)) != FALSE;
}

}  // namespace kelvo::utilities::platform::windows
