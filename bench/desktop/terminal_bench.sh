#!/usr/bin/env bash
# The desktop window's terminal against xterm, both on one Xvfb display, both running the
# same `ssh -tt` to a loopback sshd (the window in its local terminal):
#   - a flood: `cat` of a file of numbered lines (64 MiB unless given), Ctrl+C typed 2 s in;
#     the time from the Ctrl+C until a band across the middle of the terminal stopped
#     changing (still for 3 s after), and how much the web engine's page process grew
#     meanwhile (its resident memory at the peak less before the flood)
#   - keystroke to paint: a shell loop repaints a block of rows around the middle in another
#     colour on each key; the time from a key typed (X test extension) until the band across
#     the middle of the terminal changed, median and 90th percentile over all keys of ROUNDS
#     rounds (3 unless given) of KEYS keys each, the window and xterm taking turns round by round
# Ratios are xterm's time over the window's (> 1: the window is faster). CTRLC_AFTER_S=n types
# the Ctrl+C n seconds into the flood instead of 2; RSS_TRACE=1 prints the page process's growth
# in MiB every 100 ms of the flood, each with the MiB `cat` had written by then (growth/MiB);
# FLOOD=0 measures keystroke to paint alone; KEYS=n types n keys a round (30 unless given).
# SMAPS=dir keeps the page process's memory map (/proc/PID/smaps) before the flood, every 0.5 s
# of it and 3 s after, to see which mappings grow; APP_LOG=file
# keeps what the window printed, the web engine's own logs with it (JSC_logGC=1 in the
# environment makes its collector report each collection there).
# Run as root with the qtest account present (scripts/setup).
# Usage: bench/desktop/terminal_bench.sh path/to/quorl path/to/quorl-bench-xprobe [MiB]
set -euo pipefail
bin="${1:?path to the quorl program}"
probe="${2:?path to quorl-bench-xprobe}"
mib="${3:-64}"
for tool in Xvfb xdotool xterm xwininfo sshd ssh-keygen; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (packages xvfb, xdotool, xterm, x11-utils, openssh-server)"; exit 1; }
done
[ "$(id -u)" = 0 ] && id -u qtest >/dev/null 2>&1 || { echo "run as root with the qtest account present (scripts/setup)"; exit 1; }

work="$(mktemp -d /tmp/quorl-term-bench-XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${APP_LOG:-}" ] && cp "$work/app.txt" "$APP_LOG" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The display.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 2100x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 30 -u "$fd" display_number
export DISPLAY=":$display_number"

# sshd with a key of this run for qtest.
mkdir -p /run/sshd "$work/keys"
chmod 755 "$work/keys"
ssh-keygen -q -t ed25519 -N '' -f "$work/keys/host"
ssh-keygen -q -t ed25519 -N '' -f "$work/keys/user"
cp "$work/keys/user.pub" "$work/keys/authorized"
chmod 644 "$work/keys/authorized"
port=$(free_port)
cat >"$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/keys/host
AuthorizedKeysFile $work/keys/authorized
PidFile none
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
EOF
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
pids+=($!)
ssh_cmd="ssh -tt -i $work/keys/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -p $port qtest@127.0.0.1"

# The flood: numbered lines, so that every scroll changes what is drawn.
awk 'BEGIN { for (i = 1; ; i++) printf "%012d the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGH\n", i }' |
  head -c $((mib << 20)) >"$work/flood.txt" || true
chmod 644 "$work/flood.txt"
# Each key repaints a block of 9 rows by 30 columns around the middle row in the other
# colour, as a key in a full-screen program would.
toggle="stty -echo; c=42; m=\$(( \$(stty size | cut -d' ' -f1) / 2 )); while IFS= read -rsn1 k; do c=\$((86-c)); for r in -4 -3 -2 -1 0 1 2 3 4; do printf '\\033[%d;1H\\033[%dm%30s\\033[0m' \$((m+r)) \$c ''; done; done"

kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
descendants() { local p; for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done; }
web_process() {
  local p
  for p in $(descendants "$1"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ]; then echo "$p"; return; fi
  done
}

type_line() {  # window, text: typed, then Enter
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  xdotool type --delay 3 -- "$2"
  xdotool key Return
}

# Samples a process's resident memory every 100 ms into a file until stopped; with SMAPS=dir
# its memory map goes there too every half second (smaps-N, N counting from 1).
sample_rss() {
  local n=0
  local cat_pid="" wrote
  while :; do
    [ -n "$cat_pid" ] || cat_pid=$(pgrep -u qtest -x cat | head -1 || true)
    wrote=$(awk '/^wchar:/ {print int($2 / 1048576)}' "/proc/$cat_pid/io" 2>/dev/null || true)
    echo "$(kib "$1") ${wrote:--}" >>"$2"
    n=$((n + 1))
    if [ -n "${SMAPS:-}" ] && [ $((n % 5)) = 1 ]; then cat "/proc/$1/smaps" >"$SMAPS/smaps-$((n / 5 + 1))" 2>/dev/null || true; fi
    sleep 0.1
  done
}

# One terminal, made ready: window id, rectangle of its terminal (x y w h), the process whose
# memory counts (none: none), a name. Logs in, floods (unless FLOOD=0) and starts the loop that
# repaints on each key. Prints "ctrlc_ms changes peak_growth_mib look_ms before_mib kept_mib".
prepare() {
  local win="$1" x="$2" y="$3" w="$4" h="$5" mem_pid="$6" name="$7"
  type_line "$win" "$ssh_cmd"
  sleep 3
  [ -n "${SHOT:-}" ] && import -window "$win" "$SHOT-$name-login.png"
  local stopped=- changes=- look=- growth="-" kept="-" before=0 sampler=""
  [ "${FLOOD:-1}" = 0 ] || flood
  type_line "$win" "$toggle"
  sleep 1
  echo "$stopped $changes $growth $look $((before / 1024)) $kept"
}

# One round of keys on a prepared terminal: window id, rectangle, a name. Appends every key's
# time to $work/keys-<name> and prints "p50 p90" of the round.
keys() {
  local win="$1" x="$2" y="$3" w="$4" h="$5" name="$6" out
  out=$(XPROBE_SAMPLES=1 "$probe" keys "$win" "$x" "$y" "$w" "$h" "${KEYS:-30}")
  sed -n 2p <<<"$out" | tr ' ' '\n' | grep -v '^$' >>"$work/keys-$name"
  [ -n "${SHOT:-}" ] && import -window "$win" "$SHOT-$name-keys.png"
  sed -n 1p <<<"$out" | cut -d' ' -f1-2
}

# The flood part of prepare(): sets stopped, changes, look, growth and before (KiB).
flood() {
  type_line "$win" "clear; cat $work/flood.txt"
  if [ -n "$mem_pid" ]; then
    before=$(kib "$mem_pid")
    [ -n "${SMAPS:-}" ] && mkdir -p "$SMAPS" && cat "/proc/$mem_pid/smaps" >"$SMAPS/smaps-0"
    : >"$work/rss-$name"
    sample_rss "$mem_pid" "$work/rss-$name" &
    sampler=$!
  fi
  sleep 2
  [ "${CTRLC_AFTER_S:-2}" -gt 2 ] && sleep $(( CTRLC_AFTER_S - 2 ))
  [ -n "${SHOT:-}" ] && import -window "$win" "$SHOT-$name-flood.png"
  read -r stopped changes look <<<"$("$probe" ctrlc "$win" "$x" "$y" "$w" "$h" 3000)"
  [ -n "${SHOT:-}" ] && import -window "$win" "$SHOT-$name-stopped.png"
  if [ -n "$sampler" ]; then
    kill "$sampler"; wait "$sampler" 2>/dev/null || true
    local peak
    peak=$(sort -n "$work/rss-$name" | tail -1 | cut -d' ' -f1)
    [ -n "${RSS_TRACE:-}" ] && awk -v b="$before" '{printf "%.0f/%s ", ($1 - b) / 1024, $2} END {print ""}' "$work/rss-$name" >&2
    growth=$(echo "($peak - $before) / 1024" | bc -l)
    kept=$(echo "($(tail -1 "$work/rss-$name" | cut -d' ' -f1) - $before) / 1024" | bc -l)
    [ -n "${SMAPS:-}" ] && sleep 3 && cat "/proc/$mem_pid/smaps" >"$SMAPS/smaps-after"
  fi
}

# The window: a fresh home, the local terminal (Ctrl+L) once the page has painted.
home="$work/home"
mkdir -p "$home"
log="$home/data/quorl/orvanel.log"
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  GSETTINGS_BACKEND=memory QUORL_LOG="quorl_desktop=debug,quorl_server=info,quorl_core=info" \
  "$bin" >"$work/app.txt" 2>&1 &
app=$!
pids+=($app)
for _ in $(seq 1 600); do
  [ -f "$log" ] && grep -q 'первый кадр страницы нарисован' "$log" && break
  sleep 0.1
done
grep -q 'первый кадр страницы нарисован' "$log" || { echo "the window did not paint"; cat "$work/app.txt"; exit 1; }
sleep 2
win=$(xwininfo -name Orvanel | awk '/Window id:/ {print $4}')
read -r ww wh <<<"$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')"
xdotool windowfocus "$win"
xdotool key ctrl+l
sleep 3
[ -n "${SHOT:-}" ] && import -window "$win" "$SHOT-window.png"
web=$(web_process "$app")
# A band across the terminal's middle: it holds the text of a flood, the colour of the loop.
o_rect="$((ww * 12 / 100)) $((wh / 2)) $((ww * 55 / 100)) 24"
read -r o_stop o_changes o_growth o_look o_before o_kept <<<"$(prepare "$win" $o_rect "$web" window)"

# xterm, 120x40, its own font, beside the window (both stay open: the rounds take turns).
xterm -geometry 120x40+1300+0 -title xterm-peer &
pids+=($!)
for _ in $(seq 1 100); do xwininfo -name xterm-peer >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1
xwin=$(xwininfo -name xterm-peer | awk '/Window id:/ {print $4}')
read -r xw xh <<<"$(xwininfo -id "$xwin" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')"
x_rect="$((xw / 10)) $((xh / 2)) $((xw * 8 / 10)) 24"
read -r x_stop x_changes _ x_look _ _ <<<"$(prepare "$xwin" $x_rect "" xterm)"

# Keystroke to paint, the two terminals in turn, round by round (ROUNDS, 3 unless given).
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }'; }
pct() { sort -n "$1" | awk -v p="$2" '{a[NR]=$1} END {if (NR) print a[int(p * (NR - 1)) + 1]; else print "-"}'; }
loads=()
for round in $(seq 1 "${ROUNDS:-3}"); do
  o_round=$(keys "$win" $o_rect window)
  x_round=$(keys "$xwin" $x_rect xterm)
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  echo "round $round: window p50/p90 ${o_round/ //} ms | xterm ${x_round/ //} ms | load ${loads[-1]}"
done

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1-minute load at each round's end: ${loads[*]})"
if [ "${FLOOD:-1}" != 0 ]; then
  printf 'Ctrl+C in a %s MiB flood until the screen is still:  window %6s ms | xterm %6s ms | ratio %s (goal: window <= 1000 ms)\n' \
    "$mib" "$o_stop" "$x_stop" "$(ratio "$x_stop" "$o_stop")"
  printf '  changes seen after Ctrl+C: window %s, xterm %s; one look at the screen takes %s / %s ms\n' \
    "$o_changes" "$x_changes" "$o_look" "$x_look"
  [ "$o_growth" = - ] || printf '  web page process grew by %.1f MiB at the peak from %s MiB (goal <= 32), %.1f MiB of it still there once the screen was still\n' \
    "$o_growth" "$o_before" "$o_kept"
fi
o_p50=$(pct "$work/keys-window" 0.5); x_p50=$(pct "$work/keys-xterm" 0.5)
printf 'keystroke to paint p50 over %s keys: window %6s ms | xterm %6s ms | ratio %s (goal: window <= 10 ms at load <= 12)\n' \
  "$(wc -l <"$work/keys-window")" "$o_p50" "$x_p50" "$(ratio "$x_p50" "$o_p50")"
printf 'keystroke to paint p90: window %6s ms | xterm %6s ms\n' "$(pct "$work/keys-window" 0.9)" "$(pct "$work/keys-xterm" 0.9)"
