"""The Debian package, installed for real: the installed program runs in the test's world, the desktop
finds it by its identifier, and removing the package leaves nothing of it. The machine is left as the
test found it: the package is removed whatever happens in between."""

import base64
import configparser
import fcntl
import functools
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


def one_installation_on_the_machine(test):
    """The package is installed system-wide: test runs of other checkouts on the same machine (ctest's
    resource lock covers one run only) wait for each other here, and none starts over an installation
    it did not make."""
    @functools.wraps(test)
    def locked(session):
        with open("/run/lock/tavolix-e2e-package.lock", "w") as lock:
            say("waiting for the machine's package installation to be free")
            fcntl.flock(lock, fcntl.LOCK_EX)
            if installed():
                raise Failure(f"{PACKAGE} is installed already; this test installs and removes it and leaves an "
                              "installation it did not make alone")
            return test(session)
    return locked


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


@one_installation_on_the_machine
def test_installed_program(session):
    with installation() as files:
        for path in (PROGRAM, ENTRY, Path("/usr/share/metainfo/pt.tavolix.desktop.metainfo.xml")):
            check(path in files and path.exists(), f"the package installs {path}")
        check(not [p for p in files if "web-extension" in p.parts or p.suffix == ".so"],
              "the package ships no web process extension beside the program, which carries its own")
        run_installed_program(session, files)


@one_installation_on_the_machine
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


@one_installation_on_the_machine
def test_update_hand_over(session):
    deb = Path(os.environ["TAVOLIX_E2E_DEB"])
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


# ---- the install helper under the real pkexec and polkitd ---------------------------------------

POLKIT_RULE = """polkit.addRule(function(action, subject) {
    if (action.id == "pt.tavolix.desktop.install" && subject.user == "%s") return polkit.Result.YES;
});
"""
TEST_USER, TEST_UID = "tavolixe2e", 4242


def add_test_user(session):
    """A user without rights of its own, in copies of the user and group files bound over the real
    ones for the test's mount namespace alone."""
    for name, line in (("passwd", f"{TEST_USER}:x:{TEST_UID}:{TEST_UID}::/nonexistent:/bin/sh"),
                       ("group", f"{TEST_USER}:x:{TEST_UID}:")):
        copy = session.work / f"etc-{name}"
        copy.write_text(Path(f"/etc/{name}").read_text() + line + "\n")
        os.chmod(copy, 0o644)
        run(["mount", "--bind", str(copy), f"/etc/{name}"])


def start_polkit(session):
    """A system bus of the test's own at the path pkexec always uses, and polkitd on it, with a rule
    that grants the helper's action to the test user (standing in for an active local session)."""
    rules = session.work / "polkit-rules"
    rules.mkdir()
    (rules / "50-tavolix-e2e.rules").write_text(POLKIT_RULE % TEST_USER)
    os.chmod(rules, 0o755)
    os.chmod(rules / "50-tavolix-e2e.rules", 0o644)
    run(["mount", "--bind", str(rules), "/etc/polkit-1/rules.d"])
    bus_dir = session.work / "system-bus"
    bus_dir.mkdir()
    os.chmod(bus_dir, 0o755)
    run(["mount", "--bind", str(bus_dir), "/run/dbus"])
    log = open(session.work / "system-bus.log", "ab")
    bus = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"], stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log)
    session.helpers.append(bus)
    wait_until(lambda: Path("/run/dbus/system_bus_socket").exists(), "the test's system bus", 30)
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/run/dbus/system_bus_socket")
    polkitd = subprocess.Popen(["/usr/lib/polkit-1/polkitd", "--no-debug"], stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log, env=env)
    session.helpers.append(polkitd)

    def owned():
        r = run(["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1"], check_rc=False, env=env)
        return "boolean true" in r.stdout
    wait_until(owned, "polkitd to own its name on the test's system bus", 30)


def as_test_user(cmd, timeout=600):
    """Runs `cmd` as the test user, with nothing of root's environment, from a shell of the user's:
    pkexec asks polkit about its parent process."""
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": "/nonexistent", "LC_ALL": "C"}
    return run(["setpriv", f"--reuid={TEST_UID}", f"--regid={TEST_UID}", "--clear-groups", "--",
                "/bin/sh", "-c", '"$@"; exit $?', "sh", *cmd], timeout=timeout, check_rc=False, env=env)


@one_installation_on_the_machine
def test_update_through_pkexec(session):
    deb = Path(os.environ["TAVOLIX_E2E_DEB"])
    add_test_user(session)
    home = Path("/tmp") / TEST_USER
    home.mkdir(mode=0o755)
    os.chown(home, TEST_UID, TEST_UID)
    install = run([*APT, "install", str(deb)], timeout=900, check_rc=False, env=APT_ENV)
    try:
        check(install.returncode == 0 and installed_version() == "0.3.3", "apt-get installs 0.3.3",
              install.stdout[-2000:] + install.stderr[-2000:])
        start_polkit(session)
        helper, hand_over = RESOURCES / "install-helper", RESOURCES / "update-hand-over"
        log = home / "Tavolix.log"
        marker = home / "ran-as"

        # The hand-over asked of the root helper, and the hand-over program itself through pkexec:
        # both refused, nothing run, no file written.
        for program, what in ((helper, "the root helper has no hand-over"),
                              (hand_over, "pkexec does not run the hand-over for the user")):
            r = as_test_user(["pkexec", str(program), "hand-over", "999999", str(log), "/x", "/x",
                              "/bin/sh", "-c", f"id -u > {marker}"], timeout=60)
            check(r.returncode != 0, f"{what}: refused", (r.returncode, r.stdout, r.stderr))
            check(not marker.exists() and not log.exists(), f"{what}: nothing ran and nothing was written")

        # A root-only file named as the signature: its content does not come back.
        secret = session.work / "root-only.key"
        secret.write_text(base64.b64encode(b"\xff\xfe a root secret \x80").decode() + "\n")
        os.chmod(secret, 0o600)
        os.chmod(session.work, 0o755)
        package = home / "p.deb"
        package.write_bytes(b"x")
        os.chown(package, TEST_UID, TEST_UID)
        r = as_test_user(["pkexec", str(helper), "install", str(package), str(secret)], timeout=60)
        check(r.returncode == 1 and "Permission denied" in r.stdout, "a root-only signature file is refused",
              (r.returncode, r.stdout, r.stderr))
        check(secret.read_text().strip() not in r.stdout + r.stderr, "its content is not echoed")

        # The normal road, as the user: the hand-over asks pkexec for the helper, which installs 0.4.0,
        # then starts the program again as the user.
        tree = session.work / "tree"
        run(["dpkg-deb", "-R", str(deb), str(tree)], timeout=300)
        newer = variant(session, tree, PACKAGE, "0.4.0")
        folder = home / "Tavolix-0.4.0-updater-e2eAbc"
        folder.mkdir()
        offered = folder / "Tavolix-0.4.0-installer.deb"
        offered.write_bytes(newer.read_bytes())
        Path(str(offered) + ".sig").write_text(sign_package(session, newer, TEST_KEY))
        for p in (folder, offered, Path(str(offered) + ".sig")):
            os.chown(p, TEST_UID, TEST_UID)
        program = home / "program.sh"
        program.write_text(f"#!/bin/sh\nid -u > {marker}\n")
        os.chmod(program, 0o755)
        r = as_test_user([str(hand_over), "hand-over", "999999", str(log), str(offered),
                          str(offered) + ".sig", str(program)], timeout=900)
        check(r.returncode == 0, "the hand-over ends with 0", (r.returncode, r.stdout, r.stderr))
        ran_as = wait_until(lambda: marker.exists() and marker.read_text().strip(), "the program to start again", 60)
        check(ran_as == str(TEST_UID), "the program runs again as the user", ran_as)
        check(installed_version() == "0.4.0", "pkexec's helper installed 0.4.0", installed_version())
        check(not folder.exists(), "the update's folder is gone")
        check(not log.exists() or "not installed" not in log.read_text(), "no refusal in the log")
        check(not list(Path("/var/tmp").glob("tavolix-desktop-install-*")), "the helper left no work folder")
    finally:
        purge = run([*APT, "purge", PACKAGE], timeout=900, check_rc=False, env=APT_ENV)
        say(f"purged {PACKAGE}: exit {purge.returncode}")
    check(purge.returncode == 0 and not installed(), "apt-get purges the package",
          purge.stdout[-2000:] + purge.stderr[-2000:])


# ---- a fleet's signed apt repository ------------------------------------------------------------

def gpg_key(session, name):
    """A signing key of its own (no passphrase), exported as the secret key file the script takes."""
    home = session.work / f"gnupg-{name}"
    home.mkdir(mode=0o700)
    env = dict(os.environ, GNUPGHOME=str(home))
    run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", f"{name} <{name}@example.invalid>", "ed25519",
         "sign", "never"], timeout=120, env=env)
    out = session.work / f"{name}.key"
    out.write_bytes(subprocess.run(["gpg", "--batch", "--export-secret-keys"], env=env, capture_output=True,
                                   check=True).stdout)
    return out


def make_repository(session, key, repo, *debs):
    return run(["bash", str(ROOT / "scripts" / "repository.sh"), "--key", str(key), str(repo), *map(str, debs)],
               timeout=300, check_rc=False)


@one_installation_on_the_machine
def test_fleet_repository(session):
    deb = Path(os.environ["TAVOLIX_E2E_DEB"])
    update_host = os.environ.get("TAVOLIX_E2E_UPDATE_HOST") or "updates.tavolix.pt"
    key, other = gpg_key(session, "fleet"), gpg_key(session, "stranger")
    repo = session.work / "repo"
    tree = session.work / "tree"
    run(["dpkg-deb", "-R", str(deb), str(tree)], timeout=300)

    # The script refuses what would make a wrong repository, and changes nothing then.
    refused = make_repository(session, session.work / "no-such.key", repo, deb)
    check(refused.returncode != 0 and "signing key" in refused.stderr, "a missing key is refused", refused.stderr)
    foreign = variant(session, tree, "tavolix-other", "0.4.0")
    refused = make_repository(session, key, repo, foreign)
    check(refused.returncode != 0 and "not tavolix-desktop" in refused.stderr and not repo.exists(),
          "a package of another name is refused", refused.stderr)
    made = make_repository(session, key, repo, deb)
    check(made.returncode == 0, "the script makes the repository", made.stderr)

    site = session.work / "repo_site.json"
    site.write_text(json.dumps({"routes": {"/apt/*": {"dir": str(repo), "content_type": "application/octet-stream"}}}))
    session.fixture.stop()
    session.fixture.sites.append(site)
    session.fixture.start()

    # The client side, as the README gives it, in files of the test's own (the machine's apt
    # configuration is left alone).
    keyring = session.work / "tavolix-archive-keyring.gpg"
    keyring.write_bytes((repo / "tavolix-archive-keyring.gpg").read_bytes())
    sources = session.work / "tavolix.list"
    sources.write_text(f"deb [signed-by={keyring}] https://{update_host}/apt stable main\n")
    lists, archives = session.work / "lists", session.work / "archives"
    for d in (lists / "partial", archives / "partial"):
        d.mkdir(parents=True)
    apt = [*APT, "-o", f"Dir::Etc::SourceList={sources}", "-o", "Dir::Etc::SourceParts=/nonexistent",
           "-o", f"Dir::State::Lists={lists}", "-o", f"Dir::Cache::Archives={archives}",
           "-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache=", "-o", "APT::Sandbox::User=root"]

    def apt_get(*args):
        return run([*apt, *args], timeout=900, check_rc=False, env=APT_ENV)

    try:
        r = apt_get("update")
        check(r.returncode == 0, "apt-get update reads the signed repository", r.stdout[-2000:] + r.stderr[-2000:])
        r = apt_get("install", PACKAGE)
        check(r.returncode == 0 and installed_version() == "0.3.3", "apt-get install brings 0.3.3",
              r.stdout[-2000:] + r.stderr[-2000:])

        newer = variant(session, tree, PACKAGE, "0.4.0")
        check(make_repository(session, key, repo, newer).returncode == 0, "the repository gains 0.4.0")
        r = apt_get("update")
        check(r.returncode == 0, "apt-get update sees 0.4.0", r.stderr[-2000:])
        r = apt_get("upgrade")
        check(r.returncode == 0 and installed_version() == "0.4.0", "apt-get upgrade brings 0.4.0",
              r.stdout[-2000:] + r.stderr[-2000:])

        # Tampered with or signed by a stranger: apt refuses the repository, nothing is installed.
        newest = variant(session, tree, PACKAGE, "0.5.0")
        check(make_repository(session, key, repo, newest).returncode == 0, "the repository gains 0.5.0")
        packages = repo / "dists" / "stable" / "main" / f"binary-{run(['dpkg', '--print-architecture']).stdout.strip()}"
        original = (packages / "Packages").read_bytes()
        (packages / "Packages").write_bytes(original.replace(b"Version: 0.5.0", b"Version: 0.5.1"))
        run(["xz", "-9", "-k", "-f", str(packages / "Packages")])
        r = apt_get("update")
        check(r.returncode != 0, "apt-get update refuses a tampered Packages file", r.stdout[-2000:] + r.stderr[-2000:])
        check(apt_get("upgrade").returncode == 0 and installed_version() == "0.4.0",
              "nothing is upgraded from it", installed_version())
        check(make_repository(session, other, repo).returncode == 0, "the repository signed again by a stranger")
        r = apt_get("update")
        # apt keeps the lists it had and warns (exit 0); what it got is not used.
        check("NO_PUBKEY" in r.stdout + r.stderr, "apt-get update refuses a Release signed by another key",
              r.stdout[-2000:] + r.stderr[-2000:])
        check(apt_get("upgrade").returncode == 0 and installed_version() == "0.4.0",
              "nothing is upgraded from it either", installed_version())

        # A package the administrator holds is not updated by the program's own road either.
        run(["apt-mark", "hold", PACKAGE])
        folder = session.work / "Tavolix-0.5.0-updater-e2eHld"
        folder.mkdir()
        offered = folder / "Tavolix-0.5.0-installer.deb"
        offered.write_bytes(newest.read_bytes())
        Path(str(offered) + ".sig").write_text(sign_package(session, newest, TEST_KEY))
        log = session.work / "held.log"
        r = run([str(RESOURCES / "update-hand-over"), "hand-over", "999999", str(log), str(offered),
                 str(offered) + ".sig", "/bin/true"], timeout=900, check_rc=False)
        check(r.returncode == 0, "the hand-over ends with 0", (r.returncode, r.stdout, r.stderr))
        check(installed_version() == "0.4.0", "a held package stays at its version", installed_version())
        lines = wait_until(lambda: log.exists() and [l for l in log.read_text().splitlines() if "held by the administrator" in l],
                           "the reason in the log", 30)
        check("[uvanto::updater][ERROR] the update was not installed: " in lines[0], "one error line in the log's format",
              lines)
    finally:
        run(["apt-mark", "unhold", PACKAGE], check_rc=False)
        purge = run([*APT, "purge", PACKAGE], timeout=900, check_rc=False, env=APT_ENV)
        say(f"purged {PACKAGE}: exit {purge.returncode}")
    check(purge.returncode == 0 and not installed(), "apt-get purges the package",
          purge.stdout[-2000:] + purge.stderr[-2000:])
