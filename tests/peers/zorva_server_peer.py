"""A management server on loopback for the management client's peer tests.

It speaks HTTPS (http.server over ssl, keep-alive) with the certificate and key given, listens
on 127.0.0.1 on a port the system picks and prints "PORT <n>". Every POST prints one line
"REQ <json>" with the path, the headers the client sent (null when absent) and the body, then is
answered from the script: a JSON file holding a list of replies
  {"path": "/vurn/...", "contains": "<text in the body>" (optional),
   "body": "<reply text>", "headers": [["Set-Cookie", "abc; Path=/"]] (optional),
   "action": "reply" | "close" | "hang" (optional; "close" ends the connection without a
              reply, "hang" holds the request unanswered until the client closes the
              connection or the peer's lifetime ends),
   "repeat": true (optional; otherwise a reply is used once),
   "delay_ms": 20 (optional; the reply is held that long before it is sent),
   "status": 404 (optional; the HTTP status of the reply, 200 when absent)}
Each "REQ" line also carries "inflight": the number of requests being answered at that moment,
this one included.
The first unused reply whose path equals the request's and whose "contains" text occurs in the
body answers; without one the answer is {"error_code":0,"result":{}}. It exits by itself after
--lifetime seconds. Only the standard library is used.
"""
import argparse
import json
import os
import select
import ssl
import sys
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler

# The shared module is read from the source tree, which stays free of compiled caches.
sys.dont_write_bytecode = True
import peerlib  # noqa: E402

LOCK = threading.Lock()
SCRIPT = []
USED = set()
INFLIGHT = [0]
FORWARD = []
HEADERS = ["Cookie", "User-Agent", "Content-Type", "Connection", "Referer", "Host"]


def say(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def pick(path, body):
    with LOCK:
        for index, entry in enumerate(SCRIPT):
            if index in USED or entry.get("path") != path:
                continue
            if entry.get("contains", "") not in body:
                continue
            if not entry.get("repeat"):
                USED.add(index)
            return entry
    return None


def forwarded(body):
    request = urllib.request.Request(FORWARD[1], data=body.encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return {"body": reply.read().decode("utf-8", "replace")}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace")
        with LOCK:
            INFLIGHT[0] += 1
            inflight = INFLIGHT[0]
        try:
            self.answer(body, inflight)
        finally:
            with LOCK:
                INFLIGHT[0] -= 1

    def answer(self, body, inflight):
        seen = {"path": self.path, "body": body, "method": self.command, "inflight": inflight}
        for name in HEADERS:
            seen[name] = self.headers.get(name)
        say("REQ " + json.dumps(seen))
        entry = pick(self.path, body)
        if entry is None and FORWARD and self.path.split("?")[0].startswith(FORWARD[0]):
            entry = forwarded(body)
        if entry is None:
            entry = {"body": json.dumps({"error_code": 0, "result": {}})}
        if entry.get("delay_ms"):
            time.sleep(float(entry["delay_ms"]) / 1000.0)
        if entry.get("action") == "close":
            self.close_connection = True
            return
        if entry.get("action") == "hang":
            self.close_connection = True
            self.hang()
            return
        data = entry.get("body", "").encode()
        self.send_response(int(entry.get("status", 200)))
        self.send_header("Content-Type", "application/json;charset=UTF-8")
        self.send_header("Content-Length", str(len(data)))
        for name, value in entry.get("headers", []):
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)


    def hang(self):
        # Waits for the client to go away: a readable socket that yields nothing (or fails) is
        # a closed connection. The thread is a daemon, so the lifetime's exit ends it too.
        while True:
            try:
                readable, _, _ = select.select([self.connection], [], [], 1.0)
                if readable and not self.connection.recv(1):
                    return
            except (OSError, ssl.SSLError):
                return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--lifetime", type=float, default=240)
    parser.add_argument("--forward", nargs=2, metavar=("PATH", "URL"))
    # A fixed port: a test starts the server again on the same address with another certificate.
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    if args.forward:
        FORWARD.extend(args.forward)
    with open(args.script, encoding="utf-8") as handle:
        SCRIPT.extend(json.load(handle))
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server = peerlib.https_server(Handler, args.tls[0], args.tls[1], args.port)
    say("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
