#include "soundserver.h"

#include <sys/stat.h>

#include "clientsession.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace e2e {

namespace {

constexpr const char* kSink = "e2esink";

}  // namespace

bool SoundServer::start() {
    // A folder of this test's own: the previous case's server, and the client's earlier
    // sessions, leave nothing that this one could meet.
    m_runtime = testenv::makeTempDir("sound");
    chmod(m_runtime.c_str(), 0700);
    // Without DISPLAY the server does not start a session bus of its own through X; it keeps
    // its cookie and state under the runtime folder, not the test's home.
    const bool started = m_process.start(
        {"env", "-u", "DISPLAY", "HOME=" + m_runtime, "XDG_RUNTIME_DIR=" + m_runtime, "pulseaudio",
         "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
         "--log-target=stderr", "--log-level=notice", "-L",
         std::string("module-null-sink sink_name=") + kSink, "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + m_runtime + "/pulse/native"});
    if (!started) {
        return false;
    }
    return waitUntil(
               [&] {
                   return !m_process.running() ||
                          pactl({"list", "short", "sinks"}).find(kSink) != std::string::npos;
               },
               30000) &&
           m_process.running();
}

QStringList SoundServer::clientEnvironment() const {
    return {QStringLiteral("XDG_RUNTIME_DIR=") + QString::fromStdString(m_runtime)};
}

std::string SoundServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"pactl", "-s", "unix:" + m_runtime + "/pulse/native"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testenv::ProcessResult result = testenv::runProcess(argv, {}, 10000);
    return result.exitCode == 0 ? result.out : std::string();
}

std::string SoundServer::streams() const {
    return pactl({"list", "sink-inputs"});
}

int SoundServer::streamsOf(qint64 pid) const {
    // One "Sink Input #n" block per stream, with the process that made it among its properties.
    const std::string text = streams();
    const std::string owner = "application.process.id = \"" + std::to_string(pid) + "\"";
    int count = 0;
    for (size_t at = text.find("Sink Input #"); at != std::string::npos;) {
        const size_t next = text.find("Sink Input #", at + 1);
        const std::string block = text.substr(at, next == std::string::npos ? next : next - at);
        if (block.find(owner) != std::string::npos) {
            ++count;
        }
        at = next;
    }
    return count;
}

QString SoundServer::sinkState() const {
    // "index name module format state" per sink.
    for (const QString& line :
         QString::fromStdString(pactl({"list", "short", "sinks"})).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() >= 5 && fields[1] == QLatin1String(kSink)) {
            return fields[4].trimmed();
        }
    }
    return QString();
}

}  // namespace e2e
