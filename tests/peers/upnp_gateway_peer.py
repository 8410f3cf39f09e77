#!/usr/bin/env python3
"""A small UPnP Internet gateway for the P2P tests: SSDP answers and WANIPConnection's SOAP
actions (GetStatusInfo, GetExternalIPAddress, AddAnyPortMapping, AddPortMapping,
DeletePortMapping, GetGenericPortMappingEntry). It runs inside a network namespace of the test
and only ever names private addresses. Every SOAP call is appended as one JSON line to the
calls file; "ready <http port>" is printed once both sockets listen.

    upnp_gateway_peer.py --address 192.168.77.1 --external-ip 10.0.0.1 --calls FILE
        [--any-port-shift N] [--refuse-any] [--mapping PORT:CLIENT:INPORT:DESCRIPTION]...
"""

import argparse
import json
import re
import socket
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SSDP_GROUP = "239.255.255.250"
SSDP_PORT = 1900
SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"
DEVICE = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"

ROOT_DESC = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>test gateway</friendlyName>
<UDN>uuid:00000000-0000-0000-0000-000000000001</UDN>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<UDN>uuid:00000000-0000-0000-0000-000000000002</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>
<SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<UDN>uuid:00000000-0000-0000-0000-000000000003</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
"""

ENVELOPE = ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/'
            'envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '{}</s:Body></s:Envelope>\r\n')


class Gateway:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.mappings = []  # dicts: port, client, inport, description
        for text in args.mapping:
            port, client, inport, description = text.split(":", 3)
            self.mappings.append(dict(port=port, client=client, inport=inport,
                                      description=description))

    def record(self, action, values):
        with self.lock, open(self.args.calls, "a") as out:
            out.write(json.dumps({"action": action, "args": values}) + "\n")

    def find(self, port):
        for m in self.mappings:
            if m["port"] == port:
                return m
        return None

    def act(self, action, values):
        """(status, body xml) of one action."""
        with self.lock:
            if action == "GetStatusInfo":
                return 200, ("<NewConnectionStatus>Connected</NewConnectionStatus>"
                             "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                             "<NewUptime>100</NewUptime>")
            if action == "GetExternalIPAddress":
                return 200, "<NewExternalIPAddress>%s</NewExternalIPAddress>" % \
                    self.args.external_ip
            if action == "AddAnyPortMapping":
                if self.args.refuse_any:
                    return 401, None
                port = int(values.get("NewExternalPort", "0")) + self.args.any_port_shift
                while self.find(str(port)) is not None:
                    port += 1
                self.mappings.append(dict(port=str(port), client=values.get("NewInternalClient"),
                                          inport=values.get("NewInternalPort"),
                                          description=values.get("NewPortMappingDescription")))
                return 200, "<NewReservedPort>%d</NewReservedPort>" % port
            if action == "AddPortMapping":
                port = values.get("NewExternalPort", "")
                if self.find(port) is not None:
                    return 718, None
                self.mappings.append(dict(port=port, client=values.get("NewInternalClient"),
                                          inport=values.get("NewInternalPort"),
                                          description=values.get("NewPortMappingDescription")))
                return 200, ""
            if action == "DeletePortMapping":
                m = self.find(values.get("NewExternalPort", ""))
                if m is None:
                    return 714, None
                self.mappings.remove(m)
                return 200, ""
            if action == "GetGenericPortMappingEntry":
                index = int(values.get("NewPortMappingIndex", "-1"))
                if index < 0 or index >= len(self.mappings):
                    return 713, None
                m = self.mappings[index]
                return 200, ("<NewRemoteHost></NewRemoteHost>"
                             "<NewExternalPort>%s</NewExternalPort>"
                             "<NewProtocol>UDP</NewProtocol>"
                             "<NewInternalPort>%s</NewInternalPort>"
                             "<NewInternalClient>%s</NewInternalClient>"
                             "<NewEnabled>1</NewEnabled>"
                             "<NewPortMappingDescription>%s</NewPortMappingDescription>"
                             "<NewLeaseDuration>0</NewLeaseDuration>") % (
                                 m["port"], m["inport"], m["client"], m["description"])
            return 401, None


def make_handler(gateway):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body, ctype="text/xml; charset=\"utf-8\""):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True

        def do_GET(self):
            if self.path == "/rootDesc.xml":
                self.reply(200, ROOT_DESC)
            else:
                self.reply(404, "")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode(errors="replace")
            soap = self.headers.get("SOAPAction", "").strip('"')
            action = soap.split("#")[-1]
            values = dict(re.findall(r"<(New\w+)>([^<]*)</\1>", body))
            gateway.record(action, values)
            status, inner = gateway.act(action, values)
            if status == 200:
                self.reply(200, ENVELOPE.format('<u:{0}Response xmlns:u="{1}">{2}</u:{0}Response>'
                                                .format(action, SERVICE, inner)))
                return
            fault = ('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError'
                     '</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0">'
                     '<errorCode>%d</errorCode><errorDescription>refused</errorDescription>'
                     '</UPnPError></detail></s:Fault>') % status
            self.reply(500, ENVELOPE.format(fault))

    return Handler


def ssdp_loop(sock, address, http_port):
    while True:
        data, sender = sock.recvfrom(2048)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        match = re.search(r"(?im)^ST:\s*(\S+)", text)
        st = match.group(1) if match else ""
        if st not in (DEVICE, SERVICE, "ssdp:all", "upnp:rootdevice") and \
                not st.startswith("urn:schemas-upnp-org:device:InternetGatewayDevice"):
            continue
        answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\n"
                  "USN: uuid:00000000-0000-0000-0000-000000000001::%s\r\nEXT:\r\n"
                  "SERVER: Linux UPnP/1.1 testgateway/1\r\n"
                  "LOCATION: http://%s:%d/rootDesc.xml\r\n\r\n") % (st, st, address, http_port)
        sock.sendto(answer.encode(), sender)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--external-ip", required=True)
    parser.add_argument("--calls", required=True)
    parser.add_argument("--any-port-shift", type=int, default=0)
    parser.add_argument("--refuse-any", action="store_true")
    parser.add_argument("--mapping", action="append", default=[])
    args = parser.parse_args()

    gateway = Gateway(args)
    server = ThreadingHTTPServer((args.address, 0), make_handler(gateway))
    http_port = server.server_address[1]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", SSDP_PORT))
    membership = struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(args.address))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    threading.Thread(target=ssdp_loop, args=(sock, args.address, http_port), daemon=True).start()
    print("ready %d" % http_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
