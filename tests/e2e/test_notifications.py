"""A page's notifications reach the desktop's notification server: a fake one that records the calls,
and dunst for what a user sees."""

import json
import subprocess
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from harness import check, wait_for_window, wait_until
from station_windows import LineReader

SILENT = {"desktop-entry": "pt.tavolix.desktop", "suppress-sound": True}
DEFAULT_SOUND = {"desktop-entry": "pt.tavolix.desktop"}


def fake_server(session, *options):
    binary = Path(session.app_path).resolve().parent.parent / "tests" / "e2e" / "notification_fake_server"
    check(binary.is_file(), "the fake notification server is built", binary)
    proc = subprocess.Popen([str(binary), *options], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=session.app_env())
    session.helpers.append(proc)
    reader = LineReader(proc)
    wait_until(lambda: "READY" in reader.snapshot(), "the fake notification server to own its name", 10)
    return reader


def notify_calls(reader):
    return [json.loads(line[len("NOTIFY "):]) for line in reader.matching("NOTIFY ")]


def report(session, step, timeout=45):
    """The values of the page's report for `step`."""
    def probe():
        for r in session.fixture.requests():
            url = urlsplit(r["path"])
            if url.path == "/notify-report":
                values = {k: v[0] for k, v in parse_qs(url.query).items()}
                if values.get("step") == step:
                    return values
        return None
    return wait_until(probe, f"the page to report '{step}'", timeout)


def test_page_notifications(session):
    server = fake_server(session)
    app = session.start_app()
    wait_for_window("Tavolix", 45)

    # The host's script settles its queued promises before the page's first script runs.
    check(report(session, "load")["permission"] == "denied", "the page's first script reads 'denied'")
    check(report(session, "settled")["permission"] == "denied", "right after load the permission reads 'denied'")
    requested = report(session, "requested")
    check(requested == {"step": "requested", "answer": "granted", "permission": "granted"},
          "requestPermission resolves with 'granted' and the permission reads 'granted'", requested)

    calls = wait_until(lambda: (lambda c: c if len(c) >= 7 else None)(notify_calls(server)),
                       "the seven notifications to reach the server", 30)
    seen = [(c["app"], c["summary"], c["body"], c["hints"]) for c in calls]
    expected = [
        ("Tavolix", "Nova encomenda", "Mesa 4", SILENT),
        ("Tavolix", "Tavolix", "sem t\u00edtulo", SILENT),
        ("Tavolix", "Som", "Default", DEFAULT_SOUND),
        ("Tavolix", "Som", "Alarm2", dict(DEFAULT_SOUND, **{"sound-name": "alarm-clock-elapsed"})),
        ("Tavolix", "Som", "alarm2", SILENT),
        ("Tavolix", "A & <B>", "A & <B>", SILENT),  # this server reads no markup: the text as written
        ("Tavolix", "answered", "", SILENT),
    ]
    # Each notification is a call of its own, and calls may be handled in any order.
    key = lambda n: (n[1], n[2])
    check(sorted(seen, key=key) == sorted(expected, key=key),
          "the notifications arrive with their summaries, bodies and sound hints", seen)
    check(all(c["actions"] == [] and c["timeout"] == -1 and c["replaces"] == 0 for c in calls),
          "no actions, the server's default timeout, nothing replaced", calls)

    refusal = report(session, "permission_state")["refusal"]
    check(refusal == "Command permission_state not found", "permission_state is not one of the service's", refusal)
    check(report(session, "answered")["value"] == "null", "notify answers null")
    check(app.running(), "the program goes on")


def test_markup_server_shows_text_as_written(session):
    server = fake_server(session, "--markup")
    session.start_app()
    wait_for_window("Tavolix", 45)
    report(session, "answered")
    # The page's notify has answered, but the desktop call is made later on a worker thread: wait for
    # it as a user waits for the bubble.
    marked = wait_until(lambda: [c for c in notify_calls(server) if c["summary"] == "A & <B>"],
                        "the notification with markup characters to reach the server", 30)
    check(len(marked) == 1 and marked[0]["body"] == "A &amp; &lt;B&gt;",
          "a server that reads markup gets the body escaped, so it shows as written", notify_calls(server))


def test_no_server_still_answers(session):
    app = session.start_app()
    wait_for_window("Tavolix", 45)
    check(report(session, "answered")["value"] == "null", "with no notification server notify still answers null")
    check(app.running(), "the program goes on")


def test_dunst_screenshot(session):
    session.start_helper(["dunst"], "dunst")
    wait_until(lambda: subprocess.run(["dunstctl", "is-paused"], capture_output=True, env=session.app_env())
               .returncode == 0, "dunst to answer on the bus", 10)
    session.start_app()
    wait_for_window("Tavolix", 45)
    report(session, "answered")

    def shown():
        out = subprocess.run(["dunstctl", "count", "displayed"], capture_output=True, text=True,
                             env=session.app_env()).stdout.strip()
        return out if out.isdigit() and int(out) > 0 else None
    wait_until(shown, "dunst to show a notification", 20)
    session.screenshot("notifications")
