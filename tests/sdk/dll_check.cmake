# glenvarrow_host.dll as a game sees it: it exports exactly the functions that
# include/glenvarrow/host.h declares, and imports only DLLs that Windows ships (no DLL of
# mingw's: libstdc++, libgcc, winpthread). Without HEADER, only the imports of the program or
# DLL are checked (the archive's exes).
#
#   cmake -DDLL=<glenvarrow_host.dll or an exe> [-DHEADER=<host.h>] -DOBJDUMP=<objdump>
#         -P dll_check.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
dll_exports(${OBJDUMP} ${DLL} exported)

if(HEADER)
  file(READ ${HEADER} header)
  string(REGEX MATCHALL "GLV_HOST_API[^;(]* \\**(glv_host_[a-z_]+)\\(" declarations "${header}")
  set(declared)
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".*(glv_host_[a-z_]+)\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
  endforeach()

  list(SORT declared)
  list(SORT exported)
  if(NOT declared OR NOT exported STREQUAL declared)
    message(FATAL_ERROR "exports differ from the header\n  exported: ${exported}\n"
                        "  declared: ${declared}")
  endif()
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(shipped kernel32.dll msvcrt.dll shell32.dll advapi32.dll user32.dll ntdll.dll bcrypt.dll
    ws2_32.dll crypt32.dll)
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" name "${import}")
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST shipped)
    message(FATAL_ERROR "${DLL} imports ${name}, which Windows does not ship")
  endif()
endforeach()
message(STATUS "exports: ${exported}\nimports: ${imports}")
