#!/usr/bin/python3
"""Local servers for the WinHTTP backend tests, all on 127.0.0.1 at free ports.

  servers.py start STATE DIR   start them in the background; STATE gets "name=value" lines
                               (ports, pid) once they listen; DIR holds the certificate and log
  servers.py stop STATE        stop them and remove STATE

Servers: plain HTTP, HTTPS with a self-signed certificate for localhost (made here with openssl),
a forward proxy that wants Basic credentials for user "u" with an empty password, the same proxy
without that check (both keep one record of what they saw), a closed port
and a port whose accept queue is full (a connection attempt there gets no answer).
"""

import base64
import http.server
import json
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus

PROXY_CREDENTIALS = "Basic " + base64.b64encode(b"u:").decode()


def pattern(size):
    """The content of /big: bytes that repeat only every 251 positions, so shifts and gaps show."""
    block = bytes((i * 7 + 3) % 251 for i in range(251))
    return (block * (size // 251 + 1))[:size]


class Origin(http.server.BaseHTTPRequestHandler):
    """The test endpoints; the same handler serves HTTP and HTTPS."""

    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, body=b"", headers=(), reason=None):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        data = self.body()
        if parts[0] == "echo":
            echo = {
                "method": self.command,
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": data.decode("utf-8", "surrogateescape"),
                "client": "%s:%d" % self.client_address[:2],
            }
            self.reply(200, json.dumps(echo).encode(), [("Content-Type", "application/json")])
        elif parts[0] == "status":
            code = int(parts[1])
            self.reply(code, ("status %d" % code).encode(), [("Content-Type", "text/plain")])
        elif parts[0] == "headers":
            self.reply(200, b"headers", [("X-First", "one"), ("X-Second", "two"), ("X-Multi", "a"),
                                         ("X-Multi", "b"), ("X-Spaced", "  padded value  ")],
                       reason="Everything Fine")
        elif parts[0] == "proxy.pac":
            # A proxy configuration script: names under .invalid through the test proxy, all else direct.
            script = ('function FindProxyForURL(url, host) {\n'
                      '  if (shExpMatch(host, "*.invalid")) return "PROXY 127.0.0.1:%d";\n'
                      '  return "DIRECT";\n}\n' % self.server.proxy_port)
            self.reply(200, script.encode(), [("Content-Type", "application/x-ns-proxy-autoconfig")])
        elif parts[0] == "cookie":
            self.reply(200, b"cookie", [("Set-Cookie", "session=abc; Path=/")])
        elif parts[0] == "redirect":
            left = int(parts[1])
            if left == 0:
                self.reply(200, b"chain end")
            elif left % 2:
                self.reply(302, b"", [("Location", "/redirect/%d" % (left - 1))])
            else:
                host = self.headers.get("Host")
                scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
                self.reply(302, b"", [("Location", "%s://%s/redirect/%d" % (scheme, host, left - 1))])
        elif parts[0] == "redirect-status":
            self.reply(int(parts[1]), b"", [("Location", query.get("to", ["/echo"])[0])])
        elif parts[0] == "slow":
            time.sleep(int(query.get("ms", ["1000"])[0]) / 1000)
            self.reply(200, b"slow")
        elif parts[0] == "slow-body":
            # Headers and half of the body at once, the rest after the delay.
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"12345")
            self.wfile.flush()
            time.sleep(int(query.get("ms", ["1000"])[0]) / 1000)
            self.wfile.write(b"67890")
        elif parts[0] == "drip":
            # A body in small pieces, each soon after the last, slow only in sum.
            count, pause = int(query.get("count", ["10"])[0]), int(query.get("ms", ["100"])[0]) / 1000
            self.send_response(200)
            self.send_header("Content-Length", str(count))
            self.end_headers()
            for _ in range(count):
                self.wfile.write(b".")
                self.wfile.flush()
                time.sleep(pause)
        elif parts[0] == "big":
            size = int(query.get("size", ["1048576"])[0])
            content = pattern(size)
            if query.get("chunked"):
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, size, 40000):
                    piece = content[i:i + 40000]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.reply(200, content, [("Content-Type", "application/octet-stream")])
        elif parts[0] in ("truncated", "reset-body"):
            # Half of the promised body, then the connection ends: closed, or reset.
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 50)
            self.wfile.flush()
            time.sleep(0.2)
            if parts[0] == "reset-body":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.close_connection = True
            self.connection.close()
        elif parts[0] == "reset":
            # Close with a TCP reset instead of an answer.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.close_connection = True
            self.connection.close()
        else:
            self.reply(404, b"no such endpoint")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


class TlsServer(http.server.ThreadingHTTPServer):
    """Does the TLS handshake in the connection's thread, so a client that gives up cannot stall it."""

    daemon_threads = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


class Proxy(http.server.BaseHTTPRequestHandler):
    """Forward proxy: absolute-form requests and CONNECT, Basic credentials "u" with an empty password.
    Host names under .invalid stand for 127.0.0.1, so a request that reaches them went through here.
    GET /log (origin form) gives what it saw: method, target, Proxy-Authorization, answer."""

    protocol_version = "HTTP/1.1"
    seen = []
    lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def record(self, status):
        with Proxy.lock:
            Proxy.seen.append({"method": self.command, "target": self.path,
                               "authorization": self.headers.get("Proxy-Authorization"), "status": status})

    def send_plain(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def authorized(self):
        if self.headers.get("Proxy-Authorization") == PROXY_CREDENTIALS:
            return True
        self.record(407)
        self.send_plain(407, b"proxy credentials required", [("Proxy-Authenticate", 'Basic realm="test proxy"')])
        return False

    @staticmethod
    def address(host, port):
        return ("127.0.0.1" if host.endswith(".invalid") else host, port)

    def handle_any(self):
        if self.path.startswith("/"):
            if self.path == "/log":
                with Proxy.lock:
                    body = json.dumps(Proxy.seen).encode()
                self.send_plain(200, body, [("Content-Type", "application/json")])
            else:
                self.send_plain(400, b"absolute-form request expected")
            return
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        if not self.authorized():
            return
        url = urllib.parse.urlsplit(self.path)
        target = url.path + ("?" + url.query if url.query else "")
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("proxy-authorization", "proxy-connection", "connection", "keep-alive")}
        try:
            upstream = socket.create_connection(self.address(url.hostname, url.port or 80), timeout=30)
            lines = ["%s %s HTTP/1.1" % (self.command, target or "/")]
            lines += ["%s: %s" % kv for kv in headers.items()]
            lines += ["Connection: close", "", ""]
            upstream.sendall("\r\n".join(lines).encode("latin-1") + data)
            answer = b""
            while True:
                chunk = upstream.recv(65536)
                if not chunk:
                    break
                answer += chunk
            upstream.close()
        except OSError as e:
            self.record(502)
            self.send_plain(502, str(e).encode())
            return
        head, _, body = answer.partition(b"\r\n\r\n")
        status_line, *header_lines = head.decode("latin-1").split("\r\n")
        status = int(status_line.split(" ", 2)[1])
        self.record(status)
        self.wfile.write(status_line.encode("latin-1") + b"\r\n")
        for line in header_lines:
            if line.split(":", 1)[0].lower() not in ("connection", "content-length", "transfer-encoding"):
                self.wfile.write(line.encode("latin-1") + b"\r\n")
        if any(l.lower().startswith("transfer-encoding: chunked") for l in header_lines):
            body = self.dechunk(body)
        self.wfile.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    @staticmethod
    def dechunk(data):
        out = b""
        while data:
            size_line, _, data = data.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            if size == 0:
                break
            out += data[:size]
            data = data[size + 2:]
        return out

    def do_CONNECT(self):
        if not self.authorized():
            return
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection(self.address(host, int(port)), timeout=30)
        except OSError as e:
            self.record(502)
            self.send_plain(502, str(e).encode())
            return
        self.record(200)
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        client = self.connection
        try:
            while True:
                ready, _, _ = select.select([client, upstream], [], [], 30)
                if not ready:
                    break
                for s in ready:
                    chunk = s.recv(65536)
                    if not chunk:
                        raise EOFError
                    (upstream if s is client else client).sendall(chunk)
        except (EOFError, OSError):
            pass
        upstream.close()
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


class OpenProxy(Proxy):
    """The same proxy without the credential check."""

    def authorized(self):
        return True


def serve(state, folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                   check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    plain = QuietServer(("127.0.0.1", 0), Origin)
    secure = TlsServer(("127.0.0.1", 0), Origin, context)
    proxy = QuietServer(("127.0.0.1", 0), Proxy)
    open_proxy = QuietServer(("127.0.0.1", 0), OpenProxy)
    plain.proxy_port = proxy.server_address[1]

    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    closed_port = closed.getsockname()[1]
    closed.close()

    # A listener that never accepts, its queue filled: further connection attempts get no answer.
    full = socket.socket()
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    fillers = []
    for _ in range(4):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(full.getsockname())
        fillers.append(s)

    for server in (plain, secure, proxy, open_proxy):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    values = {"http_port": plain.server_address[1], "https_port": secure.server_address[1],
              "proxy_port": proxy.server_address[1], "open_proxy_port": open_proxy.server_address[1],
              "closed_port": closed_port,
              "unanswered_port": full.getsockname()[1], "pid": os.getpid()}
    tmp = state + ".tmp"
    with open(tmp, "w") as f:
        f.writelines("%s=%s\n" % kv for kv in values.items())
    os.replace(tmp, state)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    while not stop.wait(0.5):
        pass
    for server in (plain, secure, proxy, open_proxy):
        server.shutdown()


def start(state, folder):
    os.makedirs(folder, exist_ok=True)
    stop(state)
    log = open(os.path.join(folder, "servers.log"), "w")
    # Own session and no inherited pipes: CTest waits for the setup test's output to close.
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state, folder],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    for _ in range(200):
        if os.path.exists(state):
            print(open(state).read(), end="")
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.05)
    print("servers did not start; see %s" % log.name, file=sys.stderr)
    return 1


def read_state(state):
    try:
        with open(state) as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)
    except FileNotFoundError:
        return {}


def stop(state):
    pid = read_state(state).get("pid")
    if pid:
        try:
            os.kill(int(pid), signal.SIGTERM)
            for _ in range(100):
                os.kill(int(pid), 0)
                time.sleep(0.05)
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass
    if os.path.exists(state):
        os.remove(state)
    return 0


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "start" and len(sys.argv) == 4:
        sys.exit(start(sys.argv[2], sys.argv[3]))
    if command == "serve" and len(sys.argv) == 4:
        sys.exit(serve(sys.argv[2], sys.argv[3]))
    if command == "stop" and len(sys.argv) == 3:
        sys.exit(stop(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
