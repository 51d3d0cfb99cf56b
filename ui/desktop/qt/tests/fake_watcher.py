#!/usr/bin/python3
# A StatusNotifierWatcher with a host, for tests: records registered items and counts the
# signals that tray items and their menus send.
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
        self.signals = 0

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append(str(service))

    @dbus.service.method(WATCHER, out_signature="asu")
    def Stats(self):
        return dbus.Array(self.items, signature="s"), dbus.UInt32(self.signals)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"IsStatusNotifierHostRegistered": True,
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "ProtocolVersion": dbus.Int32(0)}

    def count(self, *args, **kwargs):
        self.signals += 1


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
watcher = Watcher(bus)
for iface in ("org.kde.StatusNotifierItem", "com.canonical.dbusmenu"):
    bus.add_signal_receiver(watcher.count, dbus_interface=iface)
name = dbus.service.BusName(WATCHER, bus)
GLib.MainLoop().run()
