#!/usr/bin/env bash
# Runs a command with the tests' loopback servers available from glv-test-server, the native
# program that serves them for test programs that cannot run them in-process (the Windows
# tests under Wine). The command finds the server through GLV_TEST_SERVER; the server stops
# when the command ends, and the command's exit status is returned.
#
#   scripts/windows-test-server.sh <path of glv-test-server> <command> [arguments...]
#
# Export WINEPREFIX before: the server finds files named by Windows paths through it.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 GLV_TEST_SERVER_PROGRAM COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
server=$1
shift

# Loopback traffic must not go to a proxy: Wine's WinHTTP honours these even for 127.0.0.1.
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY

coproc SERVER { exec "$server"; }
server_pid=$SERVER_PID
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
port=""
read -r port <&"${SERVER[0]}" || true
if [[ ! "$port" =~ ^[0-9]+$ ]]; then
  echo "$0: glv-test-server did not start" >&2
  exit 1
fi
export GLV_TEST_SERVER="127.0.0.1:$port"

status=0
"$@" || status=$?
exit "$status"
