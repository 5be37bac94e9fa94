# What a folder's include of a folder it may not reach says, checked with the build's own views:
# a small source placed as if in the folder is preprocessed with the include flags of the folder's
# sources (its view first, then the application's other include folders), and the compiler's
# words are held to the rule each case breaks; a folder it reaches still gives its real header.
# The libraries' stand-ins for a bare include and for one that reaches up are held to their words
# the same way.
#   cmake -DCXX=<compiler> -DSTD=<standard flag> -DVIEWS=<build>/folder-views -DSRC=<src root>
#         -DINCLUDES=<folder|folder|…> -DGUARDS=<build>/library-guards -DLIBS=<tree>/libs
#         -DWORK=<scratch folder> -P folder_view_probe.cmake

string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags "")
foreach(dir ${includes})
  list(APPEND flags "-I${dir}")
endforeach()
set(failures "")

# judge(label source expected): `source` preprocessed with `judge_flags` must be found where
# `expected` is empty, else stop with the #error of `expected`; a miss is added to `failures`.
function(judge label source expected)
  execute_process(COMMAND "${CXX}" ${STD} -E -o /dev/null ${judge_flags} "${source}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      set(failures "${failures}\n${label} must be found, but the compiler said:\n${out}" PARENT_SCOPE)
    endif()
    return()
  endif()
  string(FIND "${out}" "error: #error \"${expected}\"" at)
  if(rc EQUAL 0 OR at LESS 0)
    set(failures "${failures}\n${label} must fail with \"${expected}\", but the compiler said:\n${out}" PARENT_SCOPE)
  endif()
endfunction()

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
  set(judge_flags "-I${VIEWS}/${folder}" ${flags})
  judge("${folder}/ → ${header}" "${source}" "${expected}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

probe(network session/gamesession.h
      "network/ may not include session/: a lower floor reaches a higher one through a registration; see README, Layout")
probe(network devices/devices.h
      "network/ does not name devices/ under INCLUDES in its CMakeLists.txt (apps/tervalune/src/network/CMakeLists.txt)")
probe(network base/product.h "")
probe(shell report/report.h "")

# A library's header is found by the library's name only: the bare name meets the #error
# stand-in of cmake/library_headers.cmake, which names the line to write.
foreach(library norvane-core norvane-sys norvane-update norvane-standins)
  list(APPEND flags "-iquote" "${GUARDS}/${library}/bare")
endforeach()
function(probe_library folder path)
  set(judge_flags "-I${VIEWS}/${folder}" ${flags})
  file(WRITE "${WORK}/${folder}/library_probe.cpp" "#include \"${path}\"\n")
  judge("${folder}/ → ${path}" "${WORK}/${folder}/library_probe.cpp" "")
  get_filename_component(name "${path}" NAME)
  file(WRITE "${WORK}/${folder}/bare_probe.cpp" "#include \"${name}\"\n")
  judge("${folder}/ → the bare \"${name}\"" "${WORK}/${folder}/bare_probe.cpp"
        "a library's header is included by the library's name: #include \\\"${path}\\\" (see README, Layout)")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
probe_library(network norvane-core/text/json.h)
probe_library(hardware norvane-sys/gpu.h)

# A library's own source that reaches a library it does not link, or the application, meets the
# stand-in that names the rule; one it links is found.
function(probe_up library header expected)
  set(source "${WORK}/${library}/up_probe.cpp")
  file(WRITE "${source}" "#include \"${header}\"\n")
  set(judge_flags "-iquote" "${GUARDS}/${library}/bare" "-iquote" "${GUARDS}/${library}/up" "-I${LIBS}/${library}/include")
  if(NOT library STREQUAL "norvane-core")
    list(APPEND judge_flags "-iquote" "${GUARDS}/norvane-core/bare" "-I${LIBS}/norvane-core/include")
  endif()
  judge("${library} → ${header}" "${source}" "${expected}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
probe_up(norvane-core norvane-sys/gpu.h
         "norvane-core may not include norvane-sys/: a library sees only the libraries it links, below it (see README, Layout)")
probe_up(norvane-core base/product.h
         "norvane-core may not include the application's base/product.h: a library sits below the program, which passes in what the library needs (see README, Layout)")
probe_up(norvane-update norvane-sys/gpu.h
         "norvane-update may not include norvane-sys/: a library sees only the libraries it links, below it (see README, Layout)")
probe_up(norvane-sys norvane-core/text/json.h "")

if(failures)
  message(FATAL_ERROR "An include across the floors did not give the rule's words:${failures}")
endif()
