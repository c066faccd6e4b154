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
# The package is served on 127.0.0.1 by Python's HTTP server with the body sent by
# sendfile(2), so that the server is not what limits the clients.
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

head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/www/game.zip"
echo tiny >"$tmp/macos.zip"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$tmp/www" "$port" >/dev/null 2>&1 <<'PY' &
import functools, http.server, sys

class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        outputfile.flush()
        self.connection.sendfile(source)

handler = functools.partial(Handler, directory=sys.argv[1])
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), handler).serve_forever()
PY
server=$!
url="http://127.0.0.1:$port/game.zip"
curl -sfI --retry-connrefused --retry 50 --retry-delay 0 "$url" >/dev/null

"$build/glenvarrow-release" sign --key "$root/tests/data/test_ed25519.pem" \
  --out "$tmp/work/release.json" --id bench --version 1 --sequence 1 \
  --package "windows=$url,$tmp/www/game.zip" \
  --package "macos=https://packages.invalid/macos.zip,$tmp/macos.zip" >/dev/null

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
