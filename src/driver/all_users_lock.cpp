/*
 * Makes or opens the named every-user mutex with the access and security list set in the header,
 * then waits for it up to the fixed limit. The constructor records whether the mutex is held and,
 * when it is not, the Windows error for the caller to report, logging each outcome. The destructor
 * releases the mutex only when it is held, before the owned handle closes.
 */
#include "driver/all_users_lock.h"

#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"

namespace kelvo::driver {

namespace os = kelvo::utilities::platform;
namespace log = kelvo::utilities::log;

AllUsersLock::AllUsersLock() {
  mutex_ = os::Os().processes.CreateMutexExW(kAllUsersMutex, kAllUsersMutexDescriptor,
                                             kAllUsersMutexAccess);
  // A failed create leaves nothing to wait on: held_ stays false and error_ keeps the reason,
  // which ForEachUser hands to notLooked.
  if (!mutex_) {
    error_ = os::Os().processes.GetLastError();
    const log::Piece error = log::Piece::Error(error_);
    if (error_ == os::kErrorAccessDenied) {
      log::Line({"all users: the mutex ", kAllUsersMutex,
                 " refused: an account made it first and does not let this one wait on it, ",
                 error});
    } else if (error_ == os::kErrorInvalidHandle) {
      log::Line({"all users: the name ", kAllUsersMutex,
                 " is taken by another kind of object, not a mutex, ", error});
    } else {
      log::Line({"all users: the mutex ", kAllUsersMutex, " could not be made or opened, ", error});
    }
    return;
  }
  const std::uint32_t waited =
      os::Os().processes.WaitForSingleObject(mutex_.Get(), kAllUsersWaitMilliseconds);
  // An abandoned wait still grants ownership, so it counts as held just like a normal acquisition.
  if (waited == os::kWaitObject0 || waited == os::kWaitAbandoned) {
    held_ = true;
    if (waited == os::kWaitAbandoned) {
      log::Line({"all users: the mutex ", kAllUsersMutex,
                 " taken over from a run that ended holding it"});
    }
    return;
  }
  // The wait's own answer is the reason here, so ERROR_TIMEOUT is stored to give the caller a
  // nonzero error.
  if (waited == os::kWaitTimeout) {
    error_ = os::kErrorTimeout;
    // Whole seconds from the limit: 120000 ms is logged as 120 s.
    log::Line({"all users: another run held the mutex ", kAllUsersMutex, " for ",
               kAllUsersWaitMilliseconds / 1000, " s, ", log::Piece::Error(error_)});
    return;
  }
  // WAIT_FAILED (or any other answer): nobody is known to hold it; the wait itself failed.
  error_ = os::Os().processes.GetLastError();
  log::Line({"all users: the wait for the mutex ", kAllUsersMutex, " failed, ",
             log::Piece::Error(error_)});
}

AllUsersLock::~AllUsersLock() {
  // Released before its handle closes (the owner closes it after this body).
  try {
    // Releasing is tried only when held_ is set, because a mutex this run never acquired is not
    // its to release.
    if (held_ && !os::Os().processes.ReleaseMutex(mutex_.Get())) {
      log::Line({"all users: the mutex could not be released, ", log::Piece::LastError()});
    }
  } catch (...) {
    // Nothing may leave a destructor; Windows abandons the mutex when the process ends.
    log::Line({"all users: the mutex could not be released"});
  }
}

}  // namespace kelvo::driver
