"""The page bridge through the real engine and the program's grant: what a page of the web application
may call, what it is refused and with which text, the two transports giving the same answers, and
the start-up event that no page can hear. The pages (bridge_pages/) use the page-side library and
report what they saw to the fixture."""

import json
import os

from harness import DOMAINS, check, wait_for_window, wait_until

BRIDGE_APP = os.environ.get("TAVOLIX_E2E_BRIDGE_APP", "")
REMOTE = f"https://{DOMAINS[0]}"
ACL = "Command {} not allowed by ACL"


def reports(session, what):
    out = []
    for r in session.fixture.requests():
        if r["path"] == "/bridge/report" and r["method"] == "POST":
            body = json.loads(r["body"])
            if body["what"] in (what, "failed"):
                out.append(body)
    return out


def report(session, what, count=1, timeout=90):
    got = wait_until(lambda: (lambda r: r if len(r) >= count else None)(reports(session, what)),
                     f"{count} '{what}' report(s) from the pages", timeout)
    failed = [r for r in got if r["what"] == "failed"]
    check(not failed, "no page script failed", failed)
    return got


def test_admission_and_refusals(session):
    app = session.start_app()
    wait_for_window("Tavolix", 45)
    seen = report(session, "admission")[0]
    data = seen["data"]
    check(seen["window"] == "main" and seen["href"] == f"{REMOTE}/sign-in", "the remote page of the main window reports",
          seen)
    check(data["hide"] == {"ok": False, "value": ACL.format("plugin:window|hide")},
          "an operation the grant does not open is refused, the text naming the full command", data["hide"])
    check(data["dragging"]["value"] != ACL.format("plugin:window|start_dragging"),
          "an operation the grant opens is admitted", data["dragging"])
    check(data["permissionState"] == {"ok": False, "value": "Command permission_state not found"},
          "an admitted operation that the service lacks: the text names the operation alone",
          data["permissionState"])
    check(data["get"]["status"] == 405 and data["options"]["status"] == 200,
          "GET on the call scheme is answered 405 and OPTIONS 200", (data["get"], data["options"]))
    check(data["probe"] == "from the page", "an event the page sends reaches its own listener", data["probe"])
    check(data["appReady"] == [], "a listener registered after start-up never hears \"app-ready\"", data["appReady"])
    check(data["wrongKey"] == "pending", "a call with a wrong key is never answered", data["wrongKey"])
    # The page stops waiting after a while of its own; the host may reach the dropped call later.
    wait_until(lambda: "page call dropped: the invoke key did not match" in app.stderr(),
               "the host to say on standard error that it dropped the call", 30)

    outside = report(session, "outside")[0]
    check(outside["href"] == "https://127.0.0.1/bridge/outside", "the page at an origin outside the grant reports",
          outside)
    check(outside["data"]["check"] == {"ok": False, "value": ACL.format("plugin:updater|check")},
          "its call of an operation the grant opens to the web application is refused", outside["data"])
    check(app.running(), "the program goes on")


def echo_results(session, app, labels):
    got = report(session, "echo", len(labels))
    by_window = {r["window"]: r for r in got}
    check(sorted(by_window) == sorted(labels), "every window's page reports", list(by_window))
    return by_window


def test_transports_answer_alike(session):
    check(os.path.exists(BRIDGE_APP), "the bridge test program is built", BRIDGE_APP)
    app = session.start_app(command=[BRIDGE_APP, f"main={REMOTE}/bridge/echo",
                                     f"window-1={REMOTE}/bridge/echo-fallback"], name="bridge-app")
    results = echo_results(session, app, ["main", "window-1"])
    primary, fallback = results["main"]["data"], results["window-1"]["data"]

    check(primary["small"] == {"ok": True, "value": {"a": 1, "text": "\u00e9\u2603", "list": [1, {"b": None}]}},
          "a small JSON call comes back as it was sent", primary["small"])
    check(primary["bytes"] == {"ok": True, "value": {"length": 6, "sum": primary["bytes"]["value"]["sum"]}}
          and primary["buffer"]["value"]["length"] == 300, "byte payloads reach the service whole", primary)
    for name in ("small", "bytes", "buffer", "refused"):
        check(fallback[name] == primary[name], f"the fallback transport answers '{name}' exactly as the call scheme",
              (primary[name], fallback[name]))
    check(primary["refused"]["value"] == ACL.format("plugin:updater|nothing-here"),
          "an operation the grant does not name is refused by the grant, not by the service", primary["refused"])
    forms = [line for line in app.stdout().splitlines() if line.startswith("ARGS ")]
    check(sorted(forms) == ["ARGS bytes", "ARGS bytes", "ARGS numbers", "ARGS numbers"],
          "bytes travel raw on the call scheme and as numbers on the fallback", forms)

    # The call scheme reads every answer with JSON.parse. The fallback writes an answer of up to 10240
    # bytes into the page as a literal (a "__proto__" member becomes the prototype), a longer object
    # through JSON.parse (an own member).
    for size in (10240, 10241):
        got = primary[f"at{size}"]
        check(got["ok"] and got["ownProto"] and got["padLength"] == size - 38,
              f"{size} bytes on the call scheme: parsed, the member its own", got)
    check(fallback["at10240"] == {"ok": True, "ownProto": False, "inheritedMark": True, "padLength": 10202},
          "10240 bytes on the fallback: evaluated as a literal", fallback["at10240"])
    check(fallback["at10241"] == {"ok": True, "ownProto": True, "inheritedMark": False, "padLength": 10203},
          "10241 bytes on the fallback: through JSON.parse", fallback["at10241"])

    heaviest = 16 * 1024 * 1024 - len('{"pad":""}')
    check(primary["heaviest"] == {"ok": True, "padLength": heaviest}, "a call of 16 MiB is read and answered whole",
          primary["heaviest"])
    check(primary["behind"] == {"ok": True, "value": {"behind": True}}, "a light call behind it is answered",
          primary["behind"])
    check(primary["heavier"] == {"ok": False, "value": "the call is larger than 16 MiB"},
          "one byte more is refused with the reason", primary["heavier"])
    check(app.running(), "the program goes on")


def test_window_outside_the_grant(session):
    check(os.path.exists(BRIDGE_APP), "the bridge test program is built", BRIDGE_APP)
    app = session.start_app(command=[BRIDGE_APP, f"main={REMOTE}/bridge/echo", f"kiosk={REMOTE}/bridge/echo"],
                            name="bridge-app")
    results = echo_results(session, app, ["main", "kiosk"])
    check(results["main"]["data"]["small"]["ok"], "the window \"main\" is admitted", results["main"]["data"]["small"])
    kiosk = results["kiosk"]["data"]
    for name, command in (("small", "plugin:updater|check"), ("bytes", "plugin:updater|download")):
        check(kiosk[name] == {"ok": False, "value": ACL.format(command)},
              f"a window named neither \"main\" nor \"window-*\" is refused {command}", kiosk[name])
    check(app.running(), "the program goes on")
