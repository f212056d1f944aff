#!/usr/bin/env python3
"""A misbehaving revocation server on 127.0.0.1 for the verify tests: a redirect loop, a redirect to a file: URL,
an answer larger than any CRL may be, and garbage where an OCSP response belongs. Usage: hostile_http.py PORT"""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        if self.path.startswith("/loop"):
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.end_headers()
        elif self.path.startswith("/file"):
            self.send_response(302)
            self.send_header("Location", "file:///etc/passwd")
            self.end_headers()
        elif self.path.startswith("/big"):
            size = 11 * 1024 * 1024
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                chunk = b"\x30" * 65536
                for _ in range(size // 65536):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            body = b"this is no OCSP response"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    do_GET = answer

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print("Serving HTTP", flush=True)
server.serve_forever()
