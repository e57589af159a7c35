"""The page bridge as the GTK backend delivers it to the host, in real WebKit: page scripts, page
commits, call requests and their answers, fallback messages and evaluated scripts. A probe program
with a runtime host of its own prints what reaches the host; the test page (bridge_probe_pages/)
reports what the page saw through the fallback channel."""

import json
import os

from harness import DOMAINS, Failure, check, wait_until

PROBE = os.environ.get("TAVOLIX_E2E_BRIDGE_PROBE", "")
PAGES = os.environ.get("TAVOLIX_E2E_BRIDGE_PAGES", "")
REMOTE_ORIGIN = f"https://{DOMAINS[0]}"
LOCAL_ORIGIN = "tavolix://localhost"
REFUSAL = "the request body cannot be read"
ENDED = object()


def remote(case, extra=""):
    return f"{REMOTE_ORIGIN}/bridge/page?case={case}{extra}"


def local(case, extra=""):
    return f"{LOCAL_ORIGIN}/bridge.html?case={case}{extra}"


class Probe:
    """One run of the probe and what it printed."""

    def __init__(self, session, start, name):
        self.app = session.start_app(command=[PROBE, start, PAGES], name=name)

    def lines(self):
        return self.app.stdout().splitlines()

    def messages(self):
        """(line index, label, page address, text) of every MESSAGE line."""
        out = []
        for index, line in enumerate(self.lines()):
            if line.startswith("MESSAGE "):
                _, label, url, text = line.split(" ", 3)
                out.append((index, label, url, text))
        return out

    def reports(self, what):
        """(line index, label, page address, data, the page's own address) of the page's reports."""
        out = []
        for index, label, url, text in self.messages():
            try:
                message = json.loads(text)
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("op") == "report" and message.get("what") == what:
                out.append((index, label, url, message["data"], message["href"]))
        return out

    def requests(self):
        """Every REQUEST line as a dict."""
        out = []
        for line in self.lines():
            if line.startswith("REQUEST "):
                _, label, method, uri, size, digest, headers = line.split(" ", 6)
                out.append({"label": label, "method": method, "uri": uri, "size": int(size[len("size="):]),
                            "sha256": digest[len("sha256="):], "headers": json.loads(headers[len("headers="):])})
        return out

    def await_(self, find, what, timeout=90):
        """Waits until `find()` gives something; fails at once when the probe ends first."""
        got = wait_until(lambda: find() or (not self.app.running() and ENDED), what, timeout)
        if got is ENDED:
            raise Failure(f"the probe ended (exit code {self.app.proc.returncode}) while waiting for {what}:\n"
                          f"{self.app.stderr()[-3000:]}")
        return got

    def await_reports(self, what, count=1, timeout=90):
        return self.await_(lambda: len(self.reports(what)) >= count and self.reports(what), f"{count} '{what}' report(s)",
                           timeout)

    def ends_cleanly(self):
        code = self.app.terminate(20)
        check(code == 0, "the probe ends with exit code 0 when asked to", f"code {code}\n{self.app.stderr()[-3000:]}")
        stderr = self.app.stderr()
        check("WARNING **" not in stderr and "CRITICAL **" not in stderr,
              "no warning of the program or of its web processes on standard error", stderr[-3000:])


def header(request, name):
    return [value for key, value in request["headers"] if key.lower() == name.lower()]


# ------------------------------------------------------------------------------------------ tests

def test_page_scripts_commits_and_messages(session):
    probe = Probe(session, remote("script"), "bridge-probe")
    docs = probe.await_reports("document", 3)
    expected = [("first", "main", False), ("navigated", "main", False), ("opened", "child-1", True)]
    for (index, label, url, data, href), (step, window, opener) in zip(docs, expected):
        check(data["step"] == step, f"the document of step {step} reported", data)
        check(data["probe"] is not None and data["probe"]["label"] == window,
              f"{step}: the page script of window {window} ran before the page's inline script", data)
        check(data["probe"]["scriptsBefore"] == 0 and data["probe"]["href"] == href,
              f"{step}: it ran at the start of that very document, before any script of the page", data)
        check(label == window and url == href, f"{step}: its messages reach the host as window {window}'s, "
              "with the page's address", f"{label} {url} (page {href})")
        check(data["opener"] == opener, f"{step}: window.opener is {'set' if opener else 'unset'}", data)

    first_href = docs[0][4]
    evaluated = probe.await_reports("evaluated")
    check(evaluated[0][3]["href"] == first_href, "a script evaluated by the host ran in the page that asked for it",
          evaluated)
    objects = [text for _, label, url, text in probe.messages() if text.startswith("{\"kind\"")]
    check(len(objects) == 1 and json.loads(objects[0]) == {"kind": "not text", "n": 1},
          "a posted object reaches the host in its JSON form", objects)

    probe.await_(lambda: "DESTROYED child-1" in probe.lines(), "the opened window to close itself")
    lines = probe.lines()
    commits = [(index, line.split(" ", 1)[1]) for index, line in enumerate(lines) if line.startswith("COMMITTED ")]
    check([label for _, label in commits] == ["main", "main", "child-1"],
          "one page commit per document: two in the main window, one in the opened window", commits)
    check(all(commit < doc[0] for (commit, _), doc in zip(commits, docs)),
          "each commit is reported before its document's first message", (commits, [d[0] for d in docs]))
    probe.ends_cleanly()


def calls(session, start, origin):
    probe = Probe(session, start, "bridge-probe")
    _, _, _, sent, _ = probe.await_reports("json")[0]
    check(sent["status"] == 201 and sent["body"] == sent["sent"],
          "a JSON call gets the host's status and body back", sent)
    check(sent["reply"] == "main " + sent["sha256"][:16] and sent["hidden"] is None,
          "the page reads the exposed answer header, and not the unexposed one", sent)
    check(sent["type"] == "application/json", "the answer's Content-Type reaches the page", sent)
    posts = [r for r in probe.requests() if r["method"] == "POST" and r["sha256"] == sent["sha256"]]
    check(len(posts) == 1, "the JSON call reached the host once, byte for byte", probe.requests())
    json_call = posts[0]
    for name, value in (("Content-Type", "application/json"), ("Uvanto-Callback", "4242"),
                        ("X-Probe-Custom", "custom value"), ("Origin", origin)):
        check(header(json_call, name) == [value], f"the host got the header {name}: {value}", json_call["headers"])
    check(json_call["uri"] == "ipc://localhost/x" and json_call["label"] == "main",
          "with its address and its window's label", json_call)

    binaries = probe.await_reports("binary", 2, timeout=120)
    for _, _, _, data, _ in binaries:
        size = data["size"]
        got = [r for r in probe.requests() if r["method"] == "POST" and r["size"] == size]
        check(len(got) == 1 and got[0]["sha256"] == data["sha256"],
              f"a binary body of {size} bytes reached the host byte for byte", [(r["size"], r["sha256"]) for r in got])
        check(header(got[0], "Content-Type") == ["application/octet-stream"], "with its type", got[0]["headers"])
        check(data["status"] == 201 and data["backSize"] == size and data["same"],
              f"and its {size}-byte answer reached the page byte for byte", data)
    probe.ends_cleanly()


def test_calls_remote(session):
    calls(session, remote("calls"), REMOTE_ORIGIN)


def test_calls_local(session):
    calls(session, local("calls"), LOCAL_ORIGIN)


def test_unanswered_call_and_closing_window(session):
    probe = Probe(session, remote("hold"), "bridge-probe")
    _, label, _, held, _ = probe.await_reports("held")[0]
    check(label == "child-1" and held["settled"] == "pending",
          "a call the host left unanswered keeps its promise pending", held)
    check(held["later"]["status"] == 201, "while a later call of the same page is answered", held)
    check(any(r["label"] == "child-1" and r["uri"] == "ipc://localhost/hold" for r in probe.requests()),
          "the unanswered call reached the host", probe.requests())
    probe.await_(lambda: "DESTROYED child-1" in probe.lines(), "the window with the pending call to close")
    _, label, _, after, _ = probe.await_reports("after close")[0]
    check(label == "main" and after["status"] == 201, "the host answers the other window after the close", after)
    probe.ends_cleanly()


def test_unanswered_calls_let_go(session):
    # Each round's page sends eight calls of 1 MiB that are never answered, then gives way to the next
    # page. Kept past their page, the calls would add 8 MiB a round to the process.
    first, last = 8, 40
    probe = Probe(session, local("rounds", f"&last={last}"), "bridge-probe")
    probe.await_reports("rounds done", timeout=150)
    rss = {}
    for line in probe.lines():
        if line.startswith("ROUND "):
            _, number, value = line.split(" ")
            rss[int(number)] = int(value[len("rss_kb="):])
    check(sorted(rss) == list(range(1, last + 1)), "every round's page got all its calls to the host", sorted(rss))
    held = [r for r in probe.requests() if r["uri"] == "ipc://localhost/hold"]
    check(len(held) == 8 * last and all(r["size"] == 1 << 20 for r in held), "with their bodies", len(held))
    growth_mb = (rss[last] - rss[first]) / 1024
    check(growth_mb < 96, f"the process grew by {growth_mb:.0f} MiB from round {first} to round {last} "
          f"(less than 96; kept calls would add {8 * (last - first)})", rss)
    probe.ends_cleanly()


def test_blob_and_file_bodies(session):
    probe = Probe(session, remote("blobs"), "bridge-probe")
    _, _, _, data, _ = probe.await_reports("blobs")[0]
    results = data["results"]
    refused = ["fetch Blob", "fetch File", "fetch FormData with a File", "XMLHttpRequest FormData with a File",
               "child frame fetch Blob", "worker fetch Blob"]
    for way in refused:
        got = results.get(way, {})
        check(got.get("status") == 500 and REFUSAL in got.get("text", ""),
              f"{way}: refused with a 500 answer that says why", got)
    check(results.get("form with a file into a child frame") == {"loaded": True},
          "a form that submits a file into a child frame gets its answer", results)
    check(data["after"]["status"] == 201, "the host still answers calls afterwards", data["after"])
    check(not [r for r in probe.requests() if r["method"] == "POST" and r["label"] == "main" and r["size"] == 0],
          "no Blob body reached the host as an empty one", probe.requests())
    probe.ends_cleanly()
