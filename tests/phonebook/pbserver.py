"""Phonebook web server for the download tests, on loopback.

Usage: pbserver.py PORT OTHER_PORT FOLDER [CERT KEY]
Serves on PORT (https with CERT and KEY) and, plain http, on OTHER_PORT as "another origin".
Every request is appended to FOLDER/requests.log as "<port> <path> <authorization header>".
"""
import http.server
import os
import ssl
import sys
import threading
import time

PORT, OTHER, FOLDER = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
CERT = sys.argv[4] if len(sys.argv) > 5 else None
KEY = sys.argv[5] if len(sys.argv) > 5 else None
AUTH = "Basic dXNlcjpzM2NyZXQ="  # user:s3cret
BOOK = b"profile,Server,Protocol,Encoder\r\nWeb One,10.1.1.1:5004,32,9\r\nWeb Two,10.1.1.2:5004,32,9\r\n"
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, code=200, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        port = self.server.server_address[1]
        with lock, open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write("%d %s %s\n" % (port, self.path, self.headers.get("Authorization", "-")))
        p = self.path
        if p == "/book.csv" or p == "/second.csv":
            return self.send_body(BOOK.replace(b"Web", b"Second") if p == "/second.csv" else BOOK)
        if p.startswith("/auth/"):
            if self.headers.get("Authorization") != AUTH:
                return self.send_body(b"", 401, [("WWW-Authenticate", 'Basic realm="books"')])
            return self.send_body(BOOK.replace(b"Web", b"Auth"))
        if p == "/same-origin":
            return self.send_body(b"", 302, [("Location", "/auth/moved.csv")])
        if p == "/other-origin":
            # From the plain server to the https one: another origin, and no downgrade.
            return self.send_body(b"", 302, [("Location", "https://127.0.0.1:%d/auth/stolen.csv" % PORT)])
        if p == "/downgrade.csv":
            return self.send_body(b"", 302, [("Location", "http://127.0.0.1:%d/book.csv" % OTHER)])
        if p == "/disposition":
            return self.send_body(BOOK.replace(b"Web", b"Named"), headers=[
                ("Content-Disposition", 'attachment; filename="list.csv"')])
        if p == "/disposition-xml":
            return self.send_body(BOOK, headers=[("Content-Disposition", 'attachment; filename="list.xml"')])
        if p == "/hostile-name":
            return self.send_body(BOOK.replace(b"Web", b"Hostile"), headers=[
                ("Content-Disposition", 'attachment; filename="../../escape.csv"')])
        if p == "/overwrite-local":
            return self.send_body(BOOK, headers=[("Content-Disposition", 'attachment; filename="local.csv"')])
        if p == "/provision.json":
            return self.send_body(b'{"remote_on": 1, "sip_srv": "sip.provisioned.example", "sip_name": "Desk 4"}',
                                  headers=[("Content-Type", "application/json")])
        if p == "/provision-msg.json":
            return self.send_body(b'{"msg": "Call the help desk"}')
        if p == "/provision-elsewhere":
            return self.send_body(b"", 302, [("Location", "/provision.json")])
        if p == "/trickle.csv":
            # A large book in many small pieces, a little apart: curl reports each of them.
            rows = b"".join(b"Trickle %d,10.2.%d.%d:5004,32,9\r\n" % (i, i // 250, i % 250) for i in range(40000))
            body = b"profile,Server,Protocol,Encoder\r\n" + rows
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for at in range(0, len(body), 4096):
                self.wfile.write(body[at:at + 4096])
                self.wfile.flush()
                time.sleep(0.002)
            return
        if p == "/stall.csv":
            time.sleep(60)
            return
        if p in ("/huge.csv", "/huge-unannounced.csv"):
            # 1 GB, with or without its length announced, sent until the client gives up.
            self.send_response(200)
            if p == "/huge.csv":
                self.send_header("Content-Length", str(1 << 30))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range((1 << 30) // len(chunk)):
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        return self.send_body(b"not here", 404)


def serve(port, tls):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(CERT, KEY)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


threading.Thread(target=serve, args=(OTHER, False), daemon=True).start()
print("ready", flush=True)
serve(PORT, CERT is not None)
