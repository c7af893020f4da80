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

// Takes the every-user mutex for as long as the object lives; logs how.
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
