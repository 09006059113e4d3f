#!/usr/bin/python3
"""A desktop program to drag files from, as a file manager offers them: a small GTK window at the
given place of the screen whose label is a drag source of the files given, as a URI list
(text/uri-list, file:// URIs). It prints "ready" once its window is on the screen, "begin" when a
drag starts and "end" when it is over, each on a line of its own, so a test can drive it with the
X pointer and wait for each step.

Usage: drag_source.py X Y FILE..."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(word):
    print(word, flush=True)


def main():
    x, y = int(sys.argv[1]), int(sys.argv[2])
    uris = [GLib.filename_to_uri(path, None) for path in sys.argv[3:]]

    window = Gtk.Window(title="Vyk test drag source")
    window.set_default_size(160, 80)
    source = Gtk.EventBox()
    source.add(Gtk.Label(label="Files to drag"))
    window.add(source)
    source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                           Gdk.DragAction.COPY)
    source.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    source.connect("drag-begin", lambda *_: say("begin"))
    source.connect("drag-end", lambda *_: say("end"))
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: say("ready"))
    # Xvfb has no window manager: the window goes where it is put.
    window.move(x, y)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
