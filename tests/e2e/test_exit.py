"""Quitting never waits on page work, and a launch during an exit still ends with a running client:
the system's request to end and the tray's "Sair" end the program promptly while a page's update
check hangs on a slow line, with the window-state file written; a launch made while the program is
on its way out becomes the running client. One running client per display: a launch on a second
display runs a client of its own, while a launch on the same display still hands itself over."""

import json
import os
import re
import signal
import subprocess
import time

from harness import IDENTIFIER, check, find_windows, run, say, wait_for_window, wait_until, window_info
import test_tray as tray
import test_updater as updater

TITLE = "Tavolix"
# Half the minute a stalled check takes to give up: an exit that waited for it would take longer
# however idle the machine, while one that does not wait ends well within it even on two busy cores.
EXIT_DEADLINE = 30.0


def socket_path(session, display=None):
    """The running client's socket on `display` (the test's own by default): the names end in the
    display, ":99" written "_99"."""
    return session.runtime_dir / f"{IDENTIFIER}-sic-{(display or os.environ['DISPLAY']).replace(':', '_')}"


def stall_update_check(session):
    """The update endpoint answers the page's check with its first byte and then nothing more, as a
    slow line does (the rest would wait for a request that never comes)."""
    body = json.dumps(updater.manifest("0.4.0", f"https://{updater.UPDATE_HOST}/p.bin", "s"))
    updater.serve(session, "check", {updater.MANIFEST_PATH: {
        "content_type": "application/json", "body": body, "chunk_sizes": [1, len(body) - 1],
        "chunk_gate": "/never-asked"}})


def check_stalled(session):
    wait_until(lambda: any(r["path"] == updater.MANIFEST_PATH for r in session.fixture.requests()),
               "the page's update check to reach the endpoint", 60)


def start_with_stalled_check(session):
    stall_update_check(session)
    app = session.start_app(name="running")
    wid = wait_for_window(TITLE, 45)
    check_stalled(session)
    return app, wid


def wait_for_end(app, what):
    """Seconds from now until the process has ended with exit code 0."""
    started = time.monotonic()
    code = app.wait(EXIT_DEADLINE)
    took = time.monotonic() - started
    say(f"measured: {what} ended the program after {took:.2f} s")
    check(code == 0, f"{what} ends the program with exit code 0", code)
    return took


def check_state_written(session):
    path = session.window_state_file
    check(path.is_file(), "the window-state file is written on the way out", path)
    record = json.loads(path.read_text(encoding="utf-8")).get("main")
    check(isinstance(record, dict) and record.get("decorated") is False, 'it holds the main window\'s record', record)


def test_sigterm_during_stalled_check(session):
    app, wid = start_with_stalled_check(session)
    app.proc.send_signal(signal.SIGTERM)
    wait_for_end(app, "SIGTERM during a stalled update check")
    check(window_info(wid) is None or window_info(wid)["map_state"] != "IsViewable", "the main window is gone")
    check_state_written(session)
    check(not socket_path(session).exists(), "the guard let go of its socket")


def test_tray_quit_during_stalled_check(session):
    stall_update_check(session)
    watcher, app, wid, sender = tray.start_with_watcher(session)
    check_stalled(session)
    tray.item_call(sender, "ContextMenu", 800, 600)
    menu = wait_until(tray.popup_menus, "the tray menu to open", 15)[0]
    rows = tray.check_menu_at(session, menu, 800, 600, "tray-menu")
    tray.choose(rows, 1)
    wait_for_end(app, '"Sair" during a stalled update check')
    check_state_written(session)
    watcher.stop()


def test_launch_during_exit_becomes_the_instance(session):
    running, _ = start_with_stalled_check(session)
    running.proc.send_signal(signal.SIGTERM)
    # A user who starts the program again as soon as its window has gone.
    wait_until(lambda: not find_windows(TITLE), "the main window to go on SIGTERM", EXIT_DEADLINE)
    later = session.start_app(name="later")
    wait_for_end(running, "SIGTERM")
    # The earlier client is gone with its windows (a new window may get the same id): what shows now
    # is the later launch's.
    shown = wait_until(lambda: find_windows(TITLE), "the later launch's main window", 45)
    check(len(shown) == 1, 'one visible window titled "Tavolix"', shown)
    wait_until(lambda: socket_path(session).is_socket(), "the later launch to become the running client", 15)
    check(later.running(), "the later launch keeps running as the running client")
    # And it is the running client: the next launch hands itself over to it.
    again = session.start_app(name="again")
    check(again.wait(45) == 0, "a launch after it hands itself over and ends with exit code 0")
    check(later.running(), "the running client goes on")


# ----------------------------------------------------------------------------- a second display

SECOND = ":100"


def on_second(cmd, **kwargs):
    return run(cmd, env=dict(os.environ, DISPLAY=SECOND), **kwargs)


def windows_on_second(title):
    ids = on_second(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"],
                    check_rc=False).stdout.split()
    named = []
    for wid in ids:
        out = on_second(["xprop", "-id", wid, "_NET_WM_NAME"], check_rc=False).stdout
        if f'= "{title}"' in out:
            named.append(int(wid))
    return named


def test_second_display_runs_its_own_instance(session):
    # -noreset: a server that resets when its last client leaves refuses connections meanwhile.
    server = subprocess.Popen(["Xvfb", SECOND, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session.helpers.append(server)
    wait_until(lambda: on_second(["xdpyinfo"], check_rc=False).returncode == 0, f"the second display {SECOND}", 30)

    first = session.start_app(name="first")
    wait_for_window(TITLE, 45)
    wait_until(lambda: socket_path(session).is_socket(), "the client on the first display to listen", 15)

    second = session.start_app(name="second", extra_env={"DISPLAY": SECOND})
    wait_until(lambda: windows_on_second(TITLE), "the main window on the second display", 45)
    wait_until(lambda: socket_path(session, SECOND).is_socket(), "the client on the second display to listen", 15)
    check(second.running(), "the launch on the second display runs a client of its own")
    check(len(find_windows(TITLE)) == 1, "the first display still shows one main window")

    for name, env, display in (("again-first", None, os.environ["DISPLAY"]),
                               ("again-second", {"DISPLAY": SECOND}, SECOND)):
        later = session.start_app(name=name, extra_env=env)
        check(later.wait(45) == 0, f"a later launch on {display} hands itself over and ends with exit code 0")
    check(first.running() and second.running(), "both clients go on")
