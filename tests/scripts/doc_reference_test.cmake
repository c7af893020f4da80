# The usage text that the program prints (kUsage in src/driver/switches.cpp) and the block under
# "## Usage" in docs/reference.md are the same text, so that neither changes alone; every switch
# of the usage has its own section in docs/reference.md ("### `/NAME`") and its row on the README,
# and every such section names a switch of the usage.
#   cmake -D TOP=<project folder> -P doc_reference_test.cmake
cmake_minimum_required(VERSION 3.25)

# The text of the C string literals that make up kUsage, with their escapes read.
file(READ "${TOP}/src/driver/switches.cpp" source)
string(FIND "${source}" "const char kUsage[] =" start)
if(start EQUAL -1)
  message(FATAL_ERROR "src/driver/switches.cpp: no kUsage")
endif()
string(SUBSTRING "${source}" ${start} -1 source)
string(FIND "${source}" "\";" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${source}" 0 ${end} source)
# CMake's lists would split the literals at their semicolons: these stand in for them meanwhile.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" source "${source}")
string(REGEX MATCHALL "\"([^\"\\\\]|\\\\.)*\"" literals "${source}")
set(usage "")
foreach(literal IN LISTS literals)
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" literal "${literal}")
  string(APPEND usage "${literal}")
endforeach()
string(REPLACE "${semicolon}" ";" usage "${usage}")
string(REPLACE "\\r\\n" "\n" usage "${usage}")
string(REPLACE "\\\"" "\"" usage "${usage}")
string(REPLACE "\\\\" "\\" usage "${usage}")

# The fenced block that follows the heading "## Usage" of docs/reference.md.
file(READ "${TOP}/docs/reference.md" reference)
string(FIND "${reference}" "\n## Usage\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "docs/reference.md: no heading \"## Usage\"")
endif()
string(SUBSTRING "${reference}" ${start} -1 block)
string(FIND "${block}" "\n```\n" open)
if(open EQUAL -1)
  message(FATAL_ERROR "docs/reference.md: no fenced block under \"## Usage\"")
endif()
math(EXPR open "${open} + 5")
string(SUBSTRING "${block}" ${open} -1 block)
string(FIND "${block}" "```" close)
string(SUBSTRING "${block}" 0 ${close} block)

if(NOT usage STREQUAL block)
  message(SEND_ERROR "the usage text of src/driver/switches.cpp and the block under \"## Usage\" "
                     "in docs/reference.md differ; the program prints:\n${usage}\n"
                     "docs/reference.md has:\n${block}")
endif()

# The switches: those of the usage's option lines ("  /NAME ...").
string(REGEX MATCHALL "\n  /[A-Z?]+" switches "${usage}")
list(TRANSFORM switches REPLACE "^\n  " "")
list(REMOVE_DUPLICATES switches)
file(READ "${TOP}/README.md" readme)
foreach(switch IN LISTS switches)
  string(FIND "${readme}" "`${switch}" found)
  if(found EQUAL -1)
    message(SEND_ERROR "README.md: no row for ${switch}")
  endif()
  if(NOT switch STREQUAL "/?")
    string(FIND "${reference}" "\n### `${switch}`\n" found)
    if(found EQUAL -1)
      message(SEND_ERROR "docs/reference.md: no section \"### `${switch}`\"")
    endif()
  endif()
endforeach()
string(REGEX MATCHALL "\n### `/[A-Z?]+`\n" sections "${reference}")
foreach(section IN LISTS sections)
  string(REGEX REPLACE "^\n### `(.*)`\n$" "\\1" switch "${section}")
  if(NOT switch IN_LIST switches)
    message(SEND_ERROR "docs/reference.md: a section for ${switch}, which the usage does not name")
  endif()
endforeach()
list(JOIN switches " " names)
message(STATUS "the usage text and docs/reference.md agree; switches: ${names}")
