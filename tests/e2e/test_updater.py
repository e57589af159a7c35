"""Signed self-update driven by a page of the web application: the page checks, downloads and installs
through the page-side library; the fixture plays the update server over real HTTPS. Packages are
signed at test time with minisign and the repository's test-only key, which development builds trust."""

import base64
import json
import os
import subprocess
import zipfile
from pathlib import Path

from harness import Failure, check, find_windows, wait_for_window, wait_until

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
TEST_KEY = ROOT / "tests" / "fixtures" / "updater-test-key" / "TEST-ONLY-updater-signing.key"
UPDATE_HOST = os.environ.get("TAVOLIX_E2E_UPDATE_HOST") or "updates.tavolix.pt"
MANIFEST_PATH = "/updater/latest.json"
ENDPOINT = f"https://{UPDATE_HOST}{MANIFEST_PATH}"


# ------------------------------------------------------------------------------------ helpers

def sign(path, secret_key=TEST_KEY):
    """The Base64 text of the minisign signature file of `path`, as a manifest carries it."""
    sig = Path(str(path) + ".minisig")
    subprocess.run(["minisign", "-S", "-s", str(secret_key), "-m", str(path), "-x", str(sig), "-t", path.name],
                   check=True, capture_output=True, input=b"", timeout=30)
    return base64.b64encode(sig.read_bytes()).decode("ascii")


def other_key(session):
    """A key pair of its own (no password): a signature that the program's key does not verify."""
    pub, sec = session.work / "other.pub", session.work / "other.key"
    subprocess.run(["minisign", "-G", "-W", "-p", str(pub), "-s", str(sec)], check=True, capture_output=True,
                   timeout=30)
    return sec


def manifest(version, url, signature):
    return {"version": version, "notes": "Notas da versão", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64": {"url": url, "signature": signature},
                          "windows-x86_64": {"url": url, "signature": signature}}}


def serve(session, action, routes):
    """Restarts the fixture with the updater page, its scenario and `routes` (path -> route)."""
    site = {"routes": {
        "/sign-in": {"content_type": "text/html; charset=utf-8", "body_file": str(HERE / "updater_pages" / "updater.html")},
        "/uvanto.js": {"content_type": "text/javascript; charset=utf-8", "body_file": str(ROOT / "uvanto" / "js" / "index.js")},
        "/updater-scenario": {"content_type": "application/json", "body": json.dumps({"action": action})},
        "/updater-report": {"content_type": "text/plain", "body": "ok\n"},
        "/updater-progress": {"content_type": "text/plain", "body": "ok\n"},
        **routes,
    }}
    path = session.work / "updater_site.json"
    path.write_text(json.dumps(site), encoding="utf-8")
    session.fixture.stop()
    session.fixture.sites.append(path)
    session.fixture.start()


def json_route(value, status=200):
    return {"status": status, "content_type": "application/json", "body": json.dumps(value)}


def package_route(path, **extra):
    return {"content_type": "application/octet-stream", "body_file": str(path), "binary": True, **extra}


def reports(session):
    return [json.loads(r["body"]) for r in session.fixture.requests() if r["path"] == "/updater-report"]


def wait_for_report(session, step, timeout=60):
    """The page's report of `step`; an error report instead ends the test with its text."""
    def probe():
        for r in reports(session):
            if r["step"] == step:
                return r
            if r["step"] == "error" and step != "error":
                raise Failure(f"the page reports an error instead of '{step}': {r['error']}")
        return None
    return wait_until(probe, f"the page to report '{step}'", timeout)


def start(session, args=(), endpoints=None):
    """The program (with the endpoints given, the stand-in program that reads them from its command line)."""
    if endpoints is None:
        return session.start_app(args=args)
    probe = Path(os.environ["TAVOLIX_E2E_UPDATER_APP"])
    return session.start_app(command=[str(probe), *endpoints], name="updater_app")


def error_records(session, text):
    if not session.log_file.exists():
        return []
    return [line for line in session.log_file.read_text(encoding="utf-8").splitlines() if text in line]


# ------------------------------------------------------------------------------------ tests

def test_check_offers_newer_version(session):
    serve(session, "check", {MANIFEST_PATH: json_route(manifest("v0.4.0", f"https://{UPDATE_HOST}/p.bin", "s"))})
    app = start(session)
    offer = wait_for_report(session, "check")["offer"]
    check(offer is not None and offer["version"] == "0.4.0" and offer["currentVersion"] == "0.3.3",
          'the page is offered 0.4.0 (written "v0.4.0") over the running 0.3.3', offer)
    check(isinstance(offer["rid"], int), "the offer carries its resource id", offer)
    asked = [r for r in session.fixture.requests() if r["path"] == MANIFEST_PATH]
    check(len(asked) == 1 and asked[0]["host"] == UPDATE_HOST, "the configured endpoint was asked once", asked)
    check(asked[0]["headers"].get("Accept") == "application/json", "the check asks for JSON", asked[0]["headers"])
    check(app.running(), "the program goes on")
    check("libcurl" in Path(f"/proc/{app.pid}/maps").read_text(), "the check loaded the HTTP library on demand")


def test_check_no_content_is_null(session):
    serve(session, "check", {MANIFEST_PATH: {"status": 204, "body": ""}})
    app = start(session)
    check(wait_for_report(session, "check")["offer"] is None, "a 204 answer gives the page null")
    check(app.running(), "the program goes on")


def test_check_second_endpoint_after_500(session):
    failing = f"https://{UPDATE_HOST}/updater/failing.json"
    serve(session, "check", {"/updater/failing.json": {"status": 500, "body": "down\n"},
                             MANIFEST_PATH: json_route(manifest("0.4.0", f"https://{UPDATE_HOST}/p.bin", "s"))})
    start(session, endpoints=[failing, ENDPOINT])
    offer = wait_for_report(session, "check")["offer"]
    check(offer is not None and offer["version"] == "0.4.0", "the second endpoint's update is offered", offer)
    paths = [r["path"] for r in session.fixture.requests() if r["path"].startswith("/updater/")]
    check(paths == ["/updater/failing.json", MANIFEST_PATH], "the endpoints were asked in their order", paths)
    records = wait_until(lambda: error_records(session, "update endpoint did not respond with a successful status code"),
                         "the error record of the failing endpoint in the log", 15)
    check(len(records) == 1 and "ERROR" in records[0], "one error record for the failing endpoint", records)


def test_insecure_endpoint_ends_the_setup(session):
    app = start(session, endpoints=[f"http://{UPDATE_HOST}{MANIFEST_PATH}"])
    code = app.wait(60)
    check(code == 101, "the program stops with exit code 101", code)
    check("Failed to setup app: error encountered during setup hook: failed to initialize plugin `updater`: "
          in app.stderr() and "The configured updater endpoint must use a secure protocol like `https`." in app.stderr()
          and "plugins.updater" in app.stderr(), "the fatal message names the setting and the reason", app.stderr())
    log = session.log_file.read_text(encoding="utf-8") if session.log_file.exists() else ""
    check("a arrancar" in log, "the setup had got past the log step to the updater", log)
    check(not find_windows("Tavolix"), "no main window is left")


def test_download_events_in_order(session):
    package = session.work / "package.bin"
    package.write_bytes(b"0123456789")
    url = f"https://{UPDATE_HOST}/download/package.bin"
    serve(session, "download", {
        MANIFEST_PATH: json_route(manifest("0.4.0", url, sign(package))),
        "/download/package.bin": package_route(package, chunk_sizes=[4, 4, 2], chunk_gate="/updater-progress"),
    })
    app = start(session)
    done = wait_for_report(session, "download")
    want = [{"event": "Started", "data": {"contentLength": 10}},
            {"event": "Progress", "data": {"chunkLength": 4}},
            {"event": "Progress", "data": {"chunkLength": 4}},
            {"event": "Progress", "data": {"chunkLength": 2}},
            {"event": "Finished"}]
    check(done["events"] == want, "Started {10}, Progress 4, 4, 2, Finished, in that order", done["events"])
    asked = [r for r in session.fixture.requests() if r["path"] == "/download/package.bin"]
    check(len(asked) == 1 and asked[0]["headers"].get("Accept") == "application/octet-stream",
          "the package was asked for once, as bytes", asked)
    check(app.running(), "the program goes on after a download")


def test_package_signed_by_another_key(session):
    package = session.work / "package.bin"
    package.write_bytes(b"Tavolix 0.4.0 package\n")
    url = f"https://{UPDATE_HOST}/download/package.bin"
    serve(session, "download", {
        MANIFEST_PATH: json_route(manifest("0.4.0", url, sign(package, other_key(session)))),
        "/download/package.bin": package_route(package),
    })
    app = start(session)
    failed = wait_for_report(session, "error")
    check(failed["error"] == "The signature was created with a different key than the one provided",
          "the page gets the signature check's text", failed)
    check(app.running(), "the program goes on")


def test_windows_package_is_refused(session):
    """A Linux build installs no Windows package, even one the server offers under a key the page names."""
    setup = session.work / "Tavolix_0.4.0_x64-setup.exe"
    setup.write_bytes(b"MZ" + b"#!/bin/sh\ntouch \"$HOME/installer-started\"\n")
    url = f"https://{UPDATE_HOST}/download/setup.exe"
    serve(session, "download_and_install", {
        MANIFEST_PATH: json_route(manifest("0.4.0", url, sign(setup))),
        "/download/setup.exe": package_route(setup),
    })
    app = start(session)
    wait_for_window("Tavolix", 45)
    error = wait_for_report(session, "error")["error"]
    check(error == "the update package is a Windows setup program (NSIS), which this Linux build cannot install",
          "the page is told that the package is for Windows", error)
    check(app.running(), "the program goes on")
    check(not (session.home / "installer-started").exists(), "nothing was started")
    folders = [p for p in Path("/tmp").iterdir() if p.name.startswith("Tavolix-0.4.0-updater-")]
    check(not folders, "no update folder is left", folders)
