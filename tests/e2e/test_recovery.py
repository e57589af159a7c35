"""Unattended screens come back by themselves: a window whose engine process was killed loads its
page again (a few times, then says the screen stopped and tries again later, by itself), a page whose
engine stopped answering is ended and loaded again, and the page for a load that failed while the web
application could not be reached (the site down, connections cut, the gateway answering that the
application is away) tries again by itself. The engine's processes are found as an administrator
would: the program's children named after WebKit's web process."""

import os
import re
import signal
import time
from pathlib import Path
from urllib.parse import quote

from harness import Failure, activate, check, run, say, wait_for_window, wait_until
from station_windows import KITCHEN, KeepAwakePeers
from test_engine import colour_box, retry_button

TITLE = "Tavolix"
STOPPED_RECORD = re.compile(r'the page engine of window "(\S+)" is gone \((.+?)\); (.*)$')


def web_processes(app):
    """The pids of the program's web processes (the kernel cuts the name to 15 characters)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # pid (comm) state ppid ...
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == app.pid and name == "WebKitWebProces":
            found.append(int(entry.name))
    return sorted(found)


def signal_web_processes(app, number):
    pids = wait_until(lambda: web_processes(app), "the program's web processes", 30)
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass
    say(f"sent signal {number} to web processes {pids}")
    return pids


def engine_records(session):
    """The messages of the log's uvanto::engine lines, with their level."""
    if not session.log_file.exists():
        return []
    out = []
    for line in session.log_file.read_text(encoding="utf-8").splitlines():
        m = re.match(r"^\[[^\]]*\]\[[^\]]*\]\[uvanto::engine\]\[(\w+)\] (.*)$", line)
        if m:
            out.append((m.group(1), m.group(2)))
    return out


def ready(session, path, after=0):
    """How many documents at `path` ran their script, from fixture request `after` on."""
    wanted = "/seen?ready=" + path.replace("/", "%2F")
    return len([r for r in session.fixture.requests()[after:] if r["path"] == wanted])


def runs_again(session, path, after, what, timeout=45):
    """Waits for a document at `path` to run after request `after`; returns how long it took."""
    start = time.monotonic()
    wait_until(lambda: ready(session, path, after) >= 1, what, timeout, 0.1)
    took = time.monotonic() - start
    say(f"measured: {what} after {took:.1f} s")
    return took


def bridge_answers(session, title, after, what):
    """The page's call through the bridge (its window's title) was answered with `title`."""
    wanted = "/seen?bridge=" + quote(title, safe="")
    wait_until(lambda: any(r["path"] == wanted for r in session.fixture.requests()[after:]),
               f"the bridge to answer {what}", 20, 0.1)
    check(True, f"the bridge answers {what} with its window's title")


def stopped_page_shown(session, wid):
    """Our page (its button on its grey) rather than the sign-in page (white)."""
    return retry_button(session, wid) is not None and colour_box(session, wid, "#f1f5f9", "main") is not None


# ------------------------------------------------------------------------------------------ tests

def test_engine_killed(session):
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: ready(session, "/sign-in") >= 1, "the sign-in page to run", 45, 0.1)

    # Three times the engine is killed; three times the page comes back by itself.
    times = []
    for n in range(1, 4):
        mark = len(session.fixture.requests())
        signal_web_processes(app, signal.SIGKILL)
        times.append(runs_again(session, "/sign-in", mark, f"the sign-in page to run again after kill {n}"))
        bridge_answers(session, TITLE, mark, f"the sign-in page after kill {n}")
        records = wait_until(lambda: len(engine_records(session)) >= n or None, f"log record {n}", 10)
    records = engine_records(session)
    check(len(records) == 3, "one record for each kill", records)
    for level, message in records:
        m = STOPPED_RECORD.match(message)
        check(level == "ERROR" and m is not None and m.group(1) == "main" and m.group(2) == "crashed or was killed"
              and m.group(3).startswith("loading https://") and m.group(3).endswith("/sign-in again"),
              "the record names the window, the reason and the page loaded again", message)

    # The fourth kill within five minutes: no reload, the page that says the screen stopped.
    mark = len(session.fixture.requests())
    signal_web_processes(app, signal.SIGKILL)
    box = wait_until(lambda: retry_button(session, wid), "the stopped screen's page with its button", 45, 0.5)
    wait_until(lambda: len(engine_records(session)) >= 4, "the fourth record", 10)
    level, message = engine_records(session)[3]
    check(level == "ERROR" and STOPPED_RECORD.match(message) and STOPPED_RECORD.match(message).group(1) == "main"
          and message.endswith("3 reloads within 5 minutes already, showing that the screen stopped; "
                               "trying again in 5 min"),
          "the fourth record says the screen stopped, and when it tries again", message)
    time.sleep(3)  # long enough for a reload that should not come
    check(ready(session, "/sign-in", mark) == 0 and stopped_page_shown(session, wid),
          "the window still shows that the screen stopped; nothing was loaded by itself")

    # "Try again" brings the page back.
    mark = len(session.fixture.requests())
    activate(wid)
    run(["xdotool", "mousemove", "--window", str(wid), str(box[0] + box[2] // 2), str(box[1] + box[3] // 2),
         "click", "1"])
    runs_again(session, "/sign-in", mark, "the sign-in page to run after Try again")
    wait_until(lambda: retry_button(session, wid) is None, "the stopped screen's page to go", 20, 0.5)
    check(len(engine_records(session)) == 4, "no further record", engine_records(session))
    check(app.running(), "the program keeps running")


def test_kitchen_engine_killed(session):
    peers = KeepAwakePeers(session)
    try:
        app = session.start_app(extra_env=peers.env())
        wait_for_window(TITLE, 45)
        kitchen = wait_for_window(KITCHEN, 45)
        wait_until(lambda: ready(session, "/r/1/kds/kitchen") >= 1, "the kitchen page to run", 45, 0.1)
        wait_until(lambda: all(peers.inhibits()), "the keep-awake request to be taken", 15)

        mark = len(session.fixture.requests())
        start = time.monotonic()
        signal_web_processes(app, signal.SIGKILL)
        # Watched all along: the hold is never given back, not even for a moment.
        while ready(session, "/r/1/kds/kitchen", mark) == 0:
            if peers.releases() != ([], []):
                raise Failure(f"the keep-awake hold was released: {peers.releases()}")
            if time.monotonic() - start > 45:
                raise Failure("timed out after 45 s waiting for the kitchen page to run again")
            time.sleep(0.1)
        say(f"measured: the kitchen page ran again after {time.monotonic() - start:.1f} s")
        bridge_answers(session, KITCHEN, mark, "the kitchen page loaded again")
        wait_until(lambda: any('window "window-0"' in m for _, m in engine_records(session)),
                   "the kitchen window's record", 10)
        end = time.monotonic() + 3
        while time.monotonic() < end:
            if peers.releases() != ([], []):
                raise Failure(f"the keep-awake hold was released: {peers.releases()}")
            time.sleep(0.1)
        ss, li = peers.inhibits()
        check(len(ss) == 1 and len(li) == 1 and peers.releases() == ([], []),
              "one hold of each kind, taken once and never given back", (ss, li, peers.releases()))
        check(wait_for_window(KITCHEN, 5) == kitchen, "the same kitchen window shows the page again")
        check(ready(session, "/r/1/kds/kitchen") == 2, "the kitchen page ran twice in all (no second window)")
        check(app.running(), "the program keeps running")
    finally:
        peers.close()


def test_page_stops_answering(session):
    app = session.start_app()
    wait_for_window(TITLE, 45)
    wait_until(lambda: ready(session, "/sign-in") >= 1, "the sign-in page to run", 45, 0.1)
    mark = len(session.fixture.requests())
    start = time.monotonic()
    stopped = signal_web_processes(app, signal.SIGSTOP)
    try:
        # Ended after 30 s without an answer, and loaded again; no input meanwhile.
        runs_again(session, "/sign-in", mark, "the sign-in page to run again after its engine stopped", 90)
    finally:
        for pid in stopped:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
    took = time.monotonic() - start
    check(took >= 30, "the page was given 30 s to answer", took)
    records = wait_until(lambda: engine_records(session) or None, "the log record", 10)
    check(len(records) == 1 and records[0][0] == "ERROR" and
          records[0][1].startswith('the page engine of window "main" is gone (stopped answering for 30 s); loading '),
          "one record names the window and that its page stopped answering", records)
    check(app.running(), "the program keeps running")


def network_records(session):
    return [m for _, m in engine_records(session) if "could not load" in m]


def test_network_back(session):
    # The web application cannot be reached while the window loads its page.
    session.fixture.stop()
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: retry_button(session, wid), "the error page", 45, 0.5)
    mark = len(session.fixture.requests())
    session.fixture.start()
    runs_again(session, "/sign-in", mark, "the sign-in page to run, with no input, once the site is back", 45)
    wait_until(lambda: retry_button(session, wid) is None, "the error page to go", 20, 0.5)
    check(len(network_records(session)) == 1 and re.match(
        r'window "main" could not load https://\S+/sign-in: .+; trying again by itself$', network_records(session)[0]),
        "one record names the window, the page and the failure", engine_records(session))

    # Down again for longer: the page counts down where the user sees it, and its tries that fail
    # are the same event (no record each).
    session.fixture.stop()
    activate(wid)
    run(["xdotool", "key", "--clearmodifiers", "F5"])
    box = wait_until(lambda: retry_button(session, wid), "the error page again", 45, 0.5)
    above = (0, max(0, box[1] - 90), 1280, 80)  # the countdown stands right above the button

    def countdown_area(name):
        shot = session.screenshot(name, wid)
        r = run(["convert", str(shot), "-crop", "%dx%d+%d+%d" % (above[2], above[3], above[0], above[1]), "+repage",
                 "-format", "%#", "info:"])
        return r.stdout.strip()

    first = countdown_area("countdown-1")
    wait_until(lambda: countdown_area("countdown-2") != first, "the countdown to change on the screen", 10, 0.3)
    check(True, "the countdown changes on the screen")
    time.sleep(17)  # the tries 5 s and 10 s later fail while the site is down; the next waits 20 s
    mark = len(session.fixture.requests())
    session.fixture.start()
    # The world has had no default route all along, which the system's network monitor reads as no
    # network; one now is the network coming back, and the page tries again at once.
    run(["ip", "route", "add", "default", "dev", "lo"])
    took = runs_again(session, "/sign-in", mark, "the sign-in page to run once the network is back", 60)
    check(took < 10, "it did not wait for its countdown (about 20 s) to run out", took)
    check(len(network_records(session)) == 2, "one record for each outage, none for the tries", network_records(session))
    check(app.running(), "the program keeps running")


CUT_FILE = "cut-connections"


def cuts(session):
    path = session.work / "cut-connections.jsonl"
    return len(path.read_text().splitlines()) if path.exists() else 0


def test_connections_cut(session):
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: ready(session, "/sign-in") >= 1, "the sign-in page to run", 45, 0.1)
    for n, mode in enumerate(("close", "reset", "eof"), start=1):
        # The site restarts, and accepts connections only to cut them; the window reloads meanwhile.
        (session.work / CUT_FILE).write_text(mode)
        session.fixture.stop()
        session.fixture.start()
        before = cuts(session)
        pressed = [0.0]

        def reload_cut():
            if cuts(session) > before:
                return True
            if time.monotonic() - pressed[0] >= 5:  # a key pressed as the focus moves can be lost
                activate(wid)
                run(["xdotool", "key", "--clearmodifiers", "F5"])
                pressed[0] = time.monotonic()
            return False

        wait_until(reload_cut, f"the reload to meet a cut connection ({mode})", 45, 0.2)
        wait_until(lambda: len(network_records(session)) >= n, f"the outage's record ({mode})", 30, 0.2)
        wait_until(lambda: retry_button(session, wid), f"the error page ({mode})", 45, 0.5)
        if n == 1:
            # Its tries meet cut connections too, and are the same outage.
            seen = cuts(session)
            wait_until(lambda: cuts(session) > seen, "a try of its own to meet a cut connection", 45, 0.2)
        mark = len(session.fixture.requests())
        (session.work / CUT_FILE).unlink()
        runs_again(session, "/sign-in", mark, f"the sign-in page to run, with no input, once connections hold ({mode})",
                   75)
        wait_until(lambda: retry_button(session, wid) is None, f"the error page to go ({mode})", 20, 0.5)
        records = network_records(session)
        check(len(records) == n and re.match(r'window "main" could not load https://\S+/sign-in: .+; trying again by '
                                             r'itself$', records[-1]),
              f"one record for the outage ({mode})", records)
        say(f"the outage with connections cut ({mode}) was logged as: {records[-1]}")
    check(app.running(), "the program keeps running")


def test_kitchen_engine_killed_at_open(session):
    # The kitchen page is slow to come (its first answer waits): the engine goes while the window
    # has only the address its opener asked for.
    app = session.start_app()
    wait_for_window(TITLE, 45)
    kitchen = wait_for_window(KITCHEN, 45)
    mark = len(session.fixture.requests())
    signal_web_processes(app, signal.SIGKILL)
    check(ready(session, "/r/1/kds/kitchen") == 0, "the engine went before the kitchen page ran")
    runs_again(session, "/r/1/kds/kitchen", mark, "the kitchen page to run in its window")
    bridge_answers(session, KITCHEN, mark, "the kitchen page")
    check(wait_for_window(KITCHEN, 5) == kitchen, "the same kitchen window shows the page")
    records = [m for _, m in engine_records(session) if 'window "window-0"' in m]
    check(len(records) == 1 and re.search(r"; loading https://\S+/r/1/kds/kitchen again$", records[0]),
          "the kitchen window's record names its page", records)
    check(app.running(), "the program keeps running")


def kill_until_stopped(session, app, wid):
    """Three kills that the window heals at once, and a fourth that stops the screen; the fixture's
    request count before the fourth."""
    for n in range(1, 4):
        mark = len(session.fixture.requests())
        signal_web_processes(app, signal.SIGKILL)
        runs_again(session, "/sign-in", mark, f"the sign-in page to run again after kill {n}")
    mark = len(session.fixture.requests())
    signal_web_processes(app, signal.SIGKILL)
    wait_until(lambda: stopped_page_shown(session, wid), "the page that says the screen stopped", 45, 0.3)
    return mark


def test_stopped_screen_heals(session):
    # The tests' shortened schedule of tries: 10 s, then 12 s (5, 15 and 30 minutes for real).
    app = session.start_app(extra_env={"UVANTO_TEST_STOPPED_SCHEDULE": "10,12"})
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: ready(session, "/sign-in") >= 1, "the sign-in page to run", 45, 0.1)
    mark = kill_until_stopped(session, app, wid)
    records = wait_until(lambda: engine_records(session)[3:] or None, "the fourth record", 10)
    check(records[0][1].endswith("3 reloads within 5 minutes already, showing that the screen stopped; "
                                 "trying again in 10 s"), "the fourth record says when the screen tries again", records)

    # With nobody at the screen, the page comes back by itself.
    runs_again(session, "/sign-in", mark, "the sign-in page to run again by itself after the screen stopped", 60)
    wait_until(lambda: retry_button(session, wid) is None, "the stopped screen's page to go", 20, 0.5)
    bridge_answers(session, TITLE, mark, "the sign-in page after the screen's own try")
    records = engine_records(session)
    check(len(records) == 5 and records[4][0] == "WARN" and
          re.match(r'^window "main" stopped; trying https://\S+/sign-in again$', records[4][1]),
          "one record for the try", records)

    # Lost again soon after the try: stopped again, with the next, longer wait; and back again.
    mark = len(session.fixture.requests())
    signal_web_processes(app, signal.SIGKILL)
    wait_until(lambda: stopped_page_shown(session, wid), "the page that says the screen stopped, again", 45, 0.3)
    records = wait_until(lambda: engine_records(session)[5:] or None, "the record of the loss after the try", 10)
    check(records[0][1].endswith("again soon after its try, showing that the screen stopped; trying again in 12 s"),
          "the loss after the try stops the screen for the next wait", records)
    runs_again(session, "/sign-in", mark, "the sign-in page to run again by itself after its second stop", 60)
    records = wait_until(lambda: len(engine_records(session)) >= 7 and engine_records(session), "the second try's record",
                         10)
    check(len(records) == 7 and records[6][1].startswith('window "main" stopped; trying '),
          "one record for each try, none for anything else", records)
    check(app.running(), "the program keeps running")


def test_gateway_busy(session):
    # The first two answers for the sign-in page are the gateway's 503 (the first asking for 8 s).
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: colour_box(session, wid, "#f59e0b", "busy"), "the server's own page for its 503", 45, 0.3)
    runs_again(session, "/sign-in", 0, "the sign-in page to run, with no input", 90)
    answers = [r for r in session.fixture.requests() if r["path"] == "/sign-in"]
    check([r["status"] for r in answers] == [503, 503, 200], "503 twice, then the page", [r["status"] for r in answers])
    gaps = [b["time"] - a["time"] for a, b in zip(answers, answers[1:])]
    say(f"measured: tries {gaps[0]:.1f} s and {gaps[1]:.1f} s apart")
    check(gaps[0] >= 7.5, "the first try waited as long as the server asked (8 s)", gaps)
    check(gaps[1] >= 9.5, "the second waited the backoff's next step (10 s)", gaps)
    records = network_records(session)
    check(len(records) == 1 and re.match(r'window "main" could not load https://\S+/sign-in: the server answered 503; '
                                         r'trying again by itself$', records[0]),
          "one record for the outage", engine_records(session))
    check(app.running(), "the program keeps running")
