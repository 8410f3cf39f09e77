"""A scripted RTSP server on loopback for the RTSP client's peer tests.

It listens on 127.0.0.1 on a port the system picks and prints "PORT <n>". Every request it
reads is printed as "REQ <method> <uri>", one "HDR <line>" per header line, "BODY <text>" when
it has a body, and "END". Only the standard library is used.

Scenarios (--scenario):
  play          audio (PCMA, trackID=1) and video (H.264, trackID=2); every request answered
                200 with the CSeq it carried; SETUP echoes the Transport and adds server ports
                (UDP) or keeps the interleaved channels; GET_PARAMETER with a body gets a JSON
                reply; over TCP the PLAY reply follows interleaved frames in the same write
  videoonly     as play, with only the video track in the description
  digestonce    as play, but a DESCRIBE without Authorization gets 401 with a Digest challenge
  digestrepeat  every DESCRIBE gets 401 with the same Digest nonce
  status429     DESCRIBE answered 429;  status503: 503;  status406: 406
  silent        reads and prints requests, never answers
  closeonplay   as play, but the connection is closed right after the PLAY reply
  noteardown    as play, but TEARDOWN is never answered
  utcvideo      as videoonly over interleaved TCP; after the PLAY reply, H.264 key frames with
                the UTC header extension (profile 1, microseconds), one every half second of
                UTC from --utc-start and every 20 ms of real time, until TEARDOWN or 60 frames
The Digest answers of digestonce are checked for --user and --password ("DIGEST ok"/"bad").
"""
import argparse
import hashlib
import os
import socket
import struct
import sys
import threading

SDP_AUDIO = "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=1\r\n"
SDP_VIDEO = ("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
             "a=fmtp:96 packetization-mode=1\r\na=control:trackID=2\r\n")
LOCK = threading.Lock()


def log(lines):
    with LOCK:
        sys.stdout.write("".join(line + "\n" for line in lines))
        sys.stdout.flush()


def read_request(conn, pending):
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            return None, pending
        pending += data
    head, rest = pending.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            return None, pending
        rest += data
    body, rest = rest[:length], rest[length:]
    method, uri = (lines[0].split(" ") + ["", ""])[:2]
    out = ["REQ %s %s" % (method, uri)] + ["HDR " + line for line in lines[1:]]
    if body:
        out.append("BODY " + body.decode("latin-1"))
    out.append("END")
    log(out)
    return (method, uri, headers, body), rest


def check_digest(value, method, args):
    """'ok' when the Digest answer is right for --user and --password, else 'bad'."""
    if not value.startswith("Digest "):
        return "bad"
    fields = {}
    for part in value[7:].split(","):
        name, _, text = part.strip().partition("=")
        fields[name] = text.strip('"')
    md5 = lambda text: hashlib.md5(text.encode()).hexdigest()  # noqa: E731
    ha1 = md5("%s:%s:%s" % (args.user, fields.get("realm", ""), args.password))
    ha2 = md5("%s:%s" % (method, fields.get("uri", "")))
    expected = md5("%s:%s:%s" % (ha1, fields.get("nonce", ""), ha2))
    good = (fields.get("username") == args.user and fields.get("nonce") == "0123456789abcdef"
            and fields.get("response") == expected)
    return "ok" if good else "bad"


def reply(code, reason, cseq, extra=(), body=b"", content_type=None):
    head = ["RTSP/1.0 %d %s" % (code, reason), "CSeq: %s" % cseq]
    head += list(extra)
    if body:
        head.append("Content-Type: %s" % content_type)
        head.append("Content-Length: %d" % len(body))
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def rtp_frame(channel, sequence):
    packet = struct.pack("!BBHII", 0x80, 96, sequence, 1000, 0x1234) + b"\x65" + b"x" * 20
    return struct.pack("!BBH", 0x24, channel, len(packet)) + packet


SPS = bytes([0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0x84, 0x00])
PPS = bytes([0x68, 0xCE, 0x3C, 0x80])


def utc_frame(channel, sequence, utc_micros):
    """SPS, PPS and an IDR slice of one picture; the slice carries the UTC extension."""
    timestamp = 1000 + sequence * 45000
    out = b""
    for i, (nal, last) in enumerate(((SPS, False), (PPS, False), (b"\x65" + b"u" * 40, True))):
        number = (sequence * 3 + i) & 0xFFFF
        if last:
            header = struct.pack("!BBHII", 0x90, 0x80 | 96, number, timestamp, 0x1234)
            packet = header + struct.pack("!HHQ", 1, 2, utc_micros) + nal
        else:
            packet = struct.pack("!BBHII", 0x80, 96, number, timestamp, 0x1234) + nal
        out += struct.pack("!BBH", 0x24, channel, len(packet)) + packet
    return out


def stream_utc(conn, channel, args, stop):
    for i in range(60):
        if stop.is_set():
            return
        micros = args.utc_start * 1000000 + i * 500000
        try:
            conn.sendall(utc_frame(channel, i, micros))
        except OSError:
            return
        stop.wait(0.02)


def serve(conn, args, port):
    pending = b""
    interleaved = False
    video_channel = 0
    stop = threading.Event()
    base = "rtsp://127.0.0.1:%d/live/" % port
    while True:
        request, pending = read_request(conn, pending)
        if request is None:
            return
        method, uri, headers, body = request
        cseq = headers.get("cseq", "0")
        session = ["Session: 5A6B7C8D;timeout=60"]
        if args.scenario == "silent":
            continue
        if method == "DESCRIBE":
            if args.scenario in ("status406", "status429", "status503"):
                code = int(args.scenario[-3:])
                conn.sendall(reply(code, "Refused", cseq))
                continue
            if args.scenario == "digestonce" and "authorization" in headers:
                log(["DIGEST " + check_digest(headers["authorization"], method, args)])
            if args.scenario == "digestrepeat" or (
                    args.scenario == "digestonce" and "authorization" not in headers):
                conn.sendall(reply(401, "Unauthorized", cseq, [
                    'WWW-Authenticate: Digest realm="scripted", nonce="0123456789abcdef"']))
                continue
            sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=scripted\r\nt=0 0\r\n"
            sdp += SDP_VIDEO if args.scenario in ("videoonly", "utcvideo") else SDP_AUDIO + SDP_VIDEO
            conn.sendall(reply(200, "OK", cseq, ["Content-Base: " + base], sdp.encode(),
                               "application/sdp"))
        elif method == "SETUP":
            transport = headers.get("transport", "")
            interleaved = "interleaved" in transport
            if interleaved and "trackID=2" in uri:
                video_channel = int(transport.split("interleaved=")[1].split("-")[0].split(";")[0])
            if "client_port" in transport:
                transport += ";server_port=%d-%d" % (args.server_port, args.server_port + 1)
            conn.sendall(reply(200, "OK", cseq, session + ["Transport: " + transport]))
        elif method == "PLAY":
            info = ["RTP-Info: url=%strackID=1;seq=10;rtptime=1000,url=%strackID=2;seq=20;"
                    "rtptime=2000" % (base, base)]
            frames = b""
            if interleaved and "range" not in headers and "scale" not in headers:
                frames = rtp_frame(0, 1) + rtp_frame(2, 2)
            conn.sendall(frames + reply(200, "OK", cseq, session + info))
            if args.scenario == "utcvideo" and "range" not in headers:
                threading.Thread(target=stream_utc, args=(conn, video_channel, args, stop),
                                 daemon=True).start()
            if args.scenario == "closeonplay":
                conn.close()
                return
        elif method == "GET_PARAMETER" and body:
            conn.sendall(reply(200, "OK", cseq, session, b'{"status":"ok"}', "application/json"))
        else:
            if method == "TEARDOWN":
                stop.set()
            if method == "TEARDOWN" and args.scenario == "noteardown":
                continue
            conn.sendall(reply(200, "OK", cseq, session))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", default="play")
    ap.add_argument("--server-port", type=int, default=47000)
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--lifetime", type=float, default=120)
    ap.add_argument("--utc-start", type=int, default=1700000000)
    args = ap.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    port = listener.getsockname()[1]
    print("PORT %d" % port, flush=True)
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    while True:
        conn, _ = listener.accept()
        log(["CONNECT"])
        threading.Thread(target=serve, args=(conn, args, port), daemon=True).start()


if __name__ == "__main__":
    main()
