#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Clip switch, measured from outside: the X screen is filmed while a player loops numbered clips.

Three silent clips (640x360, 25 fps, 3 s) in the three containers: MPEG-4 part 2 in .avi, MPEG-1 in
.mpg, WMV2 in .wmv; with --sound each also has a 440 Hz tone (MP3, MP2, WMA2). Every frame of every
clip carries 16 large blocks that spell a marker, its clip number, its frame
number and two parity bits. ffmpeg's x11grab films the whole Xvfb screen at 60 frames a second;
each capture is decoded back into (clip, frame), black, desktop (the root window is white) or
something else (a torn or mixed picture). Lumiloop (the real executable copied into the clip
folder) and mpv on the same files with its own playlist (default output, and --vo=x11) take turns,
round after round, on the same server.

Per contender it prints:
- switch stall: from the first capture of A's last frame to the first capture of B's first frame,
  less one frame period (40 ms): 0 for a player that shows B's first frame exactly when A's last
  frame's time is up; median, mean and range;
- A's last frame held: the same span without the frame period taken off (nominal 40 ms);
- captures between clips that are black, desktop or neither;
- frames cut at the end of a clip and frames skipped (at the start of a clip or inside it);
- exec -> first frame on screen.

Usage: bench/switch_bench.py [--sound] BUILD_DIR [ROUNDS] [SECONDS] [NAME=EXECUTABLE]...
  (each NAME=EXECUTABLE adds another Lumiloop build as a contender, e.g. the one before a change)
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

W, H = 640, 360
FPS = 25
FRAMES = 3 * FPS  # 3 s clips
CLIPS = 3
COLS, ROWS = 4, 4
CELL_W, CELL_H = W // COLS, H // ROWS
DARK, LIGHT = 32, 224
MARKER = [1, 0, 1, 1]
CAPTURE_FPS = 60
PERIOD_MS = 1000.0 / FPS


def code_bits(clip, frame):
    bits = MARKER + [(clip >> i) & 1 for i in range(3)] + [(frame >> i) & 1 for i in range(7)]
    bits.append(sum(bits[4:7]) & 1)
    bits.append(sum(bits[7:14]) & 1)
    return bits


def frame_image(clip, frame):
    bits = code_bits(clip, frame)
    out = bytearray()
    for row in range(ROWS):
        line = b"".join(bytes([LIGHT if bits[row * COLS + col] else DARK]) * CELL_W for col in range(COLS))
        out += line * CELL_H
    return bytes(out)


# Five points per block: its centre and four points well inside it.
SAMPLES = [
    [((row * CELL_H + CELL_H // 2 + dy) * W + col * CELL_W + CELL_W // 2 + dx) for dx, dy in
     ((0, 0), (-40, -20), (40, -20), (-40, 20), (40, 20))]
    for row in range(ROWS) for col in range(COLS)
]


def classify(image):
    """(clip, frame) for a clip frame, else 'black', 'desktop' or 'other'."""
    values = [[image[i] for i in cell] for cell in SAMPLES]
    flat = [v for cell in values for v in cell]
    if max(flat) < 12:
        return "black"
    if min(flat) > 243:
        return "desktop"
    bits = []
    for cell in values:
        if all(v < 80 for v in cell):
            bits.append(0)
        elif all(v > 176 for v in cell):
            bits.append(1)
        else:
            return "other"
    clip = sum(bits[4 + i] << i for i in range(3))
    frame = sum(bits[7 + i] << i for i in range(7))
    if bits != code_bits(clip, frame) or not 1 <= clip <= CLIPS or frame >= FRAMES:
        return "other"
    return (clip, frame)


# Per clip: file name, video codec, sound codec (with --sound).
FORMATS = [("clip1.avi", "mpeg4", "mp3"), ("clip2.mpg", "mpeg1video", "mp2"), ("clip3.wmv", "wmv2", "wmav2")]


def make_clips(folder, sound):
    for clip, (name, video, audio) in enumerate(FORMATS, 1):
        tone = ["-f", "lavfi", "-i", "sine=frequency=440:duration=3"] if sound else []
        audio_args = ["-c:a", audio] if sound else ["-an"]
        ff = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "gray",
             "-s", f"{W}x{H}", "-r", str(FPS), "-i", "-"] + tone +
            ["-t", "3", "-c:v", video, "-q:v", "2", "-g", str(FPS), "-pix_fmt", "yuv420p"] + audio_args +
            [os.path.join(folder, name)],
            stdin=subprocess.PIPE)
        for frame in range(FRAMES):
            ff.stdin.write(frame_image(clip, frame))
        ff.stdin.close()
        if ff.wait() != 0:
            sys.exit("ffmpeg could not make the clips")


class Capture:
    """x11grab of the whole screen; keeps (wall-clock ms, class) per capture."""

    def __init__(self, display):
        self.proc = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-copyts", "-f", "x11grab",
             "-framerate", str(CAPTURE_FPS), "-video_size", f"{W}x{H}", "-draw_mouse", "0", "-i", display,
             "-vf", "showinfo", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.classes = []
        self.times = {}
        self.lock = threading.Lock()
        self.started = threading.Event()
        self.readers = [threading.Thread(target=self._frames), threading.Thread(target=self._log)]
        for reader in self.readers:
            reader.start()

    def _frames(self):
        size = W * H
        while True:
            image = self.proc.stdout.read(size)
            if len(image) < size:
                return
            self.classes.append(classify(image))
            self.started.set()

    def _log(self):
        pattern = re.compile(rb"n:\s*(\d+) pts:(\d+)")
        for line in self.proc.stderr:
            match = pattern.search(line)
            if match:
                with self.lock:
                    self.times[int(match.group(1))] = int(match.group(2)) / 1000.0

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        for reader in self.readers:
            reader.join()
        return [(self.times[n], c) for n, c in enumerate(self.classes) if n in self.times]


def analyse(captures, exec_ms):
    """Switches and start-up from one run's captures."""
    result = {"stalls": [], "held": [], "black": 0, "desktop": 0, "other": 0, "cut": 0, "skipped": 0, "switches": 0,
              "first": None, "gaps": []}
    for (t0, _), (t1, _) in zip(captures, captures[1:]):
        result["gaps"].append(t1 - t0)
    frames = [(t, c) for t, c in captures if isinstance(c, tuple)]
    if not frames:
        return result
    result["first"] = frames[0][0] - exec_ms
    # Runs of one clip: (clip, [(first capture time, frame) per distinct frame]).
    runs = []
    for t, (clip, frame) in frames:
        if not runs or runs[-1][0] != clip:
            runs.append((clip, []))
        shown = runs[-1][1]
        if not shown or shown[-1][1] != frame:
            shown.append((t, frame))
    # Frames missing inside a clip are skipped; so are those missing at its start, unless it
    # was the first clip after exec; those missing at its end are cut, unless the capture ended.
    for index, (_, shown) in enumerate(runs):
        result["skipped"] += sum(max(0, b[1] - a[1] - 1) for a, b in zip(shown, shown[1:]))
        if index > 0:
            result["skipped"] += shown[0][1]
        if index + 1 < len(runs):
            result["cut"] += FRAMES - 1 - shown[-1][1]
    for (_, previous), (_, current) in zip(runs, runs[1:]):
        result["switches"] += 1
        t_a, t_b = previous[-1][0], current[0][0]
        result["stalls"].append(t_b - t_a - PERIOD_MS)
        result["held"].append(t_b - t_a)
        for t, c in captures:
            if t_a < t < t_b and not isinstance(c, tuple):
                result[c] += 1
    return result


def run(contender, command, cwd, display, seconds):
    env = dict(os.environ, DISPLAY=display)
    capture = Capture(display)
    capture.started.wait(5)
    time.sleep(0.3)
    exec_ms = time.time() * 1000.0
    player = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    player.terminate()
    try:
        player.wait(timeout=5)
    except subprocess.TimeoutExpired:
        player.kill()
        player.wait()
    time.sleep(0.3)
    return analyse(capture.stop(), exec_ms)


def summary(values):
    if not values:
        return "n/a"
    return (f"median {statistics.median(values):5.1f}  mean {statistics.mean(values):5.1f}  "
            f"range {min(values):5.1f} to {max(values):5.1f}")


def main():
    args = [a for a in sys.argv[1:] if a != "--sound"]
    sound = len(args) < len(sys.argv) - 1
    if not args:
        sys.exit(__doc__)
    build = os.path.abspath(args[0])
    rounds = int(args[1]) if len(args) > 1 else 4
    seconds = float(args[2]) if len(args) > 2 else 20
    work = tempfile.mkdtemp(prefix="lumiloop-switch-bench-")
    display = ":74"
    xvfb = None
    try:
        clips_dir = os.path.join(work, "show")
        os.mkdir(clips_dir)
        make_clips(clips_dir, sound)
        shutil.copy(os.path.join(build, "lumiloop"), os.path.join(clips_dir, "lumiloop"))
        others = []
        for n, extra in enumerate(args[3:]):
            name, executable = extra.split("=", 1)
            # Its own folder: the player plays every clip below its own folder.
            folder = os.path.join(work, f"show{n}")
            os.mkdir(folder)
            for f, _, _ in FORMATS:
                os.link(os.path.join(clips_dir, f), os.path.join(folder, f))
            shutil.copy(executable, os.path.join(folder, "lumiloop"))
            others.append((name, [os.path.join(folder, "lumiloop")], "/"))
        files = [os.path.join(clips_dir, f) for f, _, _ in FORMATS]
        mpv = ["mpv", "--no-config", "--fs", "--loop-playlist=inf", "--no-terminal", "--osd-level=0", "--no-osc",
               "--cursor-autohide=always", "--audio-fallback-to-null=yes"]
        contenders = [
            ("Lumiloop", [os.path.join(clips_dir, "lumiloop")], "/"),
            # mpv's default output refuses the software OpenGL of Xvfb and falls back to SDL, whose
            # full-screen window is misplaced without a window manager; --gpu-sw lets it take it.
            ("mpv playlist", mpv + ["--vo=gpu", "--gpu-sw"] + files, clips_dir),
            ("mpv --vo=x11", mpv + ["--vo=x11"] + files, clips_dir),
        ] + others
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", f"{W}x{H}x24", "-nolisten", "tcp", "-wr"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        totals = {name: [] for name, _, _ in contenders}
        for r in range(rounds):
            for name, command, cwd in contenders:
                result = run(name, command, cwd, display, seconds)
                totals[name].append(result)
                print(f"round {r + 1} {name:16}: {result['switches']} switches, stall "
                      f"{summary(result['stalls'])} ms, first frame "
                      f"{result['first'] if result['first'] is None else round(result['first'])} ms", flush=True)
        print(f"\n{W}x{H} screen, {CLIPS} clips ({', '.join(f for f, _, _ in FORMATS)}, "
              f"{'with' if sound else 'without'} sound) of {FRAMES} frames at {FPS} fps, captured at {CAPTURE_FPS} fps, "
              f"{rounds} rounds of {seconds:.0f} s each, interleaved")
        for name, _, _ in contenders:
            results = totals[name]
            stalls = [s for r in results for s in r["stalls"]]
            firsts = [r["first"] for r in results if r["first"] is not None]
            gaps = [g for r in results for g in r["gaps"]]
            print(f"{name}:")
            print(f"  switch stall (ms): {summary(stalls)}  over {len(stalls)} switches")
            print(f"  A's last frame held (ms, nominal {PERIOD_MS:.0f}): "
                  f"{summary([h for r in results for h in r['held']])}")
            print(f"  between clips: black {sum(r['black'] for r in results)}, desktop "
                  f"{sum(r['desktop'] for r in results)}, other {sum(r['other'] for r in results)} captures")
            print(f"  frames cut at a clip's end {sum(r['cut'] for r in results)}, skipped "
                  f"{sum(r['skipped'] for r in results)}")
            print(f"  exec -> first frame (ms): {summary(firsts)}")
            if gaps:
                print(f"  capture interval (ms): median {statistics.median(gaps):.1f}, max {max(gaps):.1f}")
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
