"""The main window of the real program, as a user and the web application see it."""

import datetime
import re
import time
from pathlib import Path

from harness import (DOMAINS, IDENTIFIER, Failure, check, close_with_alt_f4, find_windows, hex_colour, near, pixels,
                     wait_for_window, wait_until, window_info, window_property)

TITLE = "Tavolix"
START_LINE = re.compile(r"^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[app_lib\]\[INFO\] "
                        r"Tavolix desktop 0\.3\.3 a arrancar$")
NAVY = "#0f172a"
VIOLET = "#7c3aed"


def start_lines(text):
    return [l for l in text.splitlines() if START_LINE.match(l)]


def line_time(line):
    m = START_LINE.match(line)
    return datetime.datetime.strptime(f"{m.group(1)} {m.group(2)}", "%Y-%m-%d %H:%M:%S").replace(
        tzinfo=datetime.timezone.utc)


def motif_decorations(wid):
    """The decorations field of _MOTIF_WM_HINTS when its flags say it is set, else None."""
    value = window_property(wid, "_MOTIF_WM_HINTS")
    if value is None:
        return None
    fields = [int(v.strip(), 0) for v in value.split(",")]
    return fields[2] if len(fields) >= 3 and fields[0] & 2 else None


def check_main_window_shape(wid):
    info = window_info(wid)
    check(info["map_state"] == "IsViewable", "the main window is mapped", info)
    check((info["width"], info["height"]) == (1280, 800), "the main window is 1280 x 800", info)
    check(motif_decorations(wid) == 0, "the main window asks for no decorations",
          window_property(wid, "_MOTIF_WM_HINTS"))
    frame = window_property(wid, "_NET_FRAME_EXTENTS")
    check(frame is not None and [int(v) for v in frame.split(",")] == [0, 0, 0, 0],
          "the window manager gives it no frame", frame)
    return info


def test_start(session):
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    check(len(find_windows(TITLE)) == 1, 'exactly one visible window is titled "Tavolix"')
    check_main_window_shape(wid)

    # The embedded start page forwards to the web application's sign-in page.
    req = session.fixture.wait_for_request("/sign-in", host=DOMAINS[0], timeout=45)
    check(req["method"] == "GET", f"the fixture received GET /sign-in on {DOMAINS[0]}")

    # The start line, in the log file and on standard output, in UTC (the program runs under a
    # time zone five and a half hours away).
    log = session.log_file
    lines = wait_until(lambda: log.exists() and start_lines(log.read_text(encoding="utf-8")),
                       f"the start line in {log}", 20)
    after = datetime.datetime.now(datetime.timezone.utc)
    check(len(lines) == 1, "the log file holds one start line", lines)
    content = log.read_text(encoding="utf-8")
    check(content.splitlines()[0] == lines[0], "the start line is the first line of the log", content[:300])
    stamp = line_time(lines[0])
    check(before - datetime.timedelta(seconds=1) <= stamp <= after + datetime.timedelta(seconds=1),
          "the start line carries the UTC time of the start", f"{stamp} not in [{before}, {after}]")
    out = wait_until(lambda: start_lines(app.stdout()), "the start line on standard output", 10)
    check(out == lines, "standard output carries the same start line", out)
    check(app.running(), "the program keeps running")

    # The updater's libraries stay unloaded until an update call needs them: linked in, they slowed
    # every start.
    maps = Path(f"/proc/{app.pid}/maps").read_text()
    for name in ("libcurl", "libzip", "libsodium"):
        check(name not in maps, f"{name} is not loaded by a start without an update call")


def test_start_with_stdout_closed(session):
    # Started by a launcher that leaves descriptor 1 closed: the window still opens and the log
    # file still gets its start line; only the standard-output copy is lost.
    app = session.start_app(close_stdout=True)
    wid = wait_for_window(TITLE, 45)
    check_main_window_shape(wid)
    session.fixture.wait_for_request("/sign-in", host=DOMAINS[0], timeout=45)
    log = session.log_file
    lines = wait_until(lambda: log.exists() and start_lines(log.read_text(encoding="utf-8")),
                       f"the start line in {log}", 20)
    check(len(lines) == 1, "the log file holds the start line once", log.read_text(encoding="utf-8")[:600])
    check(app.running(), "the program keeps running")


def test_start_page_screenshot(session):
    # With the fixture stopped the forward never completes, so the window keeps the start page.
    session.fixture.pause()
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    info = check_main_window_shape(wid)
    cx, cy = info["x"] + info["width"] // 2, info["y"] + info["height"] // 2
    # The badge is a 44-pixel square in the middle; its letter sits at the very centre.
    badge = [(cx - 17, cy), (cx + 17, cy), (cx, cy - 17), (cx, cy + 17)]
    navy = [(info["x"] + 10, info["y"] + 10), (info["x"] + info["width"] - 11, info["y"] + info["height"] - 11),
            (cx - 40, cy), (cx + 40, cy), (cx, cy - 40), (cx, cy + 40)]

    def painted():
        shot = session.screenshot("start-page")
        got = pixels(shot, cx - 40, cy - 40, 81, 81)
        got.update(pixels(shot, info["x"] + 10, info["y"] + 10))
        got.update(pixels(shot, info["x"] + info["width"] - 11, info["y"] + info["height"] - 11))
        if all(near(got[p], VIOLET) for p in badge) and all(near(got[p], NAVY) for p in navy):
            return got
        return None

    try:
        got = wait_until(painted, "the start page to be painted (navy window, violet badge)", 30, 0.5)
    except Failure:
        shot = session.work / "start-page.png"
        seen = pixels(shot, cx - 40, cy - 40, 81, 81) if shot.exists() else {}
        colours = {hex_colour(seen[p]) for p in badge + navy[2:] if p in seen}
        hint = (" (one flat colour everywhere: the web view painted nothing over the window's background)"
                if len(colours) == 1 else "")
        raise Failure("the start page is not as expected; seen: " +
                      ", ".join(f"{p}={hex_colour(seen[p])}" for p in badge + navy[2:] if p in seen) + hint)
    check(True, f"the window is navy ({NAVY}) around a violet ({VIOLET}) badge in its centre")
    letter = [p for (p, c) in got.items() if abs(p[0] - cx) <= 12 and abs(p[1] - cy) <= 12 and min(c) >= 200]
    check(len(letter) >= 10, "the badge carries its letter in white", f"{len(letter)} white pixels")
    edge = [p for p in ((cx - 30, cy), (cx + 30, cy)) if near(got[p], VIOLET)]
    check(not edge, "the badge is a small square, not a wide band", edge)
    check(not [r for r in session.fixture.requests() if r["path"] == "/sign-in"],
          "no sign-in page was delivered while the fixture was stopped")
    check(app.running(), "the program keeps running")


def test_close_hides(session):
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    session.fixture.wait_for_request("/sign-in", timeout=45)
    close_with_alt_f4(wid, "the main window")
    info = window_info(wid)
    check(info is not None, "the main window still exists after Alt+F4 (hidden, not destroyed)")
    check(info["map_state"] == "IsUnMapped", "the main window is hidden", info)
    check(find_windows(TITLE) == [], 'no visible window is titled "Tavolix"')
    # It stays that way: the process keeps running and the window stays hidden.
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        if not app.running():
            raise Failure(f"the program ended after Alt+F4 (exit code {app.proc.returncode})")
        time.sleep(0.2)
    check(app.running(), "the program keeps running with its main window hidden")
    check(window_info(wid)["map_state"] == "IsUnMapped", "the main window stays hidden")


def persisted(session, value):
    """True once some file of the browser profile holds the cookie's value."""
    for f in session.profile_dir.rglob("*"):
        try:
            if f.is_file() and value.encode() in f.read_bytes():
                return True
        except OSError:
            pass
    return False


def test_cookie_survives_restart(session):
    first = session.start_app()
    wait_for_window(TITLE, 45)
    req = session.fixture.wait_for_request("/sign-in", host=DOMAINS[0], timeout=45)
    check("tavolix_session=" not in req["headers"].get("Cookie", ""), "the first run starts without a session cookie",
          req["headers"])
    value = req["set_cookie"]["value"]
    try:
        wait_until(lambda: persisted(session, value), "the cookie to reach the browser profile on disk", 20, 0.25)
    except Failure as e:
        print(f"note: {e}; restarting anyway")
    first.terminate(15)
    check(not first.running(), "the first run has ended")

    seen = len(session.fixture.requests())
    second = session.start_app()
    wait_for_window(TITLE, 45)
    req2 = session.fixture.wait_for_request("/sign-in", host=DOMAINS[0], timeout=45, after=seen)
    cookies = req2["headers"].get("Cookie", "")
    check(f"tavolix_session={value}" in cookies.split("; "),
          "after a restart the sign-in request carries the cookie set in the first run", cookies)
    check(second.running(), "the second run keeps running")


def test_log_folder_blocked(session):
    # A file where the log folder belongs: the folder cannot be created.
    blocked = session.profile_dir / "logs"
    blocked.parent.mkdir(parents=True, exist_ok=True)
    blocked.write_text("in the way\n")
    app = session.start_app()
    seen_windows = []
    deadline = time.monotonic() + 45
    while app.running() and time.monotonic() < deadline:
        seen_windows += find_windows(TITLE)
        time.sleep(0.1)
    code = app.wait(5)
    seen_windows += find_windows(TITLE)
    check(code == 101, "the program ends with exit code 101", f"exit code {code}")
    prefix = "Failed to setup app: error encountered during setup hook: failed to initialize plugin `log`: "
    lines = [l for l in app.stderr().splitlines() if l.startswith(prefix)]
    check(len(lines) == 1 and len(lines[0]) > len(prefix),
          "standard error carries the full fatal message with the system's error text", app.stderr()[-600:])
    check(not seen_windows, "no window was mapped", seen_windows)
    check(blocked.is_file() and blocked.read_text() == "in the way\n", "the file in the way is left untouched")
    check(not start_lines(app.stdout()), "no start line was written")
