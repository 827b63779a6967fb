#!/usr/bin/python3
"""A stand-in for xdg-desktop-portal on a private session bus, for tests.

Owns org.freedesktop.portal.Desktop and answers Screenshot requests the way
a test asks, through a control object (org.zarvik.test.FakePortal at
/org/zarvik/test):

  Queue(u code, s uri, b respond)  how the next Screenshot is answered
                                   (code and uri of its Response; with
                                   respond false it never answers)
  Closed() -> as                   request handles closed with Request.Close
  Requests() -> u                  Screenshot calls so far

With --without-screenshot the portal object has no Screenshot interface.
Unqueued requests answer with code 2.

With --permission-store it also stands in for xdg-permission-store
(org.freedesktop.impl.portal.PermissionStore): Lookup("screenshot",
"screenshot") answers with what the control object's SetScreenshotPermission(s)
last set for the app id "" ("yes", "no"; "" for no entry: NotFound), and a
Screenshot request answered with code 2 while no entry exists stores "no",
as a desktop that asked and was refused does.
"""
import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"


class Request(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        self.portal.closed.append(self.path)
        self.remove_from_connection()


class Control(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, "/org/zarvik/test")
        self.portal = portal

    @dbus.service.method("org.zarvik.test.FakePortal", in_signature="usb", out_signature="")
    def Queue(self, code, uri, respond):
        self.portal.answers.append((int(code), str(uri), bool(respond)))

    @dbus.service.method("org.zarvik.test.FakePortal", in_signature="", out_signature="as")
    def Closed(self):
        return dbus.Array(self.portal.closed, signature="s")

    @dbus.service.method("org.zarvik.test.FakePortal", in_signature="", out_signature="u")
    def Requests(self):
        return dbus.UInt32(self.portal.requests)

    @dbus.service.method("org.zarvik.test.FakePortal", in_signature="s", out_signature="")
    def SetScreenshotPermission(self, value):
        self.portal.permission = str(value)


class PermissionStore(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, "/org/freedesktop/impl/portal/PermissionStore")
        self.portal = portal

    @dbus.service.method("org.freedesktop.impl.portal.PermissionStore", in_signature="ss",
                         out_signature="a{sas}v")
    def Lookup(self, table, id):
        if table != "screenshot" or id != "screenshot" or not self.portal.permission:
            raise dbus.exceptions.DBusException("No entry for " + id,
                                                name="org.freedesktop.portal.Error.NotFound")
        perms = dbus.Dictionary({"": dbus.Array([self.portal.permission], signature="s")}, signature="sas")
        return perms, dbus.Byte(0, variant_level=1)


class Portal(dbus.service.Object):
    """The portal object without any interface of its own."""

    def __init__(self, bus):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.answers = []
        self.closed = []
        self.requests = 0
        self.permission = ""


class ScreenshotPortal(Portal):
    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent_window, options, sender=None):
        self.requests += 1
        token = str(options.get("handle_token", "t%d" % self.requests))
        path = "%s/request/%s/%s" % (PORTAL_PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path, self)
        code, uri, respond = self.answers.pop(0) if self.answers else (2, "", True)
        if code == 2 and not self.permission:
            self.permission = "no"

        def answer():
            results = {"uri": dbus.String(uri, variant_level=1)} if uri else {}
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        if respond:
            GLib.timeout_add(5, answer)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == "org.freedesktop.portal.Screenshot" and name == "version":
            return dbus.UInt32(2, variant_level=1)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.InvalidArgs")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus) if "--without-screenshot" in sys.argv else ScreenshotPortal(bus)
    Control(bus, portal)
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)  # noqa: F841 (held for the run)
    if "--permission-store" in sys.argv:
        PermissionStore(bus, portal)
        store = dbus.service.BusName("org.freedesktop.impl.portal.PermissionStore", bus,  # noqa: F841
                                     do_not_queue=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
