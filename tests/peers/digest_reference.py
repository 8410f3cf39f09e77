"""Digest answers (RFC 2617) computed with hashlib alone, as an independent check of ours.

Run as a program it prints the response for the values given on its command line; the HTTP
peer imports it to check the Authorization header of a retried request.
"""
import argparse
import hashlib
import json
import sys


def scramble(password, key, alphabet):
    """The device password scrambler: alphabet[(k ^ p) % len(alphabet)] per position, 0xBB
    standing in beyond the end of the shorter of key and password."""
    pw = password.encode("latin-1")
    k = key.encode("latin-1")
    out = []
    for i in range(max(len(pw), len(k))):
        p = pw[i] if i < len(pw) else 0xBB
        c = k[i] if i < len(k) else 0xBB
        out.append(alphabet[(p ^ c) % len(alphabet)])
    return "".join(out)


def md5_hex(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def digest_response(user, realm, password, nonce, method, uri, qop=None, algorithm=None,
                    nc="00000001", cnonce=""):
    ha1 = hashlib.md5(f"{user}:{realm}:{password}".encode("latin-1"))
    if algorithm is not None and algorithm.startswith("md5-sess"):
        ha1 = hashlib.md5(ha1.digest() + f":{nonce}:{cnonce}".encode("latin-1"))
    ha1 = ha1.hexdigest()
    ha2 = md5_hex(f"{method}:{uri}")
    if qop:
        return md5_hex(f"{ha1}:{nonce}:{nc}:{cnonce}:{qop}:{ha2}")
    return md5_hex(f"{ha1}:{nonce}:{ha2}")


def parse_authorization(value):
    """The fields of an Authorization value: 'Digest a=b, c="d"' -> dict."""
    if not value.startswith("Digest "):
        return {}
    fields = {}
    for part in value[len("Digest "):].split(", "):
        name, _, field = part.partition("=")
        if len(field) >= 2 and field[0] == '"' and field[-1] == '"':
            field = field[1:-1]
        fields[name.strip()] = field
    return fields


def answer(args):
    password = args["password"]
    if args.get("key"):
        password = scramble(password, args["key"], args["alphabet"])
    return digest_response(args["user"], args["realm"], password, args["nonce"], args["method"],
                           args["uri"], args.get("qop") or None, args.get("algorithm") or None,
                           cnonce=args.get("cnonce") or "")


def main():
    if sys.argv[1:] == ["--batch"]:
        # One JSON object of values per input line, one response per output line.
        for line in sys.stdin:
            if line.strip():
                print(answer(json.loads(line)))
        return
    parser = argparse.ArgumentParser()
    for name in ("user", "realm", "password", "nonce", "method", "uri", "qop", "algorithm",
                 "cnonce", "key", "alphabet"):
        parser.add_argument("--" + name)
    print(answer(vars(parser.parse_args())))


if __name__ == "__main__":
    main()
