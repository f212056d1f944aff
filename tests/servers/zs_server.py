"""What the local test servers share: a threaded HTTP(S) server on 127.0.0.1 with a free port, the state folder
that tells the tests where a server listens and what it saw last, and a watchdog that ends a forgotten server.

State folder, per server NAME:
  NAME.port, NAME.pid   written once the server listens (atomically, so a reader never sees half a number)
  NAME.last             the last request: request line, then "Header: value" lines; credentials are never written,
                        only the user name and whether the password matched
  NAME.last.body        the body of the last request, byte for byte
  NAME.count            number of requests handled so far
"""

import argparse
import base64
import http.server
import os
import signal
import ssl
import sys
import threading
import time

# A forgotten server (a test run killed before its clean-up) ends itself.
IDLE_LIMIT_S = 20 * 60
LIFETIME_LIMIT_S = 3 * 60 * 60
SOCKET_TIMEOUT_S = 30
MAX_BODY = 1 << 20
CREDENTIAL_HEADERS = ("authorization", "proxy-authorization")


def parse_args(description):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--state", required=True, help="state folder (port, pid, last request)")
    p.add_argument("--fixtures", required=True, help="folder with the tsa-* certificates of 40-tsa.sh")
    p.add_argument("--name", required=True, help="server name: prefix of its state files")
    p.add_argument("--cert", default="server", help="tsa-CERT.crt/.key is the TLS identity (none = plain HTTP)")
    return p.parse_args()


def write_atomic(path, data):
    tmp = "%s.tmp.%d.%d" % (path, os.getpid(), threading.get_ident())
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def basic_credentials(value):
    """(user, password) of a Basic authorization header value, or None."""
    if not value:
        return None
    scheme, _, token = value.strip().partition(" ")
    if scheme.lower() != "basic":
        return None
    try:
        user, sep, password = base64.b64decode(token.strip(), validate=True).decode("utf-8").partition(":")
    except (ValueError, UnicodeDecodeError):
        return None
    return (user, password) if sep else None


class State:
    def __init__(self, folder, name):
        self.folder = folder
        self.name = name
        self.lock = threading.Lock()
        self.count = 0
        self.last_activity = time.monotonic()
        os.makedirs(folder, exist_ok=True)

    def path(self, suffix):
        return os.path.join(self.folder, self.name + suffix)

    def announce(self, port):
        write_atomic(self.path(".pid"), b"%d\n" % os.getpid())
        write_atomic(self.path(".port"), b"%d\n" % port)

    def record(self, request_line, headers, body, auth_lines=()):
        """Writes the last request. `headers` is a list of (name, value); credential headers are left out and
        `auth_lines` (already free of secrets) says what they carried."""
        lines = [request_line]
        lines += ["%s: %s" % (k, v) for k, v in headers if k.lower() not in CREDENTIAL_HEADERS]
        lines += list(auth_lines)
        with self.lock:
            self.count += 1
            self.last_activity = time.monotonic()
            write_atomic(self.path(".last"), ("\n".join(lines) + "\n").encode("utf-8", "replace"))
            write_atomic(self.path(".last.body"), body)
            write_atomic(self.path(".count"), b"%d\n" % self.count)

    def touch(self):
        self.last_activity = time.monotonic()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, handler, state, tls_context):
        self.state = state
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", 0), handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the request's own thread, so a client that never completes it (or rejects
        # our certificate) holds up nobody else.
        request.settimeout(SOCKET_TIMEOUT_S)
        self.state.touch()
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                try:
                    request.close()
                except OSError:
                    pass
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a client that went away is not the server's problem; tracebacks would only clutter the test log


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZelvarTestServer/1.0"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass  # nothing is logged: a log could carry credentials

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            return self.read_chunked()
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            return None
        return self.rfile.read(length) if length else b""

    def read_chunked(self):
        body = b""
        while True:
            line = self.rfile.readline(1024)
            try:
                size = int(line.split(b";")[0].strip(), 16)
            except ValueError:
                return None
            if size == 0:
                while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                    pass
                return body
            if len(body) + size > MAX_BODY:
                return None
            body += self.rfile.read(size)
            self.rfile.readline(1024)

    def header_list(self):
        return list(self.headers.items())

    # One request per connection: a client's connection pool then never carries a connection (or the credentials
    # it was opened with) from one test into the next.
    keep_alive = False

    def answer(self, status, body=b"", content_type="text/plain", extra=(), reason=None):
        self.send_response(status, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        if not self.keep_alive:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)


def tls_context(fixtures, cert):
    if cert == "none":
        return None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(fixtures, "tsa-%s.crt" % cert), os.path.join(fixtures, "tsa-%s.key" % cert))
    return ctx


def watchdog(state, server):
    started = time.monotonic()
    while True:
        time.sleep(5)
        now = time.monotonic()
        if now - state.last_activity > IDLE_LIMIT_S or now - started > LIFETIME_LIMIT_S:
            server.shutdown()
            return


def serve(handler, args, setup=None):
    """Runs the server until it is stopped (SIGTERM) or its watchdog ends it. `setup(server)` may attach what the
    handler needs before the port is announced."""
    state = State(args.state, args.name)
    server = Server(handler, state, tls_context(args.fixtures, args.cert))
    if setup is not None:
        setup(server)
    state.announce(server.server_address[1])
    threading.Thread(target=watchdog, args=(state, server), daemon=True).start()
    # SIGTERM from stop.sh: leave serve_forever the ordinary way so the state files are removed.
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown, daemon=True).start())
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        for suffix in (".port", ".pid"):
            try:
                os.remove(state.path(suffix))
            except OSError:
                pass
    return 0


def main_guard(fn):
    try:
        sys.exit(fn())
    except Exception as e:  # the start script shows this in its log
        sys.stderr.write("%s: %s\n" % (type(e).__name__, e))
        sys.exit(1)


# Minimal DER for the TSA: enough to read and rewrite a TimeStampReq and to write a status-only response.
def der_read(data, pos=0):
    """(tag, content, next position) of the element at pos; definite lengths only."""
    if pos + 2 > len(data):
        raise ValueError("truncated")
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        n = length & 0x7F
        if n == 0 or n > 4 or pos + n > len(data):
            raise ValueError("bad length")
        length = int.from_bytes(data[pos:pos + n], "big")
        pos += n
    if pos + length > len(data):
        raise ValueError("truncated")
    return tag, data[pos:pos + length], pos + length


def der_children(content):
    out, pos = [], 0
    while pos < len(content):
        tag, value, nxt = der_read(content, pos)
        out.append((tag, value))
        pos = nxt
    return out


def der(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([tag, n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([tag, 0x80 | len(size)]) + size
    return head + content


def der_join(tag, children):
    return der(tag, b"".join(der(t, v) for t, v in children))

