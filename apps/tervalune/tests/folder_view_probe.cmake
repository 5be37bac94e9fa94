# What a folder's include of a folder it may not reach says, checked with the build's own views:
# a small source placed as if in the folder is preprocessed with the include flags of the folder's
# sources (its view first, then the application's other include folders), and the compiler's
# words are held to the rule each case breaks; a folder it reaches still gives its real header.
#   cmake -DCXX=<compiler> -DSTD=<standard flag> -DVIEWS=<build>/folder-views -DSRC=<src root>
#         -DINCLUDES=<folder|folder|…> -DWORK=<scratch folder> -P folder_view_probe.cmake

string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags "")
foreach(dir ${includes})
  list(APPEND flags "-I${dir}")
endforeach()
set(failures "")

# probe(folder header expected): a source of `folder` includes `header`; the compiler must stop
# with the #error of `expected`, or find the header where `expected` is empty.
function(probe folder header expected)
  if(NOT EXISTS "${SRC}/${header}")
    # The case needs a real header of the tree; name another one if this one moved.
    set(failures "${failures}\n${folder}/ → ${header}: no such header in ${SRC}; this case needs another" PARENT_SCOPE)
    return()
  endif()
  set(source "${WORK}/${folder}/floor_probe.cpp")
  file(WRITE "${source}" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" ${STD} -E -o /dev/null "-I${VIEWS}/${folder}" ${flags} "${source}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      set(failures "${failures}\n${folder}/ → ${header} must be found, but the compiler said:\n${out}" PARENT_SCOPE)
    endif()
    return()
  endif()
  string(FIND "${out}" "error: #error \"${expected}\"" at)
  if(rc EQUAL 0 OR at LESS 0)
    set(failures "${failures}\n${folder}/ → ${header} must fail with \"${expected}\", but the compiler said:\n${out}"
        PARENT_SCOPE)
  endif()
endfunction()

probe(network session/gamesession.h
      "network/ may not include session/: a lower floor reaches a higher one through a registration; see README, Layout")
probe(network devices/devices.h
      "network/ does not name devices/ under INCLUDES in its CMakeLists.txt (apps/tervalune/src/network/CMakeLists.txt)")
probe(network base/product.h "")
probe(shell report/report.h "")

# A library's header is found by the library's name only: the bare name finds nothing.
function(probe_library folder name library)
  file(WRITE "${WORK}/${folder}/library_probe.cpp" "#include \"${library}/${name}\"\n")
  execute_process(COMMAND "${CXX}" ${STD} -E -o /dev/null "-I${VIEWS}/${folder}" ${flags}
                          "${WORK}/${folder}/library_probe.cpp"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    set(failures "${failures}\n${folder}/ → ${library}/${name} must be found, but the compiler said:\n${out}" PARENT_SCOPE)
  endif()
  file(WRITE "${WORK}/${folder}/library_probe.cpp" "#include \"${name}\"\n")
  execute_process(COMMAND "${CXX}" ${STD} -E -o /dev/null "-I${VIEWS}/${folder}" ${flags}
                          "${WORK}/${folder}/library_probe.cpp"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    set(failures "${failures}\n${folder}/ → the bare \"${name}\" must not be found: name its library (\"${library}/${name}\")"
        PARENT_SCOPE)
  endif()
endfunction()
probe_library(network json.h norvane-core)
probe_library(hardware gpu.h norvane-sys)

if(failures)
  message(FATAL_ERROR "An include across the floors did not give the rule's words:${failures}")
endif()
