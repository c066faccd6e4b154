#!/usr/bin/env bash
# Runs each step of the updater next to a common tool that does the same work, in turn (the
# order swapped from one run to the next), and prints each side's median wall time, median
# user time, the updater's peak memory, and the ratios of the medians and of the minima (the
# run least disturbed by anything else on the machine):
#
#   download      GlenvarrowUpdater download      next to  curl -o of the same URL
#                                                 and      curl -o, then openssl dgst -sha256
#   extract       glv-extract-bench extract       next to  bsdtar -xf
#   prepare       GlenvarrowUpdater prepare       next to  bsdtar -xf
#                                                 and      openssl dgst -sha256, then bsdtar -xf
#   check         GlenvarrowUpdater check, 20 in a row (nothing cached), next to 20 of
#                 curl -s -o /dev/null of the same release.json: one run is a few milliseconds
#   with --wine, the Windows exe's download under Wine next to the WinHTTP probe under Wine
#   (tests/bench/winhttp_probe.cc: WinHTTP into a file, as plain as `curl -o`), and its
#   prepare under Wine next to bsdtar -xf
#
# The package (default 1024 MiB expanded) has eight stored entries of random bytes (the three
# game files and five more; deflate cannot shrink random bytes, as a real game's already
# compressed data) and one deflated text entry of 1/64 of the size; its GlenvarrowUpdater.exe
# is the Linux build's updater, which glenvarrow-release accepts as an updater that trusts
# the test key. It is served on
# 127.0.0.1 by tests/bench/loopback_server.py.
#
#   tests/bench/peer_pairs.sh <linux-build-dir> [--runs N] [--mib N] [--wine <windows-build-dir>]
#                             [--before <linux-build-dir> [--wine-before <windows-build-dir>]]
#
# With --before, the updater steps of an earlier build are timed too, in the same turns, and
# shown as "(before)" next to the same peers: a change's figures before and after it, under
# the same conditions.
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
usage="usage: $0 <linux-build-dir> [--runs N] [--mib N] [--wine <windows-build-dir>]
       [--before <linux-build-dir> [--wine-before <windows-build-dir>]]"
build=$(cd "${1:?$usage}" && pwd)
shift
runs=5
mib=1024
windows_build=
before_build=
windows_before=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:?$usage}; shift 2 ;;
    --mib) mib=${2:?$usage}; shift 2 ;;
    --wine) windows_build=$(cd "${2:?$usage}" && pwd); shift 2 ;;
    --before) before_build=$(cd "${2:?$usage}" && pwd); shift 2 ;;
    --wine-before) windows_before=$(cd "${2:?$usage}" && pwd); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if [ -n "$windows_before" ] && { [ -z "$windows_build" ] || [ -z "$before_build" ]; }; then
  echo "$0: --wine-before needs --wine and --before" >&2
  exit 2
fi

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
mkdir -p "$tmp/www"

python3 - "$tmp/www/game.zip" "$mib" "$build/GlenvarrowUpdater" <<'PY'
import os, random, sys, zipfile
out, mib, updater = sys.argv[1], int(sys.argv[2]), sys.argv[3]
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
            if name == "GlenvarrowUpdater.exe":
                with open(updater, "rb") as u:
                    f.write(u.read())
                continue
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
cp "$tmp/release.json" "$tmp/www/release.json"
curl -sfI --retry-connrefused --retry 50 --retry-delay 0 "$url" >/dev/null

# Each build timed ("now", and "before" with --before) has its own copies of the programs
# under <side>/bin, its own workspaces, and for prepare an installed game and a workspace whose
# package.zip is a hard link to the served file (prepare only reads it).
setup_linux() {  # <side> <build-dir>
  mkdir -p "$tmp/$1/bin" "$tmp/$1/download" "$tmp/$1/check" "$tmp/$1/prepare/work" \
    "$tmp/$1/prepare/game"
  cp "$2/GlenvarrowUpdater" "$2/tools/extract-bench/glv-extract-bench" "$tmp/$1/bin/"
  strip "$tmp/$1/bin/GlenvarrowUpdater" "$tmp/$1/bin/glv-extract-bench" 2>/dev/null || true
  cp "$tmp/release.json" "$tmp/$1/download/release.json"
  cp "$tmp/release.json" "$tmp/$1/prepare/work/release.json"
  ln "$tmp/www/game.zip" "$tmp/$1/prepare/work/package.zip"
  echo "old game" >"$tmp/$1/prepare/game/Glenvarrow.exe"
}
setup_wine() {  # <side> <windows-build-dir>
  mkdir -p "$tmp/$1/bin" "$tmp/$1/download" "$tmp/$1/prepare/work" "$tmp/$1/prepare/game"
  cp "$2/GlenvarrowUpdater.exe" "$tmp/$1/bin/"
  x86_64-w64-mingw32-strip "$tmp/$1/bin/GlenvarrowUpdater.exe"
  cp "$tmp/release.json" "$tmp/$1/download/release.json"
  cp "$tmp/release.json" "$tmp/$1/prepare/work/release.json"
  ln "$tmp/www/game.zip" "$tmp/$1/prepare/work/package.zip"
  echo "old game" >"$tmp/$1/prepare/game/Glenvarrow.exe"
}
sides=now
setup_linux now "$build"
if [ -n "$before_build" ]; then
  sides=now,before
  setup_linux before "$before_build"
fi
wine_cmd=
if [ -n "$windows_build" ]; then
  echo "building the WinHTTP probe and starting Wine ..."
  mkdir -p "$tmp/bin"
  x86_64-w64-mingw32-g++ -O2 -static -municode "$root/tests/bench/winhttp_probe.cc" -lwinhttp \
    -o "$tmp/bin/winhttp-probe.exe"
  x86_64-w64-mingw32-strip "$tmp/bin/winhttp-probe.exe"
  setup_wine wine-now "$windows_build"
  sides+=,wine-now
  if [ -n "$windows_before" ]; then
    setup_wine wine-before "$windows_before"
    sides+=,wine-before
  fi
  glv_wine_prefix "$tmp/wine"
  wine_cmd=$glv_wine
fi

python3 - "$tmp" "$url" "$runs" "$wine_cmd" "$sides" <<'PY'
import os, shutil, statistics, subprocess, sys, time

tmp, url, runs, wine, sides = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
sides = sides.split(",")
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

def suffix(side):
    return " (before)" if side.endswith("before") else ""

fetched = at("fetched.zip")
peer_out = at("peer-out")
bsdtar = [["mkdir", peer_out], ["bsdtar", "-xf", served, "-C", peer_out]]
curl = Step("curl -o", [["curl", "-sf", "-o", fetched, url]], lambda: [fetched],
            served_at(fetched))
curl_sha = Step("curl -o, sha256", curl.commands + [["openssl", "dgst", "-sha256", fetched]],
                lambda: [fetched])
untar = Step("bsdtar -xf", bsdtar, lambda: [peer_out])
sha_untar = Step("sha256, bsdtar", [["openssl", "dgst", "-sha256", served]] + bsdtar,
                 lambda: [peer_out])
wine_fetched = at("wine-fetched.zip")
probe = Step("WinHTTP probe", [[wine, at("bin", "winhttp-probe.exe"), url, "Z:" + wine_fetched]],
             lambda: [wine_fetched], served_at(wine_fetched))

def stagings(game):
    return lambda: [os.path.join(game, n) for n in os.listdir(game)
                    if n.startswith(".glenvarrow-update-")]

# Each kind of pair in turn, for every side.
kinds = {"download": [], "download, sha": [], "extract": [], "prepare": [], "prepare, sha": [],
         "check": [], "wine": [], "wine prepare": []}
release_url = url.rsplit("/", 1)[0] + "/release.json"
checks = 20
curl_checks = Step("curl -s x%d" % checks,
                   [["curl", "-sf", "-o", os.devnull, release_url]] * checks)
for side in sides:
    if side.startswith("wine"):
        exe = at(side, "bin", "GlenvarrowUpdater.exe")
        kinds["wine"].append((download_step("download, Wine" + suffix(side), [wine, exe],
                                            at(side, "download"), "Z:"), probe))
        game = at(side, "prepare", "game")
        kinds["wine prepare"].append((Step("prepare, Wine" + suffix(side), [
            [wine, exe, "prepare", "-work", "Z:" + at(side, "prepare", "work"), "-executable",
             "Z:" + os.path.join(game, "Glenvarrow.exe")]], stagings(game)), untar))
        continue
    updater = at(side, "bin", "GlenvarrowUpdater")
    out = at(side, "extract-out")
    game = at(side, "prepare", "game")
    download = download_step("download" + suffix(side), [updater], at(side, "download"))
    extract = Step("extract" + suffix(side),
                   [[at(side, "bin", "glv-extract-bench"), "extract", served, out]], lambda out=out: [out])
    prepare = Step("prepare" + suffix(side),
                   [[updater, "prepare", "-work", at(side, "prepare", "work"), "-executable",
                     os.path.join(game, "Glenvarrow.exe")]], stagings(game))
    kinds["download"].append((download, curl))
    kinds["download, sha"].append((download, curl_sha))
    kinds["extract"].append((extract, untar))
    kinds["prepare"].append((prepare, untar))
    kinds["prepare, sha"].append((prepare, sha_untar))
    kinds["check"].append((Step("check x%d" % checks + suffix(side), [
        [updater, "check", "-work", at(side, "check"), "-url", release_url]] * checks), curl_checks))
pairs = [pair for kind in kinds.values() for pair in kind]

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
    return "%6.3f s (%.3f-%.3f) user %5.2f s" % (median(s, 0), min(walls), max(walls), median(s, 1))

print("\n%d runs each, interleaved: median wall time (min-max), median user time;" % runs)
print("the updater's peak memory, and its ratio to the peer of the medians and of the minima")
for kind in kinds.values():
    if not kind:
        continue
    peer = kind[0][1]
    print("%-26s %s" % (peer.label, shown(peer)))
    for ours, _ in kind:
        print("  %-24s %s %4d MiB %5.2fx %5.2fx" % (
            ours.label, shown(ours), max(t[2] for t in ours.times) // 1024,
            median(ours, 0) / median(peer, 0),
            min(t[0] for t in ours.times) / min(t[0] for t in peer.times)))
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
