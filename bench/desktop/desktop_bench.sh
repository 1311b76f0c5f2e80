#!/usr/bin/env bash
# Desktop program start-up and idle memory, on an Xvfb display of its own:
#   - launch to the page's load finishing (from the program's own debug log line)
#   - launch to the page's first contentful paint, as the page itself reports it through the
#     bridge (the program logs its time in milliseconds since the epoch)
#   - launch to the first frame on screen that is more than a blank surface, as a cross-check:
#     screenshots are polled only once the page has reported its paint (so that they do not
#     compete with the start-up for the processor), and the figure is late by up to one
#     screenshot, printed below
#   - resident memory of the program and of each web engine process once idle
# Run 1 starts in a fresh home (the first launch: data folder, keys and the local account are
# made); later runs start again in that same home, as every later launch does.
# Usage: bench/desktop/desktop_bench.sh [path/to/quorl] [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${1:-$root/build/release/bin/quorl}"
runs="${2:-3}"
[ -x "$bin" ] || { echo "no program at $bin (build it first: scripts/build release)"; exit 1; }
for tool in Xvfb import identify xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (packages xvfb, imagemagick, x11-utils)"; exit 1; }
done

work="$(mktemp -d /tmp/quorl-desktop-bench-XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$fd" display_number
export DISPLAY=":$display_number"

now_ns() { date +%s%N; }
exec {nap_fd}<> <(:)
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }
# A log line's time stamp (UTC, microseconds) in nanoseconds.
stamp_ns() { date -u -d "$(echo "$1" | cut -c1-26 | tr 'T' ' ')" +%s%N; }
kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
descendants() { local p; for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done; }

shot_cost_ms=""
# Every time is from the launch, in ms: the window opened on the running core (the page's
# process has been starting since the toolkit came up), the page's navigation started, its
# document arrived, its scripts had run, the load finished, the page painted its first
# contentful frame, and that frame was seen on screen.
printf '%-4s %7s %7s %7s %7s %7s %8s %8s %9s %10s\n' run window navig fetched scripts load painted "on screen" \
  "prog MiB" "web MiB"
for run in $(seq 1 "$runs"); do
  home="$work/home"
  mkdir -p "$home"
  log="$home/data/quorl/orvanel.log"
  rm -f "$log"  # each run's lines alone
  start=$(now_ns)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    GSETTINGS_BACKEND=memory QUORL_LOG="quorl_desktop=debug,quorl_server=info,quorl_core=info" \
    "$bin" >"$work/out-$run.txt" 2>&1 &
  app_pid=$!

  # Until the page reports its paint, the poll starts no process of its own (no date, grep,
  # sleep or command substitution: each is a fork) so that it does not take the processor
  # from the start-up it measures. Forking a few tools every 10 ms made the start-up a quarter
  # of a second slower on a VM where page faults are costly.
  load_line=""
  paint_line=""
  load_seen_us=""
  deadline_us=$(( ${EPOCHREALTIME/./} + 120000000 ))
  while [ -z "$paint_line" ]; do
    now_us=${EPOCHREALTIME/./}
    (( now_us < deadline_us )) || { echo "run $run: no paint within 120 s"; cat "$work/out-$run.txt"; exit 1; }
    if [ -f "$log" ]; then
      mapfile -t lines <"$log"
      for l in "${lines[@]}"; do
        if [ -z "$load_line" ] && [[ "$l" == *'страница загружена'* ]]; then load_line="$l"; load_seen_us=$now_us; fi
        [[ "$l" == *'первый кадр страницы нарисован'* ]] && paint_line="$l"
      done
    fi
    # An engine that never reports its paint: the screenshots alone, from ten seconds after
    # the load.
    [ -n "$load_seen_us" ] && (( now_us - load_seen_us > 10000000 )) && break
    nap 0.01
  done

  loaded=$(( ($(stamp_ns "$load_line") - start) / 1000000 ))
  painted="-"; navigated="-"; fetched="-"; ready="-"; window="-"
  times=$(echo "$paint_line" | sed -n 's/.*первый кадр страницы нарисован в \([0-9]*\) мс.*переход начат в \(-\?[0-9]*\), документ получен в \(-\?[0-9]*\), скрипты выполнены в \(-\?[0-9]*\)).*/\1 \2 \3 \4/p')
  if [ -n "$times" ]; then
    read -r at nav_at fetched_at ready_at <<<"$times"
    since() { [ "$1" -ge 0 ] && echo $(( $1 - start / 1000000 )) || echo "-"; }
    painted=$(since "$at"); navigated=$(since "$nav_at"); fetched=$(since "$fetched_at"); ready=$(since "$ready_at")
    window=$(( ($(stamp_ns "$(grep -m1 'ядро запущено на порту' "$log")") - start) / 1000000 ))
  fi

  on_screen=""
  while [ -z "$on_screen" ]; do
    [ "$(date +%s%N)" -lt $(( deadline_us * 1000 )) ] || { echo "run $run: nothing on screen within 120 s"; exit 1; }
    id=$({ xwininfo -name Orvanel 2>/dev/null || true; } | awk '/Window id:/ {print $4}')
    if [ -n "$id" ]; then
      t0=$(now_ns)
      import -window "$id" "$work/shot.png" 2>/dev/null || true
      t1=$(now_ns)
      shot_cost_ms=$(( (t1 - t0) / 1000000 ))
      colours=$(identify -format %k "$work/shot.png" 2>/dev/null || echo 0)
      [ "${colours:-0}" -gt 16 ] && on_screen=$(( (t0 - start) / 1000000 ))
    else
      nap 0.01
    fi
  done

  sleep 5  # idle: the page has settled, nothing is loading
  program=$(kib "$app_pid")
  web=0
  for p in $(descendants "$app_pid"); do web=$(( web + $(kib "$p") )); done
  printf '%-4s %7s %7s %7s %7s %7s %8s %8s %9.1f %10.1f\n' "$run" "$window" "$navigated" "$fetched" "$ready" "$loaded" \
    "$painted" "$on_screen" \
    "$(echo "$program/1024" | bc -l)" "$(echo "$web/1024" | bc -l)"
  if [ "$run" = "$runs" ]; then
    echo "web engine processes of the last run:"
    for p in $(descendants "$app_pid"); do
      printf '  %-28s %8.1f MiB\n' "$(cat "/proc/$p/comm" 2>/dev/null)" "$(echo "$(kib "$p")/1024" | bc -l)"
    done
  fi
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
done
echo "one screenshot takes about ${shot_cost_ms} ms: the on-screen figure is late by at most that much"
