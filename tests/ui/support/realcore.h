#pragma once

// The screens' harness on the real application API, for checks that need the core's own rules
// (sanity checks, login history, configuration keys, tree caches): the application object's core
// started on the test HOME's data folder the way main() starts it, and, where requests go out,
// the management-server peer (tests/peers/zorva_server_peer.py) on loopback. The peer shows a
// self-signed certificate that the core trusts by its fingerprint, as after the sign-in dialog's
// certificate question, and the core's private server address points at it.
//
// The same harness can point the core at the simulated site of tools/sim/ (SimulatedSiteServer).
//
// Test programs that use this link core_api (the default of `ui`) and zorva_test_peers.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Before any Qt header: Qt's "slots" macro would rename a field of the comm engine's headers.
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/zorvaapp.h"
#include "support/simulated_site.h"
#include "support/test_env.h"
#include "ui/app/zorvaappglobals.h"

namespace uitest {

// Whether the suite's core runs.
inline bool& realCoreRunning() {
    static bool running = false;
    return running;
}

// The application object's init, then ZorvaAppStart waiting for its reply: the start code (0
// once started; 0 again while it runs). A suite that starts it stops it in TearDownTestSuite.
inline int startRealCore() {
    if (realCoreRunning()) {
        return 0;
    }
    ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
    // After an earlier suite's stop the cell is empty: the core is made again in it.
    if (globals->appContext() != nullptr && *globals->appContext() == nullptr) {
        ZorvaAppCreateContext(globals->appContext());
    }
    globals->init();
    uint32_t id = 0;
    const int code = ZorvaAppStart(globals->appContext(), &id, 1);
    globals->attachWindowControllers();
    realCoreRunning() = code == 0;
    return code;
}

// The core's stop as main() stops it, then the core itself goes while the process still runs:
// its worker threads must end before OpenSSL's exit handler, or their per-thread TLS state is
// left behind (the application object would only destroy the core after that handler). The
// stop's code.
inline int stopRealCore() {
    ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
    uint32_t id = 0;
    const int code = ZorvaAppStop(context, &id, 1);
    ZorvaAppGlobals::instance()->releaseWindowControllers();
    ZorvaAppDestroyContext(context);
    realCoreRunning() = false;
    return code;
}

class ManagementServer {
public:
    explicit ManagementServer(const std::vector<zorvapeer::Reply>& script)
        : m_peer(script, /*selfSigned=*/true) {
        ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
        const std::string fingerprint =
            peers::OpensslPki::fingerprint(zorvapeer::certs().selfSigned.cert);
        m_ready = m_peer.started() && !fingerprint.empty() &&
                  ZorvaAppSetServerAddress(context, "127.0.0.1", m_peer.port()) == 0 &&
                  ZorvaAppTrustServerCertificate(context, "127.0.0.1", m_peer.port(),
                                                 fingerprint.c_str()) == 0;
    }
    ~ManagementServer() {
        if (m_peer.started()) {
            ZorvaAppTrustServerCertificate(ZorvaAppGlobals::instance()->appContext(), "127.0.0.1",
                                           m_peer.port(), "");
        }
    }

    bool ready() const { return m_ready; }
    int port() const { return m_peer.port(); }
    // What the peer received so far.
    std::vector<zorvapeer::Seen> requests() const { return m_peer.requests(); }

private:
    zorvapeer::ServerPeer m_peer;
    bool m_ready = false;
};

// The simulated site (tools/sim/site.py: the demo content, or a test's own file) with the core
// pointed at it as ManagementServer does: the private server address set to the site's HTTPS
// port and its self-signed certificate trusted by its fingerprint. The screen then signs in with
// site().account() and site().password() as a user would.
class SimulatedSiteServer {
public:
    explicit SimulatedSiteServer(
        const testenv::SimulatedSite::Options& options = testenv::SimulatedSite::Options()) {
        ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
        m_ready = m_site.start(options) &&
                  ZorvaAppSetServerAddress(context, "127.0.0.1", m_site.httpsPort()) == 0 &&
                  ZorvaAppTrustServerCertificate(context, "127.0.0.1", m_site.httpsPort(),
                                                 m_site.fingerprint().c_str()) == 0;
    }
    ~SimulatedSiteServer() {
        if (m_site.started()) {
            ZorvaAppTrustServerCertificate(ZorvaAppGlobals::instance()->appContext(), "127.0.0.1",
                                           m_site.httpsPort(), "");
        }
        m_site.stop();
    }
    SimulatedSiteServer(const SimulatedSiteServer&) = delete;
    SimulatedSiteServer& operator=(const SimulatedSiteServer&) = delete;

    bool ready() const { return m_ready; }
    // Takes the listed live cameras off the air and puts every other one back, as cameras that
    // drop out of a real site: the site refuses their streams and disconnects the clients that
    // play them. True once the site has applied it (it answers within milliseconds; 10 s bound).
    bool setCamerasOffline(const std::vector<std::string>& ids) {
        const std::string control = m_site.stateDir() + "/offline-cameras";
        const std::string applied = control + ".applied";
        std::string text;
        for (const std::string& id : ids) {
            text += id + "\n";
        }
        unlink(applied.c_str());
        testenv::writeFile(control, text);
        if (!m_site.started() || kill(m_site.pid(), SIGUSR1) != 0) {
            return false;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (access(applied.c_str(), R_OK) == 0 && testenv::readFile(applied) == text) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Ports, account, fingerprint, parsed content and request log of the running site.
    testenv::SimulatedSite& site() { return m_site; }

private:
    testenv::SimulatedSite m_site;
    bool m_ready = false;
};

}  // namespace uitest
