#!/usr/bin/env python3
"""Writes segment files of cloud-storage data units, as the cloud stores recordings, for the
parser's tests, its fuzz seeds and its benchmark.

Headers are packed with struct (big-endian); the unit and frame CRCs (CRC-16/ARC) come from
crcmod, independently of the client's own CRC code. Each unit holds one key frame, ordinary
video frames and audio frames; frame data is the pattern (unit * 7 + frame * 13 + i) & 0xFF.

    dataunit_gen.py --out FILE [--manifest FILE] [--units N] [--frames N] [--size BYTES]
                    [--alignment CODE|cycle] [--garbage N]

The manifest lists the frames in order, one line each: "<media> <timestamp> <length> <unit>
<frame>".
"""
import argparse
import struct
import sys

import crcmod.predefined

MAGIC = 0xF5A793DB
crc16 = crcmod.predefined.mkCrcFun("crc-16")  # CRC-16/ARC: reflected 0x8005, init 0


def pattern(unit, frame, length):
    base = unit * 7 + frame * 13
    return bytes((base + i) & 0xFF for i in range(length))


def padding(code, length):
    if code < 1 or code > 4:
        return 0
    a = 2 << code
    return (a * (((length - 1) & 0xFFFFFFFF) // a + 1) - length) & 0xFFFFFFFF


def frame_bytes(ts, media, ftype, data, alignment):
    head = struct.pack(">qIBBH3sB4s", ts, len(data), media, ftype, crc16(data), b"\0" * 3, 0,
                       b"\0" * 4)
    assert len(head) == 24
    return head + data + b"\xee" * padding(alignment, len(data))


def unit_bytes(body, start, alignment, video=0, audio=0x47, rate_index=4, bits=16, channels=1):
    head = struct.pack(">IIqBBBBBBBBH6s", MAGIC, len(body), start, 0, 0, video, audio, rate_index,
                       bits, channels, alignment, crc16(body), b"\0" * 6)
    assert len(head) == 32
    return head + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--manifest")
    parser.add_argument("--units", type=int, default=4)
    parser.add_argument("--frames", type=int, default=6)
    parser.add_argument("--size", type=int, default=700, help="largest video frame")
    parser.add_argument("--alignment", default="cycle")
    parser.add_argument("--garbage", type=int, default=0, help="bytes before the first unit")
    args = parser.parse_args()

    out = bytearray(b"\x42" * args.garbage)
    lines = []
    ts = 1_000_000
    for u in range(args.units):
        alignment = u % 6 if args.alignment == "cycle" else int(args.alignment)
        body = bytearray()
        for f in range(args.frames):
            audio = f % 3 == 2
            if audio:
                media, ftype, length = 1, 0, 64 + (u * 5 + f) % 50
            else:
                media, ftype = 0, 1 if f == 0 else 0
                length = max(1, args.size - ((u * 37 + f * 91) % max(1, args.size // 2)))
            data = pattern(u, f, length)
            body += frame_bytes(ts, media, ftype, data, alignment)
            lines.append(f"{media} {ts} {length} {u} {f}")
            ts += 40_000
        out += unit_bytes(bytes(body), ts // 1000, alignment)
    with open(args.out, "wb") as fh:
        fh.write(out)
    if args.manifest:
        with open(args.manifest, "w") as fh:
            fh.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
