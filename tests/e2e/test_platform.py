"""The platform's own rules on the real GTK backend, with a probe program in place of the client."""

import os
import re

from harness import check

PROBE = os.environ.get("TAVOLIX_E2E_PROBE", "")


def test_handler_exception_is_fatal(session):
    # An exception escaping a window-event handler that a GTK signal called: the fatal stop, with the
    # exception's message on standard error and exit code 101, not an abort without a word.
    app = session.start_app(command=[PROBE, "throw"], name="probe-throw")
    code = app.wait(60)
    check(code == 101, "the probe ended with exit code 101", f"code {code}")
    check(app.stderr().strip().splitlines()[-1:] == ["the window handler broke"],
          "the handler's message is the last line on standard error", app.stderr())


def test_operations_from_many_threads(session):
    app = session.start_app(command=[PROBE, "threads"], name="probe-threads")
    code = app.wait(120)
    check(code == 0, "the probe ended with exit code 0", f"code {code}\n{app.stderr()}")
    check("faults 0, title Probe Done" in app.stdout(),
          "every query from the eight threads was answered, and a title set from a thread took effect",
          app.stdout())


def test_closed_windows_leave_no_widgets(session):
    # Windows opened at a page's request (every third denied, its view never shown) and one built
    # directly, each closed: once the engine has let go of their web views, nothing of theirs is left,
    # the text widget the engine gives every view included. Only the main window's remain.
    app = session.start_app(command=[PROBE, "closed"], name="probe-closed")
    code = app.wait(120)
    check(code == 0, "the probe ended with exit code 0", f"code {code}\n{app.stderr()}")
    m = re.fullmatch(r"requests (\d+) \(denied (\d+)\), web views (\d+), text views (\d+)", app.stdout().strip())
    check(m is not None and m.group(1, 2) == ("9", "3"), "the page asked for nine windows and three were denied",
          app.stdout() + app.stderr())
    views, text_views = int(m.group(3)), int(m.group(4))
    check(views == 1, "the closed windows' web views are gone, the main window's is left", app.stdout())
    check(text_views <= views, "no text widget is left beyond the main window's view", app.stdout())
