/*
 * Implements the process and library calls of a fake Windows machine for tests. Each call first
 * goes through FakeMachine::Log, which records it; a true result makes the call fail. Otherwise
 * the call reads or changes state held in the shared FakeMachine, such as processes, threads,
 * named mutexes, loaded modules and the last error. Process, thread and mutex handles all come
 * from the one nextHandle_ counter, so a handle value names one object in whichever table holds
 * it. Started processes never run: WaitForSingleObject counts down their checks, then marks them
 * ended, and only after that does GetExitCodeProcess report the program's exit code.
 */
#include "fake/fake_processes.h"

#include "fake/fake_internals.h"
#include "fake/fake_machine.h"

namespace kelvo::testing {

using namespace fakes;

// The comparison is >=, so a path of exactly kLongestPath characters is refused as well.
std::wstring FakeProcesses::GetModuleFileNameW() {
  // A true result from Log makes the call fail with kErrorFailed and an empty path.
  if (machine_.Log("GetModuleFileNameW", {L"null"})) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  if (machine_.modulePath_.size() >= kLongestPath) {
    machine_.SetError(os::kErrorInsufficientBuffer);
    return std::wstring();
  }
  return machine_.modulePath_;
}

std::uint32_t FakeProcesses::GetCurrentProcessId() {
  machine_.Log("GetCurrentProcessId", {});
  return machine_.processId_;
}

std::uint16_t FakeProcesses::ProcessMachine() {
  machine_.Log("ProcessMachine", {});
  // The machine type follows process32Bit_: i386 when it is set, amd64 otherwise.
  return machine_.process32Bit_ ? os::kImageFileMachineI386 : os::kImageFileMachineAmd64;
}

// The first candidate that resolves to an existing file that is no directory becomes the process.
// Its behaviour comes from programs_ under the resolved key. When no program is registered for
// that key, the Process keeps its default program.
bool FakeProcesses::CreateProcessW(const os::ProcessStart& start, const std::wstring& commandLine,
                                   os::ProcessInformation& information) {
  // The program gets a copy that ends at the first NUL.
  const std::wstring line(commandLine.c_str());
  if (machine_.Log("CreateProcessW",
                   {L"null", line, L"null", L"null", Number(start.inheritHandles ? 1 : 0),
                    Number(start.creationFlags), L"null", L"null"})) {
    return machine_.SetError(kErrorFailed);
  }
  // CreateProcessW's own rule for an unquoted program: try the text up to each space in turn,
  // adding ".exe" when the name has no extension.
  std::vector<std::wstring> candidates;
  // A quoted program is the text between the quotes, or the rest of the line when no closing quote
  // follows. For example, "C:\a b\x.exe" -y gives C:\a b\x.exe.
  if (!line.empty() && line[0] == L'"') {
    const std::size_t close = line.find(L'"', 1);
    candidates.push_back(line.substr(1, close == std::wstring::npos ? line.npos : close - 1));
  } else {
    // An unquoted line gives a candidate at every space and one at the end, shortest first. For
    // example, C:\a b\x -y gives C:\a, then C:\a b\x, then the whole line. An empty line or a
    // leading space yields an empty candidate, which the loop below skips.
    for (std::size_t end = 0; end <= line.size(); ++end) {
      if (end == line.size() || line[end] == L' ') candidates.push_back(line.substr(0, end));
    }
  }
  // The candidate is taken by value, so appending .exe leaves the list unchanged.
  for (std::wstring candidate : candidates) {
    if (NameOf(candidate).find(L'.') == std::wstring::npos) candidate += L".exe";
    std::uint32_t error = 0;
    // The parse error code is not used; a rejected candidate only moves the loop on to the next
    // one.
    if (candidate.empty() || !ParseForFileOp(candidate, error)) continue;
    const std::optional<std::wstring> key = machine_.ResolveQuiet(candidate, true);
    const FileNode* node = key ? machine_.Find(*key) : nullptr;
    if (node == nullptr || node->directory) continue;
    // The lookup uses the resolved key, so a program registered under one spelling of a path
    // matches every spelling that resolves to it.
    const auto program = machine_.programs_.find(*key);
    FakeMachine::Process process;
    process.commandLine = line;
    if (program != machine_.programs_.end()) process.program = program->second;
    // checksLeft is how many waits time out before the process ends.
    process.checksLeft = process.program.checksBeforeEnd;
    // IDs follow start order, because started_ grows by one on each successful start. The first
    // process therefore gets kFirstProcessId.
    process.id = kFirstProcessId + static_cast<std::uint32_t>(machine_.started_.size());
    // The process and thread handles are consecutive values from the shared counter.
    const os::Handle processHandle = machine_.nextHandle_++;
    const os::Handle threadHandle = machine_.nextHandle_++;
    machine_.processes_[processHandle] = std::move(process);
    // The thread handle is only kept in a set. A wait on it finds no mutex and no process, so it
    // fails with an invalid handle.
    machine_.threads_.insert(threadHandle);
    information.process = os::UniqueHandle(*this, processHandle);
    information.thread = os::UniqueHandle(*this, threadHandle);
    // started_ records the command line as cut at its first NUL.
    machine_.started_.push_back(line);
    return true;
  }
  // This is reached when no candidate names an existing file.
  return machine_.SetError(os::kErrorFileNotFound);
}

// Mutex handles are checked first, then processes; any other handle fails as invalid.
std::uint32_t FakeProcesses::WaitForSingleObject(os::Handle handle, std::uint32_t milliseconds) {
  if (machine_.Log("WaitForSingleObject", {HandleText(handle), Number(milliseconds)})) {
    machine_.SetError(kErrorFailed);
    return os::kWaitFailed;
  }
  const auto mutex = machine_.mutexHandles_.find(handle);
  if (mutex != machine_.mutexHandles_.end()) {
    // A handle whose access lacks SYNCHRONIZE cannot be waited on.
    if ((machine_.mutexAccess_[handle] & os::kSynchronize) == 0) {
      machine_.SetError(os::kErrorAccessDenied);
      return os::kWaitFailed;
    }
    return WaitForMutex(mutex->second, milliseconds);
  }
  const auto found = machine_.processes_.find(handle);
  if (found == machine_.processes_.end()) {
    machine_.SetError(os::kErrorInvalidHandle);
    return os::kWaitFailed;
  }
  FakeMachine::Process& process = found->second;
  // Each wait while checks remain uses one check, advances the fake clock by the full timeout and
  // times out. With checksBeforeEnd set to 2, two waits time out and the third ends the process.
  if (process.checksLeft > 0) {
    --process.checksLeft;
    machine_.clock_ += milliseconds;
    return os::kWaitTimeout;
  }
  // Only the first completed wait ends the process and runs onEnd. Later waits succeed without
  // running it again.
  if (!process.ended) {
    process.ended = true;
    if (process.program.onEnd) process.program.onEnd(process.commandLine);
  }
  return os::kWaitObject0;
}

std::uint32_t FakeProcesses::WaitForMutex(const std::wstring& name, std::uint32_t milliseconds) {
  // operator[] creates the named mutex on first use.
  FakeMachine::NamedMutex& mutex = machine_.mutexes_[name];
  const std::uint32_t self = machine_.processId_;
  // When mutexesExclude_ is off, every wait succeeds at once and no owner is recorded.
  // ReleaseMutex skips its owner checks in the same case.
  if (!machine_.mutexesExclude_) return os::kWaitObject0;
  if (mutex.owner == self) {
    ++mutex.count;  // a mutex is taken again by its holder
    return os::kWaitObject0;
  }
  // Another holder acts as mutex.other says. kKeeps times out after the full wait. kReleases and
  // kDies pass half the wait, then hand the mutex over, and kDies marks it abandoned.
  if (mutex.owner != 0) {
    switch (mutex.other) {
      case OtherHolder::kKeeps:
        machine_.clock_ += milliseconds;
        return os::kWaitTimeout;
      case OtherHolder::kReleases:
        machine_.clock_ += milliseconds / 2;
        mutex.abandoned = false;
        break;
      case OtherHolder::kDies:
        machine_.clock_ += milliseconds / 2;
        mutex.abandoned = true;
        break;
    }
  }
  // The abandoned flag is read before it is cleared, so only this one acquisition reports it.
  const bool abandoned = mutex.abandoned;
  mutex.owner = self;
  mutex.count = 1;
  mutex.abandoned = false;
  // The scripted behaviour of the other holder is reset to kKeeps, so it applies to one handover
  // only.
  mutex.other = OtherHolder::kKeeps;
  return abandoned ? os::kWaitAbandoned : os::kWaitObject0;
}

os::UniqueHandle FakeProcesses::CreateMutexExW(const std::wstring& name,
                                               const std::wstring& descriptor,
                                               std::uint32_t access) {
  if (machine_.Log("CreateMutexExW", {descriptor, name, Hex(access)})) {
    machine_.SetError(kErrorFailed);
    return os::UniqueHandle();
  }
  const auto existing = machine_.mutexes_.find(name);
  // A squatted name is refused. kMutexRefusingUs gives access denied; any other squatter gives an
  // invalid handle.
  if (existing != machine_.mutexes_.end() && existing->second.squatter) {
    machine_.SetError(*existing->second.squatter == Squatter::kMutexRefusingUs
                          ? os::kErrorAccessDenied
                          : os::kErrorInvalidHandle);
    return os::UniqueHandle();
  }
  // The descriptor is stored only when the name is new. Opening an existing name keeps the first
  // descriptor.
  if (existing == machine_.mutexes_.end()) machine_.mutexes_[name].descriptor = descriptor;
  const os::Handle handle = machine_.nextHandle_++;
  // Every call gets a fresh handle, even for a name already open. All handles on one name share a
  // single owner and count.
  machine_.mutexHandles_[handle] = name;
  machine_.mutexAccess_[handle] = access;
  return os::UniqueHandle(*this, handle);
}

bool FakeProcesses::ReleaseMutex(os::Handle mutex) {
  if (machine_.Log("ReleaseMutex", {HandleText(mutex)})) return machine_.SetError(kErrorFailed);
  const auto found = machine_.mutexHandles_.find(mutex);
  if (found == machine_.mutexHandles_.end()) return machine_.SetError(os::kErrorInvalidHandle);
  // Access is checked per handle, before ownership is looked at.
  if ((machine_.mutexAccess_[mutex] & os::kMutexModifyState) == 0) {
    return machine_.SetError(os::kErrorAccessDenied);
  }
  FakeMachine::NamedMutex& named = machine_.mutexes_[found->second];
  if (!machine_.mutexesExclude_) return true;
  // A process that does not own the mutex cannot release it.
  if (named.owner != machine_.processId_) return machine_.SetError(kErrorNotOwner);
  // The count matches the holder's waits. After two waits, the first release keeps ownership and
  // the second clears it.
  if (--named.count == 0) named.owner = 0;
  return true;
}

std::wstring FakeProcesses::GetSystemDirectoryW() {
  if (machine_.Log("GetSystemDirectoryW", {})) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  // The system folder is fixed and does not depend on the environment.
  return kSystem32;
}

bool FakeProcesses::SetDllDirectoryW(const std::wstring& path) {
  // The path is only logged with quotes around it; nothing else changes.
  if (machine_.Log("SetDllDirectoryW", {L"\"" + path + L"\""})) {
    return machine_.SetError(kErrorFailed);
  }
  return true;
}

os::UniqueModule FakeProcesses::LoadLibraryExW(const std::wstring& name, std::uint32_t flags) {
  if (machine_.Log("LoadLibraryExW", {name, L"null", Hex(flags)})) {
    machine_.SetError(kErrorFailed);
    return os::UniqueModule();
  }
  // Without SetDefaultDllDirectories, the LOAD_LIBRARY_SEARCH_* flags are not known.
  if ((flags & os::kLoadLibrarySearchSystem32) != 0 && !machine_.hasSetDefaultDllDirectories_) {
    machine_.SetError(os::kErrorInvalidParameter);
    return os::UniqueModule();
  }
  // Names are compared in lower case, so shell32 is found in any case.
  const std::wstring lower = Lower(name);
  // The bare name counts only when the system32 search flag is given; the full path works with any
  // flags.
  const bool shell32ByName = lower == L"shell32.dll" && (flags & os::kLoadLibrarySearchSystem32);
  const bool shell32ByPath = lower == Lower(kSystem32) + L"\\shell32.dll";
  if (!shell32ByName && !shell32ByPath) {
    machine_.SetError(kErrorModNotFound);
    return os::UniqueModule();
  }
  // loaded_ records each successful load as the name followed by the flags in hex.
  machine_.loaded_.push_back(name + L", " + Hex(flags));
  // modules_ counts the loads of each module, and FreeLibrary counts them down.
  ++machine_.modules_[kShell32];
  return os::UniqueModule(*this, kShell32);
}

bool FakeProcesses::CallSetDefaultDllDirectories(os::Procedure entry, std::uint32_t flags) {
  if (machine_.Log("SetDefaultDllDirectories", {Hex(entry), Hex(flags)})) {
    return machine_.SetError(kErrorFailed);
  }
  // entry must be the value that GetProcAddress gave for SetDefaultDllDirectories; flags are
  // logged but not checked.
  if (entry != kSetDefaultDllDirectories) return machine_.SetError(os::kErrorInvalidParameter);
  machine_.searchLimited_ = true;
  return true;
}

os::Module FakeProcesses::GetModuleHandleW(const std::wstring& name) {
  // A failed lookup returns 0 without setting the last error, and so does an unknown name.
  if (machine_.Log("GetModuleHandleW", {name})) return 0;
  return Lower(name) == L"kernel32.dll" ? kKernel32 : 0;
}

os::Procedure FakeProcesses::GetProcAddress(os::Module module, const std::string& name) {
  if (machine_.Log("GetProcAddress", {Hex(module), Widen(name)})) return 0;
  // Each procedure is found only when the machine is set to have it.
  if (module == kKernel32 && name == "GetNativeSystemInfo" && machine_.hasGetNativeSystemInfo_) {
    return kGetNativeSystemInfo;
  }
  if (module == kKernel32 && name == "SetDefaultDllDirectories" &&
      machine_.hasSetDefaultDllDirectories_) {
    return kSetDefaultDllDirectories;
  }
  // The entry is given whenever redirectionGuard_ is not kNoEntry. Calling it still fails unless
  // the guard is kOffered (see FakeSystem::CallSetProcessMitigationPolicy).
  if (module == kKernel32 && name == "SetProcessMitigationPolicy" &&
      machine_.redirectionGuard_ != RedirectionGuard::kNoEntry) {
    return kSetProcessMitigationPolicy;
  }
  if (module == kShell32 && name == "SHGetSpecialFolderPathW") return kSHGetSpecialFolderPathW;
  machine_.SetError(kErrorProcNotFound);
  return 0;
}

// Only the call is logged; the result of Log is ignored.
void FakeProcesses::SuppressErrorDialogs() { machine_.Log("SetErrorMode", {}); }

bool FakeProcesses::GetExitCodeProcess(os::Handle process, std::uint32_t& exitCode) {
  if (machine_.Log("GetExitCodeProcess", {HandleText(process)})) {
    return machine_.SetError(kErrorFailed);
  }
  const auto found = machine_.processes_.find(process);
  if (found == machine_.processes_.end()) return machine_.SetError(os::kErrorInvalidHandle);
  // A process that has not yet ended reports STILL_ACTIVE, whatever its program's exit code.
  exitCode = found->second.ended ? found->second.program.exitCode : 259;  // STILL_ACTIVE
  return true;
}

std::uint32_t FakeProcesses::GetProcessId(os::Handle process) {
  if (machine_.Log("GetProcessId", {HandleText(process)})) {
    machine_.SetError(kErrorFailed);
    return 0;
  }
  const auto found = machine_.processes_.find(process);
  if (found == machine_.processes_.end()) {
    machine_.SetError(os::kErrorInvalidHandle);
    return 0;
  }
  return found->second.id;
}

// This is the one last error of the machine, shared with the other fake doors.
std::uint32_t FakeProcesses::GetLastError() { return machine_.LastErrorCall(); }

bool FakeProcesses::CloseHandle(os::Handle handle) { return machine_.CloseAnyHandle(handle); }

bool FakeProcesses::FreeLibrary(os::Module module) {
  const bool fail = machine_.Log("FreeLibrary", {Hex(module)});
  // Even a failed call frees the library, as a failed CloseHandle closes.
  const auto loaded = machine_.modules_.find(module);
  const bool known = loaded != machine_.modules_.end();
  // The module's count is lowered even when Log fails the call, and the module is erased when the
  // count reaches zero.
  if (known && --loaded->second == 0) machine_.modules_.erase(loaded);
  // A failure forced by Log takes precedence over an unknown module.
  if (fail || !known) return machine_.SetError(fail ? kErrorFailed : os::kErrorInvalidHandle);
  return true;
}

}  // namespace kelvo::testing
