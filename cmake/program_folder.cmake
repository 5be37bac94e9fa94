# Copies what the program finds beside its executable. config.json is copied only when the program
# folder has none yet, so a developer's local edits survive rebuilds.
include("${CMAKE_CURRENT_LIST_DIR}/program_files.cmake")
if(NOT EXISTS "${DST}/config.json")
  file(COPY "${SRC}/apps/tervalune/config.json" DESTINATION "${DST}")
endif()
program_folder_files("${SRC}" pairs)
foreach(pair ${pairs})
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 to)
  list(GET pair 1 from)
  get_filename_component(dir "${DST}/${to}" DIRECTORY)
  file(COPY "${from}" DESTINATION "${dir}")
endforeach()
