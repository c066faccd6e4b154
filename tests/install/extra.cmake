# The libFuzzer target for the zip reader and extraction, built only on request and only
# with clang:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DGLV_FUZZ=ON
#   cmake --build build-fuzz --target glv_zip_fuzzer
#   build-fuzz/tests/glv_zip_fuzzer -max_total_time=300 corpus/
# The reader's sources, and the few platform files they need, are compiled into the target
# so that they carry coverage feedback.
option(GLV_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(GLV_FUZZ)
  set(glv_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  add_executable(glv_zip_fuzzer
    ${CMAKE_CURRENT_SOURCE_DIR}/install/fuzz/zip_fuzzer.cc
    ${PROJECT_SOURCE_DIR}/src/install/zip_reader.cc
    ${PROJECT_SOURCE_DIR}/src/install/archive_names.cc
    ${PROJECT_SOURCE_DIR}/src/install/extract.cc
    ${PROJECT_SOURCE_DIR}/src/platform/file_system.cc
    ${PROJECT_SOURCE_DIR}/src/platform/posix/file_system_posix.cc
    ${PROJECT_SOURCE_DIR}/src/platform/posix/path_posix.cc)
  target_include_directories(glv_zip_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(glv_zip_fuzzer PRIVATE ${glv_fuzz_flags})
  target_link_options(glv_zip_fuzzer PRIVATE ${glv_fuzz_flags})
  target_link_libraries(glv_zip_fuzzer PRIVATE ZLIB::ZLIB)
endif()
