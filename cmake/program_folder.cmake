# Copies what the program finds beside its executable. config.json is copied only when the program
# folder has none yet, so a developer's local edits survive rebuilds.
if(NOT EXISTS "${DST}/config.json")
  file(COPY "${SRC}/apps/tervalune/config.json" DESTINATION "${DST}")
endif()
# Pages: the bundled pages when the page build produced them, else the sources as they stand.
foreach(page index.html overlay.html)
  if(EXISTS "${SRC}/ui/dist/${page}")
    file(COPY "${SRC}/ui/dist/${page}" DESTINATION "${DST}/ui")
  elseif(EXISTS "${SRC}/ui/${page}")
    file(COPY "${SRC}/ui/${page}" DESTINATION "${DST}/ui")
  endif()
endforeach()
if(EXISTS "${SRC}/ui/img")
  file(COPY "${SRC}/ui/img/" DESTINATION "${DST}/ui/img")
endif()
if(EXISTS "${SRC}/scripts")
  file(COPY "${SRC}/scripts/" DESTINATION "${DST}/scripts")
endif()
