"""A device of the layer-2 discovery protocol on one interface, played with scapy.

  l2_device_peer.py --iface zp0 [--advert HEX]... [--lifetime S]

It prints "READY" once it captures, then for every frame of EtherType 0x8110 that reaches the
interface "FRAME <hex of the whole frame>". A discovery request (frame type 2 in the protocol
header) is answered with every --advert in order: each is a whole frame in hex whose Ethernet
destination and source are replaced by the requester's MAC and the interface's own MAC. It
exits after --lifetime seconds (default 30).
"""
import argparse
import sys
import time

from scapy.all import AsyncSniffer, Raw, conf, get_if_hwaddr, sendp  # noqa: E402

ETHERTYPE = 0x8110


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--iface", required=True)
    parser.add_argument("--advert", action="append", default=[])
    parser.add_argument("--lifetime", type=float, default=30.0)
    args = parser.parse_args()
    conf.verb = 0
    own = bytes.fromhex(get_if_hwaddr(args.iface).replace(":", ""))
    adverts = [bytes.fromhex(a) for a in args.advert]

    def seen(packet):
        data = bytes(packet)
        if len(data) < 28 or int.from_bytes(data[12:14], "big") != ETHERTYPE:
            return
        if data[6:12] == own:
            return  # our own answers
        print("FRAME " + data.hex(), flush=True)
        if data[15] == 2:
            for advert in adverts:
                sendp(Raw(data[6:12] + own + advert[12:]), iface=args.iface)

    sniffer = AsyncSniffer(iface=args.iface, prn=seen, store=False,
                           started_callback=lambda: print("READY", flush=True))
    sniffer.start()
    time.sleep(args.lifetime)
    sniffer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
