# lornavesk_patched_copy(SOURCE PATCH OUTPUT): OUTPUT is SOURCE with the unified diff PATCH applied.
#
# The copy is patched in a scratch folder beside OUTPUT and written to OUTPUT only when its bytes
# differ, so that configuring again rebuilds nothing that did not change. Every hunk must match
# exactly (no fuzz); a source that does not match stops the configure with a message naming both
# files and patch's own account of the hunks that failed. SOURCE and PATCH become dependencies of
# the configure, so that sources unpacked again, or a changed patch, are copied again.
#
# Also usable in script mode (cmake -P), where it is given by -D SOURCE=... PATCH=... OUTPUT=....

find_program(LORNAVESK_PATCH patch)

function(lornavesk_patched_copy source patch output)
  if(NOT LORNAVESK_PATCH)
    message(FATAL_ERROR "The program patch is missing (scripts/lib/setup.sh installs it).")
  endif()
  get_filename_component(name "${output}" NAME)
  set(scratch "${output}.patching")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  file(COPY_FILE "${source}" "${scratch}/${name}")
  execute_process(
    COMMAND "${LORNAVESK_PATCH}" --batch --forward --fuzz=0 --no-backup-if-mismatch
            --reject-file=${scratch}/${name}.rej "${scratch}/${name}" "${patch}"
    RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${patch} does not apply to ${source}: the source is not the one that "
                        "the patch was made for.\n${said}")
  endif()
  file(COPY_FILE "${scratch}/${name}" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE_RECURSE "${scratch}")
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${source}" "${patch}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lornavesk_patched_copy("${SOURCE}" "${PATCH}" "${OUTPUT}")
endif()
