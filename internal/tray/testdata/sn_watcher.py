#!/usr/bin/python3
# A minimal status-notifier watcher and host for the tray's test, on the
# session bus of DBUS_SESSION_BUS_ADDRESS. It prints "ready" once it owns
# the watcher's name, "registered <bus> <path>" when an item registers,
# "labels <a>|<b>|..." with the item's menu labels in order, and "clicked <id>"
# after it sent a click on the item labelled argv[1]. It ends after that, or
# with "timeout" after 20 s.
import sys

from gi.repository import Gio, GLib

WANTED = sys.argv[1]
NAME = "org.kde.StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

loop = GLib.MainLoop()
items = []


def say(*words):
    print(*words, flush=True)


def labels_of(layout, out):
    ident, props, children = layout
    if ident != 0 and props.get("type", "standard") != "separator":
        out.append((ident, props.get("label", "")))
    for child in children:
        labels_of(child, out)


def click(conn, bus, path, tries):
    menu = conn.call_sync(bus, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                          None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    _, layout = conn.call_sync(bus, menu, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), None,
                               Gio.DBusCallFlags.NONE, 5000, None).unpack()
    found = []
    labels_of(layout, found)
    target = [i for i, label in found if label == WANTED]
    if not target:
        if tries > 0:
            GLib.timeout_add(100, click, conn, bus, path, tries - 1)
        return False
    say("labels", "|".join(label for _, label in found))
    conn.call_sync(bus, menu, "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (target[0], "clicked", GLib.Variant("i", 0), 0)),
                   None, Gio.DBusCallFlags.NONE, 5000, None)
    say("clicked", target[0])
    loop.quit()
    return False


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        bus, obj = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(bus + obj)
        invocation.return_value(None)
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                         GLib.Variant("(s)", (bus + obj,)))
        say("registered", bus, obj)
        GLib.idle_add(click, conn, bus, obj, 100)
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)
    Gio.bus_own_name_on_connection(conn, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: say("ready"), lambda *a: say("lost"))

    def give_up():
        say("timeout")
        loop.quit()
        return False

    GLib.timeout_add_seconds(20, give_up)
    loop.run()


main()
