# A game built from outside the tree, the way a studio builds one against an installed
# glenvarrow-host: `cmake --install` of the build into a fresh prefix, then the examples/
# project configured against it with find_package(GlenvarrowHost CONFIG), built, and run.
#
#   cmake -DBUILD=<build tree> -DSOURCE=<source tree> -DWORK=<scratch directory>
#         -DGENERATOR=<generator> -DMAKE_PROGRAM=<its program>
#         -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>
#         [-DTOOLCHAIN=<toolchain file> -DEMULATOR=<wine>] -P consume.cmake
#
# The examples are a Debug build, which links the package's one configuration (the test
# build's RelWithDebInfo, the archive's Release). Each example runs with no updater beside it,
# so its update check must fail with the library's message, after which the game runs.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/run)
set(prefix ${WORK}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${SOURCE}/examples -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH=${prefix}
    -DGlenvarrowHost_DIR=${prefix}/lib/cmake/GlenvarrowHost
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run("configuring the examples" ${configure})
run("building the examples" ${CMAKE_COMMAND} --build ${WORK}/build)

foreach(game minimal_game minimal_game_cpp)
  file(GLOB program ${WORK}/build/${game} ${WORK}/build/${game}.exe)
  run("${game}" ${EMULATOR} ${program} WORKING_DIRECTORY ${WORK}/run)
  if(NOT output MATCHES "update check failed: [^\n]*GlenvarrowUpdater"
     OR NOT output MATCHES "running the game")
    message(FATAL_ERROR "${game} printed:\n${output}")
  endif()
  message(STATUS "${game}:\n${output}")
endforeach()
