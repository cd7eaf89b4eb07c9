#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Mocks of the desktop idle services on the session bus named by DBUS_SESSION_BUS_ADDRESS.

Usage: idle_services.py LOGDIR [freedesktop|gnome|failing-freedesktop|failing-gnome]...

Each named service is served by python3-dbusmock; every call to it is logged to
LOGDIR/<service name>.log.
Inhibit answers with a cookie (freedesktop 101, GNOME 202, each plus $IDLE_COOKIE_BASE when
set, so that the services of a restart issue other cookies), or fails with an error for the
failing- variants. Prints "ready" once all are on the bus, then runs until terminated.
"""
import signal
import subprocess
import sys
import time

import os

import dbus

BASE = int(os.environ.get("IDLE_COOKIE_BASE", "0"))
SERVICES = {
    "freedesktop": ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                    [("Inhibit", "ss", "u", f"ret = dbus.UInt32({BASE + 101})"),
                     ("UnInhibit", "u", "", "")]),
    "gnome": ("org.gnome.SessionManager", "/org/gnome/SessionManager",
              [("Inhibit", "susu", "u", f"ret = dbus.UInt32({BASE + 202})"),
               ("Uninhibit", "u", "", "")]),
}
FAILURE = "raise dbus.exceptions.DBusException('inhibiting is broken', name='org.example.Broken')"


def main():
    logdir = sys.argv[1]
    bus = dbus.SessionBus()
    children = []
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        for wanted in sys.argv[2:]:
            failing = wanted.startswith("failing-")
            name, path, methods = SERVICES[wanted.removeprefix("failing-")]
            children.append(subprocess.Popen(
                ["/usr/bin/python3", "-m", "dbusmock", "--session", "-l", f"{logdir}/{name}.log", name, path, name]))
            deadline = time.monotonic() + 30
            while not bus.name_has_owner(name):
                if time.monotonic() > deadline:
                    sys.exit("dbusmock did not come up for " + name)
                time.sleep(0.05)
            mock = dbus.Interface(bus.get_object(name, path), "org.freedesktop.DBus.Mock")
            for method, in_sig, out_sig, code in methods:
                if failing and method == "Inhibit":
                    code = FAILURE
                mock.AddMethod(name, method, in_sig, out_sig, code)
        print("ready", flush=True)
        while True:
            time.sleep(1)
    finally:
        for child in children:
            child.terminate()
            child.wait()


if __name__ == "__main__":
    main()
