// Server handshake messages as the QUIC tunnel's TLS client reads them. The first byte picks the
// reading state (0 ServerHello, 1 EncryptedExtensions, 2 CertificateRequest or Certificate,
// 3 CertificateVerify, 4 Finished, 5 after the handshake); the scripted server of the tests
// drives a client there, and the rest of the bytes go to tls_handle_message at that state's
// epoch, in one call.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "net/tls/tls_client.h"
#include "tls_scripted_server.h"

namespace {

// A fixed random source: the ClientHello, and so the whole transcript, is the same every run.
int zeroRandom(void* buf, size_t len) {
    std::memset(buf, 0, len);
    return 0;
}

int quietHook(tls_context*, tls_connection*, int, size_t, const void*) {
    return 0;
}

struct SendBuffer {
    uint8_t storage[256];
    tls_buffer buf;
    size_t offsets[5] = {};
    SendBuffer() { tls_buffer_init(&buf, storage, sizeof(storage)); }
    ~SendBuffer() { tls_buffer_dispose(&buf); }
    std::string epoch(size_t e) const {
        return std::string(reinterpret_cast<const char*>(buf.base) + offsets[e],
                           offsets[e + 1] - offsets[e]);
    }
};

int feed(tls_connection* tls, size_t epoch, const std::string& bytes, SendBuffer* out) {
    return tls_handle_message(tls, &out->buf, out->offsets, epoch, bytes.data(), bytes.size(),
                              nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const unsigned state = data[0] % 6;
    tls_context ctx = tls_default_context();
    ctx.random_bytes = zeroRandom;
    ctx.update_traffic_key = quietHook;
    tls_connection* tls = tls_new(&ctx, 0);
    tlstest::ScriptedServer server;
    SendBuffer hello;
    bool reached = tls_handle_message(tls, &hello.buf, hello.offsets, 0, nullptr, 0, nullptr) ==
                   TLS_ERROR_IN_PROGRESS;
    if (reached && state >= 1) {
        SendBuffer out;
        reached = feed(tls, 0, server.onClientHello(hello.epoch(0)), &out) == TLS_ERROR_IN_PROGRESS;
    }
    if (reached && state >= 2) {
        const std::vector<std::string> flight = server.flightBeforeFinished();
        // EncryptedExtensions, Certificate, CertificateVerify: as many as the state needs.
        const size_t count = state >= 5 ? flight.size() : state - 1;
        for (size_t i = 0; reached && i < count; ++i) {
            SendBuffer out;
            reached = feed(tls, 2, flight[i], &out) == TLS_ERROR_IN_PROGRESS;
        }
        if (reached && state == 5) {
            SendBuffer out;
            reached = feed(tls, 2, server.finished(), &out) == 0;
        }
    }
    if (!reached) {
        __builtin_trap();  // the scripted handshake itself must always get there
    }
    const auto bytes = zorvafuzz::exactCopy(data + 1, size - 1);
    SendBuffer out;
    const size_t epoch = tls_get_read_epoch(tls);
    tls_handle_message(tls, &out.buf, out.offsets, epoch, bytes != nullptr ? bytes.get() : data + 1,
                       size - 1, nullptr);
    // Whatever was written lies inside the buffer, epoch by epoch.
    for (size_t e = 0; e < 4; ++e) {
        if (out.offsets[e + 1] != 0 && out.offsets[e + 1] > out.buf.off) {
            __builtin_trap();
        }
    }
    tls_free(tls);
    return 0;
}
