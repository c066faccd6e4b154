#!/usr/bin/env bash
# Installs every Debian package that building and testing the updater needs. Idempotent:
# packages already present are left alone, and nothing is fetched when all are there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  libgtest-dev libgmock-dev
  libgcrypt20-dev libcurl4-openssl-dev libssl-dev openssl zlib1g-dev libcpp-httplib-dev
  zip unzip python3
  # The Windows build: mingw-w64 (posix threads), its zlib and libgcrypt, googletest's sources
  # to build with it, and Wine to run the tests (its TLS goes through GnuTLS, which Wine only
  # recommends).
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  libgpg-error-mingw-w64-dev googletest wine wine64 libgnutls30
  # libFuzzer and the sanitizers' runtimes; clang also builds the test game for the MSVC ABI,
  # which lld-link links, and lld-link writes glenvarrow_host.lib, the DLL's import library for
  # MSVC's linker.
  clang-14 libclang-rt-14-dev lld-14
  # tests/bench/wine_pairs.sh times prepare with every flush made a no-op, as a yardstick.
  eatmydata
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
