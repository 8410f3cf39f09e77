#!/usr/bin/env python3
"""Lists the sections of a compiled Qt translation file (.qm), one "<tag> <length>" line each.

The layout: a 16-byte magic number, then sections of one tag byte and a 32-bit big-endian
length followed by that many bytes. Exits with 2 when the magic or a section length is wrong.
"""
import struct
import sys

MAGIC = bytes.fromhex("3cb86418caef9c95cd211cbf60a1bddd")
NAMES = {0x2F: "contexts", 0x42: "hashes", 0x69: "messages", 0x88: "numerus-rules",
         0x96: "dependencies", 0xA7: "language"}


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:16] != MAGIC:
        print("bad magic", file=sys.stderr)
        return 2
    offset = 16
    while offset < len(data):
        if offset + 5 > len(data):
            print("truncated section header", file=sys.stderr)
            return 2
        tag = data[offset]
        length = struct.unpack(">I", data[offset + 1:offset + 5])[0]
        offset += 5
        if offset + length > len(data):
            print("section runs past the end", file=sys.stderr)
            return 2
        print(NAMES.get(tag, "unknown-0x%02x" % tag), length)
        offset += length
    return 0


if __name__ == "__main__":
    sys.exit(main())
