# One library per folder of modules. Every `src/*.cpp` is part of it; a file ending in `_win.cpp`
# is built only for Windows and one ending in `_posix.cpp` only elsewhere, so a facility keeps one
# implementation file per target and no build file has to list them.

function(tervalune_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(picked "")
  foreach(f ${all})
    get_filename_component(n "${f}" NAME_WE)
    if(WIN32 AND n MATCHES "_posix$")
      continue()
    endif()
    if(NOT WIN32 AND n MATCHES "_win$")
      continue()
    endif()
    list(APPEND picked "${f}")
  endforeach()
  set(${out} ${picked} PARENT_SCOPE)
endfunction()

# tervalune_module_library(name [EXCLUDE file…]) builds src/ of the current folder into `name`.
function(tervalune_module_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  tervalune_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}/src")
  foreach(x ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${x}$")
  endforeach()
  if(NOT srcs)
    # A folder whose modules are still to come: an empty library keeps the links uniform.
    set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${empty}" "// no modules yet\n")
    set(srcs "${empty}")
  endif()
  add_library(${name} STATIC ${srcs})
  set_property(GLOBAL APPEND PROPERTY TERVALUNE_LIBRARIES ${name})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC thirdparty_headers)
  if(NOT WIN32)
    target_link_libraries(${name} PUBLIC Threads::Threads)
  endif()
endfunction()

# tervalune_module_tests(name LIBS lib…) builds tests/*_test.cpp (with the same _win/_posix rule)
# into one test program. On Linux each test case is its own CTest entry; the Windows test program
# runs under Wine in TERVALUNE_WINE_PARTS parts side by side (cmake/wine_test_part.cmake), one
# CTest entry each. TERVALUNE_TEST_FILES, when set, keeps only the test files of those names (the
# ThreadSanitizer build runs the server, router and history tests only).
set(TERVALUNE_TEST_FILES "" CACHE STRING "Build only these test files (names without .cpp); empty: all")
set(TERVALUNE_WINE_PARTS 4 CACHE STRING "Parts each Windows test program runs in under Wine")

function(tervalune_module_tests name)
  if(NOT TERVALUNE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  tervalune_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  if(TERVALUNE_TEST_FILES)
    set(kept "")
    foreach(f ${srcs})
      get_filename_component(n "${f}" NAME_WE)
      if(n IN_LIST TERVALUNE_TEST_FILES)
        list(APPEND kept "${f}")
      endif()
    endforeach()
    set(srcs ${kept})
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                             "${CMAKE_SOURCE_DIR}/libs/norvane-core/tests")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TERVALUNE_SHARED_DIR="${TERVALUNE_SHARED_DIR}"
    TERVALUNE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    TERVALUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT WIN32)
    target_link_libraries(${name} PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  else()
    target_link_options(${name} PRIVATE -static)
    math(EXPR last "${TERVALUNE_WINE_PARTS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}_part${i}
               COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                       "-DPROGRAM=$<TARGET_FILE:${name}>" -DPART=${i} -DPARTS=${TERVALUNE_WINE_PARTS}
                       -P "${CMAKE_SOURCE_DIR}/cmake/wine_test_part.cmake")
      set_tests_properties(${name}_part${i} PROPERTIES TIMEOUT 900 FIXTURES_REQUIRED wine_prefix
        ENVIRONMENT "WINEDEBUG=-all")
    endforeach()
  endif()
endfunction()

# tervalune_module_benchmarks(name LIBS lib…) builds bench/*.cpp with Google Benchmark (Linux); the
# library supplies main(), so a folder may hold several benchmark files.
function(tervalune_module_benchmarks name)
  if(WIN32 OR NOT TERVALUNE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main OpenSSL::Crypto ZLIB::ZLIB)
endfunction()
