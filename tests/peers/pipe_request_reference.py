"""Builds the 392-byte session request of a stream consumer with python's struct module, from
the field table of the data source and data out, and prints it as hex.

  python3 pipe_request_reference.py '{"device": 1001, "type": 4, ...}'

Fields (all optional, 0 by default): device (u64 at 0), parent (i64 at 8), type (u16 at 16),
try (u8 at 19), quality (u8 at 20), media (u8 at 21), client (i16 at 22), scale (16-byte text at
24), start (i64 at 40), end (i64 at 48), file (64-byte text at 56), channels (i32 list at 120),
types (u32 list at 220), interval (i32 at 348), talk (u8 at 354), upload_kind (u8 at 355),
upload_id (i32 at 356), upload_types (i32 at 360), playback (u64 at 384). The channel and type
counts (352, 353) are the lists' lengths. The byte order is the machine's, as the request is a
record in memory.
"""
import json
import struct
import sys


def main():
    f = json.loads(sys.argv[1])
    b = bytearray(392)
    struct.pack_into("=Q", b, 0, f.get("device", 0))
    struct.pack_into("=q", b, 8, f.get("parent", 0))
    struct.pack_into("=H", b, 16, f.get("type", 0))
    struct.pack_into("=B", b, 19, f.get("try", 0))
    struct.pack_into("=B", b, 20, f.get("quality", 0))
    struct.pack_into("=B", b, 21, f.get("media", 0))
    struct.pack_into("=h", b, 22, f.get("client", 0))
    struct.pack_into("=16s", b, 24, f.get("scale", "").encode())
    struct.pack_into("=q", b, 40, f.get("start", 0))
    struct.pack_into("=q", b, 48, f.get("end", 0))
    struct.pack_into("=64s", b, 56, f.get("file", "").encode())
    channels = f.get("channels", [])
    struct.pack_into("=%di" % len(channels), b, 120, *channels)
    types = f.get("types", [])
    struct.pack_into("=%dI" % len(types), b, 220, *types)
    struct.pack_into("=i", b, 348, f.get("interval", 0))
    struct.pack_into("=BB", b, 352, len(channels), len(types))
    struct.pack_into("=B", b, 354, f.get("talk", 0))
    struct.pack_into("=B", b, 355, f.get("upload_kind", 0))
    struct.pack_into("=ii", b, 356, f.get("upload_id", 0), f.get("upload_types", 0))
    struct.pack_into("=Q", b, 384, f.get("playback", 0))
    print(b.hex())


if __name__ == "__main__":
    main()
