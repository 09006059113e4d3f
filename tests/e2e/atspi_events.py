#!/usr/bin/python3
"""Prints, one JSON line each, what a screen reader is told by the program's window as it happens
(AT-SPI events, as Orca receives them): text inserted into a live region (with its politeness,
the region's role and the inserted text), and the focus moving (the focused object's role and
name). Runs until it is ended; the program is found by the application name given as the
argument. A first line {"ready": true} says the listener is registered."""
import json
import sys

import pyatspi

WANTED = sys.argv[1]


def emit(entry):
    sys.stdout.write(json.dumps(entry) + "\n")
    sys.stdout.flush()


def of_app(source):
    try:
        return source.getApplication().name == WANTED
    except Exception:
        return False


def attributes(node):
    try:
        return dict(item.split(":", 1) for item in node.getAttributes() if ":" in item)
    except Exception:
        return {}


# The live region an object sits in: the nearest ancestor (or itself) that declares one.
def live_region(node):
    for _ in range(40):
        if node is None:
            return None, None
        attrs = attributes(node)
        if "live" in attrs or "container-live" in attrs:
            region = node
            while region is not None and "live" not in attributes(region):
                region = region.parent
            return attrs.get("container-live", attrs.get("live")), region or node
        node = node.parent
    return None, None


def on_event(event):
    source = event.source
    if source is None or not of_app(source):
        return
    if event.type.startswith("object:text-changed:insert"):
        politeness, region = live_region(source)
        if politeness is None:
            return
        emit({"event": "live", "politeness": politeness, "role": region.getRoleName(), "text": str(event.any_data)})
    elif event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
        emit({"event": "focus", "role": source.getRoleName(), "name": source.name})


pyatspi.Registry.registerEventListener(on_event, "object:text-changed:insert", "object:state-changed:focused")
emit({"ready": True})
pyatspi.Registry.start()
