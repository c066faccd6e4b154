# The end-to-end tests hash the package they publish with OpenSSL, apart from the updater's
# own digest code, and need the updater and the stand-in game built before they run.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(glv_e2e_tests PRIVATE OpenSSL::Crypto)
add_dependencies(glv_e2e_tests GlenvarrowUpdater glenvarrow-standin-game)
