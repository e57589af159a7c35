"""The harness checked on its own, with stand-ins instead of the program: if these fail, every other
end-to-end result means nothing."""

import json
import os
import socket
import ssl
import urllib.request

from harness import (DOMAINS, EXTRA_HOSTS, Failure, activate, check, find_windows, key, run, wait_for_window,
                     wait_until, window_info)


def test_world(session):
    # Network: loopback only, with the extra address the resolvers need.
    links = run(["ip", "-o", "link", "show"]).stdout.splitlines()
    check([l.split(":")[1].strip() for l in links] == ["lo"], "the network namespace has loopback only", links)
    check(run(["ip", "-o", "route", "show", "default"]).stdout.strip() == "", "there is no default route")
    addrs = run(["ip", "-o", "-4", "addr", "show", "dev", "lo"]).stdout
    check("127.0.0.2/32" in addrs, "127.0.0.2/32 is on loopback", addrs)

    # Names: every host of the web application resolves to 127.0.0.1, also with AI_ADDRCONFIG, the
    # flag GLib's resolver (and so WebKit) uses.
    for host in DOMAINS + ["app." + DOMAINS[0], "www." + DOMAINS[1]] + EXTRA_HOSTS:
        infos = socket.getaddrinfo(host, 443, socket.AF_UNSPEC, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)
        v4 = sorted({i[4][0] for i in infos if i[0] == socket.AF_INET})
        check(v4 == ["127.0.0.1"], f"{host} resolves to 127.0.0.1 with AI_ADDRCONFIG", infos)

    # TLS: the fixture CA is trusted through the system bundle (curl and Python's OpenSSL read it).
    r = run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", f"https://{DOMAINS[0]}/sign-in"], check_rc=False)
    check(r.stdout == "200", "curl with the system bundle gets the sign-in page", r.stdout + r.stderr)
    r = run(["curl", "-sS", "--cacert", str(session.work / "tls" / "ca.pem"), "-o", "/dev/null", "-w",
             "%{http_code}", f"https://{EXTRA_HOSTS[0]}/nothing"], check_rc=False)
    check(r.stdout == "404", "curl with only the fixture CA reaches the update host (404 for an unknown path)",
          r.stdout + r.stderr)
    with urllib.request.urlopen(f"https://pos.{DOMAINS[1]}/pos", context=ssl.create_default_context()) as resp:
        body = resp.read().decode()
    check(resp.status == 200 and "POS" in body, "Python's default TLS context trusts the fixture")

    # A certificate for another name is refused, so the checks above do verify names.
    r = run(["curl", "-sS", "-o", "/dev/null", "--resolve", "example.org:443:127.0.0.1",
             "https://example.org/sign-in"], check_rc=False)
    check(r.returncode != 0, "a name outside the certificate is refused", r.stderr)

    # The fixture records what it receives, and sets a persistent cookie on the sign-in page.
    reqs = session.fixture.requests()
    sign_in = [q for q in reqs if q["path"] == "/sign-in"]
    check(len(sign_in) == 1 and sign_in[0]["host"] == DOMAINS[0], "the fixture recorded the sign-in request", reqs)
    check(sign_in[0]["set_cookie"]["name"] == "tavolix_session", "the sign-in page set the session cookie")
    r = run(["curl", "-sS", "-D", "-", "-o", "/dev/null", "-H", "Cookie: a=b", f"https://{DOMAINS[0]}/sign-in"])
    check("Max-Age=2592000" in r.stdout and "Secure" in r.stdout, "the cookie is persistent and secure", r.stdout)
    check(session.fixture.requests()[-1]["headers"].get("Cookie") == "a=b", "request headers are recorded")

    # Pausing the fixture leaves connections unanswered; resuming answers them.
    session.fixture.pause()
    r = run(["curl", "-sS", "-m", "2", "-o", "/dev/null", f"https://{DOMAINS[0]}/sign-in"], check_rc=False)
    check(r.returncode == 28, "a paused fixture does not answer (curl times out)", r.stderr)
    session.fixture.resume()

    # Private session bus with nothing to start on demand.
    r = run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.ListActivatableNames"])
    activatable = [l for l in r.stdout.splitlines() if l.strip().startswith("string")]
    check(activatable == ['      string "org.freedesktop.DBus"'], "the session bus activates nothing", activatable)

    # The program's folders are inside the test's own folder.
    app = session.start_app(command=["sh", "-c", 'echo "$HOME|$XDG_DATA_HOME|$XDG_CONFIG_HOME|$CI|$TZ"; '
                                                 'test -t 0 || echo no-terminal'], name="env")
    check(app.wait(10) == 0, "the stand-in ran")
    home, data, config, ci, tz = app.stdout().splitlines()[0].split("|")
    check(home == str(session.home) and data.startswith(home) and config.startswith(home),
          "HOME and the XDG folders point into the test folder", app.stdout())
    check(str(session.work).startswith(os.environ.get("TAVOLIX_E2E_TMPDIR", "/var/tmp")),
          "the test folder is a fresh temporary folder", str(session.work))
    check(ci == "true" and "no-terminal" in app.stdout(), "CI=true and no terminal")


def test_window_manager(session):
    # A stand-in window: the window manager maps it, xdotool finds it by its exact title, and
    # Alt+F4 reaches the window manager, which closes it.
    app = session.start_app(command=["xmessage", "-title", "Stand-in Window", "-geometry", "400x200+50+60",
                                     "stand-in"], name="xmessage")
    wid = wait_for_window("Stand-in Window", 15)
    info = window_info(wid)
    check(info["map_state"] == "IsViewable", "the stand-in is mapped", info)
    check((info["width"], info["height"]) == (400, 200), "xwininfo reports the stand-in's size", info)
    check(find_windows("stand-in window") == [], "titles are matched exactly, not ignoring case")
    check(find_windows("Stand-in") == [], "titles are matched whole, not as a part")
    frame = run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"]).stdout
    check("=" in frame and frame.split("=")[1].strip() != "0, 0, 0, 0",
          "openbox decorates an ordinary window (frame extents not zero)", frame)

    shot = session.screenshot("stand-in")
    check(shot.exists() and shot.stat().st_size > 0, "a screenshot of the screen can be taken")

    activate(wid)
    key("alt+F4")
    code = wait_until(lambda: app.proc.poll() is not None, "the stand-in to close after Alt+F4", 10)
    check(code, "Alt+F4 through the window manager closed the stand-in")
    if app.running():
        raise Failure("the stand-in is still running")
