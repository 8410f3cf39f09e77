"""Devices answering the UDP device search, for the search's peer tests (run inside a network
namespace of the test's own).

It binds UDP port 5001 on every address, prints "READY", and for each datagram that arrives
prints "REQ <sender ip> <hex of the datagram>" and sends the answers of --answers (a file of
hex datagrams, one a line) to the sender's address, port 5001, one after another with --gap-ms
between them. It exits after --lifetime seconds. Only the standard library is used.
"""
import argparse
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answers", required=True)
    parser.add_argument("--gap-ms", type=int, default=20)
    parser.add_argument("--lifetime", type=float, default=30.0)
    args = parser.parse_args()
    with open(args.answers, encoding="ascii") as f:
        answers = [bytes.fromhex(line.strip()) for line in f if line.strip()]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("0.0.0.0", 5001))
    print("READY", flush=True)
    end = time.monotonic() + args.lifetime
    while time.monotonic() < end:
        s.settimeout(max(0.1, end - time.monotonic()))
        try:
            data, sender = s.recvfrom(2048)
        except socket.timeout:
            continue
        print("REQ %s %s" % (sender[0], data.hex()), flush=True)
        for answer in answers:
            s.sendto(answer, (sender[0], 5001))
            time.sleep(args.gap_ms / 1000.0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
