# Compiler settings shared by every target of ours.

option(LORNAVESK_FUZZ "Build the libFuzzer targets (clang) instead of the unit tests" OFF)

function(lornavesk_project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
endfunction()

if(WIN32)
  # Fully static: the program needs no DLL beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0600)
  # Hardening of every image (docs/maintainers.md, "Hardening"): ASLR (with the base relocations
  # that it needs, which the linker keeps), high-entropy ASLR where the address space allows it
  # (x86_64), DEP, and terminal-server aware. No section is both writable and executable. Stack
  # protection of every function with a local array or a local whose address is taken, in our code
  # and in what we compile (Boost.Filesystem, Lua). Programs that link the Windows platform take its
  # guard and failure handler (see windows_stack_guard.cpp); others, libssp's.
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    add_link_options(-Wl,--high-entropy-va)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    # The shipped program, made as small as it goes (docs/maintainers.md has the figures):
    # - one link-time optimisation over our code and Boost (Lua is compiled as one unit instead:
    #   see cmake/lua_all.c);
    # - unwind tables only where C++ exceptions need them (i686 unwinds with DWARF-2 tables,
    #   which every function that an exception may pass through keeps);
    # - -Oz, no frame pointer, the 4-byte stack alignment of the Win32 ABI, no jump tables;
    # - static locals without thread-safe guards: the program runs on one thread.
    #
    # Besides: function sections and --gc-sections, stripped, the C++ runtime's own unwind tables
    # only (the PE linker keeps them whole), and the program's own stack guard (libssp's loads
    # CryptoAPI into every run, about 33 ms). .reloc stays for ASLR. Tried and not smaller:
    # --icf=all (not in GNU ld for PE), -fvisibility=hidden, other LTO partitions (larger, or GCC
    # 12 crashes), -fno-ipa-cp, -fmerge-all-constants.
    set(LORNAVESK_SIZE_FLAGS -Oz -fno-asynchronous-unwind-tables -fomit-frame-pointer
        -mpreferred-stack-boundary=2 -fno-jump-tables -fno-ident)
    add_compile_options(-ffunction-sections -fdata-sections -flto ${LORNAVESK_SIZE_FLAGS}
                        $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>)
    # The link compiles the optimised code, so it takes the same code generation flags. It does
    # so in one partition: split in two, GCC 12's i686 code stops with an internal compiler error
    # (binds_to_current_def_p, in the dse pass) on constructors that end up in both halves.
    add_link_options(-flto -flto-partition=one ${LORNAVESK_SIZE_FLAGS} -Wl,--gc-sections)
    option(LORNAVESK_SIZE_TWIN
           "Build an unstripped twin with debug information and a linker map, to measure sizes" OFF)
    if(LORNAVESK_SIZE_TWIN)
      add_compile_options(-g)
      add_link_options(-g "-Wl,-Map=${CMAKE_BINARY_DIR}/$<TARGET_PROPERTY:NAME>.map")
    else()
      add_link_options(-s)
    endif()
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
