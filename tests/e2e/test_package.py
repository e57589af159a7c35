"""The Debian package, installed for real: the installed program runs in the test's world, the desktop
finds it by its identifier, and removing the package leaves nothing of it. The machine is left as the
test found it: the package is removed whatever happens in between."""

import base64
import configparser
import json
import os
import signal
import subprocess
from contextlib import contextmanager
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from harness import Failure, check, run, say, wait_for_window, wait_until, window_property
from station_windows import LineReader
from test_wayland import main_and_kitchen_windows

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
    written = [p for p in (session.runtime_dir / "pt.tavolix.desktop").glob("web-extension*") if p.is_dir()]
    check(len(written) == 1 and written[0].name.startswith("web-extension-")
          and [p.name for p in written[0].iterdir()] == ["libuvanto-page-bridge.so"],
          "the page bridge runs on the extension the program carries, alone in a folder of the user's", written)

    report(session, "notified")
    calls = wait_until(lambda: server.matching("NOTIFY "), "the notification to reach the server", 30)
    hint = json.loads(calls[0][len("NOTIFY "):])["hints"].get("desktop-entry")
    check(Path(f"/usr/share/applications/{hint}.desktop") in files,
          "the notification's desktop-entry names the package's desktop entry", hint)
    check(app.terminate() == 0, "the installed program ends with code 0 when asked")


@contextmanager
def installation():
    """The built package installed for the block's time, purged after it whatever happens, and
    nothing of it left once it is purged. Yields the paths the package owns."""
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
        yield package_files()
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


def test_installed_program(session):
    with installation() as files:
        for path in (PROGRAM, ENTRY, Path("/usr/share/metainfo/pt.tavolix.desktop.metainfo.xml")):
            check(path in files and path.exists(), f"the package installs {path}")
        check(not [p for p in files if "web-extension" in p.parts or p.suffix == ".so"],
              "the package ships no web process extension beside the program, which carries its own")
        run_installed_program(session, files)


def test_installed_program_wayland(session):
    check(session.display == "wayland", "the world is a Wayland session")
    with installation() as files:
        check(PROGRAM in files and PROGRAM.exists(), f"the package installs {PROGRAM}")
        server = notification_server(session)
        app = session.start_app(command=[str(PROGRAM)], name="installed-wayland")
        env = session.app_env()
        check(env.get("GDK_BACKEND") == "wayland" and "DISPLAY" not in env and env.get("WAYLAND_DISPLAY"),
              "the installed program runs with GDK's Wayland backend and no X display",
              {k: env.get(k) for k in ("GDK_BACKEND", "DISPLAY", "WAYLAND_DISPLAY")})
        main_and_kitchen_windows(session)
        calls = wait_until(lambda: server.matching("NOTIFY "), "the main page's notification to reach the server", 30)
        check(json.loads(calls[0][len("NOTIFY "):])["hints"].get("desktop-entry") == "pt.tavolix.desktop",
              "the notification names the package's desktop entry", calls[0])
        check(app.terminate(30) == 0, "the installed program ends with 0 on SIGTERM")


# ---- self-update by the Debian package's install helper -----------------------------------------

ROOT = Path(__file__).resolve().parent.parent.parent
TEST_KEY = ROOT / "tests" / "fixtures" / "updater-test-key" / "TEST-ONLY-updater-signing.key"
OWN_ARGUMENTS = ["--from", "update e2e", ""]


def installed_version():
    return run(["dpkg-query", "-W", "-f=${Version}", PACKAGE]).stdout.strip()


def variant(session, tree, name, version):
    """The built package with its control file's name and version changed, packed again (fast gzip)."""
    control = tree / "DEBIAN" / "control"
    original = control.read_text(encoding="utf-8")
    lines = [f"Package: {name}" if l.startswith("Package:") else f"Version: {version}" if l.startswith("Version:")
             else l for l in original.splitlines()]
    control.write_text("\n".join(lines) + "\n", encoding="utf-8")
    out = session.work / f"{name}_{version}.deb"
    try:
        run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "-b", str(tree), str(out)], timeout=300)
    finally:
        control.write_text(original, encoding="utf-8")
    return out


def sign_package(session, path, key):
    sig = Path(str(path) + ".minisig")
    run(["minisign", "-S", "-s", str(key), "-m", str(path), "-x", str(sig), "-t", path.name], timeout=30, input_text="")
    return base64.b64encode(sig.read_bytes()).decode("ascii")


def other_key(session):
    """A key pair of its own (no password), which the program does not trust."""
    pub, sec = session.work / "other.pub", session.work / "other.key"
    run(["minisign", "-G", "-W", "-p", str(pub), "-s", str(sec)], timeout=30, input_text="")
    return sec


def offer(session, round_name, package, key=TEST_KEY, allow_downgrades=False):
    """Serves the update page and a manifest offering `package` under the Debian package's key."""
    update_host = os.environ.get("TAVOLIX_E2E_UPDATE_HOST") or "updates.tavolix.pt"
    version = run(["dpkg-deb", "-f", str(package), "Version"]).stdout.strip()
    site = {"routes": {
        "/sign-in": {"content_type": "text/html; charset=utf-8",
                     "body_file": str(Path(__file__).resolve().parent / "package_pages" / "update.html")},
        "/uvanto.js": {"content_type": "text/javascript; charset=utf-8",
                       "body_file": str(ROOT / "uvanto" / "js" / "index.js")},
        "/update-scenario": {"content_type": "application/json", "body": json.dumps(
            {"round": round_name, "allowDowngrades": allow_downgrades, "visits": "{{visits}}"})},
        "/update-report": {"content_type": "text/plain", "body": "ok\n"},
        "/updater/latest.json": {"content_type": "application/json", "body": json.dumps({
            "version": version, "notes": "Notas", "pub_date": "2026-12-18T10:00:00Z",
            "platforms": {"linux-x86_64-deb": {"url": f"https://{update_host}/download/{round_name}.deb",
                                               "signature": sign_package(session, package, key)}}})},
        f"/download/{round_name}.deb": {"content_type": "application/octet-stream", "body_file": str(package),
                                         "binary": True},
    }}
    path = session.work / f"update_{round_name}.json"
    path.write_text(json.dumps(site), encoding="utf-8")
    session.fixture.stop()
    session.fixture.sites.append(path)
    session.fixture.start()


def update_report(session, round_name, step, timeout):
    def probe():
        for r in session.fixture.requests():
            if r["path"] != "/update-report":
                continue
            body = json.loads(r["body"])
            if body.get("round") == round_name and body.get("step") == step:
                return body
        return None
    return wait_until(probe, f"the update page to report '{step}' in round {round_name}", timeout)


def programs_running():
    """Process ids of the installed program run with the test's own arguments."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().split(b"\0")[:-1]
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z" and [c.decode() for c in cmdline] == [str(PROGRAM), *OWN_ARGUMENTS]:
            found.append(int(entry.name))
    return found


def end_program(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    wait_until(lambda: pid not in programs_running(), "the restarted program to end", 60)


def hand_over_round(session, round_name, package, allow_downgrades=False):
    """The installed program takes the offered package and hands over; answers the program started again."""
    offer(session, round_name, package, allow_downgrades=allow_downgrades)
    app = session.start_app(command=[str(PROGRAM), *OWN_ARGUMENTS], name=f"update-{round_name}")
    update_report(session, round_name, "offered", 90)
    check(app.wait(300) == 0, "the program ends with code 0 for the hand-over")
    update_report(session, round_name, "back", 300)
    again = wait_until(programs_running, "the program to run again with its own arguments", 60)
    check(app.pid not in again, "a new process runs the program", again)
    return again[0]


def log_lines(session, text):
    log = session.log_file.read_text(encoding="utf-8") if session.log_file.exists() else ""
    return [line for line in log.splitlines() if text in line]


def test_update_hand_over(session):
    deb = Path(os.environ["TAVOLIX_E2E_DEB"])
    if installed():
        raise Failure(f"{PACKAGE} is installed already; this test installs and removes it and leaves an "
                      "installation it did not make alone")
    install = run([*APT, "install", str(deb)], timeout=900, check_rc=False, env=APT_ENV)
    try:
        check(install.returncode == 0 and installed_version() == "0.3.3", "apt-get installs 0.3.3",
              install.stdout[-2000:] + install.stderr[-2000:])
        tree = session.work / "tree"
        run(["dpkg-deb", "-R", str(deb), str(tree)], timeout=300)

        # Signed with another key: the program's own check refuses it; nothing is handed over.
        offer(session, "other-key", variant(session, tree, PACKAGE, "0.4.0"),
              key=other_key(session))
        app = session.start_app(command=[str(PROGRAM), *OWN_ARGUMENTS], name="update-other-key")
        failed = update_report(session, "other-key", "error", 90)
        check("different key" in failed["error"], "the page hears of the other key", failed)
        check(app.running() and installed_version() == "0.3.3", "the program goes on; 0.3.3 stays installed")
        check(app.terminate() == 0, "the program ends when asked")

        # The program itself offers an older version only to a page that allows downgrades; the
        # helper refuses it all the same.
        for round_name, package, allow_downgrades, reason in [
                ("other-name", variant(session, tree, "tavolix-other", "0.4.0"), False,
                 "the update package is tavolix-other, not tavolix-desktop"),
                ("older", variant(session, tree, PACKAGE, "0.3.0"), True,
                 "the update package's version 0.3.0 is not newer than the installed 0.3.3")]:
            pid = hand_over_round(session, round_name, package, allow_downgrades=allow_downgrades)
            check(installed_version() == "0.3.3", f"{round_name}: 0.3.3 stays installed", installed_version())
            lines = wait_until(lambda: log_lines(session, reason), f"{round_name}: the reason in the log", 30)
            check("[uvanto::updater][ERROR] the update was not installed: " in lines[0],
                  f"{round_name}: one error line in the log's format", lines)
            end_program(pid)

        pid = hand_over_round(session, "newer", variant(session, tree, PACKAGE, "0.4.0"))
        check(installed_version() == "0.4.0", "dpkg-query shows 0.4.0 installed", installed_version())
        check(len(log_lines(session, "the update was not installed")) == 2, "no refusal of the newer package",
              log_lines(session, "the update was not installed"))
        wait_for_window("Tavolix", 60)
        end_program(pid)
    finally:
        for pid in programs_running():
            end_program(pid)
        purge = run([*APT, "purge", PACKAGE], timeout=900, check_rc=False, env=APT_ENV)
        say(f"purged {PACKAGE}: exit {purge.returncode}")
    check(purge.returncode == 0 and not installed(), "apt-get purges the package",
          purge.stdout[-2000:] + purge.stderr[-2000:])
