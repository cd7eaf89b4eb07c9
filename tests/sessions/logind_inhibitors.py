# SPDX-License-Identifier: GPL-2.0-or-later
'''systemd-logind with its inhibitor locks, for python3-dbusmock

The "logind" template of python3-dbusmock, and what an idle daemon reads of the real one:
BlockInhibited and DelayInhibited list what the held locks inhibit ("idle:sleep"), and each
change (a lock taken, the last holder of a lock closing its descriptor) is signalled with
PropertiesChanged on the manager.
'''

import os

import dbus
from gi.repository import GLib

from dbusmock import mockobject
from dbusmock.templates import logind as base
from dbusmock.templates.logind import *  # noqa: F401,F403 pylint: disable=wildcard-import,unused-wildcard-import

BUS_NAME = base.BUS_NAME
MAIN_OBJ = base.MAIN_OBJ
MAIN_IFACE = base.MAIN_IFACE
SYSTEM_BUS = True


def load(mock, parameters):
    base.load(mock, parameters)
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({'BlockInhibited': '', 'DelayInhibited': ''}, signature='sv'))


def publish(mock):
    for mode, prop in (('block', 'BlockInhibited'), ('delay', 'DelayInhibited')):
        kinds = []
        for inhibitor in mockobject.inhibitors:
            if inhibitor[3] == mode:
                kinds += [k for k in inhibitor[0].split(':') if k not in kinds]
        value = ':'.join(kinds)
        if str(mock.Get(MAIN_IFACE, prop)) != value:
            mock.UpdateProperties(MAIN_IFACE, {prop: dbus.String(value)})


@dbus.service.method(MAIN_IFACE, in_signature='ssss', out_signature='h')
def Inhibit(self, what, who, why, mode):
    if not hasattr(mockobject, 'inhibitors'):
        mockobject.inhibitors = []
    fd_r, fd_w = os.pipe()
    inhibitor = (what, who, why, mode, dbus.UInt32(os.getuid()), dbus.UInt32(0))
    mockobject.inhibitors.append(inhibitor)

    def dropped(fd, _condition):
        os.close(fd)
        mockobject.inhibitors.remove(inhibitor)
        publish(self)
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, fd_r, GLib.IO_HUP, dropped)
    GLib.idle_add(os.close, fd_w)
    publish(self)
    return fd_w
