# glenvarrow_host.dll as a game sees it: it exports exactly the functions that
# include/glenvarrow/host.h declares, and imports only DLLs that Windows ships (no DLL of
# mingw's: libstdc++, libgcc, winpthread).
#
#   cmake -DDLL=<glenvarrow_host.dll> -DHEADER=<host.h> -DOBJDUMP=<objdump> -P dll_check.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} RESULT_VARIABLE status OUTPUT_VARIABLE dump)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

file(READ ${HEADER} header)
string(REGEX MATCHALL "GLV_HOST_API[^;(]* \\**(glv_host_[a-z_]+)\\(" declarations "${header}")
set(declared)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*(glv_host_[a-z_]+)\\($" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()

# The export name table: lines "\t[   0] glv_host_begin_install".
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [A-Za-z_0-9]+" rows "${dump}")
set(exported)
foreach(row IN LISTS rows)
  string(REGEX REPLACE ".*\\] " "" name "${row}")
  list(APPEND exported ${name})
endforeach()

list(SORT declared)
list(SORT exported)
if(NOT declared OR NOT exported STREQUAL declared)
  message(FATAL_ERROR "exports differ from the header\n  exported: ${exported}\n"
                      "  declared: ${declared}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(shipped kernel32.dll msvcrt.dll shell32.dll advapi32.dll user32.dll ntdll.dll bcrypt.dll)
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" name "${import}")
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST shipped)
    message(FATAL_ERROR "glenvarrow_host.dll imports ${name}, which Windows does not ship")
  endif()
endforeach()
message(STATUS "exports: ${exported}\nimports: ${imports}")
