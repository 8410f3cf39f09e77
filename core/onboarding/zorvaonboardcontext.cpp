#include "core/onboarding/zorvaonboardcontext.h"

#include <cstdio>

#include "comm/server/kxwzorvarecords.h"

int ZORVAONBOARDCONTEXT::SetDeviceAccessServer(const KXWZorvaServerList_s* server, const char* ip) {
    if (server == nullptr) {
        return -1;
    }
    std::snprintf(szDeviceAccessIp, sizeof(szDeviceAccessIp), "%s", ip != nullptr ? ip : "");
    std::snprintf(szRemoteServerIp, sizeof(szRemoteServerIp), "%s", server->szRemoteServerIp);
    std::snprintf(szLocalServerIp, sizeof(szLocalServerIp), "%s", server->szLocalServerIp);
    iRemoteServerPort = server->iRemoteServerPort;
    iLocalServerPort = server->iLocalServerPort;
    return 0;
}
