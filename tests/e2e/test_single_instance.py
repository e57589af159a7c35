"""One running client per user: a later launch brings the running client's main window back and ends
with exit code 0 without a word; the system's request to end (SIGTERM, SIGINT, SIGHUP) ends the
client with 0 after its exit tail, which lets the next launch become the running client."""

import os
import re
import signal
import time

from harness import IDENTIFIER, activate, check, close_with_alt_f4, find_windows, run, wait_for_window, wait_until, viewable, window_info

TITLE = "Tavolix"
START_LINE = re.compile(r"\]\[app_lib\]\[INFO\] Tavolix desktop 0\.3\.3 a arrancar$")


def socket_path(session):
    # One running client per display: the names end in the display (":99" as "_99").
    return session.runtime_dir / f"{IDENTIFIER}-sic-{os.environ['DISPLAY'].replace(':', '_')}"


def active_window():
    """The window the window manager says has the focus, or None."""
    r = run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check_rc=False)
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", r.stdout)
    return int(m.group(1), 16) if m else None


def start_lines(session):
    if not session.log_file.exists():
        return []
    return [l for l in session.log_file.read_text(encoding="utf-8").splitlines() if START_LINE.search(l)]


def start_running(session):
    before = len(start_lines(session))
    app = session.start_app(name="running")
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: socket_path(session).is_socket(), "the running client to listen for later launches", 10)
    wait_until(lambda: len(start_lines(session)) == before + 1, "the running client's start line in the log", 20)
    return app, wid


def minimize(wid):
    """Minimizes the main window. A start still under way can show the window again right after it
    was minimized: a user whose window stays minimizes it again."""
    asked = [0.0]

    def minimized():
        if not viewable(wid):
            return True
        if time.monotonic() - asked[0] >= 3:
            activate(wid)
            run(["xdotool", "windowminimize", str(wid)])
            asked[0] = time.monotonic()
        return False

    wait_until(minimized, "the main window to be minimized", 30)


def launch_again(session, running, wid, name, how):
    """A later launch: the running client's main window comes back in front, and the launch ends with
    exit code 0 having printed nothing and opened no window of its own."""
    later = session.start_app(name=name, args=["--from", "a|b", ""])
    code = later.wait(45)
    check(code == 0, f"the later launch ({how}) ends with exit code 0", code)
    check(later.stdout() == "" and later.stderr() == "", "the later launch printed nothing",
          (later.stdout() + later.stderr())[-400:])
    wait_until(lambda: viewable(wid), f"the main window to be shown again ({how})", 15)
    wait_until(lambda: active_window() == wid, f"the main window to have the focus ({how})", 15)
    check(find_windows(TITLE) == [wid], 'the only visible window titled "Tavolix" is the running client\'s')
    check(running.running(), "the running client keeps running")


def test_second_launch_shows_hidden_window(session):
    running, wid = start_running(session)
    close_with_alt_f4(wid, "the main window")
    launch_again(session, running, wid, "later1", "hidden")
    # And again: each later launch brings it back.
    close_with_alt_f4(wid, "the main window")
    launch_again(session, running, wid, "later2", "hidden once more")
    check(len(start_lines(session)) == 1, "the later launches wrote nothing into the log", start_lines(session))


def test_second_launch_restores_minimized_window(session):
    running, wid = start_running(session)
    minimize(wid)
    launch_again(session, running, wid, "later", "minimized")
    check(len(start_lines(session)) == 1, "the later launch wrote nothing into the log", start_lines(session))


def test_end_signals_run_the_exit_tail(session):
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        name = signal.Signals(number).name
        app = session.start_app(name=name.lower())
        wid = wait_for_window(TITLE, 45)
        wait_until(lambda: socket_path(session).is_socket(), f"the client to listen for later launches ({name})", 10)
        app.proc.send_signal(number)
        code = app.wait(30)
        check(code == 0, f"{name} ends the client with exit code 0", code)
        # The exit tail ran: the guard let go of its socket, and the windows were hidden.
        check(not socket_path(session).exists(), f"after {name} the guard's socket is gone")
        check(window_info(wid) is None or not viewable(wid), f"after {name} the main window is gone")
        check("Failed" not in app.stderr(), "nothing fatal on standard error", app.stderr()[-300:])
    # Each launch above became the running client after the one before had ended; so does this one.
    after = session.start_app(name="after")
    wait_for_window(TITLE, 45)
    wait_until(lambda: socket_path(session).is_socket(), "the next launch to become the running client", 10)
    check(after.running(), "the next launch keeps running as the running client")


def test_killed_instance_leaves_no_obstacle(session):
    first = session.start_app(name="killed")
    wait_for_window(TITLE, 45)
    wait_until(lambda: socket_path(session).is_socket(), "the client to listen for later launches", 10)
    first.proc.send_signal(signal.SIGKILL)
    first.wait(15)
    check(socket_path(session).is_socket(), "a killed client leaves its socket file behind")
    wait_until(lambda: not find_windows(TITLE), "the killed client's window to go", 15)

    # The next launch finds nobody listening there and becomes the running client itself.
    running, wid = start_running(session)
    check(running.running(), "the next launch runs as the running client")
    close_with_alt_f4(wid, "the main window")
    launch_again(session, running, wid, "later", "hidden")
