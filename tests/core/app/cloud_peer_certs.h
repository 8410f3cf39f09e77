#pragma once

// The hosted service's certificate for the core's peer tests: "localhost" (which stands for the
// cloud hosts) registered in the TLS store with the peers' test root, as the one "localhost"
// entry that every loopback service test of the process shares, and a service certificate
// chained to that root. One set per test program, so that every test that reaches "localhost"
// trusts the same root.

#include <string>

#include "comm/server/zorva_peer_fixture.h"
#include "peers/servers.h"
#include "support/test_env.h"

namespace coretest {

struct CloudCertificates {
    peers::OpensslPki pki{"corecloudpki"};
    peers::CertFiles root, service;
    bool made = false;
    CloudCertificates() {
        made = zorvapeer::registerLoopbackDomains();
        if (made) {
            root = zorvapeer::certs().root;
            made = pki.makeLeaf("service", root, "DNS:localhost", &service);
        }
    }
};

inline const CloudCertificates& cloudCerts() {
    static const CloudCertificates made;
    return made;
}

}  // namespace coretest
