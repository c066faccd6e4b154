#!/usr/bin/env bash
# Makes the archive that a studio builds its game against:
# glenvarrow-sdk-<version>-windows-x64.zip, holding the stripped GlenvarrowUpdater.exe built
# with the given publisher key, glenvarrow_host.dll with its import libraries for MSVC
# (glenvarrow_host.lib) and mingw (libglenvarrow_host.dll.a), the headers, the CMake package,
# the example and the two docs.
#
#   scripts/make-sdk.sh <Base64 Ed25519 public key> [<output directory, default out>]
#
# The key is the one that `glenvarrow-release keygen` printed (see the README). The build goes
# to build/sdk-windows; before the archive is written, the example is built against its
# contents with find_package, as a game would.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if (($# < 1 || $# > 2)); then
  echo "usage: $0 PUBLIC_KEY_BASE64 [OUTPUT_DIRECTORY]" >&2
  exit 2
fi
key=$1
out=${2:-out}
if [[ ! "$key" =~ ^[A-Za-z0-9+/]{43}=$ ]]; then
  echo "$0: the public key must be the 44 characters of Base64 that keygen printed" >&2
  exit 2
fi

scripts/install-deps.sh

build=build/sdk-windows
cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DGLV_BUILD_TESTS=OFF \
  -DGLV_BUILD_TOOLS=OFF -DGLV_INSTALL=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DOFFICIAL_PUBLIC_KEY="$key" >/dev/null
cmake --build "$build"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

stage=$(mktemp -d "${TMPDIR:-/tmp}/glenvarrow-sdk.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" --strip >/dev/null
prefix=$stage/prefix
name=glenvarrow-sdk-$version-windows-x64
sdk=$stage/$name
mkdir -p "$sdk/bin" "$sdk/lib/cmake" "$sdk/include" "$sdk/example" "$sdk/docs"
cp "$prefix/bin/GlenvarrowUpdater.exe" "$prefix/bin/glenvarrow_host.dll" "$sdk/bin/"
cp "$prefix/lib/glenvarrow_host.lib" "$prefix/lib/libglenvarrow_host.dll.a" "$sdk/lib/"
# The package without the static library's export file: the archive holds the DLL only.
cp -r "$prefix/lib/cmake/GlenvarrowHost" "$sdk/lib/cmake/"
rm -f "$sdk"/lib/cmake/GlenvarrowHost/GlenvarrowHostStaticTargets*.cmake
cp -r "$prefix/include/glenvarrow" "$sdk/include/"
cp examples/README.md examples/CMakeLists.txt examples/minimal_game.c examples/minimal_game.cpp \
  "$sdk/example/"
cp docs/game-integration.md docs/publishing.md "$sdk/docs/"

if ! grep -qF "$key" "$sdk/bin/GlenvarrowUpdater.exe"; then
  echo "$0: GlenvarrowUpdater.exe does not hold the key" >&2
  exit 1
fi
# The example, built from the archive's contents alone the way a game finds the package (the
# toolchain file confines searches to mingw's root, hence the package's directory itself).
cmake -S "$sdk/example" -B "$stage/example-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DGlenvarrowHost_DIR="$sdk/lib/cmake/GlenvarrowHost" >/dev/null
cmake --build "$stage/example-build" >/dev/null

mkdir -p "$out"
archive=$(cd "$out" && pwd)/$name.zip
rm -f "$archive"
(cd "$stage" && zip -qr -X "$archive" "$name")

echo "$archive: $(stat -c %s "$archive") bytes"
(cd "$stage" && unzip -Z1 "$archive" | grep -v '/$' | sed 's/^/  /')
echo "glenvarrow_host.dll: $(stat -c %s "$sdk/bin/glenvarrow_host.dll") bytes, imports:"
x86_64-w64-mingw32-objdump -p "$sdk/bin/glenvarrow_host.dll" | sed -n 's/^\s*DLL Name: /  /p'
