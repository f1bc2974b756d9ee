# The core and the command line include headers that only one operating
# system has (POSIX, Linux) in the files that implement a platform seam, and
# nowhere else, so that porting them means adding implementation files and
# changing none:
#   src/common/*_<system>.cpp   the operating-system seam (os.h) and the
#                               device locks (device_lock.h)
#   src/hid/hidraw_platform.cpp the kernel's HID link
#   src/hid/vbus_platform.cpp   the virtual HID bus client (a local socket)
# The simulator's socket server, the pack tool and the window are not part of
# what is ported and are not checked.
#
# Run as: cmake -DSRC_DIR=<source>/src -P check_platform_headers.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SRC_DIR)
  message(FATAL_ERROR "SRC_DIR not set")
endif()

set(checked_folders common hid isp image engine package cli)
set(backends hid/hidraw_platform.cpp hid/vbus_platform.cpp)
set(seam_pattern "^common/[a-z0-9_]+_(linux|windows|darwin)\\.cpp$")
# Headers of POSIX and Linux that the C and C++ standards do not have.
set(system_only_pattern
    "^(unistd|fcntl|dirent|pthread|poll|sched|termios|dlfcn|pwd|grp|syslog|libgen|spawn|semaphore|strings)\\.h$|^(sys|linux|netinet|arpa|net|asm)/")

set(findings "")
foreach(folder IN LISTS checked_folders)
  file(GLOB_RECURSE files "${SRC_DIR}/${folder}/*.h" "${SRC_DIR}/${folder}/*.hpp"
       "${SRC_DIR}/${folder}/*.cpp" "${SRC_DIR}/${folder}/*.inc")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${SRC_DIR}" "${file}")
    if(rel IN_LIST backends OR rel MATCHES "${seam_pattern}")
      continue()
    endif()
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1" header "${line}")
      if(header MATCHES "${system_only_pattern}")
        list(APPEND findings "${rel} includes <${header}>")
      endif()
    endforeach()
  endforeach()
endforeach()

if(findings)
  list(LENGTH findings count)
  list(JOIN findings "\n  " text)
  message(FATAL_ERROR "System headers outside the platform seams, ${count} findings "
                      "(move the calls behind src/common/os.h):\n  ${text}")
endif()
message(STATUS "System headers only in the platform seams")
