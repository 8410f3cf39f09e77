#pragma once

#include "player/io/kxplayerdataout.h"
#include "util/net/kxhttpclient.h"

// Uploads the muxed stream as the body of one POST of unknown length ("http" URLs), streamed
// from the input ring by the base library's HTTP client, which this output owns and steps on
// the write thread. The client is not stepped while the ring holds 1,024 bytes or fewer.
class KXPlayerDataOutHTTPClient : public KXPlayerDataOut {
public:
    static constexpr int32_t kStepThreshold = 1024;

    explicit KXPlayerDataOutHTTPClient(const char* url);
    ~KXPlayerDataOutHTTPClient() override;

    // Credentials for a Digest challenge; -1 when either is missing. Cut to 511 characters.
    int SetCredentials(const char* user, const char* password);

    int Open() override;
    int Close(int resetState) override;
    int Process(int* didWork) override;
    int IsIdle() override;

    // Times the client was stepped (tests).
    int64_t GetClientSteps() const { return m_steps; }

private:
    // The error code for a failed step: status-based unless the transport said otherwise.
    int32_t ErrorOf(int result);

    KX_HTTPCLIENT m_client;
    char m_user[512] = {};
    char m_password[512] = {};
    int64_t m_steps = 0;
};
