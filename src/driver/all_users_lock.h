// One every-user run or check at a time on a machine: a named mutex in the global namespace,
// held around the whole every-user part. Holding it, a hive under our temporary name is the
// leftover of a run that was killed, never another run's.
#pragma once

#include <cstdint>

#include "utilities/platform/processes.h"

namespace kelvo::driver {

// The mutex, and how long another run waits for it: a run on a machine with many users takes
// seconds; a holder that keeps it longer is stuck, and the waiter counts every user's targets as
// left rather than wait without end.
inline constexpr wchar_t kAllUsersMutex[] = L"Global\\lornavesk_cleanup_allusers";
inline constexpr std::uint32_t kAllUsersWaitMilliseconds = 120000;

// Who may use the mutex that a run makes: LocalSystem (SY) and the Administrators group (BA) may
// wait on it and release it (SYNCHRONIZE | MUTEX_MODIFY_STATE, 0x100001), and nobody else; the
// list is protected from inheritance. Any account may make the name, so an administrator's run
// and a standard user's run then share one mutex, whichever made it. A name that an account made
// first with a list that refuses us cannot be opened: the lock is not had, and every user is
// counted as left (a check says unknown).
inline constexpr wchar_t kAllUsersMutexDescriptor[] = L"D:P(A;;0x100001;;;SY)(A;;0x100001;;;BA)";
// What the run asks for when it makes or opens the mutex: what waiting and releasing need.
inline constexpr std::uint32_t kAllUsersMutexAccess =
    utilities::platform::kSynchronize | utilities::platform::kMutexModifyState;

// Takes the every-user mutex for as long as the object lives; logs how, or why not: held past
// the wait by another run (ERROR_TIMEOUT), refused (made by an account whose list refuses us),
// the name taken by another kind of object, or failed (the error).
class AllUsersLock {
 public:
  AllUsersLock();
  ~AllUsersLock();
  AllUsersLock(const AllUsersLock&) = delete;
  AllUsersLock& operator=(const AllUsersLock&) = delete;

  bool Held() const { return held_; }
  std::uint32_t Error() const { return error_; }

 private:
  utilities::platform::UniqueHandle mutex_;
  bool held_ = false;
  std::uint32_t error_ = 0;
};

}  // namespace kelvo::driver
