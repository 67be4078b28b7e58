# Reads the accessibility tree of one process as a screen reader does, over the session's
# accessibility bus, and prints one line per element: role, name, value, and "focused" when it holds
# the keyboard focus. Usage: atspi_tree.py PID
import sys

import pyatspi


def value_of(acc):
    try:
        v = acc.queryValue()
        return "%g/%g" % (v.currentValue, v.maximumValue)
    except NotImplementedError:
        return ""
    except Exception:
        return ""


def walk(acc, depth=0):
    if depth > 40:
        return
    try:
        states = acc.getState()
        focused = states.contains(pyatspi.STATE_FOCUSED)
        showing = states.contains(pyatspi.STATE_SHOWING)
        print("%s\t%s\t%s\t%s" % (acc.getRoleName(), acc.name.replace("\t", " "), value_of(acc),
                                  "focused" if focused else ("showing" if showing else "")))
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1)
    except Exception as e:  # an element that went away while being read
        print("gone\t%s\t\t" % e)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            walk(app)
            return 0
    return 1


sys.exit(main())
