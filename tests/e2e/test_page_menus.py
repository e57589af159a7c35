"""What the web application's pages do with the host's menu, tray, image and process operations, as a
user sees it: a restart asked by a remote page starts a new copy with the same arguments after the old
one has gone through its exit; a window menu that a page builds, with an item "tray-quit" chosen from
the keyboard, ends the program as the tray's "Sair" does; and a tray icon that a page builds appears in
the notification area with its picture and its menu."""

import os
import re
import signal
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from harness import Failure, activate, check, key, pixels, run, say, wait_for_window, wait_until
from test_tray import (FakeWatcher, choose, docked_icon, focused, item_call, item_properties, mapped, popup_menus,
                       painted_rows, start_trayer, stays)

TITLE = "Tavolix"
POS = "POS \u2014 Tavolix"
APP_CLASS = "pt.tavolix.desktop"  # the program names its windows after its identifier


def reports(session, step):
    """The query values of the page's reports of `step`, in the order they came."""
    out = []
    for r in session.fixture.requests():
        parts = urlsplit(r["path"])
        if parts.path != "/menus-report":
            continue
        query = {k: v[0] for k, v in parse_qs(parts.query).items()}
        if query.get("step") == step:
            out.append(query)
    return out


def wait_report(session, step, timeout=45):
    def probe():
        failed = reports(session, "failed")
        if failed:
            raise Failure(f"the page reports a failure: {failed[0].get('error')}")
        return reports(session, step)
    return wait_until(probe, f'the page to report "{step}"', timeout)


def programs(app_path):
    """The processes running the program's executable, as {pid: argument list}."""
    exe = os.path.realpath(app_path)
    out = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.path.realpath(entry / "exe") != exe:
                continue
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
            if state == "Z":
                continue
            out[int(entry.name)] = (entry / "cmdline").read_bytes().split(b"\0")[:-1]
        except OSError:
            continue
    return out


# ------------------------------------------------------------------------------------------ restart

def test_restart(session):
    args = ["--e2e-mark", "two words"]
    app = session.start_app(args=args)
    wait_for_window(TITLE, 45)
    wait_report(session, "restarting")
    code = app.wait(60)
    check(code == 0, "the old process ends with exit code 0 (not the restart's code)", code)
    check(session.window_state_file.is_file(), "the old process wrote its window-state file on its way out (exit tail)",
          session.window_state_file)

    others = wait_until(lambda: {p: a for p, a in programs(session.app_path).items() if p != app.pid},
                        "a new copy of the program to run", 30)
    check(len(others) == 1, "exactly one new copy runs", others)
    pid, argv = next(iter(others.items()))
    check([a.decode() for a in argv[1:]] == args, "the new copy got the same arguments", argv)

    second = wait_report(session, "second-run")
    check(int(second[0]["run"]) > 1, "the new copy loaded the page afresh", second)
    wait_for_window(TITLE, 45)
    check(len(reports(session, "restarting")) == 1, "the restart was asked for once")
    check(pid in programs(session.app_path), "the new copy keeps running as the program's one instance")

    os.kill(pid, signal.SIGTERM)
    wait_until(lambda: pid not in programs(session.app_path), "the new copy to end on SIGTERM", 30)


# ------------------------------------------------------------------------------ a page's window menu

def open_menu_and_choose(pos, downs):
    """Opens the window's menu bar from the keyboard (F10 opens its first submenu), moves down
    `downs` entries and chooses that one."""
    activate(pos)
    key("F10")
    wait_until(lambda: popup_menus(), "the window's menu to open", 15)
    for _ in range(downs):
        key("Down")
    key("Return")


def test_window_menu_tray_quit(session):
    app = session.start_app()
    wait_for_window(TITLE, 45)
    pos = wait_for_window(POS, 45)
    ready = wait_report(session, "menu-ready")
    check(ready[0]["before"] != "null", "the window showed the application menu before the page's menu", ready)

    # "Outra coisa": an id the shell does not know; the program runs on.
    open_menu_and_choose(pos, 1)
    wait_until(lambda: not popup_menus(), 'the menu to close after "Outra coisa"', 15)
    stays(app.running, '"Outra coisa" leaves the program running')

    # "Fechar tudo" (id "tray-quit"): the program ends as with the tray's "Sair".
    open_menu_and_choose(pos, 2)
    code = app.wait(30)
    check(code == 0, 'the page\'s "tray-quit" item ends the program with exit code 0', code)
    check(session.window_state_file.is_file(), "the exit event ran (the window-state file is written)")


# ------------------------------------------------------------------------------- a page's tray icon

def docked_icons(panel):
    """Every icon of the program docked in trayer's panel, left to right, as (x, y, width, height)."""
    out = []
    tree = run(["xwininfo", "-tree", "-id", str(panel)], check_rc=False).stdout
    for line in tree.splitlines():
        m = re.match(r'^\s+(0x[0-9a-f]+) .*\("([^"]*)" "[^"]*"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if m and m.group(2) == APP_CLASS and mapped(int(m.group(1), 16)):
            out.append((int(m.group(5)), int(m.group(6)), int(m.group(3)), int(m.group(4))))
    return sorted(out)


def on_panel(icons):
    """All the icons stand on the panel (trayer may hold an icon it takes in off the panel a moment)."""
    return all(x >= 0 and y >= 0 for x, y, _, _ in icons)


def red_at_middle(session, icon, name):
    x, y = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2
    rgb = pixels(session.screenshot(name), x, y, 1, 1)[(x, y)]
    return rgb[0] > 180 and rgb[1] < 80 and rgb[2] < 80


def test_page_tray_icon(session):
    panel = start_trayer(session)
    app = session.start_app()
    wait_for_window(TITLE, 45)
    wait_report(session, "tray-ready")
    icons = wait_until(lambda: (lambda found: found if len(found) == 2 and on_panel(found) else None)(
        docked_icons(panel)), "the program's icon and the page's icon to be docked in trayer", 30)
    painted = wait_until(lambda: [i for i in icons if red_at_middle(session, i, "tray-icons")] or None,
                         "the page's red picture to show in the tray", 15, 0.5)
    check(len(painted) == 1, "exactly one of the two icons shows the page's picture", icons)
    page_icon = painted[0]

    def open_page_menu(name):
        x, y = page_icon[0] + page_icon[2] // 2, page_icon[1] + page_icon[3] // 2
        run(["xdotool", "mousemove", str(x), str(y), "click", "3"])
        menu = wait_until(popup_menus, "the page icon's menu to open on the right click", 15)[0]
        return painted_rows(session, menu, name)

    rows = open_page_menu("page-tray-menu")
    choose(rows, 0)  # "Outra coisa"
    wait_until(lambda: not popup_menus(), 'the menu to close after "Outra coisa"', 15)
    stays(app.running, '"Outra coisa" leaves the program running')

    rows = open_page_menu("page-tray-menu-again")
    choose(rows, 1)  # "Fechar tudo", id "tray-quit"
    code = app.wait(30)
    check(code == 0, 'the page icon\'s "tray-quit" ends the program with exit code 0', code)
    check(docked_icon(panel) is None, "both icons have left the tray")


def test_page_tray_item(session):
    """With a StatusNotifierWatcher on the bus, the page's icon is a second item beside the program's."""
    watcher = FakeWatcher(session)
    app = session.start_app()
    wait_for_window(TITLE, 45)
    wait_report(session, "tray-ready")
    registrations = wait_until(lambda: (lambda r: r if len(r) == 2 else None)(watcher.registrations()),
                               "the program's item and the page's item to register", 30)
    senders = {r["sender"] for r in registrations}
    check(len(senders) == 2, "each item registers from a connection of its own", registrations)
    props = {sender: item_properties(sender) for sender in senders}
    page = [s for s, p in props.items() if re.search(r"'ToolTip': <\('', @a\(iiay\) \[\], 'Pedidos', ''\)>", p)]
    check(len(page) == 1, 'one item has the page\'s tooltip "Pedidos"', props)
    text = props[page[0]]
    ids = {s: re.search(r"'Id': <'([^']+)'>", p).group(1) for s, p in props.items()}
    check(len(set(ids.values())) == 2, "the two items have ids of their own", ids)
    m = re.search(r"'IconPixmap': <\[\(16, 16, \[([^\]]*)\]\)\]>", text)
    check(m and len(m.group(1).split(",")) == 16 * 16 * 4, "its picture is the page's 16 x 16 pixmap", text[:300])
    first = re.findall(r"0x([0-9a-f]{2})", m.group(1))[:4]
    check(first == ["ff", "e6", "14", "14"], "in ARGB: opaque, red 230, green 20, blue 20", m.group(1)[:40])

    item_call(page[0], "ContextMenu", 800, 600)
    menu = wait_until(popup_menus, "the page item's menu to open at the point ContextMenu gave", 15)[0]
    rows = painted_rows(session, menu, "item-menu")
    choose(rows, 1)  # "Fechar tudo", id "tray-quit"
    code = app.wait(30)
    check(code == 0, 'the page item\'s "tray-quit" ends the program with exit code 0', code)
    wait_until(lambda: senders <= set(watcher.gone()), "both items to leave the bus", 10)
    watcher.stop()


# --------------------------------------------------------------- a page's icons go with the page

# What the engine opens and closes by itself in the program's process while a page sits still (its
# memory watch, caches, its helper processes' channels): the whole count may move by this much.
ENGINE_DESCRIPTORS = 10


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def bus_descriptors(pid):
    """The program's descriptors that are connections to the session bus: its sockets whose other
    end the bus daemon accepted on the bus's address. Each tray item has one of its own; the engine
    opens none."""
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    m = re.match(r"unix:path=([^,]+)", address)
    if not m:
        raise Failure(f"the session bus is not at a socket path: {address}")
    ours = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:  # closed meanwhile
            continue
        inode = re.fullmatch(r"socket:\[(\d+)\]", target)
        if inode:
            ours.add(inode.group(1))
    # ss: Netid State Recv-Q Send-Q Local-Address Local-Port Peer-Address Peer-Port
    peers = set()
    for line in run(["ss", "-x", "-a", "-n"]).stdout.splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 8 and fields[4] == m.group(1):
            peers.add(fields[7])
    return len(ours & peers)


def test_page_tray_icons_go_with_the_page(session):
    """50 icons that a page makes (each a StatusNotifierItem on a bus connection of its own) leave
    the notification area, and free their descriptors, when the page reloads or goes elsewhere."""
    watcher = FakeWatcher(session)
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_report(session, "loaded")
    shell = wait_until(watcher.registrations, "the program's own item to register", 30)[0]["sender"]

    def press(letter, step, round_number):
        wait_until(lambda: focused(wid), "the main window to have the focus", 30, 0.2)
        key(letter)
        return wait_until(lambda: [r for r in reports(session, step) if r["round"] == str(round_number)],
                          f'the page to report "{step}" in round {round_number}', 45)[0]

    for round_number, letter, road in ((1, "r", "a reload"), (2, "n", "a navigation")):
        baseline, baseline_bus = descriptors(app.pid), bus_descriptors(app.pid)
        made = press("m", "made", round_number)
        check(made["count"] == "50", "the page made 50 icons with ids of their own", made)
        wait_until(lambda: len(watcher.registrations()) == 1 + 50 * round_number, "the page's 50 items to register", 30)
        # The items' connections are the program's own: none comes or goes by itself.
        piled = wait_until(lambda: (lambda n: n if n >= baseline_bus + 50 else None)(bus_descriptors(app.pid)),
                           "each of the 50 items to hold a bus connection of its own", 30)
        say(f"descriptors: {baseline} before the icons ({baseline_bus} on the bus), "
            f"{descriptors(app.pid)} with them ({piled} on the bus)")
        senders = {r["sender"] for r in watcher.registrations()} - {shell}
        press(letter, "loaded", round_number + 1)
        wait_until(lambda: senders <= set(watcher.gone()), f"the page's items to leave the bus after {road}", 30)
        wait_until(lambda: bus_descriptors(app.pid) <= baseline_bus,
                   f"the items' bus connections to be closed after {road}", 30)
        # An icon that kept anything open would leave 50 of it; the engine's own come and go.
        now = wait_until(lambda: (lambda n: n if n <= baseline + ENGINE_DESCRIPTORS else None)(descriptors(app.pid)),
                         f"the descriptors to come back to where they were after {road} "
                         f"(at most {ENGINE_DESCRIPTORS} above {baseline})", 30)
        say(f"descriptors after {road}: {now} ({bus_descriptors(app.pid)} on the bus)")
        check(shell not in watcher.gone(), "the program's own item stays")
    check(app.running(), "the program keeps running")
    watcher.stop()
