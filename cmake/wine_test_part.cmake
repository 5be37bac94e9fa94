# One part of a Windows test program under Wine, so its parts run side by side:
#   cmake -DEMULATOR=… -DPROGRAM=… -DPART=i -DPARTS=n -P wine_test_part.cmake
# The program lists its tests; their suites are dealt to the n parts, largest first to the part
# with the fewest tests so far, and part i runs its suites through --gtest_filter. A filter rather
# than GoogleTest's sharding variables, because those would reach the children a test starts from
# its own program and make them run nothing.

execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}")
endif()

# Suites and how many tests each has. A suite line is unindented and ends in "." (a typed suite
# adds a "# TypeParam = …" note); a test line is indented (a value-parameterised one adds a note).
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

# Largest suites first (ties in listing order), each to the part with the fewest tests so far.
set(order "")
set(pos 0)
foreach(s IN LISTS suites)
  math(EXPR key "1000000 - ${count_${s}}")
  list(APPEND order "${key}|${pos}|${s}")
  math(EXPR pos "${pos} + 1")
endforeach()
list(SORT order COMPARE NATURAL)

math(EXPR last "${PARTS} - 1")
foreach(p RANGE ${last})
  set(load_${p} 0)
endforeach()
set(mine "")
foreach(entry IN LISTS order)
  string(REGEX REPLACE "^[^|]*\\|[^|]*\\|" "" s "${entry}")
  set(best 0)
  foreach(p RANGE ${last})
    if(load_${p} LESS load_${best})
      set(best ${p})
    endif()
  endforeach()
  math(EXPR load_${best} "${load_${best}} + ${count_${s}}")
  if(best EQUAL PART)
    list(APPEND mine "${s}.*")
  endif()
endforeach()

if(NOT mine)
  message(STATUS "part ${PART} of ${PARTS}: no suites")
  return()
endif()
list(JOIN mine ":" filter)
# The output goes through a file, not a pipe: a helper process Wine starts for the program (a
# console host, the prefix's services) can outlive it holding the pipe, and the run would wait for it.
string(RANDOM LENGTH 12 tag)
set(out "${CMAKE_CURRENT_BINARY_DIR}/wine-part-${PART}-${tag}.log")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_filter=${filter} RESULT_VARIABLE rc OUTPUT_FILE "${out}" ERROR_FILE "${out}")
file(READ "${out}" text)
file(REMOVE "${out}")
message("${text}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "part ${PART} of ${PARTS} of ${PROGRAM} failed (${rc})")
endif()
