"""The station-window benchmarks in the end-to-end world (fixture web application behind the production
host names, openbox, a private bus, fake keep-awake services), run by hand as root (bench/README.md):

- bench: station_bench (open latency and process-tree memory as station windows are added, beside
  bare_webkit_related);
- soak: kitchen, bar and point-of-sale windows opened by the fixture page and closed through the
  window manager, STATION_SOAK_CYCLES times (10000 by default), with the figures every
  STATION_SOAK_EVERY cycles (1000).

It measures and prints; it asserts nothing about the figures (the end-to-end test station_soak.short
guards the invariants)."""

import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from harness import DOMAINS, say, wait_for_window  # noqa: E402
from station_soak import LogKeeper, Soak, check_log, descriptor_kinds  # noqa: E402
from station_windows import KeepAwakePeers  # noqa: E402


def bench_binary(session, name):
    return Path(session.app_path).resolve().parent.parent / "bench" / name


def run_station_bench(session, peers):
    binary = bench_binary(session, "station_bench")
    if not binary.is_file():
        say(f"station_bench is not built ({binary}); skipping latency and memory")
        return
    env = session.app_env(peers.env())
    env.update({"STATION_BENCH_APP": str(Path(session.app_path).resolve()),
                "STATION_BENCH_URL": f"https://{DOMAINS[0]}/sign-in",
                "STATION_BENCH_REQUESTS": str(session.fixture.record),
                "STATION_BENCH_WORK": str(session.work)})
    # The runs in turns and the folder for smaps copies, when the caller set them.
    env.update({k: v for k, v in os.environ.items() if k in ("STATION_BENCH_RUNS", "STATION_BENCH_SMAPS")})
    say("== station windows beside a bare WebKitGTK program")
    subprocess.run([str(binary)], env=env, cwd=session.work, check=False)


def run_soak(session, peers, cycles, every):
    say(f"== soak: {cycles} cycles of kitchen, bar and POS windows, figures every {every}")
    keeper = LogKeeper(session.log_file, session.work / "kept-logs")
    app = session.start_app(extra_env=peers.env())
    wait_for_window("Tavolix", 60)
    soak = Soak(session, peers, app)
    rows = []
    began = time.monotonic()
    soak.engine_watching_memory()
    start = None
    try:
        while soak.cycles < cycles:
            # The starting counts after the first window of each kind; then every `every` cycles.
            due = soak.cycles + 1 == 3 or (soak.cycles + 1) % every == 0 or soak.cycles + 1 == cycles
            soak.run_cycle(hold_next=due)
            if not due:
                continue
            now = soak.steady() if start is None else soak.settle(start)
            start = start or now
            now["minutes"] = round((time.monotonic() - began) / 60, 1)
            rows.append(now)
            say(f"   {now}")
            if soak.cycles < cycles:
                soak.release()
    except Exception as e:  # report what was measured up to a failure
        say(f"soak stopped after {soak.cycles} cycles: {e}")
    rotations, largest = None, None
    try:
        rotations, largest = check_log(app, keeper.finish(), soak.cycles)
    except Exception as e:
        say(f"log check failed: {e}")
    say(f"\n{'cycles':>8} {'host RSS kB':>12} {'fds':>5} {'engines':>8} {'holds':>6} {'minutes':>8}")
    for r in rows:
        say(f"{r['cycles']:>8} {r['rss_kb']:>12} {r['fds']:>5} {r['engines']:>8} {r['holds']:>6} {r['minutes']:>8}")
    if len(rows) >= 2:
        first = next((r for r in rows if r["cycles"] >= every), rows[0])
        last = rows[-1]
        say(f"host RSS from cycle {first['cycles']} to {last['cycles']}: {last['rss_kb'] - first['rss_kb']:+d} kB "
            f"(aim within 5120)")
        say(f"descriptors {rows[0]['fds']} -> {last['fds']}, engine processes {rows[0]['engines']} -> "
            f"{last['engines']}, keep-awake holds at the end {last['holds']}")
        if last["fds"] != rows[0]["fds"]:
            say(f"descriptors at the end: {descriptor_kinds(app.pid)}")
    say(f"log restarts {rotations}, largest log file {largest} bytes")


def test_bench(session):
    """Latency and memory beside the bare program (site bench/station_site.json)."""
    peers = KeepAwakePeers(session)
    try:
        run_station_bench(session, peers)
    finally:
        peers.close()


def test_soak(session):
    """The long soak (site tests/e2e/station_site_soak.json)."""
    peers = KeepAwakePeers(session)
    try:
        cycles = int(os.environ.get("STATION_SOAK_CYCLES", "10000"))
        every = int(os.environ.get("STATION_SOAK_EVERY", "1000"))
        run_soak(session, peers, cycles, every)
    finally:
        peers.close()
