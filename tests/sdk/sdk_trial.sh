#!/usr/bin/env bash
# The studios' archive on its own: made from the Windows build by scripts/make-sdk.sh --build,
# unpacked into an empty folder, and its README's loopback trial run as the README writes it:
# the "prepare" and "run" blocks in Wine's Command Prompt, the "serve" block natively (python3
# for python, "/" for "\"). Version 1 of the example game must update itself to version 2.
# Then the README's steps for HTTPS: its "trust" and "distrust" blocks, in Wine's Command Prompt
# too, must let the updater's check through to a server whose authority they name, and stop it.
#
#   tests/sdk/sdk_trial.sh <Windows build directory> <scratch directory> <wine>
#
# The build trusts the test key, whose private half plays the studio's key file.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$2
wine=$3

# The example game asks for its updates at port 8731 on loopback, where the README serves them:
# another program listening there would answer in place of the trial's server.
if (exec 3<>/dev/tcp/127.0.0.1/8731) 2>/dev/null; then
  echo "port 8731 on 127.0.0.1 is taken by another program; the README's trial needs it free" >&2
  exit 1
fi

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
# What answers must be the trial's own server, not one that took the port meanwhile.
kill -0 "$server" 2>/dev/null || {
  echo "the trial's web server did not start on port 8731:" >&2
  cat "$work/serve.log" >&2
  exit 1
}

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

# Over HTTPS: an authority of the trial's own, which nothing trusts yet, signs the certificate
# of a server on loopback that serves the same site. The updater's check is refused before the
# README's "trust" step, answers after it, and is refused again after its "distrust" step.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=trial-ca \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$work/ca.key" -out "$sdk/test-ca.crt" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n%s\n%s\n' \
  extendedKeyUsage=serverAuth subjectAltName=DNS:localhost,IP:127.0.0.1 >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$sdk/test-ca.crt" -CAkey "$work/ca.key" \
  -set_serial "0x$(openssl rand -hex 8)" -days 2 -extfile "$work/server.ext" \
  -out "$work/server.crt" 2>/dev/null
python3 -u -c '
import functools, http.server, ssl, sys
site, cert, key = sys.argv[1:4]
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(http.server.SimpleHTTPRequestHandler, directory=site))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1])
server.serve_forever()
' "$sdk/trial/site" "$work/server.crt" "$work/server.key" >"$work/https.log" 2>&1 &
https_server=$!
trap 'kill $server $https_server 2>/dev/null || true' EXIT
port=
for _ in $(seq 50); do
  port=$(head -1 "$work/https.log" | tr -dc 0-9)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || {
  echo "the HTTPS server did not start:" >&2
  cat "$work/https.log" >&2
  exit 1
}
mkdir -p "$work/https-work"
https_work="Z:$(printf '%s' "$work/https-work" | tr / '\\')"
check_https() {
  (cd "$sdk" && "$wine" bin/GlenvarrowUpdater.exe check -work "$https_work" \
    -url "https://localhost:$port/release.json") 2>/dev/null | tr -d '\r' || true
}
expect_check() {  # expect_check <when> <ok | refused>
  local answer
  answer=$(check_https)
  case "$2:$answer" in
    ok:*'"ok":true'* | refused:*'"ok":false'*) ;;
    *)
      echo "over HTTPS, $1, the check answered: ${answer:-nothing}" >&2
      exit 1
      ;;
  esac
}
expect_check "before the README's trust step" refused
run_cmd trust
expect_check "after the README's trust step" ok
run_cmd distrust
expect_check "after the README's distrust step" refused
echo "over HTTPS, the README's trust step let the check through and its distrust step undid it"
