#pragma once

// The simulated site (tools/sim/site.py) on loopback for peer and screen tests: a management
// server over HTTPS answering from one JSON content file, and the simulated cameras behind one
// RTSP server. It runs on ports the system picks, with its state folder (where it keeps its
// self-signed certificate) under the test's HOME, and stops with the object.
//
// Programs that use this link zorva_test_peers.

#include <cjson/cJSON.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "peers/process.h"

namespace testenv {

class SimulatedSite {
public:
    struct Options {
        // The content file; empty: the demo site (tools/sim/site.json).
        std::string content;
        // The state folder; empty: a fresh one under the test's HOME.
        std::string stateDir;
        // The site ends when this process ends (0: when the test process ends).
        pid_t parentPid = 0;
        // The site ends by itself after so many seconds, whatever the test does.
        int lifetimeSeconds = 600;
        // How long the start may take until "SITE" is printed.
        int startTimeoutMs = 20000;
        // Fault rules in force from the start (the site's --fault; see setFaultRules).
        std::vector<std::string> faultRules;
    };

    SimulatedSite() = default;
    ~SimulatedSite() { stop(); }
    SimulatedSite(const SimulatedSite&) = delete;
    SimulatedSite& operator=(const SimulatedSite&) = delete;

    // Starts the site and waits for its "SITE <https> <rtsp>" line, then reads its content file
    // and its certificate's fingerprint. False when any of that fails (output() tells why).
    bool start(const Options& options);
    bool start() { return start(Options{}); }
    bool started() const { return m_started; }
    // Ends the site (SIGTERM to its process group, then SIGKILL): its exit status, or -1.
    int stop() { return m_process.stop(); }
    // Waits up to timeoutMs for the site to exit by itself: its exit status, or -1.
    int wait(int timeoutMs) { return m_process.wait(timeoutMs); }
    bool running() { return m_process.running(); }
    pid_t pid() const { return m_process.pid(); }

    int httpsPort() const { return m_httpsPort; }
    int rtspPort() const { return m_rtspPort; }
    // How long the start took until "SITE" was printed.
    int startMs() const { return m_startMs; }

    const std::string& stateDir() const { return m_stateDir; }
    const std::string& contentPath() const { return m_contentPath; }
    // The site's certificate in its state folder, and its SHA-256 fingerprint as
    // "openssl x509 -fingerprint -sha256" prints it ("AB:CD:…"), which the core trusts.
    std::string certificatePath() const;
    const std::string& fingerprint() const { return m_fingerprint; }

    // The account and password of the content file's user.
    const std::string& account() const { return m_account; }
    const std::string& password() const { return m_password; }
    // The content file's first extra account ("accounts"), whose menus leave out snapshot,
    // recording, the message centre and the TV wall (empty when the file has none).
    const std::string& restrictedAccount() const { return m_restrictedAccount; }
    const std::string& restrictedPassword() const { return m_restrictedPassword; }
    // The parsed content file, for assertions (owned by the site object).
    const cJSON* content() const { return m_content.get(); }

    // Everything the site printed so far (standard output and error together).
    std::string output() const { return m_process.output(); }
    // The request log (requests.log in the state folder): one parsed JSON object per answered
    // request, in order ("path", "method", "body" with passwords masked, "error_code", and
    // "unserved"/"note" for a method the site does not serve).
    std::vector<std::shared_ptr<cJSON>> requests() const;
    // The "method" fields of the request log, in order.
    std::vector<std::string> requestMethods() const;
    // The request log as the site wrote it.
    std::string requestLogText() const;
    // A POST of a JSON body to the site over HTTPS (its certificate not verified), as a peer
    // outside the client sends it: the reply body, or empty when none came.
    std::string post(const std::string& path, const std::string& body) const;

    // Puts these fault rules in force in the running site, replacing those it had (see "Fault
    // rules" in tools/sim/README.md: "<method or *> <kind>[=<value>] [<count>]"); an empty list
    // clears them. True once the site has read them and took every one (it answers within
    // milliseconds; 10 s bound); false when it refused them or did not answer.
    bool setFaultRules(const std::vector<std::string>& rules);
    bool clearFaultRules() { return setFaultRules({}); }
    // The rules the site said it put in force at the last setFaultRules, one a line.
    const std::string& appliedFaultRules() const { return m_appliedFaultRules; }

    // The site's script and its demo content file.
    static std::string script();
    static std::string demoContent();

private:
    peers::Process m_process;
    bool m_started = false;
    int m_httpsPort = 0;
    int m_rtspPort = 0;
    int m_startMs = 0;
    std::string m_stateDir;
    std::string m_contentPath;
    std::string m_fingerprint;
    std::string m_account;
    std::string m_password;
    std::string m_restrictedAccount;
    std::string m_restrictedPassword;
    std::shared_ptr<cJSON> m_content;
    std::string m_appliedFaultRules;
};

}  // namespace testenv
