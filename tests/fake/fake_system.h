// The fake machine's door to the system and the shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utilities/platform/system.h"

namespace kelvo::testing {

namespace os = kelvo::utilities::platform;

class FakeMachine;

class FakeSystem final : public os::System {
 public:
  explicit FakeSystem(FakeMachine& machine) : machine_(machine) {}
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  // A folder that does not fit in MAX_PATH units fails, as the call's buffer takes no more.
  std::optional<std::wstring> CallSHGetSpecialFolderPathW(os::Procedure entry, int csidl,
                                                          bool create) override;
  std::uint16_t CallGetNativeSystemInfo(os::Procedure entry) override;
  // Takes ProcessRedirectionTrustPolicy only (as FakeMachine::SetRedirectionGuard says); any
  // other policy or entry fails with ERROR_INVALID_PARAMETER.
  bool CallSetProcessMitigationPolicy(os::Procedure entry, std::uint32_t policy,
                                      std::uint32_t flags) override;
  std::wstring GetEnvironmentVariableW(const std::wstring& name) override;
  // Variables that are not set stay as they are written.
  std::wstring ExpandEnvironmentStringsW(const std::wstring& text) override;
  // The first of TMP, TEMP and USERPROFILE that is set, else the Windows folder.
  std::wstring GetTempPathW() override;
  // The ANSI code page (0) of this machine gives each byte the character of the same value
  // (Latin-1); any other code page fails.
  std::wstring MultiByteToWideChar(std::uint32_t codePage,
                                   const std::vector<std::uint8_t>& bytes) override;
  std::wstring FormatMessageW(std::uint32_t error) override;

 private:
  FakeMachine& machine_;
};

}  // namespace kelvo::testing
