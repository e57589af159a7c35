"""The tray icon of the real program, as a user and the desktop's notification area see it: docked in
trayer (the XEmbed system tray) when no StatusNotifierWatcher is on the session bus, and registered as
a StatusNotifierItem with a (fake) watcher when one is. Clicks bring a hidden main window back, the
right button opens the tray menu, and "Sair" ends the program."""

import os
import re
import subprocess
import threading
import time
from pathlib import Path

from harness import (Failure, check, close_with_alt_f4, focused, find_windows, key, pixels, run, say, wait_for_window, wait_until,
                     viewable, window_info, window_property)

TITLE = "Tavolix"
APP_CLASS = "pt.tavolix.desktop"  # the program names its windows after its identifier
ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
PROBE = os.environ.get("TAVOLIX_E2E_TRAY_PROBE", "")
PROBE_CLASS = "pt.tavolix.trayprobe"  # the probe's identifier


# ---------------------------------------------------------------------------------------- helpers

def stays(probe, what, seconds=1.5):
    """`probe` stays true for `seconds` (for what must not happen after a click)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not probe():
            raise Failure(f"{what}: it changed")
        time.sleep(0.1)
    check(True, what)


mapped = viewable


def hide_main_window(wid):
    """A close request on the main window (Alt+F4) hides it; the window stays."""
    close_with_alt_f4(wid, "the main window")
    check(window_info(wid) is not None, "the main window is hidden, not destroyed")


def popup_menus(app_class=APP_CLASS, kind_name="POPUP_MENU"):
    """The program's pop-up menus on screen (or other pop-ups, by their window type): mapped windows
    right under the root of its class whose type is a pop-up menu, as (id, x, y, width, height)."""
    out = []
    tree = run(["xwininfo", "-root", "-children"]).stdout
    for line in tree.splitlines():
        m = re.match(r'^\s+(0x[0-9a-f]+) .*\("([^"]*)" "[^"]*"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
        if not m or m.group(2) != app_class:
            continue
        wid = int(m.group(1), 16)
        kind = window_property(wid, "_NET_WM_WINDOW_TYPE") or ""
        if f"_NET_WM_WINDOW_TYPE_{kind_name}" in kind and mapped(wid):
            info = window_info(wid)
            out.append((wid, info["x"], info["y"], info["width"], info["height"]))
    return out


def no_menu():
    return not popup_menus()


def text_rows(shot, menu):
    """The bands of rows of the menu's screenshot that hold text (dark pixels on the light menu), each
    as (top, bottom, leftmost text column, rightmost text column)."""
    _, x, y, w, h = menu
    got = pixels(shot, x, y, w, h)
    dark = {}
    for (px, py), rgb in got.items():
        if sum(rgb) < 300:
            dark.setdefault(py, []).append(px)
    bands = []
    for row in sorted(dark):
        if bands and row - bands[-1][1] <= 2:
            top, _, left, right = bands[-1]
            bands[-1] = (top, row, min(left, min(dark[row])), max(right, max(dark[row])))
        else:
            bands.append((row, row, min(dark[row]), max(dark[row])))
    return bands


def overlaps(a, b):
    """Two windows, as (id, x, y, width, height), share some of the screen."""
    return a[1] < b[1] + b[3] and b[1] < a[1] + a[3] and a[2] < b[2] + b[4] and b[2] < a[2] + a[4]


def painted_rows(session, menu, name, app_class=APP_CLASS):
    """The menu's two text rows once the menu is painted (a mapped menu may not be drawn yet). On a
    busy machine the icon's tooltip, due since the pointer came onto the icon to click it, can show
    over the menu; the hand then moves off the icon, as a user's does on the way to the menu, and
    the tooltip goes."""
    _, x, y, width, _ = menu

    def covered():
        return [t for t in popup_menus(app_class, "TOOLTIP") if overlaps(t, menu)]

    def two_rows():
        if covered():
            run(["xdotool", "mousemove", str(x + width + 40), str(max(y - 40, 0))])
            return None
        rows = text_rows(session.screenshot(name), menu)
        return rows if len(rows) == 2 and not covered() else None

    rows = wait_until(two_rows, "the menu to be painted with two entries", 15, 0.3)
    check(True, "the menu shows two entries")
    return rows


def check_menu_at(session, menu, x, y, name="tray-menu"):
    """The tray menu, its bottom-left corner at the pointer, lists a long entry ("Mostrar Tavolix")
    above a short one ("Sair")."""
    _, mx, my, mw, mh = menu
    check(abs(mx - x) <= 2 and abs(my + mh - y) <= 2,
          f"the tray menu opens with its bottom-left corner at the pointer ({x}, {y})", menu)
    rows = painted_rows(session, menu, name)
    widths = [right - left + 1 for (_, _, left, right) in rows]
    check(widths[0] > 2 * widths[1],
          'the upper entry is the long "Mostrar Tavolix", the lower the short "Sair"', widths)
    return rows


def choose(rows, index):
    """Clicks the middle of the menu's text row `index`."""
    top, bottom, left, right = rows[index]
    run(["xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2), "click", "1"])


class LineReader:
    """Collects the lines a helper process writes, in a thread, so a test can wait for them."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append(raw.rstrip("\n"))

    def matching(self, prefix):
        with self.lock:
            return [l for l in self.lines if l.startswith(prefix)]


# --------------------------------------------------------------------------------- XEmbed (trayer)

def start_trayer(session):
    """trayer docked at the bottom-left corner of the screen; its panel window."""
    session.trayer = session.start_helper(["trayer", "--edge", "bottom", "--align", "left", "--widthtype", "request",
                          "--height", "24", "--expand", "false", "--transparent", "false", "--SetDockType", "true"],
                         "trayer")
    return wait_until(lambda: [int(w) for w in run(["xdotool", "search", "--onlyvisible", "--name", "^panel$"],
                                                   check_rc=False).stdout.split()],
                      "trayer's panel to be on screen", 20)[0]


def docked_icon(panel, app_class=APP_CLASS):
    """The program's icon window inside trayer's panel (x, y, width, height), or None."""
    tree = run(["xwininfo", "-tree", "-id", str(panel)], check_rc=False).stdout
    for line in tree.splitlines():
        m = re.match(r'^\s+(0x[0-9a-f]+) .*\("([^"]*)" "[^"]*"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if m and m.group(2) == app_class and mapped(int(m.group(1), 16)):
            return int(m.group(5)), int(m.group(6)), int(m.group(3)), int(m.group(4))
    return None


def icon_on_panel(panel, app_class=APP_CLASS):
    """The docked icon once it stands on the panel, where a user can click it: while trayer takes an
    icon in, its window may sit off the panel (at negative coordinates) for a moment."""
    icon = docked_icon(panel, app_class)
    return icon if icon is not None and icon[0] >= 0 and icon[1] >= 0 else None


def start_with_trayer(session):
    panel = start_trayer(session)
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    icon = wait_until(lambda: icon_on_panel(panel), "the program's icon docked in trayer", 30)
    check(icon[2] > 0 and icon[3] > 0, "the icon has a size in the tray", icon)
    return app, wid, panel, icon


def rest_on(icon, until, what):
    """The pointer comes to the icon's middle and stays there as a resting hand keeps it, moving by a
    pixel now and then (GTK asks for a tooltip when the pointer has moved over the icon and then
    paused for half a second; the pauses are long enough for a slow program to see them), until
    `until()` holds. The point it rests on last."""
    x, y = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2
    step = [0]

    def nudge():
        step[0] += 1
        run(["xdotool", "mousemove", "--sync", str(x - step[0] % 2), str(y)])
        return until()

    wait_until(nudge, what, 30, 2.0)
    return x - step[0] % 2, y


def click_icon(icon, button):
    # The X server takes the move and the click in order; no waiting for the move (xdotool's --sync
    # waits long when the pointer is there already).
    x, y = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2
    run(["xdotool", "mousemove", str(x), str(y), "click", str(button)])
    return x, y


def test_xembed_clicks(session):
    app, wid, panel, icon = start_with_trayer(session)
    # Resting on the icon shows its tooltip; that and leaving the icon again change nothing.
    hide_main_window(wid)
    rest_on(icon, lambda: popup_menus(kind_name="TOOLTIP"), "the icon's tooltip while the pointer rests on it")
    run(["xdotool", "mousemove", "--sync", "900", "500"])
    wait_until(lambda: not popup_menus(kind_name="TOOLTIP"), "the tooltip to go once the pointer has left", 15)
    stays(lambda: not mapped(wid), "resting on the icon and leaving it leave the main window hidden")
    for button, name in ((1, "left"), (2, "middle")):
        hide_main_window(wid)
        click_icon(icon, button)
        wait_until(lambda: mapped(wid), f"a {name} click on the icon to bring the main window back", 15)
        stays(no_menu, f"a {name} click opens no menu")

    hide_main_window(wid)
    x, y = click_icon(icon, 3)
    wait_until(lambda: mapped(wid), "a right click on the icon to bring the main window back", 15)
    menu = wait_until(popup_menus, "the tray menu to open on the right click", 15)[0]
    check_menu_at(session, menu, x, y, "tray-menu")
    key("Escape")
    wait_until(no_menu, "the menu to close on Escape", 10)
    check(app.running(), "the program keeps running")
    check(docked_icon(panel) is not None, "the icon stays in the tray")

    # A notification area that restarts gets the icon back.
    session.trayer.terminate()
    session.trayer.wait(10)
    panel = start_trayer(session)
    icon = wait_until(lambda: icon_on_panel(panel), "the icon to dock in the restarted tray", 30)
    hide_main_window(wid)
    click_icon(icon, 1)
    wait_until(lambda: mapped(wid), "a click on the docked-again icon to bring the main window back", 15)


def test_xembed_menu_and_quit(session):
    app, wid, panel, icon = start_with_trayer(session)
    x, y = click_icon(icon, 3)
    menu = wait_until(popup_menus, "the tray menu to open on the right click", 15)[0]
    rows = check_menu_at(session, menu, x, y, "tray-menu")
    # "Mostrar Tavolix": the menu closes and the main window is there, in front.
    choose(rows, 0)
    wait_until(no_menu, 'the menu to close after "Mostrar Tavolix"', 10)
    check(mapped(wid), "the main window is shown")
    check(app.running(), "the program keeps running")

    x, y = click_icon(icon, 3)
    menu = wait_until(popup_menus, "the tray menu to open again", 15)[0]
    rows = check_menu_at(session, menu, x, y, "tray-menu-again")
    choose(rows, 1)
    code = app.wait(30)
    check(code == 0, '"Sair" ends the program with exit code 0', f"exit code {code}")
    check(docked_icon(panel) is None, "the icon has left the tray")
    check("Error removing system tray icon" not in app.stderr(), "the icon was removed without an error",
          app.stderr()[-400:])


# ------------------------------------------------------------------------ StatusNotifierItem (D-Bus)

class FakeWatcher:
    """tray_fake_watcher: owns org.kde.StatusNotifierWatcher and prints what it is asked."""

    def __init__(self, session):
        self.session = session
        self.path = Path(os.environ.get("TAVOLIX_E2E_TRAY_WATCHER", ""))
        check(self.path.is_file(), "the fake StatusNotifierWatcher is built", self.path)
        self.start()

    def start(self):
        self.proc = subprocess.Popen([str(self.path)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.session.helpers.append(self.proc)  # ended with the session whatever happens
        self.reader = LineReader(self.proc)
        wait_until(lambda: self.reader.matching("READY"), "the fake StatusNotifierWatcher to own its name", 10)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)

    def registrations(self):
        return [dict(kv.split("=", 1) for kv in l.split()[1:]) for l in self.reader.matching("REGISTER ")]

    def gone(self):
        return [l.split("=", 1)[1] for l in self.reader.matching("GONE ")]


def item_call(sender, method, *args):
    return run(["gdbus", "call", "--session", "--dest", sender, "--object-path", ITEM_PATH, "--method",
                f"{ITEM_INTERFACE}.{method}", *map(str, args)], timeout=15)


def item_properties(sender):
    return run(["gdbus", "call", "--session", "--dest", sender, "--object-path", ITEM_PATH, "--method",
                "org.freedesktop.DBus.Properties.GetAll", ITEM_INTERFACE], timeout=15).stdout


def start_with_watcher(session):
    watcher = FakeWatcher(session)
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    registration = wait_until(watcher.registrations, "the program to register its StatusNotifierItem", 30)
    check(len(registration) == 1 and registration[0]["service"] == ITEM_PATH,
          f"one registration, naming the item's object path {ITEM_PATH}", registration)
    return watcher, app, wid, registration[0]["sender"]


def test_notifier_item(session):
    watcher, app, wid, sender = start_with_watcher(session)
    props = item_properties(sender)
    for name, value in (("Category", "'ApplicationStatus'"), ("Title", "'Tavolix'"), ("Status", "'Active'"),
                        ("ItemIsMenu", "false")):
        check(f"'{name}': <{value}>" in props, f"the item's {name} is {value}", props[:600])
    check(re.search(r"'Id': <'[^']+'>", props), "the item has an id", props[:600])
    check(re.search(r"'ToolTip': <\('', @a\(iiay\) \[\], 'Tavolix', ''\)>", props), 'the tooltip reads "Tavolix"',
          props[:800])
    m = re.search(r"'IconPixmap': <\[\(32, 32, \[([^\]]*)\]\)\]>", props)
    check(m, "the icon is one 32 x 32 pixmap", props[:400])
    count = len(m.group(1).split(","))
    check(count == 4096, "the pixmap holds 4096 bytes (ARGB32)", count)

    for method, name in (("Activate", "Activate (a left click)"),
                         ("SecondaryActivate", "SecondaryActivate (a middle click)")):
        hide_main_window(wid)
        item_call(sender, method, 700, 500)
        wait_until(lambda: mapped(wid), f"{name} to bring the main window back", 15)
        stays(no_menu, f"{name} opens no menu")

    hide_main_window(wid)
    item_call(sender, "ContextMenu", 900, 700)
    wait_until(lambda: mapped(wid), "ContextMenu (a right click) to bring the main window back", 15)
    menu = wait_until(popup_menus, "the tray menu to open at the point ContextMenu gave", 15)[0]
    check_menu_at(session, menu, 900, 700, "tray-menu")
    key("Escape")
    wait_until(no_menu, "the menu to close on Escape", 10)

    # A notification area that restarts: the item registers again with the new watcher.
    watcher.stop()
    watcher.start()
    again = wait_until(watcher.registrations, "the program to register again with the restarted watcher", 30)
    check(again[0]["sender"] == sender and again[0]["service"] == ITEM_PATH,
          "the same item registers again", again)
    check(app.running(), "the program keeps running")
    watcher.stop()


def test_notifier_item_menu_and_quit(session):
    watcher, app, wid, sender = start_with_watcher(session)
    item_call(sender, "ContextMenu", 800, 600)
    menu = wait_until(popup_menus, "the tray menu to open at the point ContextMenu gave", 15)[0]
    rows = check_menu_at(session, menu, 800, 600, "tray-menu")
    choose(rows, 1)
    code = app.wait(30)
    check(code == 0, '"Sair" ends the program with exit code 0', f"exit code {code}")
    wait_until(lambda: sender in watcher.gone(), "the item to leave the bus (the watcher drops it)", 10)
    check("Error removing system tray icon" not in app.stderr(), "the icon was removed without an error",
          app.stderr()[-400:])
    watcher.stop()


# ------------------------------------------------------------- a notification area that comes late

LATE = 3.0  # how long after the program the notification area starts (a late autostart)


def start_before_the_panel(session):
    """The program with no notification area yet; its main window closed (hidden), so that only the
    tray icon can bring it back."""
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    session.fixture.wait_for_request("/sign-in", timeout=45)

    # A start still under way can show the window again after the first Alt+F4: pressed again then.
    def hidden():
        if not mapped(wid):
            return True
        if focused(wid):
            key("alt+F4")
        return False

    wait_until(hidden, "the main window to be hidden after Alt+F4", 45, 2.0)
    stays(lambda: not mapped(wid), "the closed main window stays hidden")
    # The panel's late start is the case itself, not a wait for the program.
    time.sleep(LATE)
    return app, wid


def test_late_trayer(session):
    app, wid = start_before_the_panel(session)
    started = time.monotonic()
    panel = start_trayer(session)
    icon = wait_until(lambda: icon_on_panel(panel), "the icon to dock in the tray that started late", 30)
    say(f"the icon docked {time.monotonic() - started:.1f} s after the late tray was started")
    click_icon(icon, 1)
    wait_until(lambda: mapped(wid), "a click on the icon to bring the closed main window back", 15)

    # The tray goes and comes back.
    session.trayer.terminate()
    session.trayer.wait(10)
    hide_main_window(wid)
    started = time.monotonic()
    panel = start_trayer(session)
    icon = wait_until(lambda: icon_on_panel(panel), "the icon to dock in the tray that came back", 30)
    say(f"the icon docked again {time.monotonic() - started:.1f} s after the tray was started again")
    click_icon(icon, 1)
    wait_until(lambda: mapped(wid), "a click on the docked-again icon to bring the main window back", 15)
    check(app.running(), "the program keeps running")


def test_late_watcher(session):
    app, wid = start_before_the_panel(session)
    started = time.monotonic()
    watcher = FakeWatcher(session)
    registration = wait_until(watcher.registrations, "the program to register its item with the late watcher", 30)
    say(f"the item registered {time.monotonic() - started:.1f} s after the late watcher was started")
    check(len(registration) == 1 and registration[0]["service"] == ITEM_PATH,
          f"one registration, naming the item's object path {ITEM_PATH}", registration)
    check(re.search(r"'ToolTip': <\('', @a\(iiay\) \[\], 'Tavolix', ''\)>", item_properties(registration[0]["sender"])),
          "the item is the program's icon, its tooltip \"Tavolix\"")
    item_call(registration[0]["sender"], "Activate", 700, 500)
    wait_until(lambda: mapped(wid), "Activate (a click) on the item to bring the closed main window back", 15)

    # The watcher goes and comes back.
    watcher.stop()
    hide_main_window(wid)
    started = time.monotonic()
    watcher.start()
    again = wait_until(watcher.registrations, "the program to register again with the watcher that came back", 30)
    say(f"the item registered again {time.monotonic() - started:.1f} s after the watcher was started again")
    check(len(again) == 1, "one registration", again)
    item_call(again[0]["sender"], "Activate", 700, 500)
    wait_until(lambda: mapped(wid), "Activate on the item to bring the main window back", 15)
    check(app.running(), "the program keeps running")
    watcher.stop()


def test_watcher_beside_trayer(session):
    """With both kinds of notification area, the icon is where the watcher's hosts show it while the
    watcher is there, and in the XEmbed tray while it is not; never in both."""
    panel = start_trayer(session)
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: docked_icon(panel), "the icon docked in trayer while no watcher is there", 30)

    watcher = FakeWatcher(session)
    registration = wait_until(watcher.registrations, "the program to register its item with the new watcher", 30)
    wait_until(lambda: docked_icon(panel) is None, "the icon to leave trayer once the watcher shows it", 15)
    stays(lambda: docked_icon(panel) is None and len(watcher.registrations()) == 1,
          "the icon stays out of trayer, registered once")

    watcher.stop()
    icon = wait_until(lambda: icon_on_panel(panel),
                      "the icon to dock in trayer again once the watcher has gone", 30)
    hide_main_window(wid)
    click_icon(icon, 1)
    wait_until(lambda: mapped(wid), "a click on the docked icon to bring the main window back", 15)

    watcher.start()
    again = wait_until(watcher.registrations, "the item to register with the watcher that came back", 30)
    check(again[0]["sender"] == registration[0]["sender"], "the same item registers again", again)
    wait_until(lambda: docked_icon(panel) is None, "the icon to leave trayer again", 15)
    check(app.running(), "the program keeps running")
    watcher.stop()


# --------------------------------------------------------------- every event, seen through a probe

class Probe:
    """tray_probe: one tray icon, no window; prints each event of its icon."""

    def __init__(self, session):
        check(Path(PROBE).is_file(), "the tray probe is built", PROBE)
        self.app = session.start_app(command=[PROBE], name="tray-probe")
        wait_until(lambda: self.lines("READY"), "the probe's icon to be built", 30)

    def lines(self, prefix="TRAY "):
        return [l for l in self.app.stdout().splitlines() if l.startswith(prefix)]

    def events_after(self, mark, count, what, clicks_only=False):
        """The event lines after the first `mark` lines (only the clicks, when asked: the pointer
        resting on the icon on its way there may add Enter and Move), once `count` are there."""
        def probe():
            got = [l for l in self.lines()[mark:] if not clicks_only or l.split()[1] in ("Click", "DoubleClick")]
            return got if len(got) >= count else None
        return wait_until(probe, what, 15)


def rect_text(icon):
    return f"rect={icon[0]},{icon[1]},{icon[2]}x{icon[3]}"


def test_probe_xembed_events(session):
    panel = start_trayer(session)
    probe = Probe(session)
    icon = wait_until(lambda: icon_on_panel(panel, PROBE_CLASS), "the probe's icon docked in trayer", 30)
    rect = rect_text(icon)
    x, y = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2

    # Resting on the icon: entered and moved (seen when the tooltip is asked for); a jump away: left,
    # with the last position seen on the icon.
    run(["xdotool", "mousemove", "--sync", "600", "500"])
    mark = len(probe.lines())
    rx, ry = rest_on(icon, lambda: len(probe.lines()) >= mark + 2, "Enter and Move while the pointer rests on the icon")
    got = probe.lines()[mark:]
    at = got[0].split()[2]
    check(at in (f"at={x - 1},{y}", f"at={x},{y}") and got[:2] == [f"TRAY Enter {at} {rect}", f"TRAY Move {at} {rect}"],
          "resting on the icon reports Enter, then Move, at the pointer", got)
    # The last nudge's Move may still be on its way.
    wait_until(lambda: probe.lines()[-1] == f"TRAY Move at={rx},{ry} {rect}", "the Move to the resting place", 15)
    # Moved once more to a place it has not been: one more Move, no second Enter.
    mark = len(probe.lines())
    run(["xdotool", "mousemove", "--sync", str(x + 1), str(y)])
    got = probe.events_after(mark, 1, "a Move to the new place")
    check(got == [f"TRAY Move at={x + 1},{y} {rect}"], "moving on the icon reports Move alone", got)
    mark = len(probe.lines())
    run(["xdotool", "mousemove", "--sync", "600", "500"])
    got = probe.events_after(mark, 1, "Leave once the pointer is off the icon")
    check(got == [f"TRAY Leave at={x + 1},{y} {rect}"], "leaving reports Leave with the last position on the icon",
          got)

    for button, name in ((1, "Left"), (2, "Middle"), (3, "Right")):
        mark = len(probe.lines())
        click_icon(icon, button)
        got = probe.events_after(mark, 2, f"the {name} click's events", clicks_only=True)
        check(got[:2] == [f"TRAY Click {name} Down at={x},{y} {rect}", f"TRAY Click {name} Up at={x},{y} {rect}"],
              f"a {name.lower()} click reports Click {name} Down, then Up, at the pointer with the icon's rectangle",
              got)
        if name == "Right":
            menu = wait_until(lambda: popup_menus(PROBE_CLASS), "the menu to open on the right click", 15)[0]
            check(abs(menu[1] - x) <= 2 and abs(menu[2] + menu[4] - y) <= 2,
                  "the menu opens with its bottom-left corner at the pointer", menu)
            key("Escape")
            wait_until(lambda: not popup_menus(PROBE_CLASS), "the menu to close on Escape", 10)
        else:
            stays(lambda: not popup_menus(PROBE_CLASS), f"a {name.lower()} click opens no menu")

    mark = len(probe.lines())
    run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "30", "1"])
    got = probe.events_after(mark, 5, "the double click's events", clicks_only=True)
    kinds = [re.sub(r" at=.*", "", l) for l in got]
    check(kinds == ["TRAY Click Left Down", "TRAY Click Left Up", "TRAY Click Left Down", "TRAY DoubleClick Left",
                    "TRAY Click Left Up"],
          "a double click reports Down, Up, Down, DoubleClick, Up", got)

    # The menu's items report their ids; "probe-quit" ends the probe, and its icon leaves the tray.
    click_icon(icon, 3)
    menu = wait_until(lambda: popup_menus(PROBE_CLASS), "the menu to open", 15)[0]
    rows = painted_rows(session, menu, "probe-menu", PROBE_CLASS)
    choose(rows, 1)
    code = probe.app.wait(30)
    check(code == 0, "the probe's quit item ends it with exit code 0", f"code {code}\n{probe.app.stderr()}")
    check(probe.lines("MENU ") == ["MENU probe-quit"], "the chosen item reported its id", probe.lines("MENU "))
    check(docked_icon(panel, PROBE_CLASS) is None, "the probe's icon has left the tray")


def test_probe_notifier_events(session):
    watcher = FakeWatcher(session)
    probe = Probe(session)
    sender = wait_until(watcher.registrations, "the probe to register its item", 30)[0]["sender"]
    for method, name in (("Activate", "Left"), ("SecondaryActivate", "Middle"), ("ContextMenu", "Right")):
        mark = len(probe.lines())
        item_call(sender, method, 321, 654)
        got = probe.events_after(mark, 2, f"the events of {method}")
        at = "at=321,654 rect=321,654,0x0"
        check(got[:2] == [f"TRAY Click {name} Down {at}", f"TRAY Click {name} Up {at}"],
              f"{method} reports Click {name} Down, then Up, at the point it gave", got)
    menu = wait_until(lambda: popup_menus(PROBE_CLASS), "ContextMenu to open the menu", 15)[0]
    check(menu[1] == 321 and menu[2] + menu[4] == 654, "the menu's bottom-left corner is at the point", menu)
    rows = painted_rows(session, menu, "probe-menu", PROBE_CLASS)
    choose(rows, 0)
    wait_until(lambda: probe.lines("MENU "), "the chosen item to be reported", 10)
    check(probe.lines("MENU ") == ["MENU probe-show"], "the upper item reported its id", probe.lines("MENU "))
    check(probe.app.running(), "the probe keeps running")
