"""A camera or recorder of the device JSON API on loopback, for the device client's peer tests.

It listens on 127.0.0.1 on a port the system picks and prints "PORT <n>", then "NONCE <nonce>". Every request is
printed as one line "REQ <json>" holding its path and its body as JSON. It exits by itself
after --lifetime seconds. Only the standard library and the openssl command line are used.

At start it makes its own 1024-bit RSA key with "openssl genrsa 1024" (a 2048-bit ciphertext
would not fit the login's 200-character password) and a random nonce.

Texts in replies are percent-encoded, as the device protocol writes every text.

Requests, by form:
  {"method":"do","login":{}}                 the login parameters, refused as a real device
                                             does: {"error_code":-40401,"data":{"encrypt_type":
                                             ["1","2"],"key":<PEM>,"nonce":<nonce>}} (the key
                                             empty with --no-login-key); with --open-login
                                             accepted with "user_group" --user-group
  {"method":"do","login":{"username","encrypt_type","password"}}
        type 1: the password must equal --scrambled;
        type 2: the percent-decoded password is Base64 of an RSA block that decrypts to
                "<--scrambled>:<nonce>" (printed as "DECRYPTED <text>");
        the word --no-password-word is accepted as a password (or "passwordNoCheck")
        without a stored one.
        Accepted: {"error_code":0,"stok":"stok<N>","user_group":--user-group}; refused: error
        -40401 with "data" {"code": --refuse-code, "time": --lock-time}.
  any other device request                  only on "/stok=<token>/ds" of the last login
                                             (else -40401); a get answers every module it
                                             names with the module's object of --replies.
  {"method":"get","user_management":{"get_encrypt_info":...}}
                                             the device's offer: encrypt_type ["1","2"], the
                                             key (empty with --no-check-key) and the nonce
  {"method":"do","user_management":{"check_user_info":{"username","encrypt_type","password"}}}
                                             checked as a login's password (no token needed
                                             through the platform); -40401 when refused
  {"method":"do","user_management":{"change_user_info":{...}}}
                                             printed as "CHANGE <json>" with the old and new
                                             password texts decrypted with the device key when
                                             encrypt_type is 2, and the ciphertext decrypted with
                                             the --bind-key private key; accepted (after
                                             --change-delay-ms): the new password replaces
                                             the login's and the session ends, so the next
                                             request needs a login with the new password
  {"method":"add",...}                      with --add-error N: refused with error N (an entry
                                             that exists already)
  {"method":"forward",...,"content":{...}}  (recorder) the inner request answered by channel
                                             "channel" (or the CPE), returned in "content"
  {"method":"passthrough*","params":{...}}  (relay) "param" or "requestData" answered by the
                                             device, returned in result.responseData
  {"devId":...,"param":{...}}               (management platform, as its server passes it on)
                                             the same
"""
import argparse
import base64
import json
import os
import secrets
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = {"token": None, "logins": 0, "scrambled": ""}
LOCK = threading.Lock()
ARGS = None
KEY_PATH = None
PUBLIC_PEM = None
NONCE = secrets.token_hex(8)
REPLIES = {}
STOP = threading.Event()


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def make_key(folder):
    key = os.path.join(folder, "device.key")
    subprocess.run(["openssl", "genrsa", "-out", key, "1024"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    public = subprocess.run(["openssl", "rsa", "-in", key, "-pubout"], check=True,
                            capture_output=True).stdout.decode()
    return key, public


def rsa_decrypt(text, key=None):
    try:
        block = base64.b64decode(text, validate=True)
    except ValueError:
        return None
    result = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key or KEY_PATH,
                             "-pkeyopt", "rsa_padding_mode:pkcs1"],
                            input=block, capture_output=True)
    if result.returncode != 0:
        return None
    return result.stdout.decode("utf-8", "replace")


def refused():
    return {"error_code": -40401,
            "data": {"code": ARGS.refuse_code, "time": ARGS.lock_time, "max_time": 5}}


def password_accepted(user, password, kind):
    if user != ARGS.user:
        return False
    if ARGS.no_password_word and password == ARGS.no_password_word:
        return True
    with LOCK:
        stored = STATE["scrambled"]
    if kind == "1":
        return password == stored
    if kind == "2":
        plain = rsa_decrypt(password)
        say("DECRYPTED " + json.dumps(plain))
        return plain == "%s:%s" % (stored, NONCE)
    return False


def user_management(values):
    """Encryption offers and user checks; None for anything else of the module."""
    if not isinstance(values, dict):
        return None
    if "get_encrypt_info" in values:
        key = "" if ARGS.no_check_key else urllib.parse.quote(PUBLIC_PEM, safe="")
        return {"error_code": 0,
                "user_management": {"encrypt_type": ["1", "2"], "key": key, "nonce": NONCE}}
    change = values.get("change_user_info")
    if isinstance(change, dict):
        seen = {name: urllib.parse.unquote(str(change.get(name, ""))) for name in change}
        if str(change.get("encrypt_type", "")) == "2":
            seen["old_plain"] = rsa_decrypt(seen.get("old_passwd", ""))
            seen["new_plain"] = rsa_decrypt(seen.get("passwd", ""))
        if ARGS.bind_key and "ciphertext" in seen:
            seen["cipher_plain"] = rsa_decrypt(seen["ciphertext"], ARGS.bind_key)
        say("CHANGE " + json.dumps(seen))
        if ARGS.change_delay_ms > 0:
            STOP.wait(ARGS.change_delay_ms / 1000.0)
        changed = seen.get("new_plain") if "new_plain" in seen else seen.get("passwd")
        with LOCK:
            if changed:
                STATE["scrambled"] = changed
            STATE["token"] = None
        return {"error_code": 0}
    check = values.get("check_user_info")
    if isinstance(check, dict):
        user = urllib.parse.unquote(check.get("username", ""))
        password = urllib.parse.unquote(check.get("password", ""))
        accepted = password_accepted(user, password, str(check.get("encrypt_type", "")))
        return {"error_code": 0} if accepted else {"error_code": -40401}
    return None


def login(values):
    if not values or "username" not in values:
        if ARGS.open_login:
            with LOCK:
                STATE["token"] = "open"
            return {"error_code": 0, "stok": "open", "user_group": ARGS.user_group}
        key = "" if ARGS.no_login_key else urllib.parse.quote(PUBLIC_PEM, safe="")
        return {"error_code": -40401,
                "data": {"code": -40401, "encrypt_type": ["1", "2"], "key": key,
                         "nonce": NONCE}}
    user = urllib.parse.unquote(values.get("username", ""))
    password = urllib.parse.unquote(values.get("password", values.get("passwordNoCheck", "")))
    kind = str(values.get("encrypt_type", ""))
    accepted = password_accepted(user, password, kind)
    if not accepted:
        with LOCK:
            STATE["token"] = None
        return refused()
    with LOCK:
        STATE["logins"] += 1
        STATE["token"] = "stok%d" % STATE["logins"]
        return {"error_code": 0, "stok": STATE["token"], "user_group": ARGS.user_group}


def device(request, trusted, path):
    """The reply of the device itself to one request object."""
    method = request.get("method")
    if method == "do" and "login" in request:
        return login(request.get("login"))
    if not trusted:
        with LOCK:
            token = STATE["token"]
        if token is None or path != "/stok=%s/ds" % token:
            return refused()
    users = user_management(request.get("user_management"))
    if users is not None:
        return users
    if method == "add" and ARGS.add_error != 0:
        return {"error_code": ARGS.add_error}
    reply = {"error_code": 0}
    for name in request:
        if name != "method" and name in REPLIES:
            reply[name] = REPLIES[name]
    return reply


def answer(request, path, trusted=False):
    method = request.get("method")
    params = request.get("params")
    if method is None and "devId" in request:
        params = request
        method = "passthrough"
    if isinstance(params, dict) and str(method).startswith("passthrough"):
        inner = params.get("param", params.get("requestData"))
        if not isinstance(inner, dict):
            return {"error_code": -1}
        return {"error_code": 0, "result": {"responseData": answer(inner, path, True)}}
    if method == "forward":
        inner = request.get("content")
        if not isinstance(inner, dict):
            return {"error_code": -40209}
        if not trusted:
            with LOCK:
                token = STATE["token"]
            if token is None or path != "/stok=%s/ds" % token:
                return refused()
        # The recorder answers for its channel as that channel's own device.
        return {"error_code": 0, "content": answer(inner, path, True)}
    return device(request, trusted, path)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace")
        try:
            request = json.loads(body)
        except ValueError:
            request = None
        say("REQ " + json.dumps({"path": self.path, "body": request}))
        reply = answer(request, self.path) if isinstance(request, dict) else {"error_code": -1}
        data = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(ThreadingHTTPServer):
    daemon_threads = True


def main():
    global ARGS, KEY_PATH, PUBLIC_PEM, REPLIES
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", default="admin")
    parser.add_argument("--scrambled", default="")
    parser.add_argument("--no-password-word", default="")
    parser.add_argument("--replies", default="")
    parser.add_argument("--lifetime", type=float, default=240)
    parser.add_argument("--add-error", type=int, default=0)
    parser.add_argument("--no-check-key", action="store_true")
    parser.add_argument("--no-login-key", action="store_true")
    parser.add_argument("--open-login", action="store_true")
    parser.add_argument("--user-group", default="root")
    parser.add_argument("--refuse-code", type=int, default=-40401)
    parser.add_argument("--lock-time", type=int, default=0)
    parser.add_argument("--bind-key", default="")
    parser.add_argument("--change-delay-ms", type=int, default=0)
    ARGS = parser.parse_args()
    STATE["scrambled"] = ARGS.scrambled
    if ARGS.replies:
        with open(ARGS.replies, encoding="utf-8") as f:
            REPLIES = json.load(f)
    with tempfile.TemporaryDirectory(prefix="ipcpeer") as folder:
        KEY_PATH, PUBLIC_PEM = make_key(folder)
        server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        say("PORT %d" % server.server_address[1])
        say("NONCE " + NONCE)
        signal.signal(signal.SIGTERM, lambda *unused: STOP.set())
        STOP.wait(ARGS.lifetime)
        server.shutdown()


if __name__ == "__main__":
    main()
