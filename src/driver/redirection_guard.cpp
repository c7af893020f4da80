/*
 * Turns on the process's redirection-trust mitigation when this Windows offers it, and logs one
 * line for each of the three outcomes.
 */
#include "driver/redirection_guard.h"

#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"

namespace kelvo::driver {

namespace os = kelvo::utilities::platform;
namespace log = kelvo::utilities::log;

bool TurnOnRedirectionGuard() {
  const os::Module kernel32 = os::Os().processes.GetModuleHandleW(L"kernel32.dll");
  // A kernel32 handle of 0 skips the lookup and leaves the entry at 0, so a missing module and a
  // missing export both take the not-offered path.
  const os::Procedure entry =
      kernel32 != 0 ? os::Os().processes.GetProcAddress(kernel32, "SetProcessMitigationPolicy") : 0;
  if (entry == 0) {
    log::Line(
        {"RedirectionGuard: not offered (kernel32 has no SetProcessMitigationPolicy), "
         "nothing changed"});
    return false;
  }
  // Only a true result counts as on; a refusal is logged with the last Windows error and returns
  // false.
  if (!os::Os().system.CallSetProcessMitigationPolicy(entry, os::kProcessRedirectionTrustPolicy,
                                                      os::kEnforceRedirectionTrust)) {
    log::Line({"RedirectionGuard: refused, nothing changed, ", log::Piece::LastError()});
    return false;
  }
  log::Line(
      {"RedirectionGuard: on, junctions and links that non-administrators made are not "
       "followed"});
  return true;
}

}  // namespace kelvo::driver
