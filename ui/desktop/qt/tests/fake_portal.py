#!/usr/bin/python3
# A desktop portal with only a FileChooser and OpenURI, for tests: OpenFile and SaveFile answer at
# once with a fixed choice, or as cancelled when the title is "cancel"; the last options are kept.
# OpenURI keeps its parent window and address and opens nothing.
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

CHOOSER = "org.freedesktop.portal.FileChooser"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.last = ""
        self.opened = ""

    def answer(self, sender, title, options):
        self.last = repr(options)
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), options["handle_token"])
        req = Request(self.bus, path)
        if title == "cancel":
            GLib.timeout_add(20, lambda: req.Response(dbus.UInt32(1), dbus.Dictionary({}, signature="sv")) and False)
        else:
            uris = dbus.Array(["file:///tmp/a%20b.md"], signature="s")
            GLib.timeout_add(20, lambda: req.Response(dbus.UInt32(0), dbus.Dictionary({"uris": uris}, signature="sv")) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        return self.answer(sender, title, options)

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender=None):
        return self.answer(sender, title, options)

    @dbus.service.method("org.freedesktop.portal.OpenURI", in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenURI(self, parent, uri, options, sender=None):
        self.opened = parent + " " + uri
        return dbus.ObjectPath("/org/freedesktop/portal/desktop/request/open")

    @dbus.service.method("org.tovarn.Test", out_signature="s")
    def LastOpened(self):
        return self.opened

    @dbus.service.method("org.tovarn.Test", out_signature="s")
    def LastOptions(self):
        return self.last

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != CHOOSER or name != "version":
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.UInt32(3)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
GLib.MainLoop().run()
