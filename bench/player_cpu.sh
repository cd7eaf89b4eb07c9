#!/usr/bin/env bash
# CPU and memory of the real player showing a 720p clip full screen on a 1280x720 Xvfb, measured
# from outside as an administrator would (top, /proc). Usage: bench/player_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build}"
seconds="${2:-20}"
work="$(mktemp -d /tmp/lumiloop-cpu-bench-XXXXXX)"
trap 'kill "${player:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=25" \
  -f lavfi -i "sine=frequency=440" -t $((seconds + 10)) -c:v mpeg4 -q:v 4 -c:a mp3 "$work/clip.avi"
cp "$build/lumiloop" "$work/lumiloop"

Xvfb :93 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
sleep 1
(cd / && DISPLAY=:93 "$work/lumiloop" >/dev/null 2>&1) & player=$!
sleep 5  # start-up and first open are not part of the steady state

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
pid=$(pgrep -f "^$work/lumiloop" | head -1)
p0=$(cpu "$pid"); x0=$(cpu "$xvfb"); t0=$(date +%s.%N)
sleep "$seconds"
p1=$(cpu "$pid"); x1=$(cpu "$xvfb"); t1=$(date +%s.%N)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")

awk -v p="$((p1 - p0))" -v x="$((x1 - x0))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v rss="$rss" 'BEGIN {
  wall = t1 - t0
  printf "player CPU: %.1f %% of one core over %.1f s (720p MPEG-4 + MP3, 25 fps, 1280x720 screen)\n", 100 * p / hz / wall, wall
  printf "Xvfb CPU:   %.1f %% of one core\n", 100 * x / hz / wall
  printf "player RSS: %.0f MiB\n", rss / 1024
}'
DISPLAY=:93 xdotool mousemove 640 360 click --repeat 2 --delay 80 1
wait "$player" && echo "player exited with code 0"
