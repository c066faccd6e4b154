# The loopback HTTP(S) test server in tests/support runs on cpp-httplib, and its certificates
# are made with OpenSSL. Linked here to the support library so that every test program can
# serve files on loopback.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
target_link_libraries(glv_test_support PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
# The cache tests compute expected digests with libcrypto.
target_link_libraries(glv_cache_tests PRIVATE OpenSSL::Crypto)
