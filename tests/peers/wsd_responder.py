"""A WS-Discovery responder (April 2005 draft) on UDP port 3702 of one namespace.

  wsd_responder.py --local 192.0.2.2 --matches FILE [--answer all|first] [--per-message N]
                   [--spread S] [--lifetime S]

It listens on 0.0.0.0:3702, joins 239.255.255.250 on the interface of --local, and prints
"READY" once it listens. Every Probe is printed as
"PROBE <source ip> <destination ip> <Types>|<MessageID>|<To>|<Action>". --matches is a JSON
list of {"address", "types", "scopes" (optional), "xaddrs", "ns" (optional extra xmlns
declarations)}; they are answered to the Probe's sender in ProbeMatches messages of at most
--per-message matches (default 64): after every Probe (--answer all, the default) or after the
first only. With --spread S the messages go S seconds apart, one match each.
"""
import argparse
import json
import re
import socket
import struct
import sys
import time
import uuid
from xml.sax.saxutils import escape

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>'
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope"'
        ' xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing"'
        ' xmlns:wsdd="http://schemas.xmlsoap.org/ws/2005/04/discovery"'
        ' xmlns:tdn="http://www.onvif.org/ver10/network/wsdl"'
        ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl"{ns}>'
        '<SOAP-ENV:Header><wsa:MessageID>urn:uuid:{mid}</wsa:MessageID>'
        '<wsa:RelatesTo>{rel}</wsa:RelatesTo>'
        '<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>'
        '<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>'
        '</SOAP-ENV:Header><SOAP-ENV:Body><wsdd:ProbeMatches>')
TAIL = '</wsdd:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>'


def match_xml(m):
    scopes = '' if m.get('scopes') is None else \
        '<wsdd:Scopes>' + escape(m['scopes']) + '</wsdd:Scopes>'
    return ('<wsdd:ProbeMatch><wsa:EndpointReference><wsa:Address>' + escape(m['address']) +
            '</wsa:Address></wsa:EndpointReference><wsdd:Types>' + escape(m['types']) +
            '</wsdd:Types>' + scopes + '<wsdd:XAddrs>' + escape(m['xaddrs']) +
            '</wsdd:XAddrs><wsdd:MetadataVersion>1</wsdd:MetadataVersion></wsdd:ProbeMatch>')


def field(text, name):
    found = re.search(r'<(?:\w+:)?' + name + r'[^>]*>([^<]*)<', text)
    return found.group(1) if found else ''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--local', required=True)
    parser.add_argument('--matches', required=True)
    parser.add_argument('--answer', choices=['all', 'first'], default='all')
    parser.add_argument('--per-message', type=int, default=64)
    parser.add_argument('--spread', type=float, default=0.0)
    parser.add_argument('--lifetime', type=float, default=60.0)
    args = parser.parse_args()
    with open(args.matches) as f:
        matches = json.load(f)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.IPPROTO_IP, getattr(socket, 'IP_PKTINFO', 8), 1)
    sock.bind(('0.0.0.0', 3702))
    membership = struct.pack('4s4s', socket.inet_aton('239.255.255.250'),
                             socket.inet_aton(args.local))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    print('READY', flush=True)
    end = time.time() + args.lifetime
    answered = False
    while time.time() < end:
        sock.settimeout(max(0.1, end - time.time()))
        try:
            data, ancillary, _, sender = sock.recvmsg(65536, 256)
        except socket.timeout:
            break
        destination = '?'
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and kind == getattr(socket, 'IP_PKTINFO', 8):
                destination = socket.inet_ntoa(value[8:12])
        text = data.decode('utf-8', 'replace')
        if 'Probe' not in text or 'ProbeMatches' in text:
            continue
        message_id = field(text, 'MessageID')
        print('PROBE %s %s %s|%s|%s|%s' % (sender[0], destination, field(text, 'Types'),
                                           message_id, field(text, 'To'),
                                           field(text, 'Action')), flush=True)
        if args.answer == 'first' and answered:
            continue
        answered = True
        size = 1 if args.spread > 0 else args.per_message
        for start in range(0, len(matches), size):
            group = matches[start:start + size]
            ns = ''.join(m.get('ns', '') for m in group)
            body = HEAD.format(ns=ns, mid=uuid.uuid4(), rel=escape(message_id)) + \
                ''.join(match_xml(m) for m in group) + TAIL
            sock.sendto(body.encode('utf-8'), sender)
            if args.spread > 0 and start + size < len(matches):
                time.sleep(args.spread)
    return 0


if __name__ == '__main__':
    sys.exit(main())
