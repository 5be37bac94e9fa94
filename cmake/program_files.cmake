# What the build puts beside the executable from the tree, for the program folder's assembly
# (program_folder.cmake) and for the release's list the executable carries (release_files.cmake),
# so that both name the same files. program_folder_files(SRC out): pairs "<path in the folder>|<file
# of the tree>": the pages (the bundled ones when the page build produced them, else the sources as
# they stand), the images of ui/img/ and the scripts of scripts/. config.json is not among them:
# the folder keeps a developer's own copy, the list holds the tree's.
function(program_folder_files src out)
  set(pairs "")
  foreach(page index.html overlay.html)
    if(EXISTS "${src}/ui/dist/${page}")
      list(APPEND pairs "ui/${page}|${src}/ui/dist/${page}")
    elseif(EXISTS "${src}/ui/${page}")
      list(APPEND pairs "ui/${page}|${src}/ui/${page}")
    endif()
  endforeach()
  foreach(dir "ui/img" "scripts")
    if(EXISTS "${src}/${dir}")
      file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${src}/${dir}" "${src}/${dir}/*")
      list(SORT found)
      foreach(f ${found})
        list(APPEND pairs "${dir}/${f}|${src}/${dir}/${f}")
      endforeach()
    endif()
  endforeach()
  set(${out} ${pairs} PARENT_SCOPE)
endfunction()
