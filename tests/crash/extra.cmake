# The program that the crash tests kill in the middle of an install: the updater's own
# driver over the real platform, wrapped to stop at a chosen point. Test-only.
add_executable(glv-crash-install ${CMAKE_CURRENT_SOURCE_DIR}/crash/crash_install.cc)
target_compile_options(glv-crash-install PRIVATE ${glv_test_code_options})
# Windowed on Windows, as the updater is: a console program gets a console host process, and
# under Wine a console host whose program is killed can live on, holding the test's output.
set_target_properties(glv-crash-install PROPERTIES WIN32_EXECUTABLE ON)
target_link_libraries(glv-crash-install PRIVATE glv_driver)
add_dependencies(glv_crash_tests glv-crash-install)
target_compile_definitions(glv_crash_tests PRIVATE
  GLV_CRASH_INSTALL_PATH="$<TARGET_FILE:glv-crash-install>")
