#!/usr/bin/env python3
"""End-to-end harness: runs one test function against the real program in a world of its own.

    harness.py --app PATH [--site FILE]... [--display x11|wayland] TEST_FILE TEST_NAME

The world, built fresh for every test:
  * a new network, mount and PID namespace (unshare): only loopback, up, with 127.0.0.2/32 added so
    that resolvers using AI_ADDRCONFIG still return IPv4 answers; nothing outlives the test;
  * a hosts file bind-mounted over /etc/hosts mapping the web application's hosts to 127.0.0.1, and
    the system CA bundle plus a fixture CA (made with openssl at test time) bind-mounted over
    /etc/ssl/certs/ca-certificates.crt; a private tmpfs on /tmp;
  * the fixture web application (fixture_server.py) on https://127.0.0.1:443 with a certificate for
    those hosts, recording every request;
  * a private D-Bus session bus that starts nothing on demand, and a display: Xvfb (xvfb-run) and
    openbox, or with --display wayland a Wayland session instead (weston's headless backend, its
    socket in the program's XDG_RUNTIME_DIR, no X server and no DISPLAY at all);
  * HOME and the XDG folders of the program inside the test's own temporary folder.

A test file holds functions `test_<name>(session)`; they observe what a user or a peer would and
call `check` / `wait_until`, which print each step and raise `Failure` with a clear message.
"""

import argparse
import datetime
import importlib.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent

# What the program is, as users and peers see it.
IDENTIFIER = "pt.tavolix.desktop"
PRODUCT = "Tavolix"
# The web application's two production domains and the update host, as the build filled them in.
DOMAINS = os.environ.get("TAVOLIX_E2E_DOMAINS", "tavolix.pt tavolix.app").split()
SUBDOMAINS = ["www", "app", "kds", "pos"]
EXTRA_HOSTS = [os.environ.get("TAVOLIX_E2E_UPDATE_HOST") or "updates.tavolix.pt"]
SKIP = 77  # ctest SKIP_RETURN_CODE
# The Wayland world's compositor socket, in the program's runtime folder.
WAYLAND_SOCKET = "wayland-tavolix"


class Failure(Exception):
    pass


def say(text):
    print(text, flush=True)


def check(condition, what, detail=""):
    """One observed fact. Prints it; a false one ends the test with `what` and `detail`."""
    if condition:
        say(f"ok      {what}")
        return
    raise Failure(f"{what}" + (f": {detail}" if detail else ""))


def wait_until(probe, what, timeout=30.0, interval=0.1):
    """Polls `probe` until it returns something truthy, which is returned; else fails after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Exception as e:  # a probe may fail while the thing it watches is not there yet
            last_error = e
        if time.monotonic() >= deadline:
            extra = f" (last error: {last_error})" if last_error else ""
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}{extra}")
        time.sleep(interval)


def run(cmd, timeout=30, check_rc=True, env=None, input_text=None):
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env, input=input_text)
    if check_rc and result.returncode != 0:
        raise Failure(f"{' '.join(map(str, cmd))} exited with {result.returncode}: {result.stderr.strip()}")
    return result


def all_hosts():
    hosts = []
    for d in DOMAINS:
        hosts.append(d)
        hosts.extend(f"{s}.{d}" for s in SUBDOMAINS)
    hosts.extend(EXTRA_HOSTS)
    return hosts


# ----------------------------------------------------------------------------------------- X11 tools

def window_name(wid):
    """The window's title, exactly (UTF-8 _NET_WM_NAME, else WM_NAME), or None."""
    for prop in ("_NET_WM_NAME", "WM_NAME"):
        r = run(["xprop", "-id", str(wid), prop], check_rc=False, env=dict(os.environ, LANG="C.UTF-8"))
        m = re.match(r'^\S+\([^)]*\) = "(.*)"$', r.stdout.strip())
        if m:
            return re.sub(r'\\(.)', r'\1', m.group(1))
    return None


def find_windows(title, visible_only=True):
    """Ids of the windows whose title is exactly `title`. xdotool matches names as case-insensitive
    regular expressions, so its answer is only a first cut."""
    cmd = ["xdotool", "search"]
    if visible_only:
        cmd.append("--onlyvisible")
    cmd += ["--name", "^" + re.escape(title) + "$"]
    r = run(cmd, check_rc=False)
    ids = [int(x) for x in r.stdout.split()]
    return [w for w in ids if window_name(w) == title]


def wait_for_window(title, timeout=30.0):
    ids = wait_until(lambda: find_windows(title), f'a visible window titled "{title}"', timeout)
    return ids[0]


def window_info(wid):
    """xwininfo's view of a window: x, y (absolute), width, height, map_state; None when it is gone."""
    r = run(["xwininfo", "-id", str(wid)], check_rc=False)
    if r.returncode != 0:
        return None
    info = {}
    for key, pattern in (("x", r"Absolute upper-left X:\s+(-?\d+)"), ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                         ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)")):
        m = re.search(pattern, r.stdout)
        info[key] = int(m.group(1)) if m else None
    m = re.search(r"Map State:\s+(\w+)", r.stdout)
    info["map_state"] = m.group(1) if m else None
    return info


def window_property(wid, name):
    """The value text of one property (after " = "), or None when the window does not have it."""
    r = run(["xprop", "-id", str(wid), name], check_rc=False)
    line = r.stdout.strip()
    if r.returncode != 0 or "not found" in line or "no such atom" in line or " = " not in line:
        return None
    return line.split(" = ", 1)[1]


def key(combo):
    run(["xdotool", "key", "--clearmodifiers", combo])


def activate(wid):
    run(["xdotool", "windowactivate", "--sync", str(wid)], timeout=10, check_rc=False)


def focused(wid):
    """Asks for the focus for `wid` and tells whether the window manager has given it."""
    activate(wid)
    active = run(["xdotool", "getactivewindow"], timeout=10, check_rc=False).stdout.strip()
    return active == str(wid)


def viewable(wid):
    info = window_info(wid)
    return info is not None and info["map_state"] == "IsViewable"


def close_with_alt_f4(wid, what, timeout=45):
    """Alt+F4 on a window, waiting until it is no longer shown (hidden or gone). The key goes where the
    focus is, so the window must have it first; on a loaded machine the window manager can take a while
    to give it, and a key pressed as it does can be lost: a user whose window stays presses again."""
    wait_until(lambda: focused(wid), f"{what} to have the focus", 30, 0.2)
    key("alt+F4")
    pressed = [time.monotonic()]

    def closed():
        if not viewable(wid):
            return True
        if time.monotonic() - pressed[0] >= 5 and focused(wid):
            key("alt+F4")
            pressed[0] = time.monotonic()
        return False

    wait_until(closed, f"{what} to close after Alt+F4", timeout, 0.1)


def screenshot(path, wid="root"):
    run(["import", "-window", str(wid), str(path)], timeout=30)
    return Path(path)


def pixels(path, x, y, width=1, height=1):
    """The colours of a rectangle of an image, as {(x, y): (r, g, b)} in image coordinates."""
    r = run(["convert", str(path), "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8", "txt:-"])
    out = {}
    for line in r.stdout.splitlines():
        m = re.match(r"^(\d+),(\d+):.*#([0-9A-Fa-f]{6})", line)
        if m:
            c = m.group(3)
            out[(x + int(m.group(1)), y + int(m.group(2)))] = (int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16))
    return out


def pixel(path, x, y):
    return pixels(path, x, y)[(x, y)]


def hex_colour(rgb):
    return "#%02x%02x%02x" % rgb


def near(rgb, hex_text, tolerance=3):
    want = (int(hex_text[1:3], 16), int(hex_text[3:5], 16), int(hex_text[5:7], 16))
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, want))


# ------------------------------------------------------------------------------------ the fixture

class Fixture:
    """The fixture web application, on https://127.0.0.1:443."""

    def __init__(self, work, sites):
        self.work = work
        self.sites = sites
        self.record = work / "requests.jsonl"
        self.proc = None
        self.paused = False

    def start(self):
        ready = self.work / "fixture.ready"
        if ready.exists():
            ready.unlink()
        cmd = [sys.executable, str(HERE / "fixture_server.py"), "--cert", str(self.work / "tls" / "server.pem"),
               "--key", str(self.work / "tls" / "server.key"), "--record", str(self.record),
               "--ready-file", str(ready)]
        for s in self.sites:
            cmd += ["--site", str(s)]
        log = open(self.work / "fixture.log", "ab")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        wait_until(lambda: ready.exists() and self._accepts(), "the fixture server to accept connections", 15)
        self.paused = False

    @staticmethod
    def _accepts():
        with socket.create_connection(("127.0.0.1", 443), timeout=1):
            return True

    def pause(self):
        """Stops the server process (SIGSTOP): connections are taken by the kernel but never answered,
        so a page that navigates there keeps showing what it showed before."""
        os.kill(self.proc.pid, signal.SIGSTOP)
        self.paused = True
        say("fixture server paused")

    def resume(self):
        os.kill(self.proc.pid, signal.SIGCONT)
        self.paused = False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            if self.paused:
                self.resume()
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def requests(self):
        if not self.record.exists():
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_for_request(self, path, host=None, timeout=30.0, after=0):
        """The first request (from index `after` on) for `path` (query ignored), optionally to `host`."""
        def probe():
            for r in self.requests()[after:]:
                if r["path"].split("?", 1)[0] == path and (host is None or r["host"].split(":")[0] == host):
                    return r
            return None
        where = f" on {host}" if host else ""
        return wait_until(probe, f"the fixture to receive a request for {path}{where}", timeout)


# ------------------------------------------------------------------------------------ the program

class App:
    """One run of the program (or of a stand-in command)."""

    def __init__(self, cmd, env, work, name, close_stdout=False):
        self.name = name
        self.stdout_path = work / f"{name}.stdout"
        self.stderr_path = work / f"{name}.stderr"
        self.started = datetime.datetime.now(datetime.timezone.utc)
        # As some launchers and service managers start a program: descriptor 1 closed, not redirected.
        close_fd1 = (lambda: os.close(1)) if close_stdout else None
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=open(self.stdout_path, "wb"),
                                     stderr=open(self.stderr_path, "wb"), start_new_session=True, cwd=work,
                                     preexec_fn=close_fd1)
        say(f"started {name} (pid {self.proc.pid}): {' '.join(map(str, cmd))}")

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        """The exit code, or a failure when the process is still running after `timeout` seconds."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name} still running after {timeout:.0f} s")

    def stdout(self):
        return self.stdout_path.read_text(encoding="utf-8", errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")

    def terminate(self, timeout=10.0):
        if not self.running():
            return self.proc.returncode
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait(5)


class Session:
    """What a test works with: the program, its folders, the fixture and the display."""

    def __init__(self, work, app_path, sites, display="x11"):
        self.work = work
        self.app_path = app_path
        self.display = display
        self.home = work / "home"
        self.data_home = self.home / ".local" / "share"
        self.config_home = self.home / ".config"
        self.cache_home = self.home / ".cache"
        self.state_home = self.home / ".local" / "state"
        # Where a desktop session keeps it (a folder of the user's under /run/user, which only root can
        # write): the program loads code from it only when no one else can change any folder above it.
        self.runtime_dir = Path("/run/user") / str(os.geteuid())
        for d in (self.data_home, self.config_home, self.cache_home, self.state_home):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.mkdir(mode=0o700, exist_ok=True)
        self.fixture = Fixture(work, sites)
        self.apps = []
        self.helpers = []

    # Places the program uses, under its identifier.
    @property
    def profile_dir(self):
        return self.data_home / IDENTIFIER

    @property
    def log_file(self):
        return self.profile_dir / "logs" / f"{PRODUCT}.log"

    @property
    def window_state_file(self):
        return self.config_home / IDENTIFIER / ".window-state.json"

    def app_env(self, extra=None):
        display_vars = ("DISPLAY", "XAUTHORITY") if self.display == "x11" else ()
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "DBUS_SESSION_BUS_ADDRESS") + display_vars}
        env.update({
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_STATE_HOME": str(self.state_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "LANG": "C.UTF-8",
            "CI": "true",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": self.display,
            # A zone far from UTC, so that a time stamp taken in local time shows.
            "TZ": "Asia/Kolkata",
        })
        if self.display == "wayland":
            env["WAYLAND_DISPLAY"] = WAYLAND_SOCKET
        if extra:
            env.update(extra)
        return env

    def start_app(self, extra_env=None, args=(), command=None, name=None, close_stdout=False):
        cmd = list(command) if command else [str(self.app_path), *args]
        app = App(cmd, self.app_env(extra_env), self.work, name or f"app{len(self.apps) + 1}", close_stdout)
        self.apps.append(app)
        return app

    def start_helper(self, cmd, name):
        """A background process of the test's world (a tray host, a notification daemon, ...)."""
        log = open(self.work / f"{name}.log", "ab")
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=self.work,
                             env=self.app_env())
        self.helpers.append(p)
        return p

    def screenshot(self, name, wid="root"):
        if self.display != "x11":
            raise Failure("screenshots are taken of the X11 world only")
        return screenshot(self.work / f"{name}.png", wid)

    def close(self):
        for app in self.apps:
            app.terminate(5)
        self.fixture.stop()
        for p in self.helpers:
            if p.poll() is None:
                p.terminate()

    def report(self):
        """What helps to understand a failure: outputs of the program and the requests seen."""
        for app in self.apps:
            for label, text in (("stdout", app.stdout()), ("stderr", app.stderr())):
                tail = "\n".join(text.splitlines()[-25:])
                say(f"--- {app.name} {label} (last lines) ---\n{tail}")
            say(f"--- {app.name} exit: {app.proc.returncode}")
        reqs = self.fixture.requests()
        say(f"--- fixture requests ({len(reqs)}) ---")
        for r in reqs[-15:]:
            say(f"{r['method']} {r['host']}{r['path']} -> {r['status']}")


# ------------------------------------------------------------------------------------ the stages

def make_certificates(tls):
    """A fixture CA and a server certificate for every host of the world, valid for two days."""
    tls.mkdir(parents=True, exist_ok=True)
    names = ",".join(f"DNS:{h}" for h in sorted(set(all_hosts() + [f"*.{d}" for d in DOMAINS])))
    (tls / "server.ext").write_text(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        f"subjectAltName={names},IP:127.0.0.1\n")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", tls / "ca.key", "-out", tls / "ca.pem", "-days", "2", "-subj", "/CN=Tavolix end-to-end test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", tls / "server.key", "-out", tls / "server.csr", "-subj", f"/CN={DOMAINS[0]}"])
    run(["openssl", "x509", "-req", "-in", tls / "server.csr", "-CA", tls / "ca.pem", "-CAkey", tls / "ca.key",
         "-CAcreateserial", "-out", tls / "server.pem", "-days", "2", "-extfile", tls / "server.ext"])


def stage_host(args):
    if os.geteuid() != 0:
        say("SKIP: end-to-end tests need root (network and mount namespaces)")
        return SKIP
    tools = ["unshare", "ip", "mount", "openssl", "dbus-run-session", "curl"]
    if args.display == "x11":
        tools += ["xvfb-run", "Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import", "convert"]
    else:
        tools += ["weston"]
    for tool in tools:
        if not shutil.which(tool):
            say(f"FAIL: the tool {tool} is missing (scripts/setup.sh installs it)")
            return 1
    if args.app and not Path(args.app).is_file():
        say(f"FAIL: the program {args.app} is not built")
        return 1
    base = Path(os.environ.get("TAVOLIX_E2E_TMPDIR", "/var/tmp"))
    base.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix=f"tavolix-e2e-{args.test_name}-", dir=base))
    say(f"work folder: {work}")
    make_certificates(work / "tls")
    lines = ["127.0.0.1 localhost", "::1 localhost ip6-localhost ip6-loopback"]
    lines += [f"127.0.0.1 {h}" for h in all_hosts()]
    (work / "hosts").write_text("\n".join(lines) + "\n")
    bundle = Path("/etc/ssl/certs/ca-certificates.crt").read_text()
    (work / "ca-bundle.crt").write_text(bundle.rstrip("\n") + "\n" + (work / "tls" / "ca.pem").read_text())

    cmd = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--propagation", "private",
           sys.executable, str(Path(__file__).resolve()), "--stage", "ns", "--work", str(work)]
    cmd += forwarded_args(args)
    try:
        rc = subprocess.run(cmd, timeout=args.timeout).returncode
    except subprocess.TimeoutExpired:
        say(f"FAIL: the test did not finish within {args.timeout} s")
        rc = 1
    if rc == 0 and not os.environ.get("TAVOLIX_E2E_KEEP"):
        shutil.rmtree(work, ignore_errors=True)
    else:
        say(f"work folder kept: {work}")
    return rc


def forwarded_args(args):
    out = []
    if args.app:
        out += ["--app", str(args.app)]
    for s in args.site:
        out += ["--site", str(s)]
    out += ["--display", args.display]
    return out + [str(args.test_file), args.test_name]


def mount_private_tmp(work, keep):
    """A private /tmp keeps X lock files and sockets of parallel tests apart; paths the test needs
    that live under the old /tmp (a checkout cloned there, say) are bound back in."""
    old_tmp = work / "host-tmp"
    old_tmp.mkdir(exist_ok=True)
    run(["mount", "--bind", "/tmp", str(old_tmp)])
    run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"])
    for path in keep:
        path = Path(path)
        if path.parts[:2] != ("/", "tmp") or len(path.parts) < 3:
            continue
        top = Path("/tmp") / path.parts[2]
        source = old_tmp / path.parts[2]
        if source.is_dir():
            top.mkdir(exist_ok=True)
        else:
            top.touch()
        run(["mount", "--bind", str(source), str(top)])


def stage_ns(args):
    work = Path(args.work)
    run(["ip", "link", "set", "lo", "up"])
    run(["ip", "addr", "add", "127.0.0.2/32", "dev", "lo"])
    run(["mount", "--bind", str(work / "hosts"), "/etc/hosts"])
    run(["mount", "--bind", str(work / "ca-bundle.crt"), "/etc/ssl/certs/ca-certificates.crt"])
    mount_private_tmp(work, [HERE.parent.parent] + ([Path(args.app).resolve()] if args.app else []))
    Path("/run/user").mkdir(mode=0o755, parents=True, exist_ok=True)
    run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run/user"])
    display = []
    env = dict(os.environ)
    if args.display == "x11":
        display = ["xvfb-run", "-n", "99", "-s", "-screen 0 1920x1080x24 -nolisten tcp"]
    else:
        # Nothing of an X display the host may have reaches the Wayland world.
        for name in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
    cmd = ["dbus-run-session", "--config-file", str(HERE / "session-bus.conf"), "--", *display,
           sys.executable, str(Path(__file__).resolve()), "--stage", "display", "--work", str(work)]
    cmd += forwarded_args(args)
    return subprocess.run(cmd, env=env).returncode


def start_window_manager(work):
    wm_home = work / "wm-home"
    wm_home.mkdir(exist_ok=True)
    env = dict(os.environ, HOME=str(wm_home), XDG_CONFIG_HOME=str(wm_home / ".config"))
    log = open(work / "openbox.log", "ab")
    # On a loaded machine openbox can find the fresh display not yet accepting clients and exit at
    # once; start it again rather than wait on a process that is gone.
    proc = None

    def managing():
        nonlocal proc
        if proc is None or proc.poll() is not None:
            proc = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=log)
            time.sleep(0.2)
        return _wm_ready()

    wait_until(managing, "openbox to manage the screen", 30)
    return proc


def _wm_ready():
    r = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check_rc=False)
    return "window id" in r.stdout


def start_compositor(work, runtime_dir):
    """weston on its headless backend, with its desktop shell, one 1920 x 1080 output and its socket in
    `runtime_dir`. Clients are served only once weston has loaded its shell and entered its loop, so
    a socket that accepts a connection is one that a client can use."""
    runtime_dir.mkdir(mode=0o700, parents=True, exist_ok=True)
    os.chmod(runtime_dir, 0o700)
    socket_path = runtime_dir / WAYLAND_SOCKET
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
    env.update(HOME=str(work / "compositor-home"), XDG_RUNTIME_DIR=str(runtime_dir))
    (work / "compositor-home").mkdir(exist_ok=True)
    log = open(work / "weston.log", "ab")
    proc = subprocess.Popen(["weston", "--backend=headless-backend.so", f"--socket={WAYLAND_SOCKET}",
                             "--width=1920", "--height=1080", "--idle-time=0", "--no-config"],
                            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=work)

    def serving():
        if proc.poll() is not None:
            raise Failure(f"weston exited with {proc.returncode} (see {work / 'weston.log'})")
        if not socket_path.exists():
            return False
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(1)
            s.connect(str(socket_path))
        return True

    try:
        wait_until(serving, "weston to serve its Wayland socket", 30)
    except Failure:
        if proc.poll() is None:
            proc.terminate()
        raise
    return proc


def stage_display(args):
    work = Path(args.work)
    sites = [HERE / "site" / "default.json"] + [Path(s) for s in args.site]
    spec = importlib.util.spec_from_file_location("e2e_test_module", args.test_file)
    module = importlib.util.module_from_spec(spec)
    sys.path.insert(0, str(HERE))
    spec.loader.exec_module(module)
    test = getattr(module, f"test_{args.test_name}", None)
    if test is None:
        say(f"FAIL: {args.test_file} has no function test_{args.test_name}")
        return 1

    session = Session(work, Path(args.app) if args.app else None, sites, args.display)
    if args.display == "x11":
        wm = start_window_manager(work)
    else:
        try:
            wm = start_compositor(work, session.runtime_dir)
        except Failure as e:
            say(f"FAIL: {e}")
            return 1
    rc = 0
    try:
        session.fixture.start()
        say(f"== {args.test_name}")
        test(session)
        say(f"PASS: {args.test_name}")
    except Failure as e:
        say(f"FAIL: {e}")
        rc = 1
    except Exception:
        say("FAIL: the test itself broke:\n" + traceback.format_exc())
        rc = 1
    if rc != 0:
        if args.display == "x11":
            try:
                session.screenshot("failure")
                say(f"screenshot of the screen: {work / 'failure.png'}")
            except Exception:
                pass
        else:
            tail = "\n".join((work / "weston.log").read_text(errors="replace").splitlines()[-25:])
            say(f"--- weston log (last lines) ---\n{tail}")
        session.report()
    session.close()
    wm.terminate()
    return rc


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--stage", choices=("host", "ns", "display"), default="host")
    ap.add_argument("--work")
    ap.add_argument("--app", help="the program under test")
    ap.add_argument("--site", action="append", default=[], help="extra fixture site file")
    ap.add_argument("--timeout", type=int, default=240)
    ap.add_argument("--display", choices=("x11", "wayland"), default="x11",
                    help="the world's display: Xvfb with openbox, or a Wayland compositor (weston)")
    ap.add_argument("test_file")
    ap.add_argument("test_name")
    args = ap.parse_args()
    args.test_file = str(Path(args.test_file).resolve())
    stage = {"host": stage_host, "ns": stage_ns, "display": stage_display}[args.stage]
    return stage(args)


if __name__ == "__main__":
    # Test files `import harness`: let them share this very module (and so its Failure class) rather
    # than load a second copy.
    sys.modules.setdefault("harness", sys.modules[__name__])
    sys.exit(main())
