# Byte-for-byte reproducible Windows builds: two builds of one commit, in different folders and
# at different times, give identical files (tests/release/reproducible.sh checks it).
#
# - No absolute path: __FILE__, assertion texts and debug information name the sources relative
#   to the tree (".", "deps" for Debian's Boost and Lua sources, "build" for generated files).
# - No time stamp: the linker writes 0 in the PE header's time stamp; archives are written with
#   zero dates, owners and modes ("D"); our code may not use __DATE__ or __TIME__ (-Wdate-time,
#   an error with -Werror). The resource compiler writes no date of its own.
# - Where a date is needed, it is SOURCE_DATE_EPOCH, which the project's scripts set to the
#   commit's date (scripts/lib/setup.sh); GCC takes it for __DATE__ in code that is not ours.
if(NOT WIN32)
  return()
endif()

# GCC uses the last option that matches, so the more specific folders come last.
add_compile_options(
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
  -ffile-prefix-map=${LORNAVESK_DEPS_DIR}=deps
  -Wdate-time)
add_link_options(-Wl,--no-insert-timestamp)

foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
