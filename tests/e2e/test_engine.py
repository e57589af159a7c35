"""The web engine as a user meets it: the dialog when it cannot run, our page when the web
application cannot be reached, the browser's keys (reload, zoom, back and forward), which a page may
keep for itself, and the language it speaks."""

import glob

from harness import (DOMAINS, activate, check, find_windows, key, run, wait_for_window, wait_until)

TITLE = "Tavolix"
RETRY_COLOUR = "#c2410c"  # the error page's button, found nowhere else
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


def colour_box(session, wid, hex_colour, name):
    """The bounding box (x, y, width, height) of the pixels of one colour in a window, or None."""
    shot = session.screenshot(name, wid)
    r = run(["convert", str(shot), "-fuzz", "2%", "+transparent", hex_colour, "-trim", "-format", "%w %h %X %Y",
             "info:"], check_rc=False)
    parts = r.stdout.split()
    if r.returncode != 0 or len(parts) != 4:
        return None
    w, h, x, y = int(parts[0]), int(parts[1]), int(parts[2].lstrip("+")), int(parts[3].lstrip("+"))
    # Nothing of the colour leaves a 1 x 1 image.
    return (x, y, w, h) if w > 20 and h > 10 else None


def retry_button(session, wid):
    return colour_box(session, wid, RETRY_COLOUR, "main")


def wait_for_error_page(session, wid, what):
    return wait_until(lambda: retry_button(session, wid), f"the error page's retry button {what}", 45, 0.5)


def wait_for_sign_in(session, wid, after, what):
    req = session.fixture.wait_for_request("/sign-in", host=DOMAINS[0], after=after, timeout=45)
    check(req["status"] == 200, f"the fixture served the sign-in page {what}")
    # The sign-in page (white) has taken the error page's place.
    wait_until(lambda: retry_button(session, wid) is None and colour_box(session, wid, "#ffffff", "main"),
               f"the sign-in page in place of the error page {what}", 45, 0.5)


def test_error_page(session):
    session.fixture.stop()
    session.start_app()
    wid = wait_for_window(TITLE, 45)
    box = wait_for_error_page(session, wid, "with the site down")

    # The site is back: the button tries the same address again.
    seen = len(session.fixture.requests())
    session.fixture.start()
    x, y = box[0] + box[2] // 2, box[1] + box[3] // 2
    activate(wid)
    run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"])
    wait_for_sign_in(session, wid, seen, "after the retry button")

    # F5 on the sign-in page with the site down again gives the error page; F5 there once the site
    # is back loads the sign-in page.
    session.fixture.stop()
    activate(wid)
    key("F5")
    wait_for_error_page(session, wid, "after F5 with the site down")
    seen = len(session.fixture.requests())
    session.fixture.start()
    activate(wid)
    key("F5")
    wait_for_sign_in(session, wid, seen, "after F5")


def seen(session, after=0):
    """What the page reported, from request `after` on: "ready" when its script runs, then "f5=<n>"."""
    return [r["path"].split("?", 1)[1] for r in session.fixture.requests()[after:]
            if r["path"].startswith("/seen?")]


def sign_in_loads(session):
    return [r for r in session.fixture.requests() if r["path"].split("?", 1)[0] == "/sign-in"]


def test_page_keeps_f5(session):
    # The sign-in page of this site takes F5 itself (keydown, preventDefault) and reports each press.
    session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: "ready" in seen(session), "the sign-in page's script to run", 45, 0.2)
    # An image of the page that cannot be loaded leaves the page in place.
    wait_until(lambda: "image-failed" in seen(session), "the page's image to fail", 30, 0.2)
    check(retry_button(session, wid) is None and colour_box(session, wid, "#ffffff", "main"),
          "the page stays, without the error page, after its image failed")
    loads = len(sign_in_loads(session))
    activate(wid)
    key("F5")
    wait_until(lambda: "f5=1" in seen(session), "the page to see F5", 30, 0.2)
    key("F5")
    wait_until(lambda: "f5=2" in seen(session), "the same page to see a second F5 (its count goes on)", 30, 0.2)
    check(len(sign_in_loads(session)) == loads, "F5 kept by the page reloads nothing", sign_in_loads(session))

    # Ctrl+R, which the page leaves alone, reloads it: the new document counts from 1 again.
    mark = len(session.fixture.requests())
    key("ctrl+r")
    wait_until(lambda: "ready" in seen(session, mark), "Ctrl+R to reload the page", 30, 0.2)
    check(len(sign_in_loads(session)) == loads + 1, "Ctrl+R loaded the page once more")
    key("F5")
    wait_until(lambda: "f5=1" in seen(session, mark), "the reloaded page to see F5 as its first", 30, 0.2)


def test_language(session):
    # The engine speaks the user's language to the web application (and to its pages).
    session.start_app(extra_env={"LANG": "pt_PT.UTF-8"})
    req = session.fixture.wait_for_request("/sign-in", host=DOMAINS[0], timeout=45)
    headers = {k.lower(): v for k, v in req["headers"].items()}
    accept = headers.get("accept-language", "")
    check(accept.lower().startswith("pt-pt"), "the sign-in request asks for European Portuguese first", accept)


def test_zoom_and_history_keys(session):
    # Zoom and back and forward on pages that leave the keys alone, then a page that keeps Alt+Left.
    session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: "ready" in seen(session), "the sign-in page's script to run", 45, 0.2)
    activate(wid)

    # Zoom in, out and back: the page's width in CSS pixels follows (1280 at 100%).
    for combo, width, what in (("ctrl+plus", 1163, "110%"), ("ctrl+plus", 1024, "125%"),
                               ("ctrl+minus", 1163, "110% again"), ("ctrl+0", 1280, "100% again")):
        mark = len(session.fixture.requests())
        key(combo)
        wait_until(lambda: f"width={width}" in seen(session, mark), f"{combo} to zoom the page to {what}", 30, 0.2)

    # Alt+Left and Alt+Right go back and forward through the window's history.
    mark = len(session.fixture.requests())
    key("n")
    wait_until(lambda: "next-shown" in seen(session, mark), "the page to go on to the next one", 30, 0.2)
    mark = len(session.fixture.requests())
    key("alt+Left")
    wait_until(lambda: "shown-again" in seen(session, mark) or
               len(sign_in_loads(session)) > 1, "Alt+Left to go back to the sign-in page", 30, 0.2)
    mark = len(session.fixture.requests())
    key("alt+Right")
    wait_until(lambda: "next-shown" in seen(session, mark), "Alt+Right to go forward to the next page", 30, 0.2)

    # A page that takes Alt+Left itself (preventDefault) keeps it: the same page sees a second press.
    mark = len(session.fixture.requests())
    key("k")
    wait_until(lambda: "kept-ready" in seen(session, mark), "the page that keeps Alt+Left", 30, 0.2)
    key("alt+Left")
    wait_until(lambda: "left=1" in seen(session, mark), "the page to see Alt+Left", 30, 0.2)
    key("alt+Left")
    wait_until(lambda: "left=2" in seen(session, mark), "the same page to see a second Alt+Left", 30, 0.2)
    check("next-shown" not in seen(session, mark), "Alt+Left kept by the page went nowhere", seen(session, mark))


def test_error_page_for_tls_and_dns(session):
    # The error page also stands in for a certificate the engine does not trust for the host and for
    # a host that cannot be found; Alt+Left goes back from it.
    session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: "ready" in seen(session), "the sign-in page's script to run", 45, 0.2)
    activate(wid)
    for letter, what in (("t", "for a certificate of another host"), ("d", "for a host that does not exist")):
        key(letter)
        wait_for_error_page(session, wid, what)
        mark = len(session.fixture.requests())
        key("alt+Left")
        wait_until(lambda: retry_button(session, wid) is None and
                   ("shown-again" in seen(session, mark) or "ready" in seen(session, mark)),
                   f"Alt+Left from the error page {what} back to the sign-in page", 45, 0.5)
