/*
 * Decides which certificates vouch for which server domains and enters them into a TLS context
 * store. A fixed table pairs a domain pattern with the names of public roots, a certificate of its
 * own, or both. FromBuiltins turns the table's setting ids into texts; ZorvaRegisterTrustEntries
 * then takes those settings, pulls the named roots out of the CA bundle as PEM text, adds the own
 * certificate and hands up to three certificates per domain to the store. The table index ties all
 * of this together.
 */
#include "core/app/zorvatlstrust.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "records/zorvautils.h"
#include "util/net/kxsslcontextstore.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/base/kxwlog.h"

namespace {

struct TrustEntry {
    KXWBuiltinSecretId pattern;
    // -1: the entry has no certificate of its own.
    int ownCertificate;
    // Subject names to look for in the CA bundle. Unused slots are null, and ZorvaTrustEntryRoots
    // leaves them out.
    const char* roots[ZORVA_TRUST_MAX_CERTS];
};

// A row's position is also its index in the settings' patterns and ownCertificates. The row count
// must match ZORVA_TRUST_ENTRY_COUNT: a row left out would be filled with zeros, and an
// ownCertificate of 0 counts as an id, not as none.
constexpr TrustEntry kEntries[ZORVA_TRUST_ENTRY_COUNT] = {
    {KXW_SETTING_TLS_DOMAIN_REGIONAL_CLOUD,
     -1,
     {"Baltimore CyberTrust Root", "GeoTrust CN RSA CA G1", "DigiCert Global Root CA"}},
    {KXW_SETTING_TLS_DOMAIN_GLOBAL_CLOUD,
     KXW_SETTING_TLS_CERT_GLOBAL_CLOUD_ROOT,
     {"VeriSign Class 3 Public Primary Certification Authority - G5",
      "VeriSign Class 3 Public Primary Certification Authority", nullptr}},
    {KXW_SETTING_TLS_DOMAIN_MANAGEMENT_SERVER, KXW_SETTING_TLS_CERT_MANAGEMENT_SERVER, {}},
    {KXW_SETTING_TLS_DOMAIN_MAIN, KXW_SETTING_TLS_CERT_MAIN, {}},
    {KXW_SETTING_TLS_DOMAIN_RELAY, KXW_SETTING_TLS_CERT_RELAY, {}},
    {KXW_SETTING_TLS_DOMAIN_OBJECT_STORAGE_A, -1, {"GlobalSign Root CA"}},
    {KXW_SETTING_TLS_DOMAIN_OBJECT_STORAGE_B, -1, {"GlobalSign Root CA"}},
    {KXW_SETTING_TLS_DOMAIN_OBJECT_STORAGE_C, -1, {"DigiCert Global Root CA"}},
};

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

// Reads the first entry of that kind as UTF-8. A missing entry and a failed conversion both give
// an empty text. The name and its data stay with the certificate; only the converted copy is freed
// here.
std::string nameEntry(X509_NAME* name, int nid) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return {};
    }
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) {
        return {};
    }
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

bool subjectMatches(X509* cert, const std::string& subject) {
    X509_NAME* name = X509_get_subject_name(cert);
    const std::string commonName = nameEntry(name, NID_commonName);
    // A certificate with a common name is judged by it alone, by exact comparison; its units are
    // then not looked at.
    if (!commonName.empty()) {
        return commonName == subject;
    }
    // Old roots have no common name; their unit names them.
    for (int index = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1); index >= 0;
         index = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, index)) {
        // A subject can carry several units. Handing the last index back to the search resumes
        // after it, so each unit gets its turn until one matches.
        unsigned char* utf8 = nullptr;
        const int length =
            ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
        // A negative length means there is no converted text to compare or free, so the search
        // moves on to the next unit.
        if (length >= 0) {
            const bool same =
                subject == std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
            OPENSSL_free(utf8);
            if (same) {
                return true;
            }
        }
    }
    return false;
}

std::string toPem(X509* cert) {
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert) != 1) {
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    // The data belongs to the memory BIO, so it is copied into the string before the BIO is freed
    // on return. An empty string means failure.
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

const char* setting(int id) {
    const char* value = KXWGetBuiltinSecret(static_cast<KXWBuiltinSecretId>(id));
    // Replaces null because a std::string must not be assigned from a null pointer.
    return value != nullptr ? value : "";
}

}  // namespace

ZorvaTlsTrustSettings ZorvaTlsTrustSettings::FromBuiltins() {
    ZorvaTlsTrustSettings settings;
    for (int i = 0; i < ZORVA_TRUST_ENTRY_COUNT; ++i) {
        settings.patterns[i] = setting(kEntries[i].pattern);
        // The -1 of a row without its own certificate must not be looked up as a setting id; the
        // settings' text is then left as constructed.
        if (kEntries[i].ownCertificate >= 0) {
            settings.ownCertificates[i] = setting(kEntries[i].ownCertificate);
        }
    }
    return settings;
}

std::vector<std::string> ZorvaTrustEntryRoots(int entry) {
    std::vector<std::string> roots;
    // An index out of range gives the same empty list as an entry without roots.
    if (entry < 0 || entry >= ZORVA_TRUST_ENTRY_COUNT) {
        return roots;
    }
    for (const char* root : kEntries[entry].roots) {
        if (root != nullptr) {
            roots.emplace_back(root);
        }
    }
    return roots;
}

int ZorvaFindSystemRoots(const std::string& bundlePath, const std::vector<std::string>& subjects,
                         std::vector<std::string>* pems) {
    if (pems == nullptr) {
        return -1;
    }
    // Sized before the bundle is opened, so pems[i] belongs to subjects[i] even when the call
    // fails. ZorvaRegisterTrustEntries depends on this: it ignores the result and indexes the list
    // directly.
    pems->assign(subjects.size(), std::string());
    // An empty path selects OpenSSL's default CA file.
    const std::string path = bundlePath.empty() ? X509_get_default_cert_file() : bundlePath;
    std::unique_ptr<BIO, BioFree> in(BIO_new_file(path.c_str(), "r"));
    if (!in) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: cannot read the CA bundle %s\n",
                    path.c_str());
        return -1;
    }
    int found = 0;
    for (;;) {
        std::unique_ptr<X509, X509Free> cert(
            PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        // The end of the file and a block that cannot be read both end the scan; what was found so
        // far is kept.
        if (!cert) {
            break;
        }
        for (size_t i = 0; i < subjects.size(); ++i) {
            // The first match in the bundle wins. For subjects A and B and a bundle holding A, a
            // second A, then B, the second A is passed over and found ends at 2.
            if ((*pems)[i].empty() && subjectMatches(cert.get(), subjects[i])) {
                (*pems)[i] = toPem(cert.get());
                found += (*pems)[i].empty() ? 0 : 1;
            }
        }
    }
    // The end of the file leaves a "no start line" error behind; it is no failure.
    ERR_clear_error();
    return found;
}

int ZorvaRegisterTrustEntries(KXSSLContextStore* store, const ZorvaTlsTrustSettings& settings) {
    if (store == nullptr) {
        return 0;
    }
    int registered = 0;
    for (int i = 0; i < ZORVA_TRUST_ENTRY_COUNT; ++i) {
        // An entry without a pattern has no domain to register under, so it is passed over without
        // a log line.
        if (settings.patterns[i].empty()) {
            continue;
        }
        std::vector<std::string> roots = ZorvaTrustEntryRoots(i);
        std::vector<std::string> certs;
        // Entries without roots do not touch the bundle; for each of the others it is read again
        // from the start.
        if (!roots.empty()) {
            std::vector<std::string> pems;
            ZorvaFindSystemRoots(settings.caBundlePath, roots, &pems);
            for (size_t r = 0; r < roots.size(); ++r) {
                if (pems[r].empty()) {
                    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                                "ZorvaAppContext:: root \"%s\" is not in the CA bundle, skipped\n",
                                roots[r].c_str());
                } else {
                    certs.push_back(pems[r]);
                }
            }
        }
        // The own certificate comes after the roots and only if a slot is free. With two roots
        // found it is the third; with none found it becomes certs[0].
        if (!settings.ownCertificates[i].empty() && certs.size() < ZORVA_TRUST_MAX_CERTS) {
            certs.push_back(settings.ownCertificates[i]);
        }
        // The first certificate is required: certs[0] below would not exist for an empty list.
        if (certs.empty()) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2,
                        "ZorvaAppContext:: trust entry %d has no certificate, not registered\n", i);
            continue;
        }
        // These pointers, like the one to certs[0], reach into certs and hold only until this
        // round of the loop ends.
        const char* cert2 = certs.size() > 1 ? certs[1].c_str() : nullptr;
        const char* cert3 = certs.size() > 2 ? certs[2].c_str() : nullptr;
        // Only a result of 0 counts, so the total can be lower than the number of table entries.
        if (store->AddDomain(settings.patterns[i].c_str(), certs[0].c_str(), cert2, cert3) == 0) {
            ++registered;
        }
    }
    return registered;
}
