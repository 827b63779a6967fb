#!/usr/bin/python3
"""A desktop's GlobalShortcuts backend for tests: what KDE Plasma, GNOME or
Hyprland would run behind xdg-desktop-portal, without a keyboard.

Owns org.freedesktop.impl.portal.desktop.zarviktest and implements
org.freedesktop.impl.portal.GlobalShortcuts (version 1) at
/org/freedesktop/portal/desktop, so the real portal frontend, told about it
by fake_shortcuts.portal, hands it its clients' sessions. A test drives it
through a control object (org.zarvik.test.FakeShortcuts at /org/zarvik/test):

  Bound() -> s            JSON: every BindShortcuts call, in order, as
                          {"session": path, "app_id": s, "shortcuts":
                          [{"id", "description", "preferred_trigger"}]}
  Sessions() -> as        the sessions that are open
  Press(s id)             Activated of that shortcut on every open session
  Release(s id)           Deactivated of it
  CloseSessions()         the desktop ends every session (Session.Closed)
  Quit()                  the backend leaves the bus, as a crashed desktop

The triggers it reports are the preferred ones as a desktop would show
them ("CTRL+q" reads "Ctrl+Q").
"""
import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.impl.portal.desktop.zarviktest"
PATH = "/org/freedesktop/portal/desktop"
IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
CONTROL = "org.zarvik.test.FakeShortcuts"


def shown_trigger(trigger):
    """How a desktop's settings would show a trigger such as "CTRL+SHIFT+q"."""
    names = {"CTRL": "Ctrl", "SHIFT": "Shift", "ALT": "Alt", "LOGO": "Meta", "NUM": "Num"}
    parts = [p for p in str(trigger).split("+") if p]
    if not parts:
        return ""
    key = parts[-1]
    key = key.upper() if len(key) == 1 else key
    return "+".join([names.get(p.upper(), p) for p in parts[:-1]] + [key])


class Session(dbus.service.Object):
    def __init__(self, bus, path, backend):
        super().__init__(bus, path)
        self.path = path
        self.backend = backend
        self.shortcuts = []  # (id, description, trigger shown)

    @dbus.service.method("org.freedesktop.impl.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.backend.forget(self)

    @dbus.service.signal("org.freedesktop.impl.portal.Session", signature="")
    def Closed(self):
        pass


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}
        self.bound = []

    def forget(self, session):
        self.sessions.pop(session.path, None)
        try:
            session.remove_from_connection()
        except LookupError:
            pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == IMPL and prop == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == IMPL:
            return {"version": dbus.UInt32(1)}
        return dbus.Dictionary({}, signature="sv")

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        session = Session(self.bus, str(session_handle), self)
        session.app_id = str(app_id)
        self.sessions[session.path] = session
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(IMPL, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        session = self.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        got = []
        for sid, props in shortcuts:
            got.append({"id": str(sid), "description": str(props.get("description", "")),
                        "preferred_trigger": str(props.get("preferred_trigger", ""))})
        self.bound.append({"session": session.path, "app_id": session.app_id, "shortcuts": got})
        session.shortcuts = [(g["id"], g["description"], shown_trigger(g["preferred_trigger"])) for g in got]
        return dbus.UInt32(0), {"shortcuts": self.listed(session)}

    @dbus.service.method(IMPL, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        session = self.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        return dbus.UInt32(0), {"shortcuts": self.listed(session)}

    def listed(self, session):
        return dbus.Array([(sid, {"description": desc, "trigger_description": trig})
                           for sid, desc, trig in session.shortcuts], signature="(sa{sv})")

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, backend, loop):
        super().__init__(bus, "/org/zarvik/test")
        self.backend = backend
        self.loop = loop

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Bound(self):
        return json.dumps(self.backend.bound)

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Sessions(self):
        return dbus.Array(sorted(self.backend.sessions), signature="s")

    def emit(self, signal, sid):
        stamp = dbus.UInt64(int(time.monotonic() * 1000))
        for path in list(self.backend.sessions):
            signal(dbus.ObjectPath(path), sid, stamp, dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Press(self, sid):
        self.emit(self.backend.Activated, sid)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Release(self, sid):
        self.emit(self.backend.Deactivated, sid)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        for session in list(self.backend.sessions.values()):
            session.Closed()
            self.backend.forget(session)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Quit(self):
        # After the reply has gone out.
        GLib.timeout_add(50, self.loop.quit)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    backend = Backend(bus)
    control = Control(bus, backend, loop)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop.run()
    del name, control
    return 0


if __name__ == "__main__":
    sys.exit(main())
