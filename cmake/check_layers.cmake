# Fails when a source file includes a header of a folder above its own, so
# the folders never include each other in a circle. Folders, lowest first:
# a file may include headers of its own folder and of the folders before it.
# Folders joined by "|" stand side by side and include none of each other.
# Inputs: ROOT (the source tree); STAMP (optional, written when all is well).
set(LAYERS
  platform
  netlib
  agent/core
  agent/web
  agent/results
  agent/plugins
  agent/tests
  "ntservice|htmlsafe")

set(folders "")
set(ranks "")
set(rank 0)
foreach(layer ${LAYERS})
  string(REPLACE "|" ";" sideBySide "${layer}")
  foreach(folder ${sideBySide})
    list(APPEND folders ${folder})
    list(APPEND ranks ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# The layered folder a path lies in ("" when none): the longest that matches.
function(folder_of path result)
  set(best "")
  foreach(folder ${folders})
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" bestLength)
    string(FIND "${path}" "${folder}/" at)
    if(at EQUAL 0 AND length GREATER bestLength)
      set(best ${folder})
    endif()
  endforeach()
  set(${result} "${best}" PARENT_SCOPE)
endfunction()

function(rank_of folder result)
  list(FIND folders ${folder} index)
  list(GET ranks ${index} r)
  set(${result} ${r} PARENT_SCOPE)
endfunction()

set(problems "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
  foreach(source ${sources})
    folder_of(${source} own)
    if(NOT own STREQUAL folder)
      continue()  # a folder nested in this one checks its own files
    endif()
    rank_of(${own} ownRank)
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      folder_of(${header} target)
      if(target STREQUAL "" OR target STREQUAL own)
        continue()
      endif()
      rank_of(${target} targetRank)
      if(NOT targetRank LESS ownRank)
        string(APPEND problems "  ${source} includes \"${header}\": ${target} is not below ${own}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  string(REPLACE ";" " < " order "${LAYERS}")
  message(FATAL_ERROR "Includes against the folder layers (${order}):\n${problems}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
