"""The web engine as a user meets it: the dialog when it cannot run, and the language it speaks."""

import glob

from harness import DOMAINS, activate, check, find_windows, key, run, wait_for_window

TITLE = "Tavolix"
MISSING_RUNTIME = ("Failed to setup app: error encountered during setup hook: "
                   "Could not find the webview runtime, make sure it is installed")


def engine_helpers():
    """Where this machine's WebKitGTK 4.1 keeps its web-process helper (Debian: beside the library)."""
    found = glob.glob("/usr/lib/*/webkit2gtk-4.1/WebKitWebProcess") + \
        glob.glob("/usr/libexec/webkit2gtk-4.1/WebKitWebProcess")
    check(found, "the engine's web-process helper is installed", found)
    return found


def test_missing_runtime(session):
    # In this world alone the helper is an empty file that nobody may execute.
    hidden = session.work / "not-an-engine"
    hidden.write_bytes(b"")
    hidden.chmod(0o644)
    for helper in engine_helpers():
        run(["mount", "--bind", str(hidden), helper])

    app = session.start_app()
    dialog = wait_for_window("Error", 45)
    check(not find_windows(TITLE), "no main window while the dialog is up")
    check(app.running(), "the program waits for the user")
    activate(dialog)
    key("Return")  # OK is the dialog's default button
    code = app.wait(30)
    check(code == 101, "the program ends with code 101 after OK", code)
    check(MISSING_RUNTIME in app.stderr(), "standard error says the runtime is missing", app.stderr()[-500:])
    check(not find_windows("Error") and not find_windows(TITLE), "no window is left")


def test_language(session):
    # The engine speaks the user's language to the web application (and to its pages).
    session.start_app(extra_env={"LANG": "pt_PT.UTF-8"})
    req = session.fixture.wait_for_request("/sign-in", host=DOMAINS[0], timeout=45)
    headers = {k.lower(): v for k, v in req["headers"].items()}
    accept = headers.get("accept-language", "")
    check(accept.lower().startswith("pt-pt"), "the sign-in request asks for European Portuguese first", accept)
