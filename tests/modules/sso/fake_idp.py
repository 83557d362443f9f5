#!/usr/bin/env python3
"""A fake OpenID Connect provider for the single sign-on tests, over HTTPS on loopback.

Usage: fake_idp.py DIR

Serves from DIR, which the test fills and may change between requests:
  cert.pem, key.pem       the server certificate (signed by the test's own CA) and its key
  discovery.json          GET /.well-known/openid-configuration; "{issuer}" in it becomes
                          "https://" + the Host header, so any name the test resolves works
  jwks.json               GET /jwks
  token.json, token.status  POST /token: the answer and its status (default 200)
Writes DIR/port once listening, and each token request to DIR/token_request.json.
Stops on its own after 300 seconds.
"""
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]


def read(name, default=None):
    path = os.path.join(DIR, name)
    if not os.path.exists(path):
        return default
    with open(path, "r", encoding="utf-8") as handle:
        return handle.read()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/.well-known/openid-configuration":
            body = read("discovery.json")
            if body is None:
                return self.answer(404, "{}")
            issuer = "https://" + self.headers.get("Host", "")
            return self.answer(int(read("discovery.status", "200")), body.replace("{issuer}", issuer))
        if self.path == "/jwks":
            return self.answer(200, read("jwks.json", '{"keys":[]}'))
        return self.answer(404, "{}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        form = self.rfile.read(length).decode("utf-8")
        if self.path != "/token":
            return self.answer(404, "{}")
        record = {
            "authorization": self.headers.get("Authorization", ""),
            "content_type": self.headers.get("Content-Type", ""),
            "body": form,
        }
        with open(os.path.join(DIR, "token_request.json.tmp"), "w", encoding="utf-8") as handle:
            json.dump(record, handle)
        os.replace(os.path.join(DIR, "token_request.json.tmp"), os.path.join(DIR, "token_request.json"))
        return self.answer(int(read("token.status", "200")), read("token.json", "{}"))


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(DIR, "cert.pem"), os.path.join(DIR, "key.pem"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Timer(300, server.shutdown).start()
    with open(os.path.join(DIR, "port.tmp"), "w", encoding="utf-8") as handle:
        handle.write(str(server.server_address[1]))
    os.replace(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
