// Server handshake messages as the QUIC tunnel's TLS client reads them. The first byte picks the
// reading state (modulo 6: 0 ServerHello, 1 EncryptedExtensions, 2 CertificateRequest or
// Certificate, 3 CertificateVerify, 4 Finished, 5 after the handshake) and, by its next digit
// (byte / 6, odd), a client that resumes with a ticket and offers early data, where a resumed
// handshake goes from EncryptedExtensions straight to Finished; the scripted server of the tests
// drives a client there, and the rest of the bytes go to tls_handle_message at that state's
// epoch, in one call.

#include <algorithm>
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

int feed(tls_connection* tls, size_t epoch, const std::string& bytes, SendBuffer* out,
         tls_handshake_properties* props) {
    return tls_handle_message(tls, &out->buf, out->offsets, epoch, bytes.data(), bytes.size(),
                              props);
}

// A fixed clock, so that the ticket's age, and so the ClientHello, is the same every run.
uint64_t fixedClock() {
    return 1000000;
}

// A session ticket that allows early data, from one full handshake, and the key the server
// knows it by.
struct Resumption {
    std::string ticket;
    std::string key;
};

const Resumption& resumption() {
    static const Resumption made = [] {
        Resumption r;
        tls_context ctx = tls_default_context();
        ctx.random_bytes = zeroRandom;
        ctx.update_traffic_key = quietHook;
        ctx.get_time = fixedClock;
        tls_connection* tls = tls_new(&ctx, 0);
        tlstest::ScriptedServer server;
        SendBuffer hello;
        SendBuffer reply;
        SendBuffer flight;
        SendBuffer after;
        const std::string nst = tlstest::ScriptedServer::newSessionTicket(
            0xFFFFFFFF, 0x01020304, "nonce", "ticket", 0xFFFFFFFF);
        tls_buffer ticket;
        tls_buffer_init(&ticket, nullptr, 0);
        if (tls == nullptr ||
            tls_handle_message(tls, &hello.buf, hello.offsets, 0, nullptr, 0, nullptr) !=
                TLS_ERROR_IN_PROGRESS ||
            feed(tls, 0, server.onClientHello(hello.epoch(0)), &reply, nullptr) !=
                TLS_ERROR_IN_PROGRESS ||
            feed(tls, 2, server.flight(), &flight, nullptr) != 0 ||
            !server.acceptClientFlight(flight.epoch(2)) ||
            feed(tls, 3, nst, &after, nullptr) != 0 ||
            tls_encode_resumption_ticket(
                tls,
                tls_iovec{reinterpret_cast<uint8_t*>(const_cast<char*>(nst.data())), nst.size()},
                &ticket) != 0) {
            __builtin_trap();
        }
        r.ticket.assign(reinterpret_cast<const char*>(ticket.base), ticket.off);
        r.key = server.ticketKey("nonce");
        tls_buffer_dispose(&ticket);
        tls_free(tls);
        return r;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const unsigned state = data[0] % 6;
    const bool resumed = (data[0] / 6) % 2 == 1;
    tls_context ctx = tls_default_context();
    ctx.random_bytes = zeroRandom;
    ctx.update_traffic_key = quietHook;
    tlstest::ScriptedServer server;
    tls_handshake_properties props{};
    size_t maxEarlyData = 0;
    tls_handshake_properties* propsIn = nullptr;
    if (resumed) {
        const Resumption& r = resumption();
        ctx.get_time = fixedClock;
        ctx.omit_end_of_early_data = 1;
        props.client.session_ticket = tls_iovec{
            reinterpret_cast<uint8_t*>(const_cast<char*>(r.ticket.data())), r.ticket.size()};
        props.client.max_early_data_size = &maxEarlyData;
        propsIn = &props;
        server.psk = r.key;
        server.acceptEarlyData = true;
    }
    tls_connection* tls = tls_new(&ctx, 0);
    SendBuffer hello;
    bool reached = tls_handle_message(tls, &hello.buf, hello.offsets, 0, nullptr, 0, propsIn) ==
                   TLS_ERROR_IN_PROGRESS;
    if (reached && state >= 1) {
        SendBuffer out;
        reached = feed(tls, 0, server.onClientHello(hello.epoch(0)), &out, propsIn) ==
                  TLS_ERROR_IN_PROGRESS;
    }
    if (reached && state >= 2) {
        const std::vector<std::string> flight = server.flightBeforeFinished();
        // EncryptedExtensions, Certificate, CertificateVerify: as many as the state needs (a
        // resumed handshake has EncryptedExtensions only).
        const size_t count =
            state >= 5 ? flight.size() : std::min<size_t>(state - 1, flight.size());
        for (size_t i = 0; reached && i < count; ++i) {
            SendBuffer out;
            reached = feed(tls, 2, flight[i], &out, propsIn) == TLS_ERROR_IN_PROGRESS;
        }
        if (reached && state == 5) {
            SendBuffer out;
            reached = feed(tls, 2, server.finished(), &out, propsIn) == 0;
        }
    }
    if (!reached) {
        __builtin_trap();  // the scripted handshake itself must always get there
    }
    const auto bytes = zorvafuzz::exactCopy(data + 1, size - 1);
    SendBuffer out;
    const size_t epoch = tls_get_read_epoch(tls);
    tls_handle_message(tls, &out.buf, out.offsets, epoch, bytes != nullptr ? bytes.get() : data + 1,
                       size - 1, propsIn);
    // Whatever was written lies inside the buffer, epoch by epoch.
    for (size_t e = 0; e < 4; ++e) {
        if (out.offsets[e + 1] != 0 && out.offsets[e + 1] > out.buf.off) {
            __builtin_trap();
        }
    }
    tls_free(tls);
    return 0;
}
