#!/usr/bin/env python3
"""A small HTTP proxy on 127.0.0.1 for the HTTPS-through-proxy road (python3 standard library).

It knows only CONNECT, only to 127.0.0.1, and only with HTTP Basic proxy credentials USER / PASSWORD: without
them it answers 407 with a Basic challenge (and keeps the connection for the next attempt). A granted tunnel
copies bytes both ways until either side closes or stays idle for TUNNEL_IDLE_S.

The state folder gets each CONNECT request: "Proxy-User: NAME" and "Proxy-Valid: yes|no|none" instead of the
credentials; NAME.tunnels counts the tunnels opened.

Usage: proxy.py --state DIR --fixtures DIR --name NAME --cert none
"""

import select
import socket

import zs_server as zs

USER = "proxy-uzivatel"
PASSWORD = "proxy-heslo-1"
TUNNEL_IDLE_S = 30
CHUNK = 65536


class ProxyHandler(zs.Handler):
    keep_alive = True  # a client may answer the 407 challenge on the same connection

    def do_CONNECT(self):
        creds = zs.basic_credentials(self.headers.get("Proxy-Authorization"))
        valid = creds == (USER, PASSWORD)
        lines = ["Proxy-User: " + (creds[0] if creds else ""),
                 "Proxy-Valid: " + ("none" if creds is None else "yes" if valid else "no")]
        self.server.state.record(self.requestline, self.header_list(), b"", lines)
        host, _, port = self.path.rpartition(":")
        if not valid:
            self.answer(407, b"proxy credentials needed\n",
                        extra=[("Proxy-Authenticate", 'Basic realm="Zelvar proxy"')])
            return
        if host not in ("127.0.0.1", "localhost") or not port.isdigit():
            self.answer(403, b"only 127.0.0.1 is reachable through this proxy\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=zs.SOCKET_TIMEOUT_S)
        except OSError:
            self.answer(502, b"upstream refused\n")
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        with self.server.state.lock:
            self.server.tunnels += 1
            zs.write_atomic(self.server.state.path(".tunnels"), b"%d\n" % self.server.tunnels)
        self.tunnel(self.connection, upstream)
        self.close_connection = True

    def tunnel(self, client, upstream):
        with upstream:
            sockets = [client, upstream]
            while True:
                readable, _, _ = select.select(sockets, [], [], TUNNEL_IDLE_S)
                if not readable:
                    return
                for s in readable:
                    try:
                        data = s.recv(CHUNK)
                    except OSError:
                        return
                    if not data:
                        return
                    (upstream if s is client else client).sendall(data)
                self.server.state.touch()

    def refuse(self):
        self.read_body()
        self.answer(405, b"this proxy only tunnels (CONNECT)\n")

    do_GET = do_POST = do_PUT = do_HEAD = refuse


def main():
    args = zs.parse_args("CONNECT proxy with Basic credentials")
    args.cert = "none"

    def setup(server):
        server.tunnels = 0

    return zs.serve(ProxyHandler, args, setup)


if __name__ == "__main__":
    zs.main_guard(main)
