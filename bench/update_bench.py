#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A content update, filmed from outside: how many captures show the desktop or black.

A private Xvfb whose root window is painted magenta (no clip has that colour) runs a show of two
clips (red, then green; 640x360, 25 fps, 2 s each) with the real executable copied into the clip
folder. ffmpeg's x11grab films the screen at 60 captures a second. Each round copies a new clip
(blue) into the folder and updates the show the way the service's refresh does it:

  restart  the show's process is ended (SIGTERM, as "systemctl restart" does) and started again
  reload   the show is sent SIGHUP (what "systemctl reload" sends), and plays the new clip list
           from its next clip boundary

then waits until blue is on screen, and the blue clip is removed again (with the same update) for
the next round. Every capture from the update until blue shows is classified: desktop (magenta),
black, or picture.

Usage: bench/update_bench.py BUILD_DIR [MODE ...] [--rounds N]
  MODE is restart or reload (both by default); NAME=EXECUTABLE runs another build in reload mode.
"""
import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

W, H = 320, 180
CAPTURE_FPS = 60


def classify(pixel):
    r, g, b = pixel
    if r > 200 and b > 200 and g < 60:
        return "desktop"
    if r < 30 and g < 30 and b < 30:
        return "black"
    return "picture"


def colour(pixel):
    r, g, b = pixel
    if r > 180 and g < 80 and b < 80:
        return "R"
    if g > 180 and r < 80 and b < 80:
        return "G"
    if b > 180 and r < 80 and g < 80:
        return "B"
    return "?"


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Capture:
    """The whole screen read from the X server (XGetImage) CAPTURE_FPS times a second on a thread
    of its own; keeps (time, class, centre colour) per capture. Read straight from the server, so
    each capture's time is when it was taken, however loaded the machine is."""

    POINTS = [(W // 2, H // 2), (10, 10), (W - 10, H - 10), (10, H - 10), (W - 10, 10)]

    def __init__(self, display):
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            sys.exit("cannot open " + display)
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.captures = []
        self.running = True
        self.reader = threading.Thread(target=self._frames)
        self.reader.start()

    def _frames(self):
        period = 1.0 / CAPTURE_FPS
        next_at = time.monotonic()
        while self.running:
            taken = time.monotonic()
            image = self.x.XGetImage(self.dpy, self.root, 0, 0, W, H, 0xFFFFFFFF, 2)  # ZPixmap
            if image:
                img = image.contents
                pixels = []
                for x, y in self.POINTS:
                    at = y * img.bytes_per_line + x * 4  # 32 bits a pixel: B, G, R, unused
                    pixels.append((img.data[at + 2], img.data[at + 1], img.data[at]))
                self.x.XFree(ctypes.cast(img.data, ctypes.c_void_p))
                self.x.XFree(ctypes.cast(image, ctypes.c_void_p))
                kinds = {classify(p) for p in pixels}
                kind = "desktop" if "desktop" in kinds else "black" if "black" in kinds else "picture"
                self.captures.append((taken, kind, colour(pixels[0])))
            next_at += period
            time.sleep(max(0.0, next_at - time.monotonic()))

    def since(self, start):
        return [c for c in list(self.captures) if c[0] >= start]

    def stop(self):
        self.running = False
        self.reader.join()


def ffmpeg_clip(path, colour_name, seconds):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c={colour_name}:s=640x360:r=25:d={seconds}", "-c:v", "mpeg4", "-q:v", "2", path],
                   check=True)


def start_player(executable, folder, display):
    exe = os.path.join(folder, "lumiloop")
    shutil.copyfile(executable, exe)
    os.chmod(exe, 0o755)
    env = dict(os.environ, DISPLAY=display)
    return subprocess.Popen([exe], cwd="/", env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_colour(capture, start, wanted, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for t, _, c in capture.since(start):
            if c == wanted:
                return t
        time.sleep(0.05)
    return None


def run(mode, executable, display, rounds):
    folder = tempfile.mkdtemp(prefix="lumiloop-update-")
    ffmpeg_clip(os.path.join(folder, "1-red.avi"), "red", 2)
    ffmpeg_clip(os.path.join(folder, "2-green.avi"), "lime", 2)
    staging = tempfile.mkdtemp(prefix="lumiloop-update-staging-")
    blue = os.path.join(staging, "blue.avi")
    ffmpeg_clip(blue, "blue", 2)
    capture = Capture(display)
    player = start_player(executable, folder, display)
    results = []
    try:
        if wait_colour(capture, 0, "R") is None:
            sys.exit("the show showed no picture")
        time.sleep(1)
        for n in range(rounds):
            adding = n % 2 == 0
            if adding:
                shutil.copyfile(blue, os.path.join(folder, "3-blue.avi"))
            else:
                os.remove(os.path.join(folder, "3-blue.avi"))
            start = time.monotonic()
            if mode == "restart":
                player.terminate()
                player.wait(timeout=30)
                player = start_player(executable, folder, display)
            else:
                player.send_signal(signal.SIGHUP)
            # Done once the new list shows: blue after an add; red after a removal, once a
            # whole round (up to green, then red) has gone by without blue.
            if adding:
                done = wait_colour(capture, start, "B")
            else:
                done = None
                deadline = time.monotonic() + 60
                while done is None and time.monotonic() < deadline:
                    seq = [c for _, _, c in capture.since(start)]
                    if "G" in seq and "R" in seq[seq.index("G"):] and "B" not in seq[seq.index("G"):]:
                        done = time.monotonic()
                    time.sleep(0.05)
            if done is None:
                seq = "".join(c[2] + c[1][0] for c in capture.since(start))
                sys.exit(f"{mode}: the update did not show within 60 s: {seq[-400:]}")
            window = [c for c in capture.since(start) if c[0] <= done]
            if os.environ.get("UPDATE_BENCH_TRACE"):
                print("".join(c[2] + c[1][0] for c in window), file=sys.stderr)
            results.append((sum(1 for c in window if c[1] == "desktop"), sum(1 for c in window if c[1] == "black"),
                            len(window), done - start))
            time.sleep(1)
    finally:
        player.terminate()
        try:
            player.wait(timeout=10)
        except subprocess.TimeoutExpired:
            player.kill()
        capture.stop()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(staging, ignore_errors=True)
    return results


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    build = args.pop(0)
    rounds = 6
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    contenders = []
    for a in args:
        if "=" in a:
            name, exe = a.split("=", 1)
            contenders.append((name, "reload", exe))
        else:
            contenders.append((a, a, os.path.join(build, "lumiloop")))
    if not contenders:
        contenders = [(m, m, os.path.join(build, "lumiloop")) for m in ("restart", "reload")]

    display = ":%d" % (150 + os.getpid() % 50)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", f"{W}x{H}x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.5)
        subprocess.run(["xsetroot", "-solid", "#ff00ff"], env=dict(os.environ, DISPLAY=display), check=True)
        for name, mode, exe in contenders:
            results = run(mode, exe, display, rounds)
            desktop = [r[0] for r in results]
            black = [r[1] for r in results]
            print(f"{name:10s} {mode:8s} rounds {len(results)}: desktop captures per update {desktop} "
                  f"(total {sum(desktop)}), black {black} (total {sum(black)}), "
                  f"update to new list on screen {', '.join(f'{r[3]:.1f}' for r in results)} s")
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
