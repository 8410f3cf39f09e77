"""A push server on loopback for the push channel's peer tests.

It speaks TLS (--cert, --key) on 127.0.0.1 on a port the system picks and prints "PORT <n>".
Frames in both directions are a 2-byte big-endian length and that many bytes of text. Every
frame the client sends is printed as "FRAME <length> <hex of the whole frame> <text>", and the
end of the client's connection as "CLOSED". The first frame is taken as the push login and
answered with {"error_code": --login-status, "result": {"token": "push-token"}}; then the
--scenario runs:

  silent      send nothing (the client's heartbeats are printed)
  message     one message {"id":17,...}
  split       one message {"id":21,...} written in three pieces with pauses between them
  big         one message of 60000 bytes {"id":18,...}
  garbage     a frame of 65535 bytes that is not JSON, an empty frame, a message without
              "id", then {"id":19,...}
  pair        two messages {"id":31,...} and {"id":32,...} in one write
  break       close the connection 300 ms after the login reply
  lines       each line of the file --lines as one frame (blank lines skipped), all in one
              write, so that they arrive within the same second
  stream      the lines of --lines one frame at a time, one every 20 ms, round and round until
              the connection ends (a client that goes away while notices keep coming)

It handles one client connection and exits when that connection ends or after --lifetime
seconds. Only the standard library is used.
"""
import argparse
import json
import select
import socket
import ssl
import struct
import sys
import time


def frame(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return struct.pack(">H", len(data)) + data


def message(ident, note):
    return json.dumps({"id": ident, "params": {"msg": note}}, separators=(",", ":"))


def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def scenario_actions(name, lines_path=None, lifetime=60.0):
    """(seconds after the login reply, bytes to send, or None to close the connection)."""
    if name == "lines":
        with open(lines_path, encoding="utf-8") as source:
            lines = [line.rstrip("\n") for line in source if line.strip()]
        return [(0.2, b"".join(frame(line) for line in lines))] if lines else []
    if name == "stream":
        with open(lines_path, encoding="utf-8") as source:
            lines = [line.rstrip("\n") for line in source if line.strip()]
        count = int(lifetime / 0.02) if lines else 0
        return [(0.2 + 0.02 * i, frame(lines[i % len(lines)])) for i in range(count)]
    if name == "message":
        return [(0.2, frame(message(17, "hello")))]
    if name == "split":
        data = frame(message(21, "in pieces"))
        return [(0.2, data[:1]), (0.35, data[1:9]), (0.5, data[9:])]
    if name == "big":
        head = {"id": 18, "params": {"msg": "big"}, "pad": ""}
        base = len(json.dumps(head, separators=(",", ":")))
        head["pad"] = "p" * (60000 - base)
        text = json.dumps(head, separators=(",", ":"))
        assert len(text) == 60000
        return [(0.2, frame(text))]
    if name == "garbage":
        return [
            (0.2, frame(b"\x01not json" + b"g" * (65535 - 9))),
            (0.2, frame(b"")),
            (0.2, frame(json.dumps({"params": {"msg": "no id"}}))),
            (0.2, frame(message(19, "after garbage"))),
        ]
    if name == "pair":
        return [(0.2, frame(message(31, "first")) + frame(message(32, "second")))]
    if name == "break":
        return [(0.3, None)]
    return []


class Channel:
    """One TLS connection, stepped from one thread: reads with select, writes whole."""

    def __init__(self, conn):
        self.conn = conn
        self.conn.setblocking(False)
        self.pending = b""

    def send(self, data):
        view = memoryview(data)
        while view:
            try:
                sent = self.conn.send(view)
                view = view[sent:]
            except ssl.SSLWantWriteError:
                select.select([], [self.conn], [], 0.05)
            except ssl.SSLWantReadError:
                select.select([self.conn], [], [], 0.05)

    def receive(self, timeout):
        """Bytes, b"" when nothing came in time, None when the client closed."""
        if not self.conn.pending():
            readable, _, _ = select.select([self.conn], [], [], timeout)
            if not readable:
                return b""
        try:
            data = self.conn.recv(65536)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            return b""
        except (OSError, ssl.SSLError):
            return None
        return data if data else None

    def frames(self, data):
        self.pending += data
        out = []
        while len(self.pending) >= 2:
            (length,) = struct.unpack(">H", self.pending[:2])
            if len(self.pending) < 2 + length:
                break
            out.append(self.pending[: 2 + length])
            self.pending = self.pending[2 + length :]
        return out


def run(conn, args):
    channel = Channel(conn)
    deadline = time.monotonic() + args.lifetime
    login_at = None
    actions = scenario_actions(args.scenario, args.lines, args.lifetime)
    while time.monotonic() < deadline:
        data = channel.receive(0.02)
        if data is None:
            report("CLOSED")
            return
        for whole in channel.frames(data):
            text = whole[2:].decode("utf-8", "replace")
            report(f"FRAME {len(whole) - 2} {whole.hex()} {text}")
            if login_at is None:
                reply = {"error_code": args.login_status, "result": {"token": "push-token"}}
                channel.send(frame(json.dumps(reply, separators=(",", ":"))))
                login_at = time.monotonic()
        while login_at is not None and actions and time.monotonic() - login_at >= actions[0][0]:
            _, payload = actions.pop(0)
            if payload is None:
                conn.close()
                report("BROKEN")
                return
            try:
                channel.send(payload)
            except (OSError, ssl.SSLError):
                # The client went away while frames were still coming.
                report("CLOSED")
                return
            report(f"SENT {len(payload)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--scenario", default="silent")
    parser.add_argument("--login-status", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=60.0)
    parser.add_argument("--lines", help="file of the frames of the lines and stream scenarios")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(args.lifetime)
    report(f"PORT {listener.getsockname()[1]}")
    try:
        raw, _ = listener.accept()
    except socket.timeout:
        return
    raw.settimeout(10)
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError) as error:
        report(f"HANDSHAKE-FAILED {error}")
        return
    report("HANDSHAKE")
    run(conn, args)


if __name__ == "__main__":
    main()
