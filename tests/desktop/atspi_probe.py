#!/usr/bin/python3
"""Reads the running program over AT-SPI as a screen reader does, and works it the same
way: atspi_probe.py ROWS DESCRIPTION.

The main window must be a frame named "Tavnik 1.0"; its action bar a menu bar holding
Edit (Add, Delete, Change, a separator, Purge, a separator, Follow changes) and Help
(About); the list a table named
"ARP cache" beside a label of that title, with ROWS rows under the six column headings;
every cell of its first row described by a text that the regular expression DESCRIPTION
matches in full.
Add, pressed through its action, must open a dialog named "Add ARP entry"; About, from
the Help menu, a dialog named "Tavnik 1.0"; Delete an alert named by its caption that
holds its question.
Each is closed through its own button. Last, Edit opened through its action must show
Follow changes as a check menu item, checked (the program follows by default), and keep
it checked when it is pressed twice (off and on again: the check is the program's, which
a menu keeps while open). Exit then ends the program. Prints one line per check and exits
1 if any failed, 2 if the program never appeared."""

import re
import sys
import time

import pyatspi

WAIT_SECONDS = 30
HEADINGS = ["IP address", "MAC address", "Completed", "Permanent", "Public", "Last used"]

failures = 0


def check(what, ok, detail=""):
    global failures
    if ok:
        print(f"ok: {what}")
    else:
        failures += 1
        print(f"FAILED: {what}{': ' + detail if detail else ''}")
    return ok


def wait_for(find, seconds=WAIT_SECONDS):
    """What find() gives once it gives something, or None."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = find()
        except Exception:  # an object gone under us while looking: look again
            found = None
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def children(acc):
    return [acc.getChildAtIndex(i) for i in range(acc.childCount)] if acc else []


def descendants(acc, depth=8):
    for child in children(acc):
        if child is None:
            continue
        yield child
        if depth > 0:
            yield from descendants(child, depth - 1)


# Roles are compared by pyatspi's constants: the names AT-SPI gives them change between
# releases (Debian 13's calls a push button "button").
def find(acc, role, name=None):
    for child in descendants(acc):
        if child.getRole() == role and (name is None or child.name == name):
            return child
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == "tavnik" and app.childCount > 0:
            return app
    return None


def windows(app):
    """The application's windows as a screen reader lists them, to show what was found."""
    return [(w.getRole().value_name, w.name) for w in children(app) if w is not None]


def top_level(app, role, name):
    for window in children(app):
        if window is not None and window.getRole() == role and window.name == name:
            return window
    return None


def opens_and_closes(app, what, title, button):
    """What was pressed opens a dialog called title, and its button closes it."""
    dialog = wait_for(lambda: top_level(app, pyatspi.ROLE_DIALOG, title))
    check(f'{what} opens a dialog named "{title}"', dialog is not None, str(windows(app)))
    if dialog is not None:
        press(find(dialog, pyatspi.ROLE_PUSH_BUTTON, button))
        check(f"{button} closes it",
              wait_for(lambda: top_level(app, pyatspi.ROLE_DIALOG, title) is None or None))


def enabled(acc):
    return acc.getState().contains(pyatspi.STATE_ENABLED)


def press(acc):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "click", "Toggle"):
        if wanted in names:
            return action.doAction(names.index(wanted))
    return action.doAction(0)


def main():
    rows = int(sys.argv[1])
    description = sys.argv[2]
    app = wait_for(application)
    if app is None:
        print("FAILED: the program never showed up on the accessibility bus")
        return 2

    frame = wait_for(lambda: top_level(app, pyatspi.ROLE_FRAME, "Tavnik 1.0"))
    if not check('the main window is a frame named "Tavnik 1.0"', frame is not None,
                 str(windows(app))):
        return 1

    inner = [c.name for c in descendants(frame)
             if c.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG)]
    check("no window role inside the main window", inner == [], str(inner))

    # ---- the action bar and its two menus ----
    bar = find(frame, pyatspi.ROLE_MENU_BAR)
    entries = [c.name for c in children(bar)]
    check("the action bar shows Edit and Help", entries == ["Edit", "Help"], str(entries))
    menus = {c.name: find(c, pyatspi.ROLE_POPUP_MENU) for c in children(bar)}
    want = {"Edit": ["Add", "Delete", "Change", "", "Purge", "", "Follow changes"],
            "Help": ["About"]}
    for name, items in want.items():
        got = [i.name for i in children(menus.get(name))]
        check(f"the {name} menu holds {items}", got == items, str(got))

    # ---- the list ----
    table = find(frame, pyatspi.ROLE_TABLE, "ARP cache")
    check('the list is a table named "ARP cache"', table is not None)
    check('the list\'s title "ARP cache" is a label',
          find(frame, pyatspi.ROLE_LABEL, "ARP cache") is not None)
    if table is not None:
        cells = table.queryTable()
        loaded = wait_for(lambda: cells.nRows == rows or None)
        check(f"the list reports {rows} rows", loaded is not None, f"{cells.nRows} rows")
        headings = [cells.getColumnHeader(c).name for c in range(cells.nColumns)]
        check("the list reports its six column headings", headings == HEADINGS, str(headings))
        first = cells.getAccessibleAt(0, 0)
        check("its first cell is the first entry's address",
              first is not None and first.name == "192.0.2.10", first.name if first else "none")
        said = [cell.description if cell else None
                for cell in (cells.getAccessibleAt(0, c) for c in range(cells.nColumns))]
        check("every cell of the first row describes its entry",
              all(re.fullmatch(description, text or "") for text in said),
              f"{said} against {description!r}")

    buttons = {b.name: b for b in descendants(frame) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON}
    add = buttons.get("Add")
    if not check("Add becomes enabled once the first refresh is done",
                 add is not None and wait_for(lambda: enabled(add) or None) is not None):
        return 1

    # ---- the entry dialog ----
    press(add)
    opens_and_closes(app, "Add", "Add ARP entry", "Cancel")

    # ---- the About box ----
    wait_for(lambda: enabled(add) or None)  # the refresh after the dialog
    about = next((i for i in children(menus.get("Help")) if i.name == "About"), None)
    if check("the Help menu's About item can be pressed", about is not None):
        press(about)
        opens_and_closes(app, "About", "Tavnik 1.0", "OK")

    # ---- a message box ----
    question = "Do you want to delete ARP entry 192.0.2.10?"
    press(buttons["Delete"])
    alert = wait_for(lambda: next((w for w in children(app)
                                   if w is not None and w.getRole() == pyatspi.ROLE_ALERT), None))
    check("Delete asks in an alert", alert is not None, str(windows(app)))
    if alert is not None:
        # A screen reader speaks an alert's name, then the text it holds.
        check("the alert is named by its caption", alert.name == "Tavnik 1.0", alert.name)
        check("the alert holds its question as a label",
              find(alert, pyatspi.ROLE_LABEL, question) is not None)
        press(find(alert, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
        check("Cancel closes it", wait_for(
            lambda: all(w is None or w.getRole() != pyatspi.ROLE_ALERT
                        for w in children(app)) or None))

    check_follow_item(bar, menus.get("Edit"))

    press(buttons["Exit"])
    return 1 if failures else 0


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def check_follow_item(bar, edit):
    """Follow changes, in the Edit menu as it opens: the program's rule checks it then.
    Qt 6.4 gives a checkable menu item the menu item's role and, checked, STATE_CHECKED;
    later bridges may give it the check menu item's role."""
    entry = next((c for c in children(bar) if c.name == "Edit"), None)
    if not check("the Edit menu and its entry are there", entry is not None and edit is not None):
        return
    entry.queryAction().doAction(0)
    check("Edit opens through its action", wait_for(lambda: showing(edit) or None) is not None)
    follow = children(edit)[-1] if edit.childCount else None
    if not check('the Edit menu ends with "Follow changes"',
                 follow is not None and follow.name == "Follow changes"):
        return
    role = follow.getRole()
    print(f"note: Follow changes has the role {role.value_nick}, states "
          f"{sorted(s.value_nick for s in follow.getState().getStates())}")
    check("Follow changes is a check menu item or a menu item",
          role in (pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_MENU_ITEM), role.value_nick)
    check("Follow changes is enabled", enabled(follow))
    check("Follow changes shows checked: the program follows",
          wait_for(lambda: follow.getState().contains(pyatspi.STATE_CHECKED) or None,
                   seconds=5) is not None)
    for turn in ("off", "on again"):
        press(follow)
        time.sleep(0.3)  # the command is posted, and handled meanwhile
        check(f"pressed ({turn}), it stays checked while the menu is open",
              follow.getState().contains(pyatspi.STATE_CHECKED))


if __name__ == "__main__":
    sys.exit(main())
