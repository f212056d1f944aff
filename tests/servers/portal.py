#!/usr/bin/env python3
"""A stub of the time-stamp provider's customer portal over HTTPS on 127.0.0.1 (python3 standard library).

POST /BEHAVIOUR/zakaznicky-portal/stav/balickytsa/ with a multipart form of the fields "jmeno" and "heslo".
Wrong credentials (anything but USER / PASSWORD) give HTTP 401; right ones get the answer of BEHAVIOUR:

  250, 0, -1, -2, -3  that text as the body          -1crlf   the body "-1\\r\\n"
  html                an HTML page of about 2 kB     404, 500 that HTTP status
  401                 HTTP 401 whatever the credentials
  redirect302         302 to /250/...: the client follows with a GET, which is answered without credentials
  redirect307         307 to /250/...: the client repeats the POST with the form
  redirect307http     307 to the same place over plain HTTP (a client must refuse to repeat the form there)
  loop                302 to itself, forever

The state folder gets the last request; the password itself is never written, only "Form-heslo-Valid: yes|no".

Usage: portal.py --state DIR --fixtures DIR --name NAME [--cert server|untrusted|wrongname]
"""

import email.parser
import email.policy

import zs_server as zs

USER = "zelvar-ucet"
PASSWORD = "\u017delva-1"  # "Želva-1": one character beyond ASCII, in windows-1250 and windows-1252 alike
TAIL = "/zakaznicky-portal/stav/balickytsa/"

HTML_PAGE = ("<!DOCTYPE html>\n<html><head><title>Chyba portalu</title></head><body>\n" +
             "".join("<p>Radek %03d: portal je docasne mimo provoz.</p>\n" % i for i in range(40)) +
             "</body></html>\n").encode("utf-8")


def form_fields(content_type, body):
    """name -> (value, part Content-Type) of a multipart/form-data body."""
    head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n" % content_type).encode("latin-1")
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    fields = {}
    if not message.is_multipart():
        return fields
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        payload = part.get_payload(decode=True) or b""
        charset = part.get_content_charset() or "utf-8"
        try:
            value = payload.decode(charset)
        except (LookupError, UnicodeDecodeError):
            value = payload.decode("latin-1")
        fields[name] = (value, part.get("Content-Type", ""))
    return fields


class PortalHandler(zs.Handler):
    def behaviour(self):
        path = self.path.split("?", 1)[0]
        if not path.startswith("/") or not path.endswith(TAIL):
            return None
        return path[1:len(path) - len(TAIL)]

    def do_GET(self):
        self.server.state.record(self.requestline, self.header_list(), b"")
        self.reply(self.behaviour())

    def do_POST(self):
        body = self.read_body()
        fields = form_fields(self.headers.get("Content-Type", ""), body or b"")
        user = fields.get("jmeno", ("", ""))
        password = fields.get("heslo", ("", ""))
        valid = user[0] == USER and password[0] == PASSWORD
        lines = ["Form-Fields: " + ",".join(fields.keys()),
                 "Form-jmeno: " + user[0], "Form-jmeno-Content-Type: " + user[1],
                 "Form-heslo-Content-Type: " + password[1], "Form-heslo-Valid: " + ("yes" if valid else "no")]
        # The body carries the password: keep its shape for the tests, not its bytes.
        recorded = (body or b"").replace(password[0].encode("utf-8"), b"<heslo>") if password[0] else body or b""
        self.server.state.record(self.requestline, self.header_list(), recorded, lines)
        behaviour = self.behaviour()
        if body is None:
            self.answer(413, b"request body refused\n")
        elif behaviour == "401" or (behaviour is not None and not valid):
            self.answer(401, b"Unauthorized\n", reason="Unauthorized")
        else:
            self.reply(behaviour)

    def reply(self, behaviour):
        target = "https://127.0.0.1:%d/250%s" % (self.server.server_address[1], TAIL)
        if behaviour in ("250", "0", "-1", "-2", "-3"):
            self.answer(200, behaviour.encode("ascii"), "text/html; charset=UTF-8")
        elif behaviour == "-1crlf":
            self.answer(200, b"-1\r\n", "text/html; charset=UTF-8")
        elif behaviour == "html":
            self.answer(200, HTML_PAGE, "text/html; charset=UTF-8")
        elif behaviour == "500":
            self.answer(500, b"Internal Server Error\n")
        elif behaviour == "redirect302":
            self.answer(302, b"", extra=[("Location", target)])
        elif behaviour == "redirect307":
            self.answer(307, b"", extra=[("Location", target)])
        elif behaviour == "redirect307http":
            self.answer(307, b"", extra=[("Location", target.replace("https://", "http://", 1))])
        elif behaviour == "loop":
            self.answer(302, b"", extra=[("Location", self.path)])
        else:
            self.answer(404, b"<html><body>Not Found</body></html>\n", "text/html", reason="Not Found")


def main():
    return zs.serve(PortalHandler, zs.parse_args("customer portal stub"))


if __name__ == "__main__":
    zs.main_guard(main)
