#pragma once

struct lua_State;

namespace kelvo::driver {

// An embedded Lua 5.2 interpreter state, opened with the standard libraries. It lives while the
// uninstall sequence runs; nothing is loaded into it or read from it.
class ScriptHost {
 public:
  ScriptHost();  // throws std::bad_alloc when the state cannot be made
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

 private:
  lua_State* state_;
};

}  // namespace kelvo::driver
