#!/usr/bin/python3
"""SMTP servers on loopback for the notification tests.

usage: smtp_test_server.py MODE LOGFILE [CERT KEY]

Prints "PORT <n>" on standard output once it accepts connections, then
serves until killed.  Every event goes to LOGFILE as one JSON object per
line: {"event": "ehlo"|"helo"|"auth"|"mail", ...}.

Modes:
  normal     aiosmtpd, AUTH LOGIN and PLAIN advertised without TLS
  noehlo     as normal, but "ehlo" is refused (502)
  otherauth  as normal, but only AUTH PLAIN is advertised
  starttls   as normal, with STARTTLS offered (CERT, KEY)
  silent     accepts connections and never answers
  drop       greets, answers ehlo and Rset, drops the connection on MAIL
  middata    greets, takes the envelope and DATA, drops the connection after
             the first line of the message
  slow       as normal, but every reply is held back 0.4 s
  trickle    sends its greeting one byte every 0.3 s (a line takes 10 s)
"""
import asyncio
import json
import socket
import ssl
import sys
import threading
import time

mode, logfile = sys.argv[1], sys.argv[2]
lock = threading.Lock()


def log(**event):
    with lock, open(logfile, "a", encoding="utf-8") as f:
        f.write(json.dumps(event) + "\n")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def serve_raw(handler):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(5)
    print("PORT", srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


def silent(conn):
    time.sleep(3600)


def drop(conn):
    f = conn.makefile("rb")
    conn.sendall(b"220 drop.test ESMTP\r\n")
    for line in f:
        cmd = line.decode("latin-1").strip().upper()
        if cmd.startswith("EHLO"):
            conn.sendall(b"250-drop.test\r\n250 8BITMIME\r\n")
        elif cmd.startswith("MAIL"):
            log(event="dropped", command=line.decode("latin-1").strip())
            conn.close()
            return
        else:
            conn.sendall(b"250 OK\r\n")


def middata(conn):
    # Takes the envelope, then closes after the first line of the message.
    f = conn.makefile("rb")
    conn.sendall(b"220 middata.test ESMTP\r\n")
    in_data = False
    for line in f:
        if in_data:
            log(event="dropped", command="DATA")
            conn.close()
            return
        cmd = line.decode("latin-1").strip().upper()
        if cmd.startswith("EHLO"):
            conn.sendall(b"250-middata.test\r\n250 8BITMIME\r\n")
        elif cmd.startswith("DATA"):
            conn.sendall(b"354 go ahead\r\n")
            in_data = True
        else:
            conn.sendall(b"250 OK\r\n")


def trickle(conn):
    try:
        for b in b"220 trickle.test ESMTP slowly\r\n" * 100:
            conn.sendall(bytes([b]))
            time.sleep(0.3)
    except OSError:
        pass


if mode == "silent":
    serve_raw(silent)
elif mode == "trickle":
    serve_raw(trickle)
elif mode == "drop":
    serve_raw(drop)
elif mode == "middata":
    serve_raw(middata)

from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import SMTP, AuthResult  # noqa: E402


class Recorder:
    async def handle_DATA(self, server, session, envelope):
        log(event="mail", sender=envelope.mail_from, rcpt=envelope.rcpt_tos,
            data=envelope.original_content.decode("utf-8", "replace"),
            tls=session.ssl is not None)
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    log(event="auth", mechanism=mechanism,
        login=auth_data.login.decode("utf-8", "replace"),
        password=auth_data.password.decode("utf-8", "replace"),
        tls=session.ssl is not None)
    ok = auth_data.password != b"wrong"
    return AuthResult(success=ok, handled=False)


class LoggingSMTP(SMTP):
    async def push(self, status):
        # A reply's last line ("250 ..." rather than "250-...") is held back.
        if mode == "slow" and status[3:4] != "-":
            await asyncio.sleep(0.4)
        await super().push(status)

    async def smtp_EHLO(self, hostname):
        log(event="ehlo", arg=hostname)
        if mode == "noehlo":
            await self.push("502 5.5.2 Error: command not recognized")
            return
        await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        log(event="helo", arg=hostname)
        await super().smtp_HELO(hostname)


class LoggingController(Controller):
    def factory(self):
        return LoggingSMTP(self.handler, **self.SMTP_kwargs)


kwargs = dict(authenticator=authenticator, auth_require_tls=False)
if mode == "otherauth":
    kwargs["auth_exclude_mechanism"] = ["LOGIN"]
if mode == "starttls":
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(sys.argv[3], sys.argv[4])
    kwargs["tls_context"] = ctx
    kwargs["auth_require_tls"] = True
port = free_port()
controller = LoggingController(Recorder(), hostname="127.0.0.1", port=port, **kwargs)
controller.start()
print("PORT", port, flush=True)
try:
    while True:
        time.sleep(3600)
finally:
    controller.stop()
