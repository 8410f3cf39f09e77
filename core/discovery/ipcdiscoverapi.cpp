/*
 * Finds devices on the LAN over several protocols and merges the answers into one table keyed by
 * MAC; it also gives a device a new address and checks or changes its ONVIF login. Discover runs
 * the layer-2 and WS-Discovery probes on parallel threads, then joins and merges them one after
 * another on its own thread, so the table needs no lock. Layer-2 results go in first, and a device
 * found again by WS-Discovery keeps its record and at most gains service addresses. The UDP search
 * has its own probe and conversion, which Discover does not call. Setting an address first asks
 * the ARP probe for a free one.
 */
#include "core/discovery/ipcdiscoverapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "core/discovery/arpprobe.h"
#include "core/discovery/onvifoperations.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwmessagetext.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"

namespace {

constexpr int kLogModule = 6;
// Each usable local address is probed twice, once to the WS-Discovery multicast group and once to
// the broadcast address, both on port 3702.
constexpr const char* kMulticastDestination = "soap.udp://239.255.255.250:3702/";
constexpr const char* kBroadcastDestination = "soap.udp://255.255.255.255:3702/";

// Device type of a layer-2 device kind; kinds not listed are not taken.
struct L2Kind {
    int kind;
    int deviceType;
};
constexpr L2Kind kL2Kinds[] = {{5, 0}, {6, 1}, {13, 2}, {23, 3}, {24, 4}};

// Device type and family text of a WS-Discovery kind 0..5.
struct OnvifKind {
    int deviceType;
    int textIndex;
};
// Indexed directly by the match's kind, so the order of the rows is significant: kind 4 is the
// fifth row, device type 3 with text 120.
constexpr OnvifKind kOnvifKinds[] = {{0, 116}, {1, 117}, {0, 118}, {1, 119}, {3, 120}, {4, 121}};

// Device type and family text of a UDP search kind; kinds not listed are not taken. Kinds 23 and
// 24 map the other way round than in the layer-2 merge.
struct DsKind {
    int kind;
    int deviceType;
    int textIndex;
};
// Kind 24 becomes device type 3 here but 4 in the layer-2 table, so the two tables cannot be
// merged into one.
constexpr DsKind kDsKinds[] = {{5, 0, 116}, {6, 1, 117}, {24, 3, 120}, {23, 4, 121}};

void copyText(char* field, size_t size, const char* text) {
    onvif_strlcpy(field, text, size);
}

// Index of the record with this MAC among the filled ones, or -(index of the first free
// record) - 1 when none has it (-257 when the table is full).
int findMac(const DiscoverResult* table, uint64_t mac) {
    // Relies on the filled records standing without a gap from index 0. With three filled and no
    // match the result is -4, and callers get the free slot back as -(-4) - 1 = 3. The offset of
    // one keeps free slot 0 (-1) apart from a match at index 0.
    int i = 0;
    for (; i < DISCOVER_RESULT_SLOTS && table[i].iState != -1; ++i) {
        if (table[i].llMac == mac) {
            return i;
        }
    }
    return -i - 1;
}

void logProbe(int index, const DiscoverResult& record) {
    KXWLogPrint(kLogModule, 3, "IPCDiscoverAPI::  probe(%d):\n\t%s\n\t%s\n", index, record.szIP,
                record.szMac);
}

// Only a slot marked as started holds a thread that may be joined.
struct ThreadSlot {
    KXWThread thread{};
    bool started = false;
};

}  // namespace

int IPCDiscoverAPI::IsUsableAddress(const char* ip) {
    if (ip == nullptr) {
        return 0;
    }
    int part[4] = {};
    if (std::sscanf(ip, "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]) != 4) {
        return 0;
    }
    return part[0] > 0 || part[1] > 0 || part[2] > 0 || part[3] > 0 ? 1 : 0;
}

// Takes the last 12 characters of the endpoint as the MAC: a tail of 00112233AABB becomes
// 00-11-22-33-AA-BB. The output needs 18 bytes: 12 digits, 5 dashes and the NUL. Shorter endpoints
// are refused, since the tail would start before the text.
int IPCDiscoverAPI::MacFromEndpoint(const char* endpoint, char* out) {
    if (endpoint == nullptr || out == nullptr) {
        return -1;
    }
    const size_t length = std::strlen(endpoint);
    if (length < 12) {
        return -1;
    }
    const char* tail = endpoint + length - 12;
    std::snprintf(out, 18, "%.2s-%.2s-%.2s-%.2s-%.2s-%.2s", tail, tail + 2, tail + 4, tail + 6,
                  tail + 8, tail + 10);
    return 0;
}

int IPCDiscoverAPI::ParseXAddr(const char* url, char* host, int* port) {
    if (url == nullptr || host == nullptr) {
        return -1;
    }
    const char* slash = std::strchr(url, '/');
    if (slash == nullptr || slash[1] != '/') {
        return -1;
    }
    host[0] = '\0';
    if (std::sscanf(slash + 2, "%15[^/:]", host) != 1) {
        host[0] = '\0';
    }
    // The merge gives every WS-Discovery device port 80, whatever its URL names.
    if (port != nullptr) {
        *port = 80;
    }
    return 0;
}

// A failed listing and an empty one both come back as null, so callers have a single case to
// check.
std::unique_ptr<IPCAdapterList> IPCDiscoverAPI::GetAdaptersInfo() {
    auto adapters = std::make_unique<IPCAdapterList>();
    if (platform::listNetworkAdapters(adapters.get()) != 0 || adapters->empty()) {
        return nullptr;
    }
    return adapters;
}

// Thread entry for one adapter. The context must outlive the thread; the device list and the
// result stay in it until CopyL2Result reads and frees them after the join.
intptr_t IPCDiscoverAPI::IpcdProbe(void* argument) {
    auto* context = static_cast<ipcd_probe_context*>(argument);
    const l2_timeout timeout = *context->timeout;
    if (device_discovery(&context->list, &timeout, context->szAdapterName) != 0) {
        KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  Failed to discover devices for adapter:%s\n",
                    context->szAdapterName);
        context->result = -1;
    } else {
        context->result = 0;
    }
    return context->result;
}

// Thread entry for one local address and destination. The outcome is stored in the context because
// Discover takes it from there, not from the thread's return value.
intptr_t IPCDiscoverAPI::WsddProbe(void* argument) {
    auto* context = static_cast<onvif_probe_context*>(argument);
    context->result = onvif_probe_devices(context, context->timeout, context->szLocalAddress,
                                          context->szDestination, context->lock);
    return context->result;
}

// Consumes the probe: the list is freed whether or not the probe succeeded, so nobody may use the
// context's records afterwards. A context whose thread never started still has result -1 and takes
// the same path, where freeing its null list does nothing.
int IPCDiscoverAPI::CopyL2Result(ipcd_probe_context* context, DiscoverResult* table, int* count) {
    if (context == nullptr || table == nullptr || count == nullptr) {
        return -1;
    }
    KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  Probe result: %d %d\n", context->result,
                context->list.count);
    int rc = -1;
    if (context->result == 0) {
        int added = 0;
        // The caller's count is raised only after the loop, so the records added in this call are
        // included in the bound separately.
        for (int i = 0; i < context->list.count && *count + added < DISCOVER_RESULT_SLOTS; ++i) {
            const advertisement_info& advert = context->list.infos[i];
            const L2Kind* kind = nullptr;
            for (const L2Kind& candidate : kL2Kinds) {
                if (candidate.kind == advert.iDevKind) {
                    kind = &candidate;
                }
            }
            if (kind == nullptr) {
                continue;
            }
            const uint64_t mac = ZorvaUtils::ParseMac(advert.szMac);
            const int at = findMac(table, mac);
            // A MAC already in the table keeps its first record, which also covers one device
            // heard on two adapters. The second test catches a full table, where findMac returns
            // -257.
            if (at >= 0 || at < -DISCOVER_RESULT_SLOTS) {
                continue;
            }
            DiscoverResult& record = table[-at - 1];
            copyText(record.szIP, sizeof(record.szIP), advert.szIp);
            // From here on findMac sees the record, so a later answer with the same MAC counts as
            // a duplicate.
            record.iState = 1;
            record.llMac = mac;
            record.iDeviceType = kind->deviceType;
            // The bound of 33 is deliberately passed as a number: it is smaller than the field's
            // 65 bytes.
            copyText(record.szTypeText, 33, advert.szDevInfo);
            ZorvaUtils::FormatMac(record.szMac, mac);
            // A device that reports no HTTP port is given 80.
            record.iPort = advert.iHttpPort != 0 ? advert.iHttpPort : 80;
            logProbe(-at - 1, record);
            ++added;
        }
        *count += added;
        rc = 0;
    }
    // The list is released with free, so it has to come from malloc. Clearing pointer and count
    // keeps a second call from freeing it twice.
    std::free(context->list.infos);
    context->list.infos = nullptr;
    context->list.count = 0;
    return rc;
}

// Has the signature of a thread entry, like the other probes. The record array belongs to the
// caller, and the result left in the arguments decides whether the conversion below accepts them.
intptr_t IPCDiscoverAPI::DsProbe(void* context) {
    auto* args = static_cast<ds_args*>(context);
    if (args == nullptr) {
        return -1;
    }
    args->iResult = ds_discover(&args->iCount, args->pRecords, args->szLocalIp, args->iTimeout);
    return args->iResult;
}

// Unlike the other two merges, this one writes from index 0 over whatever the table holds and does
// not look for equal MACs, so it needs a table of its own. An empty search returns 0 and leaves
// the table untouched.
int IPCDiscoverAPI::CopyDSArgs2DiscoverResult(ds_args* args, DiscoverResult* table) {
    KXWLogPrint(kLogModule, 3, "IPCDiscoverAPI::  CopyDSArgs2DiscoverResult\n");
    if (args == nullptr || table == nullptr || args->iResult < 0) {
        return -1;
    }
    if (args->iCount <= 0 || args->pRecords == nullptr) {
        return 0;
    }
    int converted = 0;
    for (int i = 0; i < args->iCount && converted < DISCOVER_RESULT_SLOTS; ++i) {
        const ds_record& found = args->pRecords[i];
        const DsKind* kind = nullptr;
        for (const DsKind& candidate : kDsKinds) {
            if (candidate.kind == found.iDevKind) {
                kind = &candidate;
            }
        }
        if (kind == nullptr) {
            continue;
        }
        DiscoverResult& record = table[converted];
        record.llMac = ZorvaUtils::ParseMac(found.szMac);
        copyText(record.szIP, sizeof(record.szIP), found.szIp);
        copyText(record.szUdpSearch, sizeof(record.szUdpSearch), found.szQRCode);
        copyText(record.szServiceAddresses, sizeof(record.szServiceAddresses), found.szElement18);
        ZorvaUtils::FormatMac(record.szMac, record.llMac);
        record.iPort = found.iHttpPort != 0 ? found.iHttpPort : 80;
        record.iDeviceType = kind->deviceType;
        char text[512] = {};
        KXWGetMessageText(text, kind->textIndex);
        copyText(record.szTypeText, sizeof(record.szTypeText), text);
        record.iState = 1;
        ++converted;
    }
    // The count changes its meaning here from records found to records converted: five found with
    // two of unlisted kinds leaves 3, for table entries 0 to 2.
    args->iCount = converted;
    return 0;
}

// Merges one probe into the table that already holds the layer-2 devices and earlier probes. The
// same device usually answers more than one probe, so a known MAC is the normal case here, not an
// error. The result array stays with the caller.
int IPCDiscoverAPI::CopyOnvifResult(onvif_probe_context* context, DiscoverResult* table,
                                    int* count) {
    if (context == nullptr || table == nullptr || count == nullptr) {
        return -1;
    }
    KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  Probe result(%s): %d %d\n",
                context->szDestination, context->result, context->count);
    // Covers a failed probe as well as one whose thread never started, since Discover presets the
    // result to -1.
    if (context->result != 0) {
        return -1;
    }
    int added = 0;
    for (int i = 0; i < context->count && *count + added < DISCOVER_RESULT_SLOTS; ++i) {
        const onvif_probe_result& match = context->results[i];
        // Sized for the two helpers, which are not told the buffer lengths: 18 bytes for the MAC
        // text and 16 for the host.
        char macText[18] = {};
        char host[16] = {};
        int port = 80;
        // A match whose endpoint cannot carry a MAC, or whose addresses name no host, cannot
        // become a record.
        if (MacFromEndpoint(match.szEndpointTail, macText) != 0) {
            KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  endpoint too short for a MAC: %s\n",
                        match.szEndpointTail);
            continue;
        }
        if (ParseXAddr(match.szXAddrs, host, &port) != 0) {
            KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  no host in the service addresses: %s\n",
                        match.szXAddrs);
            continue;
        }
        const uint64_t mac = ZorvaUtils::ParseMac(macText);
        const int at = findMac(table, mac);
        if (at >= 0) {
            DiscoverResult& known = table[at];
            // Only missing service addresses are filled in; IP, port and type of the first record
            // stay, and so do addresses set by an earlier probe.
            if (known.szServiceAddresses[0] == '\0') {
                copyText(known.szServiceAddresses, sizeof(known.szServiceAddresses),
                         match.szXAddrs);
            }
            continue;
        }
        // findMac judges by the table itself, so this holds even if the caller's count is lower
        // than the number of filled records.
        if (at < -DISCOVER_RESULT_SLOTS) {
            break;
        }
        DiscoverResult& record = table[-at - 1];
        copyText(record.szIP, sizeof(record.szIP), host);
        copyText(record.szServiceAddresses, sizeof(record.szServiceAddresses), match.szXAddrs);
        ZorvaUtils::FormatMac(record.szMac, mac);
        record.iPort = port;
        // The kind is used as an index, so it must be range-checked first; an unknown kind still
        // becomes a record, with type -1 and no family text.
        if (match.iKind >= 0 && match.iKind < static_cast<int>(std::size(kOnvifKinds))) {
            record.iDeviceType = kOnvifKinds[match.iKind].deviceType;
            // Message texts are short; a buffer of the table's largest keeps any of them whole.
            char text[512] = {};
            KXWGetMessageText(text, kOnvifKinds[match.iKind].textIndex);
            copyText(record.szTypeText, sizeof(record.szTypeText), text);
        } else {
            record.iDeviceType = -1;
            KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  ERROR: UNKNOWN ONVIF DEV TYPE\n");
        }
        record.iState = 1;
        record.llMac = mac;
        // The number logged is the position among this probe's additions, while the layer-2 merge
        // logs the table index.
        logProbe(added, record);
        ++added;
    }
    *count += added;
    return 0;
}

// Blocks until every probe has ended. The contexts, the time-out and the lock are used by the
// threads through pointers, so all of them must stay in place until the joins below are done. The
// caller hands over a table whose free records have state -1, as findMac depends on it.
int IPCDiscoverAPI::Discover(const l2_timeout* timeout, DiscoverResult* table) {
    if (timeout == nullptr || table == nullptr) {
        return -1;
    }
    // Shared by the WS-Discovery probes, so it may be destroyed only after the last of them is
    // joined.
    KXWMutex lock = nullptr;
    KXWMutexCreate(&lock);
    const std::unique_ptr<IPCAdapterList> adapters = GetAdaptersInfo();
    if (!adapters) {
        KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  Failed to get network device adapter info\n");
        KXWMutexDestroy(&lock);
        return -1;
    }
    // Counts with the same test as the loop that starts the probes; if the two differed, the probe
    // index could run past the vectors. Two adapters with one and two usable addresses give 2
    // layer-2 contexts and 3 * 2 = 6 WS-Discovery contexts.
    size_t usable = 0;
    for (const platform::NetworkAdapter& adapter : *adapters) {
        for (const std::string& ip : adapter.ipv4) {
            usable += IsUsableAddress(ip.c_str()) == 1 ? 1 : 0;
        }
    }
    const size_t adapterCount = adapters->size();
    // Sized once, before any thread starts: growing a vector later would move contexts that
    // running threads point to.
    std::vector<ipcd_probe_context> l2Contexts(adapterCount);
    std::vector<ThreadSlot> l2Threads(adapterCount);
    std::vector<onvif_probe_context> wsContexts(usable * 2);
    std::vector<std::unique_ptr<onvif_probe_result[]>> wsResults(usable * 2);
    std::vector<ThreadSlot> wsThreads(usable * 2);

    for (size_t i = 0; i < adapterCount; ++i) {
        ipcd_probe_context& context = l2Contexts[i];
        context = ipcd_probe_context{};
        context.timeout = timeout;
        // Preset to failure, so a thread that cannot be started is later merged as a failed probe
        // without a special case.
        context.result = -1;
        copyText(context.szAdapterName, sizeof(context.szAdapterName), (*adapters)[i].name.c_str());
        if (KXWThreadStart(&IPCDiscoverAPI::IpcdProbe, &context, 0, &l2Threads[i].thread) != 0) {
            KXWLogPrint(kLogModule, 2,
                        "IPCDiscoverAPI::  Failed to create thread for ipcd probe:%d\n",
                        static_cast<int>(i));
        } else {
            l2Threads[i].started = true;
        }
    }
    size_t probe = 0;
    for (const platform::NetworkAdapter& adapter : *adapters) {
        for (const std::string& ip : adapter.ipv4) {
            if (IsUsableAddress(ip.c_str()) != 1) {
                continue;
            }
            for (const char* destination : {kMulticastDestination, kBroadcastDestination}) {
                onvif_probe_context& context = wsContexts[probe];
                context = onvif_probe_context{};
                // The non-throwing form gives null when memory is short. An exception here would
                // leave the function while threads already started still use its local contexts.
                wsResults[probe].reset(new (std::nothrow)
                                           onvif_probe_result[ONVIF_PROBE_MAX_RESULTS]);
                context.results = wsResults[probe].get();
                context.timeout = timeout;
                context.lock = &lock;
                context.result = -1;
                copyText(context.szDestination, sizeof(context.szDestination), destination);
                copyText(context.szLocalAddress, sizeof(context.szLocalAddress), ip.c_str());
                if (context.results == nullptr ||
                    KXWThreadStart(&IPCDiscoverAPI::WsddProbe, &context, 0,
                                   &wsThreads[probe].thread) != 0) {
                    KXWLogPrint(kLogModule, 2,
                                "IPCDiscoverAPI::  Failed to create thread for wsdd probe:%d\n",
                                static_cast<int>(probe));
                } else {
                    wsThreads[probe].started = true;
                }
                // Advances even when no thread was started, so contexts, result arrays and threads
                // keep the same index.
                ++probe;
            }
        }
    }

    // Running total over both merges, and the next limit each of them works against.
    int count = 0;
    for (size_t i = 0; i < adapterCount; ++i) {
        if (l2Threads[i].started) {
            // The join comes before the merge because the thread writes the context until it ends.
            // All probes run at once, so the total wait is about that of the slowest, not the sum.
            KXWThreadJoin(&l2Threads[i].thread);
        }
        if (CopyL2Result(&l2Contexts[i], table, &count) != 0) {
            KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  Error to ipcd probe ipc\n");
        }
    }
    KXWLogPrint(kLogModule, 3, "IPCDiscoverAPI::  IPCD Num = %d\n", count);
    for (size_t i = 0; i < wsContexts.size(); ++i) {
        if (wsThreads[i].started) {
            KXWThreadJoin(&wsThreads[i].thread);
        }
        if (CopyOnvifResult(&wsContexts[i], table, &count) != 0) {
            KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  Error to wsdd probe nvr\n");
        }
        // Gives each result array back as soon as it is merged.
        wsResults[i].reset();
    }
    // The total still includes the layer-2 devices counted above.
    KXWLogPrint(kLogModule, 3, "IPCDiscoverAPI::  WSSD Num = %d\n", count);
    KXWMutexDestroy(&lock);
    // Failed probes are only logged: 0 means that the search ran, and the table may still be
    // empty.
    return 0;
}

// Returns 1 when the address is one of this PC's own or a host answers for it, 0 when no answer
// came, and -1 for a null address or when no adapter is listed. The excluded MAC lets a device
// that already has the address be ignored.
int IPCDiscoverAPI::IsIpInUse(const char* ip, const char* excludedMac) {
    if (ip == nullptr) {
        return -1;
    }
    const std::unique_ptr<IPCAdapterList> adapters = GetAdaptersInfo();
    if (!adapters) {
        return -1;
    }
    // Half a second for each own address asked from, so an unanswered check over three addresses
    // takes about 1.5 seconds.
    const l2_timeout timeout{0, 500000};
    bool inUse = false;
    for (const platform::NetworkAdapter& adapter : *adapters) {
        // The breaks below leave only the loop over one adapter's addresses; this one ends the
        // outer loop.
        if (inUse) {
            break;
        }
        char macText[18];
        const uint8_t* m = adapter.mac;
        std::snprintf(macText, sizeof(macText), "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2],
                      m[3], m[4], m[5]);
        for (const std::string& own : adapter.ipv4) {
            // An adapter without an address has no sender address to ask from.
            if (own == "0.0.0.0") {
                continue;
            }
            if (own == ip) {
                inUse = true;  // this PC's own address
                break;
            }
            arp_mac_list list{0, nullptr};
            const int rc = get_target_host_macaddr(macText, own.c_str(), excludedMac, ip, &list,
                                                   &timeout, adapter.name.c_str());
            // Freed on every outcome; only the return code is needed, and the pointer is null when
            // nobody answered.
            std::free(list.macs);
            if (rc == 0) {
                inUse = true;
                break;
            }
        }
    }
    return inUse ? 1 : 0;
}

// Finds a free address starting from the wanted one, then sends it to the device by MAC. The ip
// argument is input and output: it needs room for 16 bytes and receives the address really sent,
// which may differ from the one asked for. Success means a frame went out on at least one adapter,
// not that the device has taken the address.
int IPCDiscoverAPI::SetDeviceIp(const char* deviceMac, char* ip, const char* address16,
                                const char* address15) {
    if (deviceMac == nullptr || ip == nullptr || address15 == nullptr) {
        return -1;
    }
    char wanted[16] = {};
    copyText(wanted, sizeof(wanted), ip);
    int part[4] = {};
    int parts = 0;
    const char* p = wanted;
    // Four parts of digits separated by dots, nothing else.
    while (parts < 4) {
        char* end = nullptr;
        // Tested before strtol, which would otherwise accept leading blanks or a sign.
        if (*p < '0' || *p > '9') {
            return -1;
        }
        part[parts++] = static_cast<int>(std::strtol(p, &end, 10));
        p = end;
        if (parts < 4) {
            if (*p != '.') {
                return -1;
            }
            ++p;
        }
    }
    if (*p != '\0') {
        return -1;
    }
    int host = part[3];
    // 0 and 255 are the network and broadcast addresses of a /24 network, so the search starts at
    // 1 instead.
    if (host == 0 || host == 255) {
        host = 1;
    }
    // Remembers where the search began. If 254 is wanted and taken, the next tries are 1, 2 and so
    // on; coming back to 254 means the whole circle was taken.
    const int first = host;
    char candidate[16] = {};
    for (;;) {
        std::snprintf(candidate, sizeof(candidate), "%i.%i.%i.%i", part[0], part[1], part[2], host);
        // The device's own MAC is excluded, so an address it already holds counts as free and it
        // can keep it. A result of -1 also ends the search, and the adapter check below then
        // decides.
        if (IsIpInUse(candidate, deviceMac) != 1) {
            break;
        }
        host = host >= 254 ? 1 : host + 1;
        if (host == first) {
            return -1;  // every address 1..254 is taken
        }
    }
    const std::unique_ptr<IPCAdapterList> adapters = GetAdaptersInfo();
    if (!adapters) {
        KXWLogPrint(kLogModule, 2, "IPCDiscoverAPI::  Failed to get network device adapter info\n");
        return -1;
    }
    bool sent = false;
    // Sent on every adapter, since nothing here tells which segment the device is on. Note the
    // order of the arguments: address15 goes before address16, the reverse of this method's
    // parameters.
    for (const platform::NetworkAdapter& adapter : *adapters) {
        if (send_set_ipaddr_frame(deviceMac, candidate, address15, address16,
                                  adapter.name.c_str()) == 0) {
            sent = true;
        }
    }
    if (!sent) {
        return -1;
    }
    // Written only after a frame went out, so on failure the caller's text is unchanged.
    std::memcpy(ip, candidate, sizeof(candidate));
    return 0;
}

// Runs the search with a time-out of 5 seconds and counts the result by walking to the first
// record with state -1.
int ZorvaDiscoverLanDevices(int* count, DiscoverResult* table) {
    const l2_timeout timeout{5, 0};
    const int rc = IPCDiscoverAPI::Discover(&timeout, table);
    if (count != nullptr) {
        int filled = 0;
        // The return code is tested first, so a null table, which Discover refuses, is never read.
        while (rc == 0 && filled < DISCOVER_RESULT_SLOTS && table[filled].iState != -1) {
            ++filled;
        }
        *count = filled;
    }
    return rc;
}

// The new password is encrypted with the bind key that the index selects, 0 for A and 1 for B, and
// handed on as Base64 text; address, user and present password are passed as given.
int IPCDiscoverAPI::SetOnvifPassword(const char* address, const char* user, const char* password,
                                     const char* newPassword, int keyIndex) {
    if (newPassword == nullptr) {
        return -1;
    }
    // One 1024-bit RSA block as Base64: 172 characters and the NUL.
    char text[176] = {};
    const int length = static_cast<int>(std::strlen(newPassword));
    int encrypted = 0;
    if (keyIndex == 0) {
        encrypted = ZorvaUtils::EncryptWithBindKeyA(newPassword, length, text);
    } else if (keyIndex == 1) {
        encrypted = ZorvaUtils::EncryptWithBindKeyB(newPassword, length, text);
    }
    // A password the key cannot take must not go out as an empty text.
    if (encrypted < 0) {
        return -1;
    }
    return onvif_set_user(address, user, password, text) == ONVIF_OK ? 0 : -1;
}

// Asks for the device information only to see whether the request succeeds and drops the answer.
// Every other outcome gives -1, so an unreachable device looks the same as a wrong password.
int IPCDiscoverAPI::CheckOnvifLogin(const char* address, const char* user, const char* password) {
    onvif_device_info info;
    return onvif_get_device_info(address, user, password, &info) == ONVIF_OK ? 0 : -1;
}
