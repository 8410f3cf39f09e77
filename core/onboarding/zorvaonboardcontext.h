#pragma once

#include <cstdint>

class ZorvaAppContextInternal;
struct KXWZorvaServerList_s;

// The onboarding context: what binding devices to a private server needs to know. The core
// makes one at start-up and deletes it at shut-down. So far it holds the device-access server
// that the server list names; the onboarding tasks read it.
//
// Threads: the server-list task writes it on the executor thread, the onboarding tasks read it
// there too.
class ZORVAONBOARDCONTEXT {
public:
    explicit ZORVAONBOARDCONTEXT(ZorvaAppContextInternal* context) : pAppContext(context) {}

    // Copies the address and the server's remote and local addresses and ports. 0, or -1 for a
    // null server.
    int SetDeviceAccessServer(const KXWZorvaServerList_s* server, const char* ip);

    ZorvaAppContextInternal* pAppContext;
    char szDeviceAccessIp[48] = {};
    char szRemoteServerIp[48] = {};
    char szLocalServerIp[48] = {};
    int32_t iRemoteServerPort = 0;
    int32_t iLocalServerPort = 0;
};
