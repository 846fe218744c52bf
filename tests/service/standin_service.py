#!/usr/bin/python3
"""A stand-in for the account and file-transfer service, for tests only.

HTTPS on 127.0.0.1 with a certificate made at start-up (openssl), Python standard library
only. It keeps its state in memory (users, tokens, reset codes, uploads, transfers) and the
uploaded files under a data folder, records every request, and lets a test script replies.

Usage:
  standin_service.py [--port N] [--port-file FILE] [--data-dir DIR] [--user EMAIL:PASSWORD]...
                     [--token-lifetime SECONDS] [--record-limit BYTES]

Start-up: prints one line on standard output once it accepts connections,
  READY port=<port> ca=<path of the CA certificate (PEM)> base=https://127.0.0.1:<port>/auth/api
and writes the port to --port-file when given. It stops on SIGTERM or SIGINT.

Service endpoints (the paths the client uses), under /auth/api and /auth/api/protected:
  login.php create_account.php forgot_password.php verify_reset_code.php
  change_password.php send_sms.php file_transfer_upload.php chunked_upload_start.php
  chunked_upload_chunk.php chunked_upload_finalize.php file_transfer_history.php
  file_transfer_delete.php

Control endpoints (JSON in, JSON out), under /_control:
  POST /_control/reset          forget requests, scripts, users, tokens and transfers
  POST /_control/user           {"email","password","username"?, "storage_plan"?, "sms_credit"?,
                                 "verified"?, "storage_used"?, "last_login_iso"?, ...}: add or replace
  GET  /_control/user?email=E   the stored user (password included), or 404
  POST /_control/token          {"email", "exp"?}: a token for the user; answers {"token"}
  POST /_control/reset_code     {"email"}: answers {"code"} (the code forgot_password issued)
  POST /_control/script         {"path": "/auth/api/login.php", "replies": [REPLY, ...]}: the
                                 next requests to that path get these replies, in order
  POST /_control/chunking       {"chunk_size": N, "total_chunks": N?} or {} to restore the default
  POST /_control/listener       {"san": "DNS:other.example", "expired": false}: one more HTTPS port
                                 serving this same service with a certificate of its own, made by
                                 openssl for that subjectAltName (already expired when asked);
                                 answers {"port", "certificate"} (the certificate's PEM text)
  GET  /_control/requests[?path=P]  every recorded request since the last reset (to P only), in
                                 the order they arrived, each as often as it arrived:
                                 {"method","path","headers":[[name,value]...],"body_b64","body_size",
                                  "body_sha256","connection","on_connection","tls_resumed"} (body_b64
                                 null when over --record-limit; "connection" numbers the connections
                                 since start-up, "on_connection" counts the requests on that
                                 connection, 1 for its first: more on a connection the client kept
                                 open; "tls_resumed" tells whether its TLS handshake resumed an
                                 earlier session)
  GET  /_control/transfers      every stored transfer with "file_path", "size" and "sha256"

A scripted REPLY is one of
  {"status": 200, "body": "text", "headers": [["Name","value"]]}   a reply (body as given)
  {"status": 200, "json": {...}}                                   the same with a JSON body
  {"action": "pass"}             the service's own behaviour for this request
  {"action": "close"}            read the request, then close the connection before any reply
                                 head (the connection is kept open between replies, so this may
                                 fall on a connection that already carried requests)
  {"action": "truncate", "status": 200, "body": "...", "length": N}
                                 head announcing N bytes, then the body, then close
  {"action": "hang", "seconds": S}  wait S seconds (bounded to 30), then close
  {"action": "large", "status": 200, "size": N}  a body of N bytes of "a"
  {"action": "trickle", "status": 200, "interval": I, "seconds": S}
                                 a head announcing a large body, then one byte every I seconds
                                 for S seconds (bounded to 30), then close
Any REPLY may carry "delay": S, a wait of S seconds (bounded to 30) before it is given, and
"early": true, given before the request's body is read (then the connection is closed).
"truncate" may carry "seconds": S, a wait with the connection open before it is closed.
Redirects are replies with a Location header, e.g. {"status": 302, "headers": [["Location", URL]]}.
"""

import argparse
import atexit
import base64
import hashlib
import json
import os
import re
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PUBLIC = "/auth/api"
PROTECTED = "/auth/api/protected"
DEFAULT_CHUNK_SIZE = 5242880
FREE_MAX_SIZE = 5242880
GIGA_MAX_SIZE = 104857600
SUPPORTED_PLATFORMS = {"linux", "macos", "windows"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_jwt(payload):
    header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    body = b64url(json.dumps(payload, separators=(",", ":")).encode())
    return f"{header}.{body}.{b64url(secrets.token_bytes(16))}"


def make_certificate(folder):
    cert = os.path.join(folder, "standin-ca.pem")
    key = os.path.join(folder, "standin-key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", cert,
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def make_listener_certificate(folder, san, expired):
    """A self-signed certificate for `san`, valid now or (expired) only in 2020."""
    work = tempfile.mkdtemp(prefix="listener-", dir=folder)
    with open(os.path.join(work, "index.txt"), "w"):
        pass
    with open(os.path.join(work, "serial"), "w") as out:
        out.write("01\n")
    with open(os.path.join(work, "ca.cnf"), "w") as out:
        out.write("[ca]\ndefault_ca = standin\n[standin]\ndatabase = index.txt\nnew_certs_dir = .\n"
                  "serial = serial\ndefault_md = sha256\npolicy = anything\nx509_extensions = leaf\n"
                  "[anything]\ncommonName = supplied\n"
                  f"[leaf]\nbasicConstraints = critical,CA:TRUE\nsubjectAltName = {san}\n")
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    quiet = {"check": True, "cwd": work, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-subj", "/CN=standin", "-keyout", key, "-out", "request.csr"], **quiet)
    dates = ["-startdate", "20200101000000Z", "-enddate", "20200102000000Z"] if expired else ["-days", "2"]
    subprocess.run(["openssl", "ca", "-batch", "-selfsign", "-notext", "-config", "ca.cnf", "-keyfile", key,
                    "-in", "request.csr", "-out", cert] + dates, **quiet)
    return cert, key


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


def split_multipart(body, content_type):
    """Parts of a multipart/form-data body: {name: (filename or None, bytes)}; None if malformed."""
    marker = "boundary="
    if not content_type.startswith("multipart/form-data;") or marker not in content_type:
        return None
    boundary = content_type.split(marker, 1)[1].encode()
    delimiter = b"--" + boundary
    if not body.startswith(delimiter + b"\r\n") or not body.endswith(delimiter + b"--\r\n"):
        return None
    # Each part ends with CRLF before the next delimiter line.
    parts = {}
    pieces = body[len(delimiter) + 2:].split(b"\r\n" + delimiter)
    for piece in pieces:
        if piece.startswith(b"--"):
            break
        if piece.startswith(b"\r\n"):
            piece = piece[2:]
        head, sep, content = piece.partition(b"\r\n\r\n")
        if not sep:
            return None
        name = filename = None
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-disposition: form-data;"):
                text = line.decode("utf-8", "replace")
                found = re.search(r'; name="([^"]*)"', text)
                name = found.group(1) if found else None
                found = re.search(r'; filename="(.*)"$', text)
                filename = found.group(1) if found else None
        if name is None:
            return None
        parts[name] = (filename, content)
    return parts


class State:
    def __init__(self, data_dir, token_lifetime, record_limit):
        self.lock = threading.Lock()
        self.connections = 0    # accepted since start-up
        self.data_dir = data_dir
        self.token_lifetime = token_lifetime
        self.record_limit = record_limit
        self.reset()

    def reset(self):
        self.users = {}
        self.tokens = {}        # token -> email
        self.reset_codes = {}   # email -> code
        self.requests = []
        self.scripts = {}       # path -> [reply, ...]
        self.chunking = {}
        self.uploads = {}       # upload id -> {...}
        self.transfers = []     # dicts, in creation order
        self.counter = 0

    def next_id(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def add_user(self, fields):
        email = fields["email"]
        user = {"email": email, "password": fields.get("password", ""),
                "username": fields.get("username", email.split("@")[0]),
                "storage_plan": fields.get("storage_plan", "free"),
                "storage_plan_expiry_iso": fields.get("storage_plan_expiry_iso"),
                "last_login_iso": fields.get("last_login_iso", "2025-01-01T10:00:00Z"),
                "sms_credit": fields.get("sms_credit", 5),
                "storage_used": fields.get("storage_used", 0),
                "verified": fields.get("verified", True)}
        self.users[email] = user
        return user

    def issue_token(self, email, exp=None):
        if exp is None:
            exp = int(time.time()) + self.token_lifetime
        token = make_jwt({"sub": email, "exp": exp})
        self.tokens[token] = email
        return token


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin"
    sys_version = ""

    def log_message(self, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def setup(self):
        super().setup()
        with self.state.lock:
            self.state.connections += 1
            self.connection_number = self.state.connections
        self.requests_on_connection = 0
        self.tls_resumed = bool(getattr(self.connection, "session_reused", False))

    # ---- plumbing ----

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        chunks = []
        while length > 0:
            data = self.rfile.read(min(length, 1 << 20))
            if not data:
                break
            chunks.append(data)
            length -= len(data)
        return b"".join(chunks)

    def send(self, status, body=b"", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        names = set()
        for name, value in headers:
            self.send_header(name, value)
            names.add(name.lower())
        if "content-type" not in names:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, status, value):
        self.send(status, json.dumps(value))

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def handle_any(self, method):
        url = urllib.parse.urlsplit(self.path)
        self.requests_on_connection += 1
        with self.state.lock:
            script = self.state.scripts.get(url.path)
            early = script.pop(0) if script and script[0].get("early") else None
        if early is not None:
            # Answered before the body is read, as a front server refusing a large upload does;
            # then, as such a server does, what the client still sends is read and dropped for a
            # while (closing at once with unread bytes resets the connection and loses the reply).
            with self.state.lock:
                self.state.requests.append({"method": method, "path": self.path, "early": True,
                                            "connection": self.connection_number,
                                            "on_connection": self.requests_on_connection})
            self.close_connection = True
            self.send(int(early.get("status", 413)), early.get("body", ""), [("Connection", "close")])
            self.wfile.flush()
            self.connection.settimeout(2)
            end = time.monotonic() + 5
            try:
                while time.monotonic() < end and self.rfile.read1(1 << 16):
                    pass
            except OSError:
                pass
            return
        body = self.read_body()
        if url.path.startswith("/_control/"):
            return self.control(method, url, body)
        with self.state.lock:
            record = {"method": method, "path": self.path,
                      "headers": [[k, v] for k, v in self.headers.items()],
                      "body_size": len(body), "body_sha256": hashlib.sha256(body).hexdigest(),
                      "body_b64": base64.b64encode(body).decode()
                      if len(body) <= self.state.record_limit else None,
                      "connection": self.connection_number, "on_connection": self.requests_on_connection,
                      "tls_resumed": self.tls_resumed}
            self.state.requests.append(record)
            script = self.state.scripts.get(url.path)
            reply = script.pop(0) if script else None
        if reply is not None and "delay" in reply:
            time.sleep(min(float(reply["delay"]), 30))
        if reply is not None and reply.get("action") != "pass":
            return self.scripted(reply)
        return self.service(method, url.path, body)

    def scripted(self, reply):
        action = reply.get("action")
        if action == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if action == "hang":
            time.sleep(min(float(reply.get("seconds", 5)), 30))
            self.close_connection = True
            return
        status = int(reply.get("status", 200))
        headers = reply.get("headers", [])
        headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        if "json" in reply:
            body = json.dumps(reply["json"]).encode()
        else:
            body = reply.get("body", "").encode()
        if action == "large":
            body = b"a" * int(reply["size"])
        if action == "truncate":
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(int(reply["length"])))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            time.sleep(min(float(reply.get("seconds", 0)), 30))
            self.close_connection = True
            return
        if action == "trickle":
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            interval = max(float(reply.get("interval", 0.5)), 0.01)
            end = time.monotonic() + min(float(reply.get("seconds", 5)), 30)
            try:
                while time.monotonic() < end:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(interval)
            except OSError:
                pass  # the client gave up
            self.close_connection = True
            return
        self.send(status, body, headers)

    # ---- control ----

    def control(self, method, url, body):
        st = self.state
        what = url.path[len("/_control/"):]
        args = json.loads(body) if body else {}
        query = dict(urllib.parse.parse_qsl(url.query))
        with st.lock:
            if what == "reset":
                st.reset()
                return self.send_json(200, {"ok": True})
            if what == "user" and method == "POST":
                return self.send_json(200, st.add_user(args))
            if what == "user":
                user = st.users.get(query.get("email", ""))
                return self.send_json(200 if user else 404, user or {})
            if what == "token":
                return self.send_json(200, {"token": st.issue_token(args["email"], args.get("exp"))})
            if what == "reset_code":
                code = st.reset_codes.get(args.get("email", ""))
                return self.send_json(200 if code else 404, {"code": code})
            if what == "script":
                st.scripts.setdefault(args["path"], []).extend(args["replies"])
                return self.send_json(200, {"ok": True})
            if what == "chunking":
                st.chunking = args
                return self.send_json(200, {"ok": True})
            if what == "requests":
                wanted = query.get("path")
                return self.send_json(200, [r for r in st.requests if wanted in (None, r["path"])])
            if what == "transfers":
                return self.send_json(200, st.transfers)
        if what == "listener":
            cert, key = make_listener_certificate(st.data_dir, args["san"], bool(args.get("expired")))
            extra = Server(("127.0.0.1", 0), server_context(cert, key), st)
            threading.Thread(target=extra.serve_forever, daemon=True).start()
            with open(cert) as pem:
                return self.send_json(200, {"port": extra.server_address[1], "certificate": pem.read()})
        self.send_json(404, {"error": "unknown control"})

    # ---- the service ----

    def service(self, method, path, body):
        routes = {
            PUBLIC + "/login.php": self.login,
            PUBLIC + "/create_account.php": self.create_account,
            PUBLIC + "/forgot_password.php": self.forgot_password,
            PUBLIC + "/verify_reset_code.php": self.verify_reset_code,
            PROTECTED + "/change_password.php": self.change_password,
            PROTECTED + "/send_sms.php": self.send_sms,
            PROTECTED + "/file_transfer_upload.php": self.upload,
            PROTECTED + "/chunked_upload_start.php": self.chunk_start,
            PROTECTED + "/chunked_upload_chunk.php": self.chunk,
            PROTECTED + "/chunked_upload_finalize.php": self.chunk_finalize,
            PROTECTED + "/file_transfer_history.php": self.history,
            PROTECTED + "/file_transfer_delete.php": self.delete,
        }
        route = routes.get(path)
        if route is None:
            return self.send_json(404, {"error": "SERVERR_NOT_FOUND"})
        wants_get = path.endswith("/file_transfer_history.php")
        if (method == "GET") != wants_get:
            return self.send_json(405, {"error": "METHOD_NOT_ALLOWED"})
        if path.startswith(PROTECTED + "/"):
            with self.state.lock:
                user = self.bearer_user()
            if isinstance(user, tuple):
                return self.send_json(*user)
            return route(body, user)
        return route(body)

    def bearer_user(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return (401, {"error": "AUTH_REQUIRED"})
        token = auth[len("Bearer "):]
        email = self.state.tokens.get(token)
        if email is None or email not in self.state.users:
            return (401, {"error": "AUTH_REQUIRED"})
        payload = json.loads(base64.urlsafe_b64decode(token.split(".")[1] + "=="))
        if payload["exp"] <= time.time():
            return (401, {"error": "AUTH_TOKEN_EXPIRED"})
        return self.state.users[email]

    def json_fields(self, body, names):
        if self.headers.get("Content-Type") != "application/json":
            return None
        try:
            value = json.loads(body)
        except ValueError:
            return None
        if not isinstance(value, dict) or any(not isinstance(value.get(n), str) or not value.get(n)
                                              for n in names):
            return None
        return value

    def login(self, body):
        fields = self.json_fields(body, ["email", "password"])
        if fields is None:
            return self.send_json(400, {"success": False, "error": "VALIDATION_MISSING_FIELDS"})
        with self.state.lock:
            user = self.state.users.get(fields["email"])
            if user is None or user["password"] != fields["password"]:
                return self.send_json(401, {"success": False, "error": "AUTH_INVALID_CREDENTIALS"})
            if not user["verified"]:
                return self.send_json(403, {"success": False, "error": "EMAIL_NOT_VERIFIED"})
            token = self.state.issue_token(user["email"])
            reply = {"success": True, "token": token, "smsCredit": user["sms_credit"],
                     "user": {k: user[k] for k in ("username", "email", "last_login_iso", "storage_plan",
                                                   "storage_plan_expiry_iso", "storage_used")}}
        self.send_json(200, reply)

    def create_account(self, body):
        fields = self.json_fields(body, ["username", "password", "email", "language", "platform"])
        if fields is None:
            return self.send_json(400, {"success": False, "error": "VALIDATION_MISSING_FIELDS"})
        if "@" not in fields["email"]:
            return self.send_json(400, {"success": False, "error": "SERVERR_VALIDATION_INVALID_EMAIL"})
        if fields["platform"] not in SUPPORTED_PLATFORMS:
            return self.send_json(400, {"success": False, "error": "UNSUPPORTED_PLATFORM"})
        with self.state.lock:
            if fields["email"] in self.state.users:
                return self.send_json(409, {"success": False, "error": "USER_ALREADY_EXISTS"})
            self.state.add_user({"email": fields["email"], "password": fields["password"],
                                 "username": fields["username"], "verified": False})
        self.send_json(200, {"success": True, "sms_credit": 5, "message": "Account created"})

    def forgot_password(self, body):
        fields = self.json_fields(body, ["email", "language"])
        if fields is None:
            return self.send_json(400, {"success": False, "error": "VALIDATION_MISSING_FIELDS"})
        with self.state.lock:
            if fields["email"] in self.state.users:
                self.state.reset_codes[fields["email"]] = f"{secrets.randbelow(10**6):06d}"
        self.send_json(200, {"success": True, "message": "If the account exists, a code was sent"})

    def verify_reset_code(self, body):
        fields = self.json_fields(body, ["email", "code", "new_password"])
        if fields is None:
            return self.send_json(400, {"success": False, "error": "SERVERR_VALIDATION_MISSING_FIELDS"})
        with self.state.lock:
            if self.state.reset_codes.get(fields["email"]) != fields["code"]:
                return self.send_json(400, {"success": False, "error": "SERVERR_INVALID_OR_EXPIRED_CODE"})
            del self.state.reset_codes[fields["email"]]
            self.state.users[fields["email"]]["password"] = fields["new_password"]
        self.send_json(200, {"success": True})

    def change_password(self, body, user):
        fields = self.json_fields(body, ["current_password", "new_password"])
        if fields is None:
            return self.send_json(400, {"success": False, "error": "VALIDATION_MISSING_FIELDS"})
        with self.state.lock:
            if user["password"] != fields["current_password"]:
                return self.send_json(401, {"success": False, "error": "AUTH_INVALID_CREDENTIALS"})
            user["password"] = fields["new_password"]
            for token in [t for t, e in self.state.tokens.items() if e == user["email"]]:
                del self.state.tokens[token]
        self.send_json(200, {"success": True})

    def send_sms(self, body, user):
        fields = self.json_fields(body, ["phoneNumber", "password", "language"])
        if fields is None:
            return self.send_json(400, {"success": False, "error": "VALIDATION_MISSING_FIELDS"})
        if not fields["phoneNumber"].startswith("+") or not fields["phoneNumber"][1:].isdigit():
            return self.send_json(400, {"success": False, "error": "INVALID_PHONE_NUMBER"})
        with self.state.lock:
            if user["sms_credit"] <= 0:
                return self.send_json(403, {"success": False, "error": "NO_CREDITS_SMS"})
            user["sms_credit"] -= 1
            left = user["sms_credit"]
        self.send_json(200, {"success": True, "credits_remaining": left})

    # ---- transfers ----

    def max_size(self, user):
        return GIGA_MAX_SIZE if user["storage_plan"] in ("giga_month", "giga_year") else FREE_MAX_SIZE

    def store_transfer(self, user, recipient, filename, path, size, digest):
        with self.state.lock:
            transfer_id = self.state.next_id("t")
            transfer = {"id": transfer_id, "owner": user["email"], "recipient_email": recipient,
                        "original_filename": filename, "expires_at_iso": "2030-01-31T12:00:00Z",
                        "downloaded_at_iso": None, "file_deleted_at_iso": None, "status": "available",
                        "file_path": path, "size": size, "sha256": digest}
            self.state.transfers.append(transfer)
            user["storage_used"] += size
            used = user["storage_used"]
        self.send_json(200, {"success": True, "transfer_id": transfer_id,
                             "expires_at_iso": transfer["expires_at_iso"], "storage_info": {"used": used}})

    def upload(self, body, user):
        parts = split_multipart(body, self.headers.get("Content-Type", ""))
        if parts is None or not {"recipient_email", "language", "file"} <= parts.keys():
            return self.send_json(400, {"success": False, "error": "SERVERR_VALIDATION_MISSING_FIELDS"})
        filename, content = parts["file"]
        if len(content) > self.max_size(user):
            return self.send_json(413, {"success": False, "error": "SERVERR_FILE_TOO_LARGE"})
        path = os.path.join(self.state.data_dir, f"upload-{secrets.token_hex(8)}")
        with open(path, "wb") as out:
            out.write(content)
        self.store_transfer(user, parts["recipient_email"][1].decode(), filename, path, len(content),
                            hashlib.sha256(content).hexdigest())

    def chunk_start(self, body, user):
        if self.headers.get("Content-Type") != "application/json":
            return self.send_json(400, {"success": False, "error": "VALIDATION_MISSING_FIELDS"})
        try:
            fields = json.loads(body)
        except ValueError:
            fields = None
        if (not isinstance(fields, dict) or not isinstance(fields.get("filename"), str)
                or not isinstance(fields.get("recipient_email"), str) or type(fields.get("filesize")) is not int):
            return self.send_json(400, {"success": False, "error": "VALIDATION_MISSING_FIELDS"})
        size = fields["filesize"]
        if size > self.max_size(user):
            return self.send_json(413, {"success": False, "error": "SERVERR_FILE_TOO_LARGE"})
        with self.state.lock:
            chunk_size = self.state.chunking.get("chunk_size", DEFAULT_CHUNK_SIZE)
            total = self.state.chunking.get("total_chunks")
            if total is None:
                total = -(-size // chunk_size) if chunk_size else 0
            upload_id = self.state.next_id("u")
            # Ids start again after a reset; the folder of an abandoned upload may remain.
            path = os.path.join(self.state.data_dir, f"chunks-{upload_id}-{secrets.token_hex(4)}")
            os.makedirs(path)
            self.state.uploads[upload_id] = {"owner": user["email"], "filename": fields["filename"],
                                             "filesize": size, "total": total, "dir": path, "received": set()}
        reply = {"success": True, "upload_id": upload_id, "total_chunks": total}
        if "omit_chunk_size" not in self.state.chunking:
            reply["chunk_size"] = chunk_size
        self.send_json(200, reply)

    def chunk(self, body, user):
        parts = split_multipart(body, self.headers.get("Content-Type", ""))
        if parts is None or not {"upload_id", "chunk_index", "chunk"} <= parts.keys():
            return self.send_json(400, {"success": False, "error": "SERVERR_VALIDATION_MISSING_FIELDS"})
        upload_id = parts["upload_id"][1].decode()
        with self.state.lock:
            upload = self.state.uploads.get(upload_id)
        if upload is None or upload["owner"] != user["email"]:
            return self.send_json(404, {"success": False, "error": "SERVERR_TRANSFER_NOT_FOUND"})
        index_text = parts["chunk_index"][1].decode()
        if not index_text.isdigit() or int(index_text) >= upload["total"] \
                or parts["chunk"][0] != f"chunk_{index_text}":
            return self.send_json(400, {"success": False, "error": "SERVERR_INVALID_CHUNK_INDEX"})
        with open(os.path.join(upload["dir"], index_text), "wb") as out:
            out.write(parts["chunk"][1])
        with self.state.lock:
            upload["received"].add(int(index_text))
        self.send_json(200, {"success": True, "chunk_index": int(index_text)})

    def chunk_finalize(self, body, user):
        fields = self.json_fields(body, ["language", "recipient_email", "upload_id"])
        if fields is None:
            return self.send_json(400, {"success": False, "error": "VALIDATION_MISSING_FIELDS"})
        with self.state.lock:
            upload = self.state.uploads.pop(fields["upload_id"], None)
        if upload is None or upload["owner"] != user["email"]:
            return self.send_json(404, {"success": False, "error": "SERVERR_TRANSFER_NOT_FOUND"})
        if upload["received"] != set(range(upload["total"])):
            return self.send_json(400, {"success": False, "error": "SERVERR_INCOMPLETE_UPLOAD"})
        path = upload["dir"] + ".assembled"
        digest = hashlib.sha256()
        size = 0
        with open(path, "wb") as out:
            for index in range(upload["total"]):
                chunk_path = os.path.join(upload["dir"], str(index))
                with open(chunk_path, "rb") as part:
                    while True:
                        data = part.read(1 << 20)
                        if not data:
                            break
                        out.write(data)
                        digest.update(data)
                        size += len(data)
                os.remove(chunk_path)
        os.rmdir(upload["dir"])
        self.store_transfer(user, fields["recipient_email"], upload["filename"], path, size,
                            digest.hexdigest())

    def history(self, body, user):
        with self.state.lock:
            mine = [{k: t[k] for k in ("id", "recipient_email", "original_filename", "expires_at_iso",
                                       "downloaded_at_iso", "file_deleted_at_iso", "status")}
                    for t in self.state.transfers if t["owner"] == user["email"]]
            used = user["storage_used"]
        self.send_json(200, {"success": True, "transfers": mine, "storage_used": used})

    def delete(self, body, user):
        fields = self.json_fields(body, ["transfer_id"])
        if fields is None:
            return self.send_json(400, {"success": False, "error": "VALIDATION_MISSING_FIELDS"})
        with self.state.lock:
            found = [t for t in self.state.transfers
                     if t["id"] == fields["transfer_id"] and t["owner"] == user["email"]]
            if not found:
                return self.send_json(404, {"success": False, "error": "SERVERR_TRANSFER_NOT_FOUND"})
            self.state.transfers.remove(found[0])
            user["storage_used"] -= found[0]["size"]
            used = user["storage_used"]
        try:
            os.remove(found[0]["file_path"])
        except OSError:
            pass
        self.send_json(200, {"success": True, "storage_info": {"used": used}})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, state):
        super().__init__(address, Handler)
        self.context = context
        self.state = state

    def get_request(self):
        # The TLS handshake runs in the request's own thread, so a silent client stalls nobody.
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.settimeout(60)
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description="Stand-in account and transfer service (tests only)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--data-dir")
    parser.add_argument("--user", action="append", default=[], metavar="EMAIL:PASSWORD")
    parser.add_argument("--token-lifetime", type=int, default=3600)
    parser.add_argument("--record-limit", type=int, default=8 << 20)
    args = parser.parse_args()

    data_dir = args.data_dir or tempfile.mkdtemp(prefix="standin-")
    os.makedirs(data_dir, exist_ok=True)
    if not args.data_dir:
        atexit.register(shutil.rmtree, data_dir, True)
    cert, key = make_certificate(data_dir)
    context = server_context(cert, key)

    state = State(data_dir, args.token_lifetime, args.record_limit)
    for entry in args.user:
        email, _, password = entry.partition(":")
        state.add_user({"email": email, "password": password})
    server = Server(("127.0.0.1", args.port), context, state)
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as out:
            out.write(f"{port}\n")
        os.replace(args.port_file + ".tmp", args.port_file)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"READY port={port} ca={cert} base=https://127.0.0.1:{port}{PUBLIC}", flush=True)
    server.serve_forever()
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())
