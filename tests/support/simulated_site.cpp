/*
 * Runs the site script as a child process and exchanges data with it through its printed port
 * line, files in the state folder, a signal and HTTPS. start() comes first, because the other
 * calls depend on the folder, ports and process it sets up. The request log is read afresh from
 * disk at each call, so it shows what has been written by then. Fault rules travel the other way:
 * a control file, a signal, then a bounded wait for the site's reply file.
 */
#include "support/simulated_site.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "peers/process.h"
#include "peers/servers.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace testenv {
namespace {

// Null when the text is not valid JSON; otherwise the last holder of the pointer frees the whole
// tree.
std::shared_ptr<cJSON> parsed(const std::string& text) {
    return std::shared_ptr<cJSON>(cJSON_Parse(text.c_str()), cJSON_Delete);
}

// A null object, a missing field and a field that is not a string all give an empty string, so
// callers can pass on a failed lookup unchecked.
std::string textOf(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
}

// A sign-in account of the content file ({"user", "password", ...}).
void readAccount(const cJSON* user, std::string* account, std::string* password) {
    *account = textOf(user, "user");
    *password = textOf(user, "password");
}

}  // namespace

std::string SimulatedSite::script() {
    return std::string(ZORVA_SIM_DIR) + "/site.py";
}

std::string SimulatedSite::demoContent() {
    return std::string(ZORVA_SIM_DIR) + "/site.json";
}

std::string SimulatedSite::certificatePath() const {
    return m_stateDir + "/site-cert.pem";
}

// m_started turns true only at the last step. A false return can leave the child running until
// stop() or the destructor ends it.
bool SimulatedSite::start(const Options& options) {
    m_contentPath = options.content.empty() ? demoContent() : options.content;
    m_stateDir = options.stateDir.empty() ? makeTempDir("simsite") : options.stateDir;
    const pid_t parent = options.parentPid > 0 ? options.parentPid : getpid();
    // The site keeps none of the test process's descriptors: a copy of one of the client's
    // sockets would keep it open past the client's own close. The bootstrap closes them and
    // becomes the site in the same process (same pid).
    const std::string bootstrap =
        "import os, sys\n"
        "os.closerange(3, os.sysconf('SC_OPEN_MAX'))\n"
        "os.execv(sys.executable, [sys.executable, '-u'] + sys.argv[1:])\n";
    // Under "-c" Python sets sys.argv[0] to "-c", so the bootstrap's sys.argv[1:] begins with the
    // script path. Its "-u" leaves the site's output unbuffered, so the port line is not held back
    // in the pipe.
    std::vector<std::string> argv = {peers::python(), "-c",
                                     bootstrap,       script(),
                                     "--content",     m_contentPath,
                                     "--state",       m_stateDir,
                                     "--parent-pid",  std::to_string(parent),
                                     "--lifetime",    std::to_string(options.lifetimeSeconds)};
    for (const std::string& rule : options.faultRules) {
        argv.insert(argv.end(), {"--fault", rule});
    }
    const auto begin = std::chrono::steady_clock::now();
    if (!m_process.start(argv) || !m_process.waitForOutput("SITE ", options.startTimeoutMs)) {
        return false;
    }
    m_startMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - begin)
                                     .count());
    // The line is whole once its end has been written.
    std::string out;
    // The wait above can return on "SITE " alone, with the ports still to come or cut short. This
    // polls for the newline up to 100 times, 10 ms apart.
    for (int i = 0; i < 100; ++i) {
        out = m_process.output();
        const size_t at = out.find("SITE ");
        if (out.find('\n', at) != std::string::npos) {
            break;
        }
        usleep(10000);
    }
    // Skips the five characters of "SITE ": from "SITE 40001 40002" the stream reads 40001, then
    // 40002. A port that cannot be read stays 0 on a first start and fails the check below.
    std::istringstream line(out.substr(out.find("SITE ") + 5));
    line >> m_httpsPort >> m_rtspPort;
    if (m_httpsPort <= 0 || m_rtspPort <= 0) {
        return false;
    }
    m_content = parsed(readFile(m_contentPath));
    if (m_content == nullptr) {
        return false;
    }
    readAccount(cJSON_GetObjectItemCaseSensitive(m_content.get(), "account"), &m_account,
                &m_password);
    // Without an "accounts" array the lookup gives null, which leaves both restricted fields empty
    // and does not fail the start.
    readAccount(
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(m_content.get(), "accounts"), 0),
        &m_restrictedAccount, &m_restrictedPassword);
    m_fingerprint = peers::OpensslPki::fingerprint(certificatePath());
    m_started = !m_fingerprint.empty();
    return m_started;
}

std::vector<std::shared_ptr<cJSON>> SimulatedSite::requests() const {
    std::vector<std::shared_ptr<cJSON>> found;
    std::istringstream lines(requestLogText());
    std::string line;
    // Lines that are not JSON objects are skipped, and so is a last line caught half written,
    // since it does not parse.
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '{') {
            continue;
        }
        std::shared_ptr<cJSON> entry = parsed(line);
        if (entry != nullptr &&
            cJSON_IsString(cJSON_GetObjectItemCaseSensitive(entry.get(), "method"))) {
            found.push_back(entry);
        }
    }
    return found;
}

std::string SimulatedSite::requestLogText() const {
    return readFile(m_stateDir + "/requests.log");
}

std::string SimulatedSite::post(const std::string& path, const std::string& body) const {
    const std::string program =
        "import ssl, sys, urllib.request\n"
        "ctx = ssl.create_default_context()\n"
        "ctx.check_hostname = False\n"
        "ctx.verify_mode = ssl.CERT_NONE\n"
        "req = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode(), method='POST',\n"
        "    headers={'Content-Type': 'application/json;charset=UTF-8'})\n"
        "sys.stdout.write(urllib.request.urlopen(req, context=ctx, timeout=20).read().decode())\n";
    // An HTTP error status makes urlopen raise, so the script exits non-zero and the caller gets
    // an empty string, as for a failed connection.
    const ProcessResult result =
        runProcess({peers::python(), "-c", program,
                    "https://127.0.0.1:" + std::to_string(m_httpsPort) + path, body},
                   {}, 30000);
    return result.exitCode == 0 ? result.out : "";
}

bool SimulatedSite::setFaultRules(const std::vector<std::string>& rules) {
    const std::string control = m_stateDir + "/fault-rules";
    const std::string applied = control + ".applied";
    std::string text;
    for (const std::string& rule : rules) {
        text += rule + "\n";
    }
    m_appliedFaultRules.clear();
    // The old reply must go before the signal, or the loop below would take it for the answer to
    // the new rules.
    unlink(applied.c_str());
    // The site takes rules only from a file of its own user that nobody else may write.
    const int fd = open(control.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The mode given to open() counts only when it creates the file; fchmod also sets it on one
    // left from an earlier call.
    const bool written = fchmod(fd, 0600) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // The file is complete and closed before the signal tells the site to read it.
    if (!written || !m_started || kill(m_process.pid(), SIGUSR2) != 0) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (access(applied.c_str(), R_OK) == 0) {
            m_appliedFaultRules = readFile(applied);
            std::istringstream lines(m_appliedFaultRules);
            size_t count = 0;
            for (std::string line; std::getline(lines, line);) {
                // One refused rule fails the whole call, yet m_appliedFaultRules keeps the full
                // reply for the test to print.
                if (line.rfind("refused:", 0) == 0) {
                    return false;
                }
                ++count;
            }
            // Two rules need two reply lines; an empty list needs an empty reply, 0 == 0.
            return count == rules.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> SimulatedSite::requestMethods() const {
    std::vector<std::string> methods;
    for (const std::shared_ptr<cJSON>& entry : requests()) {
        methods.push_back(textOf(entry.get(), "method"));
    }
    return methods;
}

}  // namespace testenv
