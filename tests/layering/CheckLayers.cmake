# The layers below the windows (engine/, model/, dbdef/) include no header of
# the windows (ui/, app/) and none of Qt Widgets, so the definition engine,
# vodbdef and the definition object build and run without a window.
#
#   cmake -DSOURCE_DIR=<repository> -DWIDGETS_DIR=<Qt's QtWidgets include folder> -P CheckLayers.cmake
#
# The check first runs on violations/, a small tree of known offences, so a
# check that stopped seeing them cannot pass.

cmake_minimum_required(VERSION 3.21)

file(GLOB widget_headers RELATIVE "${WIDGETS_DIR}" "${WIDGETS_DIR}/*")
if(NOT widget_headers)
  message(FATAL_ERROR "no Qt Widgets headers in '${WIDGETS_DIR}'")
endif()

# Every include of a forbidden header under root, as "file:line: #include ...".
function(find_offences root result)
  set(offences)
  foreach(layer engine model dbdef)
    file(GLOB_RECURSE files "${root}/${layer}/*.h" "${root}/${layer}/*.hpp" "${root}/${layer}/*.cpp" "${root}/${layer}/*.c")
    foreach(f IN LISTS files)
      file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS lines)
        if(NOT line MATCHES "include[ \t]*[<\"]([^>\"]+)[>\"]")
          continue()
        endif()
        set(header "${CMAKE_MATCH_1}")
        if(header MATCHES "^(\\./)?(ui|app)/" OR header MATCHES "^QtWidgets/")
          set(bad TRUE)
        elseif(header IN_LIST widget_headers)
          set(bad TRUE)
        else()
          set(bad FALSE)
        endif()
        if(bad)
          file(RELATIVE_PATH rel "${root}" "${f}")
          list(APPEND offences "${rel}: #include ${header}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${result} "${offences}" PARENT_SCOPE)
endfunction()

find_offences("${CMAKE_CURRENT_LIST_DIR}/violations" known)
set(expected
  "dbdef/Reaches.cpp: #include app/MainMod.h"
  "dbdef/Reaches.cpp: #include QMessageBox"
  "engine/Reaches.h: #include ui/Prompts.h"
  "engine/Reaches.h: #include QtWidgets/QWidget")
list(SORT known)
list(SORT expected)
if(NOT known STREQUAL expected)
  string(REPLACE ";" "\n  " known "${known}")
  message(FATAL_ERROR "the check misses known offences; it found:\n  ${known}")
endif()

find_offences("${SOURCE_DIR}" offences)
if(offences)
  string(REPLACE ";" "\n  " offences "${offences}")
  message(FATAL_ERROR "a layer below the windows includes a window or Qt Widgets header:\n  ${offences}")
endif()
message(STATUS "engine/, model/ and dbdef/ include no window or Qt Widgets header")
