# Third-party code, all from Debian.
#
# Host: Debian's Boost, Lua 5.2 and GoogleTest packages.
# Windows: Boost.Filesystem and Lua compiled here from Debian's source packages, which
# scripts/lib/setup.sh unpacks into LORNAVESK_DEPS_DIR; GoogleTest from /usr/src/googletest.

add_library(lornavesk_boost_headers INTERFACE)
add_library(lornavesk_lua INTERFACE)

if(NOT WIN32)
  find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUA52 REQUIRED IMPORTED_TARGET lua5.2)
  find_package(GTest REQUIRED)
  target_link_libraries(lornavesk_boost_headers INTERFACE Boost::headers)
  target_link_libraries(lornavesk_lua INTERFACE PkgConfig::LUA52)
  add_library(lornavesk_boost_filesystem INTERFACE)
  target_link_libraries(lornavesk_boost_filesystem INTERFACE Boost::filesystem Boost::system)
  return()
endif()

set(LORNAVESK_DEPS_DIR "${CMAKE_SOURCE_DIR}/build/deps" CACHE PATH
    "Where scripts/lib/setup.sh unpacked Debian's Boost and Lua sources")
set(boost_src "${LORNAVESK_DEPS_DIR}/boost1.74")
set(lua_src "${LORNAVESK_DEPS_DIR}/lua5.2/src")
set(boost_include "${LORNAVESK_DEPS_DIR}/boost-include")
if(NOT EXISTS "${boost_include}/boost/version.hpp" OR NOT EXISTS "${lua_src}/lua.h")
  message(FATAL_ERROR "Boost and Lua sources are missing in ${LORNAVESK_DEPS_DIR}; "
                      "run scripts/test or scripts/demo, which unpack them.")
endif()

target_include_directories(lornavesk_boost_headers SYSTEM INTERFACE "${boost_include}")
target_compile_definitions(lornavesk_boost_headers INTERFACE
  BOOST_ALL_NO_LIB BOOST_FILESYSTEM_STATIC_LINK=1 BOOST_SYSTEM_STATIC_LINK=1
  BOOST_FILESYSTEM_NO_DEPRECATED)

# Only the parts of Boost.Filesystem that the existence test reaches (portability checks,
# unique_path, the UTF-8 facet and the codecvt-based conversions are left out).
#
# The one narrow conversion of a path that the program can reach is in filesystem_error::what().
# Boost makes it through a std::codecvt facet, and any codecvt facet links the whole of
# libstdc++'s locale: every standard facet for char and wchar_t in both string ABIs, about 600 KB
# of the shipped program. Two sources are therefore compiled from patched copies made here:
# - path.cpp without its locale section (path::codecvt(), path::imbue() and their std::locale);
# - exception.cpp with what() narrowing its paths through boost_path_narrow.cpp, which converts
#   with the code page that Boost's own windows_file_codecvt uses.
set(boost_fs_src "${boost_src}/libs/filesystem/src")
include(${CMAKE_CURRENT_LIST_DIR}/patched_copy.cmake)
lornavesk_patched_copy("${boost_fs_src}/path.cpp"
                       "${CMAKE_CURRENT_LIST_DIR}/boost_path_no_locale.patch"
                       "${CMAKE_BINARY_DIR}/boost/path.cpp")
lornavesk_patched_copy("${boost_fs_src}/exception.cpp"
                       "${CMAKE_CURRENT_LIST_DIR}/boost_exception_narrow_path.patch"
                       "${CMAKE_BINARY_DIR}/boost/exception.cpp")

add_library(lornavesk_boost_filesystem STATIC
  ${boost_fs_src}/directory.cpp
  ${CMAKE_BINARY_DIR}/boost/exception.cpp
  ${boost_fs_src}/operations.cpp
  ${CMAKE_BINARY_DIR}/boost/path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/boost_path_narrow.cpp
)
# The copies include Boost's private headers from beside the originals.
target_include_directories(lornavesk_boost_filesystem PRIVATE "${boost_fs_src}")
target_link_libraries(lornavesk_boost_filesystem PUBLIC lornavesk_boost_headers advapi32)
target_compile_definitions(lornavesk_boost_filesystem PRIVATE BOOST_FILESYSTEM_SOURCE)
target_compile_options(lornavesk_boost_filesystem PRIVATE -w)

# Lua as one translation unit (see cmake/lua_all.c), outside the link-time optimisation. Its
# printf and scanf are the system C runtime's (msvcrt.dll) rather than MinGW's C99 ones, which
# would add some 18 KB to the program; the program runs no Lua code.
add_library(lornavesk_lua_static STATIC ${CMAKE_CURRENT_LIST_DIR}/lua_all.c)
target_include_directories(lornavesk_lua_static SYSTEM PUBLIC "${lua_src}")
target_compile_definitions(lornavesk_lua_static PRIVATE __USE_MINGW_ANSI_STDIO=0)
target_compile_options(lornavesk_lua_static PRIVATE -w -fno-lto)
target_link_libraries(lornavesk_lua INTERFACE lornavesk_lua_static)
