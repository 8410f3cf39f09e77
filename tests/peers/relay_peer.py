"""The cloud control host and the relay of the relay connection's tests, on loopback over TLS.

It listens on 127.0.0.1 (--host) on a port the system picks (--port), with the certificate and
key given, and
prints "PORT <n>". Each request head (with its body when its Content-Length is below 1 MB) is
printed as one line "REQ <json>" ({"head": ..., "body": ..., "conn": <connection number>,
"at": <seconds of the monotonic clock when it was read>}) and
answered from the script, a JSON file holding a list of entries:
  {"match": "<text in the head>", "reply": "<bytes to send, {port} is the peer's port>",
   "stream": <bytes of a counting pattern to send after the reply> (optional),
   "after": "keep" | "close" | "silent" (optional, default "keep"),
   "delay": <seconds before the reply> (optional),
   "split": <bytes sent first, the rest 0.8 s later> (optional),
   "repeat": true (optional; otherwise an entry is used once),
   "body_match": "<text that must also occur in the body>" (optional)}
A reply's Content-Length header is set to its body's length after {port} went in.
The first unused entry whose "match" occurs in the head answers; a request without one gets no
answer. "close" ends the connection after the reply; "silent" reads on without answering
anything more. The pattern byte i is i % 251; while a stream is written, "SENT <conn> <bytes>"
is printed every 256 KiB that the connection has taken and once at its end. A head with
"Upgrade: websocket" is answered the same way. It exits by itself after --lifetime seconds. Only the standard library is used.
Connections are numbered from 1 in the order they are accepted; "CONN <n>" is printed once a
connection's TLS is up. --hangup N closes connection N
right after its TLS handshake ("HANGUP <n>"); --drop-from N closes every connection from N on
as soon as it is accepted, before any TLS ("DROP <n>"); --slow-tls N holds the N-th TLS handshake
for 1.5 s once its client hello came ("SLOW <n>"; the whole peer waits meanwhile). --keylog FILE appends the TLS secrets in
the key-log format that packet analysers read.
"""
import argparse
import asyncio
import json
import ssl
import sys
import time

SCRIPT = []
STREAM_REPORT = 256 * 1024  # a stream's progress is printed every this many bytes
USED = set()
PORT = [0]
COUNTER = [0]
OPTIONS = {"hangup": 0, "drop_from": 0, "context": None}


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def pick(head, body=""):
    for index, entry in enumerate(SCRIPT):
        if index in USED or entry.get("match", "") not in head:
            continue
        if entry.get("body_match", "") not in body:
            continue
        if not entry.get("repeat"):
            USED.add(index)
        return entry
    return None


def fix_length(reply):
    """A Content-Length header is set to the body's length (after the port went in)."""
    at = reply.find("\r\n\r\n")
    if at < 0 or "content-length:" not in reply[:at].lower():
        return reply
    lines = reply[:at].split("\r\n")
    body = reply[at + 4 :]
    for i, line in enumerate(lines):
        if line.lower().startswith("content-length:"):
            lines[i] = "Content-Length: %d" % len(body.encode("latin-1"))
    return "\r\n".join(lines) + "\r\n\r\n" + body


# A block whose length is a multiple of 251, three times over: any 64 KiB piece of the pattern
# is a view into it, so a stream of any length starts at once and needs no memory of its size.
TILE = memoryview(bytes(i % 251 for i in range(251 * 256)) * 3)


def pattern_pieces(size, piece=65536):
    """The pattern's first `size` bytes, in views of up to `piece` bytes."""
    at = 0
    while at < size:
        n = min(piece, size - at)
        yield TILE[at % 251 : at % 251 + n]
        at += n


def slow_handshake(nth):
    """A hello callback that holds the nth handshake: the client's side stays mid-handshake."""
    seen = [0]

    def callback(_socket, _name, _context):
        seen[0] += 1
        if seen[0] == nth:
            say("SLOW %d" % nth)
            time.sleep(1.5)
        return None

    return callback


async def serve(reader, writer):
    COUNTER[0] += 1
    conn = COUNTER[0]
    if OPTIONS["drop_from"] and conn >= OPTIONS["drop_from"]:
        say("DROP %d" % conn)
        writer.transport.abort()
        return
    if OPTIONS["context"] is not None:
        try:
            await writer.start_tls(OPTIONS["context"])
        except (ConnectionError, ssl.SSLError, OSError):
            writer.transport.abort()
            return
    say("CONN %d" % conn)
    if conn == OPTIONS["hangup"]:
        say("HANGUP %d" % conn)
        writer.close()
        return
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            text = head.decode("latin-1")
            length = 0
            for line in text.split("\r\n"):
                if line.lower().startswith("content-length:"):
                    try:
                        length = int(line.split(":", 1)[1].strip())
                    except ValueError:
                        length = 0
            body = b""
            if 0 < length < 1000000:
                body = await reader.readexactly(length)
            say("REQ " + json.dumps({"head": text, "body": body.decode("latin-1"), "conn": conn,
                                     "at": time.monotonic()}))
            entry = pick(text, body.decode("latin-1"))
            if entry is None:
                continue
            if entry.get("delay"):
                await asyncio.sleep(entry["delay"])
            reply = entry.get("reply", "").replace("{port}", str(PORT[0]))
            reply = fix_length(reply).encode("latin-1")
            split = entry.get("split")
            if split:
                writer.write(reply[:split])
                await writer.drain()
                await asyncio.sleep(0.8)
                writer.write(reply[split:])
            else:
                writer.write(reply)
            stream = entry.get("stream", 0)
            if stream:
                sent = 0
                for piece in pattern_pieces(stream):
                    writer.write(piece)
                    await writer.drain()
                    sent += len(piece)
                    if sent % STREAM_REPORT == 0 or sent == stream:
                        say("SENT %d %d" % (conn, sent))
            await writer.drain()
            after = entry.get("after", "keep")
            if after == "close":
                break
            if after == "silent":
                while await reader.read(65536):
                    pass
                break
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, asyncio.LimitOverrunError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    parser.add_argument("--hangup", type=int, default=0)
    parser.add_argument("--drop-from", type=int, default=0)
    parser.add_argument("--slow-tls", type=int, default=0)
    parser.add_argument("--keylog", default="")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    with open(args.script) as f:
        SCRIPT.extend(json.load(f))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.keylog:
        context.keylog_filename = args.keylog
    OPTIONS["hangup"] = args.hangup
    OPTIONS["drop_from"] = args.drop_from
    if args.slow_tls:
        context.sni_callback = slow_handshake(args.slow_tls)
    listen_context = context
    if args.hangup or args.drop_from:
        # Connections are taken plain and given TLS one by one, so that some can end first.
        OPTIONS["context"] = context
        listen_context = None
    server = await asyncio.start_server(serve, args.host, args.port, ssl=listen_context,
                                        limit=1 << 20)
    PORT[0] = server.sockets[0].getsockname()[1]
    say("PORT %d" % PORT[0])
    await asyncio.sleep(args.lifetime)


if __name__ == "__main__":
    asyncio.run(main())
