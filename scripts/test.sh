#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
# The test build trusts the test key kept under tests/data, never a publisher's key.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Every test server is on loopback; a proxy set in the environment must not carry that traffic.
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

build=build/test
cmake -S . -B "$build" -G Ninja -DGLV_WERROR=ON \
  -DOFFICIAL_PUBLIC_KEY="$(cat tests/data/test_ed25519.pub)" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
scripts/test-sanitizers.sh
scripts/fuzz.sh
# The same tests of the Windows build, under Wine.
scripts/test-windows.sh
