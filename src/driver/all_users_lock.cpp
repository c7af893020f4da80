#include "driver/all_users_lock.h"

#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"

namespace kelvo::driver {

namespace os = kelvo::utilities::platform;
namespace log = kelvo::utilities::log;

AllUsersLock::AllUsersLock() {
  mutex_ = os::Os().processes.CreateMutexW(kAllUsersMutex, false);
  if (!mutex_) {
    error_ = os::Os().processes.GetLastError();
    log::Line(
        {"all users: the mutex ", kAllUsersMutex, " cannot be had, ", log::Piece::Error(error_)});
    return;
  }
  const std::uint32_t waited =
      os::Os().processes.WaitForSingleObject(mutex_.Get(), kAllUsersWaitMilliseconds);
  if (waited == os::kWaitObject0 || waited == os::kWaitAbandoned) {
    held_ = true;
    if (waited == os::kWaitAbandoned) {
      log::Line({"all users: the mutex ", kAllUsersMutex,
                 " taken over from a run that ended holding it"});
    }
    return;
  }
  error_ = waited == os::kWaitTimeout ? os::kErrorTimeout : os::Os().processes.GetLastError();
  log::Line({"all users: another run held the mutex ", kAllUsersMutex, " for ",
             kAllUsersWaitMilliseconds / 1000, " s, ", log::Piece::Error(error_)});
}

AllUsersLock::~AllUsersLock() {
  // Released before its handle closes (the owner closes it after this body).
  try {
    if (held_ && !os::Os().processes.ReleaseMutex(mutex_.Get())) {
      log::Line({"all users: the mutex could not be released, ", log::Piece::LastError()});
    }
  } catch (...) {
    // Nothing may leave a destructor; Windows abandons the mutex when the process ends.
    log::Line({"all users: the mutex could not be released"});
  }
}

}  // namespace kelvo::driver
