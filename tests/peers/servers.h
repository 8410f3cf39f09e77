#pragma once

#include <string>
#include <vector>

#include "peers/process.h"

// Certificates made with the openssl command line, and launchers of the loopback servers the
// peer tests talk to. Every server listens on 127.0.0.1 on a port the system picks, and
// reports it before the launcher returns.
namespace peers {

struct CertFiles {
    std::string cert;  // PEM certificate
    std::string key;   // PEM private key
};

// A temporary folder of certificates made with "openssl req" and "openssl x509".
class OpensslPki {
public:
    explicit OpensslPki(const std::string& stem);
    const std::string& dir() const { return m_dir; }
    // A root CA named `name` (files name.pem and name.key).
    bool makeRoot(const std::string& name, CertFiles* out);
    // A server certificate for `subjectAltName` ("DNS:localhost,IP:127.0.0.1") signed by the CA.
    bool makeLeaf(const std::string& name, const CertFiles& ca, const std::string& subjectAltName,
                  CertFiles* out);
    // A self-signed server certificate.
    bool makeSelfSigned(const std::string& name, const std::string& subjectAltName, CertFiles* out);
    // "AB:CD:..." as "openssl x509 -fingerprint -sha256" prints it; empty on failure.
    static std::string fingerprint(const std::string& certPath);

private:
    bool run(const std::vector<std::string>& argv);
    std::string m_dir;
};

// "openssl s_server" with the certificate on 127.0.0.1; `extra` is appended to its arguments.
// Give it a serving mode ("-www", "-WWW" or "-rev"): in its default mode it reads what to send
// from standard input, which is empty here, and quits as soon as a client connects. The port
// it listens on goes to `port`.
bool startOpensslServer(Process* process, const CertFiles& leaf,
                        const std::vector<std::string>& extra, const std::string& workDir,
                        int* port);
// One of the python peers of this folder: `script` with `args`; it prints "PORT <n>".
bool startPythonPeer(Process* process, const std::string& script,
                     const std::vector<std::string>& args, int* port);
// "python3 -m http.server" serving `dir`.
bool startPythonHttpServer(Process* process, const std::string& dir, int* port);

// A port on 127.0.0.1 that nobody listens on right now (0 when none could be had).
int unusedLoopbackPort();
// True once something accepts connections on the loopback port.
bool acceptsOn(int port);
// True once a UDP socket of this network namespace is bound to the port, on any address (as
// /proc/net/udp and /proc/net/udp6 list them): a receiver that will get what is sent there.
bool udpBoundOn(int port);

// nginx on 127.0.0.1, run as the test user from a configuration of its own in a temporary
// folder (no system folder is touched). Files of `root` are served at "/" with the media types
// video/mp2t (.ts), video/mp4 (.mp4) and image/avc (.avc); `locations` adds server-level
// directives, such as "location = /gone { return 404; }" for error codes. With `tls` the
// server speaks HTTPS with that certificate. Every request goes to the access log as
// "<request line> <status> <Range header>", one line each.
struct NginxOptions {
    std::string root;
    std::string locations;
    const CertFiles* tls = nullptr;
};
struct NginxInstance {
    int port = 0;
    std::string dir;        // the configuration folder
    std::string accessLog;  // path of the access log
};
bool startNginx(Process* process, const NginxOptions& options, NginxInstance* out);
// The Range column of the instance's access-log lines, in order ("-" for a request without one).
std::vector<std::string> nginxRanges(const NginxInstance& instance);

}  // namespace peers
