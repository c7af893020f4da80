/*
 * Implements the system calls of the fake machine: environment lookup and expansion, byte-to-text
 * conversion, special folders, native architecture, the redirection mitigation policy, the temp
 * folder and message texts. Each call logs itself through FakeMachine::Log and fails when Log
 * returns true. Environment names are looked up in upper case in environment_. Entry values passed
 * in must be those that FakeProcesses::GetProcAddress handed out.
 */
#include "fake/fake_system.h"

#include "fake/fake_internals.h"
#include "fake/fake_machine.h"

namespace kelvo::testing {

using namespace fakes;

std::wstring FakeSystem::ExpandEnvironmentStringsW(const std::wstring& text) {
  if (machine_.Log("ExpandEnvironmentStringsW", {text})) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  std::wstring expanded;
  std::size_t i = 0;
  // Each pass copies the text before the next %...% pair, then the value of the name in between or
  // the pair as it stands. Text after a lone % is copied unchanged. With TEMP set to C:\T,
  // a%TEMP%b becomes aC:\Tb.
  while (i < text.size()) {
    const std::size_t open = text.find(L'%', i);
    const std::size_t close = open == std::wstring::npos ? open : text.find(L'%', open + 1);
    if (close == std::wstring::npos) {
      expanded += text.substr(i);
      break;
    }
    expanded += text.substr(i, open - i);
    const auto value = machine_.environment_.find(Upper(text.substr(open + 1, close - open - 1)));
    // An empty name, as in %%, is never expanded.
    if (value != machine_.environment_.end() && close > open + 1) {
      expanded += value->second;
      i = close + 1;
    } else {
      expanded += text.substr(open, close - open);
      // i stops on the closing %, so that % may open the next reference. With only B set, %A%B%
      // gives %A followed by B's value.
      i = close;
    }
  }
  return expanded;
}

std::wstring FakeSystem::MultiByteToWideChar(std::uint32_t codePage,
                                             const std::vector<std::uint8_t>& bytes) {
  // Only code page 0 is accepted. Each byte becomes one wide character of the same value.
  if (machine_.Log("MultiByteToWideChar", {Number(codePage), Number(bytes.size())}) ||
      codePage != 0) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  return std::wstring(bytes.begin(), bytes.end());
}

std::optional<std::wstring> FakeSystem::CallSHGetSpecialFolderPathW(os::Procedure entry, int csidl,
                                                                    bool create) {
  if (machine_.Log("SHGetSpecialFolderPathW",
                   {L"null", Number(static_cast<std::uint64_t>(csidl)), Number(create ? 1 : 0)})) {
    return std::nullopt;
  }
  if (entry != kSHGetSpecialFolderPathW) return std::nullopt;
  const auto found = machine_.specialFolders_.find(csidl);
  // An unknown folder, or a path of kMaxPath characters or more, gives nullopt without setting an
  // error.
  if (found == machine_.specialFolders_.end() || found->second.size() >= os::kMaxPath) {
    return std::nullopt;
  }
  return found->second;
}

std::wstring FakeSystem::GetEnvironmentVariableW(const std::wstring& name) {
  if (machine_.Log("GetEnvironmentVariableW", {name})) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  const auto found = machine_.environment_.find(Upper(name));
  // A missing variable sets ERROR_ENVVAR_NOT_FOUND. An empty value also returns empty text but
  // leaves the error as it was.
  if (found == machine_.environment_.end()) {
    machine_.SetError(os::kErrorEnvVarNotFound);
    return std::wstring();
  }
  return found->second;
}

std::uint16_t FakeSystem::CallGetNativeSystemInfo(os::Procedure entry) {
  if (machine_.Log("GetNativeSystemInfo", {Hex(entry)}))
    return 0xFFFF;  // PROCESSOR_ARCHITECTURE_UNKNOWN
  // The entry is logged but not checked.
  return machine_.nativeArchitecture_;
}

bool FakeSystem::CallSetProcessMitigationPolicy(os::Procedure entry, std::uint32_t policy,
                                                std::uint32_t flags) {
  if (machine_.Log("SetProcessMitigationPolicy", {Hex(entry), Number(policy), Hex(flags)})) {
    return machine_.SetError(kErrorFailed);
  }
  // The call succeeds only with the handed-out entry, the redirection trust policy, and a guard
  // set to kOffered.
  if (entry != kSetProcessMitigationPolicy || policy != os::kProcessRedirectionTrustPolicy ||
      machine_.redirectionGuard_ != RedirectionGuard::kOffered) {
    return machine_.SetError(os::kErrorInvalidParameter);
  }
  machine_.redirectionTrustEnforced_ = (flags & os::kEnforceRedirectionTrust) != 0;
  return true;
}

std::wstring FakeSystem::GetTempPathW() {
  if (machine_.Log("GetTempPathW", {})) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  std::wstring folder = L"C:\\Windows";
  // Later names win: TMP overrides TEMP, which overrides USERPROFILE. C:\Windows is used when none
  // of them is set.
  for (const wchar_t* name : {L"USERPROFILE", L"TEMP", L"TMP"}) {
    const auto found = machine_.environment_.find(name);
    if (found != machine_.environment_.end()) folder = found->second;
  }
  // A trailing backslash is always ensured, and an empty value becomes a single backslash.
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return folder;
}

std::wstring FakeSystem::FormatMessageW(std::uint32_t error) {
  if (machine_.Log("FormatMessageW", {Number(error)})) {
    machine_.SetError(kErrorFailed);
    return std::wstring();
  }
  // The messages of the errors that the tests meet, as Windows ends them.
  static const std::map<std::uint32_t, std::wstring> messages = {
      {os::kErrorFileNotFound, L"The system cannot find the file specified. "},
      {os::kErrorAccessDenied, L"Access is denied. "},
      {os::kErrorSharingViolation,
       L"The process cannot access the file because it is being used by another process. "},
      {112, L"There is not enough space on the disk. "},
  };
  const auto found = messages.find(error);
  if (found == messages.end()) {
    machine_.SetError(317);  // ERROR_MR_MID_NOT_FOUND
    return std::wstring();
  }
  return found->second;
}

}  // namespace kelvo::testing
