"""A small HTTP proxy between the page and the local service that answers
chosen requests with a fault: a 500, an HTML page, truncated JSON, an empty
200, a long delay, or a dropped connection. Every other request (and every
CORS preflight) passes through untouched, socket.io's WebSocket included.

    proxy = FaultProxy(listen_port=8787, upstream_port=8797)
    proxy.fault(r"/api/v1/category$", "html")          # every matching request
    proxy.fault(r"/zones", "500", times=1)               # the next one only
    proxy.clear()
    proxy.close()
"""

import http.client
import re
import select
import socket
import socketserver
import threading

FAULTS = ("500", "html", "truncated", "empty", "delay", "drop")

HTML_PAGE = (
    b"<!doctype html><html><head><title>502 Bad Gateway</title></head>"
    b"<body><h1>Bad Gateway</h1><p>The upstream server did not answer.</p></body></html>"
)


class Rule:
    def __init__(self, pattern, kind, times, method):
        if kind not in FAULTS:
            raise ValueError(f"unknown fault {kind!r}; one of {FAULTS}")
        self.pattern = re.compile(pattern)
        self.kind = kind
        self.times = times
        self.method = method

    def matches(self, method, path):
        if self.method is not None and method != self.method:
            return False
        return self.times != 0 and self.pattern.search(path.split("?")[0]) is not None


class FaultProxy:
    def __init__(self, listen_port, upstream_port, host="127.0.0.1", delay=30.0):
        self.upstream = (host, upstream_port)
        self.delay = delay
        self._rules = []
        self._served = []
        self._lock = threading.Lock()
        self._closing = threading.Event()
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                proxy._handle(self.request)

        class Server(socketserver.ThreadingTCPServer):
            allow_reuse_address = True
            daemon_threads = True

        self._server = Server((host, listen_port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    # -- control -----------------------------------------------------------

    def fault(self, pattern, kind, times=None, method=None):
        """Answers requests whose path matches `pattern` with `kind`; `times`
        limits how many (None: all of them until clear())."""
        with self._lock:
            self._rules.append(Rule(pattern, kind, times, method))

    def clear(self):
        with self._lock:
            self._rules.clear()

    def served(self):
        """The faults served so far: (method, path, kind) in their order."""
        with self._lock:
            return list(self._served)

    def close(self):
        self._closing.set()
        self._server.shutdown()
        self._server.server_close()

    # -- serving -----------------------------------------------------------

    def _take_rule(self, method, path):
        with self._lock:
            for rule in self._rules:
                if rule.matches(method, path):
                    if rule.times is not None:
                        rule.times -= 1
                    self._served.append((method, path, rule.kind))
                    return rule.kind
        return None

    def _handle(self, client):
        head, rest = _read_head(client)
        if head is None:
            return
        method, path, headers = _parse_head(head)
        body = rest + _read_exactly(client, int(headers.get("content-length", "0")) - len(rest))
        kind = None if method == "OPTIONS" else self._take_rule(method, path)
        if kind is None:
            self._pass_through(client, head, body, headers)
        elif kind == "drop":
            # A reset, as a crashed server or a cut cable gives.
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            client.close()
        elif kind == "delay":
            if not self._closing.wait(self.delay):
                self._pass_through(client, head, body, headers)
        elif kind == "500":
            _answer(
                client,
                500,
                "Internal Server Error",
                "application/json",
                b'{"message":"Internal server error"}',
                headers,
            )
        elif kind == "html":
            _answer(client, 200, "OK", "text/html; charset=utf-8", HTML_PAGE, headers)
        elif kind == "empty":
            _answer(client, 200, "OK", "application/json", b"", headers)
        elif kind == "truncated":
            status, reason, full = self._fetch(method, path, headers, body)
            cut = full[: max(1, len(full) // 2)]
            _answer(client, status, reason, "application/json", cut, headers)

    def _fetch(self, method, path, headers, body):
        """The upstream's whole answer, its body decoded from any chunking."""
        connection = http.client.HTTPConnection(*self.upstream, timeout=60)
        try:
            forwarded = {k: v for k, v in headers.items() if k not in ("connection", "host", "accept-encoding")}
            connection.request(method, path, body=body or None, headers=forwarded)
            response = connection.getresponse()
            return response.status, response.reason, response.read()
        finally:
            connection.close()

    def _pass_through(self, client, head, body, headers):
        upstream = socket.create_connection(self.upstream, timeout=60)
        try:
            if headers.get("upgrade", "").lower() == "websocket":
                upstream.sendall(head + body)
                _pipe(client, upstream, self._closing)
                return
            # One request per connection: the next one is seen by the rules.
            upstream.sendall(_with_connection_close(head) + body)
            upstream.settimeout(None)
            while True:
                chunk = upstream.recv(65536)
                if not chunk:
                    break
                client.sendall(chunk)
        except OSError:
            pass
        finally:
            upstream.close()


def _read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            chunk = sock.recv(65536)
        except OSError:
            return None, b""
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def _read_exactly(sock, count):
    data = b""
    while count > len(data):
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def _parse_head(head):
    lines = head.decode("latin-1").split("\r\n")
    method, path, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return method, path, headers


def _with_connection_close(head):
    lines = [
        line
        for line in head.decode("latin-1").split("\r\n")
        if line and not line.lower().startswith(("connection:", "keep-alive:"))
    ]
    return ("\r\n".join(lines) + "\r\nConnection: close\r\n\r\n").encode("latin-1")


def _answer(sock, status, reason, content_type, body, request_headers):
    origin = request_headers.get("origin", "*")
    head = (
        f"HTTP/1.1 {status} {reason}\r\n"
        f"Content-Type: {content_type}\r\n"
        f"Content-Length: {len(body)}\r\n"
        f"Access-Control-Allow-Origin: {origin}\r\n"
        "Access-Control-Allow-Credentials: true\r\n"
        "Vary: Origin\r\n"
        "Connection: close\r\n\r\n"
    )
    try:
        sock.sendall(head.encode("latin-1") + body)
    except OSError:
        pass


def _pipe(a, b, closing):
    sockets = [a, b]
    while not closing.is_set():
        ready, _, _ = select.select(sockets, [], [], 1.0)
        for source in ready:
            try:
                chunk = source.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            (b if source is a else a).sendall(chunk)
