# The lower layers must not reach up into the engine: src/common includes
# only itself, and the protocol layer (src/isp) uses nothing of the engine
# but the settings record the device look-up fills (engine/dialog_state.h).
# Run as: cmake -DSRC_DIR=<source>/src -P check_layering.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SRC_DIR)
  message(FATAL_ERROR "SRC_DIR not set")
endif()

set(violations "")

function(check_folder folder pattern allowed)
  file(GLOB files "${SRC_DIR}/${folder}/*.h" "${SRC_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      if(header MATCHES "${pattern}" AND NOT header IN_LIST allowed)
        file(RELATIVE_PATH rel "${SRC_DIR}" "${file}")
        list(APPEND violations "${rel} includes ${header}")
      endif()
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

check_folder(common "^(cli|engine|hid|image|isp|pack|package|sim|ui)/" "")
check_folder(isp "^engine/" "engine/dialog_state.h")

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
message(STATUS "Layering kept")
