#!/usr/bin/env python3
"""Initial packet protection of the QUIC tunnel, computed independently with the cryptography
package: for a destination connection id (hex, first argument) prints, per direction,

    <label> <AES-256-ECB(hp key, sample)> <AES-256-CBC(key, iv ^ pn, plaintext)>

with sample = bytes 0..15, pn = 5 and plaintext = bytes 0x20..0x3f (two blocks)."""

import sys

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand

SALT = bytes.fromhex("ef4fb0abb47470c41befcf8031334fae485e09a0")


def extract(salt, ikm):
    h = hmac.HMAC(salt, hashes.SHA256())
    h.update(ikm)
    return h.finalize()


def expand_label(secret, label, length, prefix=b"tls13 "):
    full = prefix + label
    info = length.to_bytes(2, "big") + bytes([len(full)]) + full + b"\x00"
    return HKDFExpand(hashes.SHA256(), length, info).derive(secret)


def main():
    cid = bytes.fromhex(sys.argv[1])
    initial = extract(SALT, cid)
    sample = bytes(range(16))
    plaintext = bytes(range(0x20, 0x40))
    pn = 5
    for label in (b"client in", b"server in"):
        secret = expand_label(initial, label, 32)
        hp = expand_label(secret, b"quic hp", 32)
        key = expand_label(secret, b"key", 32, b"tls13 quic ")
        iv = expand_label(secret, b"iv", 16, b"tls13 quic ")
        nonce = iv[:8] + (int.from_bytes(iv[8:], "big") ^ pn).to_bytes(8, "big")
        enc = Cipher(algorithms.AES(hp), modes.ECB()).encryptor()
        mask = enc.update(sample) + enc.finalize()
        enc = Cipher(algorithms.AES(key), modes.CBC(nonce)).encryptor()
        sealed = enc.update(plaintext) + enc.finalize()
        print(label.decode().replace(" ", "_"), mask.hex(), sealed.hex())


if __name__ == "__main__":
    main()
