#!/usr/bin/env bash
# Runs the same updater steps with the Linux build and with the Windows exe under Wine, in
# turn (Linux, Wine, Linux, Wine...), and prints each side's median wall time and their ratio:
#
#   download      a package of one 512 MiB Glenvarrow.pck and the two small game files
#                 (about 537 MB), served on 127.0.0.1
#   prepare big   that same package
#   prepare many  2,003 files: 2,000 of 16 KiB in 20 folders, and the three game files
#   ... no flush  the same, under eatmydata: every flush to stable storage made a no-op, the
#                 yardstick of what flushing costs
#   start         a failing command (no command word at all)
#
#   tests/bench/wine_pairs.sh <linux-build-dir> <windows-build-dir> [runs]   (default 5 runs)
#
# Both builds must trust the test key, and the Linux one must have glenvarrow-release:
#   key=$(cat tests/data/test_ed25519.pub)
#   cmake -S . -B build/bench-linux -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLV_BUILD_TESTS=OFF \
#     -DOFFICIAL_PUBLIC_KEY="$key"
#   cmake --build build/bench-linux --target GlenvarrowUpdater glenvarrow-release
#   cmake -S . -B build/bench-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLV_BUILD_TESTS=OFF \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DOFFICIAL_PUBLIC_KEY="$key"
#   cmake --build build/bench-windows --target GlenvarrowUpdater
#
# Needs python3, wine and eatmydata (scripts/install-deps.sh installs them). Files, about
# 2 GB of them, go under $TMPDIR and are removed at the end; Wine runs in a throwaway prefix.
# Both exes are stripped copies, as they ship. The page cache and writeback are settled with
# sync(1) before every timed run, and every run's result document is checked. Not a test and
# not part of CI: it prints figures and judges nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: $0 <linux-build-dir> <windows-build-dir> [runs]"
linux_build=$(cd "${1:?$usage}" && pwd)
windows_build=$(cd "${2:?$usage}" && pwd)
runs=${3:-5}

for tool in python3 eatmydata; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
source "$root/tests/bench/wine_env.sh"
wine=$glv_wine

tmp=$(mktemp -d "${TMPDIR:-/tmp}/glv-pairs.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  WINEPREFIX="$tmp/wine" wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "setting up in $tmp ..."
mkdir -p "$tmp/bin" "$tmp/www"
cp "$linux_build/GlenvarrowUpdater" "$tmp/bin/GlenvarrowUpdater"
cp "$windows_build/GlenvarrowUpdater.exe" "$tmp/bin/GlenvarrowUpdater.exe"
strip "$tmp/bin/GlenvarrowUpdater" 2>/dev/null || true
x86_64-w64-mingw32-strip "$tmp/bin/GlenvarrowUpdater.exe" 2>/dev/null || true
glv_wine_prefix "$tmp/wine"

# The packages' contents: random bytes, which deflate cannot shrink, as in a real game's
# already compressed data, and the Windows updater (pack takes only an updater build that
# trusts the signing key).
game_files() {  # <dir> <size of Glenvarrow.pck in bytes>
  mkdir -p "$1"
  head -c 300000 /dev/urandom >"$1/Glenvarrow.exe"
  cp "$tmp/bin/GlenvarrowUpdater.exe" "$1/GlenvarrowUpdater.exe"
  head -c "$2" /dev/urandom >"$1/Glenvarrow.pck"
}
game_files "$tmp/src/big" $((512 * 1024 * 1024))
game_files "$tmp/src/many" 16384
python3 - "$tmp/src/many/assets" <<'PY'
import os, sys
for d in range(20):
    folder = os.path.join(sys.argv[1], "%02d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "%04d.dat" % (d * 100 + f)), "wb") as out:
            out.write(os.urandom(16384))
PY
echo tiny >"$tmp/macos.zip"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$root/tests/bench/loopback_server.py" "$tmp/www" "$port" >/dev/null 2>&1 &
server=$!

for name in big many; do
  "$linux_build/glenvarrow-release" pack --dir "$tmp/src/$name" --zip "$tmp/www/$name.zip" \
    --key "$root/tests/data/test_ed25519.pem" --out "$tmp/$name.release.json" \
    --id "bench-$name" --version 1 --sequence 1 \
    --windows-url "http://127.0.0.1:$port/$name.zip" \
    --package "macos=https://packages.invalid/macos.zip,$tmp/macos.zip" >/dev/null
done
rm -rf "$tmp/src"
python3 - "$port" <<'PY'
import socket, sys, time
for _ in range(500):  # the server is up once it accepts a connection
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        break
    except OSError:
        time.sleep(0.01)
PY

# Each side has its own installations and workspaces; package.zip is a hard link to the
# served file (prepare only reads it).
for side in linux wine; do
  for name in big many; do
    mkdir -p "$tmp/$side/$name/work" "$tmp/$side/$name/game"
    cp "$tmp/$name.release.json" "$tmp/$side/$name/work/release.json"
    ln "$tmp/www/$name.zip" "$tmp/$side/$name/work/package.zip"
    echo "old game" >"$tmp/$side/$name/game/Glenvarrow.exe"
  done
  mkdir -p "$tmp/$side/download/work"
  cp "$tmp/big.release.json" "$tmp/$side/download/work/release.json"
done

python3 - "$tmp" "$wine" "$runs" "$(stat -c %s "$tmp/www/big.zip")" <<'PY'
import glob, os, shutil, statistics, subprocess, sys, time

tmp, wine, runs, big_size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
linux_exe = [os.path.join(tmp, "bin", "GlenvarrowUpdater")]
wine_exe = [wine, os.path.join(tmp, "bin", "GlenvarrowUpdater.exe")]

def path(side, p):
    # Wine maps the Unix root to drive Z:.
    return p if side == "linux" else "Z:" + p

def command(side, args, no_flush=False):
    exe = linux_exe if side == "linux" else wine_exe
    return (["eatmydata"] if no_flush else []) + exe + [path(side, a) if a.startswith("/") else a
                                                        for a in args]

def prepare(name, no_flush=False):
    def make(side):
        base = os.path.join(tmp, side, name)
        def reset():
            for staging in glob.glob(os.path.join(base, "game", ".glenvarrow-update-*")):
                shutil.rmtree(staging)
        return reset, command(side, ["prepare", "-work", base + "/work", "-executable",
                                     base + "/game/Glenvarrow.exe"], no_flush), True
    return make

def download(side):
    work = os.path.join(tmp, side, "download", "work")
    def reset():
        for f in ("package.zip", "package.zip.part"):
            if os.path.exists(os.path.join(work, f)):
                os.remove(os.path.join(work, f))
    return reset, command(side, ["download", "-work", work]), True

def start(side):
    return (lambda: None), command(side, []), False

def run_once(make, side):
    reset, cmd, must_succeed = make(side)
    reset()
    os.sync()
    begin = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - begin
    document = done.stdout.decode(errors="replace")
    if must_succeed and (done.returncode != 0 or '"ok":true' not in document):
        sys.exit("%s %s failed: %s" % (side, " ".join(cmd), document))
    if not must_succeed and '"ok":false' not in document:
        sys.exit("%s %s did not fail: %s" % (side, " ".join(cmd), document))
    return seconds

pairs = [
    ("download", download),
    ("prepare big", prepare("big")),
    ("prepare many", prepare("many")),
    ("... no flush", prepare("many", no_flush=True)),
    ("start", start),
]
times = {label: {"linux": [], "wine": []} for label, _ in pairs}
for label, make in pairs:  # one unmeasured run of each, to warm the caches
    for side in ("linux", "wine"):
        run_once(make, side)
for i in range(runs):
    for label, make in pairs:
        for side in ("linux", "wine"):
            times[label][side].append(run_once(make, side))

def shown(seconds):
    return "%7.0f ms" % (seconds * 1000) if seconds < 1 else "%8.2f s" % seconds

print("\n%d runs each, medians (min-max)" % runs)
print("%-14s %28s %28s %8s" % ("", "Linux build", "Windows exe under Wine", "ratio"))
medians = {}
for label, _ in pairs:
    row = "%-14s" % label
    for side in ("linux", "wine"):
        t = times[label][side]
        medians[(label, side)] = statistics.median(t)
        row += " %s (%s-%s)" % (shown(statistics.median(t)), shown(min(t)).strip(),
                                shown(max(t)).strip())
    row += " %7.2fx" % (medians[(label, "wine")] / medians[(label, "linux")])
    print(row)
for side in ("linux", "wine"):
    mb_s = big_size / medians[("download", side)] / 1e6
    flush = medians[("prepare many", side)] / medians[("... no flush", side)]
    print("%-5s download %.0f MB/s; many-file prepare %.2fx its no-flush run" % (side, mb_s, flush))
PY
