"""The program in a Wayland session: weston's headless backend, GDK's Wayland backend, no X display.
No X tool sees these windows, so the tests watch what the program's pages report of their windows
through the host (sent only once a page has drawn a frame, which the engine does only for a view on
screen), the log file, the window-state file, and the D-Bus peers."""

import json
import re

from harness import DOMAINS, check, wait_until
from station_windows import KeepAwakePeers
from test_notifications import fake_server, notify_calls

KITCHEN = "Cozinha \u2014 Tavolix"
# What GLib, GDK and GTK print when they are used wrongly or miss something of the display.
TOOLKIT_COMPLAINT = re.compile(r"^\(.*\): (Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)-(WARNING|CRITICAL)|"
                               r"^(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)-(WARNING|CRITICAL)", re.M)


def reports(session, what, after=0):
    out = []
    for r in session.fixture.requests()[after:]:
        if r["path"] == "/wayland/report" and r["method"] == "POST":
            body = json.loads(r["body"])
            if body["what"] in (what, "failed"):
                out.append(body)
    return out


def wait_report(session, what, wanted, description, after=0, timeout=90):
    """The first report `what` for which `wanted(report)` holds. A page script failure ends the test;
    when none holds by the deadline, the last report seen is in the message."""
    last = {}

    def probe():
        got = reports(session, what, after)
        failed = [r for r in got if r["what"] == "failed"]
        check(not failed, "no page script failed", failed)
        if got:
            last["report"] = got[-1]
        return next((r for r in got if wanted(r)), None)

    try:
        return wait_until(probe, description, timeout)
    except Exception as e:
        raise type(e)(f"{e}; last '{what}' report: {last.get('report')}") from None


def log_text(session):
    return session.log_file.read_text(encoding="utf-8") if session.log_file.exists() else ""


# weston's headless backend offers no seat (no keyboard, no pointer), which no desktop session lacks;
# GTK's own focus tracking and the engine's view set-up then ask the missing seat for its keyboard.
NO_SEAT = "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed"


def check_quiet(session, app):
    """Nothing of the toolkit's complaints on standard error (but the headless world's missing seat),
    no warning or error in the log file."""
    complaints = [line for line in app.stderr().splitlines()
                  if TOOLKIT_COMPLAINT.search(line) and not line.endswith(NO_SEAT)]
    check(not complaints, "GTK, GDK and GLib print no warning or critical message", complaints)
    bad = [line for line in log_text(session).splitlines() if "][WARN]" in line or "][ERROR]" in line]
    check(not bad, "the log file holds no warning or error", bad)


def main_and_kitchen_windows(session):
    """The main window's page and the kitchen window it opens draw and hear of their windows from
    the host; the program's world only has to serve wayland_site.json."""
    main = wait_report(session, "main", lambda r: r["data"]["visibility"] == "visible",
                       "the main window's page to draw and report its window")
    data = main["data"]
    check(main["window"] == "main" and main["href"] == f"https://{DOMAINS[0]}/sign-in",
          "the start page forwarded the main window to the sign-in page, which reports as \"main\"", main)
    check(data["title"] == "Tavolix" and data["visible"] is True,
          "the host answers the page: the main window is titled \"Tavolix\" and shown", data)
    check(data["size"] == {"width": 1280, "height": 800} and data["maximized"] is False and data["scale"] == 1,
          "the main window has its 1280 x 800 size, not maximized", data)

    opened = wait_report(session, "opened", lambda r: True, "the main page to open a kitchen screen")
    check(opened["data"] == {"permission": "granted", "opened": True},
          "window.open gave the page a window, and the notification permission was granted", opened["data"])
    station = wait_report(session, "station", lambda r: r["data"]["visibility"] == "visible",
                          "the kitchen window's page to draw and report its window")
    data = station["data"]
    check(station["window"] == "window-0" and station["href"] == f"https://{DOMAINS[0]}/r/1/kds/kitchen",
          "the kitchen screen's page runs in the station window \"window-0\"", station)
    check(data["title"] == KITCHEN and data["visible"] is True and data["size"] == {"width": 1280, "height": 800},
          f"the host answers the station page: \"{KITCHEN}\", shown, 1280 x 800", data)


def test_windows_and_bridge(session):
    check(session.display == "wayland", "the world is a Wayland session")
    peers = KeepAwakePeers(session)
    notifications = fake_server(session)
    try:
        app = session.start_app(extra_env=peers.env())
        env = session.app_env()
        check(env.get("GDK_BACKEND") == "wayland" and "DISPLAY" not in env and env.get("WAYLAND_DISPLAY"),
              "the program runs with GDK's Wayland backend and no X display",
              {k: env.get(k) for k in ("GDK_BACKEND", "DISPLAY", "WAYLAND_DISPLAY")})

        main_and_kitchen_windows(session)
        log = wait_until(lambda: (lambda t: t if "on_new_window: janela criada com sucesso" in t else None)(
            log_text(session)), "the log file to record the station window", 30)
        check("on_new_window: a criar window-0 para /r/1/kds/kitchen" in log,
              "the log file names the new window and its path", log[-1500:])

        # The services that stand on D-Bus and a Unix socket, not on the display.
        inhibits = wait_until(lambda: (lambda s, l: (s, l) if s and l else None)(*peers.inhibits()),
                              "the kitchen window to ask the ScreenSaver and logind to keep awake", 30)
        check(len(inhibits[0]) == 1 and len(inhibits[1]) == 1, "one keep-awake request of each kind", inhibits)
        sent = wait_until(lambda: [c for c in notify_calls(notifications) if c["summary"] == "Wayland"],
                          "the page's notification to reach the notification server", 30)
        check(sent[0]["body"] == "Mesa 1" and sent[0]["hints"].get("desktop-entry") == "pt.tavolix.desktop",
              "the notification arrives with its body and the desktop entry", sent[0])
        second = session.start_app(name="second")
        check(second.wait(60) == 0, "a second start hands over to the running program and ends with 0")
        check(app.running(), "the first program goes on after the second start")
        before = len(session.fixture.requests())
        wait_report(session, "main", lambda r: r["data"]["visible"] is True, "the main page to report again",
                    after=before, timeout=30)

        check(app.terminate(30) == 0, "the program ends with 0 on SIGTERM")
        check_quiet(session, app)
    finally:
        peers.close()


def test_placement_without_positions(session):
    # Each case: the record saved by an earlier session, what the page must then see of the main
    # window, and what the file must hold after this session: the size and state of the run, the
    # position of the earlier session (Wayland tells none, so none is written over it).
    cases = [
        ("a place saved in an X11 session",
         {"width": 1000, "height": 700, "x": 200, "y": 150, "prev_x": 120, "prev_y": 90,
          "maximized": False, "visible": True, "decorated": False, "fullscreen": False},
         {"size": {"width": 1000, "height": 700}, "maximized": False}),
        ("a maximized window",
         {"width": 1100, "height": 720, "x": 0, "y": 0, "prev_x": 300, "prev_y": 200,
          "maximized": True, "visible": True, "decorated": False, "fullscreen": False},
         {"maximized": True}),
        # Fullscreen is not maximized: the refresh at exit takes the window's size, the output's.
        ("a fullscreen window",
         {"width": 1000, "height": 700, "x": 200, "y": 150, "prev_x": 120, "prev_y": 90,
          "maximized": False, "visible": True, "decorated": False, "fullscreen": True},
         {"fullscreen": True, "size": {"width": 1920, "height": 1080}}),
    ]
    session.window_state_file.parent.mkdir(parents=True, exist_ok=True)
    for what, saved, seen in cases:
        session.window_state_file.write_text(json.dumps({"main": saved}, indent=2))
        before = len(session.fixture.requests())
        app = session.start_app(name=f"app-{len(session.apps) + 1}")
        report = wait_report(
            session, "main",
            lambda r: r["data"]["visibility"] == "visible" and all(r["data"][k] == v for k, v in seen.items()),
            f"{what}: the main window to come back as {seen}", after=before)
        check(report["data"]["visible"] is True, f"{what}: the main window is shown", report["data"])
        check(app.terminate(30) == 0, f"{what}: the program ends with 0 on SIGTERM")
        written = json.loads(session.window_state_file.read_text())
        expected = dict(saved, **seen.get("size", {}))
        check(written == {"main": expected},
              f"{what}: the file keeps the saved place and holds the size and state of the run", written)
        check_quiet(session, app)
