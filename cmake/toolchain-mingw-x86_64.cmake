# The x86_64 twin: posix threads, which GoogleTest needs.
set(LORNAVESK_MINGW_ARCH x86_64)
set(LORNAVESK_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# Windows programs run under the Wine of the project's Debian 13 root (scripts/lib/wine32.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/support/wine32-run)
