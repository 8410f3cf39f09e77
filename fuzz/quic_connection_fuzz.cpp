// A 1-RTT packet payload as a connected client connection handles it: the client and the
// tests' QUIC server reach the connected state in memory, the fuzzer's bytes are sealed as the
// payload of a server packet with the connection's keys and handed to quicly_receive (so every
// frame type reaches its handler), then the client sends once.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "net/quic/quic_conn.h"
#include "quic/quic_test_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    if (size > 4096) {
        return 0;
    }
    quictest::Pair pair;
    if (!pair.handshake()) {
        __builtin_trap();  // the in-memory handshake always completes
    }
    quictest::Bytes packet = pair.serverShort(quictest::Bytes(data, data + size));
    quictest::deliver(pair.client, packet);
    std::vector<quictest::Bytes> out;
    quictest::drain(pair.client, &out);
    // Whatever the client sent must still be readable by the server.
    for (const quictest::Bytes& d : out) {
        if (d.size() > QUICLY_MAX_PACKET_SIZE) {
            __builtin_trap();
        }
        pair.toServer(d);
    }
    return 0;
}
