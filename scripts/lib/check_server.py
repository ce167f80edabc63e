#!/usr/bin/env python3
"""The scripted API server of scripts/check-distributions.

usage: check_server.py DIR

Serves the same answers over HTTP and over HTTPS (with DIR/server.pem, DIR/server.key) on
loopback ports of its choosing, written to DIR/ports as "HTTP HTTPS" once both listen:
GET /v1/projects/prj-check/volumes answers a listing of 3 pages (5 volumes each, with
pageToken p1, p2), and every other request the API's 404 error record. Serves until killed.
"""

import http.server
import json
import os
import ssl
import sys
import threading
import urllib.parse

PAGES = 3
PER_PAGE = 5


def page(number):
    items = [{"id": f"vol-{n:04d}", "name": f"data-{n}", "status": {"phase": "ready"},
              "createdAt": "2026-01-02T03:04:05Z"}
             for n in range(number * PER_PAGE, (number + 1) * PER_PAGE)]
    answer = {"items": items}
    if number + 1 < PAGES:
        answer["nextPageToken"] = f"p{number + 1}"
    return answer


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, record):
        body = json.dumps(record).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        token = urllib.parse.parse_qs(split.query).get("pageToken", ["p0"])[0]
        if split.path == "/v1/projects/prj-check/volumes" and token in [f"p{n}" for n in range(PAGES)]:
            self.answer(200, page(int(token[1:])))
            return
        self.answer(404, {"status": 404, "code": "not_found",
                          "detail": f"no such path {split.path}", "requestId": "req-check"})


def serve(server):
    server.serve_forever()


def main():
    folder = sys.argv[1]
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    threading.Thread(target=serve, args=(secure,), daemon=True).start()
    with open(os.path.join(folder, "ports.new"), "w") as f:
        f.write(f"{plain.server_address[1]} {secure.server_address[1]}\n")
    os.rename(os.path.join(folder, "ports.new"), os.path.join(folder, "ports"))
    serve(plain)


if __name__ == "__main__":
    main()
