"""Station windows of the real program: a page of the web application in the main window opens
kitchen, bar, point-of-sale, staff and table-monitor screens by script; they become titled native
windows, and kitchen, bar and table-monitor windows keep the display and the system awake."""

import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

from harness import (DOMAINS, Failure, activate, check, close_with_alt_f4, find_windows, hex_colour, key, near, pixel,
                     pixels, run, wait_for_window, wait_until, window_info, window_property)

DASH = "\u2014"
KITCHEN = f"Cozinha {DASH} Tavolix"
BAR = f"Bar {DASH} Tavolix"
POS = f"POS {DASH} Tavolix"
STAFF = f"Staff {DASH} Tavolix"
MONITOR = f"Monitor de Mesas {DASH} Tavolix"
OTHER = f"Tavolix {DASH} Tavolix"
REASON = "Ecr\u00e3 de cozinha/monitor aberto"
GREEN = "#10b981"  # the station pages' background


def log_messages(session):
    """The messages of the log file's app_lib lines, with their level."""
    if not session.log_file.exists():
        return []
    out = []
    for line in session.log_file.read_text(encoding="utf-8").splitlines():
        m = re.match(r"^\[[^\]]*\]\[[^\]]*\]\[app_lib\]\[(\w+)\] (.*)$", line)
        if m:
            out.append((m.group(1), m.group(2)))
    return out


def frame_extents(wid):
    value = window_property(wid, "_NET_FRAME_EXTENTS")
    return [int(v) for v in value.split(",")] if value else None


# ------------------------------------------------------------------------------ fake keep-awake peers

class LineReader:
    """Collects the lines a helper process writes, in a thread, so a test can wait for them."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append(raw.rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def matching(self, prefix):
        return [l for l in self.snapshot() if l.startswith(prefix)]


class KeepAwakePeers:
    """A fake org.freedesktop.ScreenSaver on the session bus and a fake org.freedesktop.login1 on a
    second private bus that stands for the system bus."""

    def __init__(self, session, options=()):
        conf = Path(__file__).resolve().parent / "session-bus.conf"
        self.bus = subprocess.Popen(["dbus-daemon", "--nofork", f"--config-file={conf}", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.system_address = self.bus.stdout.readline().strip()
        check(self.system_address.startswith("unix:"), "a private system bus is running", self.system_address)
        fake = Path(session.app_path).resolve().parent.parent / "tests" / "e2e" / "station_fake_bus"
        check(fake.is_file(), "the fake keep-awake services are built", fake)
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.system_address)
        self.fake = subprocess.Popen([str(fake), "--session", "--system", *options], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=env)
        self.reader = LineReader(self.fake)
        wait_until(lambda: "READY" in self.reader.snapshot(), "the fake ScreenSaver and logind to be ready", 10)

    def env(self):
        return {"DBUS_SYSTEM_BUS_ADDRESS": self.system_address}

    def inhibits(self):
        return self.reader.matching("SCREENSAVER Inhibit"), self.reader.matching("LOGIND Inhibit")

    def releases(self):
        return self.reader.matching("SCREENSAVER UnInhibit"), self.reader.matching("LOGIND released")

    def answer_waiting(self):
        """With --hold-screensaver: the ScreenSaver answers the Inhibit calls it holds."""
        self.fake.send_signal(signal.SIGUSR1)

    def nothing_held(self):
        """Every cookie handed out was given back (or its peer left the bus) and every logind
        descriptor was closed."""
        cookies = [l.rsplit("=", 1)[1] for l in self.reader.snapshot()
                   if l.startswith("SCREENSAVER Inhibit") and "cookie=" in l]
        given_back = [l.rsplit("=", 1)[1] for l in self.reader.matching("SCREENSAVER UnInhibit")]
        peers_left = bool(self.reader.matching("SCREENSAVER peer gone"))
        logind = self.reader.matching("LOGIND Inhibit what=")
        closed = self.reader.matching("LOGIND released")
        return (peers_left or sorted(cookies) == sorted(given_back)) and len(logind) == len(closed)

    def close(self):
        for p in (self.fake, self.bus):
            if p.poll() is None:
                p.terminate()
                p.wait(5)


def stays(probe, what, seconds=2.0):
    """`probe` stays true for `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not probe():
            raise Failure(what)
        time.sleep(0.1)
    check(True, what)


def close_window(wid):
    close_with_alt_f4(wid, f"window {wid}")


# ------------------------------------------------------------------------------------------ tests

def test_titles_labels_geometry(session):
    app = session.start_app()
    wait_for_window("Tavolix", 45)
    titles = [KITCHEN, BAR, POS, STAFF, MONITOR, OTHER]
    paths = ["/r/1/kds/kitchen", "/r/1/kds/bar", "/r/1/staff/7/pos", "/r/1/staff", "/r/1/monitor/hall", "/ajuda"]
    ids = {t: wait_for_window(t, 30) for t in titles}
    check(True, "six station windows, titled " + ", ".join(titles))
    for t in titles:
        check(len(find_windows(t)) == 1, f'exactly one window is titled "{t}"')

    # Labels in request order, the path alone in the first record, and the success record each time.
    def records():
        msgs = [m for m in log_messages(session) if m[1].startswith("on_new_window")]
        return msgs if len(msgs) >= 12 else None
    msgs = wait_until(records, "twelve on_new_window records in the log", 20)
    expected = []
    for n, p in enumerate(paths):
        expected += [("INFO", f"on_new_window: a criar window-{n} para {p}"),
                     ("INFO", "on_new_window: janela criada com sucesso")]
    check(msgs == expected, "the log names window-0 ... window-5 in order with their paths", msgs)

    # The station windows draw the application menu's bar above the page, so their X windows are
    # taller than the page area by the bar's height. Unrequested: a 1280 x 800 page area.
    bars = set()
    for t in (BAR, POS, STAFF, MONITOR, OTHER):
        info = window_info(ids[t])
        check(info["width"] == 1280 and info["height"] > 800, f'"{t}" has a 1280 x 800 page area under its menu bar',
              info)
        bars.add(info["height"] - 800)
        check(frame_extents(ids[t]) not in (None, [0, 0, 0, 0]), f'"{t}" has a window frame',
              frame_extents(ids[t]))
    check(len(bars) == 1, "every station window has the same menu bar", bars)
    bar = bars.pop()
    # Requested size and position (left=100, top=80, width=1000, height=700) on the kitchen window.
    k = window_info(ids[KITCHEN])
    check((k["width"], k["height"]) == (1000, 700 + bar), "the kitchen window has the requested 1000 x 700 page area",
          k)
    ext = frame_extents(ids[KITCHEN])
    check(ext is not None and (k["x"] - ext[0], k["y"] - ext[2]) == (100, 80),
          "the kitchen window's frame stands at the requested 100, 80", (k, ext))

    # Every station page was loaded with the sign-in cookie of the main window.
    signin = session.fixture.wait_for_request("/sign-in", host=DOMAINS[0], timeout=5)
    cookie = f"tavolix_session={signin['set_cookie']['value']}"
    for p in paths:
        req = session.fixture.wait_for_request(p, host=DOMAINS[0], timeout=20)
        check(cookie in req["headers"].get("Cookie", "").split("; "), f"the request for {p} carries the sign-in cookie",
              req["headers"].get("Cookie"))
    opened = [r for r in session.fixture.requests() if r["path"].startswith("/station-opened")]
    check(len(opened) == 6 and all("ok=true" in r["path"] for r in opened),
          "window.open gave the page a window every time", [r["path"] for r in opened])

    # A page in a station window opens nothing: every station page tried, none got a window.
    wait_until(lambda: len([r for r in session.fixture.requests() if r["path"].startswith("/station-child")]) >= 6,
               "every station page to try to open a window", 20)
    child = [r["path"] for r in session.fixture.requests() if r["path"].startswith("/station-child")]
    check(all("ok=false" in c for c in child), "window.open in a station window answers null", child)
    stays(lambda: not [r for r in session.fixture.requests() if r["path"].startswith("/r/9/")],
          "nothing is loaded for the station pages' own requests", 1.0)
    check(len(find_windows(KITCHEN)) == 1, "still one kitchen window")
    numbered = [m for m in log_messages(session) if "a criar" in m[1]]
    check(len(numbered) == 6, "no number was taken for them", numbered)
    check(app.running(), "the program keeps running")


def test_keep_awake(session):
    peers = KeepAwakePeers(session)
    try:
        app = session.start_app(extra_env=peers.env())
        wait_for_window("Tavolix", 45)
        ids = {t: wait_for_window(t, 30) for t in (KITCHEN, BAR, POS)}
        # The request is answered after the window opens; once held, no further one is asked for.
        wait_until(lambda: all(peers.inhibits()), "the keep-awake request to be taken", 10)
        ss, li = peers.inhibits()
        check(len(ss) == 1 and len(li) == 1, "exactly one inhibit of each kind for kitchen + bar + POS", ss + li)
        check(re.fullmatch(rf'SCREENSAVER Inhibit app="Tavolix" reason="{REASON}" cookie=\d+', ss[0]) is not None,
              "the ScreenSaver inhibit names Tavolix and the reason", ss[0])
        check(li[0] == f'LOGIND Inhibit what="idle" who="Tavolix" why="{REASON}" mode="block" fd',
              "logind is asked to block idling", li[0])
        cookie = ss[0].rsplit("=", 1)[1]

        close_window(ids[POS])
        stays(lambda: peers.releases() == ([], []), "closing the POS window releases nothing", 1.5)
        close_window(ids[KITCHEN])
        stays(lambda: peers.releases() == ([], []), "closing the kitchen window keeps the request (bar open)", 2)
        close_window(ids[BAR])
        wait_until(lambda: all(peers.releases()), "both inhibits to be released after the bar window closes", 10)
        uninhibit, released = peers.releases()
        check(uninhibit == [f"SCREENSAVER UnInhibit cookie={cookie}"] and len(released) == 1,
              "the display and idle inhibits were released once", (uninhibit, released))
        check(len(peers.inhibits()[0]) == 1, "no further inhibit was taken")
        check(not [m for m in log_messages(session) if m[0] == "ERROR"], "no error record in the log")
        check(app.running(), "the program keeps running with its main window")
    finally:
        peers.close()


def test_keep_awake_refused(session):
    # No system bus at all (and no ScreenSaver on the session bus): the request is refused, logged,
    # and the windows open anyway.
    app = session.start_app(extra_env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/system_bus_socket"})
    wait_for_window("Tavolix", 45)
    for t in (KITCHEN, BAR, POS):
        wait_for_window(t, 30)
    errors = wait_until(lambda: [m for m in log_messages(session) if m[0] == "ERROR"] or None,
                        "an error record in the log", 10)
    check(len(errors) == 2 and all(m.startswith("failed to acquire keep-awake: system: ") for _, m in errors),
          "each kitchen and bar window tried once and was refused with the system's message", errors)
    check(app.running(), "the program keeps running")


class ScreenSaver:
    """The X server's own screen saver as the screen-saver extension reports it, on a connection of
    the test's own."""

    OFF, ON = 0, 1

    class Info(ctypes.Structure):
        _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                    ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("event_mask", ctypes.c_ulong)]

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xss = ctypes.CDLL(ctypes.util.find_library("Xss"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(self.Info)]
        self.display = self.x11.XOpenDisplay(None)
        check(bool(self.display), "the test reaches the X server")

    def state(self):
        info = self.Info()
        if self.xss.XScreenSaverQueryInfo(self.display, self.x11.XDefaultRootWindow(self.display),
                                          ctypes.byref(info)) == 0:
            raise Failure("the X server does not report its screen saver")
        return info.state

    def close(self):
        self.x11.XCloseDisplay(self.display)


def shows_page(session, wid, name):
    """A screenshot of the whole screen shows the station page's green in the middle of window `wid`."""
    info = window_info(wid)
    shot = session.screenshot(name)
    colour = pixel(shot, info["x"] + info["width"] // 2, info["y"] + info["height"] // 2)
    return near(colour, GREEN, 8), colour


def test_display_stays_on_without_desktop_services(session):
    # A kiosk session: X and a window manager, no ScreenSaver on the session bus and no system bus, so
    # the keep-awake request is refused. The X server's own screen saver, with a 10 s timeout, must
    # still stay off while the kitchen window is open, and come on once it has closed.
    check(shutil.which("xset") is not None, "xset is installed")
    saver = ScreenSaver()
    try:
        app = session.start_app(extra_env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/system_bus_socket"})
        wait_for_window("Tavolix", 45)
        kitchen = wait_for_window(KITCHEN, 30)
        opened = time.monotonic()
        wait_until(lambda: shows_page(session, kitchen, "kitchen")[0], "the kitchen page on the screen", 30, 0.5)
        errors = wait_until(lambda: [m for lvl, m in log_messages(session) if lvl == "ERROR"] or None,
                            "the desktop's keep-awake services to be found missing", 15)
        check(errors[0].startswith("failed to acquire keep-awake: system: "), "the D-Bus request was refused", errors)

        # The saver after 10 s without input, from now on (the test presses nothing). Xvfb's blanking
        # leaves its frame buffer as it is, so the saver is asked to cover the screen with the root
        # window's background instead, which a screenshot sees.
        run(["xset", "s", "10", "10"])
        run(["xset", "s", "noblank"])
        set_at = time.monotonic()
        settings = run(["xset", "q"]).stdout
        check(re.search(r"prefer blanking:\s+no", settings) and re.search(r"timeout:\s+10\b", settings),
              "the X screen saver covers the screen after 10 s", settings)
        # The one place where time passing is what is observed: 30 s since the window opened, and at
        # least two of the saver's timeouts.
        until = max(opened + 30, set_at + 20)
        came_on = None
        while came_on is None and time.monotonic() < until:
            if saver.state() == ScreenSaver.ON:
                came_on = time.monotonic() - opened
            time.sleep(0.25)
        check(came_on is None, f"the screen saver stayed off for {time.monotonic() - opened:.0f} s after the kitchen "
              "window opened", f"it came on {came_on or 0:.1f} s after the window opened")
        on, colour = shows_page(session, kitchen, "kitchen-after-30s")
        check(on, f"the kitchen page is still on the screen {time.monotonic() - opened:.0f} s after its window "
                  "opened", hex_colour(colour))
        check(app.running(), "the program keeps running")

        # With the last station window gone, the X server's saver comes on after its timeout again
        # (the close itself is input and starts that timeout anew).
        close_window(kitchen)
        wait_until(lambda: saver.state() == ScreenSaver.ON, "the screen saver to come on after the kitchen closed",
                   40, 0.25)
        shot = session.screenshot("saver-on")
        seen = pixels(shot, 0, 0, 1920, 1).values()
        check(all(near(c, "#000000", 3) for c in seen) and near(pixel(shot, 960, 540), "#000000", 3),
              "the screen is black", hex_colour(pixel(shot, 960, 540)))
        check(app.running(), "the program keeps running with its main window")
    finally:
        saver.close()


def asked_at(session, n):
    """When the page asked for its n-th window (the fixture's time of its announcement)."""
    for r in session.fixture.requests():
        if r["path"] == f"/station-asking?i={n}":
            return r["time"]
    return None


def menu_open():
    """The application menu is open: it shows as a window of its own, named after the program's name, which
    is the identifier."""
    return find_windows("pt.tavolix.desktop")


def quit_from_menu(window):
    """Chooses the application menu's quit entry in a station window."""
    activate(window)
    key("F10")
    wait_until(menu_open, "the application menu to open", 15)
    key("Down")
    key("Return")


def start_with_held_inhibit(session, peers):
    """Starts the program and waits for its kitchen window's Inhibit call, which the ScreenSaver holds."""
    app = session.start_app(extra_env=peers.env())
    wait_for_window("Tavolix", 45)
    kitchen = wait_for_window(KITCHEN, 30)
    wait_until(lambda: peers.reader.matching("SCREENSAVER Inhibit app="), "the kitchen's Inhibit call", 10)
    return app, kitchen


def test_keep_awake_unanswered(session):
    # The ScreenSaver takes the kitchen window's Inhibit call and never answers it. The windows must
    # not wait for it: the bar window, which the page asks for while that call is unanswered, opens
    # at once, and the unanswered call ends as a logged refusal, not a frozen program.
    peers = KeepAwakePeers(session, ["--hold-screensaver"])
    try:
        app, kitchen = start_with_held_inhibit(session, peers)

        # The page asks for the bar window about a second after the kitchen's; the unanswered call
        # ends only at its time limit, seconds later. A bar window that waited for it would show
        # only once the refusal is in the log.
        def bar_or_refusal():
            shown = find_windows(BAR)
            if shown:
                return ("bar", shown[0])
            if [m for lvl, m in log_messages(session) if lvl == "ERROR"]:
                return ("refused", None)
            return None
        first, bar = wait_until(bar_or_refusal, "the bar window (or the refusal of the kitchen's request)", 30, 0.05)
        check(asked_at(session, 1) is not None, "the page announced its request for the bar window")
        check(first == "bar", "the bar window opened while the kitchen's request was still unanswered",
              log_messages(session))
        pos = wait_for_window(POS, 30)

        errors = wait_until(lambda: [m for lvl, m in log_messages(session) if lvl == "ERROR"] or None,
                            "the unanswered request to end as a refusal", 30)
        check(len(errors) == 1 and errors[0].startswith("failed to acquire keep-awake: system: ")
              and "org.freedesktop.ScreenSaver" in errors[0],
              "one refusal for kitchen and bar, naming the ScreenSaver that did not answer", errors)
        check(len(peers.reader.matching("SCREENSAVER Inhibit")) == 1,
              "the bar window, counted while the request was under way, asked nothing more")

        close_window(kitchen)
        close_window(bar)
        quit_from_menu(pos)
        check(app.wait(15) == 0, "the quit entry ends the program with exit code 0")
        wait_until(peers.nothing_held, "the fake peers to hold nothing for the program", 10)
        check(peers.reader.matching("SCREENSAVER Inhibit answered") == [], "no cookie was ever handed out")
        check(len([m for lvl, m in log_messages(session) if lvl == "ERROR"]) == 1, "no further error record")
    finally:
        peers.close()


def test_keep_awake_answer_after_close(session):
    # The ScreenSaver answers only after the kitchen window has closed: the request that arrives then
    # has no window left to serve and is given back at once.
    peers = KeepAwakePeers(session, ["--hold-screensaver"])
    try:
        app, kitchen = start_with_held_inhibit(session, peers)
        close_window(kitchen)
        peers.answer_waiting()
        wait_until(lambda: peers.reader.matching("SCREENSAVER Inhibit answered"), "the ScreenSaver to answer", 10)
        wait_until(lambda: peers.releases()[0], "the late display inhibit to be given back", 10)
        wait_until(peers.nothing_held, "the fake peers to hold nothing for the program", 10)
        check(peers.releases()[0] == ["SCREENSAVER UnInhibit cookie=41"], "cookie 41 was given back once",
              peers.releases()[0])
        check(not [m for lvl, m in log_messages(session) if lvl == "ERROR"], "no error record: the answer was in time")
        check(app.running(), "the program keeps running with its main window")
    finally:
        peers.close()


def test_keep_awake_quit_while_unanswered(session):
    # The program ends while the ScreenSaver still holds the kitchen's Inhibit call: the end of the
    # process hangs up, and nothing stays held for it.
    peers = KeepAwakePeers(session, ["--hold-screensaver"])
    try:
        app, kitchen = start_with_held_inhibit(session, peers)
        quit_from_menu(kitchen)
        check(app.wait(15) == 0, "the quit entry ends the program with exit code 0")
        check(not [m for lvl, m in log_messages(session) if lvl == "ERROR"],
              "the program ended before its request was refused (no error record)")
        wait_until(lambda: peers.reader.matching("SCREENSAVER peer gone"), "the program to be gone from the bus", 10)
        peers.answer_waiting()
        wait_until(lambda: peers.reader.matching("SCREENSAVER Inhibit answered"), "the ScreenSaver to answer", 10)
        check(peers.nothing_held(), "the fake peers hold nothing for the program", peers.reader.snapshot())
        check(peers.reader.matching("LOGIND Inhibit") == [], "logind was never asked")
        check("Failed" not in app.stderr() and "CRITICAL" not in app.stderr(), "nothing alarming on standard error",
              app.stderr()[-300:])
    finally:
        peers.close()


def test_menu_quit(session):
    peers = KeepAwakePeers(session)
    try:
        app = session.start_app(extra_env=peers.env())
        main = wait_for_window("Tavolix", 45)
        kitchen = wait_for_window(KITCHEN, 30)
        wait_for_window(POS, 30)
        wait_until(lambda: all(peers.inhibits()), "the keep-awake request", 10)

        # The station window draws the menu bar above the page; the frameless main window draws none.
        info = window_info(kitchen)

        def menu_bar_drawn():
            shot = session.screenshot("kitchen")
            top = pixels(shot, info["x"] + 200, info["y"] + 5)[(info["x"] + 200, info["y"] + 5)]
            page = pixels(shot, info["x"] + 200, info["y"] + 120)[(info["x"] + 200, info["y"] + 120)]
            return (top, page) if near(page, GREEN, 8) and not near(top, GREEN, 40) else None
        activate(kitchen)
        top, page = wait_until(menu_bar_drawn, "the kitchen window to show a menu bar above its green page", 20, 0.5)
        check(True, f"the kitchen window shows a menu bar ({hex_colour(top)}) above its page ({hex_colour(page)})")
        m = window_info(main)
        check((m["width"], m["height"]) == (1280, 800), "the frameless main window draws no menu bar", m)

        # F10 opens the menu bar's first menu, "Tavolix"; its one entry is the quit entry.
        key("F10")
        wait_until(menu_open, "the menu bar's first menu to open", 15)
        session.screenshot("menu-open")
        key("Down")
        key("Return")
        code = app.wait(15)
        check(code == 0, "choosing the quit entry ends the program with exit code 0", code)
        check(find_windows(KITCHEN) == [] and find_windows("Tavolix") == [], "every window is gone")
        uninhibit, _ = peers.releases()
        check(uninhibit == [], "no release ran on the way out", uninhibit)
        check("Failed" not in app.stderr(), "nothing fatal on standard error", app.stderr()[-300:])
    finally:
        peers.close()


def test_odd_urls(session):
    # Escapes, a query and fragment, a 20000-byte path, non-HTTP schemes and a network-path reference:
    # each gets a station window (or a logged refusal), and the program keeps running.
    app = session.start_app()
    wait_for_window("Tavolix", 45)
    expected = [("/r/1/k%64s/kitchen", OTHER), ("/r/1/monitor/" + "a" * 20000, MONITOR), ("blank", OTHER),
                ("text/html,<p>x</p>", OTHER), ("/r/1/staff/%E2%80%94/pos", POS), ("//1//kds//bar//", OTHER)]

    def records():
        msgs = [m for _, m in log_messages(session) if m.startswith("on_new_window: a criar")]
        return msgs if len(msgs) >= 6 else None
    msgs = wait_until(records, "six new-window records", 30)
    # "//r//1//kds//bar//" resolves against the page to the host "r" and the path "//1//kds//bar//",
    # whose third segment is "bar": no station.
    for n, (path, _) in enumerate(expected):
        check(msgs[n] == f"on_new_window: a criar window-{n} para {path}",
              f"window-{n} is recorded with its path as it stands", msgs[n][:120])
    for title in (MONITOR, POS):
        wait_for_window(title, 20)
    wait_until(lambda: len(find_windows(OTHER)) == 4, "four windows that name no station", 20)
    check(find_windows(KITCHEN) == [] and find_windows(BAR) == [], "no kitchen or bar window")
    stays(app.running, "the program keeps running", 1.0)
