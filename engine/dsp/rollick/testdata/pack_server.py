#!/usr/bin/env python3
"""A pack server for tests, on 127.0.0.1 only.

pack_server.py ROOT CERTS: makes a certificate authority and certificates in
CERTS with the openssl tool, then serves ROOT over HTTPS (trusted, for the IP
127.0.0.1), over HTTPS with an untrusted self-signed certificate, over plain
HTTP, and on a port that accepts connections and never answers. Prints the four
ports on one line, then serves until killed.

Paths: /FILE; /redirect/N/FILE (N redirects, then FILE); /redirect-http/FILE
(to the plain port); /truncate/FILE (announces the whole size, sends half);
/nolength/FILE; /length/VALUE/FILE (the header as given); /status/CODE.
"""
import http.server
import os
import socket
import ssl
import subprocess
import sys
import threading

root, certs = sys.argv[1], sys.argv[2]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_certificates():
    os.makedirs(certs, exist_ok=True)
    p = lambda name: os.path.join(certs, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
            "-subj", "/CN=Pack Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1")
    # The address also as a DNS name: Wine's certificate check compares DNS names only.
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext"))
    openssl("req", "-x509", *ec, "-keyout", p("other.key"), "-out", p("other.pem"), "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")


ports = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file_bytes(self, name):
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def send_body(self, body, length=None, close=False):
        self.send_response(200)
        if length is not None:
            self.send_header("Content-Length", length)
        if close or length is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0].lstrip("/")
        parts = path.split("/")
        scheme = "http" if isinstance(self.connection, socket.socket) and not isinstance(self.connection, ssl.SSLSocket) else "https"
        if parts[0] == "redirect" and len(parts) > 2:
            n = int(parts[1])
            rest = "/".join(parts[2:])
            target = f"/redirect/{n - 1}/{rest}" if n > 1 else f"/{rest}"
            self.send_response(302)
            self.send_header("Location", f"{scheme}://127.0.0.1:{self.server.server_port}{target}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parts[0] == "redirect-http":
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{ports['plain']}/" + "/".join(parts[1:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parts[0] == "status":
            self.send_response(int(parts[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        special = parts[0] in ("truncate", "nolength")
        value = None
        if parts[0] == "length":
            value, name = parts[1], "/".join(parts[2:])
        else:
            name = "/".join(parts[1:]) if special else path
        body = self.file_bytes(name)
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parts[0] == "truncate":
            self.send_body(body[: len(body) // 2], str(len(body)), close=True)
        elif parts[0] == "nolength":
            self.send_body(body)
        elif value is not None:
            self.send_body(body, value, close=True)
        else:
            self.send_body(body, str(len(body)))


def serve(certificate, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(certs, certificate), os.path.join(certs, key))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_port


def stall():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept():
        while True:
            connection, _ = listener.accept()
            held.append(connection)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


make_certificates()
ports["plain"] = serve(None, None)
trusted = serve("server.pem", "server.key")
untrusted = serve("other.pem", "other.key")
stalled = stall()
print(trusted, untrusted, ports["plain"], stalled, flush=True)
threading.Event().wait()
