#pragma once

#include <string>
#include <vector>

class KXSSLContextStore;

// The TLS trust entries of the core: each binds a service domain's host pattern to up to three
// PEM root certificates in the process-wide TLS context store. The host patterns and the
// services' own certificates are deployment settings (empty by default; an entry without a
// pattern or without any certificate is not registered). The public roots an entry names are
// taken, by subject, from the system's CA bundle; a root the bundle no longer carries is
// skipped. The store always checks the peer's name: nothing here turns that off.

constexpr int ZORVA_TRUST_ENTRY_COUNT = 8;
constexpr int ZORVA_TRUST_MAX_CERTS = 3;

struct ZorvaTlsTrustSettings {
    // Host patterns and own certificates (PEM) of the eight entries, in registration order:
    // regional cloud, global cloud, management server, main domain, relay service, and three
    // object-storage services.
    std::string patterns[ZORVA_TRUST_ENTRY_COUNT];
    std::string ownCertificates[ZORVA_TRUST_ENTRY_COUNT];
    // The system's CA bundle; empty takes the TLS library's default file.
    std::string caBundlePath;

    // The build's settings.
    static ZorvaTlsTrustSettings FromBuiltins();
};

// The subjects of the public roots of an entry (at most ZORVA_TRUST_MAX_CERTS).
std::vector<std::string> ZorvaTrustEntryRoots(int entry);

// For each subject, the PEM text of the bundle's certificate with that common name (or, for a
// certificate without one, that organisational unit); an empty text when the bundle has none.
// The number found; -1 when the bundle cannot be read.
int ZorvaFindSystemRoots(const std::string& bundlePath, const std::vector<std::string>& subjects,
                         std::vector<std::string>* pems);

// Registers every entry that has a pattern and at least one certificate: its public roots found
// in the bundle, then its own certificate. The number of entries the store took.
int ZorvaRegisterTrustEntries(KXSSLContextStore* store, const ZorvaTlsTrustSettings& settings);
