#!/usr/bin/env bash
# Measures `GlenvarrowUpdater download` of a large package served on loopback: wall time and
# peak resident memory, next to `curl -o` of the same URL and `openssl dgst -sha256` of the
# downloaded file (the updater also hashes what it downloaded before accepting it).
#
#   tests/bench/download_bench.sh <build-dir> [size-MiB] [runs]     (defaults: 1024 MiB, 3 runs)
#
# The build must trust the test key:
#   cmake -S . -B <build-dir> -DOFFICIAL_PUBLIC_KEY="$(cat tests/data/test_ed25519.pub)"
#   cmake --build <build-dir> --target GlenvarrowUpdater glenvarrow-release
# Files go under $TMPDIR (e.g. TMPDIR=/dev/shm takes the disk out of the figures).
# The package is served on 127.0.0.1 by tests/bench/loopback_server.py.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: $0 <build-dir> [size-MiB] [runs]}" && pwd)
mib=${2:-1024}
runs=${3:-3}

tmp=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/www" "$tmp/work"

# A package that players' updaters accept: the three game files, the pack file of random
# bytes (which deflate cannot shrink, as a real game's already compressed data).
mkdir -p "$tmp/src"
head -c 300000 /dev/urandom >"$tmp/src/Glenvarrow.exe"
head -c 200000 /dev/urandom >"$tmp/src/GlenvarrowUpdater.exe"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/src/Glenvarrow.pck"
echo tiny >"$tmp/macos.zip"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$root/tests/bench/loopback_server.py" "$tmp/www" "$port" >/dev/null 2>&1 &
server=$!
url="http://127.0.0.1:$port/game.zip"

"$build/glenvarrow-release" pack --dir "$tmp/src" --zip "$tmp/www/game.zip" \
  --key "$root/tests/data/test_ed25519.pem" --out "$tmp/work/release.json" \
  --id bench --version 1 --sequence 1 --windows-url "$url" \
  --package "macos=https://packages.invalid/macos.zip,$tmp/macos.zip" >/dev/null
rm -rf "$tmp/src"
curl -sfI --retry-connrefused --retry 50 --retry-delay 0 "$url" >/dev/null

measure() {  # <label> <command...>: prints wall seconds and peak RSS
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >/dev/null
  read -r secs kib <"$tmp/time"
  printf '%-22s %7.2f s  %8d KiB peak RSS\n' "$label" "$secs" "$kib"
}

echo "package: $mib MiB at $url"
for ((i = 1; i <= runs; i++)); do
  rm -f "$tmp/work/package.zip" "$tmp/curl.out"
  measure "GlenvarrowUpdater" "$build/GlenvarrowUpdater" download -work "$tmp/work"
  cmp -s "$tmp/work/package.zip" "$tmp/www/game.zip" || { echo "package differs" >&2; exit 1; }
  measure "curl -o" curl -sf -o "$tmp/curl.out" "$url"
  measure "openssl dgst -sha256" openssl dgst -sha256 "$tmp/curl.out"
done
