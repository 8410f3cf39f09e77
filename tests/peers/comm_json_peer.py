"""A JSON service on loopback for the comm engine's peer tests.

It listens on 127.0.0.1 on a port the system picks and prints "PORT <n>". Modes:
  (default)         HTTP/1.1 with keep-alive (http.server), POST bodies are JSON requests
  --tls CERT KEY    the same over TLS
  --tcp             bare JSON objects over TCP, one reply per request object
Each connection prints "CONN" when it opens and "CLOSED" when it ends; each request prints one
line "REQ <json>" with its path, Cookie header and body. It exits by itself after --lifetime
seconds (--quiet: only the port is printed). Only the standard library is used.

POST to a path starting with "/upload" answers {"error_code":0} and prints "UPLOAD <json>" with
the Content-Type and body length. Replies by request:
  device form {"method": ..., "<module>": {...}}:
    login                          {"error_code":0,"stok":"tok<N>"} (N counts logins)
    forward                        {"error_code":0,"content":"<inner device reply>"}
    system.note (percent-decoded):
      ok       {"error_code":0,"system":{"level":"42"}}
      notjson  a text that is not JSON
      unauth   {"error_code":-40401,"data":{"code":3,"time":60,"max_time":300}}
      hang     no reply until the client closes the connection
      close    the connection closes without a reply
      slow     the ok reply after 0.3 s
      deny     401 with a Digest challenge and the body {"error_code":-40210}
      split    (TCP) the ok reply written in three pieces
  cloud form {"method": m, "params": {...}}:
    login         {"error_code":0,"result":{"token":"cloudtok"}} with a Set-Cookie header
    passthrough   {"error_code":0,"result":{"responseData":<inner device reply object>}}
    params.timespan "hang": no reply
    otherwise     {"error_code":0,"result":{"total":7}}
  media data {"method": ..., "getmediadata": {"size": N}} (with --tcp):
    {"error_code":0,"getmediadata":{"rem_size":N}}; a second listener (its port printed as
    "MEDIA <n>" before the port line) sends DATA_SIZE bytes of the pattern
    (i * 7 + 3) % 251 to each connection and closes it.
"""
import argparse
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOGINS = [0]
LOCK = threading.Lock()
INNER_REPLY = json.dumps({"error_code": 0, "led": {"config": {"enabled": "on"}}})
OK_REPLY = json.dumps({"error_code": 0, "system": {"level": "42"}})
DATA_SIZE = 300000


def say(text):
    if ARGS.quiet and not text.startswith("PORT"):
        return
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def answer(body):
    """(action, reply text, extra headers); action is "reply", "hang", "close" or "slow"."""
    try:
        request = json.loads(body)
    except ValueError:
        return "reply", json.dumps({"error_code": -1}), []
    method = request.get("method")
    params = request.get("params")
    if isinstance(params, dict):
        if params.get("timespan") == "hang":
            return "hang", "", []
        if method == "login":
            return "reply", json.dumps({"error_code": 0, "result": {"token": "cloudtok"}}), [
                ("Set-Cookie", "SID=cookie42; Path=/; HttpOnly")]
        if method == "passthrough":
            return "reply", json.dumps(
                {"error_code": 0, "result": {"responseData": json.loads(INNER_REPLY)}}), []
        return "reply", json.dumps({"error_code": 0, "result": {"total": 7}}), []
    if "login" in request:
        with LOCK:
            LOGINS[0] += 1
            n = LOGINS[0]
        return "reply", json.dumps({"error_code": 0, "stok": "tok%d" % n}), []
    if isinstance(request.get("getmediadata"), dict):
        size = request["getmediadata"].get("size", DATA_SIZE)
        return "reply", json.dumps({"error_code": 0, "getmediadata": {"rem_size": size}}), []
    if method == "forward":
        return "reply", json.dumps({"error_code": 0, "content": INNER_REPLY}), []
    note = urllib.parse.unquote(str(request.get("system", {}).get("note", "ok")))
    if note == "notjson":
        return "reply", "this is not json", []
    if note == "unauth":
        return "reply", json.dumps(
            {"error_code": -40401, "data": {"code": 3, "time": 60, "max_time": 300}}), []
    if note == "deny":
        return "deny", json.dumps({"error_code": -40210}), []
    if note in ("hang", "close", "slow", "split"):
        return note, OK_REPLY, []
    return "reply", OK_REPLY, []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Head and body go out in separate writes: without this a client's delayed
        # acknowledgement holds the body back for tens of milliseconds.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        say("CONN")

    def finish(self):
        try:
            super().finish()
        finally:
            say("CLOSED")

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace")
        say("REQ " + json.dumps({"path": self.path, "cookie": self.headers.get("Cookie", ""),
                                 "agent": self.headers.get("User-Agent", ""),
                                 "connection": self.headers.get("Connection", ""),
                                 "body": body}))
        if self.path.startswith("/upload"):
            say("UPLOAD " + json.dumps({"type": self.headers.get("Content-Type", ""),
                                        "length": length}))
            action, reply, headers = "reply", json.dumps({"error_code": 0}), []
        else:
            action, reply, headers = answer(body)
        if action == "hang":
            wait_for_close(self.connection)
            self.close_connection = True
            return
        if action == "close":
            self.close_connection = True
            return
        if action == "slow":
            time.sleep(0.3)
        data = reply.encode()
        if action == "deny":
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Digest realm="zorva", nonce="n1", qop="auth"')
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)


class TcpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        say("CONN")
        pending = b""
        try:
            while True:
                data = self.request.recv(65536)
                if not data:
                    break
                pending += data
                while True:
                    end = object_end(pending)
                    if end < 0:
                        break
                    body, pending = pending[:end].decode("utf-8", "replace"), pending[end:]
                    say("REQ " + json.dumps({"path": "", "cookie": "", "body": body}))
                    action, reply, _ = answer(body)
                    if action == "hang":
                        wait_for_close(self.request)
                        return
                    if action == "close":
                        return
                    if action == "split":
                        data = reply.encode()
                        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                        for i in range(0, len(data), 7):
                            self.request.sendall(data[i:i + 7])
                            time.sleep(0.01)
                        continue
                    self.request.sendall(reply.encode())
        except OSError:
            pass
        finally:
            say("CLOSED")


def wait_for_close(conn):
    """Holds the request unanswered until the client closes the connection."""
    try:
        conn.settimeout(None)
        while conn.recv(4096):
            pass
    except (OSError, ValueError):
        pass


def object_end(data):
    """The end of the first brace-balanced object in the bytes, or -1."""
    depth = 0
    seen = False
    for i, byte in enumerate(data):
        if byte == ord("{"):
            depth += 1
            seen = True
        elif byte == ord("}"):
            depth -= 1
            if seen and depth == 0:
                return i + 1
    return -1


class DataHandler(socketserver.BaseRequestHandler):
    def handle(self):
        say("DATACONN")
        data = bytes((i * 7 + 3) % 251 for i in range(DATA_SIZE))
        try:
            self.request.sendall(data)
            time.sleep(0.2)
        except OSError:
            pass


class TcpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class HttpServer(ThreadingHTTPServer):
    daemon_threads = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--tcp", action="store_true")
    parser.add_argument("--lifetime", type=float, default=120)
    parser.add_argument("--quiet", action="store_true", help="print only the port")
    ARGS = parser.parse_args()
    threading.Timer(ARGS.lifetime, lambda: os._exit(0)).start()
    if ARGS.tcp:
        server = TcpServer(("127.0.0.1", 0), TcpHandler)
        data_server = TcpServer(("127.0.0.1", 0), DataHandler)
        threading.Thread(target=data_server.serve_forever, daemon=True).start()
        say("MEDIA %d" % data_server.server_address[1])
    else:
        server = HttpServer(("127.0.0.1", 0), Handler)
        if ARGS.tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(ARGS.tls[0], ARGS.tls[1])
            # The handshake runs on the connection's own thread, so a client that refuses the
            # certificate does not hold up the others.
            server.socket = context.wrap_socket(server.socket, server_side=True,
                                                do_handshake_on_connect=False)
    say("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
