# The documents name only what exists:
# - every file path of the tree that README.md and docs/*.md name as code (in backticks or in a
#   fenced block: "src/...", "tests/...", "scripts/...", "cmake/...", a "*" standing for any part
#   of a name) is there, and so is every path below src/ given short ("driver/check.cpp",
#   "filesystem/below_root.cpp"), which names a file of src/ or src/utilities/;
# - every code symbol that docs/maintainers.md names in backticks is a word of a source or script
#   of src/ or tests/: a name with an upper-case letter inside ("RunLog", "OpenBelowRoot",
#   "kUsage"), alone or joined by "::" or "." ("Files::Exists", "IniFileTest.Answers..."), "()"
#   or a trailing "*" allowed ("DefaultMachine()", "FaultSweep*", a prefix of a word).
#   cmake -D TOP=<project folder> -P doc_names_test.cmake
cmake_minimum_required(VERSION 3.25)

# The text of `file`, with CMake's list separator and brackets out of the way.
function(page_text file out)
  file(READ "${file}" text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# What `file` holds as code: its fenced blocks and its backticked spans, one to a line.
function(code_text file out)
  page_text("${file}" text)
  string(REPLACE "\n" ";" lines "${text}")
  set(code "")
  set(prose "")
  set(fenced FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^```")
      if(fenced)
        set(fenced FALSE)
      else()
        set(fenced TRUE)
      endif()
    elseif(fenced)
      string(APPEND code "${line}\n")
    else()
      string(APPEND prose "${line}\n")
    endif()
  endforeach()
  string(REGEX MATCHALL "`[^`]+`" spans "${prose}")
  foreach(span IN LISTS spans)
    string(APPEND code "${span}\n")
  endforeach()
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# Whether `pattern` (a path of the tree, "*" allowed) names at least one file or folder.
function(path_exists pattern out)
  string(REGEX REPLACE "/$" "" pattern "${pattern}")
  if(pattern MATCHES "\\*")
    file(GLOB found "${pattern}")
    list(LENGTH found count)
    if(count GREATER 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  elseif(EXISTS "${pattern}")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Paths of the tree.
set(short_folders "driver|utilities|platform|system|text|process|filesystem|log|registry")
file(GLOB pages "${TOP}/README.md" "${TOP}/docs/*.md")
set(paths 0)
foreach(page IN LISTS pages)
  file(RELATIVE_PATH name "${TOP}" "${page}")
  code_text("${page}" text)
  # A path from the top, not part of a longer path ("build/windows-x64/tests/..." is not one).
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_./-])(src|tests|scripts|cmake)/[A-Za-z0-9_.*/-]*" found
         "${text}")
  foreach(path IN LISTS found)
    string(REGEX REPLACE "^[^a-z]" "" path "${path}")
    string(REGEX REPLACE "[.]$" "" path "${path}")  # a sentence's full stop
    math(EXPR paths "${paths} + 1")
    path_exists("${TOP}/${path}" exists)
    if(NOT exists)
      message(SEND_ERROR "${name}: ${path}: no such file or folder")
    endif()
  endforeach()
  # A file of src/ named from below src/ or src/utilities/.
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_./-])(${short_folders})/[A-Za-z0-9_*-]+[.](cpp|h|rc|in)"
         found "${text}")
  foreach(path IN LISTS found)
    string(REGEX REPLACE "^[^a-z]" "" path "${path}")
    math(EXPR paths "${paths} + 1")
    path_exists("${TOP}/src/${path}" exists)
    if(NOT exists)
      path_exists("${TOP}/src/utilities/${path}" exists)
    endif()
    if(NOT exists)
      message(SEND_ERROR "${name}: ${path}: no such file in src/ or src/utilities/")
    endif()
  endforeach()
endforeach()

# The words of the sources and scripts of src/ and tests/.
file(GLOB_RECURSE sources
  "${TOP}/src/*.cpp" "${TOP}/src/*.h" "${TOP}/src/*.rc" "${TOP}/src/*.in"
  "${TOP}/tests/*.cpp" "${TOP}/tests/*.h" "${TOP}/tests/*.sh" "${TOP}/tests/*.cmake"
  "${TOP}/tests/*.txt" "${TOP}/tests/*.wxs" "${TOP}/tests/*.nsi" "${TOP}/tests/*.iss"
  "${TOP}/tests/*.rs")
list(REMOVE_ITEM sources "${CMAKE_CURRENT_LIST_FILE}")  # its own examples name nothing
set(words "")
foreach(source IN LISTS sources)
  file(READ "${source}" text)
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" found "${text}")
  list(APPEND words ${found})
  list(REMOVE_DUPLICATES words)
endforeach()

# The symbols of docs/maintainers.md.
page_text("${TOP}/docs/maintainers.md" text)
string(REGEX MATCHALL "`[^`\n]+`" spans "${text}")
list(REMOVE_DUPLICATES spans)
set(symbols 0)
set(part "[A-Za-z_][A-Za-z0-9_]*")
foreach(span IN LISTS spans)
  string(REGEX REPLACE "^`(.*)`$" "\\1" span "${span}")
  if(NOT span MATCHES "^${part}((::|[.])${part})*(\\(\\))?[*]?$"
     OR span MATCHES "[.][a-z0-9]+$")
    continue()  # a path, a file name, a command, a key, a flag expression: no symbol
  endif()
  set(prefix FALSE)
  if(span MATCHES "[*]$")
    set(prefix TRUE)
  endif()
  string(REGEX REPLACE "[*]$" "" span "${span}")
  string(REGEX REPLACE "[(][)]$" "" span "${span}")
  string(REGEX REPLACE "::|[.]" ";" parts "${span}")
  list(LENGTH parts count)
  set(index 0)
  foreach(symbol IN LISTS parts)
    math(EXPR index "${index} + 1")
    # A symbol has a lower-case letter, and an upper-case one after its first character.
    if(NOT symbol MATCHES "[a-z]" OR NOT symbol MATCHES "^.+[A-Z]")
      continue()
    endif()
    math(EXPR symbols "${symbols} + 1")
    if(prefix AND index EQUAL count)
      set(known FALSE)
      foreach(word IN LISTS words)
        string(FIND "${word}" "${symbol}" at)
        if(at EQUAL 0)
          set(known TRUE)
          break()
        endif()
      endforeach()
    elseif(symbol IN_LIST words)
      set(known TRUE)
    else()
      set(known FALSE)
    endif()
    if(NOT known)
      message(SEND_ERROR "docs/maintainers.md: `${symbol}` is no word of src/ or tests/")
    endif()
  endforeach()
endforeach()
message(STATUS "${paths} paths and ${symbols} symbols checked")
