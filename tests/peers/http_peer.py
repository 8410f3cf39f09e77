"""A scripted HTTP/1.1 server on loopback for the HTTP client's peer tests.

It listens on 127.0.0.1 on a port the system picks and prints "PORT <n>". With --tls it
speaks TLS (printing "SNI <name>" for each server name seen and "HANDSHAKE" for each completed
handshake). It exits by itself after --lifetime seconds. Only the standard library is used.

Routes (the query gives the numbers):
  /echo                 200 whose body is the raw request (head and body) as received
  /big?n=N              200 with Content-Length N and the byte pattern (i * 7 + 3) % 251
  /upload               200 whose body is "<length> <md5 hex>" of the request body
  /chunked?split=K      a fixed chunked response written in two pieces cut at byte K
  /close                200 without length, the body in three pieces, then the close
  /redirect?to=X        302 to X;  /redirect-nolocation: 302 without Location
  /long-header?name=H&n=N
                        200 "long" with header H holding N letters (a to z, over and over)
  /loop                 302 to /loop, for ever
  /status?code=N        status N with a short body; &location=X adds that Location
  /auth                 Digest (qop auth, opaque) for user "admin" and --password, checked
                        over the scrambled password (--key, --alphabet); 200 "ok <auth>"
                        or 401 "mismatch expected=<response>"
  /auth-never           always 401 with a challenge
  /range                206 "bytes 0-99/1000"
  /files/NAME           the file NAME of --root with Content-Length
  /range-only?n=N       206 with "Content-Range: bytes 0-(N-1)/N" and no Content-Length, the
                        byte pattern, then the close
  /secret/NAME?id=K     the file NAME of --root with "secret-key-id: K"
  /snap/NAME            a cloud snapshot: HEAD answers the head of the file NAME of --root
                        (its Content-Length, no body), 302 to X with &to=X, and adds
                        "X-Secret-Key-Id: K" with &id=K; GET answers the file. Every request
                        is appended to --root's requests.log as "<method> <target>", its
                        header lines and an empty line
  /huge-length          200 declaring Content-Length 2147483648, a few bytes, then the close
  /hostile/chunk?size=S a chunked head, then the size line S and some data
  /hostile/headers      a status line and then header lines without end (about 10 MB)
  /hostile/endless      a head without length and a body without end
  /stream-record?status=N
                        a body streamed without a usable length: every byte received is
                        appended to --root's streamed.bin until the client closes; with a
                        status, that status is answered at once after the head
  /piece/NAME?fail=N&status=S&cut=K
                        a piece of a cloud recording: the file NAME of --root, the Range
                        "bytes=A-[B]" honoured (206); the first N requests of NAME are answered
                        with status S (default 503); with cut, the first answer with the file
                        ends the connection after K body bytes. Every request of NAME is appended to
                        --root's pieces.log as "<NAME> <Range header or ->"
"""
import argparse
import hashlib
import os
import random
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import digest_reference  # noqa: E402

ARGS = None
# Nonces handed out, across connections: a client may retry on a new connection.
NONCES = set()
# Requests seen per piece name, across connections.
PIECE_COUNTS = {}
PIECE_LOCK = threading.Lock()


def pattern(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


def send_all(conn, data):
    conn.sendall(data)


def response(status, body=b"", headers=None, length=True):
    head = [f"HTTP/1.1 {status}"]
    for name, value in (headers or []):
        head.append(f"{name}: {value}")
    if length:
        head.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


def read_request(conn, pending):
    """The raw head, the parsed pieces and the body of the next request, or None at close."""
    while b"\r\n\r\n" not in pending[0]:
        data = conn.recv(65536)
        if not data:
            return None
        pending[0] += data
    head, _, rest = pending[0].partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or "0")
    if length < 0:
        length = 0
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            return None
        rest += data
    body, pending[0] = rest[:length], rest[length:]
    return head + b"\r\n\r\n", method, target, headers, body


CHUNKED_BODY = [b"Hello, ", b"chunked ", b"world of " * 30, b"!"]


def chunked_wire():
    out = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    for part in CHUNKED_BODY:
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    return out + b"0\r\n\r\n"


def challenge(nonce):
    return ("Digest realm=\"zorva\", qop=\"auth\", nonce=\"%s\", opaque=\"5ccc069c\""
            % nonce)


def handle(conn, method, target, headers, raw, body, state):
    url = urllib.parse.urlsplit(target)
    query = dict(urllib.parse.parse_qsl(url.query))
    path = url.path
    keep = headers.get("connection", "").lower() == "keep-alive"
    conn_header = [("Connection", "keep-alive" if keep else "close")]
    if path == "/echo":
        send_all(conn, response("200 OK", raw + body, conn_header))
    elif path == "/big":
        data = pattern(int(query.get("n", "0")))
        send_all(conn, response("200 OK", b"", conn_header + [("Content-Length", len(data))],
                                length=False))
        for i in range(0, len(data), 65536):
            send_all(conn, data[i:i + 65536])
    elif path == "/upload":
        text = b"%d %s" % (len(body), hashlib.md5(body).hexdigest().encode())
        send_all(conn, response("200 OK", text, conn_header))
    elif path == "/chunked":
        wire = chunked_wire()
        split = int(query.get("split", "0"))
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        send_all(conn, wire[:split])
        time.sleep(0.003)
        send_all(conn, wire[split:])
    elif path == "/close":
        send_all(conn, b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst ")
        time.sleep(0.05)
        send_all(conn, b"second ")
        time.sleep(0.05)
        send_all(conn, b"third")
        return False
    elif path == "/redirect":
        send_all(conn, response("302 Found", b"moved", conn_header + [("Location", query["to"])]))
    elif path == "/redirect-nolocation":
        send_all(conn, response("302 Found", b"", conn_header))
    elif path == "/long-header":
        value = "".join(chr(ord("a") + i % 26) for i in range(int(query.get("n", "0"))))
        send_all(conn, response("200 OK", b"long", conn_header + [(query["name"], value)]))
    elif path == "/status":
        extra = [("Location", query["location"])] if "location" in query else []
        send_all(conn, response(f"{int(query['code'])} Status", b"status body",
                                conn_header + extra))
    elif path == "/loop":
        print("LOOP", flush=True)
        send_all(conn, response("302 Found", b"", conn_header + [("Location", "/loop")]))
    elif path in ("/auth", "/auth-never"):
        given = headers.get("authorization")
        if path == "/auth" and given:
            fields = digest_reference.parse_authorization(given)
            password = digest_reference.scramble(ARGS.password, ARGS.key, ARGS.alphabet)
            expected = digest_reference.digest_response(
                "admin", "zorva", password,
                fields.get("nonce", ""), method, url.path,
                qop=fields.get("qop"), nc=fields.get("nc", ""), cnonce=fields.get("cnonce", ""))
            ok = (fields.get("response") == expected and fields.get("username") == "admin"
                  and fields.get("qop") == "auth" and fields.get("nc") == "00000001"
                  and fields.get("nonce") in NONCES
                  and fields.get("opaque") == "5ccc069c" and fields.get("uri") == url.path)
            if ok:
                send_all(conn, response("200 OK", b"ok " + given.encode(), conn_header))
                return keep
            text = ("mismatch expected=%s" % expected).encode()
            send_all(conn, response("401 Unauthorized", text, conn_header +
                                    [("WWW-Authenticate", challenge(fields.get("nonce", "")))]))
            return keep
        nonce = "%032x" % random.getrandbits(128)
        NONCES.add(nonce)
        send_all(conn, response("401 Unauthorized", b"login first", conn_header +
                                [("WWW-Authenticate", challenge(nonce))]))
    elif path == "/range":
        send_all(conn, response("206 Partial Content", pattern(100), conn_header + [
            ("Accept-Ranges", "bytes"), ("Content-Range", "bytes 0-99/1000")]))
    elif path == "/range-only":
        n = int(query.get("n", "0"))
        send_all(conn, b"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\n"
                 + b"Content-Range: bytes 0-%d/%d\r\n\r\n" % (n - 1, n) + pattern(n))
        return False
    elif path.startswith("/snap/"):
        with open(os.path.join(ARGS.root, "requests.log"), "ab") as log:
            log.write(raw.split(b"\r\n\r\n")[0] + b"\r\n\r\n")
        name = os.path.basename(path[len("/snap/"):])
        with open(os.path.join(ARGS.root, name), "rb") as f:
            data = f.read()
        if method == "HEAD":
            extra = [("X-Secret-Key-Id", query["id"])] if "id" in query else []
            if "to" in query:
                send_all(conn, response("302 Found", b"", conn_header + extra +
                                        [("Location", query["to"])]))
            else:
                send_all(conn, response("200 OK", b"", conn_header + extra + [
                    ("Content-Length", len(data))], length=False))
        else:
            send_all(conn, response("200 OK", data, conn_header))
    elif path == "/huge-length":
        send_all(conn, b"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n"
                 b"Connection: close\r\n\r\n" + b"j" * 64)
        return False
    elif path.startswith("/secret/"):
        name = os.path.basename(path[len("/secret/"):])
        with open(os.path.join(ARGS.root, name), "rb") as f:
            data = f.read()
        send_all(conn, response("200 OK", data, conn_header + [("secret-key-id", query["id"])]))
    elif path.startswith("/piece/"):
        return piece(conn, path, query, headers, conn_header, keep)
    elif path.startswith("/files/"):
        name = os.path.basename(path[len("/files/"):])
        with open(os.path.join(ARGS.root, name), "rb") as f:
            data = f.read()
        send_all(conn, response("200 OK", data, conn_header))
    elif path == "/hostile/chunk":
        send_all(conn, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 + query["size"].encode() + b"\r\n" + b"x" * 64)
        time.sleep(2)
        return False
    elif path == "/hostile/headers":
        send_all(conn, b"HTTP/1.1 200 OK\r\n")
        line = b"X-Filler: " + b"h" * 1000 + b"\r\n"
        for _ in range(10 * 1024):
            send_all(conn, line)
        return False
    elif path == "/hostile/endless":
        send_all(conn, b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
        block = b"e" * 65536
        while True:
            send_all(conn, block)
    else:
        send_all(conn, response("404 Not Found", b"", conn_header))
    return keep


def piece(conn, path, query, headers, conn_header, keep):
    name = os.path.basename(path[len("/piece/"):])
    byte_range = headers.get("range", "-")
    with PIECE_LOCK:
        with open(os.path.join(ARGS.root, "pieces.log"), "a") as log:
            log.write("%s %s\n" % (name, byte_range))
        seen = PIECE_COUNTS.get(name, 0)
        PIECE_COUNTS[name] = seen + 1
    if seen < int(query.get("fail", "0")):
        send_all(conn, response("%d Scripted" % int(query.get("status", "503")), b"refused",
                                conn_header))
        return keep
    with open(os.path.join(ARGS.root, name), "rb") as f:
        data = f.read()
    status, extra, first, last = "200 OK", [], 0, len(data) - 1
    if byte_range.startswith("bytes="):
        a, _, b = byte_range[len("bytes="):].partition("-")
        first = int(a)
        last = min(int(b), len(data) - 1) if b else len(data) - 1
        status = "206 Partial Content"
        extra = [("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))]
    body = data[first:last + 1]
    wire = response(status, body, conn_header + extra)
    cut = int(query.get("cut", "-1"))
    if seen == int(query.get("fail", "0")) and 0 <= cut < len(body):
        send_all(conn, wire[:len(wire) - len(body) + cut])
        return False
    send_all(conn, wire)
    return keep


def record_stream(conn, target, first):
    """Appends the streamed body to streamed.bin as it arrives, until the peer closes."""
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(target).query))
    status = query.get("status")
    if status:
        send_all(conn, response("%s Refused" % status, b"", [("Connection", "close")]))
    with open(os.path.join(ARGS.root, "streamed.bin"), "ab") as out:
        data = first
        while True:
            out.write(data)
            out.flush()
            data = conn.recv(65536)
            if not data:
                break


def serve_connection(conn):
    state = {}
    pending = [b""]
    try:
        conn.settimeout(30)
        print("HANDSHAKE" if ARGS.tls else "CONN", flush=True)
        while True:
            request = read_request(conn, pending)
            if request is None:
                break
            raw, method, target, headers, body = request
            if urllib.parse.urlsplit(target).path == "/stream-record":
                record_stream(conn, target, pending[0])
                break
            if not handle(conn, method, target, headers, raw, body, state):
                break
    except (OSError, ValueError, KeyError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--root", default=".")
    parser.add_argument("--password", default="")
    parser.add_argument("--key", default="")
    parser.add_argument("--alphabet", default="")
    parser.add_argument("--lifetime", type=float, default=120)
    parser.add_argument("--silent", action="store_true",
                        help="accept connections and never answer")
    ARGS = parser.parse_args()

    threading.Timer(ARGS.lifetime, lambda: os._exit(0)).start()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    context = None
    if ARGS.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls[0], ARGS.tls[1])

        def on_name(sock, name, ctx):
            print("SNI %s" % name, flush=True)

        context.sni_callback = on_name
    print("PORT %d" % listener.getsockname()[1], flush=True)
    held = []
    while True:
        conn, _ = listener.accept()
        if ARGS.silent:
            held.append(conn)
            continue
        if context is not None:
            def wrap_and_serve(raw=conn):
                try:
                    raw.settimeout(30)
                    tls = context.wrap_socket(raw, server_side=True)
                except (OSError, ssl.SSLError):
                    raw.close()
                    return
                serve_connection(tls)
            threading.Thread(target=wrap_and_serve, daemon=True).start()
        else:
            threading.Thread(target=serve_connection, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
