#pragma once

// The hosted service's certificate for the core's peer tests: a root registered in the TLS store
// for "localhost" (which stands for the cloud hosts) and a service certificate chained to it.
// One set per test program, so that every test that reaches "localhost" trusts the same root.

#include <string>

#include "peers/servers.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"

namespace coretest {

struct CloudCertificates {
    peers::OpensslPki pki{"corecloudpki"};
    peers::CertFiles root, service;
    bool made = false;
    CloudCertificates() {
        made =
            pki.makeRoot("root", &root) && pki.makeLeaf("service", root, "DNS:localhost", &service);
        if (made) {
            const std::string pem = testenv::readFile(root.cert);
            made = KXSSLContextStore::Get()->AddDomain("*localhost", pem.c_str()) == 0;
        }
    }
};

inline const CloudCertificates& cloudCerts() {
    static const CloudCertificates made;
    return made;
}

}  // namespace coretest
