#!/usr/bin/env bash
# The main job: sets up a fresh Debian 12 machine, builds the updater and walks through a whole
# update on loopback, as a game would drive it. Then a second update whose new game fails to
# start, and the rollback that follows; then a third whose install is killed half-way, and the
# recovery at the game's next start. After each ending, clean removes what is no longer needed.
#
#   scripts/demo.sh            the Linux build
#   scripts/demo.sh --windows  the same story with the Windows exe and game under Wine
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
  $windows && wineserver -k 2>/dev/null || true
  pkill -f "$demo/" 2>/dev/null || true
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

run_step() {  # run_step <program> <args...>: runs one step, shows its result document
  local out status=0
  out=$(run "$@") || status=$?
  show "$(basename "$1") $2 -> exit $status"
  show "$out"
  return 0
}

# The game's side of the hand-over: a running game that exits when the ready marker appears.
start_game() {
  rm -f "$work/ready" "$demo/game.pid"  # a marker left by an earlier install would end the game at once
  printf 'ready %s\nack %s\npid %s\n' "$(winpath "$work/ready")" "$1" "$(winpath "$demo/game.pid")" \
    >"$install_dir/standin.cfg"
  rm -f "$install_dir/standin.log"
  run "$install_dir/Glenvarrow.exe" &
  game_job=$!
  # The game's own process id, as the game would pass it (under Wine not the job's id).
  for _ in $(seq 200); do [ -s "$demo/game.pid" ] && break; sleep 0.05; done
  game_pid=$(cat "$demo/game.pid")
}

stage() {  # check, download and prepare
  say "check: is there a new release?"
  run_step "$install_dir/GlenvarrowUpdater.exe" check -work "$(winpath "$work")" -url "$endpoint"
  say "download: fetch and verify the package"
  run_step "$install_dir/GlenvarrowUpdater.exe" download -work "$(winpath "$work")"
  say "prepare: stage the package beside the game and journal the plan"
  run_step "$install_dir/GlenvarrowUpdater.exe" prepare -work "$(winpath "$work")" \
    -executable "$(winpath "$install_dir/Glenvarrow.exe")"
  show "journal phase: $(sed 's/.*"phase":"\([a-z]*\)".*/\1/' "$work/transaction.json")"
}

update() {  # update <how the new game starts>
  stage
  start_game "$1"
  say "install: the running game (pid $game_pid) hands over, from the updater's copy runner.exe"
  run_step "$work/runner.exe" install -work "$(winpath "$work")" -parent "$game_pid"
  wait "$game_job" 2>/dev/null || true
}

state() {
  show "Glenvarrow.pck:   $(cat "$install_dir/Glenvarrow.pck")"
  show "save.json:        $(cat "$data_dir/save.json")"
  show "journal phase:    $(sed 's/.*"phase":"\([a-z]*\)".*/\1/' "$work/transaction.json")"
  show "healthy marker:   $([ -e "$work/healthy" ] && echo present || echo absent)"
  show "games started:"
  awk '{ gsub("\t", " "); print "     Glenvarrow.exe " ($0 == "" ? "(started by the player)" : $0) }' \
    "$install_dir/standin.log"
  [ -e "$work/error.txt" ] && show "error.txt:        $(cat "$work/error.txt")"
  return 0
}

staging_dirs() { find "$install_dir" -maxdepth 1 -name '.glenvarrow-update-*' | wc -l; }

clean_up() {  # the game's start-up check after a finished update
  say "clean: the game's next start removes what the update no longer needs"
  show "staging directories before: $(staging_dirs)"
  run_step "$work/runner.exe" clean -work "$work"
  show "staging directories after:  $(staging_dirs)"
}

say "The studio publishes version 2.0 at $endpoint"
publish 2.0 2
update "confirm"
say "After the update"
state
grep -q 'pack of version 2.0' "$install_dir/Glenvarrow.pck"
grep -q '"phase":"complete"' "$work/transaction.json"
pkill -f "$install_dir/Glenvarrow.exe" 2>/dev/null || true
# Under Wine the game's Unix process shows its Windows path.
$windows && pkill -f "$(basename "$demo").Games.Glenvarrow.Glenvarrow\.exe" 2>/dev/null || true
clean_up
[ "$(staging_dirs)" = 0 ]

say "The studio publishes version 3.0, whose game fails to start (it exits with code 3)"
publish 3.0 3
# The save changes while the player keeps playing 2.0; the failed 3.0 start also scribbles on it.
printf '{"level":8,"gold":1500}' >"$data_dir/save.json"
update "exit-early 3"$'\n'"write $(winpath "$data_dir/save.json") {\"corrupted\":true}"
# The restarted 2.0 game writes its log line as it starts.
for _ in $(seq 50); do [ "$(wc -l <"$install_dir/standin.log")" -ge 3 ] && break; sleep 0.1; done
say "After the failed update: rolled back"
state
grep -q 'pack of version 2.0' "$install_dir/Glenvarrow.pck"
grep -q '"level":8' "$data_dir/save.json"
grep -q '"phase":"recovered"' "$work/transaction.json"
clean_up
[ "$(staging_dirs)" = 0 ]

say "The studio publishes version 4.0; its install will be cut short"
publish 4.0 4
printf '{"level":9,"gold":1800}' >"$data_dir/save.json"
stage
# The new 4.0 game hangs at its start without confirming (it gives up after 3 s) and scribbles
# on the save; meanwhile the updater is ended from the task manager.
start_game "never-confirm"$'\n'"linger 3000"$'\n'"write $data_dir/save.json {\"corrupted\":true}"
say "install: the running game (pid $game_pid) hands over; the updater is killed while it waits"
"$work/runner.exe" install -work "$work" -parent "$game_pid" >/dev/null &
installer=$!
for _ in $(seq 100); do grep -q corrupted "$data_dir/save.json" && break; sleep 0.1; done
kill -KILL "$installer"
wait "$installer" 2>/dev/null || true
show "runner.exe install (pid $installer) killed with SIGKILL while the new game had not confirmed"
wait "$game_pid" 2>/dev/null || true
say "After the killed install: half-way, and nobody to finish it"
state
grep -q '"phase":"installing"' "$work/transaction.json"

say "The player starts the game again: the journal says installing, so the game runs recover"
start_game ""
run_step "$work/runner.exe" recover -work "$work" -parent "$game_pid"
wait "$game_pid" 2>/dev/null || true
for _ in $(seq 50); do grep -q -- '--update-recovered' "$install_dir/standin.log" && break; sleep 0.1; done
say "After recover: rolled back"
state
grep -q 'pack of version 2.0' "$install_dir/Glenvarrow.pck"
grep -q '"level":9' "$data_dir/save.json"
grep -q '"phase":"recovered"' "$work/transaction.json"
clean_up
[ "$(staging_dirs)" = 0 ]

say "Done: version 2.0 installed and confirmed; the failed 3.0 update was rolled back"
show "the interrupted 4.0 install was recovered at the next start; no staging directory is left"
