# folder_rule(out folder reached folder_floor reached_floor list_file): the words of the rule an
# include of `reached`/ from `folder`/ breaks, given both folders' floors (their places in the
# floor order, low to high) and the folder's CMakeLists.txt. The folders' views write them into
# their #error stand-ins and the build's include check prints them, so both say the same.
function(folder_rule out folder reached folder_floor reached_floor list_file)
  if(reached_floor GREATER folder_floor)
    set(${out} "${folder}/ may not include ${reached}/: a lower floor reaches a higher one through a registration; see README, Layout" PARENT_SCOPE)
  else()
    set(${out} "${folder}/ does not name ${reached}/ under INCLUDES in its CMakeLists.txt (${list_file})" PARENT_SCOPE)
  endif()
endfunction()
