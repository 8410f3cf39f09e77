"""ARP frames that a probe must not take for an answer, sent with scapy on one interface.

  arp_noise_peer.py --iface zp0 --ip 192.0.2.3 --other 192.0.2.99 [--lifetime S]

Every 20 ms it broadcasts a reply for --other (an address that is not asked for) and a request
whose sender address is --ip (a request, not a reply). It prints "READY" after the first round
and exits after --lifetime seconds (default 10).
"""
import argparse
import sys
import time

from scapy.all import ARP, Ether, conf, get_if_hwaddr, sendp  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--iface", required=True)
    parser.add_argument("--ip", required=True)
    parser.add_argument("--other", required=True)
    parser.add_argument("--lifetime", type=float, default=10.0)
    args = parser.parse_args()
    conf.verb = 0
    own = get_if_hwaddr(args.iface)
    reply = Ether(dst="ff:ff:ff:ff:ff:ff", src=own) / ARP(
        op=2, hwsrc=own, psrc=args.other, hwdst="ff:ff:ff:ff:ff:ff", pdst=args.other)
    request = Ether(dst="ff:ff:ff:ff:ff:ff", src=own) / ARP(
        op=1, hwsrc=own, psrc=args.ip, pdst=args.ip)
    end = time.time() + args.lifetime
    first = True
    while time.time() < end:
        sendp([reply, request], iface=args.iface)
        if first:
            print("READY", flush=True)
            first = False
        time.sleep(0.02)
    return 0


if __name__ == "__main__":
    sys.exit(main())
