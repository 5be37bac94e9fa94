# cmake -DROOT=<source tree> -DLISTS=<build>/folder-lists.cmake -DSTAMP=<file> -P folder_includes_check.cmake
# Fails on the includes the folders' views cannot stop (cmake/modules.cmake writes LISTS and runs
# this before the program's folders compile):
# - one that climbs with "..", in the sources, tests and benchmarks of apps/*/ and libs/*/ and in
#   fuzz/: the quoted form finds it from the file's own folder, past the view, so it would compile;
# - one of a program folder's files that includes a folder its CMakeLists.txt does not name under
#   INCLUDES: a header of a folder it names may reach further, and the view lets that through.
# Each finding names the file, the line, the rule and the line to write; touches STAMP when there
# is none. FolderGraph.* holds the tree to the same rules.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/folder_rule.cmake")
include("${LISTS}")  # APP_SRC (relative to ROOT), FOLDERS (low to high), INCLUDES_<folder>

set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<]")

# The include path of an include line, and whether it is the quoted form.
function(include_path line out_path)
  string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*).*$" "\\1" path "${line}")
  set(${out_path} "${path}" PARENT_SCOPE)
endfunction()

# The line to write in place of `path`, which `file` includes climbing with "..": the header it
# finds from the file's own folder, named from the top of the include folder that holds it; else
# the path itself without its climb ("base/../session/x.h" is "session/x.h") where that climbs no
# higher than where it starts.
function(corrected_include file path out)
  get_filename_component(dir "${file}" DIRECTORY)
  string(REPLACE "\\" "/" forward "${path}")
  cmake_path(SET target NORMALIZE "${dir}/${forward}")
  cmake_path(SET inside NORMALIZE "${forward}")
  file(RELATIVE_PATH rel "${ROOT}" "${target}")
  if(NOT EXISTS "${target}" AND NOT inside MATCHES "^\\.\\./" AND NOT inside STREQUAL "..")
    set(${out} "#include \"${inside}\"" PARENT_SCOPE)
  elseif(NOT EXISTS "${target}")
    set(${out} "no header at ${rel}; name the header from the top of its include folder" PARENT_SCOPE)
  elseif(rel MATCHES "^libs/[^/]+/include/(.+)$")
    set(${out} "#include \"${CMAKE_MATCH_1}\"" PARENT_SCOPE)
  elseif(rel MATCHES "^libs/([^/]+)/src/(.+)$")
    set(${out} "#include \"${CMAKE_MATCH_1}/${CMAKE_MATCH_2}\"" PARENT_SCOPE)
  elseif(rel MATCHES "^(apps|libs)/[^/]+/(src|tests|bench)/(.+)$")
    set(${out} "#include \"${CMAKE_MATCH_3}\"" PARENT_SCOPE)
  elseif(rel MATCHES "^fuzz/(.+)$")
    set(${out} "#include \"${CMAKE_MATCH_1}\"" PARENT_SCOPE)
  else()
    set(${out} "${rel} is in no include folder; move what it declares into one" PARENT_SCOPE)
  endif()
endfunction()

# The number of the first line of `file` that reads `line`.
function(line_number file line out)
  file(READ "${file}" text)
  string(FIND "${text}" "${line}" at)
  string(SUBSTRING "${text}" 0 ${at} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks n)
  math(EXPR n "${n} + 1")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

set(found "")

# Every include that climbs.
set(patterns "")
foreach(top apps libs)
  foreach(part src tests bench)
    list(APPEND patterns "${ROOT}/${top}/*/${part}/*.h" "${ROOT}/${top}/*/${part}/*.cpp")
  endforeach()
endforeach()
list(APPEND patterns "${ROOT}/libs/*/include/*.h")
list(APPEND patterns "${ROOT}/fuzz/*.h" "${ROOT}/fuzz/*.cpp")
file(GLOB_RECURSE files ${patterns})
foreach(f ${files})
  file(STRINGS "${f}" lines REGEX "${include_line}[^\">]*\\.\\.")
  foreach(line ${lines})
    include_path("${line}" path)
    string(REPLACE "\\" "/" steps "/${path}/")
    if(NOT steps MATCHES "/\\.\\./")
      continue()
    endif()
    line_number("${f}" "${line}" number)
    file(RELATIVE_PATH rel "${ROOT}" "${f}")
    corrected_include("${f}" "${path}" fix)
    string(STRIP "${line}" written)
    string(APPEND found "\n  ${rel}:${number}: ${written} -> ${fix}\n"
      "    an include may not climb with \"..\": the quoted form finds it from the file's own folder, past the "
      "folders' views; name the header from the top of its include folder (README, Layout)")
  endforeach()
endforeach()

# Every include of a program folder that its folder's list does not name.
foreach(folder ${FOLDERS})
  list(FIND FOLDERS "${folder}" floor)
  file(GLOB_RECURSE own "${ROOT}/${APP_SRC}/${folder}/*.h" "${ROOT}/${APP_SRC}/${folder}/*.cpp")
  foreach(f ${own})
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line ${lines})
      include_path("${line}" path)
      string(REGEX REPLACE "/.*$" "" reached "${path}")
      if(reached STREQUAL folder OR NOT reached IN_LIST FOLDERS OR reached IN_LIST INCLUDES_${folder})
        continue()
      endif()
      list(FIND FOLDERS "${reached}" at)
      folder_rule(rule "${folder}" "${reached}" "${floor}" "${at}" "${APP_SRC}/${folder}/CMakeLists.txt")
      file(RELATIVE_PATH rel "${ROOT}" "${f}")
      line_number("${f}" "${line}" number)
      string(STRIP "${line}" written)
      string(APPEND found "\n  ${rel}:${number}: ${written}\n    ${rule}")
    endforeach()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "An include breaks the rules of the folders:${found}")
endif()
file(TOUCH "${STAMP}")
