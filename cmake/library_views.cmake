# Each library is included by its name, as the application's folders are: `#include
# "norvane-core/json.h"`. The build gives a library's users a view that holds only a link named
# after the library to its src/ (build/<preset>/library-views/<library>/), not src/ itself, so the
# bare `#include "json.h"` finds nothing from outside the library. Within src/ the compiler still
# finds a sibling header by its bare name, so the library's own files are checked at every build:
# a bare include of a header of src/ there stops the build with the line to write instead.

set(TERVALUNE_LIBRARY_INCLUDES_CHECK "${CMAKE_CURRENT_LIST_DIR}/library_includes_check.cmake")

# tervalune_library_view(target), called for a library of libs/<library>/src.
function(tervalune_library_view target)
  get_filename_component(library "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(src "${CMAKE_CURRENT_SOURCE_DIR}/src")
  set(view "${CMAKE_BINARY_DIR}/library-views/${library}")
  file(REMOVE_RECURSE "${view}")
  file(MAKE_DIRECTORY "${view}")
  file(CREATE_LINK "${src}" "${view}/${library}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${view}")

  file(GLOB own CONFIGURE_DEPENDS "${src}/*.h" "${src}/*.cpp")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_includes.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DLIBRARY=${library}" "-DSRC=${src}" "-DSTAMP=${stamp}"
            -P "${TERVALUNE_LIBRARY_INCLUDES_CHECK}"
    DEPENDS ${own} "${TERVALUNE_LIBRARY_INCLUDES_CHECK}"
    COMMENT "Checking that ${library}'s own includes name the library"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_includes)
endfunction()
