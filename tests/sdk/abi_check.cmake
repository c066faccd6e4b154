# The C interface of glenvarrow_host.dll as a game built against an older archive relies on it:
# the DLL's exports and the layout of every struct of include/glenvarrow/host.h, held against
# the baseline committed in tests/sdk/abi-baseline.txt. An update never replaces the DLL, so a
# new game runs with the DLL first installed, and an old game with a newer one:
# - every export of the baseline is still exported, and the .def file lists them first, in the
#   baseline's order; new functions go after them;
# - every struct of the baseline keeps its size, alignment, and each member its offset and
#   size, under the mingw ABI and the MSVC ABI alike (the library fills structs that the game
#   allocates, so a struct never grows either); a new struct must be added to the baseline.
#
#   cmake -DMODE=check|write -DBASELINE=<abi-baseline.txt> -DDLL=<glenvarrow_host.dll>
#         -DDEF=<glenvarrow_host.def> -DHEADER=<host.h> -DINCLUDE=<include dir>
#         -DOBJDUMP=<objdump> -DMINGW_CC=<mingw C compiler> -DCLANG=<clang> -DWORK=<scratch dir>
#         [-DEMULATOR=<wine>] -P abi_check.cmake
#
# write (the build's abi-baseline target) records what the DLL and the header are now; check
# fails, listing every difference.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# The exports that the DLL has, and the order in which the .def file lists them.
dll_exports(${OBJDUMP} ${DLL} exported)
file(STRINGS ${DEF} def_lines REGEX "^  [a-z_0-9]+$")
set(def_exports)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" name)
  list(APPEND def_exports ${name})
endforeach()

# The structs of the header: "typedef struct NAME {" up to "} NAME;", each member the last name
# before a ";" on its line, comments left out.
file(READ ${HEADER} header)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" header "${header}")
# CMake's lists are ";"-separated: the header's own semicolons are spelt "@" first.
string(REPLACE ";" "@" header "${header}")
string(REGEX MATCHALL "typedef struct [a-z_0-9]+ {[^}]*} [a-z_0-9]+@" bodies "${header}")
set(structs)
foreach(body IN LISTS bodies)
  string(REGEX REPLACE "^typedef struct ([a-z_0-9]+) .*" "\\1" name "${body}")
  list(APPEND structs ${name})
  string(REGEX MATCHALL "[A-Za-z_0-9]+@" members "${body}")
  list(POP_BACK members)  # the typedef's name
  list(TRANSFORM members REPLACE "@" "")
  set(members_${name} ${members})
endforeach()
if(NOT structs OR NOT def_exports)
  message(FATAL_ERROR "no structs in ${HEADER} or no exports in ${DEF}: the parsing is stale")
endif()

set(includes "#include <stdint.h>\n#include \"glenvarrow/host.h\"\n")

if(MODE STREQUAL "write")
  # The layouts as the mingw compiler lays them out, printed by a program run under the
  # emulator; the check then holds the MSVC ABI to the same numbers.
  set(source "${includes}#include <stdio.h>\n#include <stddef.h>\nint main(void) {\n")
  foreach(name IN LISTS structs)
    string(APPEND source "  printf(\"struct ${name} %u %u\\n\", (unsigned)sizeof(${name}), "
           "(unsigned)_Alignof(${name}));\n")
    foreach(member IN LISTS members_${name})
      string(APPEND source "  printf(\"member ${name} ${member} %u %u\\n\", "
             "(unsigned)offsetof(${name}, ${member}), "
             "(unsigned)sizeof(((${name}*)0)->${member}));\n")
    endforeach()
  endforeach()
  string(APPEND source "  return 0;\n}\n")
  file(MAKE_DIRECTORY ${WORK})
  file(WRITE ${WORK}/abi_layout.c "${source}")
  run("compiling the layout program" ${MINGW_CC} -std=c11 -I${INCLUDE} -DGLV_HOST_STATIC
      ${WORK}/abi_layout.c -o ${WORK}/abi_layout.exe)
  run("running the layout program" ${EMULATOR} ${WORK}/abi_layout.exe)
  string(REPLACE "\r" "" layout "${output}")
  set(text "# glenvarrow_host.dll's C interface as first released, which every later DLL keeps:\n")
  string(APPEND text "# its exports in the order of src/host/glenvarrow_host.def, and the size, "
         "alignment and\n# member offsets and sizes of every struct of include/glenvarrow/host.h "
         "(x86-64 Windows,\n# mingw and MSVC alike). tests/sdk/abi_check.cmake holds the DLL to "
         "it; regenerate it,\n# after an addition, with: cmake --build build/windows --target "
         "abi-baseline\n")
  foreach(name IN LISTS def_exports)
    string(APPEND text "export ${name}\n")
  endforeach()
  string(APPEND text "${layout}")
  file(WRITE ${BASELINE} "${text}")
  message(STATUS "wrote ${BASELINE}")
  return()
endif()

# check
file(STRINGS ${BASELINE} baseline REGEX "^[a-z]")
set(problems)
set(base_exports)
set(base_structs)
set(asserts "${includes}")
foreach(line IN LISTS baseline)
  string(REPLACE " " ";" words "${line}")
  list(GET words 0 kind)
  if(kind STREQUAL "export")
    list(GET words 1 name)
    list(APPEND base_exports ${name})
    if(NOT name IN_LIST exported)
      string(APPEND problems "  ${name} is no longer exported\n")
    endif()
  elseif(kind STREQUAL "struct")
    list(GET words 1 name)
    list(GET words 2 size)
    list(GET words 3 align)
    list(APPEND base_structs ${name})
    if(NOT name IN_LIST structs)
      string(APPEND problems "  struct ${name} is gone from the header\n")
      continue()
    endif()
    string(APPEND asserts "_Static_assert(sizeof(${name}) == ${size}, \"size of ${name}\");\n"
           "_Static_assert(_Alignof(${name}) == ${align}, \"alignment of ${name}\");\n")
  elseif(kind STREQUAL "member")
    list(GET words 1 name)
    list(GET words 2 member)
    list(GET words 3 offset)
    list(GET words 4 size)
    if(NOT name IN_LIST structs)
      continue()
    endif()
    if(NOT member IN_LIST members_${name})
      string(APPEND problems "  ${name}.${member} is gone from the header\n")
      continue()
    endif()
    string(APPEND asserts
           "_Static_assert(__builtin_offsetof(${name}, ${member}) == ${offset}, "
           "\"offset of ${name}.${member}\");\n"
           "_Static_assert(sizeof(((${name}*)0)->${member}) == ${size}, "
           "\"size of ${name}.${member}\");\n")
  endif()
endforeach()

list(LENGTH base_exports count)
if(count GREATER 0)
  list(SUBLIST def_exports 0 ${count} def_head)
  if(NOT def_head STREQUAL base_exports)
    string(APPEND problems "  the .def file must list the released exports first, in their "
           "order:\n    released: ${base_exports}\n    .def:     ${def_exports}\n")
  endif()
endif()
foreach(name IN LISTS structs)
  if(NOT name IN_LIST base_structs)
    string(APPEND problems "  struct ${name} is new: add it to the baseline (cmake --build "
           "build/windows --target abi-baseline)\n")
  endif()
endforeach()
foreach(name IN LISTS def_exports)
  if(NOT name IN_LIST base_exports)
    message(STATUS "added since the baseline: ${name}")
  endif()
endforeach()

# The layouts, under both ABIs: the file compiles only if every assertion holds.
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/abi_asserts.c "${asserts}")
foreach(compiler IN ITEMS mingw msvc)
  if(compiler STREQUAL "mingw")
    set(command ${MINGW_CC} -std=c11 -fsyntax-only -DGLV_HOST_STATIC)
  else()
    set(command ${CLANG} --target=x86_64-pc-windows-msvc -ffreestanding -std=c11 -fsyntax-only)
  endif()
  execute_process(COMMAND ${command} -I${INCLUDE} ${WORK}/abi_asserts.c
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REGEX MATCHALL "\"(size|alignment|offset) of [a-z_.0-9]+\"" failed "${out}")
    list(REMOVE_DUPLICATES failed)
    if(NOT failed)
      set(failed "${out}")
    endif()
    string(APPEND problems "  under the ${compiler} ABI, these differ from the baseline: "
           "${failed}\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "glenvarrow_host.dll's C interface changed since the baseline "
                      "(${BASELINE}):\n${problems}Only additions are allowed: new functions "
                      "at the end of the .def file, new structs.")
endif()
message(STATUS "the C interface keeps the baseline: ${count} exports, ${base_structs}")
