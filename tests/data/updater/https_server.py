#!/usr/bin/env python3
"""A small HTTPS server on the loopback for the updater's HTTP client tests.

Prints the HTTPS port and a plain-HTTP port (same answers) on the first line once both listen, then
serves until its standard input closes. With a folder as argument, /files/<name> serves its files.
"""
import http.server
import os
import ssl
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        plain_port = self.server.plain_port
        if self.path == "/chunks":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.send_header("X-Seen-Accept", self.headers.get("Accept", ""))
            self.send_header("X-Seen-Agent", self.headers.get("User-Agent", ""))
            self.end_headers()
            for part in (b"0123", b"4567", b"89"):
                self.wfile.write(part)
                self.wfile.flush()
                time.sleep(0.05)
        elif self.path == "/missing":
            self.send(404, b"no such thing")
        elif self.path == "/redirect-https":
            self.send(302, headers=[("Location", "/chunks")])
        elif self.path.startswith("/files/") and self.server.files:
            path = os.path.join(self.server.files, os.path.basename(self.path))
            self.send_response(200)
            self.send_header("Content-Length", str(os.path.getsize(path)))
            self.end_headers()
            with open(path, "rb") as f:
                while block := f.read(1 << 20):
                    self.wfile.write(block)
        elif self.path == "/drip":
            # One byte a second, for ever: slower than any transfer should be allowed to be.
            self.send_response(200)
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b".")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
        elif self.path == "/endless":
            # A body without a length that never ends.
            self.send_response(200)
            self.end_headers()
            block = b"\0" * 65536
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                pass
        elif self.path == "/redirect-http":
            self.send(302, headers=[("Location", "http://localhost:%d/chunks" % plain_port)])
        else:
            self.send(500)


def main():
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.plain_port = server.plain_port = plain.server_address[1]
    plain.files = server.files = sys.argv[1] if len(sys.argv) > 1 else None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(HERE, "server.pem"), os.path.join(HERE, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    for s in (server, plain):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(server.server_address[1], plain.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()
    plain.shutdown()


if __name__ == "__main__":
    main()
