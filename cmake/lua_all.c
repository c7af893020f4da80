/* Lua 5.2, core and standard libraries, compiled as one translation unit.
 *
 * The Windows builds compile Lua this way rather than file by file: the compiler then sees the
 * whole interpreter at once, and every function that is internal to Lua (LUAI_FUNC) becomes
 * static, so it can be inlined or dropped. This is what link-time optimisation would give, without
 * its cost on i686: there, a C function that link-time optimisation compiles next to C++ code
 * gets a DWARF unwind table entry whenever it calls through a pointer or into the C library, and
 * the linker keeps every function that has one. Lua's public API (LUA_API, LUALIB_API) keeps its
 * external names.
 *
 * Each Lua source file sets a few macros before its first include; luaconf.h reads them once, so
 * they are all set here first. */
#define LUA_CORE
#define LUA_LIB
#define lobject_c
#define lvm_c
#define ltable_c

#include "luaconf.h"

#undef LUAI_FUNC
#define LUAI_FUNC static

#include "lapi.c"
#include "lcode.c"
#include "lctype.c"
#include "ldebug.c"
#include "ldo.c"
#include "ldump.c"
#include "lfunc.c"
#include "lgc.c"
#include "llex.c"
#undef next /* llex.c's own helper */
#include "lmem.c"
#include "lobject.c"
#include "lopcodes.c"
#include "lparser.c"
#include "lstate.c"
#include "lstring.c"
#include "ltable.c"
#include "ltm.c"
#include "lundump.c"
#include "lvm.c"
#include "lzio.c"

#include "lauxlib.c"
#include "lbaselib.c"
#include "lbitlib.c"
#undef mask /* lbitlib.c's own helper */
#include "lcorolib.c"
#include "ldblib.c"
#include "linit.c"
#include "liolib.c"
#include "lmathlib.c"
#include "loadlib.c"
#include "loslib.c"
#include "lstrlib.c"
#include "ltablib.c"
