/*
 * Launches loopback servers for peer tests and makes the certificates they present. Each launcher
 * builds a command line, hands it to Process::start() and returns true only once the server is
 * reachable: the openssl and python ones read the port from the server's own output, while nginx
 * gets a port chosen beforehand and is probed by connecting. OpensslPki runs the openssl tool and
 * keeps its files in one temporary folder, so a root has to be made before the leaves it signs.
 * After a launcher fails, the Process object still owns whatever was started.
 */
#include "peers/servers.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/peer_process.h"
#include "support/test_env.h"

namespace peers {
namespace {

// Generous: a loaded machine may take long to start python and its TLS set-up.
constexpr int kStartTimeoutMs = 60000;

// The number that follows `marker` in the process's output, once a character after it shows
// that the number is complete.
bool waitForPort(Process* process, const std::string& marker, int* port) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = process->output();
        const size_t at = text.find(marker);
        if (at != std::string::npos) {
            size_t end = at + marker.size();
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            // The log can be read in the middle of a write: "PORT 45" may be the start of "PORT
            // 4512", so digits at the very end of the text are not accepted yet. With "PORT 4512"
            // and a newline, the marker is 5 long, end is 9, and the 4 characters from 5 are
            // taken.
            if (end < text.size() && end > at + marker.size()) {
                *port =
                    std::atoi(text.substr(at + marker.size(), end - at - marker.size()).c_str());
                return *port > 0;
            }
        }
        if (!process->running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string nginxConfig(const NginxOptions& options, const std::string& dir, int port) {
    std::string text;
    // Keeps nginx as the very process that was started. If it went to the background, the child
    // would exit and running() would report the server as gone.
    text += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    text += "pid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log;\n";
    text += "events { worker_connections 64; }\n";
    text += "http {\n";
    // The Range value has to stay the last field, since nginxRanges() takes what follows the last
    // space.
    text += "  log_format zorva '$request $status $http_range';\n";
    text += "  access_log " + dir + "/access.log zorva;\n";
    // Without these lines nginx would use its built-in temporary paths, which an ordinary user may
    // not be able to write.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        text += std::string("  ") + kind + "_temp_path " + dir + "/" + kind + ";\n";
    }
    text += "  types { video/mp2t ts; video/mp4 mp4; image/avc avc; }\n";
    text += "  default_type application/octet-stream;\n";
    text += "  server {\n";
    text += "    listen 127.0.0.1:" + std::to_string(port) + (options.tls ? " ssl" : "") + ";\n";
    if (options.tls != nullptr) {
        text += "    ssl_certificate " + options.tls->cert + ";\n";
        text += "    ssl_certificate_key " + options.tls->key + ";\n";
    }
    text += "    root " + options.root + ";\n";
    text += "    " + options.locations + "\n";
    text += "  }\n}\n";
    return text;
}

}  // namespace

// A port on 127.0.0.1 that nobody listens on right now (0 when none could be had).
int unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    // The port in the address is still 0 here, which makes the system pick a free one; getsockname
    // then tells which.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// True once something accepts connections on the loopback port.
bool acceptsOn(int port) {
    // The probe is a real connection, closed at once without sending anything, so the server sees
    // one extra client.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

bool udpBoundOn(int port) {
    // Both tables are needed: an IPv6 socket that also takes IPv4 traffic is listed only in the
    // second. A table that cannot be opened just yields no lines.
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            // "  sl  local_address rem_address ...": the local address ends in ":PPPP" (hex).
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            fields >> slot >> local;
            const size_t colon = local.rfind(':');
            // For "0100007F:1F90" the part after the colon is hex 1F90, which is port 8080.
            if (colon != std::string::npos &&
                std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) {
                return true;
            }
        }
    }
    return false;
}

bool startNginx(Process* process, const NginxOptions& options, NginxInstance* out) {
    // All attempts share this folder; each one rewrites the configuration with its new port.
    out->dir = testenv::makeTempDir("nginx");
    out->accessLog = out->dir + "/access.log";
    // The port is chosen before nginx binds it; another program may take it meanwhile, so a
    // start that does not come up is tried again on another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = unusedLoopbackPort();
        if (port == 0) {
            continue;
        }
        const std::string config = out->dir + "/nginx.conf";
        {
            // The inner block closes the file, so the whole text is on disk before nginx reads it.
            std::ofstream file(config);
            file << nginxConfig(options, out->dir, port);
        }
        // A failure here means the program could not be launched at all, which another port would
        // not cure, so there is no retry. The -e option covers messages nginx logs before it has
        // read the configuration.
        if (!process->start(
                {"/usr/sbin/nginx", "-p", out->dir, "-c", config, "-e", out->dir + "/error.log"})) {
            return false;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        // Ends early when nginx exits, for instance because its port was taken, instead of using
        // up the full time.
        while (std::chrono::steady_clock::now() < deadline && process->running()) {
            if (acceptsOn(port)) {
                out->port = port;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After a timeout nginx may still be running, and it has to be gone before the next
        // attempt.
        process->stop();
    }
    return false;
}

OpensslPki::OpensslPki(const std::string& stem) : m_dir(testenv::makeTempDir(stem)) {}

bool OpensslPki::run(const std::vector<std::string>& argv) {
    const testenv::ProcessResult result = testenv::runProcess(argv, {}, 60000);
    return result.started && result.exitCode == 0;
}

// The paths in `out` are filled in before openssl runs, so they are set even when the result is
// false. The key is written without a passphrase (-nodes), so a server can load it unattended. The
// CA:TRUE and keyCertSign extensions are what let verifiers accept this certificate as the issuer
// of makeLeaf() certificates.
bool OpensslPki::makeRoot(const std::string& name, CertFiles* out) {
    out->cert = m_dir + "/" + name + ".pem";
    out->key = m_dir + "/" + name + ".key";
    return run({"openssl",
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:P-256",
                "-nodes",
                "-keyout",
                out->key,
                "-out",
                out->cert,
                "-days",
                "30",
                "-subj",
                "/CN=" + name,
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
}

// Works in two steps: a new key with a signing request, then a certificate issued from that
// request with the CA's key. The second is skipped when the first fails. `ca` must name existing
// files, such as those from makeRoot().
bool OpensslPki::makeLeaf(const std::string& name, const CertFiles& ca,
                          const std::string& subjectAltName, CertFiles* out) {
    out->cert = m_dir + "/" + name + ".pem";
    out->key = m_dir + "/" + name + ".key";
    const std::string request = m_dir + "/" + name + ".csr";
    const std::string extensions = m_dir + "/" + name + ".ext";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // openssl opens it. The extensions go to the signing step because that is where the
    // certificate's contents are settled.
    std::ofstream(extensions) << "basicConstraints=CA:FALSE\nsubjectAltName=" << subjectAltName
                              << "\n";
    return run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", out->key, "-out", request, "-subj", "/CN=" + name}) &&
           run({"openssl", "x509", "-req", "-in", request, "-CA", ca.cert, "-CAkey", ca.key,
                "-CAcreateserial", "-out", out->cert, "-days", "30", "-extfile", extensions});
}

// The certificate is its own issuer, so no CA files are involved and one openssl call is enough; a
// client has to be told to accept this very certificate.
bool OpensslPki::makeSelfSigned(const std::string& name, const std::string& subjectAltName,
                                CertFiles* out) {
    out->cert = m_dir + "/" + name + ".pem";
    out->key = m_dir + "/" + name + ".key";
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", out->key, "-out", out->cert, "-days", "30", "-subj",
                "/CN=" + name, "-addext", "subjectAltName=" + subjectAltName});
}

std::string OpensslPki::fingerprint(const std::string& certPath) {
    const testenv::ProcessResult result = testenv::runProcess(
        {"openssl", "x509", "-in", certPath, "-noout", "-fingerprint", "-sha256"}, {}, 30000);
    // openssl prints a label, an equals sign and then the hex pairs; only the part after the sign
    // is kept, without its line ending.
    const size_t equals = result.out.find('=');
    if (result.exitCode != 0 || equals == std::string::npos) {
        return {};
    }
    std::string text = result.out.substr(equals + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool startOpensslServer(Process* process, const CertFiles& leaf,
                        const std::vector<std::string>& extra, const std::string& workDir,
                        int* port) {
    // Port 0 lets the system choose; s_server then prints the real address in its ACCEPT line,
    // which is where the port is read from.
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                     "-cert",   leaf.cert,  "-key",    leaf.key};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return process->start(argv, workDir) && waitForPort(process, "ACCEPT 127.0.0.1:", port);
}

bool startPythonPeer(Process* process, const std::string& script,
                     const std::vector<std::string>& args, int* port) {
    // The -u switch turns off python's output buffering. With output going to a file, the PORT
    // line could otherwise sit in the buffer while waitForPort() runs out of time.
    std::vector<std::string> argv = {python(), "-u", scriptDir() + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return process->start(argv) && waitForPort(process, "PORT ", port);
}

// The port argument 0 again means any free port. The startup line has a space after the number,
// which tells waitForPort() that the number is complete.
bool startPythonHttpServer(Process* process, const std::string& dir, int* port) {
    return process->start({python(), "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                           "--directory", dir}) &&
           waitForPort(process, "Serving HTTP on 127.0.0.1 port ", port);
}

std::vector<std::string> nginxRanges(const NginxInstance& instance) {
    std::vector<std::string> out;
    std::ifstream log(instance.accessLog);
    std::string line;
    while (std::getline(log, line)) {
        // "GET /a.ts HTTP/1.1 206 bytes=0-99" gives "bytes=0-99". In a line without a space rfind
        // returns npos, and adding 1 wraps to 0, so the whole line is kept.
        out.push_back(line.substr(line.rfind(' ') + 1));
    }
    return out;
}

}  // namespace peers
