# The signing helper in tests/support signs test releases with OpenSSL's libcrypto, kept
# apart from the libgcrypt code under test.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(glv_test_support PUBLIC OpenSSL::Crypto)
