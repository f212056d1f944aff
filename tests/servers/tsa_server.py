#!/usr/bin/env python3
"""A test time-stamp authority over HTTPS on 127.0.0.1 (python3 standard library and the openssl command line).

Every POST body is taken as an RFC 3161 TimeStampReq and answered by `openssl ts -reply` under the TSA certificate
of test CA 2 (tsa-tsa.crt), unless the path asks for another behaviour:

  /ok                the reply of openssl, DER (application/timestamp-reply)
  /base64            the same reply as Base64 text
  /reject            a TimeStampResp with status rejection (2), failInfo badRequest, no token
  /wrong-imprint     a granted reply for the request with the last octet of its digest changed
  /nonce-zero        a granted reply whose token carries the nonce 0
  /no-nonce          a granted reply whose token carries no nonce
  /slow/MS           waits MS milliseconds (at most 60000), then answers as /ok
  /echo              200 with the request body itself
  /big/N             200 with N bytes (at most 64 MiB) of a repeating pattern
  /empty             200 with an empty body
  /500               HTTP 500; any other path gives HTTP 404
  /auth/...          the same behaviours behind HTTP Basic authentication: user AUTH_USER, password AUTH_PASSWORD
                     (401 with a Basic challenge until they arrive)
  /key/NAME/...      the same behaviours from a TSA with another key (certificates of 40-tsa.sh): ec256, ec384,
                     ec521 (EC on P-256 with SHA-256, P-384 with SHA-384, P-521 with SHA-512) or pss (RSA-PSS key,
                     RSASSA-PSS with SHA-256; `openssl ts -reply` cannot sign with it, so the TSTInfo of the RSA TSA
                     is signed again by `openssl cms -sign`)
  /redirect/N/...    307 to /redirect/N-1/... on this server; /redirect/0/... is the path itself (so N redirects)
  /redirect-http/... 307 to the same path on this port with the plain HTTP scheme
  /redirect-loop     307 to itself
  /chain4096         as /ok, but signed by a TSA whose chain is three 4096-bit certificates, all in the token
                     (pdf-tsa4096*.crt of tests/fixtures/gen/75-pdf-sign.sh; 404 when they are missing)
  GET /last          the last request as recorded in the state folder

Usage: tsa_server.py --state DIR --fixtures DIR --name NAME [--cert server|untrusted|wrongname]
"""

import base64
import os
import subprocess
import tempfile
import threading
import time

import zs_server as zs

AUTH_USER = "tsa-uzivatel"
AUTH_PASSWORD = "tsa-heslo-1"
MAX_SLOW_MS = 60000
MAX_BIG = 64 << 20
OPENSSL_TIMEOUT_S = 20

TSA_CONFIG = """
[tsa]
default_tsa = zs_tsa
[zs_tsa]
dir = {dir}
serial = $dir/tsaserial
crypto_device = builtin
signer_cert = {fixtures}/tsa-tsa.crt
certs = {fixtures}/tsa-ca2.crt
signer_key = {fixtures}/tsa-tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.5.1
other_policies = 1.3.6.1.4.1.99999.5.2
digests = sha1, sha256, sha384, sha512
accuracy = secs:1, millisecs:500, microsecs:100
clock_precision_digits = 0
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


# Other TSA keys: name -> (certificate and key prefix in the fixtures, signer digest).
OTHER_KEYS = {"ec256": ("tsa-ec256", "sha256"), "ec384": ("tsa-ec384", "sha384"), "ec521": ("tsa-ec521", "sha512")}
MAX_REDIRECTS = 20


class Tsa:
    """Runs openssl ts -reply; one at a time, because openssl updates the serial file."""

    def __init__(self, state_dir, name, fixtures, key="tsa-tsa", digest="sha256", certs="tsa-ca2.crt"):
        self.dir = os.path.join(state_dir, name + ".tsa")
        os.makedirs(self.dir, exist_ok=True)
        self.config = os.path.join(self.dir, "tsa.cnf")
        with open(os.path.join(self.dir, "tsaserial"), "w") as f:
            f.write("01\n")
        fixtures = os.path.abspath(fixtures)
        config = TSA_CONFIG.format(dir=self.dir, fixtures=fixtures)
        config = config.replace("/tsa-tsa.", "/%s." % key)
        config = config.replace("signer_digest = sha256", "signer_digest = " + digest)
        config = config.replace("/tsa-ca2.crt", "/" + certs)
        with open(self.config, "w") as f:
            f.write(config)
        self.lock = threading.Lock()

    def reply(self, request):
        with self.lock, tempfile.TemporaryDirectory(dir=self.dir) as work:
            query = os.path.join(work, "q.der")
            out = os.path.join(work, "r.der")
            with open(query, "wb") as f:
                f.write(request)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", self.config, "-queryfile", query,
                                   "-out", out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=OPENSSL_TIMEOUT_S)
            if done.returncode != 0 or not os.path.exists(out):
                return None
            with open(out, "rb") as f:
                return f.read()


class PssTsa:
    """The RSA TSA's TSTInfo signed again with RSASSA-PSS (SHA-256, salt 32) under the RSA-PSS key."""

    def __init__(self, rsa_tsa, fixtures):
        self.rsa = rsa_tsa
        self.fixtures = os.path.abspath(fixtures)

    def reply(self, request):
        rsa_reply = self.rsa.reply(request)
        if rsa_reply is None:
            return None
        with tempfile.TemporaryDirectory(dir=self.rsa.dir) as work:
            paths = {n: os.path.join(work, n) for n in ("r.der", "tok.der", "tst.der", "pss.der")}
            with open(paths["r.der"], "wb") as f:
                f.write(rsa_reply)
            steps = [
                ["openssl", "ts", "-reply", "-in", paths["r.der"], "-token_out", "-out", paths["tok.der"]],
                ["openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in", paths["tok.der"],
                 "-out", paths["tst.der"]],
                ["openssl", "cms", "-sign", "-binary", "-nodetach", "-md", "sha256",
                 "-econtent_type", "1.2.840.113549.1.9.16.1.4",
                 "-signer", os.path.join(self.fixtures, "tsa-pss.crt"),
                 "-inkey", os.path.join(self.fixtures, "tsa-pss.key"), "-keyopt", "rsa_pss_saltlen:32",
                 "-in", paths["tst.der"], "-outform", "DER", "-out", paths["pss.der"]],
            ]
            for step in steps:
                done = subprocess.run(step, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      timeout=OPENSSL_TIMEOUT_S)
                if done.returncode != 0:
                    return None
            with open(paths["pss.der"], "rb") as f:
                token = f.read()
        # TimeStampResp { PKIStatusInfo { granted }, token }
        return zs.der(0x30, zs.der(0x30, zs.der(0x02, b"\x00")) + token)


def rejection():
    # TimeStampResp { PKIStatusInfo { status 2, statusString { "rejected by the test TSA" }, failInfo badRequest } }
    status = zs.der(0x02, b"\x02")
    text = zs.der(0x30, zs.der(0x0C, b"rejected by the test TSA"))
    fail_info = zs.der(0x03, b"\x05\x20")  # bit 2 (badRequest); five unused bits
    return zs.der(0x30, zs.der(0x30, status + text + fail_info))


def rewrite_request(request, how):
    """The TimeStampReq with its digest changed or its nonce replaced or removed."""
    tag, content, _ = zs.der_read(request)
    if tag != 0x30:
        raise ValueError("not a SEQUENCE")
    children = zs.der_children(content)
    out = []
    for i, (t, v) in enumerate(children):
        if i == 1 and t == 0x30 and how == "wrong-imprint":
            alg, digest = zs.der_children(v)
            changed = digest[1][:-1] + bytes([digest[1][-1] ^ 0x01])
            v = zs.der(alg[0], alg[1]) + zs.der(0x04, changed)
        elif i >= 2 and t == 0x02:
            if how == "no-nonce":
                continue
            if how == "nonce-zero":
                v = b"\x00"
        out.append((t, v))
    return zs.der_join(0x30, out)


class TsaHandler(zs.Handler):
    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path != "/last":
            self.answer(404, b"not found\n")
            return
        try:
            with open(self.server.state.path(".last"), "rb") as f:
                data = f.read()
        except OSError:
            data = b""
        self.answer(200, data)

    def check_auth(self):
        creds = zs.basic_credentials(self.headers.get("Authorization"))
        if creds is None:
            return False, ["Auth-User:", "Auth-Valid: none"]
        ok = creds == (AUTH_USER, AUTH_PASSWORD)
        return ok, ["Auth-User: " + creds[0], "Auth-Valid: " + ("yes" if ok else "no")]

    def redirect(self, location):
        self.answer(307, b"moved\n", extra=[("Location", location)])

    def do_POST(self):
        body = self.read_body()
        auth_ok, auth_lines = self.check_auth()
        self.server.state.record(self.requestline, self.header_list(), body or b"", auth_lines)
        if body is None:
            self.answer(413, b"request body refused\n")
            return
        path = self.path.split("?", 1)[0]
        if path.startswith("/auth/"):
            if not auth_ok:
                self.answer(401, b"credentials needed\n", extra=[("WWW-Authenticate", 'Basic realm="Zelvar TSA"')])
                return
            path = path[len("/auth"):]
        port = self.server.server_address[1]
        if path.startswith("/redirect/"):
            count, _, rest = path[len("/redirect/"):].partition("/")
            n = min(int(count) if count.isdigit() else 0, MAX_REDIRECTS)
            if n > 0:
                self.redirect("https://127.0.0.1:%d/redirect/%d/%s" % (port, n - 1, rest))
                return
            path = "/" + rest
        elif path.startswith("/redirect-http/"):
            self.redirect("http://127.0.0.1:%d/%s" % (port, path[len("/redirect-http/"):]))
            return
        elif path == "/redirect-loop":
            self.redirect("https://127.0.0.1:%d/redirect-loop" % port)
            return
        tsa = self.server.tsa
        if path.startswith("/key/"):
            name, _, rest = path[len("/key/"):].partition("/")
            tsa = self.server.other_tsas.get(name)
            if tsa is None:
                self.answer(404, b"no such key\n")
                return
            path = "/" + rest
        self.behave(path, body, tsa)

    def behave(self, path, body, tsa):
        reply_type = "application/timestamp-reply"
        if path == "/500":
            self.answer(500, b"internal error\n")
        elif path == "/empty":
            self.answer(200, b"", reply_type)
        elif path == "/echo":
            self.answer(200, body, "application/octet-stream")
        elif path.startswith("/big/"):
            n = min(int(path[len("/big/"):] or "0"), MAX_BIG)
            pattern = bytes(range(256))
            self.answer(200, (pattern * (n // 256 + 1))[:n], "application/octet-stream")
        elif path == "/chain4096":
            tsa = self.server.tsa4096
            reply = tsa.reply(body) if tsa and body else None
            if tsa is None:
                self.answer(404, b"no 4096-bit TSA chain in the fixtures\n")
            elif reply is None:
                self.answer(400, b"not a time-stamp request\n")
            else:
                self.answer(200, reply, reply_type)
        elif path == "/reject":
            self.answer(200, rejection(), reply_type)
        elif path in ("/ok", "/base64", "/wrong-imprint", "/nonce-zero", "/no-nonce") or path.startswith("/slow/"):
            if path.startswith("/slow/"):
                time.sleep(min(int(path[len("/slow/"):] or "0"), MAX_SLOW_MS) / 1000.0)
            request = body
            try:
                if path in ("/wrong-imprint", "/nonce-zero", "/no-nonce"):
                    request = rewrite_request(body, path[1:])
            except (ValueError, IndexError):
                request = None
            reply = tsa.reply(request) if request else None
            if reply is None:
                self.answer(400, b"not a time-stamp request\n")
            elif path == "/base64":
                self.answer(200, base64.b64encode(reply) + b"\r\n", "text/plain")
            else:
                self.answer(200, reply, reply_type)
        else:
            self.answer(404, b"not found\n")


def main():
    args = zs.parse_args("test time-stamp authority")
    tsa = Tsa(args.state, args.name, args.fixtures)
    others = {k: Tsa(args.state, "%s-%s" % (args.name, k), args.fixtures, key, digest)
              for k, (key, digest) in OTHER_KEYS.items()}
    others["pss"] = PssTsa(Tsa(args.state, args.name + "-pss", args.fixtures), args.fixtures)
    tsa4096 = None
    if os.path.exists(os.path.join(args.fixtures, "pdf-tsa4096.crt")):
        tsa4096 = Tsa(args.state, args.name + "-4096", args.fixtures, "pdf-tsa4096", "sha256", "pdf-tsa4096-chain.pem")

    def setup(server):
        server.tsa = tsa
        server.other_tsas = others
        server.tsa4096 = tsa4096

    return zs.serve(TsaHandler, args, setup)


if __name__ == "__main__":
    zs.main_guard(main)
