#!/usr/bin/env python3
"""Serves a paged listing for the listing benchmark.

usage: listing_server.py PORT_FILE [ITEMS] [PAGES] [ANSWER_FILE]

Answers GET /v1/projects/<project>/<kind>?pageSize=200[&pageToken=pN] with page N of ITEMS
generated items (default 100000 over 500 pages; the page size is ITEMS / PAGES). Every page is
built before the server starts, so that serving costs no more than a write. With ANSWER_FILE,
GET /big answers that file's bytes (with a Content-Length). The chosen port is written to
PORT_FILE once the server listens.
"""

import http.server
import json
import sys
import urllib.parse


def build_pages(items, pages):
    per_page = items // pages
    bodies = []
    for p in range(pages):
        page = []
        for i in range(p * per_page, (p + 1) * per_page):
            page.append({
                "id": f"i-{i:08x}",
                "name": f"web-{i}",
                "status": {"phase": "Running" if i % 3 else "Stopped", "ready": True},
                "createdAt": "2025-03-14T09:26:53Z",
                "zone": "eu-central-1a",
                "machineType": "standard-2",
                "labels": {"team": "core", "env": "prod"},
            })
        answer = {"items": page}
        if p + 1 < pages:
            answer["nextPageToken"] = f"p{p + 1}"
        bodies.append(json.dumps(answer).encode())
    return bodies


def main():
    port_file = sys.argv[1]
    items = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    pages = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    bodies = build_pages(items, pages)
    big = open(sys.argv[4], "rb").read() if len(sys.argv) > 4 else None

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body leave in separate writes; without this every page would wait for
        # the client's delayed acknowledgement.
        disable_nagle_algorithm = True

        def do_GET(self):
            split = urllib.parse.urlsplit(self.path)
            if big is not None and split.path == "/big":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(big)))
                self.end_headers()
                self.wfile.write(big)
                return
            query = urllib.parse.parse_qs(split.query)
            token = query.get("pageToken", ["p0"])[0]
            try:
                body = bodies[int(token[1:])]
                status = 200
            except (ValueError, IndexError):
                body, status = b'{"status":400,"code":"bad_token","detail":"bad token"}', 400
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(port_file, "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
