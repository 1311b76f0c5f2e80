#!/usr/bin/env bash
# Desktop program start-up against Chromium's app window, interleaved round by round on one
# Xvfb display, each launch in a fresh home (the first launch: data folder, keys and the local
# account are made) and each Chromium in a fresh profile:
#   - launch to the first frame on screen that is more than a blank surface, for both: one
#     watcher (quorl-bench-xprobe appear) started before the launch looks at the window every
#     10 ms with one grab and no process of its own, so both are late by the same few ms
#   - for the window, where its time went (from its own log): the window opened on the running
#     core, the page's navigation started, its document arrived, its scripts had run, the load
#     finished, and the page painted its first contentful frame as the page reports it
#   - resident memory of the program and of each web engine process once idle (last round)
# Chromium shows the same page (ui/dist, served on loopback by a small static server); it has
# no core to talk to, which changes nothing before its first frame.
# Prints the median of each column over the rounds, the ratio Chromium / window (> 1: the
# window is faster) and the load average.
# Usage: bench/desktop/desktop_bench.sh [path/to/quorl] [rounds] [path/to/quorl-bench-xprobe]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${1:-$root/build/release/bin/quorl}"
rounds="${2:-3}"
probe="${3:-$(dirname "$bin")/quorl-bench-xprobe}"
dist="$root/ui/dist"
[ -x "$bin" ] || { echo "no program at $bin (build it first: scripts/build release)"; exit 1; }
[ -x "$probe" ] || { echo "no probe at $probe (scripts/build release quorl-bench-xprobe)"; exit 1; }
[ -f "$dist/index.html" ] || { echo "no front end at $dist (cd ui && npm run build)"; exit 1; }
for tool in Xvfb chromium python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (packages xvfb, chromium, python3)"; exit 1; }
done

work="$(mktemp -d /tmp/quorl-desktop-bench-XXXXXX)"
pids=()
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }  # a profile may still be written to
}
trap cleanup EXIT

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 30 -u "$fd" display_number
export DISPLAY=":$display_number"

exec {port_fd}<> <(:)
python3 -c '
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *a: None
handler.func.extensions_map[".js"] = "text/javascript"
class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, address):
        pass  # a browser that is stopped resets its connections
server = Server(("127.0.0.1", 0), handler)
os.write(int(sys.argv[2]), b"%d\n" % server.server_address[1])
server.serve_forever()' "$dist" "$port_fd" &
pids+=($!)
read -r -t 30 -u "$port_fd" http_port

now_ms() { local t=${EPOCHREALTIME/./}; echo $(( t / 1000 )); }
# A log line's time stamp (UTC, microseconds) in ms since the epoch.
stamp_ms() { echo $(( $(date -u -d "$(echo "$1" | cut -c1-26 | tr 'T' ' ')" +%s%N) / 1000000 )); }
kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
descendants() { local p; for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done; }
median() { tr ' ' '\n' | grep -v '^-\?$' | sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "-"}'; }

# Starts the watcher, then the program (in app_pid); the launch time goes to $work/start and
# the time the first frame was seen to $work/seen, both in ms since the epoch.
on_screen() {  # window title's part, log file, command...
  local title="$1" out="$2"; shift 2
  "$probe" appear "$title" 60000 >"$work/seen" 2>/dev/null &
  local watcher=$!
  sleep 0.2  # the watcher has its display open
  local start
  start=$(now_ms)
  "$@" >"$out" 2>&1 &
  app_pid=$!
  echo "$start" >"$work/start"
  wait "$watcher" || { echo "nothing on screen within 60 s" >&2; return 1; }
}

# Both rounds leave their figures in a variable (q_result, c_result) and the program running
# in app_pid: they run in this shell, not in a subshell of their own.
quorl_round() {  # round
  local home="$work/home-$1"
  mkdir -p "$home"
  on_screen Orvanel "$work/quorl-$1.txt" env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" GSETTINGS_BACKEND=memory \
    QUORL_LOG="quorl_desktop=debug,quorl_server=info,quorl_core=info" "$bin"
  local start seen log
  start=$(cat "$work/start"); seen=$(cut -d. -f1 "$work/seen")
  log="$home/data/quorl/orvanel.log"
  # The page reports its paint a moment after it was drawn.
  for _ in $(seq 1 100); do grep -q 'первый кадр страницы нарисован' "$log" 2>/dev/null && break; sleep 0.05; done
  local window="-" navigated="-" fetched="-" ready="-" loaded="-" painted="-" line
  line=$(grep -m1 'ядро запущено на порту' "$log" || true)
  [ -n "$line" ] && window=$(( $(stamp_ms "$line") - start ))
  line=$(grep -m1 'страница загружена' "$log" || true)
  [ -n "$line" ] && loaded=$(( $(stamp_ms "$line") - start ))
  line=$(grep -m1 'первый кадр страницы нарисован' "$log" || true)
  local times
  times=$(echo "$line" | sed -n 's/.*нарисован в \([0-9]*\) мс.*переход начат в \(-\?[0-9]*\), документ получен в \(-\?[0-9]*\), скрипты выполнены в \(-\?[0-9]*\)).*/\1 \2 \3 \4/p')
  if [ -n "$times" ]; then
    local at nav_at fetched_at ready_at
    read -r at nav_at fetched_at ready_at <<<"$times"
    since() { [ "$1" -ge 0 ] && echo $(( $1 - start )) || echo "-"; }
    painted=$(since "$at"); navigated=$(since "$nav_at"); fetched=$(since "$fetched_at"); ready=$(since "$ready_at")
  fi
  q_result="$window $navigated $fetched $ready $loaded $painted $(( seen - start ))"
}

chromium_round() {  # round
  on_screen Orvanel "$work/chromium-$1.txt" chromium --no-sandbox --no-first-run --no-default-browser-check \
    --disable-sync --password-store=basic --user-data-dir="$work/profile-$1" --window-size=1280,800 \
    --app="http://127.0.0.1:$http_port/index.html"
  c_result=$(( $(cut -d. -f1 "$work/seen") - $(cat "$work/start") ))
}

stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

# Times from the launch, in ms.
printf '%-6s %7s %7s %7s %7s %7s %7s %10s | %10s %6s\n' round window navig fetched scripts load painted "on screen" \
  chromium load
cols=()
for round in $(seq 1 "$rounds"); do
  quorl_round "$round"
  q="$q_result"
  if [ "$round" = "$rounds" ]; then
    sleep 5  # idle: the page has settled, nothing is loading
    program=$(kib "$app_pid")
    web=()
    for p in $(descendants "$app_pid"); do web+=("$(cat "/proc/$p/comm" 2>/dev/null) $(kib "$p")"); done
  fi
  stop_app
  chromium_round "$round"
  c="$c_result"
  stop_app
  load=$(cut -d' ' -f1 /proc/loadavg)
  read -r -a q_cols <<<"$q"
  printf '%-6s %7s %7s %7s %7s %7s %7s %10s | %10s %6s\n' "$round" "${q_cols[@]}" "$c" "$load"
  cols+=("$q $c $load")
done

col() { printf '%s\n' "${cols[@]}" | awk -v n="$1" '{printf "%s ", $n}' | median; }
m=()
for n in 1 2 3 4 5 6 7 8 9; do m+=("$(col "$n")"); done
printf '%-6s %7s %7s %7s %7s %7s %7s %10s | %10s %6s\n' median "${m[@]}"
echo "launch to first frame on screen, fresh home: window ${m[6]} ms | chromium --app ${m[7]} ms |" \
  "ratio $(echo "${m[7]} ${m[6]}" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }') (goal: window <= 1000 ms)" \
  "| load ${m[8]} (now $(cut -d' ' -f1-3 /proc/loadavg))"
echo "idle memory of the last round: program $(echo "$program/1024" | bc -l | xargs printf '%.1f') MiB"
for entry in "${web[@]}"; do
  set -- $entry
  printf '  %-28s %8.1f MiB\n' "$1" "$(echo "$2/1024" | bc -l)"
done
