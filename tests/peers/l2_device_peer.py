"""A device of the layer-2 discovery protocol on one interface, played with scapy.

  l2_device_peer.py --iface zp0 [--advert HEX]... [--lifetime S]

It prints "READY" once it captures (it sends itself marker frames of the local experimental
EtherType 0x88B5 until its capture sees one, since a sniffer reports its start a moment before
it sees frames; "NO CAPTURE" and exit 1 when none is seen within 25 s), then for every frame of EtherType 0x8110 that reaches the
interface "FRAME <hex of the whole frame>". A discovery request (frame type 2 in the protocol
header) is answered with every --advert in order: each is a whole frame in hex whose Ethernet
destination and source are replaced by the requester's MAC and the interface's own MAC. It
exits after --lifetime seconds (default 30).
"""
import argparse
import sys
import threading
import time

from scapy.all import AsyncSniffer, Raw, conf, get_if_hwaddr, sendp  # noqa: E402

ETHERTYPE = 0x8110
MARKER_TYPE = 0x88B5


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--iface", required=True)
    parser.add_argument("--advert", action="append", default=[])
    parser.add_argument("--lifetime", type=float, default=30.0)
    args = parser.parse_args()
    conf.verb = 0
    own = bytes.fromhex(get_if_hwaddr(args.iface).replace(":", ""))
    adverts = [bytes.fromhex(a) for a in args.advert]

    capturing = threading.Event()
    marker = b"\xff" * 6 + own + MARKER_TYPE.to_bytes(2, "big") + b"l2-device-peer-ready"

    def seen(packet):
        data = bytes(packet)
        if data == marker or data[12:14] == MARKER_TYPE.to_bytes(2, "big"):
            capturing.set()
            return
        if len(data) < 28 or int.from_bytes(data[12:14], "big") != ETHERTYPE:
            return
        if data[6:12] == own:
            return  # our own answers
        print("FRAME " + data.hex(), flush=True)
        if data[15] == 2:
            for advert in adverts:
                sendp(Raw(data[6:12] + own + advert[12:]), iface=args.iface)

    # scapy asks for a 64 KiB capture buffer: WS-Discovery probes and answers on the same link
    # filled it faster than a loaded machine let this process dissect them, and the kernel then
    # dropped a discovery request unseen. The kernel caps the request at net.core.rmem_max.
    conf.bufsize = 1 << 22
    sniffer = AsyncSniffer(iface=args.iface, prn=seen, store=False)
    sniffer.start()
    # On a loaded machine the capture can take seconds to see its first frame; READY before
    # that would let a request pass unseen.
    deadline = time.monotonic() + 25
    while not capturing.is_set() and time.monotonic() < deadline:
        sendp(Raw(marker), iface=args.iface)
        capturing.wait(0.1)
    if not capturing.is_set():
        print("NO CAPTURE on " + args.iface, flush=True)
        sniffer.stop()
        return 1
    print("READY", flush=True)
    time.sleep(args.lifetime)
    sniffer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
