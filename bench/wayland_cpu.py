#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""CPU of the player's software path as a native Wayland client against the X11 client, on the
same clip and screen size, and the time from exec to the first picture, in interleaved rounds.

Contenders, each on a fresh display server of 1280x720:
  x11       the player on Xvfb (the X11 client, as bench/player_cpu.sh runs it);
  wayland   the player as a native client of sway headless (wlroots' pixman renderer);
  xwayland  the player forced onto sway's Xwayland (LUMILOOP_PLATFORM=x11).
The clip: 1280x720 MPEG-4 + MP3 at 30 fps, as player_cpu.sh's 720p clip. CPU is user + system
over SECONDS of steady playing (start-up left out), as % of one core, for the player alone and
for the display server (Xvfb; sway, with Xwayland for the xwayland contender). The first picture
is the player's own word: READY=1 on a notification socket of ours, which it sends once the
first frame is on screen.

sway refuses root: every program runs as the user "nobody".
Usage: bench/wayland_cpu.py [BUILD_DIR] [SECONDS] [ROUNDS]
"""
import os
import pwd
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
HZ = os.sysconf("SC_CLK_TCK")
nobody = pwd.getpwnam("nobody")

work = tempfile.mkdtemp(prefix="lumiloop-wayland-bench-")
os.chmod(work, 0o755)


def as_nobody():
    os.setsid()
    os.setgid(nobody.pw_gid)
    os.setgroups([])
    os.setuid(nobody.pw_uid)


def cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def tree_cpu(pid, skip):
    """CPU of a process and its descendants, leaving out the player."""
    total = 0
    stack = [pid]
    while stack:
        p = stack.pop()
        if p == skip:
            continue
        try:
            total += cpu(p)
        except OSError:
            continue
        stack.extend(children(p))
    return total


def stop(proc):
    if proc and proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


folder = os.path.join(work, "show")
os.mkdir(folder)
subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=440", "-t",
                str(seconds + 20), "-c:v", "mpeg4", "-q:v", "4", "-c:a", "mp3", os.path.join(folder, "clip.avi")],
               check=True)
shutil.copy(os.path.join(build, "lumiloop"), os.path.join(folder, "lumiloop"))
for path in (folder, os.path.join(folder, "clip.avi")):
    os.chmod(path, 0o755)


def measure(kind):
    run = tempfile.mkdtemp(dir=work)
    os.chmod(run, 0o700)
    os.chown(run, nobody.pw_uid, nobody.pw_gid)
    base = {"PATH": "/usr/bin:/bin", "HOME": run, "XDG_RUNTIME_DIR": run}
    server = None
    player = None
    try:
        if kind == "x11":
            server = subprocess.Popen(["Xvfb", ":94", "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=as_nobody)
            env = dict(base, DISPLAY=":94")
            time.sleep(1)
        else:
            config = os.path.join(run, "sway.conf")
            with open(config, "w") as f:
                f.write("output HEADLESS-1 mode 1280x720\n")
                f.write("xwayland enable\n" if kind == "xwayland" else "xwayland disable\n")
                if kind == "xwayland":
                    f.write(f"exec sh -c 'echo $DISPLAY > {run}/display'\n")
            os.chmod(config, 0o644)
            server = subprocess.Popen(["sway", "--config", config], env=dict(base, WLR_BACKENDS="headless",
                                      WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1"),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=as_nobody)
            deadline = time.monotonic() + 30
            display = None
            while time.monotonic() < deadline:
                names = [n for n in os.listdir(run) if n.startswith("wayland-") and not n.endswith(".lock")]
                if names and (kind == "wayland" or os.path.exists(os.path.join(run, "display"))):
                    display = names[0]
                    break
                time.sleep(0.1)
            if not display:
                raise RuntimeError("sway did not come up")
            env = dict(base, WAYLAND_DISPLAY=display)
            if kind == "xwayland":
                with open(os.path.join(run, "display")) as f:
                    env.update(DISPLAY=f.read().strip(), LUMILOOP_PLATFORM="x11")
            time.sleep(1)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        address = os.path.join(run, "notify")
        notify.bind(address)
        os.chown(address, nobody.pw_uid, nobody.pw_gid)
        notify.settimeout(60)
        env["NOTIFY_SOCKET"] = address
        began = time.monotonic()
        player = subprocess.Popen([os.path.join(folder, "lumiloop")], env=env, cwd="/", stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, preexec_fn=as_nobody)
        first = None
        while first is None:
            message = notify.recv(4096)
            if b"READY=1" in message.split(b"\n"):
                first = time.monotonic() - began
        time.sleep(5)  # start-up is not part of the steady state
        p0, s0, t0 = cpu(player.pid), tree_cpu(server.pid, player.pid), time.monotonic()
        time.sleep(seconds)
        p1, s1, t1 = cpu(player.pid), tree_cpu(server.pid, player.pid), time.monotonic()
        if player.poll() is not None:
            raise RuntimeError(f"{kind}: the player ended with {player.returncode}")
        wall = t1 - t0
        return 100 * (p1 - p0) / HZ / wall, 100 * (s1 - s0) / HZ / wall, 1000 * first
    finally:
        stop(player)
        stop(server)


kinds = ["x11", "wayland", "xwayland"]
results = {k: [] for k in kinds}
try:
    for r in range(rounds):
        for kind in kinds:
            values = measure(kind)
            results[kind].append(values)
            print(f"round {r + 1} {kind:9} player {values[0]:5.1f} %  server {values[1]:5.1f} %  "
                  f"first picture {values[2]:6.0f} ms", flush=True)
finally:
    shutil.rmtree(work, ignore_errors=True)

print(f"\nmedian over {rounds} rounds of {seconds:.0f} s, 1280x720 MPEG-4 30 fps on a 1280x720 screen "
      "(CPU: % of one core)")
print(f"{'contender':10} {'player %':>9} {'server %':>9} {'together %':>11} {'first picture ms':>17}")
for kind in kinds:
    p = statistics.median(v[0] for v in results[kind])
    s = statistics.median(v[1] for v in results[kind])
    t = statistics.median(v[0] + v[1] for v in results[kind])
    f = statistics.median(v[2] for v in results[kind])
    print(f"{kind:10} {p:9.1f} {s:9.1f} {t:11.1f} {f:17.0f}")
