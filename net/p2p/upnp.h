#pragma once

#include <cstdint>

struct UPNPDev;
struct UPNPUrls;
struct IGDdatas;

// UPnP port mapping on the LAN's Internet gateway, through miniupnpc: discovery, the external
// address, adding and deleting UDP mappings, and the list of mappings the gateway holds. Every
// mapping this client makes is described by "zorva" + "p2p-" + the client UUID, so the clean-up
// at start-up deletes exactly the mappings of this client. Errors go to the log (module 12,
// level 4). One context per user; no locks.

// The state of one discovered gateway.
struct upnp_ctx {
    UPNPDev* devices = nullptr;  // the discovered device list
    UPNPUrls* urls = nullptr;    // the gateway's URLs (control URL first)
    IGDdatas* data = nullptr;    // the gateway's IGD data (service type)
    char lanAddress[64] = {0};   // the address through which the gateway was reached
};

// One mapping the gateway reports.
struct upnp_mapping {
    char internalClient[40];
    char internalPort[6];
    char externalPort[6];
    char protocol[4];
    char description[80];
    char enabled[4];
    char remoteHost[64];
    char leaseDuration[16];
    upnp_mapping* next;
};

// 0 when a gateway was found (connected or not, or a UPnP device that is not a gateway); -1.
// Nothing is sent while the environment sets ZORVA_UPNP_DISCOVERY=off (the tests do, except
// inside their own network namespaces).
int upnp_discover(upnp_ctx* ctx);
bool upnp_discovery_allowed();
// 0 with the external IP in `out` (at least 16 bytes; 40 are used); -1.
int upnp_get_external_ip(char* out, upnp_ctx* ctx);
// The external port mapped to internalClient:internalPort, described with the suffix; with
// anyPort the gateway may choose another port than the wished one. -1 on failure.
int upnp_add_mapping(upnp_ctx* ctx, const char* suffix, const char* internalClient,
                     int internalPort, int externalPort, int anyPort);
// Deletes the UDP mapping of the port: 0 (nothing is done for a port of 0 or less).
int upnp_delete_mapping(upnp_ctx* ctx, int externalPort);
// Deletes the UDP mapping of the port text: 0, or -1 for missing arguments.
int upnp_delete_mapping_text(upnp_ctx* ctx, const char* externalPort);
// Every mapping the gateway reports (free with upnp_free_mappings), or null.
upnp_mapping* upnp_list_mappings(upnp_ctx* ctx);
void upnp_free_mappings(upnp_mapping* list);
// Frees the URLs, the IGD data and the device list; the context can be discovered again.
void upnp_release(upnp_ctx* ctx);
// Writes "zorva" "p2p-" suffix into out (size bytes); its length, or -1 when it does not fit.
int upnp_description(char* out, int size, const char* suffix);

// The clean-up of earlier runs: deletes every mapping described for this client UUID and keeps
// the others. Runs on its own thread from p2p_mw_init; upnp_cleanup_done() is true once it has
// ended, whether or not a gateway was found.
void upnp_cleanup_start(const char* clientUuid);
// Waits for a clean-up thread that still runs (p2p_mw_cleanup; it is not stopped).
void upnp_cleanup_join();
bool upnp_cleanup_done();
// The clean-up's work, on the calling thread: the number of mappings deleted, or -1 without a
// gateway.
int upnp_cleanup_run(const char* clientUuid);
