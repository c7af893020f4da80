// The door to the system and the shell: special folders, the environment, the processor, code
// pages and the system's messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utilities/platform/values.h"

namespace kelvo::utilities::platform {

class System {
 public:
  virtual ~System() = default;

  // SHGetSpecialFolderPathW through the entry that was looked up in shell32, with a MAX_PATH
  // buffer and no owner window: the folder, or nullopt when the call fails.
  virtual std::optional<std::wstring> CallSHGetSpecialFolderPathW(Procedure entry, int csidl,
                                                                  bool create) = 0;
  // Calls a GetNativeSystemInfo entry with a zeroed SYSTEM_INFO; returns wProcessorArchitecture.
  virtual std::uint16_t CallGetNativeSystemInfo(Procedure entry) = 0;
  // Calls a SetProcessMitigationPolicy entry for this process with `policy`, whose structure is
  // one DWORD of flags (its size, 4, is passed): true when the call says it was set; false
  // otherwise (GetLastError).
  virtual bool CallSetProcessMitigationPolicy(Procedure entry, std::uint32_t policy,
                                              std::uint32_t flags) = 0;
  // GetEnvironmentVariableW, with a buffer that grows until the value fits: the value, or empty
  // text when the variable is not set or the call fails.
  virtual std::wstring GetEnvironmentVariableW(const std::wstring& name) = 0;
  // ExpandEnvironmentStringsW in the process's environment; empty text when it fails.
  virtual std::wstring ExpandEnvironmentStringsW(const std::wstring& text) = 0;
  // The user's temporary folder, with its final "\", as GetTempPathW gives it with a buffer that
  // grows until it fits; empty text when it fails.
  virtual std::wstring GetTempPathW() = 0;
  // MultiByteToWideChar of `bytes` from `codePage`, no flags; empty text when it fails.
  virtual std::wstring MultiByteToWideChar(std::uint32_t codePage,
                                           const std::vector<std::uint8_t>& bytes) = 0;
  // FormatMessageW from the system's table for `error`, without inserts, in the user's language;
  // empty text when there is no message.
  virtual std::wstring FormatMessageW(std::uint32_t error) = 0;
};

}  // namespace kelvo::utilities::platform
