#!/usr/bin/python3
"""What the program asked of the compositor, from libwayland's client trace
(WAYLAND_DEBUG=1): wayland_trace.py TRACE APP_ID MAIN_TITLE OWNED_TITLE...

Every window shown must have been exactly one xdg_toplevel, in the order given: the
main window's first, titled MAIN_TITLE, then one titled each OWNED_TITLE, in the order
they were opened; each says APP_ID as its app_id, and each owned one names the main
window's toplevel as its parent while that toplevel is still alive. Prints one line per
check and exits 1 if any failed."""

import re
import sys

sys.dont_write_bytecode = True  # the probe lies in the source tree, which a test leaves as it was
import atspi_probe  # noqa: E402
from atspi_probe import check  # noqa: E402

# A request as libwayland prints it. Debian 12's prints "xdg_toplevel@19"; later ones
# put the queue's name in braces before the arrow and write "#" for "@".
REQUEST = re.compile(
    r"^\[\s*[\d.]+\]\s+(?:\{[^}]*\}\s+)?->\s+(\w+)[@#](\d+)\.(\w+)\((.*)\)\s*$")
OBJECT = re.compile(r"^(?:new id )?(\w+)[@#](\d+)$")


def toplevels(lines):
    """Each xdg_toplevel made, in order: its object id, title, app_id, the parents it was
    given (None for nil, else the index of that toplevel in the list), and whether it
    was destroyed. An id freed by a destroy names the next object made with it."""
    made = []
    alive = {}  # object id -> index in made
    for line in lines:
        request = REQUEST.match(line)
        if request is None:
            continue
        interface, number, name, args = request.groups()
        if interface == "xdg_surface" and name == "get_toplevel":
            made_id = OBJECT.match(args)
            if made_id is not None:
                alive[made_id.group(2)] = len(made)
                made.append({"id": made_id.group(2), "title": None, "app_id": None,
                             "parents": [], "destroyed": False})
            continue
        if interface != "xdg_toplevel" or number not in alive:
            continue
        top = made[alive[number]]
        if name in ("set_title", "set_app_id"):
            text = re.fullmatch(r'"(.*)"', args)
            top[name[4:]] = text.group(1) if text else args
        elif name == "set_parent":
            parent = OBJECT.match(args)
            top["parents"].append(alive.get(parent.group(2)) if parent else None)
        elif name == "destroy":
            top["destroyed"] = True
            del alive[number]
    return made


def main():
    trace, app_id, main_title, owned = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with open(trace, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    check("the program spoke Wayland", any(REQUEST.match(line) for line in lines),
          f"{len(lines)} lines in {trace}")
    made = toplevels(lines)
    titles = [top["title"] for top in made]
    check("one xdg_toplevel for each window shown, in the order they were opened",
          titles == [main_title] + owned, f"{titles} against {[main_title] + owned}")
    for top in made:
        check(f'the toplevel "{top["title"]}" says app_id "{app_id}"',
              top["app_id"] == app_id, str(top["app_id"]))
    if made:
        main_window = made[0]
        check("the main window has no parent", all(p is None for p in main_window["parents"]),
              str(main_window["parents"]))
        for top in made[1:]:
            # The last parent set is the one the compositor keeps.
            check(f'the toplevel "{top["title"]}" is the main window\'s child',
                  top["parents"][-1:] == [0],
                  f'parents {top["parents"]}, main window xdg_toplevel {main_window["id"]}')
    return 1 if atspi_probe.failures else 0


if __name__ == "__main__":
    sys.exit(main())
