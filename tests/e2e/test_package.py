"""The Debian package, installed for real: the installed program runs in the test's world, the desktop
finds it by its identifier, and removing the package leaves nothing of it. The machine is left as the
test found it: the package is removed whatever happens in between."""

import configparser
import json
import os
import subprocess
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from harness import Failure, check, run, say, wait_for_window, wait_until, window_property
from station_windows import LineReader

PACKAGE = "tavolix-desktop"
PROGRAM = Path("/usr/bin/tavolix-desktop")
ENTRY = Path("/usr/share/applications/pt.tavolix.desktop.desktop")
RESOURCES = Path("/usr/lib/Tavolix")
# Another package tool at work on the machine holds dpkg's lock for a while: wait for it.
APT = ["apt-get", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=600"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def installed():
    r = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], check_rc=False)
    return r.returncode == 0 and "installed" in r.stdout.split()


def package_files():
    """The paths the installed package owns (folders included), as dpkg lists them."""
    return [Path(p) for p in run(["dpkg-query", "-L", PACKAGE]).stdout.splitlines() if p.startswith("/")]


def report(session, step, timeout=60):
    def probe():
        for r in session.fixture.requests():
            url = urlsplit(r["path"])
            if url.path == "/package-report":
                values = {k: v[0] for k, v in parse_qs(url.query).items()}
                if values.get("step") == "error":
                    raise Failure(f"the page reports an error: {values.get('error')}")
                if values.get("step") == step:
                    return values
        return None
    return wait_until(probe, f"the page to report '{step}'", timeout)


def notification_server(session):
    binary = Path(os.environ["TAVOLIX_E2E_NOTIFY_SERVER"])
    proc = subprocess.Popen([str(binary)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=session.app_env())
    session.helpers.append(proc)
    reader = LineReader(proc)
    wait_until(lambda: "READY" in reader.snapshot(), "the fake notification server to own its name", 10)
    return reader


def run_installed_program(session, files):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(ENTRY, encoding="utf-8")
    desktop = entry["Desktop Entry"]
    check(desktop.get("Exec") == PROGRAM.name and desktop.get("Icon") == "pt.tavolix.desktop",
          "the desktop entry starts the installed program with the identifier's icon", dict(desktop))
    icons = [p for p in files if p.parent.name == "apps" and p.name == "pt.tavolix.desktop.png"]
    check({p.parent.parent.name for p in icons} == {"32x32", "128x128", "128x128@2"},
          "the hicolor theme holds the application icon at the bundle's sizes", icons)

    server = notification_server(session)
    app = session.start_app(command=[str(PROGRAM)], name="installed")
    wid = wait_for_window("Tavolix", 60)
    wm_class = window_property(wid, "WM_CLASS")
    check(wm_class is not None and json.loads("[" + wm_class + "]")[-1] == desktop.get("StartupWMClass"),
          "the main window's class is the desktop entry's StartupWMClass", wm_class)

    answers = report(session, "answers")
    check(answers["kind"] == "deb", "the installed program names its installer kind 'deb'", answers)
    check(answers["icon"] == str(RESOURCES / "icons" / "32x32.png"),
          "its resource folder is the package's folder beside the program", answers)
    check((answers["width"], answers["height"]) == ("32", "32"),
          "image|from_path reads the icon of the installed resource folder", answers)
    check(not (session.runtime_dir / "pt.tavolix.desktop" / "web-extension").exists(),
          "the page bridge runs on the installed web process extension, none written out")

    report(session, "notified")
    calls = wait_until(lambda: server.matching("NOTIFY "), "the notification to reach the server", 30)
    hint = json.loads(calls[0][len("NOTIFY "):])["hints"].get("desktop-entry")
    check(Path(f"/usr/share/applications/{hint}.desktop") in files,
          "the notification's desktop-entry names the package's desktop entry", hint)
    check(app.terminate() == 0, "the installed program ends with code 0 when asked")


def test_installed_program(session):
    deb = Path(os.environ["TAVOLIX_E2E_DEB"])
    check(deb.is_file(), "the package is built", deb)
    if installed():
        raise Failure(f"{PACKAGE} is installed already; this test installs and removes it and leaves an "
                      "installation it did not make alone")
    say(f"installing {deb}")
    install = run([*APT, "install", str(deb)], timeout=900, check_rc=False, env=APT_ENV)
    try:
        check(install.returncode == 0 and installed(), "apt-get installs the package",
              install.stdout[-2000:] + install.stderr[-2000:])
        files = package_files()
        for path in (PROGRAM, ENTRY, RESOURCES / "web-extension" / "libuvanto-page-bridge.so",
                     Path("/usr/share/metainfo/pt.tavolix.desktop.metainfo.xml")):
            check(path in files and path.exists(), f"the package installs {path}")
        run_installed_program(session, files)
    finally:
        owned = package_files() if installed() else []
        purge = run([*APT, "purge", PACKAGE], timeout=900, check_rc=False, env=APT_ENV)
        say(f"purged {PACKAGE}: exit {purge.returncode}")
    check(purge.returncode == 0 and not installed(), "apt-get purges the package",
          purge.stdout[-2000:] + purge.stderr[-2000:])
    left = [p for p in owned + [RESOURCES, Path("/usr/share/doc") / PACKAGE]
            if p.exists() and not (p.is_dir() and any(p.iterdir()))]
    check(not RESOURCES.exists(), "the package's private folder is gone", RESOURCES)
    check(not left, "no file or folder of the package is left", left)
