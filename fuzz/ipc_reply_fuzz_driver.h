#pragma once

// The run shared by the device-reply targets that pick one module's get: a client kept across
// inputs and made anew every 256 of them, the get of the chosen case sent on it, the reply text
// parsed into the pending method, then the case's readers on what the engine stored. The first
// byte picks the case (its high bit: the request goes to channel 2 of a recorder, wrapped as
// "forward"); the rest is the reply text.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcschema.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/kxwcommunication.h"
#include "fuzz_support.h"

namespace zorvafuzz {

struct IpcReplyCase {
    const char* module;
    const char* descriptor;
    void (*read)(KXWCOMMHLIPC&, int);
};

inline const CommConfig& ipcDeviceSchema() {
    static CommConfig* config = [] {
        auto* loaded = new CommConfig();
        if (KXWLoadIPCSchema(loaded) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return *config;
}

inline CommMethod* findIpcMethod(KXWCOMMUNICATION* comm, int commId) {
    comm->Lock();
    CommMethod* found = comm->FindMethodLocked(commId);
    comm->Unlock();
    return found;
}

template <size_t N>
int runIpcReply(const uint8_t* data, size_t size, const IpcReplyCase (&cases)[N]) {
    static const bool quiet = (quietLogs(), true);
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    static std::unique_ptr<KXWCOMMHLIPC> client;
    static int uses = 0;
    if (!client || ++uses >= 256) {
        client.reset();
        client = std::make_unique<KXWCOMMHLIPC>(nullptr, &ipcDeviceSchema(), "192.0.2.10", 80,
                                                KXWIPC_PROTOCOL);
        uses = 0;
    }
    const IpcReplyCase& chosen = cases[(data[0] & 0x7F) % N];
    KXWIPCRoute_s route = KXWDirectRoute();
    if ((data[0] & 0x80) != 0) {
        route.iChannel = 2;
        route.iViaRecorder = 1;
    }
    const std::unique_ptr<char[]> text = exactText(data + 1, size - 1);
    const int id =
        client->SendRequest(KXWIPC_KIND_GET, chosen.descriptor, 5000, chosen.module, nullptr, -1,
                            route, nullptr, nullptr, 0, nullptr, 0, nullptr);
    KXWCOMMUNICATION* comm = client->GetComm();
    if (id >= 0) {
        if (CommMethod* method = findIpcMethod(comm, id)) {
            comm->ParseResponse(text.get(), method);
            chosen.read(*client, id);
        }
        if (CommMethod* method = findIpcMethod(comm, id)) {
            comm->FinishMethod(method, 0, 0);
        }
    }
    return 0;
}

}  // namespace zorvafuzz
