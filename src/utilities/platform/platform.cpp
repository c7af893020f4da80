/*
 * The same install-and-restore scheme for Platform, plus owners of handles and registry keys that
 * close through Os(), so whichever platform is current when an owner closes receives the call.
 */
#include "utilities/platform/platform.h"

namespace kelvo::utilities::platform {
namespace {

Platform* g_installed = nullptr;

}  // namespace

Platform& Os() { return g_installed != nullptr ? *g_installed : DefaultPlatform(); }

ScopedPlatform::ScopedPlatform(Platform& platform) : previous_(g_installed) {
  g_installed = &platform;
}

ScopedPlatform::~ScopedPlatform() { g_installed = previous_; }

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    handle_ = other.Release();
  }
  return *this;
}

Handle UniqueHandle::Release() {
  Handle handle = handle_;
  handle_ = kNullHandle;
  return handle;
}

void UniqueHandle::Reset() {
  // Both the null value and INVALID_HANDLE_VALUE mean nothing is owned, so neither is closed.
  if (handle_ != kNullHandle && handle_ != kInvalidHandle) {
    Os().CloseHandle(handle_);
  }
  handle_ = kNullHandle;
}

UniqueRegKey::~UniqueRegKey() {
  if (Valid()) {
    Os().RegCloseKey(key_);
  }
}

}  // namespace kelvo::utilities::platform
