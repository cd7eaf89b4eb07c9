#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Soak: the real player on Xvfb switching between short clips N times; every 100 switches it
# prints the player's resident memory, threads and open files, at the end their growth.
# Usage: [STALL_EVERY=N [STALL_SECONDS=S]] bench/soak.sh [BUILD_DIR] [SWITCHES (10000)] [CLIP_SECONDS (0.5)]
#   STALL_EVERY=N: every Nth clip of the show is a file whose open hangs S seconds (15) inside
#   libmpv (strace holds its openat), past the player's 10 s bound for an open, which so times
#   out once a round; the N - 1 others play as in the plain soak. Switches count the others only.
# Not part of the test command; see bench/README.md.
set -euo pipefail
build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build}"
switches="${2:-10000}"
clip_seconds="${3:-0.5}"
work="$(mktemp -d /tmp/lumiloop-soak-XXXXXX)"
cleanup() {
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null || true
  [ -n "${tracer:-}" ] && kill "$tracer" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Four clips, one per container the player plays and a second .avi, each a different colour
# with sound. Four divides 100, so every reading is taken while the same clip plays.
make_clip() {  # colour, file, video codec, audio codec
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "color=c=$1:size=320x240:rate=25" \
    -f lavfi -i "sine=frequency=440" -t "$clip_seconds" -c:v "$3" -c:a "$4" "$work/$2"
}
make_clip red a.avi mpeg4 mp3
make_clip lime b.mpg mpeg1video mp2
make_clip blue c.wmv wmv2 wmav2
make_clip yellow d.avi mpeg4 mp3
stall_every="${STALL_EVERY:-0}"
stall_seconds="${STALL_SECONDS:-15}"
clips="a.avi b.mpg c.wmv d.avi"
stall=""
if [ "$stall_every" -gt 1 ]; then
  # N - 1 clips that play, the four kinds in turn, then the one whose open hangs.
  clips=""
  kinds=(a.avi b.mpg c.wmv d.avi)
  for ((i = 1; i < stall_every; i++)); do
    kind="${kinds[$(((i - 1) % 4))]}"
    name="$(printf '%02d' "$i")-${kind}"
    cp "$work/$kind" "$work/$name"
    clips="$clips $name"
  done
  rm "$work"/?.avi "$work"/?.mpg "$work"/?.wmv
  stall="$work/zz-stall.avi"
  cp "$work/$(echo $clips | cut -d' ' -f1)" "$stall"
fi
cp "$build/lumiloop" "$work/lumiloop"

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x720x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -u 3 display
export DISPLAY=":$display"
if [ -z "$stall" ]; then
  (cd / && exec "$work/lumiloop" >/dev/null 2>&1) &
  player=$!
else
  # Only the stalled clip's openat stops the player (seccomp-bpf filters the rest in the kernel).
  (cd / && exec strace -f --seccomp-bpf -qq -o /dev/null -e trace=openat \
     -e inject=openat:delay_enter="${stall_seconds}s" -P "$stall" "$work/lumiloop" >/dev/null 2>&1) &
  tracer=$!
  for _ in $(seq 100); do player="$(pgrep -P "$tracer" -x lumiloop || true)"; [ -n "$player" ] && break; sleep 0.1; done
  [ -n "$player" ] || { echo "the player did not start under strace" >&2; exit 1; }
  echo "a stalled open every $stall_every clips, held ${stall_seconds} s each"
fi

# Switches are counted from outside: libmpv keeps the clip it plays open until the next one
# replaces it, so the clip file among /proc/PID/fd changes once per switch. The clips play in
# a fixed order, so every change of that name is one switch.
# The readings are taken a third into a clip, when its threads are up and the last clip's gone.
# SIGINT or SIGTERM to this script ends the soak early with the growth so far.
python3 - "$player" "$work" "$switches" "$clip_seconds" $clips <<'PY' &
import os, signal, sys, time
pid, work, total, clip = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
clips = {os.path.join(work, n) for n in sys.argv[5:]}
signal.signal(signal.SIGTERM, signal.default_int_handler)
signal.signal(signal.SIGINT, signal.default_int_handler)

def sample():
    fds = os.listdir(f"/proc/{pid}/fd")
    names = set()
    for fd in fds:
        try:
            names.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    status = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status"))
    return (names & clips, int(status["VmRSS"].split()[0]), int(status["Threads"]), len(fds))

print(f"{'switches':>8} {'seconds':>8} {'RSS KiB':>9} {'threads':>7} {'fds':>4}", flush=True)
start = time.monotonic()
count, current, readings = 0, None, []
try:
    while count < total:
        try:
            playing, rss, threads, fds = sample()
        except (FileNotFoundError, ProcessLookupError):
            sys.exit("the player ended during the soak")
        if len(playing) == 1:
            name = next(iter(playing))
            if current is not None and name != current:
                count += 1
                if count % 100 == 0:
                    time.sleep(clip / 3)
                    _, rss, threads, fds = sample()
                    readings.append((count, rss, threads, fds))
                    print(f"{count:>8} {time.monotonic() - start:>8.0f} {rss:>9} {threads:>7} {fds:>4}", flush=True)
            current = name
        time.sleep(0.02)
except KeyboardInterrupt:
    pass
if len(readings) < 2:
    print("no growth to report: fewer than two readings from the 100th switch on")
    sys.exit(1)
# A single reading can catch a switch half done (a frame or a thread on its way), so growth is
# the lowest of the last readings against the lowest of the first ones: a leak lifts both.
# Short runs compare fewer, never overlapping, readings.
n = min(5, len(readings) // 2)
first, last = readings[:n], readings[-n:]
rss, threads, fds = (min(r[i] for r in last) - min(r[i] for r in first) for i in (1, 2, 3))
print(f"switches {readings[0][0]} to {readings[-1][0]}: RSS {readings[0][1]} -> {readings[-1][1]} KiB; "
      f"growth (lowest of the last {n} readings against the first {n}): RSS {rss:+d} KiB, "
      f"threads {threads:+d}, open files {fds:+d}")
ok = rss <= 2048 and threads == 0 and fds == 0
print("targets (RSS +2 MiB at most, threads and open files flat):", "met" if ok else "MISSED")
sys.exit(0 if ok else 1)
PY
monitor=$!
trap 'kill -INT "$monitor" 2>/dev/null || true' INT TERM
status=0
wait "$monitor" || status=$?
# A signal interrupts the first wait; the second one collects the monitor's own exit code.
if kill -0 "$monitor" 2>/dev/null; then wait "$monitor" || status=$?; fi
xdotool mousemove 640 360 click --repeat 2 --delay 80 1 2>/dev/null || true
if [ -n "${tracer:-}" ]; then
  # The stalled clip's report is a modal box in a portable start, which takes the double-click:
  # the player is ended from outside then.
  for _ in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$player" 2>/dev/null && { echo "the report's box took the double-click: player ended with SIGTERM"; kill "$player"; }
  wait "$tracer" || true
else
  wait "$player" && echo "player exited with code 0"
fi
exit "$status"
