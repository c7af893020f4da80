# Compiler settings shared by every target of ours.

option(LORNAVESK_FUZZ "Build the libFuzzer targets (clang) instead of the unit tests" OFF)

function(lornavesk_project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
endfunction()

if(WIN32)
  # Fully static: the program needs no DLL beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0600)
  if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(-Wl,--gc-sections -s)
  endif()
else()
  set(LORNAVESK_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${LORNAVESK_SANITIZERS} -fno-omit-frame-pointer)
  add_link_options(${LORNAVESK_SANITIZERS})
  if(LORNAVESK_FUZZ)
    # libFuzzer's coverage in all of our code; the fuzz targets link its driver.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
