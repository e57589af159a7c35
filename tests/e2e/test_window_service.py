"""The page services of windows on the real program: a remote page in the frameless main window sets
and reads its title, reads its geometry after a move, maximizes and restores it, lists the monitors,
and moves the window through its drag regions."""

import json
from urllib.parse import parse_qs, urlsplit

from harness import Failure, activate, check, key, run, wait_for_window, wait_until, window_info

NEW_TITLE = "Janela de teste \u2014 Tavolix"
# Where the page's elements are, in the window (see window_pages/window.html).
BAR = (200, 30)
BAR_CHILD = (450, 30)
DEEP_BUTTON = (450, 150)
OWN_BUTTON = (650, 150)
PAGE = (300, 500)  # no region


class Page:
    """The reports of the page in the main window, each taken once, in the order the page sent them."""

    def __init__(self, session):
        self.session = session
        self.taken = 0

    def _reports(self):
        out = []
        for r in self.session.fixture.requests():
            url = urlsplit(r["path"])
            if url.path == "/window-report":
                out.append({k: v[0] for k, v in parse_qs(url.query).items()})
        return sorted(out, key=lambda v: int(v["n"]))

    def next(self, step, timeout=30):
        """The page's first report for `step` after those taken before."""
        def probe():
            for values in self._reports():
                if int(values["n"]) > self.taken and values["step"] == step:
                    return values
            return None
        values = wait_until(probe, f"the page to report '{step}'", timeout)
        self.taken = int(values["n"])
        return values

    def ask(self, wid, letter, timeout=30):
        """Presses a key in the page's window and gives the page's report for it."""
        activate(wid)
        key(letter)
        return self.next(letter, timeout)

    def geometry_until(self, wid, wanted, what, timeout=30):
        """Asks for the geometry until `wanted(report)` holds (the window manager confirms states a
        little after they show)."""
        def probe():
            report = self.ask(wid, "g")
            return report if wanted(report) else None
        return wait_until(probe, what, timeout, interval=0.2)


def start(session):
    app = session.start_app()
    wid = wait_for_window("Tavolix", 45)
    page = Page(session)
    page.next("ready", 45)
    return app, wid, page


def geometry(report):
    return json.loads(report["position"]), json.loads(report["inner"]), report["maximized"]


def at(wid, point):
    info = window_info(wid)
    return info["x"] + point[0], info["y"] + point[1]


def position(wid):
    info = window_info(wid)
    return (info["x"], info["y"]) if info else None


def test_operations(session):
    app, wid, page = start(session)

    report = page.ask(wid, "t")
    check(report.get("title") == NEW_TITLE, "the page reads back the title it set", report)
    check(wait_for_window(NEW_TITLE, 15) == wid, "the main window shows the new title")

    before = position(wid)
    run(["xdotool", "windowmove", str(wid), "300", "200"])
    moved = wait_until(lambda: (lambda p: p if p and p != before else None)(position(wid)),
                       "the window manager to move the window", 15)
    info = window_info(wid)
    report = page.geometry_until(wid, lambda r: json.loads(r["position"]) == {"x": moved[0], "y": moved[1]},
                                 "the page to read the window's new position")
    where, inner, maximized = geometry(report)
    check(inner == {"width": info["width"], "height": info["height"]} == {"width": 1280, "height": 800},
          "the page reads the window's size as the window system has it", report)
    check(maximized == "false", "the window is not maximized")

    page.ask(wid, "m")
    wait_until(lambda: (lambda i: i and (i["width"], i["height"]) == (1920, 1080))(window_info(wid)),
               "the window to fill the screen", 15)
    page.geometry_until(wid, lambda r: r["maximized"] == "true" and json.loads(r["inner"]) ==
                        {"width": 1920, "height": 1080}, "the page to read the window as maximized")
    page.ask(wid, "m")
    wait_until(lambda: (lambda i: i and (i["width"], i["height"], i["x"], i["y"]) == (1280, 800) + moved)(window_info(wid)),
               "the window to come back to its size and place", 15)
    page.geometry_until(wid, lambda r: r["maximized"] == "false", "the page to read the window as restored")

    report = page.ask(wid, "o")
    screen = {"name": "screen", "position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1080},
              "scaleFactor": 1.0}
    check(json.loads(report["all"]) == [screen], "the page lists the display's monitor", report)
    check(json.loads(report["current"]) == screen and json.loads(report["primary"]) == screen,
          "the window's monitor and the primary monitor are that one", report)

    report = page.ask(wid, "e")
    expected = {
        "label": "window not found: nope",
        "title": "invalid argument `title` of `set_title`: expected at most 4096 bytes, not 65536",
        "nan": "invalid argument `x` of `monitor_from_point`: expected a finite number",
        "type": "invalid argument `label` of `inner_size`: expected a window label (a string)",
    }
    for name, text in expected.items():
        check(report.get(name) == text, f"bad input ({name}) is refused with a clear text", report)
    check(wait_for_window(NEW_TITLE, 5) == wid, "the refused title left the window's title alone")
    check(app.running(), "the program goes on")


def wait_for_position(wid, expected, what, timeout=15):
    seen = []

    def probe():
        seen.append(position(wid))
        return seen[-1] == expected
    try:
        wait_until(probe, what, timeout)
    except Failure as e:
        raise Failure(f"{e}: the window is at {seen[-1]}, not {expected}")


def press_and_hold(x, y, button=1):
    run(["xdotool", "mousemove", "--sync", str(x), str(y)])
    run(["xdotool", "mousedown", str(button)])


def settled_position(wid):
    """The window's position once two readings in a row agree (the window manager has caught up)."""
    last = [None]

    def probe():
        now = position(wid)
        settled = now if now == last[0] else None
        last[0] = now
        return settled
    return wait_until(probe, "the window to come to rest", 15, interval=0.25)


def drag_follows(wid, x, y, what):
    """Presses at x, y and keeps the button down: the window manager's move takes over (the window
    starts to follow the pointer), and from then on the window keeps its place under the pointer.
    Gives the window's position after the release."""
    start_at = position(wid)
    press_and_hold(x, y)
    step = [0]

    def nudged():
        step[0] += 10
        run(["xdotool", "mousemove", "--sync", str(x + step[0]), str(y + step[0])])
        p = position(wid)
        return p if p != start_at else None
    wait_until(nudged, f"{what}: the window to follow the pointer", 20, interval=0.3)
    pointer = (x + step[0], y + step[0])
    rest = settled_position(wid)
    offset = (rest[0] - pointer[0], rest[1] - pointer[1])
    target = (pointer[0] + 140, pointer[1] + 90)
    run(["xdotool", "mousemove", "--sync", str(target[0]), str(target[1])])
    wait_for_position(wid, (target[0] + offset[0], target[1] + offset[1]),
                      f"{what}: the window to keep its place under the pointer")
    run(["xdotool", "mouseup", "1"])
    end = settled_position(wid)
    check(end == (target[0] + offset[0], target[1] + offset[1]), f"{what}: the window moved with the pointer", end)
    return end


def test_drag_regions(session):
    app, wid, page = start(session)
    activate(wid)

    # A press on the bar itself, held, moves the window.
    moved = drag_follows(wid, *at(wid, BAR), "a press on the bar")

    # Presses that the page keeps: each reaches the page's own listener, and a move of the pointer
    # with the button held then leaves the window where it is.
    for what, point, button in (("a button inside a 'deep' region", DEEP_BUTTON, 1),
                                ("a child of an empty-marked region", BAR_CHILD, 1),
                                ("the right button on the bar", BAR, 3)):
        x, y = at(wid, point)
        press_and_hold(x, y, button)
        report = page.next("press")
        check(report["button"] == str(button - 1) and report["target"] in ("deep-button", "bar-child", "bar"),
              f"{what}: the press reaches the page", report)
        run(["xdotool", "mousemove", "--sync", str(x + 80), str(y + 60)])
        run(["xdotool", "mouseup", str(button)])
        # The page has had the press, which is where the drag script decides: nothing is on its way.
        check(settled_position(wid) == moved, f"{what}: the window stays", position(wid))

    # A button marked itself drags.
    drag_follows(wid, *at(wid, OWN_BUTTON), "a press on a marked button")

    # A double press on the bar maximizes; a second one restores.
    restored = settled_position(wid)
    x, y = at(wid, BAR)
    run(["xdotool", "mousemove", "--sync", str(x), str(y)])
    run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
    wait_until(lambda: (lambda i: i and (i["width"], i["height"]) == (1920, 1080))(window_info(wid)),
               "a double press on the bar to maximize the window", 20)
    # A press elsewhere first, as a user's hand would come back later: the engine would count presses
    # at the same place of the page soon after the last ones as a third and a fourth.
    x, y = at(wid, PAGE)
    run(["xdotool", "mousemove", "--sync", str(x), str(y)])
    run(["xdotool", "click", "1"])
    check(page.next("press")["detail"] == "1", "a press outside the regions reaches the page as a first press")
    x, y = at(wid, BAR)
    run(["xdotool", "mousemove", "--sync", str(x), str(y)])
    run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
    wait_until(lambda: (lambda i: i and (i["width"], i["height"]) == (1280, 800))(window_info(wid)),
               "a second double press to restore the window", 20)
    check(settled_position(wid) == restored, "the window comes back to where it was", position(wid))
    check(app.running(), "the program goes on")
