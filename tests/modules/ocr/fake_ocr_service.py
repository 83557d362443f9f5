"""A stand-in for the OCR service on loopback: python3 fake_ocr_service.py <dir>.

Every POST is recorded as one JSON line in <dir>/requests.jsonl (path, and per multipart part its
name, file name, content type and bytes as latin-1). The answer comes from <dir>/single (for
/v1/ocr) or <dir>/batch (for /v1/ocr/batch): first line "<status> <reason>", the rest the body. A
missing file answers 503 with the body "busy". The port is written to <dir>/port once listening.
"""

import email.parser
import http.server
import json
import os
import sys

DIR = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        message = email.parser.BytesParser().parsebytes(
            b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
        parts = []
        if message.is_multipart():
            for part in message.get_payload():
                parts.append({
                    "name": part.get_param("name", header="content-disposition"),
                    "filename": part.get_filename(),
                    "content_type": part.get_content_type(),
                    "bytes": (part.get_payload(decode=True) or b"").decode("latin-1"),
                })
        with open(os.path.join(DIR, "requests.jsonl"), "a") as log:
            log.write(json.dumps({"path": self.path, "parts": parts}) + "\n")
        name = "batch" if self.path.startswith("/v1/ocr/batch") else "single"
        try:
            with open(os.path.join(DIR, name), "rb") as f:
                status_line, _, reply = f.read().partition(b"\n")
            code, _, reason = status_line.decode().partition(" ")
            code = int(code)
        except FileNotFoundError:
            code, reason, reply = 503, "Service Unavailable", b"busy"
        self.send_response(code, reason)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
server.serve_forever()
