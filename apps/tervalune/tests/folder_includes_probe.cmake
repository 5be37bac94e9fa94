# What the build's include check (cmake/folder_includes_check.cmake) says of a small planted tree:
# it must stop with the rule's words and the line to write for an include that climbs with "..",
# and with the folder's rule for an include its list does not name; the same tree without them passes.
#   cmake -DCHECK=<cmake/folder_includes_check.cmake> -DWORK=<scratch folder> -P folder_includes_probe.cmake

set(root "${WORK}/tree")
file(REMOVE_RECURSE "${root}")
set(src "${root}/apps/app/src")
file(WRITE "${src}/base/base.h" "#pragma once\n")
file(WRITE "${src}/session/gamesession.h" "#pragma once\n")
file(WRITE "${src}/network/netgame.cpp" "// x\n#include \"base/base.h\"\n")
file(WRITE "${root}/libs/lib/src/json.h" "#pragma once\n")
file(WRITE "${WORK}/lists.cmake" "set(APP_SRC apps/app/src)\nset(FOLDERS base network slimming session)\n"
                                 "set(INCLUDES_base)\nset(INCLUDES_network base)\nset(INCLUDES_slimming)\nset(INCLUDES_session base)\n")
set(failures "")

# run(expect_ok expected…): the check over the tree; each expected text must be in its words.
function(run expect_ok)
  file(REMOVE "${WORK}/stamp")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DROOT=${root}" "-DLISTS=${WORK}/lists.cmake" "-DSTAMP=${WORK}/stamp" -P "${CHECK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_ok AND (NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/stamp"))
    set(failures "${failures}\nthe tree without a fault must pass, but the check said:\n${out}" PARENT_SCOPE)
  elseif(NOT expect_ok AND rc EQUAL 0)
    set(failures "${failures}\nthe planted tree must fail, but the check passed" PARENT_SCOPE)
  endif()
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  foreach(text ${ARGN})
    string(FIND "${flat}" "${text}" at)
    if(at LESS 0)
      set(failures "${failures}\nthe check must say \"${text}\", but said:\n${out}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

run(TRUE)
file(APPEND "${src}/network/netgame.cpp" "#include \"../session/gamesession.h\"\n")
file(WRITE "${src}/slimming/slim.cpp" "# include \"network/../base/base.h\"\n#include \"base/base.h\"\n")
file(WRITE "${src}/session/fix.cpp" "#include \"network/net.h\"\n")
file(WRITE "${root}/apps/app/tests/network/net_test.cpp" "#include \"../../../../libs/lib/src/json.h\"\n")
run(FALSE
    "apps/app/src/network/netgame.cpp:3: #include \"../session/gamesession.h\" -> #include \"session/gamesession.h\""
    "an include may not climb with \"..\""
    "apps/app/src/slimming/slim.cpp:1: # include \"network/../base/base.h\" -> #include \"base/base.h\""
    "apps/app/tests/network/net_test.cpp:1: #include \"../../../../libs/lib/src/json.h\" -> #include \"lib/json.h\""
    "apps/app/src/slimming/slim.cpp:2: #include \"base/base.h\" slimming/ does not name base/ under INCLUDES in its CMakeLists.txt (apps/app/src/slimming/CMakeLists.txt)"
    "apps/app/src/session/fix.cpp:1: #include \"network/net.h\" session/ does not name network/ under INCLUDES")

if(failures)
  message(FATAL_ERROR "The build's include check did not give the rule's words and the line to write:${failures}")
endif()
