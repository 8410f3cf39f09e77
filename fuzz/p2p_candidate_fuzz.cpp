// The device's candidate as the P2P negotiation reads it: the text after the last '/' of a
// ready answer, parsed into addresses and put into the tunnel's start record.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "net/p2p/p2p_tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    const auto text = zorvafuzz::exactText(data, size);
    P2pCandidate candidate;
    if (p2p_candidate_parse(text.get(), &candidate) != 0) {
        return 0;
    }
    p2p_tunnel_record rec;
    p2p_candidate_apply(candidate, &rec);
    // A parsed candidate always names two real ports, and a third address only beside the
    // private port on the public IP.
    if (rec.peerPublic.sin_port == 0 || rec.peerPrivate.sin_port == 0 || candidate.natType < 0 ||
        candidate.natType > 255) {
        __builtin_trap();
    }
    if ((rec.socketFlags & kP2pTunnelThirdAddress) != 0) {
        const int expected = p2p_tunnel_neighbour_port(ntohs(rec.peerPrivate.sin_port));
        if (ntohs(rec.peerThird.sin_port) != expected ||
            rec.peerThird.sin_addr.s_addr != rec.peerPublic.sin_addr.s_addr) {
            __builtin_trap();
        }
    }
    return 0;
}
