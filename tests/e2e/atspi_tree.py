#!/usr/bin/python3
"""Prints, as JSON, what a screen reader finds in the program's window: every dialog, alert and
push button of its accessibility tree (AT-SPI, as Orca reads it), each with its name and, for a
dialog, its description. The program is found by the application name given as the argument.

With --native-dialogs, only the program's own GTK dialogs are read (the page's document is left
alone: it cannot answer while the page waits for such a dialog), and each push button comes with
the key that presses it."""
import json
import sys

import pyatspi

ROLES = {pyatspi.ROLE_DIALOG: "dialog", pyatspi.ROLE_ALERT: "alert", pyatspi.ROLE_PUSH_BUTTON: "push button"}


def key_of(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return ""
    return next((action.getKeyBinding(i) for i in range(action.nActions) if action.getKeyBinding(i)), "")


def walk(node, found, with_keys, depth=0):
    if node is None or depth > 60:
        return
    role = node.getRole()
    if role in ROLES:
        entry = {"role": ROLES[role], "name": node.name}
        if role != pyatspi.ROLE_PUSH_BUTTON:
            entry["description"] = node.description
        elif with_keys:
            entry["key"] = key_of(node)
        found.append(entry)
    for index in range(node.childCount):
        walk(node.getChildAtIndex(index), found, with_keys, depth + 1)


def main():
    wanted = sys.argv[1]
    native_dialogs = "--native-dialogs" in sys.argv[2:]
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    app = next((a for a in apps if a is not None and a.name == wanted), None)
    found = []
    if app is not None and native_dialogs:
        for index in range(app.childCount):
            window = app.getChildAtIndex(index)
            if window is not None and window.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
                walk(window, found, True)
    elif app is not None:
        walk(app, found, False)
    print(json.dumps({"app": app is not None, "found": found}))


main()
