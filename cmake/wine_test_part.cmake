# One part of a Windows test program under Wine, so its parts run side by side:
#   cmake -DEMULATOR=… -DPROGRAM=… -DPART=i -DPARTS=n -P wine_test_part.cmake
# The program lists its tests; their suites are dealt to the n parts, largest first to the part
# with the fewest tests so far, and part i runs its suites through --gtest_filter. A filter rather
# than GoogleTest's sharding variables, because those would reach the children a test starts from
# its own program and make them run nothing.
#
# Output goes through a file, not a pipe: a helper process Wine starts for the program (a console
# host, the prefix's services) can outlive it holding the pipe, and the run would wait for it.
# Each run has its own time limit, well inside the test's: a run that hangs (seen only on a loaded
# machine, with Wine's own processes starting) is stopped, what it printed so far is shown with the
# test it was in, and the run is made once more; so is a run that ends before GoogleTest printed a
# line (Wine did not get the program going). A run whose tests fail makes those tests (only
# those) once more, alone, in a run of their own: a test that passes then is named in the output as
# one that failed under Wine on a loaded machine (and in build/wine-failed-once.txt), and a test that
# fails twice fails the part. The Linux, ASan and TSan runs make every test once.

# wine_run(<out var> <rc var> <seconds> <args>…): the program's output and exit code, or "timeout".
function(wine_run out_var rc_var seconds)
  string(RANDOM LENGTH 12 tag)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/wine-part-${PART}-${tag}.log")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN} RESULT_VARIABLE rc TIMEOUT ${seconds}
                  OUTPUT_FILE "${out}" ERROR_FILE "${out}")
  set(text "")
  if(EXISTS "${out}")
    file(READ "${out}" text)
    file(REMOVE "${out}")
  endif()
  string(REPLACE "\r" "" text "${text}")
  if(rc MATCHES "[Tt]ime")
    set(rc "timeout")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()

# The last test a (stopped) run's output says it started.
function(last_started out_var text)
  set(last "none")
  string(REGEX MATCHALL "\\[ RUN      \\] [^\n]*" started "${text}")
  if(started)
    list(GET started -1 last)
    string(REPLACE "[ RUN      ] " "" last "${last}")
  endif()
  set(${out_var} "${last}" PARENT_SCOPE)
endfunction()

foreach(try 1 2)
  wine_run(listing rc 120 --gtest_list_tests)
  if(NOT rc STREQUAL "timeout")
    break()
  endif()
  message("listing the tests of ${PROGRAM} hung for 120 s; listing them once more")
endforeach()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}")
endif()

# Suites and how many tests each has. A suite line is unindented and ends in "." (a typed suite
# adds a "# TypeParam = …" note); a test line is indented (a value-parameterised one adds a note).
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
foreach(try 1 2)
  wine_run(text rc 600 --gtest_filter=${filter})
  if(rc STREQUAL "timeout")
    last_started(last "${text}")
    message("${text}")
    message("part ${PART} of ${PARTS} of ${PROGRAM} hung for 600 s in ${last}; it was stopped")
  elseif(NOT rc EQUAL 0 AND NOT text MATCHES "\\[==========\\]|\\[ RUN      \\]")
    # Ended without a line of GoogleTest's (seen once on a loaded machine: exit code 1, nothing
    # printed, the same part passing alone): Wine did not get the program going.
    message("part ${PART} of ${PARTS} of ${PROGRAM} ended (${rc}) before GoogleTest printed a line:\n${text}")
  else()
    break()
  endif()
  if(try EQUAL 1)
    message("running part ${PART} once more")
  endif()
endforeach()
if(NOT rc STREQUAL "timeout")
  message("${text}")
endif()
if(rc EQUAL 0)
  return()
endif()

# The tests that failed, from GoogleTest's closing list ("[  FAILED  ] Suite.Name" without a time).
set(failed "")
if(NOT rc STREQUAL "timeout")
  string(REGEX MATCHALL "\\[  FAILED  \\] [A-Za-z0-9_/]+\\.[A-Za-z0-9_/]+\n" lines "${text}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\\[  FAILED  \\] " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND failed "${name}")
  endforeach()
  list(REMOVE_DUPLICATES failed)
endif()
if(NOT failed)
  message(FATAL_ERROR "part ${PART} of ${PARTS} of ${PROGRAM} failed (${rc})")
endif()
list(JOIN failed ":" again)
message("part ${PART} of ${PARTS} of ${PROGRAM}: running what failed once more, alone: ${again}")
wine_run(text2 rc2 600 --gtest_filter=${again})
message("${text2}")
if(NOT rc2 EQUAL 0)
  message(FATAL_ERROR "part ${PART} of ${PARTS} of ${PROGRAM} failed (${rc}), and again when run alone (${rc2})")
endif()
get_filename_component(name "${PROGRAM}" NAME)
foreach(t IN LISTS failed)
  message("FAILED UNDER WINE ONCE, PASSED ALONE: ${name} ${t}")
  if(DEFINED FAILED_ONCE_FILE)
    file(APPEND "${FAILED_ONCE_FILE}" "${name} ${t}\n")
  endif()
endforeach()
