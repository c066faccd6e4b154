#!/usr/bin/env bash
# Runs each step of the updater next to a common tool that does the same work, in turn (the
# order swapped from one run to the next), and prints each side's median wall time, median
# user time, the updater's peak memory, and the ratio of the medians:
#
#   download      GlenvarrowUpdater download      next to  curl -o of the same URL
#                                                 and      curl -o, then openssl dgst -sha256
#   extract       glv-extract-bench extract       next to  bsdtar -xf
#   prepare       GlenvarrowUpdater prepare       next to  bsdtar -xf
#                                                 and      openssl dgst -sha256, then bsdtar -xf
#   with --wine, the Windows exe's download under Wine next to the WinHTTP probe under Wine
#   (tests/bench/winhttp_probe.cc: WinHTTP into a file, as plain as `curl -o`)
#
# The package (default 1024 MiB expanded) has eight stored entries of random bytes (the three
# game files and five more; deflate cannot shrink random bytes, as a real game's already
# compressed data) and one deflated text entry of 1/64 of the size. It is served on
# 127.0.0.1 by tests/bench/loopback_server.py.
#
#   tests/bench/peer_pairs.sh <linux-build-dir> [--runs N] [--mib N] [--wine <windows-build-dir>]
#
# The Linux build must trust the test key and have these targets (the Windows one only the
# updater, and mingw-w64's g++ must be there to build the probe):
#   key=$(cat tests/data/test_ed25519.pub)
#   cmake -S . -B build/bench-linux -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLV_BUILD_TESTS=OFF \
#     -DOFFICIAL_PUBLIC_KEY="$key"
#   cmake --build build/bench-linux --target GlenvarrowUpdater glenvarrow-release glv-extract-bench
#   cmake -S . -B build/bench-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLV_BUILD_TESTS=OFF \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DOFFICIAL_PUBLIC_KEY="$key"
#   cmake --build build/bench-windows --target GlenvarrowUpdater
#
# Needs python3, curl, openssl, bsdtar (libarchive-tools) and, for --wine, wine. Files, about
# four times the package size, go under $TMPDIR and are removed at the end. Writeback is
# settled with sync(1) before every timed run, outputs of earlier runs removed before it, and
# every result checked. The machine should be otherwise idle: the script prints the load
# average before and after. Not a test and not part of CI: it prints figures and judges
# nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: $0 <linux-build-dir> [--runs N] [--mib N] [--wine <windows-build-dir>]"
build=$(cd "${1:?$usage}" && pwd)
shift
runs=5
mib=1024
windows_build=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:?$usage}; shift 2 ;;
    --mib) mib=${2:?$usage}; shift 2 ;;
    --wine) windows_build=$(cd "${2:?$usage}" && pwd); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

tools=(python3 curl openssl bsdtar)
[ -n "$windows_build" ] && tools+=(x86_64-w64-mingw32-g++)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 2; }
done
if [ -n "$windows_build" ]; then
  source "$root/tests/bench/wine_env.sh"
fi
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY

tmp=$(mktemp -d "${TMPDIR:-/tmp}/glv-peers.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  if [ -d "$tmp/wine" ]; then WINEPREFIX="$tmp/wine" wineserver -k 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); setting up in $tmp ..."
mkdir -p "$tmp/bin" "$tmp/www"

python3 - "$tmp/www/game.zip" "$mib" <<'PY'
import os, random, sys, zipfile
out, mib = sys.argv[1], int(sys.argv[2])
text_bytes = mib * 1024 * 1024 // 64
big = (mib * 1024 * 1024 - text_bytes - 500000) // 6
stored = [("Glenvarrow.exe", 300000), ("GlenvarrowUpdater.exe", 200000), ("Glenvarrow.pck", big)]
stored += [("assets/%d.bin" % i, big) for i in range(5)]
def entry(name, method):
    info = zipfile.ZipInfo(name)
    info.external_attr = 0o100644 << 16
    info.compress_type = method
    return info
with zipfile.ZipFile(out, "w", allowZip64=True) as z:
    for name, size in stored:
        with z.open(entry(name, zipfile.ZIP_STORED), "w", force_zip64=True) as f:
            for at in range(0, size, 1 << 24):
                f.write(os.urandom(min(1 << 24, size - at)))
    words = "glen varrow river stone light the of and a update".split()
    rng = random.Random(1)
    lines, size = [], 0
    while size < text_bytes:
        line = " ".join(rng.choice(words) for _ in range(12)) + " %d\n" % rng.randrange(10**6)
        lines.append(line)
        size += len(line)
    z.writestr(entry("docs/readme.txt", zipfile.ZIP_DEFLATED), "".join(lines))
PY
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$root/tests/bench/loopback_server.py" "$tmp/www" "$port" >/dev/null 2>&1 &
server=$!
url="http://127.0.0.1:$port/game.zip"
echo tiny >"$tmp/macos.zip"
"$build/glenvarrow-release" sign --key "$root/tests/data/test_ed25519.pem" \
  --out "$tmp/release.json" --id bench --version 1 --sequence 1 \
  --package "windows=$url,$tmp/www/game.zip" \
  --package "macos=https://packages.invalid/macos.zip,$tmp/macos.zip" >/dev/null \
  2>"$tmp/sign.log" || { cat "$tmp/sign.log" >&2; exit 1; }  # warns of the never installed
curl -sfI --retry-connrefused --retry 50 --retry-delay 0 "$url" >/dev/null

# Workspaces: one per downloader, and one for prepare whose package.zip is a hard link to the
# served file (prepare only reads it).
for side in linux wine; do
  mkdir -p "$tmp/$side/download"
  cp "$tmp/release.json" "$tmp/$side/download/release.json"
done
mkdir -p "$tmp/prepare/work" "$tmp/prepare/game"
cp "$tmp/release.json" "$tmp/prepare/work/release.json"
ln "$tmp/www/game.zip" "$tmp/prepare/work/package.zip"
echo "old game" >"$tmp/prepare/game/Glenvarrow.exe"
cp "$build/GlenvarrowUpdater" "$build/tools/extract-bench/glv-extract-bench" "$tmp/bin/"
strip "$tmp/bin/GlenvarrowUpdater" "$tmp/bin/glv-extract-bench" 2>/dev/null || true

wine_cmd=
if [ -n "$windows_build" ]; then
  echo "building the WinHTTP probe and starting Wine ..."
  x86_64-w64-mingw32-g++ -O2 -static -municode "$root/tests/bench/winhttp_probe.cc" -lwinhttp \
    -o "$tmp/bin/winhttp-probe.exe"
  cp "$windows_build/GlenvarrowUpdater.exe" "$tmp/bin/"
  x86_64-w64-mingw32-strip "$tmp/bin/GlenvarrowUpdater.exe" "$tmp/bin/winhttp-probe.exe"
  glv_wine_prefix "$tmp/wine"
  wine_cmd=$glv_wine
fi

python3 - "$tmp" "$url" "$runs" "$wine_cmd" <<'PY'
import os, shutil, statistics, subprocess, sys, time

tmp, url, runs, wine = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
served = os.path.join(tmp, "www", "game.zip")

def at(*parts):
    return os.path.join(tmp, *parts)

def remove(paths):
    for p in paths:
        if os.path.isdir(p):
            shutil.rmtree(p)
        elif os.path.lexists(p):
            os.remove(p)

def served_at(path):
    return lambda: subprocess.run(["cmp", "-s", path, served]).returncode == 0

class Step:
    """Commands timed together; `outputs` lists what a run leaves (removed before the next),
    `check` whether the run did its work."""
    def __init__(self, label, commands, outputs=lambda: [], check=lambda: True):
        self.label, self.commands, self.outputs, self.check = label, commands, outputs, check
        self.times = []

    def run(self):
        remove(self.outputs())
        os.sync()
        wall = user = 0.0
        peak = 0
        for cmd in self.commands:
            begin = time.perf_counter()
            child = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            out = child.stdout.read()
            _, status, usage = os.wait4(child.pid, 0)
            wall += time.perf_counter() - begin
            user += usage.ru_utime
            peak = max(peak, usage.ru_maxrss)
            if status != 0 or b'"ok":false' in out:
                sys.exit("%s failed: %s\n%s" % (self.label, " ".join(cmd), out.decode(errors="replace")))
        if not self.check():
            sys.exit("%s: wrong result" % self.label)
        return wall, user, peak

def download_step(label, command, work, prefix=""):  # prefix: the drive that Wine maps / to
    return Step(label, [command + ["download", "-work", prefix + work]],
                lambda: [os.path.join(work, "package.zip"), os.path.join(work, "package.zip.part")],
                served_at(os.path.join(work, "package.zip")))

updater = at("bin", "GlenvarrowUpdater")
work = at("linux", "download")
fetched = at("fetched.zip")
ours_out, peer_out = at("ours-out"), at("peer-out")
game = at("prepare", "game")
stagings = lambda: [os.path.join(game, n) for n in os.listdir(game)
                    if n.startswith(".glenvarrow-update-")]
bsdtar = [["mkdir", peer_out], ["bsdtar", "-xf", served, "-C", peer_out]]
sha256 = ["openssl", "dgst", "-sha256", served]

download = download_step("download", [updater], work)
curl = Step("curl -o", [["curl", "-sf", "-o", fetched, url]], lambda: [fetched],
            served_at(fetched))
curl_sha = Step("curl -o, sha256", curl.commands + [["openssl", "dgst", "-sha256", fetched]],
                lambda: [fetched])
extract = Step("extract", [[at("bin", "glv-extract-bench"), "extract", served, ours_out]],
               lambda: [ours_out])
untar = Step("bsdtar -xf", bsdtar, lambda: [peer_out])
prepare = Step("prepare", [[updater, "prepare", "-work", at("prepare", "work"), "-executable",
                            os.path.join(game, "Glenvarrow.exe")]], stagings)
sha_untar = Step("sha256, bsdtar", [sha256] + bsdtar, lambda: [peer_out])
pairs = [(download, curl), (download, curl_sha), (extract, untar), (prepare, untar),
         (prepare, sha_untar)]
if wine:
    wine_work = at("wine", "download")
    wine_fetched = at("wine-fetched.zip")
    wine_download = download_step("download (Wine)", [wine, at("bin", "GlenvarrowUpdater.exe")],
                                  wine_work, "Z:")
    probe = Step("WinHTTP probe", [[wine, at("bin", "winhttp-probe.exe"), url,
                                    "Z:" + wine_fetched]], lambda: [wine_fetched],
                 served_at(wine_fetched))
    pairs.append((wine_download, probe))

steps = list(dict.fromkeys(s for pair in pairs for s in pair))
for s in steps:  # one unmeasured run of each, to warm the caches
    s.run()
for i in range(runs):
    for s in steps if i % 2 == 0 else steps[::-1]:
        s.times.append(s.run())
for s in steps:
    remove(s.outputs())

def median(s, k):
    return statistics.median(t[k] for t in s.times)

def shown(s):
    walls = [t[0] for t in s.times]
    return "%6.2f s (%.2f-%.2f) user %5.2f s" % (median(s, 0), min(walls), max(walls), median(s, 1))

print("\n%d runs each, interleaved: median wall time (min-max), median user time" % runs)
for ours, peer in pairs:
    print("%-16s %s  peak %3d MiB" % (ours.label, shown(ours), max(t[2] for t in ours.times) // 1024))
    print("  %-14s %s  ratio %.2fx" % (peer.label, shown(peer), median(ours, 0) / median(peer, 0)))
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
