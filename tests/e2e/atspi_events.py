#!/usr/bin/python3
"""Prints, one JSON line each, what a screen reader is told by the program's window as it happens
(AT-SPI events, as Orca receives them): a line added to a live region (with the region's
politeness and role and the line's text), and the focus moving (the focused object's role and
name). Runs until its standard input ends; the program is found by the application name given as the
argument. A first line {"ready": true} says the listener is registered."""
import json
import os
import sys
import threading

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


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return node.name or ""


def on_event(event):
    source = event.source
    if source is None or not of_app(source):
        return
    if event.type.startswith("object:children-changed:add"):
        # A line added to a live region: what a screen reader speaks of it is its text.
        attrs = attributes(source)
        if "live" not in attrs or event.any_data is None:
            return
        emit({"event": "live", "politeness": attrs["live"], "role": source.getRoleName(), "text": text_of(event.any_data)})
    elif event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
        emit({"event": "focus", "role": source.getRoleName(), "name": source.name})


# The engine builds a page's accessibility tree, and reports its changes, once an assistive
# technology has read it: the tree is walked once, as a screen reader does when it starts.
def walk(node, depth=0):
    if node is None or depth > 60:
        return
    for index in range(node.childCount):
        walk(node.getChildAtIndex(index), depth + 1)


# The test holds this process's standard input open: once it ends (or the test's process is gone),
# so does the listener, never outliving its test.
def end_with_input():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_with_input, daemon=True).start()
pyatspi.Registry.registerEventListener(on_event, "object:children-changed:add", "object:state-changed:focused")
desktop = pyatspi.Registry.getDesktop(0)
for index in range(desktop.childCount):
    app = desktop.getChildAtIndex(index)
    if app is not None and app.name == WANTED:
        walk(app)
emit({"ready": True})
pyatspi.Registry.start()
