#!/usr/bin/env python3
"""A user-space UDP relay between two loopback endpoints, with loss, delay and reordering from a
fixed seed (the test kernel has no netem). Datagrams that reach socket A are sent on from socket
B to --b-peer, and those that reach B from A to --a-peer, each after --delay seconds plus a
random part of --jitter (so later datagrams may overtake earlier ones), unless the random draw
drops them (--loss). Prints "PORTS <a> <b>" once both sockets are bound.

    udp_relay_peer.py --a-peer 127.0.0.1:PA --b-peer 127.0.0.1:PB [--loss 0.02]
        [--delay 0.04] [--jitter 0.01] [--seed 7]
"""

import argparse
import asyncio
import random
import socket
import sys


def address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--a-peer", required=True)
    parser.add_argument("--b-peer", required=True)
    parser.add_argument("--loss", type=float, default=0.0)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--jitter", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    a_peer = address(args.a_peer)
    b_peer = address(args.b_peer)
    sockets = []
    for _ in range(2):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        s.bind(("127.0.0.1", 0))
        s.setblocking(False)
        sockets.append(s)
    loop = asyncio.new_event_loop()

    def forward(source, out, target):
        while True:
            try:
                data = source.recv(65536)
            except BlockingIOError:
                return
            if rng.random() < args.loss:
                continue
            wait = args.delay + rng.random() * args.jitter
            loop.call_later(wait, lambda d=data: out.sendto(d, target))

    loop.add_reader(sockets[0].fileno(), forward, sockets[0], sockets[1], b_peer)
    loop.add_reader(sockets[1].fileno(), forward, sockets[1], sockets[0], a_peer)
    print("PORTS %d %d" % (sockets[0].getsockname()[1], sockets[1].getsockname()[1]), flush=True)
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
