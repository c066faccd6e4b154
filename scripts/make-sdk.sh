#!/usr/bin/env bash
# Makes the archive that a studio builds its game against and publishes its releases with:
# glenvarrow-sdk-<version>-windows-x64.zip, holding the stripped GlenvarrowUpdater.exe built
# with the given publisher key, glenvarrow_host.dll with its import libraries for MSVC
# (glenvarrow_host.lib) and mingw (libglenvarrow_host.dll.a), the publisher's tool
# glenvarrow-release.exe, glenvarrow-trust-ca.exe for a trial over HTTPS, the headers, the CMake package with the mingw-w64 toolchain file, the
# example with its C game built, the two docs and the archive's README (docs/sdk-readme.md).
#
#   scripts/make-sdk.sh <Base64 Ed25519 public key> [<output directory, default out>]
#   scripts/make-sdk.sh --build <Windows build directory> [<output directory, default out>]
#
# The key is the one that `glenvarrow-release keygen` printed (see the README). The first form
# makes a Release build in build/sdk-windows; the second packs an existing, built Windows
# cross-build as it is, with the key it was configured with (CI packs its test build this way,
# whose key is the test key: never give such an archive to anybody). Before the archive is
# written, the example is built against its contents with find_package, as a game would.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  echo "usage: $0 PUBLIC_KEY_BASE64 [OUTPUT_DIRECTORY]" >&2
  echo "       $0 --build WINDOWS_BUILD_DIRECTORY [OUTPUT_DIRECTORY]" >&2
  exit 2
}
(($# >= 1)) || usage
if [ "$1" = "--build" ]; then
  (($# == 2 || $# == 3)) || usage
  build=$(cd "$2" && pwd)
  out=${3:-out}
  key=$(sed -n 's/^OFFICIAL_PUBLIC_KEY:STRING=//p' "$build/CMakeCache.txt")
else
  (($# == 1 || $# == 2)) || usage
  key=$1
  out=${2:-out}
  build=
fi
if [[ ! "$key" =~ ^[A-Za-z0-9+/]{43}=$ ]]; then
  echo "$0: the public key must be the 44 characters of Base64 that keygen printed" >&2
  exit 2
fi

if [ -z "$build" ]; then
  scripts/install-deps.sh
  build=build/sdk-windows
  cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DGLV_BUILD_TESTS=OFF -DGLV_BUILD_TOOLS=ON -DGLV_INSTALL=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DOFFICIAL_PUBLIC_KEY="$key" >/dev/null
  # What the archive holds and what the install rules need, not the other tools.
  cmake --build "$build" --target GlenvarrowUpdater glenvarrow_host_dll glenvarrow_host_static \
    glenvarrow_host_msvc_lib glenvarrow-release glenvarrow-trust-ca
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

stage=$(mktemp -d "${TMPDIR:-/tmp}/glenvarrow-sdk.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" --strip >/dev/null
prefix=$stage/prefix
name=glenvarrow-sdk-$version-windows-x64
sdk=$stage/$name
mkdir -p "$sdk/bin" "$sdk/lib/cmake" "$sdk/include" "$sdk/example/bin" "$sdk/docs" "$sdk/cmake"
cp "$prefix/bin/GlenvarrowUpdater.exe" "$prefix/bin/glenvarrow_host.dll" \
  "$prefix/bin/glenvarrow-release.exe" "$prefix/bin/glenvarrow-trust-ca.exe" "$sdk/bin/"
cp "$prefix/lib/glenvarrow_host.lib" "$prefix/lib/libglenvarrow_host.dll.a" "$sdk/lib/"
# The package without the static library's export file: the archive holds the DLL only.
cp -r "$prefix/lib/cmake/GlenvarrowHost" "$sdk/lib/cmake/"
rm -f "$sdk"/lib/cmake/GlenvarrowHost/GlenvarrowHostStaticTargets*.cmake
cp -r "$prefix/include/glenvarrow" "$sdk/include/"
cp cmake/mingw-w64-x86_64.cmake "$sdk/cmake/"
cp examples/README.md examples/CMakeLists.txt examples/minimal_game.c examples/minimal_game.cpp \
  "$sdk/example/"
cp docs/game-integration.md docs/publishing.md "$sdk/docs/"
sed "s/@VERSION@/$version/g" docs/sdk-readme.md >"$sdk/README.md"

if ! grep -qF "$key" "$sdk/bin/GlenvarrowUpdater.exe"; then
  echo "$0: GlenvarrowUpdater.exe does not hold the key" >&2
  exit 1
fi
# The example, built from the archive's contents alone the way its README says, with the
# archive's toolchain file and its folder as the prefix to search; its C game is the game of the
# README's trial.
cmake -S "$sdk/example" -B "$stage/example-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$sdk/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$sdk" >/dev/null
cmake --build "$stage/example-build" --target minimal_game >/dev/null
cp "$stage/example-build/minimal_game.exe" "$sdk/example/bin/"
x86_64-w64-mingw32-strip "$sdk/example/bin/minimal_game.exe"

mkdir -p "$out"
archive=$(cd "$out" && pwd)/$name.zip
rm -f "$archive"
# Fixed times and order, so that the same contents make the same archive.
find "$sdk" -exec touch -h -d '2020-01-01 00:00:00 UTC' {} +
(cd "$stage" && find "$name" | LC_ALL=C sort | zip -qX -@ "$archive")

echo "$archive: $(stat -c %s "$archive") bytes"
(cd "$stage" && unzip -Z1 "$archive" | grep -v '/$' | while read -r f; do
  printf '  %-60s %9d\n' "$f" "$(stat -c %s "$f")"
done)
echo "glenvarrow_host.dll imports:"
x86_64-w64-mingw32-objdump -p "$sdk/bin/glenvarrow_host.dll" | sed -n 's/^\s*DLL Name: /  /p'
