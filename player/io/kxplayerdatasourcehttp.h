#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "player/io/kxplayerdatasource.h"

class KX_HTTPCLIENT;

// How long a transfer may go without a byte before it ends with -3.
constexpr int32_t kKXHttpSourceIdleMs = 20000;
constexpr int kKXSourceCredentialSize = 128;

// The body of one HTTP(S) GET read into the main output's byte ring; the media type comes from
// the response's Content-Type. The client is stepped, never waited on.
class KXPlayerDataSourceHTTP : public KXPlayerDataSource {
public:
    explicit KXPlayerDataSourceHTTP(const char* url);
    ~KXPlayerDataSourceHTTP() override;

    int Process(int* didWork) override;
    // Closes the connection at once: state 0, media type 0.
    int Close() override;
    // Sets the Range of the next GET from the pending seek and keep-alive when credentials are
    // set; called just before the GET is queued.
    virtual void PrepareRequestHeaders();

    // Credentials for a Digest challenge, each cut to 127 characters.
    void SetCredentials(const char* user, const char* password);
    // The clock the idle limit is measured on (the monotonic tick count by default).
    void SetClockFunction(std::function<uint64_t()> clock) { m_clock = std::move(clock); }
    KX_HTTPCLIENT* GetClient() { return m_client.get(); }
    int64_t GetContentLength() const { return m_contentLength; }
    const char* GetPath() const { return m_path; }

private:
    int ReceiveStep(int* didWork);
    int ReadHeader();
    int DeliverHeaderBody(int* didWork);
    // Closes the connection and forgets the request: the next start sends a new GET.
    void ResetRequest();
    int Finish(int code);
    uint64_t Now() const;

    std::unique_ptr<KX_HTTPCLIENT> m_client;
    int64_t m_contentLength = 0;
    char m_path[kKXSourceUrlSize] = {};
    int32_t m_requestSent = 0;
    int32_t m_firstRead = 1;
    int32_t m_headerRead = 0;
    int32_t m_headerBodyOffset = 0;
    char m_user[kKXSourceCredentialSize] = {};
    char m_password[kKXSourceCredentialSize] = {};
    char m_requestBody[4096] = {};
    std::function<uint64_t()> m_clock;
    std::string m_host;
    int m_port = 0;
    bool m_ready = false;
    uint64_t m_lastProgress = 0;
};
