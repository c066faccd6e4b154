# What the scripts of tests/sdk share: running a step, and reading a DLL's exports.

# Runs the command after `what`; a failure ends the script with its output. The output (both
# streams) is left in `output`.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The names that `dll` exports, as `objdump -p` lists them (its name table, in name order), in
# `out_var`; `objdump`'s whole dump in `dump`.
function(dll_exports objdump dll out_var)
  run("${objdump} -p ${dll}" ${objdump} -p ${dll})
  # The export name table: lines "\t[   0] glv_host_begin_install".
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [A-Za-z_0-9]+" rows "${output}")
  set(names)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE ".*\\] " "" name "${row}")
    list(APPEND names ${name})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
  set(dump "${output}" PARENT_SCOPE)
endfunction()
