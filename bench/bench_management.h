#pragma once

// The management side of the benchmarks that play through the client's players: a self-signed
// loopback certificate trusted for the client's domain, and a management client with its reply
// queue whose requests run on the engine's executor thread, as in the client (which wakes when a
// method is queued or a socket is ready, rather than polling).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/engine/kxwcommexecutor.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

namespace bench {

// Makes the certificate and key with the openssl command and trusts it for the domain.
inline bool makeLoopbackCertificate(const std::string& cert, const std::string& key,
                                    const char* domain) {
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return false;
    }
    std::ifstream in(cert, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !pem.empty() && KXSSLContextStore::Get()->AddDomain(domain, pem.c_str()) == 0;
}

// Writes the management peer's script for one kind of stream session: its open, URL and close
// requests (the paths), each answered every time it comes, the open one with the session's id
// and the URL one with the stream's URL.
inline void writeStreamScript(const std::string& path, const char* open, const char* urlPath,
                              const char* close, const std::string& session,
                              const std::string& url) {
    std::ofstream(path) << R"([{"path":")" << open << R"(","repeat":true,)"
                        << R"("body":"{\"error_code\":0,\"result\":{\"sessionId\":\")"
                        << session << R"(\"}}"},)"
                        << R"({"path":")" << urlPath << R"(","repeat":true,)"
                        << R"("body":"{\"error_code\":0,\"result\":{\"url\":\")" << url
                        << R"(\"}}"},)"
                        << R"({"path":")" << close << R"(","repeat":true,)"
                        << R"("body":"{\"error_code\":0}"}])";
}

// The live preview's session on the management peer.
inline void writePreviewScript(const std::string& path, const std::string& session,
                               const std::string& url) {
    writeStreamScript(path, "/vurn/preview/v1/addPreviewChn", "/vurn/preview/v1/getPreviewUrl",
                      "/vurn/preview/v1/delPreviewChn", session, url);
}

// The home of a benchmark that plays a wall: a new temporary folder made HOME and the XDG
// folders of the process, the 640x360 test clip of `seconds` made in it with ffmpeg, and the
// loopback certificate trusted for the domain. `ok` is false (the reason printed) when one
// could not be made; the folder goes with the object.
struct WallHome {
    WallHome(const char* stem, int seconds, const char* domain) {
        std::string pattern = std::string("/tmp/") + stem + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::printf("no temporary folder\n");
            return;
        }
        dir = pattern;
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        clip = dir + "/clip.mp4";
        cert = dir + "/cert";
        key = dir + "/key";
        if (std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                         "testsrc=size=640x360:rate=25 -t " +
                         std::to_string(seconds) +
                         " -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p " + clip)
                            .c_str()) != 0) {
            std::printf("the clip could not be made\n");
        } else if (!makeLoopbackCertificate(cert, key, domain)) {
            std::printf("no certificate\n");
        } else {
            ok = true;
        }
    }
    ~WallHome() {
        if (!dir.empty()) {
            std::system(("rm -rf " + dir).c_str());
        }
    }
    WallHome(const WallHome&) = delete;
    WallHome& operator=(const WallHome&) = delete;

    std::string dir;
    std::string clip;
    std::string cert;
    std::string key;
    bool ok = false;
};

class ManagementClient {
public:
    // A client of the management peer on the loopback port.
    ManagementClient(int port, const char* domain) {
        if (CommConfigLoadFromText(&m_schema, commschema::zorvaServerSchema(),
                                   commschema::zorvaServerMessages()) != 0 ||
            KXWMsgQueueInit(1, 1, 64, 64, &m_replies) != 0) {
            return;
        }
        m_queued = true;
        m_client = std::make_unique<KXWCOMMHLZORVA>(&m_schema, "127.0.0.1", port, domain);
        m_client->GetComm()->SetLogLevel(0);
        if (m_thread.Init(1, 1, 1) != 0 || m_executor.Init(1) != 0 ||
            m_thread.AttachExecutor(&m_executor) != 0 ||
            m_executor.RegisterComm(m_client->GetComm()) < 0 || m_thread.Start() != 0 ||
            m_executor.Start() != 0) {
            stop();
        }
    }
    ~ManagementClient() { stop(); }
    ManagementClient(const ManagementClient&) = delete;
    ManagementClient& operator=(const ManagementClient&) = delete;

    bool ok() const { return m_client != nullptr; }
    KXWCOMMHLZORVA* get() { return m_client.get(); }
    KXWMsgQueue* replies() { return &m_replies; }
    // Ends the executor, then the client and its queue; once.
    void stop() {
        if (m_client != nullptr) {
            m_thread.DetachExecutor(&m_executor);
            m_executor.Stop();
            m_executor.Join();
            m_thread.Stop();
            m_thread.Join();
            m_executor.UnregisterComm(m_client->GetComm());
        }
        m_client.reset();
        if (m_queued) {
            KXWMsgQueueDestroy(&m_replies);
            m_queued = false;
        }
    }

private:
    CommConfig m_schema;
    KXWMsgQueue m_replies{};
    bool m_queued = false;
    std::unique_ptr<KXWCOMMHLZORVA> m_client;
    KXEXECUTORTHREAD m_thread;
    KXWCOMMEXECUTOR m_executor;
};

}  // namespace bench
