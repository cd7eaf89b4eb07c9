#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# CPU and memory of the real player showing one clip full screen on Xvfb, side by side with mpv on
# the same clip and screen, measured from outside as an administrator would (/proc), in
# interleaved rounds:
#   720p:  1280x720 MPEG-4 + MP3 at 30 fps on a 1280x720 screen (Lumiloop, mpv --vo=x11, mpv --vo=gpu --gpu-sw);
#   1080p: 1920x1080 H.264 + MP3 at 60 fps on a 1920x1080 screen (Lumiloop, mpv --vo=x11).
# Per contender: CPU seconds over SECONDS of steady playing (start-up left out), as % of one core,
# alone and with the X server's share, and the peak resident memory (VmHWM) of the whole run.
# Usage: bench/player_cpu.sh [--render PATH[,PATH]...] [BUILD_DIR] [SECONDS] [ROUNDS] [NAME=EXECUTABLE]...
#   (each NAME=EXECUTABLE adds another Lumiloop build, e.g. the one before a change)
#   --render gpu,cpu runs each Lumiloop build once per picture path (LUMILOOP_RENDER: auto, gpu,
#   cpu), as NAME-gpu and NAME-cpu; without it each build runs once, on the path it chooses itself.
#   NO_GPU=1 leaves out mpv --vo=gpu.
set -euo pipefail
renders=(auto)
if [ "${1:-}" = --render ]; then
  IFS=, read -r -a renders <<<"${2:?--render needs paths, e.g. gpu,cpu}"
  shift 2
fi
build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build}"
seconds="${2:-20}"
rounds="${3:-2}"
shift $(($# < 3 ? $# : 3))
extra=("$@")
work="$(mktemp -d /tmp/lumiloop-cpu-bench-XXXXXX)"
display=:93
trap 'kill ${player:-} ${xvfb:-} 2>/dev/null || true; rm -rf "$work"' EXIT

length=$((seconds + 10))
mkdir -p "$work/720" "$work/1080"
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=30" \
  -f lavfi -i "sine=frequency=440" -t "$length" -c:v mpeg4 -q:v 4 -c:a mp3 "$work/720/clip.avi"
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=60" \
  -f lavfi -i "sine=frequency=440" -t "$length" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a mp3 \
  "$work/1080/clip.avi"
# Each build in its own folder next to hard links of the clips: it plays every clip below its folder.
builds=("Lumiloop=$build/lumiloop" "${extra[@]}")
names=()
declare -A render_of=()
for entry in "${builds[@]}"; do
  for render in "${renders[@]}"; do
    name=${entry%%=*}
    [ "$render" = auto ] || name="$name-$render"
    names+=("$name")
    render_of[$name]=$render
    for size in 720 1080; do
      mkdir -p "$work/$size/$name"
      ln "$work/$size/clip.avi" "$work/$size/$name/clip.avi"
      cp "${entry#*=}" "$work/$size/$name/lumiloop"
    done
  done
done
# A Lumiloop contender's command: its copy, on its picture path.
lumiloop() { echo env "LUMILOOP_RENDER=${render_of[$2]}" "$work/$1/$2/lumiloop"; }

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
mpv_args=(--no-config --fs --loop-file=inf --no-terminal --osd-level=0 --no-osc --cursor-autohide=always
  --audio-fallback-to-null=yes)

# measure SCREEN NAME COMMAND...: prints "NAME cpu% xvfb% peak-rss-MiB cpu-seconds"
measure() {
  local screen=$1 name=$2
  shift 2
  # Runs in the pipeline's subshell: the script's own trap does not see these.
  trap 'kill ${player:-} ${xvfb:-} 2>/dev/null || true' EXIT
  Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  (cd / && DISPLAY=$display exec "$@" >/dev/null 2>&1) &
  player=$!
  sleep 5  # start-up and first open are not part of the steady state
  local p0 x0 t0 p1 x1 t1 hwm
  p0=$(cpu "$player"); x0=$(cpu "$xvfb"); t0=$(date +%s.%N)
  sleep "$seconds"
  p1=$(cpu "$player"); x1=$(cpu "$xvfb"); t1=$(date +%s.%N)
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$player/status")
  kill "$player"; wait "$player" 2>/dev/null || true
  kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
  player= xvfb=
  awk -v n="$name" -v p="$((p1 - p0))" -v x="$((x1 - x0))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v m="$hwm" \
    'BEGIN { w = t1 - t0; printf "%s %.1f %.1f %.0f %.2f\n", n, 100 * p / hz / w, 100 * x / hz / w, m / 1024, p / hz }'
}

results="$work/results"
for round in $(seq "$rounds"); do
  for name in "${names[@]}"; do measure 1280x720 "720p/$name" $(lumiloop 720 "$name") | tee -a "$results"; done
  measure 1280x720 "720p/mpv--vo=x11" mpv "${mpv_args[@]}" --vo=x11 "$work/720/clip.avi" | tee -a "$results"
  [ -n "${NO_GPU:-}" ] ||
    measure 1280x720 720p/mpv-gpu mpv "${mpv_args[@]}" --vo=gpu --gpu-sw "$work/720/clip.avi" | tee -a "$results"
  for name in "${names[@]}"; do measure 1920x1080 "1080p/$name" $(lumiloop 1080 "$name") | tee -a "$results"; done
  measure 1920x1080 "1080p/mpv--vo=x11" mpv "${mpv_args[@]}" --vo=x11 "$work/1080/clip.avi" | tee -a "$results"
done

echo
echo "median over $rounds rounds of $seconds s (CPU: % of one core, user + system; peak RSS: VmHWM)"
echo "ratios: against mpv --vo=x11 at the same size, the process alone and with the X server"
printf '%-22s %8s %12s %8s %10s %12s %8s %8s\n' contender "CPU %" "CPU s/${seconds}s" "Xvfb %" "CPU+X %" "peak RSS MiB" "x alone" "x with X"
contenders=()
for size in 720p 1080p; do
  for name in "${names[@]}"; do contenders+=("$size/$name"); done
  contenders+=("$size/mpv--vo=x11")
  [ "$size" = 1080p ] || [ -n "${NO_GPU:-}" ] || contenders+=(720p/mpv-gpu)
done
for name in "${contenders[@]}"; do
  awk -v n="$name" -v ref="${name%%/*}/mpv--vo=x11" '
    function med(a, k,   i, j, t) { for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2 }
    $1 == n { c[++k] = $2; x[k] = $3; m[k] = $4; s[k] = $5; cx[k] = $2 + $3 }
    $1 == ref { rc[++r] = $2; rcx[r] = $2 + $3 }
    END { a = med(rc, r); b = med(rcx, r)
      printf "%-22s %8.1f %12.2f %8.1f %10.1f %12.0f %8.2f %8.2f\n", n, med(c, k), med(s, k), med(x, k), med(cx, k), med(m, k),
        med(c, k) / a, med(cx, k) / b }' "$results"
done
