"""A scripted ONVIF device on loopback: an http.server SOAP responder.

  onvif_device_peer.py --script FILE --log FILE --credential USER:PASSWORD [...]
                       [--key NAME=PRIVATE.pem ...]

It listens on 127.0.0.1 on a port the system picks and prints "PORT <n>". Every POST must be a
SOAP envelope whose Body holds one element of a known operation (checked by namespace and local
name) and whose header carries a WS-Security UsernameToken with wsu:Id "user" and a
PasswordDigest that this peer recomputes itself (Base64 of SHA-1 of nonce, created and
password) for one of the --credential pairs. A missing or wrong token is answered with a
client fault whose subcode is "ter:NotAuthorized".

--script is a JSON object read again for every request: operation local name -> {"body": XML
of the answer's Body content} or {"fault": {"code": "Sender", "subcode": "...", "reason":
"..."}}; "status" overrides the HTTP status and "envprefix" the prefix of the envelope
namespace in a fault answer (default "env"). An operation missing from the script gets a
receiver fault "ter:ActionNotSupported".

Each request appends one JSON line to --log: {"op", "ns", "user", "digest_ok", "body" (the
Body element's XML), "to" and "action" (the WS-Addressing 1.0 header blocks), "decrypted" ({key name: plain text} for every --key that decrypts the
text of a SetUser Password with "openssl pkeyutl"), "timeout_seconds" (PullMessages' Timeout
read as a duration value)}.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ENV12 = 'http://www.w3.org/2003/05/soap-envelope'
WSSE = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd'
WSU = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd'
DIGEST_TYPE = ('http://docs.oasis-open.org/wss/2004/01/'
               'oasis-200401-wss-username-token-profile-1.0#PasswordDigest')
TDS = 'http://www.onvif.org/ver10/device/wsdl'
TRT = 'http://www.onvif.org/ver10/media/wsdl'
TIMG = 'http://www.onvif.org/ver20/imaging/wsdl'
TAN = 'http://www.onvif.org/ver20/analytics/wsdl'
TEV = 'http://www.onvif.org/ver10/events/wsdl'
WSNT = 'http://docs.oasis-open.org/wsn/b-2'
WSA5 = 'http://www.w3.org/2005/08/addressing'

# The operations a request may carry, by the namespace of its Body element.
OPERATIONS = {
    TDS: {'GetDeviceInformation', 'GetCapabilities', 'GetNetworkInterfaces',
          'SetNetworkInterfaces', 'SetSystemDateAndTime', 'SetSystemFactoryDefault', 'SetUser'},
    TRT: {'GetVideoSources', 'GetProfiles', 'GetStreamUri', 'GetVideoEncoderConfigurations',
          'GetVideoEncoderConfiguration', 'SetVideoEncoderConfiguration',
          'GetVideoEncoderConfigurationOptions', 'GetOSD', 'SetOSD'},
    TIMG: {'GetOptions', 'GetImagingSettings', 'SetImagingSettings', 'GetStatus'},
    TAN: {'ModifyAnalyticsModules', 'ModifyRules'},
    TEV: {'CreatePullPointSubscription', 'PullMessages'},
    WSNT: {'Renew', 'Unsubscribe'},
}

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"'
            ' xmlns:ter="http://www.onvif.org/ver10/error"'
            ' xmlns:tt="http://www.onvif.org/ver10/schema"'
            ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl"'
            ' xmlns:trt="http://www.onvif.org/ver10/media/wsdl"'
            ' xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl"'
            ' xmlns:tan="http://www.onvif.org/ver20/analytics/wsdl"'
            ' xmlns:tev="http://www.onvif.org/ver10/events/wsdl"'
            ' xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2">'
            '<env:Body>{}</env:Body></env:Envelope>')


def fault_xml(code, subcode, reason):
    sub = ''
    if subcode:
        sub = '<env:Subcode><env:Value>{}</env:Value></env:Subcode>'.format(subcode)
    text = ''
    if reason:
        text = '<env:Reason><env:Text xml:lang="en">{}</env:Text></env:Reason>'.format(reason)
    return ('<env:Fault><env:Code><env:Value>env:{}</env:Value>{}</env:Code>{}'
            '</env:Fault>').format(code, sub, text)


def duration_seconds(text):
    """The value of an xs:duration of days, hours, minutes and seconds, or None."""
    m = re.fullmatch(r'\s*P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d*)?)S)?)?\s*',
                     text or '')
    if not m or not text.strip().strip('PT'):
        return None
    days, hours, minutes, seconds = (float(g) if g else 0.0 for g in m.groups())
    return ((days * 24 + hours) * 60 + minutes) * 60 + seconds


def check_token(envelope, credentials):
    """(user, True) when the UsernameToken's digest matches a known credential."""
    token = envelope.find('{%s}Header/{%s}Security/{%s}UsernameToken' % (ENV12, WSSE, WSSE))
    if token is None or token.get('{%s}Id' % WSU) != 'user':
        return None, False
    user = token.findtext('{%s}Username' % WSSE)
    password = token.find('{%s}Password' % WSSE)
    nonce = token.findtext('{%s}Nonce' % WSSE)
    created = token.findtext('{%s}Created' % WSU)
    if user is None or password is None or nonce is None or created is None:
        return user, False
    if password.get('Type') != DIGEST_TYPE:
        return user, False
    try:
        raw_nonce = base64.b64decode(nonce, validate=True)
    except ValueError:
        return user, False
    for known_user, known_password in credentials:
        if known_user != user:
            continue
        digest = hashlib.sha1(raw_nonce + created.encode() + known_password.encode()).digest()
        if base64.b64encode(digest).decode() == (password.text or '').strip():
            return user, True
    return user, False


def decrypt_all(text, keys):
    """{name: plain text} for every private key that decrypts the Base64 text."""
    found = {}
    try:
        block = base64.b64decode(text, validate=True)
    except ValueError:
        return found
    if not block:
        return found
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(block)
        path = f.name
    try:
        for name, key in keys:
            run = subprocess.run(['openssl', 'pkeyutl', '-decrypt', '-inkey', key,
                                  '-pkeyopt', 'rsa_padding_mode:pkcs1', '-in', path],
                                 capture_output=True)
            if run.returncode == 0:
                found[name] = run.stdout.decode('latin-1')
    finally:
        os.unlink(path)
    return found


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, fmt, *args):
        pass

    def answer(self, status, body, prefix='env'):
        data = ENVELOPE.format(body).replace('env:', prefix + ':').replace(
            'xmlns:env=', 'xmlns:' + prefix + '=').encode()
        self.send_response(status)
        self.send_header('Content-Type', 'application/soap+xml; charset=utf-8')
        self.send_header('Content-Length', str(len(data)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def do_POST(self):
        opts = self.server.opts
        length = int(self.headers.get('Content-Length', '0'))
        raw = self.rfile.read(length)
        record = {'op': None, 'ns': None, 'user': None, 'digest_ok': False, 'body': ''}
        try:
            envelope = ET.fromstring(raw)
        except ET.ParseError:
            self.write_log(record)
            self.answer(400, fault_xml('Sender', 'ter:WellFormed', 'not XML'))
            return
        body = envelope.find('{%s}Body' % ENV12)
        element = body[0] if body is not None and len(body) else None
        if element is not None and element.tag.startswith('{'):
            ns, name = element.tag[1:].split('}', 1)
            record['ns'], record['op'] = ns, name
            record['body'] = ET.tostring(element, encoding='unicode')
        record['user'], record['digest_ok'] = check_token(envelope, opts.credentials)
        record['to'] = envelope.findtext('{%s}Header/{%s}To' % (ENV12, WSA5)) or ''
        record['action'] = envelope.findtext('{%s}Header/{%s}Action' % (ENV12, WSA5)) or ''
        if record['op'] == 'SetUser' and element is not None:
            text = element.findtext('.//{http://www.onvif.org/ver10/schema}Password')
            record['password_text'] = text
            record['decrypted'] = decrypt_all(text or '', opts.keys)
        if record['op'] == 'PullMessages' and element is not None:
            record['timeout_seconds'] = duration_seconds(
                element.findtext('{%s}Timeout' % TEV))
        self.write_log(record)
        if record['op'] not in OPERATIONS.get(record['ns'], ()):
            self.answer(500, fault_xml('Sender', 'ter:InvalidArgVal', 'unknown operation'))
            return
        if not record['digest_ok']:
            self.answer(400, fault_xml('Sender', 'ter:NotAuthorized',
                                       'The action requested requires authorization'))
            return
        with open(opts.script, encoding='utf-8') as f:
            script = json.load(f)
        entry = script.get(record['op'])
        if entry is None:
            self.answer(500, fault_xml('Receiver', 'ter:ActionNotSupported', 'no script'))
        elif 'fault' in entry:
            fault = entry['fault']
            self.answer(entry.get('status', 500),
                        fault_xml(fault['code'], fault.get('subcode'), fault.get('reason')),
                        entry.get('envprefix', 'env'))
        else:
            self.answer(entry.get('status', 200), entry['body'])

    def write_log(self, record):
        with open(self.server.opts.log, 'a', encoding='utf-8') as f:
            f.write(json.dumps(record) + '\n')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--script', required=True)
    parser.add_argument('--log', required=True)
    parser.add_argument('--credential', action='append', default=[])
    parser.add_argument('--key', action='append', default=[])
    opts = parser.parse_args()
    opts.credentials = [tuple(c.split(':', 1)) for c in opts.credential]
    opts.keys = [tuple(k.split('=', 1)) for k in opts.key]
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.opts = opts
    print('PORT %d' % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == '__main__':
    main()
