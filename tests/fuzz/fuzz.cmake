# libFuzzer targets, one per parser of outside input, built with clang and -DGLV_FUZZ=ON.
# scripts/fuzz.sh configures, builds and runs them all; by hand:
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DGLV_FUZZ=ON
#   cmake --build build/fuzz --target glv_fuzzers
#   build/fuzz/tests/glv_json_fuzzer -max_total_time=600 <scratch corpus> tests/fuzz/corpus/json
if(GLV_FUZZ)
  set(glv_fuzzers json base64 hex url_policy flags verify zip chunk_index)
  add_custom_target(glv_fuzzers)
  foreach(name IN LISTS glv_fuzzers)
    add_executable(glv_${name}_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}_fuzzer.cc)
    target_include_directories(glv_${name}_fuzzer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(glv_${name}_fuzzer PRIVATE glv_driver)
    target_link_options(glv_${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    add_dependencies(glv_fuzzers glv_${name}_fuzzer)
  endforeach()
  # The URL oracle reads every approved URL again with libcurl, which makes the requests.
  target_link_libraries(glv_url_policy_fuzzer PRIVATE CURL::libcurl)
endif()
