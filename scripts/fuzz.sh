#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each for a fixed time.
#   scripts/fuzz.sh [seconds per target] [target...]
# The time defaults to $GLV_FUZZ_SECONDS, else 10; targets default to all of them (json
# base64 hex url_policy flags verify zip chunk_index). Each target starts from its seeds under
# tests/fuzz/corpus/<target> and keeps what it learns in build/fuzz/corpus/<target>, so a
# later, longer run goes on from there. A crash or a broken oracle stops the script with the
# failing input saved under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${GLV_FUZZ_SECONDS:-10}}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(json base64 hex url_policy flags verify zip chunk_index)

build=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DGLV_FUZZ=ON -DGLV_WERROR=ON \
  -DOFFICIAL_PUBLIC_KEY="$(cat tests/data/test_ed25519.pub)" >/dev/null
cmake --build "$build" --target glv_fuzzers -j 2

mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  log="$build/$t.log"
  if ! "$build/tests/glv_${t}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$t-" \
      "$corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz target $t failed; see $log and $build/artifacts/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz $t: ${runs:-?} executions in ${seconds}s"
done
