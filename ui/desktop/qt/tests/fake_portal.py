#!/usr/bin/python3
# A desktop portal for tests:
# - FileChooser: OpenFile and SaveFile answer at once with a fixed choice, or as cancelled when the
#   title is "cancel"; the last options are kept.
# - Print: PreparePrint answers with a token, as cancelled for the title "cancel", and fails for a
#   title that begins with "fail"; Print reads the descriptor it is given, and refuses for the
#   title "refuse". What each printed file held (its first bytes, its mode, whether it had a name)
#   is kept.
# - OpenURI (absent with --no-openuri): OpenFile keeps the same of the file it is given; OpenURI
#   keeps its parent window and address and opens nothing.
import os
import stat
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

CHOOSER = "org.freedesktop.portal.FileChooser"
PRINT = "org.freedesktop.portal.Print"
OPENURI = "org.freedesktop.portal.OpenURI"
WITH_OPENURI = "--no-openuri" not in sys.argv


def describe(fd):
    """The first bytes of a passed file, its mode, and its path (empty when it has no name)."""
    fd = fd.take()
    mode = stat.S_IMODE(os.fstat(fd).st_mode)
    head = os.pread(fd, 4, 0).decode("latin-1")
    path = os.readlink("/proc/self/fd/%d" % fd)
    os.close(fd)
    return "%s %o %s" % (head, mode, path)


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


# The two OpenFile methods share a name; dbus-python finds each by its interface along the MRO.
class OpenUri(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.opened = []

    @dbus.service.method(OPENURI, in_signature="sha{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, fd, options, sender=None):
        if not WITH_OPENURI:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownMethod")
        self.opened.append(describe(fd))
        return dbus.ObjectPath("/org/freedesktop/portal/desktop/request/x/y")


class Portal(OpenUri):
    def __init__(self, bus):
        super().__init__(bus)
        self.bus = bus
        self.last = ""
        self.uri_opened = ""
        self.printed = []
        self.tokens = 0

    def request(self, sender, options):
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), options["handle_token"])
        return Request(self.bus, path), dbus.ObjectPath(path)

    def later(self, req, code, results):
        GLib.timeout_add(20, lambda: req.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv")) and False)

    @dbus.service.method(PRINT, in_signature="ssa{sv}a{sv}a{sv}", out_signature="o", sender_keyword="sender")
    def PreparePrint(self, parent, title, settings, page_setup, options, sender=None):
        if title.startswith("fail"):
            raise dbus.exceptions.DBusException("no print dialog here", name="org.freedesktop.DBus.Error.Failed")
        self.last = "parent=%s title=%s" % (parent, title)
        req, path = self.request(sender, options)
        if title == "cancel":
            self.later(req, 1, {})
        else:
            self.tokens += 1
            self.later(req, 0, {"settings": dbus.Dictionary({}, signature="sv"),
                                "page-setup": dbus.Dictionary({}, signature="sv"),
                                "token": dbus.UInt32(self.tokens)})
        return path

    @dbus.service.method(PRINT, in_signature="ssha{sv}", out_signature="o", sender_keyword="sender")
    def Print(self, parent, title, fd, options, sender=None):
        self.printed.append("%s token=%d" % (describe(fd), options.get("token", 0)))
        req, path = self.request(sender, options)
        self.later(req, 2 if title == "refuse" else 0, {})
        return path

    @dbus.service.method("org.tovarn.Test", out_signature="as")
    def Printed(self):
        return self.printed

    @dbus.service.method("org.tovarn.Test", out_signature="as")
    def Opened(self):
        return self.opened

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
        if not WITH_OPENURI:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownMethod")
        self.uri_opened = parent + " " + uri
        return dbus.ObjectPath("/org/freedesktop/portal/desktop/request/open")

    @dbus.service.method("org.tovarn.Test", out_signature="s")
    def LastOpened(self):
        return self.uri_opened

    @dbus.service.method("org.tovarn.Test", out_signature="s")
    def LastOptions(self):
        return self.last

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface not in (CHOOSER, PRINT, OPENURI) or name != "version":
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.UInt32(3)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
GLib.MainLoop().run()
