#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Takes a screenshot of GNOME Shell (43) into the PNG file named by the argument, the way a
# screenshot tool may without the shell's unsafe mode: the shell answers callers that own one of
# the names of its screenshot tools, org.gnome.Screenshot among them.
import sys

import dbus

bus = dbus.SessionBus()
bus.request_name("org.gnome.Screenshot", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
shell = bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
ok, _ = shell.Screenshot(True, False, sys.argv[1], dbus_interface="org.gnome.Shell.Screenshot", timeout=20)
sys.exit(0 if ok else 1)
