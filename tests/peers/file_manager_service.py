#!/usr/bin/python3
"""A desktop file manager's bus service for the client's tests.

Run inside a private session bus (dbus-run-session). Owns org.freedesktop.FileManager1 unless
--no-own is given, answers ShowItems(uris, startup id) and appends one line per call to the
record file: the URIs joined by a blank, a tab, and the startup id. Writes the bus address to
the address file once it is ready, and ends after --seconds or when stdin closes.
"""
import argparse
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowFolders">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address-file", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--no-own", action="store_true")
    parser.add_argument("--seconds", type=int, default=120)
    args = parser.parse_args()

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        uris, startup = parameters.unpack()
        with open(args.record, "a", encoding="utf-8") as record:
            record.write("%s %s\t%s\n" % (method, " ".join(uris), startup))
        invocation.return_value(None)

    def ready():
        tmp = args.address_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as out:
            out.write(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        os.rename(tmp, args.address_file)

    if args.no_own:
        ready()
    else:
        bus.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call)
        Gio.bus_own_name_on_connection(bus, "org.freedesktop.FileManager1",
                                       Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: ready(), lambda *a: loop.quit())

    GLib.timeout_add_seconds(args.seconds, loop.quit)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN,
                      lambda *a: (loop.quit(), False)[1])
    loop.run()


if __name__ == "__main__":
    main()
