/*
 * Owns one Lua state: made with the standard libraries at construction, closed at destruction.
 */
#include "driver/script_host.h"

#include <new>

#include "lua.hpp"

namespace kelvo::driver {

ScriptHost::ScriptHost() : state_(luaL_newstate()) {
  if (state_ == nullptr) {
    throw std::bad_alloc();
  }
  luaL_openlibs(state_);
}

ScriptHost::~ScriptHost() { lua_close(state_); }

}  // namespace kelvo::driver
