/*
 * Finds an Internet gateway on the LAN and edits its UDP port table through miniupnpc.
 * upnp_discover fills a context that the address, add, delete and list calls then need, and
 * upnp_release empties it for another round. One description text ties the code together:
 * upnp_add_mapping stamps it on a mapping, and upnp_cleanup_run later compares it with the listed
 * entries to pick what to delete. That clean-up works on a context of its own, on a single
 * background thread guarded by a lock, with an atomic flag telling when it has ended.
 */
#include "net/p2p/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kLogLevel = 4;
#define UPNP_LOG(...) KXWLogPrint(kLogModule, kLogLevel, __VA_ARGS__)

constexpr int kDiscoverDelayMs = 100;
constexpr unsigned char kDiscoverTtl = 2;
// Same size as the description field of upnp_mapping, so a text that fits here is also held whole
// in a listed entry and the comparison in upnp_cleanup_run sees all of it.
constexpr int kDescriptionSize = 80;

// Guards the thread object, not the clean-up's work. The worker never takes this lock, so joining
// it while holding the lock cannot deadlock.
std::mutex g_cleanupLock;
std::atomic<bool> g_cleanupDone{false};
// A clean-up still running when the process exits is waited for: a joinable std::thread that
// is destroyed ends the process with std::terminate. Declared last, so it goes first.
struct CleanupThread {
    std::thread thread;
    ~CleanupThread() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};
CleanupThread g_cleanup;

// True only after a successful upnp_discover, since its failure paths leave the pointers null. The
// calls that talk to the gateway test this before they use the control URL and service type.
bool ready(const upnp_ctx* ctx) {
    return ctx != nullptr && ctx->devices != nullptr && ctx->urls != nullptr &&
           ctx->data != nullptr;
}

template <size_t N>
void copyField(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

}  // namespace

// snprintf returns the length the whole text would have had, so a result equal to size already
// means a lost character. The prefix takes 9 characters: suffix "ab" gives 11 and needs 12 bytes,
// and an 80-byte buffer takes a suffix of up to 70. A text that does not fit is emptied, because a
// cut one could be the same for two clients.
int upnp_description(char* out, int size, const char* suffix) {
    if (out == nullptr || size <= 0) {
        return -1;
    }
    int n = std::snprintf(out, static_cast<size_t>(size), "%s%s%s", "zorva", "p2p-",
                          suffix != nullptr ? suffix : "");
    if (n < 0 || n >= size) {
        out[0] = '\0';
        return -1;
    }
    return n;
}

bool upnp_discovery_allowed() {
    const char* setting = std::getenv("ZORVA_UPNP_DISCOVERY");
    // Only the exact text "off" stops discovery; an unset variable or any other spelling allows
    // it.
    return setting == nullptr || std::strcmp(setting, "off") != 0;
}

int upnp_discover(upnp_ctx* ctx) {
    if (ctx == nullptr) {
        return -1;
    }
    // Frees what an earlier discovery left, so a context can be reused without a leak. The context
    // must therefore have been initialised, as its default member values do.
    upnp_release(ctx);
    if (!upnp_discovery_allowed()) {
        UPNP_LOG("upnp: discovery switched off\n");
        return -1;
    }
    int error = 0;
    ctx->devices = upnpDiscover(kDiscoverDelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0,
                                kDiscoverTtl, &error);
    if (ctx->devices == nullptr) {
        UPNP_LOG("upnp: no device found (%d)\n", error);
        return -1;
    }
    // Zeroed memory matters here: upnp_release may run before the library has filled the URLs in,
    // and must then find null pointers to free.
    ctx->urls = static_cast<UPNPUrls*>(std::calloc(1, sizeof(UPNPUrls)));
    ctx->data = static_cast<IGDdatas*>(std::calloc(1, sizeof(IGDdatas)));
    if (ctx->urls == nullptr || ctx->data == nullptr) {
        upnp_release(ctx);
        return -1;
    }
    int found = UPNP_GetValidIGD(ctx->devices, ctx->urls, ctx->data, ctx->lanAddress,
                                 sizeof(ctx->lanAddress));
    // Any positive kind is accepted, so the caller learns only that a device answered; which kind
    // it was goes to the log.
    if (found <= 0) {
        UPNP_LOG("upnp: no gateway among the devices\n");
        upnp_release(ctx);
        return -1;
    }
    UPNP_LOG("upnp: gateway %s (kind %d) through %s\n", ctx->urls->controlURL, found,
             ctx->lanAddress);
    return 0;
}

int upnp_get_external_ip(char* out, upnp_ctx* ctx) {
    if (out == nullptr || !ready(ctx)) {
        return -1;
    }
    char address[40] = {0};
    int rc =
        UPNP_GetExternalIPAddress(ctx->urls->controlURL, ctx->data->first.servicetype, address);
    if (rc != UPNPCOMMAND_SUCCESS) {
        UPNP_LOG("UPNP_GetExternalIPAddress failed: %d\n", rc);
        return -1;
    }
    // Copies the text and its terminator, not the whole local buffer: a 15-character address
    // writes 16 bytes.
    std::memcpy(out, address, std::strlen(address) + 1);
    return 0;
}

int upnp_add_mapping(upnp_ctx* ctx, const char* suffix, const char* internalClient,
                     int internalPort, int externalPort, int anyPort) {
    if (!ready(ctx) || internalClient == nullptr || internalPort <= 0 || internalPort > 65535 ||
        externalPort <= 0 || externalPort > 65535) {
        return -1;
    }
    char description[kDescriptionSize];
    if (upnp_description(description, sizeof(description), suffix) < 0) {
        return -1;
    }
    // Five digits and the terminator: the range check above keeps the ports within 65535, so they
    // fit.
    char inPort[6];
    char extPort[6];
    std::snprintf(inPort, sizeof(inPort), "%d", internalPort);
    std::snprintf(extPort, sizeof(extPort), "%d", externalPort);
    if (anyPort != 0) {
        char reserved[6] = {0};
        // The lease of "0" sets no expiry of our own, so a mapping left by a run that ended
        // without deleting it can still be there for upnp_cleanup_run to find.
        int rc = UPNP_AddAnyPortMapping(ctx->urls->controlURL, ctx->data->first.servicetype,
                                        extPort, inPort, internalClient, description, "UDP",
                                        nullptr, "0", reserved);
        if (rc != UPNPCOMMAND_SUCCESS) {
            UPNP_LOG("upnp: AddAnyPortMapping %s -> %s:%s failed: %d (%s)\n", extPort,
                     internalClient, inPort, rc, strupnperror(rc));
            return -1;
        }
        char* end = nullptr;
        long port = std::strtol(reserved, &end, 10);
        // The port comes from the gateway as text. An empty answer leaves end at the start, "80x"
        // leaves it on the x, and "70000" fails the range, so none of them is returned as a port.
        if (end == reserved || *end != '\0' || port <= 0 || port > 65535) {
            UPNP_LOG("upnp: AddAnyPortMapping gave no port\n");
            return -1;
        }
        return static_cast<int>(port);
    }
    int rc = UPNP_AddPortMapping(ctx->urls->controlURL, ctx->data->first.servicetype, extPort,
                                 inPort, internalClient, description, "UDP", nullptr, "0");
    if (rc != UPNPCOMMAND_SUCCESS) {
        UPNP_LOG("upnp: AddPortMapping %s -> %s:%s failed: %d (%s)\n", extPort, internalClient,
                 inPort, rc, strupnperror(rc));
        return -1;
    }
    // This request names one fixed port, so success means exactly the wished one.
    return externalPort;
}

int upnp_delete_mapping_text(upnp_ctx* ctx, const char* externalPort) {
    if (!ready(ctx) || externalPort == nullptr) {
        return -1;
    }
    int rc = UPNP_DeletePortMapping(ctx->urls->controlURL, ctx->data->first.servicetype,
                                    externalPort, "UDP", nullptr);
    // A refusal by the gateway is logged but still gives 0; only an unready context or a null port
    // text gives -1.
    if (rc != UPNPCOMMAND_SUCCESS) {
        UPNP_LOG("upnp: DeletePortMapping %s failed: %d (%s)\n", externalPort, rc,
                 strupnperror(rc));
    }
    return 0;
}

int upnp_delete_mapping(upnp_ctx* ctx, int externalPort) {
    // Also keeps the number within the five digits that the buffer below has room for.
    if (externalPort <= 0 || externalPort > 65535) {
        return 0;
    }
    char text[6];
    std::snprintf(text, sizeof(text), "%d", externalPort);
    upnp_delete_mapping_text(ctx, text);
    return 0;
}

upnp_mapping* upnp_list_mappings(upnp_ctx* ctx) {
    if (!ready(ctx)) {
        return nullptr;
    }
    upnp_mapping* head = nullptr;
    // Points at the link to fill next, first head and then the last entry's next, so entries are
    // appended in the gateway's order without a special case for the first.
    upnp_mapping** tail = &head;
    // The gateway is asked index by index until it refuses one, which is the normal end of its
    // table. The bound stops the loop for a gateway that never refuses.
    for (int index = 0; index < 65536; ++index) {
        char indexText[8];
        std::snprintf(indexText, sizeof(indexText), "%d", index);
        // The library writes up to these sizes into each field.
        char extPort[6] = {0};
        char intClient[40] = {0};
        char intPort[6] = {0};
        char protocol[4] = {0};
        char description[80] = {0};
        char enabled[4] = {0};
        char remoteHost[64] = {0};
        char duration[16] = {0};
        int rc = UPNP_GetGenericPortMappingEntry(
            ctx->urls->controlURL, ctx->data->first.servicetype, indexText, extPort, intClient,
            intPort, protocol, description, enabled, remoteHost, duration);
        if (rc != UPNPCOMMAND_SUCCESS) {
            break;
        }
        auto* entry = static_cast<upnp_mapping*>(std::calloc(1, sizeof(upnp_mapping)));
        // Out of memory ends the list early; the entries gathered so far are still returned.
        if (entry == nullptr) {
            break;
        }
        copyField(entry->internalClient, intClient);
        copyField(entry->internalPort, intPort);
        copyField(entry->externalPort, extPort);
        copyField(entry->protocol, protocol);
        copyField(entry->description, description);
        copyField(entry->enabled, enabled);
        copyField(entry->remoteHost, remoteHost);
        copyField(entry->leaseDuration, duration);
        *tail = entry;
        tail = &entry->next;
    }
    return head;
}

void upnp_free_mappings(upnp_mapping* list) {
    while (list != nullptr) {
        // Read before the free, as the link lives inside the entry.
        upnp_mapping* next = list->next;
        std::free(list);
        list = next;
    }
}

void upnp_release(upnp_ctx* ctx) {
    if (ctx == nullptr) {
        return;
    }
    if (ctx->urls != nullptr) {
        // Frees the strings inside the structure; the structure itself came from calloc in
        // upnp_discover and is freed separately. Each pointer is then cleared, so a second release
        // does nothing.
        FreeUPNPUrls(ctx->urls);
        std::free(ctx->urls);
        ctx->urls = nullptr;
    }
    std::free(ctx->data);
    ctx->data = nullptr;
    if (ctx->devices != nullptr) {
        freeUPNPDevlist(ctx->devices);
        ctx->devices = nullptr;
    }
    ctx->lanAddress[0] = '\0';
}

int upnp_cleanup_run(const char* clientUuid) {
    char description[kDescriptionSize];
    if (upnp_description(description, sizeof(description), clientUuid) < 0) {
        return -1;
    }
    upnp_ctx ctx;
    if (upnp_discover(&ctx) != 0) {
        return -1;
    }
    int deleted = 0;
    // The whole list is read before the first delete: entries are addressed by index, and deleting
    // while listing could shift later ones and skip some.
    upnp_mapping* list = upnp_list_mappings(&ctx);
    for (upnp_mapping* m = list; m != nullptr; m = m->next) {
        if (std::strcmp(m->description, description) == 0) {
            upnp_delete_mapping_text(&ctx, m->externalPort);
            ++deleted;
        }
    }
    upnp_free_mappings(list);
    upnp_release(&ctx);
    return deleted;
}

void upnp_cleanup_start(const char* clientUuid) {
    std::lock_guard<std::mutex> guard(g_cleanupLock);
    // Assigning to a thread that is still joinable would end the process, so an earlier clean-up
    // is waited for first, even one that has already finished.
    if (g_cleanup.thread.joinable()) {
        g_cleanup.thread.join();
    }
    // Must come before the thread starts; set afterwards, it could overwrite the true of a
    // clean-up that ended quickly.
    g_cleanupDone.store(false);
    // The thread captures its own copy, so the caller's text need not outlive this call.
    std::string uuid = clientUuid != nullptr ? clientUuid : "";
    g_cleanup.thread = std::thread([uuid] {
        upnp_cleanup_run(uuid.c_str());
        g_cleanupDone.store(true);
    });
}

// Holds the lock while it waits, so a concurrent start blocks until the old thread is gone. With
// no thread to join it returns at once.
void upnp_cleanup_join() {
    std::lock_guard<std::mutex> guard(g_cleanupLock);
    if (g_cleanup.thread.joinable()) {
        g_cleanup.thread.join();
    }
}

// Also false before the first start, so false alone does not mean that a clean-up is running.
bool upnp_cleanup_done() {
    return g_cleanupDone.load();
}
