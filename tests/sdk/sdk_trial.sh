#!/usr/bin/env bash
# The studios' archive on its own: made from the Windows build by scripts/make-sdk.sh --build,
# unpacked into an empty folder, and its README's loopback trial run as the README writes it:
# the "prepare" and "run" blocks in Wine's Command Prompt, the "serve" block natively (python3
# for python, "/" for "\"). Version 1 of the example game must update itself to version 2.
#
#   tests/sdk/sdk_trial.sh <Windows build directory> <scratch directory> <wine>
#
# The build trusts the test key, whose private half plays the studio's key file.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$2
wine=$3

rm -rf "$work"
mkdir -p "$work/out" "$work/unpacked"
"$source_dir/scripts/make-sdk.sh" --build "$build" "$work/out" >"$work/make-sdk.log"
archive=$(ls "$work"/out/glenvarrow-sdk-*-windows-x64.zip)
(cd "$work/unpacked" && unzip -q "$archive")
sdk=$(ls -d "$work"/unpacked/glenvarrow-sdk-*)
cp "$source_dir/tests/data/test_ed25519.pem" "$sdk/studio-release.key"

# The code block after "<!-- trial: NAME -->" in the README.
block() {
  awk -v marker="<!-- trial: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$sdk/README.md"
}
# A block as a batch file for Wine's Command Prompt, run in the archive's folder.
run_cmd() {
  block "$1" | sed 's/$/\r/' >"$sdk/$1.cmd"
  (cd "$sdk" && "$wine" cmd /c "$1.cmd") >"$work/$1.log" 2>&1 || {
    echo "the README's \"$1\" commands failed:" >&2
    cat "$work/$1.log" >&2
    exit 1
  }
}

run_cmd prepare
# inspect reads the key from the stripped exe that the archive ships.
grep -q "{\"key\":\"$(tr -d '\r\n' <"$source_dir/tests/data/test_ed25519.pub")\"," "$work/prepare.log" || {
  echo "inspect did not name the test key in the archive's updater:" >&2
  cat "$work/prepare.log" >&2
  exit 1
}

serve=$(block serve | sed 's/^python /python3 /; s#\\#/#g')
[[ "$serve" == "python3 -m http.server 8731 --bind 127.0.0.1 --directory trial/site" ]] || {
  echo "unexpected serve command: $serve" >&2
  exit 1
}
(cd "$sdk" && exec $serve) >"$work/serve.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/8731) 2>/dev/null && break
  sleep 0.1
done

run_cmd run
grep -q "version 2 is available" "$work/run.log" || {
  echo "version 1 did not find version 2:" >&2
  cat "$work/run.log" >&2
  exit 1
}
# The updater installs version 2 and waits for its start after version 1 has exited.
journal=$sdk/trial/PlayerData/update/transaction.json
for _ in $(seq 600); do
  grep -q '"phase":"complete"' "$journal" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q '"phase":"complete"' "$journal" 2>/dev/null ||
  [[ "$(tr -d ' \r\n' <"$sdk/trial/game/Glenvarrow.pck")" != "sequence2" ]]; then
  echo "version 2 was not installed; journal: $(cat "$journal" 2>/dev/null)" >&2
  cat "$work/run.log" "$work/serve.log" >&2
  exit 1
fi
echo "the README's trial updated version 1 to version 2"
