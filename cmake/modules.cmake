# One library per folder of modules. Every `src/*.cpp` is part of it (a library's, in the rooms of
# src/ too); a file ending in `_win.cpp` is built only for Windows and one ending in `_posix.cpp`
# only elsewhere, so a facility keeps one implementation file per target and no build file has to
# list them.

include("${CMAKE_CURRENT_LIST_DIR}/folder_rule.cmake")

# tervalune_sources(out dir [RECURSE]): the .cpp files of dir (and of its subfolders with RECURSE)
# built for this target.
function(tervalune_sources out dir)
  if("RECURSE" IN_LIST ARGN)
    file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cpp")
  else()
    file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  endif()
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

# tervalune_module_library(name [EXCLUDE file…] [FOLDERS folder…]) builds src/ of the current
# folder, with its rooms, into `name`, a library whose headers are in include/<library>/
# (cmake/library_headers.cmake). With FOLDERS, the application's: the sources are those that each
# src/<folder>/CMakeLists.txt names through tervalune_folder_sources.
function(tervalune_module_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;FOLDERS" ${ARGN})
  if(ARG_FOLDERS)
    set(srcs "")
  else()
    tervalune_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}/src" RECURSE)
  endif()
  foreach(x ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${x}$")
  endforeach()
  if(NOT srcs AND NOT ARG_FOLDERS)
    # A folder whose modules are still to come: an empty library keeps the links uniform.
    set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${empty}" "// no modules yet\n")
    set(srcs "${empty}")
  endif()
  add_library(${name} STATIC ${srcs})
  set_property(GLOBAL APPEND PROPERTY TERVALUNE_LIBRARIES ${name})
  if(NOT ARG_FOLDERS)
    tervalune_library_headers(${name})
  endif()
  target_link_libraries(${name} PUBLIC thirdparty_headers)
  if(NOT WIN32)
    target_link_libraries(${name} PUBLIC Threads::Threads)
  endif()
  foreach(folder ${ARG_FOLDERS})
    add_subdirectory("${CMAKE_CURRENT_SOURCE_DIR}/src/${folder}")
  endforeach()
  if(ARG_FOLDERS)
    tervalune_folder_views(${name} "${CMAKE_CURRENT_SOURCE_DIR}/src" ${ARG_FOLDERS})
  endif()
endfunction()

# tervalune_folder_sources(target file… [ELSEWHERE file…] [INCLUDES folder…]),
# called by a folder's CMakeLists.txt: the folder's sources for `target` (a file ending in _win.cpp
# or _posix.cpp only on its target). Every source of the folder must be named, here or under
# ELSEWHERE (built by another target), so none is left out of one target's build unnoticed.
#
# The folders are floors, listed low to high in TERVALUNE_APP_FOLDERS. A folder names the folders it
# may include (INCLUDES, each one below it), and an include names the folder it reaches into
# (`#include "network/netgame.h"`). Its sources are compiled with a view of the source tree that
# holds only those folders and its own, so an include of any other folder fails the build. A folder
# reaches one above it only through a registration.
function(tervalune_folder_sources target)
  cmake_parse_arguments(ARG "" "" "ELSEWHERE;INCLUDES" ${ARGN})
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(named ${ARG_UNPARSED_ARGUMENTS} ${ARG_ELSEWHERE})
  file(GLOB present RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(f ${present})
    if(NOT f IN_LIST named)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${f} is not named in its folder's CMakeLists.txt")
    endif()
  endforeach()
  # The floors below this one, and the checks on what the folder names.
  list(FIND TERVALUNE_APP_FOLDERS "${folder}" floor)
  if(floor LESS 0)
    message(FATAL_ERROR "${folder}/ is not listed in TERVALUNE_APP_FOLDERS")
  endif()
  foreach(below ${ARG_INCLUDES})
    list(FIND TERVALUNE_APP_FOLDERS "${below}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${folder}/CMakeLists.txt: INCLUDES names ${below}, which is no folder of the program")
    endif()
    if(NOT at LESS floor)
      message(FATAL_ERROR "${folder}/CMakeLists.txt: INCLUDES names ${below}, which is not below ${folder}; "
                          "a folder above is reached through a registration")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "TERVALUNE_FOLDER_INCLUDES_${folder}" ${ARG_INCLUDES})
  set(picked "")
  foreach(f ${ARG_UNPARSED_ARGUMENTS})
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt names ${f}, which is not there")
    endif()
    get_filename_component(n "${f}" NAME_WE)
    if(WIN32 AND n MATCHES "_posix$")
      continue()
    endif()
    if(NOT WIN32 AND n MATCHES "_win$")
      continue()
    endif()
    list(APPEND picked "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
  endforeach()
  target_sources(${target} PRIVATE ${picked})
  set_property(GLOBAL PROPERTY "TERVALUNE_FOLDER_SOURCES_${folder}" ${picked})
  # Whoever links the library (the entry point, the tests, the benchmarks) sees every folder.
  get_filename_component(src_root "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
  target_include_directories(${target} INTERFACE "${src_root}")
endfunction()

# tervalune_folder_views(target src_root folder…), once every folder has named its sources: each
# folder's sources see, as links in a view of the source tree, their own folder and every folder
# they reach through the folders they name (a header of a folder below may include what that folder
# names); the folder graph test holds each folder's direct includes to its own list. Every other
# folder of the program is in the view as a folder of stand-ins, one per real header under the same
# name, each an #error that says which rule the include breaks: a compiler that merely found no
# such file would leave the newcomer, who sees the header in the tree, without the reason. The
# stand-ins are written here, at configure time, and the headers' globs are checked again by each
# build, so a new header has its stand-ins before anything can include it; the build itself does
# no work per file. A folder reached is always a link, so no stand-in hides a real header, and the
# tests and benchmarks, which see the source tree itself, never meet one.
#
# What the views cannot stop, cmake/folder_includes_check.cmake stops before the folders compile:
# an include that climbs with ".." (found from the file's own folder, past the view) anywhere in
# the tree's sources, tests and benchmarks, and a folder's include of a folder its list does not
# name (reached through a named folder's headers). It runs again when any of those files changes,
# and its message names the line to write.
function(tervalune_folder_views target src_root)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE headers_${folder} RELATIVE "${src_root}/${folder}" CONFIGURE_DEPENDS "${src_root}/${folder}/*.h")
  endforeach()
  foreach(folder ${ARGN})
    set(reach "${folder}")
    set(todo "${folder}")
    while(todo)
      list(POP_FRONT todo f)
      get_property(next GLOBAL PROPERTY "TERVALUNE_FOLDER_INCLUDES_${f}")
      foreach(n ${next})
        if(NOT n IN_LIST reach)
          list(APPEND reach "${n}")
          list(APPEND todo "${n}")
        endif()
      endforeach()
    endwhile()
    set(view "${CMAKE_BINARY_DIR}/folder-views/${folder}")
    file(REMOVE_RECURSE "${view}")
    file(MAKE_DIRECTORY "${view}")
    list(FIND ARGN "${folder}" floor)
    file(RELATIVE_PATH list_file "${CMAKE_SOURCE_DIR}" "${src_root}/${folder}/CMakeLists.txt")
    foreach(f ${ARGN})
      if(f IN_LIST reach)
        file(CREATE_LINK "${src_root}/${f}" "${view}/${f}" SYMBOLIC)
        continue()
      endif()
      list(FIND ARGN "${f}" at)
      folder_rule(rule "${folder}" "${f}" "${floor}" "${at}" "${list_file}")
      foreach(h ${headers_${f}})
        file(WRITE "${view}/${f}/${h}" "// Written by cmake/modules.cmake in place of ${f}/${h}, which ${folder}/ does not reach.\n#error \"${rule}\"\n")
      endforeach()
    endforeach()
    get_property(sources GLOBAL PROPERTY "TERVALUNE_FOLDER_SOURCES_${folder}")
    if(sources)
      set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES INCLUDE_DIRECTORIES "${view}")
    endif()
  endforeach()

  file(RELATIVE_PATH app_src "${CMAKE_SOURCE_DIR}" "${src_root}")
  set(lists "# Written by cmake/modules.cmake: the folders, low to high, and what each names under INCLUDES.\n")
  string(APPEND lists "set(APP_SRC \"${app_src}\")\nset(FOLDERS ${ARGN})\n")
  foreach(folder ${ARGN})
    get_property(named GLOBAL PROPERTY "TERVALUNE_FOLDER_INCLUDES_${folder}")
    string(APPEND lists "set(INCLUDES_${folder} ${named})\n")
  endforeach()
  set(lists_file "${CMAKE_BINARY_DIR}/folder-lists.cmake")
  file(CONFIGURE OUTPUT "${lists_file}" CONTENT "${lists}" @ONLY)
  set(patterns "")
  foreach(top apps libs)
    foreach(part src tests bench)
      list(APPEND patterns "${CMAKE_SOURCE_DIR}/${top}/*/${part}/*.h" "${CMAKE_SOURCE_DIR}/${top}/*/${part}/*.cpp")
    endforeach()
  endforeach()
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${patterns} "${CMAKE_SOURCE_DIR}/fuzz/*.h" "${CMAKE_SOURCE_DIR}/fuzz/*.cpp")
  set(check "${CMAKE_SOURCE_DIR}/cmake/folder_includes_check.cmake")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_folder_includes.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DROOT=${CMAKE_SOURCE_DIR}" "-DLISTS=${lists_file}" "-DSTAMP=${stamp}" -P "${check}"
    DEPENDS ${checked} "${lists_file}" "${check}" "${CMAKE_SOURCE_DIR}/cmake/folder_rule.cmake"
    COMMENT "Checking that no include climbs with .. and each folder includes only what it names"
    VERBATIM)
  add_custom_target(${target}_folder_includes ALL DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_folder_includes)
endfunction()

# tervalune_module_tests(name LIBS lib… [FOLDERS folder…]) builds tests/*.cpp, and tests/<folder>/*.cpp
# of each folder named, (with the same _win/_posix rule) into one test program. On Linux each test case is its own CTest entry; the Windows test program
# runs under Wine in TERVALUNE_WINE_PARTS parts side by side (cmake/wine_test_part.cmake), one
# CTest entry each. TERVALUNE_TEST_FILES, when set, keeps only the test files of those names and
# the program's setup (the ThreadSanitizer build runs the server, router and history tests only).
set(TERVALUNE_TEST_FILES "" CACHE STRING "Build only these test files (names without .cpp); empty: all")
set(TERVALUNE_WINE_PARTS 4 CACHE STRING "Parts each Windows test program runs in under Wine")
# Options for the test programs' own files only (the code under test keeps the build's options):
# the tests' bodies need no optimising where the libraries are optimised, and at the optimising
# presets' levels they would take most of the build's time.
set(TERVALUNE_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options of the test programs' own files")
# The test programs compile their files eight at a time, each group as one source: the headers every
# test includes (GoogleTest, nlohmann/json, Boost) are then read once per group, not once per file.
# A test file keeps its helpers in `namespace TVN_TEST_NS { … }`: a namespace of its own within the
# group, an anonymous one when grouping is off (-DTERVALUNE_UNITY_TESTS=OFF, which rebuilds one
# changed test file alone).
option(TERVALUNE_UNITY_TESTS "Compile the test programs' files in groups" ON)
set(TERVALUNE_UNITY_TEST_BATCH 8 CACHE STRING "Test files compiled together as one source")

# Where a test program finds the source tree, its folder's tests/data and the sensor trees of the
# hardware library's tests/data (the application's tests read them too): TERVALUNE_SOURCE_DIR,
# TERVALUNE_TEST_DATA and TERVALUNE_LHM_FIXTURES, each an expression of type
# const char* (not a literal). The paths live in one small generated source per test program, not
# in a -D on every test file, so a clone in another folder recompiles that file only and the
# compiler cache serves the rest (a path in a -D would change every group of test files that uses it).
set(TERVALUNE_TEST_PATHS_H "${CMAKE_BINARY_DIR}/generated/tervalune_test_paths.h")
file(CONFIGURE OUTPUT "${TERVALUNE_TEST_PATHS_H}" CONTENT [[
// Generated by cmake/modules.cmake; the values are in each test program's <name>_paths.cpp.
#pragma once
const char* tervalune_test_source_dir();
const char* tervalune_test_data_dir();
const char* tervalune_test_lhm_fixtures();
#define TERVALUNE_SOURCE_DIR (tervalune_test_source_dir())
#define TERVALUNE_TEST_DATA (tervalune_test_data_dir())
#define TERVALUNE_LHM_FIXTURES (tervalune_test_lhm_fixtures())
const char* tervalune_test_named_path(const char* name);
]])

# tervalune_test_paths(target NAME value …): more paths a test program's files reach as NAME, an
# expression of type const char*, for the programs and fixtures the build makes beside the tests.
# Like the paths above they live in one generated source of the program, not in a -D with the
# path on every file. A value may hold generator expressions ($<TARGET_FILE:…>).
function(tervalune_test_paths target)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  set(body "")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} key)
    list(GET args ${j} value)
    string(APPEND body "  if (std::strcmp(name, \"${key}\") == 0) return R\"(${value})\";\n")
    target_compile_definitions(${target} PRIVATE "${key}=(tervalune_test_named_path(\"${key}\"))")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_named_paths.cpp")
  file(GENERATE OUTPUT "${out}" CONTENT "// Generated by cmake/modules.cmake.\n#include <cstring>\n\
const char* tervalune_test_named_path(const char* name) {\n${body}  return \"\";\n}\n")
  target_sources(${target} PRIVATE "${out}")
endfunction()

# tervalune_test_groups(out name file…) writes the group sources of a test program: each includes
# its files by a path relative to itself, so the group reads the same in every clone and the
# compiler cache serves it to a fresh clone in another folder. A group is rewritten only when its
# text changes.
function(tervalune_test_groups out name)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups")
  set(count 0)
  foreach(f ${ARGN})
    math(EXPR g "${count} / ${TERVALUNE_UNITY_TEST_BATCH}")
    math(EXPR k "${count} % ${TERVALUNE_UNITY_TEST_BATCH}")
    file(RELATIVE_PATH rel "${dir}" "${f}")
    string(APPEND text_${g} "#define TVN_TEST_NS tvn_test_${g}_${k}\n#include \"${rel}\"\n#undef TVN_TEST_NS\n")
    math(EXPR count "${count} + 1")
  endforeach()
  set(groups "")
  if(count GREATER 0)
    math(EXPR last "(${count} - 1) / ${TERVALUNE_UNITY_TEST_BATCH}")
    foreach(g RANGE ${last})
      file(CONFIGURE OUTPUT "${dir}/group_${g}.cpp" CONTENT "// Generated by cmake/modules.cmake.\n${text_${g}}" @ONLY)
      list(APPEND groups "${dir}/group_${g}.cpp")
    endforeach()
  endif()
  set(${out} ${groups} PARENT_SCOPE)
endfunction()

function(tervalune_module_tests name)
  if(NOT TERVALUNE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;FOLDERS" ${ARGN})
  tervalune_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  foreach(folder ${ARG_FOLDERS})
    tervalune_sources(more "${CMAKE_CURRENT_SOURCE_DIR}/tests/${folder}")
    list(APPEND srcs ${more})
  endforeach()
  if(TERVALUNE_TEST_FILES)
    # The test program's own setup between tests (seam_reset.cpp) goes with whatever is kept: it
    # gives the core the program's names and puts the seams back as every test expects them.
    set(kept "")
    set(setup "")
    foreach(f ${srcs})
      get_filename_component(n "${f}" NAME_WE)
      if(n IN_LIST TERVALUNE_TEST_FILES)
        list(APPEND kept "${f}")
      elseif(n STREQUAL "seam_reset")
        list(APPEND setup "${f}")
      endif()
    endforeach()
    if(kept)
      list(APPEND kept ${setup})
    endif()
    set(srcs ${kept})
  endif()
  if(NOT srcs)
    return()
  endif()
  set(paths_cpp "${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cpp")
  file(CONFIGURE OUTPUT "${paths_cpp}" CONTENT [[
// Generated by cmake/modules.cmake.
const char* tervalune_test_source_dir() { return R"(${CMAKE_SOURCE_DIR})"; }
const char* tervalune_test_data_dir() { return R"(${CMAKE_CURRENT_SOURCE_DIR}/tests/data)"; }
const char* tervalune_test_lhm_fixtures() { return R"(${CMAKE_SOURCE_DIR}/libs/norvane-sys/tests/data/lhm)"; }
]])
  if(TERVALUNE_UNITY_TESTS)
    tervalune_test_groups(grouped "${name}" ${srcs})
    add_executable(${name} ${srcs} ${grouped} "${paths_cpp}")
    # The files stay listed (editors show them) and are compiled through their group.
    set_source_files_properties(${srcs} PROPERTIES HEADER_FILE_ONLY ON)
  else()
    add_executable(${name} ${srcs} "${paths_cpp}")
    target_compile_definitions(${name} PRIVATE "TVN_TEST_NS=")
  endif()
  target_compile_options(${name} PRIVATE ${TERVALUNE_TEST_COMPILE_OPTIONS})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                             "${CMAKE_SOURCE_DIR}/libs/norvane-core/tests")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE "SHELL:-include \"${TERVALUNE_TEST_PATHS_H}\"")
  # Each test program keeps the administrators' facts in memory (the file says why).
  set(private_facts "${CMAKE_SOURCE_DIR}/libs/norvane-core/tests/private_admin_facts.cpp")
  if(NOT private_facts IN_LIST srcs)
    target_sources(${name} PRIVATE "${private_facts}")
  endif()
  if(NOT WIN32)
    target_link_libraries(${name} PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  else()
    target_link_options(${name} PRIVATE -static)
    # Each test program keeps its registry to itself (the file says why).
    set(private_registry "${CMAKE_SOURCE_DIR}/libs/norvane-core/tests/private_registry_win.cpp")
    if(NOT private_registry IN_LIST srcs)
      target_sources(${name} PRIVATE "${private_registry}")
    endif()
    math(EXPR last "${TERVALUNE_WINE_PARTS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}_part${i}
               COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                       "-DPROGRAM=$<TARGET_FILE:${name}>" -DPART=${i} -DPARTS=${TERVALUNE_WINE_PARTS}
                       "-DFAILED_ONCE_FILE=${CMAKE_BINARY_DIR}/wine-failed-once.txt"
                       -P "${CMAKE_SOURCE_DIR}/cmake/wine_test_part.cmake")
      set_tests_properties(${name}_part${i} PROPERTIES TIMEOUT 1500 FIXTURES_REQUIRED wine_prefix
        ENVIRONMENT "WINEDEBUG=-all")
    endforeach()
  endif()
endfunction()

# tervalune_module_benchmarks(name LIBS lib…) builds bench/*.cpp and the benchmark files of its
# subfolders with Google Benchmark (Linux); the library supplies main(), so a folder may hold
# several benchmark files.
function(tervalune_module_benchmarks name)
  if(WIN32 OR NOT TERVALUNE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # The benchmarks share the tests' helpers (fakes, scratch folders, the HTTP client).
  # A benchmark's own fixtures are named from the top of bench/ ("engine/snapshot_fixture.h").
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/bench"
                                             "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                             "${CMAKE_SOURCE_DIR}/libs/norvane-core/tests")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main OpenSSL::Crypto ZLIB::ZLIB)
  # As the test programs: what the code under measure keeps for administrators stays in memory.
  target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/libs/norvane-core/tests/private_admin_facts.cpp")
endfunction()
