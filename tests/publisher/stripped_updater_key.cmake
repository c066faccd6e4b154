# The updater stripped as the studios' archive ships it (and with the symbol of its slot gone)
# still tells the publisher's tool which key it trusts, and only one slot is found.
#
#   cmake -DSTRIP=<strip> -DUPDATER=<updater> -DTOOL=<glenvarrow-release> -DWORK=<dir>
#         -DEXPECTED=<the document inspect must print> [-DEMULATOR=<wine>] [-DDRIVE=Z:]
#         -P stripped_updater_key.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${UPDATER} NAME)
set(stripped ${WORK}/${name})
execute_process(COMMAND ${STRIP} -o ${stripped} ${UPDATER} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${STRIP} failed on ${UPDATER}")
endif()
file(SIZE ${UPDATER} before)
file(SIZE ${stripped} after)
if(NOT after LESS before)
  message(FATAL_ERROR "stripping ${UPDATER} removed nothing (${before} bytes)")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} inspect ${DRIVE}${stripped}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "${EXPECTED}\n")
  message(FATAL_ERROR "inspect of the stripped updater: status ${status}, out \"${out}\", "
                      "err \"${err}\"; expected \"${EXPECTED}\"")
endif()
