# Which folders of src/utilities/ each folder may include from: the ground floor (text/,
# platform/) needs nothing of ours, the log only the ground floor, the rest the ground floor and
# the log. Nothing under utilities/ includes the driver.
#   cmake -D TOP=<project folder> -P layers_test.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed_text text)
set(allowed_platform platform)
set(allowed_log log platform text)
foreach(folder filesystem process registry system)
  set(allowed_${folder} ${folder} log platform text)
endforeach()

file(GLOB folders LIST_DIRECTORIES true RELATIVE "${TOP}/src/utilities" "${TOP}/src/utilities/*")
foreach(folder IN LISTS folders)
  if(NOT DEFINED allowed_${folder})
    message(SEND_ERROR "src/utilities/${folder}/ has no place in this test's table")
    continue()
  endif()
  file(GLOB sources "${TOP}/src/utilities/${folder}/*.h" "${TOP}/src/utilities/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      if(line MATCHES "^#include \"utilities/([^/]+)/")
        if(NOT CMAKE_MATCH_1 IN_LIST allowed_${folder})
          message(SEND_ERROR "${source}: ${line} (${folder}/ may include from: "
                             "${allowed_${folder}})")
        endif()
      else()
        message(SEND_ERROR "${source}: ${line} (outside src/utilities/)")
      endif()
    endforeach()
  endforeach()
endforeach()
