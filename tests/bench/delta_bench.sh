#!/usr/bin/env bash
# Runs glv-delta-bench with the Linux build and the Windows exe under Wine, interleaved, in a
# throwaway Wine prefix, and prints its table (see tests/bench/delta_bench.cc):
#
#   tests/bench/delta_bench.sh <glv-delta-bench> <linux-build-dir> <windows-build-dir> [args]
#
# args go to the bench (--mib 1024,2048 --runs 2 by default there). Both builds must trust the
# test key, and the Linux one must have glenvarrow-release; tests/bench/wine_pairs.sh shows the
# Release builds. The bench program comes from a build with tests (not Windows):
#   cmake --build build/bench-tool --target glv-delta-bench
# Both updaters are stripped copies, as they ship.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: $0 <glv-delta-bench> <linux-build-dir> <windows-build-dir> [args]"
bench=$(realpath "${1:?$usage}")
linux_build=$(cd "${2:?$usage}" && pwd)
windows_build=$(cd "${3:?$usage}" && pwd)
shift 3
source "$root/tests/bench/wine_env.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/glv-delta.XXXXXX")
cleanup() {
  WINEPREFIX="$tmp/wine" wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/bin"
cp "$linux_build/GlenvarrowUpdater" "$tmp/bin/GlenvarrowUpdater"
cp "$windows_build/GlenvarrowUpdater.exe" "$tmp/bin/GlenvarrowUpdater.exe"
strip "$tmp/bin/GlenvarrowUpdater" 2>/dev/null || true
x86_64-w64-mingw32-strip "$tmp/bin/GlenvarrowUpdater.exe" 2>/dev/null || true
glv_wine_prefix "$tmp/wine"
# The bench's files go here too, so that whatever way it ends, they do not outlive it.
export GLV_TEST_TMP=$tmp
"$bench" "$tmp/bin/GlenvarrowUpdater" "$linux_build/glenvarrow-release" \
  --wine "$glv_wine" "$tmp/bin/GlenvarrowUpdater.exe" --updater-exe "$tmp/bin/GlenvarrowUpdater.exe" "$@"
