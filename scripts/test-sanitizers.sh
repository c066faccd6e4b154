#!/usr/bin/env bash
# Runs the test suite under sanitizers: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/asan), and under ThreadSanitizer (build/tsan) the tests
# of the code with threads of its own: the process and install tests, where the install
# handshake's waiter thread lives; the prepare tests, where the package is hashed beside its
# extraction; and the download, differential download and background digest tests, where the
# package is hashed on a thread beside the one receiving it. The one test that waits out the
# full startup limit (its name ends in _Slow) is left out of both.
# Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
key="$(cat tests/data/test_ed25519.pub)"
jobs=$(($(nproc) < 2 ? $(nproc) : 2))

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build/asan -G Ninja -DGLV_WERROR=ON -DGLV_SANITIZE=ON \
  -DOFFICIAL_PUBLIC_KEY="$key" >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" -E _Slow

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake -S . -B build/tsan -G Ninja -DGLV_WERROR=ON -DGLV_TSAN=ON \
  -DOFFICIAL_PUBLIC_KEY="$key" >/dev/null
cmake --build build/tsan -j "$jobs" --target glv_platform_tests glv_install_tests \
  glv_release_tests glv_cache_tests
mkdir -p build/tsan/tests/tmp
export GLV_TEST_TMP="$PWD/build/tsan/tests/tmp"
build/tsan/tests/glv_platform_tests --gtest_filter='Process*'
build/tsan/tests/glv_install_tests --gtest_filter='InstallTest.*:PrepareTest.*'
build/tsan/tests/glv_release_tests --gtest_filter='BackgroundDigestTest.*'
build/tsan/tests/glv_cache_tests --gtest_filter='Download*:Differential*'
