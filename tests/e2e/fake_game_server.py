#!/usr/bin/python3
"""A stand-in for the CorvidSMP server in whole-run tests.

Usage: fake_game_server.py PORT_FILE LOG_FILE MODE
  MODE "ok":      serves the signature database given by $SIGNATURES_FILE and accepts reports
  MODE "missing": answers 404 to everything
  MODE "tls":     like "ok", over TLS with $CERT_FILE and $KEY_FILE
$ANSWER_DELAY_S, when set, holds every answer back that many seconds (a slow server).
Writes the chosen port to PORT_FILE, and one JSON line per request to LOG_FILE.
"""
import http.server
import json
import os
import ssl
import sys
import time

port_file, log_file, mode = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def record(self, body):
        with open(log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps({
                "method": self.command,
                "path": self.path,
                "user_agent": self.headers.get("User-Agent"),
                "content_type": self.headers.get("Content-Type"),
                "body": body.decode("utf-8", "replace"),
            }, ensure_ascii=False) + "\n")

    def answer(self, status, body, content_type="application/json"):
        time.sleep(float(os.environ.get("ANSWER_DELAY_S", "0")))
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record(b"")
        if mode in ("ok", "tls") and self.path == "/api/ac/signatures":
            with open(os.environ["SIGNATURES_FILE"], encoding="utf-8") as f:
                self.answer(200, f.read())
        else:
            self.answer(404, "nie ma")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(body)
        if mode == "ok" and self.path.startswith("/api/ac/report?pin="):
            self.answer(200, json.dumps({"message": "Raport zapisany pod PIN-em."}))
        else:
            self.answer(404, "nie ma")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if mode == "tls":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.environ["CERT_FILE"], os.environ["KEY_FILE"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
