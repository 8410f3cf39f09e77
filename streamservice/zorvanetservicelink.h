#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "streamservice/zorvanetservicelinkbase.h"
#include "util/container/mbuffersys.h"
#include "util/crypto/kxwevpaes.h"

class KX_HTTPCLIENT;
class KX_TCPCLIENT;
class ZorvaNetService;
struct ZorvaNetServicePipeRecord;
struct ZorvaNetServiceSession;

constexpr int32_t NETSERVICE_LINK_RING_SIZE = 385024;
constexpr int NETSERVICE_LINK_IDLE_TIMEOUT = 20000;
constexpr int NETSERVICE_URL_SIZE = 1024;
// Received JSON and outgoing requests go through one text buffer of this many characters.
constexpr int NETSERVICE_TEXT_SIZE = 512;
// Room a delivery leaves in every data ring beyond the bytes it writes.
constexpr int NETSERVICE_MULTITRANS_RESERVE = 8192;
constexpr int NETSERVICE_HTTP_RESERVE = 752;
constexpr int NETSERVICE_DECRYPT_CHANCES = 10;
constexpr int NETSERVICE_MARKER_SIZE = 376;
constexpr int NETSERVICE_WINDOW = 50;
// A twin session of a relay switch holds its data until this much is buffered.
constexpr int NETSERVICE_SWITCH_HOLD = 40960;
constexpr int NETSERVICE_ERR_MEDIA_KEY = -1035;
constexpr int NETSERVICE_ERR_MEDIA_ENCRYPT_AUTH = -1039;

extern const char kNetServiceAckBody[];
extern const char kNetServiceKeepAliveBody[];
extern const char kNetServiceClientBoundary[];

// The values of a "Key-Exchange" header (each at most 63 characters; empty when absent).
struct ZorvaNetServiceKeyExchange {
    char cipher[64];
    char username[64];
    char padding[64];
    char algorithm[64];
    char nonce[64];
};

// The link of one instance to its device, in the multitrans form (TCP client) or the HTTP
// stream form (HTTP client). It owns the receive and send rings and the client; everything it
// parses goes into the service's reply and notification rings and the sessions' data rings.
class ZorvaNetServiceLink : public ZorvaNetServiceLinkBase {
public:
    ZorvaNetServiceLink(ZorvaNetService* service, int multitrans);
    ~ZorvaNetServiceLink() override;
    ZorvaNetServiceLink(const ZorvaNetServiceLink&) = delete;
    ZorvaNetServiceLink& operator=(const ZorvaNetServiceLink&) = delete;

    // The factory the context gives every instance: the real forms on the record's address.
    static ZorvaNetServiceLinkBase* Create(ZorvaNetService* service, int multitrans, int source,
                                           ZorvaNetServicePipeRecord* record, void* user);

    // ---- getters and setters ----
    int GetPipeSource() const { return iPipeSource; }
    void SetPipeSource(int source) { iPipeSource = source; }
    int GetParserState() const { return iParserState; }
    void SetParserState(int state) { iParserState = state; }
    int GetServerType() const { return iServerType; }
    void SetServerType(int type) { iServerType = type; }
    const char* GetUrl() const { return szUrl; }
    const char* GetStreamName() const { return szStreamName; }
    MBUFFERSYS* GetRecvRing() { return &m_recvRing; }
    MBUFFERSYS* GetSendRing() { return &m_sendRing; }
    KX_TCPCLIENT* GetTcpClient() { return m_tcp.get(); }
    KX_HTTPCLIENT* GetHttpClient() { return m_http.get(); }
    const KXAesEvpKey& GetMediaKey() const { return m_key; }
    int HasMediaKey() const { return m_key.key[0] != 0 || bKeySet != 0 ? 1 : 0; }
    // Source and parser state 0, both rings empty, the client closed (not deleted).
    void Reset();

    // ---- the choice of the URL ----
    // "rtsp://<address>/multitrans" (-1) for a version-2.0 device, the local URL as it is for a
    // local source (split into the record); "/stream" (1, POST) for any other device.
    static int BuildStreamUrl(ZorvaNetService* service, int multitrans, int source,
                              ZorvaNetServicePipeRecord* record, char* url, int size);
    // Splits "rtsp://[user:password@]host:port/.../name.sdp" into the record; a URL with
    // credentials hands them to the delegate. 0, or -1 (no port, port over 9 digits, host over
    // 127 or stream name over 63 characters).
    static int ParseLocalUrl(ZorvaNetService* service, const char* url,
                             ZorvaNetServicePipeRecord* record);

    // The URL for the log: secrets masked by the base library, and the user-info part dropped
    // whole, so that neither a user name nor a password of a local URL is printed.
    static char* RedactUrlForLog(const char* url, char* out, size_t size);

    // ---- the multitrans form ----
    int StartMultitransLink(int source, const ZorvaNetServicePipeRecord* record, int port,
                            const char* url);
    int StepMultitransClient();
    int ParseMultitrans();
    int Resync();

    // ---- the HTTP stream form ----
    int StartHttpLink(int source, const ZorvaNetServicePipeRecord* record);
    int StepHttpClient();
    int ParseHttpStream();
    // 0 a key exists or was derived, -5 no "Key-Exchange", -1 unusable.
    int UpdateMediaEncryptParam();
    // Reads the five values of a "Key-Exchange" header. 0, or -1 for a null argument.
    static int ParseKeyExchange(const char* header, ZorvaNetServiceKeyExchange* out);
    // Derives the key from parsed values; -1 when they are unusable. `deviceKnown` chooses the
    // password (else the built-in default).
    static int DeriveMediaKey(const ZorvaNetServiceKeyExchange& kx, const char* password,
                              KXAesEvpKey* key);

    // ---- delivery ----
    // 0, -1 wait (nothing consumed), or a failure (the exit code is then set).
    int Deliver(int sessionId, int n);
    int MinLinkerSpace(int slot, int n);
    void ContentTypeNotice(int slot, const char* contentType);
    int WriteSeekMarker(int slot);
    int WriteChannelStatusMarker(int slot, int count, const int32_t* channels,
                                 const int32_t* status);
    int SessionIndexByInterleavedId(int id);
    // The relay-switch hold of a twin: true to keep the bytes in the receive ring.
    bool HoldForSwitch(int slot, int buffered);

    // ---- ZorvaNetServiceLinkBase ----
    int GetSource() const override { return iPipeSource; }
    int IsMultitrans() const override { return bMultitrans; }
    int HasClient() const override;
    int IsActive() const override;
    int StepIO() override;
    int Parse() override;
    int SendEndTag() override;
    int SendUpdateLifeTime() override;
    int SendInterrupt(int sessionId) override;
    int PumpUpload(int slot) override;
    int AppendMediaInfo(int slot, int flag,
                        const KXArrayList<ZORVANETSERVICEAVCONFIG>& configs) override;
    int WriteMarker(int slot, int kind, int count, const int32_t* channels,
                    const int32_t* status) override;
    void RestartSendTimeout() override;
    void CloseClients(int tcpToo) override;
    void PlanWait(ZorvaNetServiceWait* wait) override;

    // Part state of the head being read.
    char szContentType[65] = {};
    int64_t llContentLength = 0;
    int64_t llDelivered = 0;
    int iPartSessionID = -1;
    int bEncrypted = 0;
    int64_t llSequence = 0;
    // Bytes at the end of the last piece that may begin a delimiter line (HTTP form).
    int iHeldDelimiter = 0;
    int bAuthTried = 0;
    int iPartSlot = -1;
    int iPartCSeq = -1;
    int bHeadParsed = 0;
    char szBoundary[65] = {};

private:
    void resetPart();
    void fail(int error, int exitCode, const void* payload = nullptr, int length = 0);
    int appendToSendRing(const char* text, int length);
    int sendJsonRequest();
    int sendHttpJsonRequest();
    int parseMultitransHead();
    int parseMultitransBody();
    int parseMultitransUnit();
    int answerChallenge(const char* head, const char* user, const char* password);
    int sendHttpInterrupt(int sessionId);
    void sendHttpAck(int sessionId, int64_t sequence);
    void acknowledge(int slot);
    int deliverTo(int slot, int n);
    int decryptAndDeliver(int slot, int n);
    int readHead(char* out, int size, int* headLength);
    int findInRecv(const char* pattern, int from, int limit);
    void headerLine(const char* line, bool multitrans);
    int routeJson(int length, bool multitrans);
    int parseHttpHead();
    int parseHttpPartHeaders();
    int parseHttpPartBody();
    int pumpMultitransUpload(int slot);
    int pumpHttpUpload(int slot);
    void startStreamRequest();
    int playTypeOfSlot(int slot);
    // The multitrans transport's own receive time-out stays off (a paused link reads nothing
    // and a talk link may hear nothing), so silence is watched here instead: 0, or -2 when
    // nothing has arrived for the idle timeout while a session waits for data.
    int checkIdle(int received);
    bool sessionAwaitsData();

    ZorvaNetService* m_service;
    MBUFFERSYS m_recvRing{};
    MBUFFERSYS m_sendRing{};
    std::unique_ptr<KX_HTTPCLIENT> m_http;
    std::unique_ptr<KX_TCPCLIENT> m_tcp;
    int iPipeSource = 0;
    int iParserState = 0;
    char szUrl[NETSERVICE_URL_SIZE] = {};
    int iServerType = -1;
    char szStreamName[65] = {};
    int bMultitrans;
    char szAddress[129] = {};
    int iPort = 0;
    KXAesEvpKey m_key{};
    int bKeySet = 0;
    std::vector<char> m_searchChunk;
    // Tick of the last sign of life of the device; 0 while no session waits for data.
    uint64_t m_lastHeard = 0;
    // What the last client step received: bytes, 0 nothing, KXNET_NO_BUFFER no room.
    int m_stepReceived = 0;
    // HTTP form: tick after the last client step that received or sent. The transport's own
    // silence time-out counts from a moment no later than this (its receive within that step),
    // so a wait that ends here plus the time-out ends no earlier than the transport fires.
    uint64_t m_httpActiveAt = 0;
};
