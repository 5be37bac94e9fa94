# Sources the build writes from data kept once in the tree, so that parallel changes add or edit
# their own files instead of the same lines of a shared one.

# tervalune_version_header(target json template): the version strings of `json` as the header
# "tervalune_version.h" of `target` (and of what links it). They land inside C string literals,
# so each is checked against its form here. Sets TERVALUNE_VERSION and TERVALUNE_ENGINE_TAG for
# the caller.
function(tervalune_version_header target json template)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json}")
  file(READ "${json}" text)
  foreach(field IN ITEMS "VERSION|version|^[0-9]+(\\.[0-9]+)*$"
                         "ENGINE_TAG|engine_tag|^[a-z0-9]+$"
                         "TERMS_VERSION|terms_version|^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$"
                         "EARLIER_TERMS_VERSION|earlier_terms_version|^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    string(REPLACE "|" ";" field "${field}")
    list(GET field 0 var)
    list(GET field 1 key)
    list(GET field 2 form)
    string(JSON value ERROR_VARIABLE error GET "${text}" "${key}")
    if(error OR NOT value MATCHES "${form}")
      message(FATAL_ERROR "${json}: \"${key}\" is missing or not of the form ${form}")
    endif()
    set(TERVALUNE_${var} "${value}")
  endforeach()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  configure_file("${template}" "${dir}/tervalune_version.h" @ONLY)
  target_include_directories(${target} PUBLIC "${dir}")
  set(TERVALUNE_VERSION "${TERVALUNE_VERSION}" PARENT_SCOPE)
  set(TERVALUNE_ENGINE_TAG "${TERVALUNE_ENGINE_TAG}" PARENT_SCOPE)
endfunction()

# tervalune_translation_table(target dir): every `dir`/*.json (one file of English rows per module)
# embedded in a generated source of `target` that defines builtin_translation_document().
function(tervalune_translation_table target dir)
  file(GLOB files CONFIGURE_DEPENDS "${dir}/*.json")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/i18n_table.cpp")
  set(script "${CMAKE_SOURCE_DIR}/cmake/i18n_table.cmake")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DFILES=${files}" "-DOUT=${out}" -P "${script}"
    DEPENDS ${files} "${script}"
    COMMENT "Gathering the English table from ${dir}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # The table stands on the base floor: it sees the base folder alone.
  set_source_files_properties("${out}" PROPERTIES INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/folder-views/base")
endfunction()
