# lornavesk_patched_copy (cmake/patched_copy.cmake) on small fixtures:
#   cmake -D TOP=<project folder> -D WORK=<scratch folder> -P patched_copy_test.cmake
# A source that the patch was made for gives the patched text; any other source, the patched
# one included, stops with a message naming the patch; a copy whose bytes do not change is not
# written again (its time stays, so nothing is rebuilt).
cmake_minimum_required(VERSION 3.25)
set(tool "${TOP}/cmake/patched_copy.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(original "int a;\nint b;\nint c;\nint d;\n")
set(edited "int a;\nint b;\nint changed;\nint d;\n")
file(WRITE "${WORK}/edit.patch" "What the edit is for, above the diff.\n\n--- a/x.c\n+++ b/x.c\n"
           "@@ -1,4 +1,4 @@\n int a;\n int b;\n-int c;\n+int changed;\n int d;\n")

set(failures 0)
function(run_case name source expect)
  file(WRITE "${WORK}/${name}.c" "${source}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -D "SOURCE=${WORK}/${name}.c" -D "PATCH=${WORK}/edit.patch"
            -D "OUTPUT=${WORK}/out/${name}.c" -P "${tool}"
    RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  set(actual "")
  if(EXISTS "${WORK}/out/${name}.c")
    file(READ "${WORK}/out/${name}.c" actual)
  endif()
  string(REGEX REPLACE "[ \n]+" " " said "${said}")  # CMake wraps its messages
  if(expect STREQUAL "fails")
    if(result EQUAL 0 OR NOT said MATCHES "edit.patch does not apply to .*${name}.c")
      message(SEND_ERROR "${name}: expected a failure naming the patch, got ${result}:\n${said}")
    endif()
  elseif(NOT result EQUAL 0 OR NOT actual STREQUAL expect)
    message(SEND_ERROR "${name}: expected\n${expect}got ${result}:\n${actual}\n${said}")
  endif()
endfunction()

#        name            source                            expected copy, or "fails"
run_case(matching        "${original}"                     "${edited}")
run_case(shifted         "// a line above\n${original}"    "// a line above\n${edited}")
run_case(other_text      "int a;\nint b;\nint x;\nint d;\n" fails)
run_case(already_patched "${edited}"                       fails)
run_case(empty           ""                                fails)

# Patching the same source again leaves the copy as it was, time included.
execute_process(COMMAND touch -d 2001-01-01 "${WORK}/out/matching.c")
run_case(matching "${original}" "${edited}")
file(TIMESTAMP "${WORK}/out/matching.c" year "%Y" UTC)
if(NOT year STREQUAL "2001")
  message(SEND_ERROR "an unchanged copy was written again")
endif()
