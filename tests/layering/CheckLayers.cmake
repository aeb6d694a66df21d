# The layering rules, checked on the sources as text:
# - the layers below the windows (engine/, model/, dbdef/) include no header
#   of the windows (ui/, app/) and none of Qt Widgets, so the definition
#   engine, vodbdef and the definition object build and run without a window;
# - outside engine/, nothing includes a driver's header (engine/sqlite/,
#   engine/dbase/, engine/postgres/): callers ask the registry of database
#   types (engine/DriverRegistry.h) instead;
# - no file of ui/ includes a header of app/, the layer above it;
# - no file of engine/ is longer than MAX_LINES lines (900).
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

# Every offence under root, as "file:line: #include ..." or "file: N lines".
function(find_offences root max_lines result)
  set(offences)
  foreach(layer engine model dbdef seam ui app tools)
    file(GLOB_RECURSE files "${root}/${layer}/*.h" "${root}/${layer}/*.hpp" "${root}/${layer}/*.cpp" "${root}/${layer}/*.c")
    foreach(f IN LISTS files)
      file(RELATIVE_PATH rel "${root}" "${f}")
      file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS lines)
        if(NOT line MATCHES "include[ \t]*[<\"]([^>\"]+)[>\"]")
          continue()
        endif()
        set(header "${CMAKE_MATCH_1}")
        set(bad FALSE)
        if(layer MATCHES "^(engine|model|dbdef)$")
          if(header MATCHES "^(\\./)?(ui|app)/" OR header MATCHES "^QtWidgets/" OR header IN_LIST widget_headers)
            set(bad TRUE)
          endif()
        else()
          if(header MATCHES "^(\\./)?engine/(sqlite|dbase|postgres)/")
            set(bad TRUE)
          endif()
        endif()
        if(layer STREQUAL "ui" AND header MATCHES "^(\\./)?app/")
          set(bad TRUE)
        endif()
        if(bad)
          list(APPEND offences "${rel}: #include ${header}")
        endif()
      endforeach()
      if(layer STREQUAL "engine")
        file(READ "${f}" text)
        string(REGEX MATCHALL "\n" newlines "${text}")
        list(LENGTH newlines n)
        if(n GREATER max_lines)
          list(APPEND offences "${rel}: ${n} lines")
        endif()
      endif()
    endforeach()
  endforeach()
  set(${result} "${offences}" PARENT_SCOPE)
endfunction()

find_offences("${CMAKE_CURRENT_LIST_DIR}/violations" 7 known)
set(expected
  "dbdef/Reaches.cpp: #include app/MainMod.h"
  "dbdef/Reaches.cpp: #include QMessageBox"
  "engine/Reaches.h: #include ui/Prompts.h"
  "engine/Reaches.h: #include QtWidgets/QWidget"
  "engine/TooLong.cpp: 8 lines"
  "ui/Reaches.cpp: #include app/MDIMain.h"
  "ui/Reaches.cpp: #include engine/postgres/PgConnInfo.h"
  "tools/Reaches.cpp: #include engine/sqlite/SqliteDriver.h"
  "tools/Reaches.cpp: #include engine/dbase/DbaseDriver.h")
list(SORT known)
list(SORT expected)
if(NOT known STREQUAL expected)
  string(REPLACE ";" "\n  " known "${known}")
  message(FATAL_ERROR "the check misses known offences, or sees ones that are none; it found:\n  ${known}")
endif()

find_offences("${SOURCE_DIR}" 900 offences)
if(offences)
  string(REPLACE ";" "\n  " offences "${offences}")
  message(FATAL_ERROR "the layering rules are broken:\n  ${offences}")
endif()
message(STATUS "the layers include only what lies below them, nothing outside engine/ includes a driver's header, and no engine file passes 900 lines")
