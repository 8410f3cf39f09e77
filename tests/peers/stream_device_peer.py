"""A scripted media-service device on loopback for the stream links' peer tests.

It listens on 127.0.0.1 on a port the system picks, prints "PORT <n>", takes one connection and
runs the steps of the JSON script (--script) on it, writing every byte it receives to --record
as it arrives. Only the standard library is used.

Steps (a list of objects, run in order):
  {"expect": "text"}       read until the text appears after the point of the last match
  {"send": "text"}         send the text; "{seq}" and "{cseq}" become the last "seq":N and
                           "CSeq: N" received, "{len:...}" nothing (see "json")
  {"send_hex": "00ff"}     send raw bytes
  {"send_file": "path"}    send a file's bytes
  {"pieces": ["a", "b"], "delay": ms}
                           send texts (latin-1) one by one with a pause between them
  {"pieces": ["a", "b"], "gate": "path"}
                           send texts one by one, each after the first once the file "path"
                           exists (the test makes it when it has seen the client take the
                           piece before), so that they reach the client in separate receives
                           however late it reads; at most 60 s each
  {"rtsp_json": {...}, "session": n, "sequence": n}
                           an RTSP 200 head with a JSON body {"type":"response","seq":<seq>,
                           "params":...}; with "notification" the body is a notification
  {"part_json": {...}, "boundary": "b", "session": n, "sequence": n}
                           a multipart JSON part of the HTTP stream form
  {"part_media_file": "path", "boundary": "b", "session": n, "encrypted": 1, "type": "t",
   "sequence": n}          a multipart media part with the file's bytes
  {"sleep": ms}
  {"close": true}          close the connection and stop
After the last step it keeps reading until the client closes (at most 20 s).
"""
import argparse
import json
import os
import re
import socket
import sys
import time


class Device:
    def __init__(self, conn, record):
        self.conn = conn
        self.record = record
        self.received = b""
        self.cursor = 0

    def read_some(self, timeout):
        self.conn.settimeout(timeout)
        try:
            data = self.conn.recv(65536)
        except socket.timeout:
            return True
        except OSError:
            return False
        if not data:
            return False
        self.received += data
        self.record.write(data)
        self.record.flush()
        return True

    def expect(self, text):
        needle = text.encode("latin-1")
        deadline = time.time() + 20
        while True:
            at = self.received.find(needle, self.cursor)
            if at >= 0:
                self.cursor = at + len(needle)
                return True
            if time.time() > deadline or not self.read_some(0.2):
                return False

    def last(self, pattern):
        found = re.findall(pattern, self.received)
        return found[-1].decode() if found else "0"

    def fill(self, text):
        text = text.replace("{seq}", self.last(rb'"seq":(\d+)'))
        return text.replace("{cseq}", self.last(rb"CSeq: (\d+)"))

    def send(self, data):
        self.conn.sendall(data)


def json_body(step, device):
    if "notification" in step:
        return json.dumps({"type": "notification", "params": step["notification"]},
                          separators=(",", ":"))
    body = json.dumps({"type": "response", "seq": 0, "params": step.get("rtsp_json",
                      step.get("part_json"))}, separators=(",", ":"))
    return body.replace('"seq":0', '"seq":' + device.last(rb'"seq":(\d+)'), 1)


def wait_for_file(path, seconds):
    deadline = time.time() + seconds
    while not os.path.exists(path):
        if time.time() > deadline:
            return False
        time.sleep(0.01)
    return True


def run(device, steps):
    for step in steps:
        if "expect" in step:
            if not device.expect(step["expect"]):
                print("EXPECT failed: " + step["expect"], flush=True)
                return
        elif "send" in step:
            device.send(device.fill(step["send"]).encode("latin-1"))
        elif "send_hex" in step:
            device.send(bytes.fromhex(step["send_hex"]))
        elif "send_file" in step:
            with open(step["send_file"], "rb") as f:
                device.send(f.read())
        elif "pieces" in step and "gate" in step:
            for i, piece in enumerate(step["pieces"]):
                if i > 0 and not wait_for_file(step["gate"], 60):
                    print("GATE timed out: " + step["gate"], flush=True)
                    return
                device.send(piece.encode("latin-1"))
        elif "pieces" in step:
            for piece in step["pieces"]:
                device.send(piece.encode("latin-1"))
                time.sleep(step.get("delay", 50) / 1000.0)
        elif "rtsp_json" in step or ("notification" in step and "boundary" not in step):
            body = json_body(step, device).encode()
            head = "RTSP/1.0 200 OK\r\nCSeq: %s\r\nContent-Type: application/json\r\n" \
                   "Content-Length: %d\r\n" % (device.last(rb"CSeq: (\d+)"), len(body))
            if "session" in step:
                head += "X-Session-Id: %d\r\n" % step["session"]
            if "sequence" in step:
                head += "X-Data-Sequence: %d\r\n" % step["sequence"]
            device.send(head.encode() + b"\r\n" + body)
        elif "part_json" in step or "notification" in step:
            body = json_body(step, device).encode()
            head = "--%s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n" % (
                step["boundary"], len(body))
            if "session" in step:
                head += "X-Session-Id: %d\r\n" % step["session"]
            device.send(head.encode() + b"\r\n" + body + b"\r\n")
        elif "part_media_file" in step:
            with open(step["part_media_file"], "rb") as f:
                body = f.read()
            head = "--%s\r\nContent-Type: %s\r\nContent-Length: %d\r\n" % (
                step["boundary"], step.get("type", "video/mp2t"), len(body))
            if "session" in step:
                head += "X-Session-Id: %d\r\n" % step["session"]
            if "sequence" in step:
                head += "X-Data-Sequence: %d\r\n" % step["sequence"]
            if step.get("encrypted"):
                head += "X-If-Encrypt: 1\r\n"
            device.send(head.encode() + b"\r\n" + body + b"\r\n")
        elif "sleep" in step:
            time.sleep(step["sleep"] / 1000.0)
        elif "close" in step:
            return
    deadline = time.time() + 20
    while time.time() < deadline and device.read_some(0.2):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    args = parser.parse_args()
    with open(args.script) as f:
        steps = json.load(f)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print("PORT %d" % server.getsockname()[1], flush=True)
    server.settimeout(30)
    try:
        conn, _ = server.accept()
    except socket.timeout:
        return 1
    with open(args.record, "wb") as record:
        run(Device(conn, record), steps)
    conn.close()
    print("DONE", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
