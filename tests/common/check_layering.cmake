# Which folder of src/ may include which. The core is a stack, each layer
# using only the ones below it:
#   common <- hid <- isp <- image <- engine <- package
# The front ends (cli, ui, pack) stand on the whole core and never on each
# other. The simulated devices (sim) stand beside them on the lower layers,
# so the core can never come to depend on a simulated device. Only the window
# (ui) includes Qt.
#
# pack may include sim: the example package's demo firmware is fitted to the
# simulated chips (library zantrel_example_assets, which no installed program
# links).
#
# A folder of src/ without a row here is itself a failure, so that a new
# folder is placed in the stack before it grows includes.
#
# Run as: cmake -DSRC_DIR=<source>/src -P check_layering.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SRC_DIR)
  message(FATAL_ERROR "SRC_DIR not set")
endif()

set(core common hid isp image engine package)
set(may_include_common "")
set(may_include_hid common)
set(may_include_isp common hid)
set(may_include_image common hid isp)
set(may_include_engine common hid isp image)
set(may_include_package common hid isp image engine)
set(may_include_sim common hid isp image)
set(may_include_cli ${core})
set(may_include_ui ${core})
set(may_include_pack ${core} sim)
set(folders ${core} sim cli ui pack)
set(qt_folders ui)

set(violations "")

file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SRC_DIR}" "${SRC_DIR}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${SRC_DIR}/${entry}" AND NOT entry IN_LIST folders)
    list(APPEND violations "folder ${entry} has no row in the layering table")
  endif()
endforeach()

foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files "${SRC_DIR}/${folder}/*.h" "${SRC_DIR}/${folder}/*.hpp"
       "${SRC_DIR}/${folder}/*.cpp" "${SRC_DIR}/${folder}/*.inc")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${SRC_DIR}" "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" header "${line}")
      string(FIND "${line}" "<" angle)
      string(FIND "${header}" "/" slash)
      if(slash EQUAL -1)
        set(top "")
      else()
        string(SUBSTRING "${header}" 0 ${slash} top)
      endif()

      if(header MATCHES "^Q" AND NOT folder IN_LIST qt_folders)
        list(APPEND violations "${rel} includes Qt <${header}>")
      elseif(top IN_LIST folders)
        if(NOT top STREQUAL folder AND NOT top IN_LIST may_include_${folder})
          list(APPEND violations "${rel} includes ${header}")
        endif()
      elseif(angle EQUAL -1 AND NOT slash EQUAL -1)
        # A quoted path outside the table ("../hid/x.h", "foo/x.h") would
        # step around it.
        list(APPEND violations "${rel} includes ${header} (not a folder of the table)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layering broken, ${count} findings:\n  ${text}")
endif()
message(STATUS "Layering kept")
