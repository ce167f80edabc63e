#!/usr/bin/env python3
"""Serves a paged listing for the listing benchmark.

usage: listing_server.py [--delay-ms MS] PORT_FILE [ITEMS] [PAGES] [ANSWER_FILE]

Answers GET /v1/projects/<project>/<kind>?pageSize=200[&pageToken=pN] with page N of ITEMS
generated items (default 100000 over 500 pages; the page size is ITEMS / PAGES). Every page is
built before the server starts, so that serving costs no more than a write. With ANSWER_FILE,
GET /big answers that file's bytes, and GET /big-gzip the same bytes gzip-compressed (as APIs
send them) when the request accepts gzip; both with a Content-Length. --delay-ms holds every
answer back that long, as a round trip to a distant server would. The chosen port is written
to PORT_FILE once the server listens.
"""

import argparse
import gzip
import http.server
import json
import time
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
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("port_file")
    parser.add_argument("items", type=int, nargs="?", default=100000)
    parser.add_argument("pages", type=int, nargs="?", default=500)
    parser.add_argument("answer_file", nargs="?")
    args = parser.parse_args()
    port_file, delay = args.port_file, args.delay_ms / 1000
    bodies = build_pages(args.items, args.pages)
    big = open(args.answer_file, "rb").read() if args.answer_file else None
    big_gzip = gzip.compress(big, compresslevel=6) if big is not None else None

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body leave in separate writes; without this every page would wait for
        # the client's delayed acknowledgement.
        disable_nagle_algorithm = True

        def do_GET(self):
            if delay:
                time.sleep(delay)
            split = urllib.parse.urlsplit(self.path)
            if big is not None and split.path in ("/big", "/big-gzip"):
                body, compressed = big, False
                if split.path == "/big-gzip" and "gzip" in self.headers.get("Accept-Encoding", ""):
                    body, compressed = big_gzip, True
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                if compressed:
                    self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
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
