#!/usr/bin/env bash
# The main job: sets up a fresh Debian 12 machine, builds the updater and walks through a whole
# update on loopback, driven by a game built on glenvarrow-host, the game-side library. Then a
# second update whose new game fails to start, and the rollback that follows; then a third whose
# install is killed half-way, and the recovery at the game's next start. After each ending, the
# game's start-up check cleans what is no longer needed.
#
#   scripts/demo.sh            the Linux build
#   scripts/demo.sh --windows  the same story with the Windows exe and game under Wine (up to
#                              the rolled-back failed start)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
windows=false
[ "${1:-}" = "--windows" ] && windows=true

scripts/install-deps.sh

build=build/demo
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '   %s\n' "$@"; }

say "Building the publisher tool"
cmake -S . -B "$build" -G Ninja -DGLV_BUILD_TESTS=OFF -DOFFICIAL_PUBLIC_KEY= >/dev/null 2>&1
cmake --build "$build" --target glenvarrow-release >/dev/null
tool=$root/$build/glenvarrow-release

demo=$(mktemp -d "${TMPDIR:-/tmp}/glenvarrow-demo.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  pkill -f "$demo/" 2>/dev/null || true
  $windows && wineserver -k 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT

say "Making a fresh publisher key pair (this demonstration's own; never ship with it)"
public_key=$("$tool" keygen "$demo/publisher.key")
show "public key: $public_key"

say "Building the updater and the stand-in game with that key built in"
if $windows; then
  build=build/demo-windows
  cmake -S . -B "$build" -G Ninja -DGLV_BUILD_TESTS=OFF -DOFFICIAL_PUBLIC_KEY="$public_key" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null 2>&1
  cmake --build "$build" --target GlenvarrowUpdater glenvarrow-standin-game >/dev/null
  updater=$root/$build/GlenvarrowUpdater.exe
  standin=$root/$build/tools/standin-game/glenvarrow-standin-game.exe
  # A throwaway Wine prefix; Wine sees this machine's files on drive Z:.
  unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
  export WINEPREFIX=$demo/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wineboot --init >/dev/null 2>&1
  run() { wine "$@"; }
  winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
else
  cmake -S . -B "$build" -DOFFICIAL_PUBLIC_KEY="$public_key" >/dev/null 2>&1
  cmake --build "$build" --target GlenvarrowUpdater glenvarrow-standin-game >/dev/null
  updater=$root/$build/GlenvarrowUpdater
  standin=$root/$build/tools/standin-game/glenvarrow-standin-game
  run() { "$@"; }
  winpath() { printf '%s' "$1"; }
fi

# A player's machine: the installed game, and the player's data with the update workspace
# inside it (the workspace's parent is where the player data lives).
install_dir=$demo/Games/Glenvarrow
data_dir=$demo/PlayerData
work=$data_dir/update
mkdir -p "$install_dir" "$data_dir"
cp "$standin" "$install_dir/Glenvarrow.exe"
cp "$updater" "$install_dir/GlenvarrowUpdater.exe"
printf 'pack of version 1.0' >"$install_dir/Glenvarrow.pck"
printf '{"level":7,"gold":1200}' >"$data_dir/save.json"
printf 'volume=80\n' >"$data_dir/settings.cfg"

# The studio's side: a game build with the new files, packed into the Windows package and
# signed in one step by the publisher tool, and a web server.
site=$demo/site
publish() {  # publish <version> <sequence>
  local version=$1 sequence=$2 build=$demo/build-$1
  local zip=$site/glenvarrow-$version-windows.zip
  rm -rf "$build" && mkdir -p "$build" "$site"
  cp "$standin" "$build/Glenvarrow.exe"
  cp "$updater" "$build/GlenvarrowUpdater.exe"
  printf 'pack of version %s' "$version" >"$build/Glenvarrow.pck"
  printf 'macOS build' >"$site/glenvarrow-$version-macos.zip"
  "$tool" pack --dir "$build" --zip "$zip" --key "$demo/publisher.key" --out "$site/release.json" \
    --id "glenvarrow-$version" --version "$version" --sequence "$sequence" \
    --windows-url "http://127.0.0.1:$port/glenvarrow-$version-windows.zip" \
    --package "macos=http://127.0.0.1:$port/glenvarrow-$version-macos.zip,$site/glenvarrow-$version-macos.zip" >/dev/null
  show "glenvarrow-release pack: $(basename "$zip"), $(wc -c <"$zip") bytes, signed as release $sequence"
  show "glenvarrow-release check-package: $("$tool" check-package "$zip" | sed "s|$site/||")"
}

mkdir -p "$site"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" >"$demo/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$demo/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the loopback web server did not start"; exit 1; }
endpoint=http://127.0.0.1:$port/release.json

# The game is the stand-in built on glenvarrow-host, the library a studio links: at every
# start it runs the library's start-up check (recover after an interrupted install, clean
# after a finished one), then checks for a release above its own sequence and, if there is
# one, downloads, prepares and begins the install, and exits when the updater asks it to.
# standin.cfg beside it says which sequence it runs and how a newly installed game starts.
configure_game() {  # configure_game <installed sequence> <how a new game starts> [line...]
  local sequence=$1 ack=$2
  shift 2
  {
    printf 'work %s\nsequence %s\nupdate %s\nack %s\n' "$(winpath "$work")" "$sequence" "$endpoint" \
      "$ack"
    for line in "$@"; do printf '%s\n' "$line"; done
  } >"$install_dir/standin.cfg"
  rm -f "$install_dir/standin.log" "$install_dir/standin.sdk.log"
}

player_starts_game() {  # the player starts the game and plays until it exits by itself
  run "$install_dir/Glenvarrow.exe" &
  game_pid=$!
  show "the player started Glenvarrow.exe (pid $game_pid)"
  wait "$game_pid" 2>/dev/null || true
}

await_install() {  # the game began an install and exited; the updater carries on alone
  for _ in $(seq 1200); do [ -e "$work/host-install.json" ] && break; sleep 0.1; done
  show "runner.exe install -> $(cat "$work/host-install.json" 2>/dev/null || echo '(no result)')"
}

library_log() {
  show "what glenvarrow-host reported to the game:"
  grep -v '^progress' "$install_dir/standin.sdk.log" | sed 's/^/     /'
  local last
  last=$(grep '^progress' "$install_dir/standin.sdk.log" | tail -1 || true)
  [ -n "$last" ] && show "  last download $last" || true
}

state() {
  show "Glenvarrow.pck:   $(cat "$install_dir/Glenvarrow.pck")"
  show "save.json:        $(cat "$data_dir/save.json")"
  show "journal phase:    $(sed 's/.*"phase":"\([a-z]*\)".*/\1/' "$work/transaction.json")"
  show "healthy marker:   $([ -e "$work/healthy" ] && echo present || echo absent)"
  show "staging dirs:     $(staging_dirs)"
  show "games started:"
  awk '{ gsub("\t", " "); print "     Glenvarrow.exe " ($0 == "" ? "(started by the player)" : $0) }' \
    "$install_dir/standin.log"
  [ -e "$work/error.txt" ] && show "error.txt:        $(cat "$work/error.txt")"
  return 0
}

staging_dirs() { find "$install_dir" -maxdepth 1 -name '.glenvarrow-update-*' | wc -l; }

await_log() {  # await_log <text>: until the game's library log holds the text
  for _ in $(seq 300); do grep -q -- "$1" "$install_dir/standin.sdk.log" 2>/dev/null && break; sleep 0.1; done
}

say "The studio publishes version 2.0 at $endpoint; the player runs 1.0 (sequence 1)"
publish 2.0 2
# The new 2.0 game confirms its start, and the player then quits it: a copy of the game still
# running would keep the next install from replacing Glenvarrow.exe on Windows (the install
# would name it and stop before any change).
configure_game 1 confirm-exit
player_starts_game
await_install
say "After the update"
library_log
state
grep -q 'pack of version 2.0' "$install_dir/Glenvarrow.pck"
grep -q '"phase":"complete"' "$work/transaction.json"

say "The player starts 2.0 again: its start-up check runs clean"
configure_game 2 confirm
player_starts_game
library_log
show "staging directories: $(staging_dirs)"
[ "$(staging_dirs)" = 0 ]

say "The studio publishes version 3.0, whose game fails to start (it exits with code 3)"
publish 3.0 3
# The save changes while the player keeps playing 2.0; the failed 3.0 start also scribbles on it.
printf '{"level":8,"gold":1500}' >"$data_dir/save.json"
configure_game 2 "exit-early 3" "write $(winpath "$data_dir/save.json") {\"corrupted\":true}"
player_starts_game
await_install
# The restored 2.0 game learns why from error.txt, and cleans up at that start.
await_log "startup ran clean, recovered"
say "After the failed update: rolled back"
library_log
state
grep -q 'pack of version 2.0' "$install_dir/Glenvarrow.pck"
grep -q '"level":8' "$data_dir/save.json"
grep -q '"phase":"recovered"' "$work/transaction.json"
[ "$(staging_dirs)" = 0 ]

if $windows; then
  say "Done: version 2.0 installed and confirmed; the failed 3.0 update was rolled back"
  show "(the interrupted install is shown by the Linux run: scripts/demo.sh)"
  exit 0
fi

say "The studio publishes version 4.0; its install will be cut short"
publish 4.0 4
printf '{"level":9,"gold":1800}' >"$data_dir/save.json"
# The new 4.0 game hangs at its start without confirming (it gives up after 3 s) and scribbles
# on the save; meanwhile the updater is ended from the task manager.
configure_game 2 "never-confirm" "linger 3000" "write $data_dir/save.json {\"corrupted\":true}"
player_starts_game
# glenvarrow-host runs the install from a private copy of runner.exe that has no name left on
# disk (it is started from an open descriptor), under runner.exe's own path as its command
# line's first word.
installer=$(pgrep -f "^$work/runner\.exe install" | head -1 || true)
if [ -z "$installer" ]; then
  echo "no install run found to kill"
  exit 1
fi
for _ in $(seq 100); do grep -q corrupted "$data_dir/save.json" && break; sleep 0.1; done
kill -KILL "$installer"
show "runner.exe install (pid $installer) killed with SIGKILL while the new game had not confirmed"
for _ in $(seq 100); do kill -0 "$installer" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$installer" 2>/dev/null; then
  echo "the install run $installer is still there after SIGKILL"
  exit 1
fi
for _ in $(seq 100); do pgrep -f "$install_dir/Glenvarrow.exe" >/dev/null || break; sleep 0.1; done
say "After the killed install: half-way, and nobody to finish it"
library_log
state
# The kill came before the install could end by itself: the journal still says installing.
grep -q '"phase":"installing"' "$work/transaction.json" || {
  echo "the install was not cut short: its journal is no longer at installing"
  exit 1
}

say "The player starts the game again: the journal says installing, so the library runs recover"
configure_game 2 confirm
player_starts_game
# recover asked the game to exit, rolled back and started the restored game, which cleans up.
await_log "startup ran clean, recovered"
say "After recover: rolled back"
library_log
state
grep -q 'pack of version 2.0' "$install_dir/Glenvarrow.pck"
grep -q '"level":9' "$data_dir/save.json"
grep -q '"phase":"recovered"' "$work/transaction.json"
[ "$(staging_dirs)" = 0 ]

say "Done: version 2.0 installed and confirmed; the failed 3.0 update was rolled back"
show "the interrupted 4.0 install was recovered at the next start; no staging directory is left"
