"""A restaurant's day in a row: the fixture page opens kitchen, bar and point-of-sale windows one after
the other and the window manager closes each once its page has painted. Between rounds the program
must come back to where it started: the same descriptors and engine processes, no keep-awake hold,
host memory bounded, and a log file that lost and split no line across its restarts.

`Soak` drives the cycles and takes the figures; the end-to-end test runs a few hundred cycles, the
bench (bench/station_world.py) thousands."""

import ctypes
import json
import os
import re
import threading
import time
from pathlib import Path

from harness import Failure, check, find_windows, say, wait_for_window, wait_until
from station_windows import BAR, KITCHEN, POS, KeepAwakePeers

TITLES = (KITCHEN, BAR, POS)
LOG_MAX = 40000
LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(ERROR|WARN|INFO)\] ")


# ------------------------------------------------------------------------------- the window manager

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


class WindowManagerClose:
    """Asks the window manager to close a window (_NET_CLOSE_WINDOW), as a taskbar or a pager does; the
    window manager then sends the window its close request."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.POINTER(_Event)]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        check(self.display is not None, "the display is open for the window manager's close requests")
        self.atom = self.x.XInternAtom(self.display, b"_NET_CLOSE_WINDOW", 0)
        self.root = self.x.XDefaultRootWindow(self.display)

    def close(self, wid):
        event = _Event()
        m = event.message
        m.type = 33  # ClientMessage
        m.send_event = 1
        m.display = self.display
        m.window = wid
        m.message_type = self.atom
        m.format = 32
        m.data[0] = 0  # CurrentTime
        m.data[1] = 2  # from a pager: the user asked
        redirect_and_notify = (1 << 20) | (1 << 19)
        self.x.XSendEvent(self.display, self.root, 0, redirect_and_notify, ctypes.byref(event))
        self.x.XFlush(self.display)


# ------------------------------------------------------------------------------ what the system shows

def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def status_kb(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return None


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def descriptor_kinds(pid):
    """What the descriptors are open on, counted: shown when their number is off."""
    kinds = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        kind = re.sub(r"\[\d+\]$", "[]", target)
        kinds[kind] = kinds.get(kind, 0) + 1
    return kinds


def holds(peers):
    """Display inhibits not given back and logind inhibitor descriptors not closed."""
    lines = peers.reader.snapshot()
    cookies = sum(1 for l in lines if l.startswith("SCREENSAVER Inhibit app=") and "cookie=" in l)
    given_back = sum(1 for l in lines if l.startswith("SCREENSAVER UnInhibit"))
    logind = sum(1 for l in lines if l.startswith("LOGIND Inhibit what="))
    closed = sum(1 for l in lines if l.startswith("LOGIND released"))
    return (cookies - given_back) + (logind - closed)


class LogKeeper:
    """Keeps every log file the program writes: each new file is hard-linked as soon as it appears, so
    a restart that deletes it leaves its lines here to be checked."""

    def __init__(self, log_file, keep_dir):
        self.log_file = Path(log_file)
        self.keep_dir = Path(keep_dir)
        self.keep_dir.mkdir(parents=True, exist_ok=True)
        self.kept = []  # paths, in the order the files were made
        self.seen = set()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            self.poll()
            self.stop.wait(0.02)

    def poll(self):
        try:
            inode = os.stat(self.log_file).st_ino
        except FileNotFoundError:
            return
        if inode in self.seen:
            return
        target = self.keep_dir / f"{len(self.kept):04d}.log"
        try:
            os.link(self.log_file, target)
        except FileNotFoundError:
            return
        linked = os.stat(target).st_ino
        if linked in self.seen:  # the file changed between the two looks: this one is kept already
            target.unlink()
            return
        self.seen.add(linked)
        self.kept.append(target)

    def finish(self):
        self.stop.set()
        self.thread.join()
        self.poll()
        return self.kept


# ------------------------------------------------------------------------------------------ the soak

class Soak:
    def __init__(self, session, peers, app):
        self.session = session
        self.peers = peers
        self.app = app
        self.closer = WindowManagerClose()
        self.record = session.fixture.record
        self.offset = 0
        self.loaded = {}  # cycle -> query of its /soak-loaded request
        self.refused = []
        self.loaded_at = {}
        self.asked = {}  # cycle -> when the page asked for its window
        self.cycles = 0
        self.expect_bridge = True  # the station pages reach the host through the page bridge

    def _read_requests(self):
        if not self.record.exists():
            return
        with open(self.record, encoding="utf-8") as f:
            f.seek(self.offset)
            while True:
                line = f.readline()
                if not line.endswith("\n"):
                    break
                self.offset = f.tell()
                record = json.loads(line)
                path = record["path"]
                m = re.match(r"^/soak-asking\?i=(\d+)$", path)
                if m:
                    self.asked[int(m.group(1))] = record["time"]
                m = re.match(r"^/soak-loaded\?i=(\d+)&(.*)$", path)
                if m:
                    self.loaded[int(m.group(1))] = m.group(2)
                    self.loaded_at[int(m.group(1))] = record["time"]
                elif path.startswith("/soak-refused"):
                    self.refused.append(path)

    def _loaded(self, n):
        self._read_requests()
        if self.refused:
            raise Failure(f"the page got no window: {self.refused}")
        return self.loaded.get(n)

    def run_cycle(self, hold_next=False):
        """Waits for the window of the next cycle to paint and closes it through the window manager.
        With `hold_next` the fixture is held first, so the page asks for no further window until
        `release` (the figures are then taken with no station window open)."""
        n = self.cycles
        title = TITLES[n % len(TITLES)]
        query = wait_until(lambda: self._loaded(n), f"station window {n} ({title}) to paint", 60, 0.01)
        if self.expect_bridge and query != "listened=true":
            raise Failure(f"station window {n}: the page could not listen through the bridge ({query})")
        ids = wait_until(lambda: find_windows(title), f'station window {n} titled "{title}"', 30, 0.02)
        if hold_next:
            self.session.fixture.pause()
        closing = time.time()
        self.closer.close(ids[0])
        wait_until(lambda: ids[0] not in find_windows(title), f"station window {n} to close", 30, 0.02)
        if hold_next:
            self._read_requests()
            if n + 1 in self.asked:
                raise Failure(f"the page asked for window {n + 1} at {self.asked[n + 1]:.3f}, before window {n} "
                              f"was closed at {closing:.3f} (painted at {self.loaded_at[n]:.3f})")
        self.cycles += 1

    def release(self):
        self.session.fixture.resume()

    def figures(self):
        pid = self.app.pid
        engines = descendants(pid)
        return {"cycles": self.cycles, "rss_kb": status_kb(pid, "VmRSS"), "anon_kb": status_kb(pid, "RssAnon"),
                "fds": descriptors(pid),
                "engines": len(engines), "holds": holds(self.peers)}

    def engine_watching_memory(self):
        """The engine starts watching the system's memory a few seconds after it starts, and keeps
        /proc/meminfo and the cgroup's memory files open from then on: the counts are taken after."""
        wait_until(lambda: "/proc/meminfo" in descriptor_kinds(self.app.pid),
                   "the engine to watch the system's memory", 30, 0.2)

    def steady(self, timeout=20):
        """The figures once no hold is left and the descriptors have stayed the same for a second."""
        deadline = time.monotonic() + timeout
        last = self.figures()
        while True:
            time.sleep(1.0)
            now = self.figures()
            if (now["holds"] == 0 and now["fds"] == last["fds"] and now["engines"] == last["engines"]) \
                    or time.monotonic() >= deadline:
                return now
            last = now

    def settle(self, want, timeout=20):
        """The figures once descriptors, engine processes and holds are back where `want` has them, or
        once `want` (a function of the figures) holds; failing that within `timeout`, as they stand."""
        ready = want if callable(want) else lambda now: all(now[k] == want[k] for k in ("fds", "engines", "holds"))
        deadline = time.monotonic() + timeout
        while True:
            now = self.figures()
            if ready(now) or time.monotonic() >= deadline:
                return now
            time.sleep(0.1)


def start_soak(session, extra_env=None):
    """The program with the fake keep-awake services, its log kept, at the start of the first cycle."""
    peers = KeepAwakePeers(session)
    keeper = LogKeeper(session.log_file, session.work / "kept-logs")
    env = dict(peers.env())
    if extra_env:
        env.update(extra_env)
    app = session.start_app(extra_env=env)
    wait_for_window("Tavolix", 45)
    return Soak(session, peers, app), keeper


def check_log(app, kept, cycles):
    """Every line the program wrote to standard output is in the kept log files, whole and in order;
    no file passed the maximum; every station window has its two records. Gives the number of
    restarts and the largest file."""
    contents = [p.read_bytes() for p in kept]
    largest = max((len(c) for c in contents), default=0)
    check(len(contents) > 0, "the log file was kept")
    for path, content in zip(kept, contents):
        if len(content) > LOG_MAX:
            raise Failure(f"{path.name} holds {len(content)} bytes, more than {LOG_MAX}")
        if content and not content.endswith(b"\n"):
            raise Failure(f"{path.name} ends inside a line: {content[-80:]!r}")
        for line in content.decode("utf-8").splitlines():
            if not LINE.match(line):
                raise Failure(f"{path.name} holds a line that is not a whole log line: {line[:120]!r}")
    joined = b"".join(contents)
    stdout = app.stdout_path.read_bytes()
    if joined != stdout:
        a, b = joined.decode("utf-8", "replace").splitlines(), stdout.decode("utf-8", "replace").splitlines()
        first = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
        raise Failure(f"the log files hold {len(a)} lines, standard output {len(b)}; they part at line {first}: "
                      f"{a[first:first + 1]} / {b[first:first + 1]}")
    check(True, f"{len(kept)} log files hold every line of standard output, whole and in order, none over "
                f"{LOG_MAX} bytes (largest {largest})")
    created = re.findall(r"\[app_lib\]\[INFO\] on_new_window: a criar window-(\d+) para ", joined.decode("utf-8"))
    check([int(n) for n in created] == list(range(cycles)),
          f"the log names window-0 to window-{cycles - 1} once each, in order", created[-5:])
    built = joined.decode("utf-8").count("[app_lib][INFO] on_new_window: janela criada com sucesso\n")
    check(built == cycles, f"the log has {cycles} success records", built)
    return len(kept) - 1, largest


# -------------------------------------------------------------------------------------------- test

SHORT_CYCLES = 123
SHORT_ROUND = 40
WARM_UP = 3
# A window opened and closed leaves nothing behind in the host: over the 80 cycles weighed its private
# memory grows by a few tens of kB. A window that left 22 kB of its widgets (WebKit's text widget of
# each view, when the view is destroyed with it inside) grew it by 540 to 590 kB, less than the 1.7 MB
# left because malloc first hands out again what the warm-up freed. The private (anonymous) part is
# the one weighed: the X drawing's shared-memory segments come and go in steps of megabytes.
RSS_SLACK_KB = 256
# What the engine opens and starts by itself between two looks, with no station window open (its
# caches and memory watch, a web process it keeps for later or ends late): a window that left a
# descriptor or a process behind would leave one per cycle, forty in a round.
ENGINE_DESCRIPTORS = 10
ENGINE_PROCESSES = 2


def back(now, start):
    """Descriptors and engine processes back to where they started, give or take what the engine
    does by itself, and no hold left."""
    return (now["fds"] <= start["fds"] + ENGINE_DESCRIPTORS and now["engines"] <= start["engines"] + ENGINE_PROCESSES
            and now["holds"] == 0)


def test_short(session):
    soak, keeper = start_soak(session)
    try:
        # The first window of each kind sets up what stays for the run (the menu bar's resources, the
        # engine's caches); the counts are taken after them, with no station window open.
        for n in range(WARM_UP):
            soak.run_cycle(hold_next=(n == WARM_UP - 1))
        soak.engine_watching_memory()
        start = soak.steady()
        start_kinds = descriptor_kinds(soak.app.pid)
        soak.release()
        say(f"start: {start}")
        check(start["holds"] == 0, "no keep-awake hold with no station window open",
              (start, soak.peers.reader.snapshot()))
        first_round = now = None
        while soak.cycles < SHORT_CYCLES:
            end_of_round = (soak.cycles + 1 - WARM_UP) % SHORT_ROUND == 0 or soak.cycles + 1 == SHORT_CYCLES
            soak.run_cycle(hold_next=end_of_round)
            if not end_of_round:
                continue
            now = soak.settle(lambda figures: back(figures, start))
            say(f"after {now['cycles']} cycles: {now}")
            first_round = first_round or now
            check(now["fds"] <= start["fds"] + ENGINE_DESCRIPTORS,
                  f"descriptors back to {start['fds']} (at most {ENGINE_DESCRIPTORS} more)",
                  (now, start_kinds, descriptor_kinds(soak.app.pid)))
            check(now["engines"] <= start["engines"] + ENGINE_PROCESSES,
                  f"engine processes back to {start['engines']} (at most {ENGINE_PROCESSES} more)", now)
            check(now["holds"] == 0, "no keep-awake hold left", (now, soak.peers.reader.snapshot()[-12:]))
            if soak.cycles < SHORT_CYCLES:
                soak.release()
        grown = now["anon_kb"] - first_round["anon_kb"]
        check(grown < RSS_SLACK_KB,
              f"host private memory grew {grown} kB from cycle {first_round['cycles']} to {now['cycles']} "
              f"(bound {RSS_SLACK_KB} kB)", (first_round, now))
        check(soak.app.running(), "the program keeps running")
        # The fixture stays held: the page asks for no further window while the log is read.
        check_log(soak.app, keeper.finish(), soak.cycles)
    finally:
        keeper.stop.set()
        soak.peers.close()
