#!/usr/bin/python3
"""Prints, as JSON, what a screen reader finds in the program's window: every dialog, alert and
push button of its accessibility tree (AT-SPI, as Orca reads it), each with its name and, for a
dialog, its description. The program is found by the application name given as the argument."""
import json
import sys

import pyatspi

ROLES = {pyatspi.ROLE_DIALOG: "dialog", pyatspi.ROLE_ALERT: "alert", pyatspi.ROLE_PUSH_BUTTON: "push button"}


def walk(node, found, depth=0):
    if node is None or depth > 60:
        return
    role = node.getRole()
    if role in ROLES:
        entry = {"role": ROLES[role], "name": node.name}
        if role != pyatspi.ROLE_PUSH_BUTTON:
            entry["description"] = node.description
        found.append(entry)
    for index in range(node.childCount):
        walk(node.getChildAtIndex(index), found, depth + 1)


def main():
    wanted = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    app = next((a for a in apps if a is not None and a.name == wanted), None)
    found = []
    if app is not None:
        walk(app, found)
    print(json.dumps({"app": app is not None, "found": found}))


main()
