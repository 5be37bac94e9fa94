# Each library is included by its name, as the application's folders are: a library's headers sit
# at the path the include writes, libs/<library>/include/<library>/… (`#include
# "norvane-core/text/json.h"` is libs/norvane-core/include/norvane-core/text/json.h), its sources in
# libs/<library>/src/ in the same rooms, and its users get libs/<library>/include.
#
# Two mistakes would only read "No such file or directory", so the build writes, when it is
# configured, folders of stand-ins of the same names whose #error names the rule, given with
# -iquote: searched for quoted includes only, after the including file's own folder and before every
# -I folder, so no system header is shadowed and a real header at the written path always wins.
# - build/<preset>/library-guards/<library>/bare/, for the library and everyone who links it: each
#   header under its bare name ("json.h"), and under its name from before the core had rooms
#   ("norvane-core/<name>.h" for "norvane-core/<room>/<name>.h"), with the line to write.
# - build/<preset>/library-guards/<library>/up/, for the library's own sources only: each header of
#   every library it does not link and of the application ("norvane-sys/gpu.h", "base/app.h"). The
#   core links no library; norvane-sys, norvane-update and norvane-standins link the core.
# Within a room the compiler still finds a sibling header by its bare name, so the library's own
# files are checked at every build: such an include stops the build with the line to write instead.

set(TERVALUNE_LIBRARY_INCLUDES_CHECK "${CMAKE_CURRENT_LIST_DIR}/library_includes_check.cmake")

# tervalune_library_headers(target), called for the library of libs/<library>/.
function(tervalune_library_headers target)
  get_filename_component(library "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(root "${CMAKE_CURRENT_SOURCE_DIR}")
  target_include_directories(${target} PUBLIC "${root}/include")
  set_property(GLOBAL APPEND PROPERTY TERVALUNE_GUARDED_LIBRARIES "${target}|${library}|${root}")

  file(GLOB_RECURSE own CONFIGURE_DEPENDS "${root}/include/*.h" "${root}/src/*.h" "${root}/src/*.cpp")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_includes.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DLIBRARY=${library}" "-DROOT=${root}" "-DSTAMP=${stamp}"
            -P "${TERVALUNE_LIBRARY_INCLUDES_CHECK}"
    DEPENDS ${own} "${TERVALUNE_LIBRARY_INCLUDES_CHECK}"
    COMMENT "Checking that ${library}'s own includes name the library"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_includes)
endfunction()

# tervalune_library_sources_as(target library): more sources of `library` built into `target`,
# which get the same guards.
function(tervalune_library_sources_as target library)
  set_property(GLOBAL APPEND PROPERTY TERVALUNE_GUARDED_LIBRARIES "${target}|${library}|${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# tervalune_library_guards(app_src), once every library and the application are declared: writes
# the stand-ins and gives each library its -iquote folders.
function(tervalune_library_guards app_src)
  get_property(entries GLOBAL PROPERTY TERVALUNE_GUARDED_LIBRARIES)
  set(targets "")
  foreach(e ${entries})
    string(REPLACE "|" ";" parts "${e}")
    list(GET parts 0 t)
    list(GET parts 1 lib)
    list(GET parts 2 root)
    set(library_of_${t} "${lib}")
    set(root_of_${lib} "${root}")
    list(APPEND targets "${t}")
    if(NOT lib IN_LIST libraries)
      list(APPEND libraries "${lib}")
    endif()
  endforeach()
  foreach(lib ${libraries})
    file(GLOB_RECURSE headers_${lib} RELATIVE "${root_of_${lib}}/include/${lib}" CONFIGURE_DEPENDS
         "${root_of_${lib}}/include/${lib}/*.h")
  endforeach()
  file(GLOB_RECURSE app_headers RELATIVE "${app_src}" CONFIGURE_DEPENDS "${app_src}/*.h")
  file(RELATIVE_PATH app_rel "${CMAKE_SOURCE_DIR}" "${app_src}")

  # The bare names, and the names from before the rooms, of each library's headers.
  foreach(lib ${libraries})
    set(bare "${CMAKE_BINARY_DIR}/library-guards/${lib}/bare")
    file(REMOVE_RECURSE "${bare}")
    file(MAKE_DIRECTORY "${bare}")
    set(before "${lib}")
    if(lib STREQUAL "norvane-standins")
      set(before "norvane-core")  # the stand-ins were the core's files
    endif()
    foreach(h ${headers_${lib}})
      get_filename_component(name "${h}" NAME)
      file(WRITE "${bare}/${name}" "// Written by cmake/library_headers.cmake in place of ${lib}/${h}.\n#error \"a library's header is included by the library's name: #include \\\"${lib}/${h}\\\" (see README, Layout)\"\n")
      if(NOT "${before}/${name}" STREQUAL "${lib}/${h}")
        file(WRITE "${bare}/${before}/${name}" "// Written by cmake/library_headers.cmake in place of ${lib}/${h}.\n#error \"${before}/${name} is now #include \\\"${lib}/${h}\\\" (see README, Layout)\"\n")
      endif()
    endforeach()
  endforeach()

  foreach(t ${targets})
    set(lib "${library_of_${t}}")
    # The libraries this one links, directly or through another.
    set(seen "")
    set(todo ${t})
    while(todo)
      list(POP_FRONT todo x)
      get_target_property(links ${x} LINK_LIBRARIES)
      foreach(l ${links})
        if(TARGET "${l}" AND DEFINED library_of_${l} AND NOT l IN_LIST seen)
          list(APPEND seen "${l}")
          list(APPEND todo "${l}")
        endif()
      endforeach()
    endwhile()
    set(seen_libs "${lib}")
    foreach(l ${seen})
      list(APPEND seen_libs "${library_of_${l}}")
    endforeach()
    set(up "${CMAKE_BINARY_DIR}/library-guards/${lib}/up")
    if(NOT DEFINED written_up_${lib})
      set(written_up_${lib} TRUE)
      file(REMOVE_RECURSE "${up}")
      file(MAKE_DIRECTORY "${up}")
      foreach(other ${libraries})
        if(other IN_LIST seen_libs)
          continue()
        endif()
        foreach(h ${headers_${other}})
          file(WRITE "${up}/${other}/${h}" "// Written by cmake/library_headers.cmake in place of ${other}/${h}, which ${lib} does not see.\n#error \"${lib} may not include ${other}/: a library sees only the libraries it links, below it (see README, Layout)\"\n")
        endforeach()
      endforeach()
      foreach(h ${app_headers})
        file(WRITE "${up}/${h}" "// Written by cmake/library_headers.cmake in place of ${app_rel}/${h}, which ${lib} does not see.\n#error \"${lib} may not include the application's ${h}: a library sits below the program, which passes in what the library needs (see README, Layout)\"\n")
      endforeach()
    endif()
    set(quoted "")
    foreach(l ${seen_libs})
      list(APPEND quoted "SHELL:-iquote \"${CMAKE_BINARY_DIR}/library-guards/${l}/bare\"")
    endforeach()
    target_compile_options(${t} PRIVATE ${quoted} "SHELL:-iquote \"${up}\"")
    if(NOT t MATCHES "_fakes$")
      target_compile_options(${t} INTERFACE "SHELL:-iquote \"${CMAKE_BINARY_DIR}/library-guards/${lib}/bare\"")
    endif()
  endforeach()
endfunction()
