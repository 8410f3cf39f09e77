#!/usr/bin/env python3
"""A stray sender on the client's LAN that forges STUN Binding Responses (classic STUN, no
cookie). It watches the client's Binding Requests on an interface of its namespace (a packet
socket, so it needs root) and answers each one of the chosen tests at once, from its own
address, straight to the client's address and port:

    --mode wrong-id      the request's first id byte (the test number), the other 15 bytes
                         changed: a datagram that only the test number matches
    --mode wrong-sender  the request's whole id, but sent from --source, not from where the
                         request went

Each forged answer names --mapped as MAPPED-ADDRESS. Prints "READY" once it watches, and one
"FORGED <test> <ip>:<port>" line per answer.

    stun_spoof_peer.py --interface zn0 --tests 2,3 --mode wrong-id --source 10.88.1.1:3478
        --mapped 198.51.100.7:9
"""

import argparse
import socket
import struct
import sys

ETH_P_IP = 0x0800


def address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def binding_response(txid, mapped):
    ip, port = mapped
    attr = struct.pack("!HHBBH4s", 0x0001, 8, 0, 1, port, socket.inet_aton(ip))
    return struct.pack("!HH", 0x0101, len(attr)) + txid + attr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", required=True)
    parser.add_argument("--tests", required=True)
    parser.add_argument("--mode", choices=("wrong-id", "wrong-sender"), required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--mapped", required=True)
    args = parser.parse_args()
    tests = {int(t) for t in args.tests.split(",")}
    mapped = address(args.mapped)
    watch = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
    watch.bind((args.interface, ETH_P_IP))
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.bind(address(args.source))
    print("READY", flush=True)
    while True:
        packet, info = watch.recvfrom(65535)
        if info[2] == socket.PACKET_OUTGOING or len(packet) < 20 or packet[9] != 17:
            continue
        header = (packet[0] & 0x0F) * 4
        udp = packet[header:header + 8]
        stun = packet[header + 8:]
        if len(udp) < 8 or len(stun) < 20:
            continue
        source_port = struct.unpack("!H", udp[0:2])[0]
        kind = struct.unpack("!H", stun[0:2])[0]
        txid = stun[4:20]
        if kind != 0x0001 or txid[0] not in tests:
            continue
        if args.mode == "wrong-id":
            txid = bytes([txid[0]]) + bytes(b ^ 0x5A for b in txid[1:])
        client = (socket.inet_ntoa(packet[12:16]), source_port)
        out.sendto(binding_response(txid, mapped), client)
        print("FORGED %d %s:%d" % (txid[0], client[0], client[1]), flush=True)


if __name__ == "__main__":
    sys.exit(main())
