#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
# The test build trusts the test key kept under tests/data, never a publisher's key.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage says how long it took, so that a slow run shows where its time went.
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - start)) s"
}

native_suite() {
  local build=build/test
  cmake -S . -B "$build" -G Ninja -DGLV_WERROR=ON \
    -DOFFICIAL_PUBLIC_KEY="$(cat tests/data/test_ed25519.pub)" >/dev/null
  cmake --build "$build"
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
}

timed "installing packages" scripts/install-deps.sh

# Every test server is on loopback; a proxy set in the environment must not carry that traffic.
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

timed "the native suite" native_suite
timed "the sanitizer suites" scripts/test-sanitizers.sh
timed "fuzzing" scripts/fuzz.sh
# The same tests of the Windows build, under Wine.
timed "the Windows suite" scripts/test-windows.sh
echo "test.sh: all of it took $SECONDS s"
