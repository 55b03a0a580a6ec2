# The one-way arrows between the folders: a folder's files include headers
# of its own folder and of the layers below it, never of a layer above it
# or beside it. The layers, top first, as ARCHITECTURE.md draws them:
#   cmake -DSOURCE_DIR=... -P tests/layers/check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(layers
  "command"
  "host_api"
  "session"
  "convert"
  "diagnostics,outputs,writer"
  "system"
  "hostsim"
  "platform"
  "plugin"
  "tiff,resources"
  "pixels,codec"
  "host"
  "common")
# The line the drawing crosses on purpose: the plug-in reaches the system
# through the Windows calls.
set(allowed
  "plugin:platform/windows.h")
# Beside the layers: they may use any room but the command.
set(beside harness bench fuzz)

set(rank 0)
set(folders ${beside})
foreach(layer IN LISTS layers)
  string(REPLACE "," ";" members "${layer}")
  foreach(folder IN LISTS members)
    set(rank_${folder} ${rank})
    list(APPEND folders ${folder})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(failures)
foreach(folder IN LISTS folders)
  file(GLOB files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/*.cpp.in)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_0-9]+/[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"(([a-z_0-9]+)/[^\"]+)\"" ignored "${line}")
      set(header ${CMAKE_MATCH_1})
      set(target ${CMAKE_MATCH_2})
      if(target STREQUAL folder OR NOT DEFINED rank_${target})
        continue()
      endif()
      if("${folder}:${header}" IN_LIST allowed)
        continue()
      endif()
      file(RELATIVE_PATH where ${SOURCE_DIR} ${file})
      if(folder IN_LIST beside)
        if(target STREQUAL "command")
          list(APPEND failures "${where} includes ${header}: only the command uses the command")
        endif()
      elseif(NOT rank_${target} GREATER rank_${folder})
        list(APPEND failures "${where} includes ${header}: ${target}/ is not below ${folder}/")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
message(STATUS "the layers hold")
