#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/discovery/discoverresult.h"
#include "core/discovery/l2discovery.h"
#include "core/discovery/onvifprobe.h"
#include "core/discovery/udpdevicesearch.h"
#include "platform/netif.h"

// The one entry point of the LAN search: the layer-2 discovery on every adapter and two
// WS-Discovery probes (multicast and limited broadcast) on every usable IPv4 address run in
// parallel; their results are merged into the caller's table of 256 records, layer-2 results
// first, one record per MAC. Also gives a device a free address (ARP check, then the layer-2
// set-IP request). Runs on the caller's thread; the probe threads share only the time-out and
// the SOAP lock, and the table is written by the caller's thread alone, after each join.

// One layer-2 probe thread's context.
struct ipcd_probe_context {
    advertisement_list list;
    const l2_timeout* timeout;
    char szAdapterName[256];
    int32_t result;  // 0, or -1 when the probe failed or never ran
};

using IPCAdapterList = std::vector<platform::NetworkAdapter>;

class IPCDiscoverAPI {
public:
    // 0 after the merge; -1 when the adapter list cannot be read or lists no adapter.
    static int Discover(const l2_timeout* timeout, DiscoverResult* table);
    // The adapters (no loopback), or none when there is none or the list cannot be read.
    static std::unique_ptr<IPCAdapterList> GetAdaptersInfo();
    // Adds an adapter's advertisements to the table and frees them: 0, -1 when its probe
    // failed.
    static int CopyL2Result(ipcd_probe_context* context, DiscoverResult* table, int* count);
    // Adds one WS-Discovery probe's matches: 0, -1 when the probe failed.
    static int CopyOnvifResult(onvif_probe_context* context, DiscoverResult* table, int* count);
    // Thread bodies.
    static intptr_t IpcdProbe(void* context);
    static intptr_t WsddProbe(void* context);
    // Runs the UDP device search (ds_discover) with the ds_args' address, time-out and records
    // and stores its result there. Nothing starts it yet.
    static intptr_t DsProbe(void* context);
    // Converts the UDP search's records of kinds 5, 6, 24 and 23 into the table from its first
    // record on (types 0, 1, 3, 4), no repeat test; the args' count becomes the number
    // converted. 0, or -1 when the search failed.
    static int CopyDSArgs2DiscoverResult(ds_args* args, DiscoverResult* table);
    // 1 in use, 0 free, -1 missing address or no adapter list.
    static int IsIpInUse(const char* ip, const char* excludedMac);
    // Gives the device the first free address of the wanted one's /24 from its host number on
    // and sends it on every adapter: 0 (the address used written back, 16 bytes), else -1.
    static int SetDeviceIp(const char* deviceMac, char* ip, const char* address16,
                           const char* address15);
    // Sets the ONVIF user's password to `newPassword` encrypted with the first (key index 0) or
    // second (1) binding key; another index sends an empty text. 0, else -1.
    static int SetOnvifPassword(const char* address, const char* user, const char* password,
                                const char* newPassword, int keyIndex);
    // 0 when the device answers GetDeviceInformation with these credentials, else -1.
    static int CheckOnvifLogin(const char* address, const char* user, const char* password);
    // 1 when the text reads as four numbers of which one is above 0.
    static int IsUsableAddress(const char* ip);
    // The last 12 characters of an endpoint as six pairs joined by hyphens (18 bytes): 0, or
    // -1 when it is shorter than 12 characters.
    static int MacFromEndpoint(const char* endpoint, char* out);
    // The host behind the "//" of the first service URL (at most 15 characters) and port 80,
    // as the merge takes them: 0, or -1 when the text has no "//".
    static int ParseXAddr(const char* url, char* host, int* port);
};

// The device-list context's discovery: a 5-second search into the table; the number of filled
// records in count.
int ZorvaDiscoverLanDevices(int* count, DiscoverResult* table);
