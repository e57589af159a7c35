#!/usr/bin/env python3
"""The fixture web application: a small HTTPS server that stands in for the Tavolix web application.

Pages come from site files (JSON, see site/default.json); later files add or replace routes. Every
request is appended to a JSON-lines record file that the tests read. Standard library only.

A route's "answers_first" lists what its first requests get instead of the route's own answer, one
entry each, in order: any of "status", "body", "headers" and "delay" (seconds before answering).

While a file named "cut-connections" lies beside the record file, every connection is accepted and
then cut, as a restarting router or a load balancer during a deploy does; the file's text says how:
"close" (the client's TLS handshake read, then the connection closed), "reset" (closed with a TCP
reset) or "eof" (the handshake completed, then the connection closed without ending the TLS session
and without an answer). Each cut connection adds a line to "cut-connections.jsonl" there.
"""

import argparse
import http.server
import json
import os
import secrets
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time


class Site:
    def __init__(self, files):
        self.routes = {}
        self.prefix_routes = []
        self.not_found = {"status": 404, "content_type": "text/plain; charset=utf-8", "body": "not found\n"}
        for path in files:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
            base = os.path.dirname(os.path.abspath(path))
            for key, route in data.get("routes", {}).items():
                route = dict(route)
                if "body_file" in route:
                    path = os.path.join(base, route.pop("body_file"))
                    if route.get("binary"):
                        with open(path, "rb") as bf:
                            route["body"] = bf.read()
                    else:
                        with open(path, encoding="utf-8") as bf:
                            route["body"] = bf.read()
                if key.endswith("*"):
                    route["prefix"] = key[:-1]
                    self.prefix_routes = [(p, r) for p, r in self.prefix_routes if p != key[:-1]]
                    self.prefix_routes.append((key[:-1], route))
                else:
                    self.routes[key] = route
            if "not_found" in data:
                self.not_found = data["not_found"]
        # Longest prefix first, so a narrower route wins.
        self.prefix_routes.sort(key=lambda pr: -len(pr[0]))

    @staticmethod
    def from_folder(route, path):
        """A `prefix*` route with "dir": the file under that folder at the rest of the path, read when
        asked (a folder the test changes between requests), or 404."""
        root = os.path.realpath(route["dir"])
        rest = path.split("?", 1)[0][len(route["prefix"]):].lstrip("/")
        file = os.path.realpath(os.path.join(root, rest))
        if file.startswith(root + os.sep) and os.path.isfile(file):
            with open(file, "rb") as f:
                return dict(route, status=200, body=f.read())
        return dict(route, status=404, body=b"not found\n")

    def route_for(self, path):
        bare = path.split("?", 1)[0]
        if bare in self.routes:
            return self.routes[bare]
        for prefix, route in self.prefix_routes:
            if bare.startswith(prefix):
                return route
        return self.not_found


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.seen = threading.Condition(self.lock)
        self.count_by_path = {}
        self.arrivals_by_path = {}
        self.cookie_counter = 0

    def arrival(self, path):
        """How many requests for `path` arrived before this one (answered or not yet)."""
        with self.lock:
            seen = self.arrivals_by_path.get(path, 0)
            self.arrivals_by_path[path] = seen + 1
            return seen

    def next_cookie_value(self, name):
        with self.lock:
            self.cookie_counter += 1
            return f"{name}-{self.cookie_counter}-{secrets.token_hex(8)}"

    def write(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.lock:
            with open(self.path, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()
            bare = record["path"].split("?", 1)[0]
            self.count_by_path[bare] = self.count_by_path.get(bare, 0) + 1
            self.seen.notify_all()

    def count(self, path):
        with self.lock:
            return self.count_by_path.get(path, 0)

    def wait_for_count(self, path, count, timeout):
        with self.lock:
            return self.seen.wait_for(lambda: self.count_by_path.get(path, 0) >= count, timeout)


def make_handler(site, recorder):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "TavolixFixture/1"

        def log_message(self, fmt, *args):  # the record file is the log
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            route = site.route_for(self.path)
            if "dir" in route:
                route = Site.from_folder(route, self.path)
            first = route.get("answers_first")
            if first:
                visits = recorder.arrival(self.path.split("?", 1)[0])
                if visits < len(first):
                    route = dict(route, **first[visits])
                    route.pop("body_file", None)
                    time.sleep(float(route.get("delay", 0)))
            status = int(route.get("status", 200))
            text = route.get("body", "")
            set_cookie = None
            extra_headers = list(route.get("headers", {}).items())
            cookie = route.get("set_cookie")
            if cookie:
                value = recorder.next_cookie_value(cookie["name"])
                attrs = [f"{cookie['name']}={value}", "Path=/", "Secure", "SameSite=Lax"]
                if "max_age" in cookie:
                    attrs.append(f"Max-Age={int(cookie['max_age'])}")
                set_cookie = {"name": cookie["name"], "value": value}
                extra_headers.append(("Set-Cookie", "; ".join(attrs)))
            if isinstance(text, bytes):
                body_bytes = text
            else:
                # {{visits}}: how many requests for this path the fixture answered before this one.
                visits = str(recorder.count(self.path.split("?", 1)[0]))
                body_bytes = (text.replace("{{host}}", self.headers.get("Host", ""))
                              .replace("{{visits}}", visits).encode("utf-8"))
            payload = body_bytes if self.command != "HEAD" else b""
            # A body sent in parts: each part after the first waits until the fixture has seen one more
            # request for the gate path than before the answer began (a page reporting the last part).
            chunk_sizes = route.get("chunk_sizes")
            gate = route.get("chunk_gate")
            gate_start = recorder.count(gate) if gate else 0
            recorder.write({
                "time": time.time(),
                "method": self.command,
                "path": self.path,
                "host": self.headers.get("Host", ""),
                "headers": {k: v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "status": status,
                "set_cookie": set_cookie,
            })
            self.send_response(status)
            self.send_header("Content-Type", route.get("content_type", "text/html; charset=utf-8"))
            self.send_header("Content-Length", str(len(body_bytes)))
            self.send_header("Cache-Control", "no-store")
            for name, value in extra_headers:
                self.send_header(name, value)
            self.end_headers()
            if payload and chunk_sizes:
                offset = 0
                for i, size in enumerate(chunk_sizes):
                    if i > 0 and gate and not recorder.wait_for_count(gate, gate_start + i, 120):
                        return
                    self.wfile.write(payload[offset:offset + size])
                    self.wfile.flush()
                    offset += size
            elif payload:
                self.wfile.write(payload)

        do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = handle_any

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    cut_file = None  # see the module's text

    def process_request(self, request, client_address):
        mode = None
        if self.cut_file:
            try:
                with open(self.cut_file, encoding="utf-8") as f:
                    mode = f.read().strip()
            except OSError:
                mode = None
        if mode:
            threading.Thread(target=self.cut, args=(request, mode), daemon=True).start()
        else:
            super().process_request(request, client_address)

    def cut(self, request, mode):
        try:
            request.settimeout(5)
            if mode == "reset":
                socket.socket.recv(request, 16384)
                request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif mode == "eof":
                request.do_handshake()
                socket.socket.shutdown(request, socket.SHUT_RDWR)
            else:
                socket.socket.recv(request, 16384)
                socket.socket.shutdown(request, socket.SHUT_RDWR)
        except OSError:
            pass
        finally:
            socket.socket.close(request)
        with open(os.path.join(os.path.dirname(self.cut_file), "cut-connections.jsonl"), "a") as f:
            f.write(json.dumps({"time": time.time(), "mode": mode}) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--site", action="append", required=True, help="site file; later ones override")
    ap.add_argument("--record", required=True, help="JSON-lines file of the requests received")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=443)
    ap.add_argument("--ready-file", help="written once the server accepts connections")
    args = ap.parse_args()

    site = Site(args.site)
    recorder = Recorder(args.record)
    server = Server((args.host, args.port), make_handler(site, recorder))
    server.cut_file = os.path.join(os.path.dirname(os.path.abspath(args.record)), "cut-connections")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write(str(os.getpid()))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
