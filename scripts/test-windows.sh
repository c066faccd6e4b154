#!/usr/bin/env bash
# Cross-builds the updater, the stand-in game and the tests for Windows with mingw-w64 and runs
# the tests under Wine, in a throwaway Wine prefix. Called by scripts/test.sh, after the
# packages are installed and the native build is made; the test build trusts the test key
# under tests/data. The tests' HTTP(S) servers run natively, in build/test/glv-test-server.
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine's WinHTTP honours proxy variables even for loopback addresses.
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY

build=build/windows
cmake -S . -B "$build" -G Ninja -DGLV_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DOFFICIAL_PUBLIC_KEY="$(cat tests/data/test_ed25519.pub)" >/dev/null
cmake --build "$build"
native=build/test
if [ ! -x "$native/glv-test-server" ]; then
  cmake -S . -B "$native" -G Ninja -DGLV_WERROR=ON \
    -DOFFICIAL_PUBLIC_KEY="$(cat tests/data/test_ed25519.pub)" >/dev/null
  cmake --build "$native" --target glv-test-server
fi

# A fresh prefix per run, without a display, without Wine's diagnostics and without the
# Mono and Gecko installers that a new prefix would otherwise offer.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/glv-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# One server for the whole run, rather than one started and stopped per test program.
wineserver -p
wineboot --init >/dev/null 2>&1
# Under load, Wine's TLS stack now and then fails a handshake with the loopback server (the
# first one in a fresh prefix above all) where Windows does not; a test that fails is run
# again, at most twice, and is reported as failed only if it never passes.
scripts/windows-test-server.sh "$native/glv-test-server" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --repeat until-pass:3
