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
# of the shipped program. Two sources are therefore compiled from copies made here:
# - path.cpp without its locale section (path::codecvt(), path::imbue() and their std::locale);
# - exception.cpp with what() narrowing its paths through boost_path_narrow.cpp, which converts
#   with the code page that Boost's own windows_file_codecvt uses.
# Each edit is checked against the text that it expects, so that other sources fail the build.
set(boost_fs_src "${boost_src}/libs/filesystem/src")
file(READ "${boost_fs_src}/path.cpp" path_cpp)
string(FIND "${path_cpp}" "  //                                locale helpers" locale_section)
string(FIND "${path_cpp}" "BOOST_FILESYSTEM_DECL std::locale path::imbue(" imbue)
if(locale_section EQUAL -1 OR imbue LESS locale_section)
  message(FATAL_ERROR "${boost_fs_src}/path.cpp: its locale section is not where expected")
endif()
string(SUBSTRING "${path_cpp}" 0 ${locale_section} path_cpp)
# The section opens an unnamed namespace just above its banner; cut there.
string(FIND "${path_cpp}" "namespace\n{" section_start REVERSE)
string(SUBSTRING "${path_cpp}" 0 ${section_start} path_cpp)
file(READ "${boost_fs_src}/exception.cpp" exception_cpp)
set(narrowed 0)
foreach(member m_path1 m_path2)
  set(call "m_imp_ptr->${member}.string()")
  string(FIND "${exception_cpp}" "${call}" found)
  if(NOT found EQUAL -1)
    math(EXPR narrowed "${narrowed} + 1")
  endif()
  string(REPLACE "${call}" "detail::narrow_path(m_imp_ptr->${member})" exception_cpp
         "${exception_cpp}")
endforeach()
set(exception_namespace "namespace boost {\nnamespace filesystem {\n")
string(FIND "${exception_cpp}" "${exception_namespace}" found)
if(NOT narrowed EQUAL 2 OR found EQUAL -1)
  message(FATAL_ERROR "${boost_fs_src}/exception.cpp: what() is not as expected")
endif()
string(REPLACE "${exception_namespace}"
       "${exception_namespace}namespace detail { std::string narrow_path(const path&); }\n"
       exception_cpp "${exception_cpp}")
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/boost/path.cpp" CONTENT "${path_cpp}")
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/boost/exception.cpp" CONTENT "${exception_cpp}")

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
