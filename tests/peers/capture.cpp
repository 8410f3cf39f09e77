#include "peers/capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.h"

namespace peers {
namespace {

// The line tshark prints for a mark: its source and destination port, both the mark's.
std::string markLine(uint16_t port) {
    return "\n" + std::to_string(port) + "\t" + std::to_string(port) + "\n";
}

// One mark datagram from the port to the same port of the address, sent from the calling
// thread's network namespace.
void sendFrom(const std::string& address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(port);
    sockaddr_in to = from;
    static const char kText[] = "capture mark";
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) == 0 &&
        inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1) {
        sendto(fd, kText, sizeof(kText) - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    close(fd);
}

}  // namespace

PacketCapture::PacketCapture(NetnsLab* lab, std::string ns, std::string markAddress)
    : m_lab(lab), m_ns(std::move(ns)), m_markAddress(std::move(markAddress)) {}

bool PacketCapture::start(const std::string& interface, const std::string& filter,
                          const std::string& path, int timeoutMs) {
    // -P prints a line for each packet as it is read back from the file dumpcap writes: a
    // mark's line shows that the mark, and everything captured before it, is in the file.
    const std::vector<std::string> argv = {"tshark",
                                           "-n",
                                           "-l",
                                           "-i",
                                           interface,
                                           "-f",
                                           "(" + filter + ") or udp port " +
                                               std::to_string(kCaptureStartPort) + " or udp port " +
                                               std::to_string(kCaptureEndPort),
                                           "-w",
                                           path,
                                           "-P",
                                           "-T",
                                           "fields",
                                           "-e",
                                           "udp.srcport",
                                           "-e",
                                           "udp.dstport"};
    m_refused = false;
    if (!m_tshark.start(m_lab != nullptr ? m_lab->execArgv(m_ns, argv) : argv) ||
        !m_tshark.waitForOutput("Capturing on", timeoutMs)) {
        m_refused = true;
        return false;
    }
    return mark(kCaptureStartPort, timeoutMs);
}

bool PacketCapture::stop(int timeoutMs) {
    const bool caughtUp = m_tshark.running() && mark(kCaptureEndPort, timeoutMs);
    m_tshark.stop();
    return caughtUp;
}

bool PacketCapture::mark(uint16_t port, int timeoutMs) {
    const int before = marksSeen(port);
    auto sent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // A mark a tenth of a second, until one is seen: the first ones may go before dumpcap
    // captures.
    return testenv::eventually(
        [&] {
            if (marksSeen(port) > before) {
                return true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - sent >= std::chrono::milliseconds(100)) {
                sendMark(port);
                sent = now;
            }
            return false;
        },
        static_cast<uint64_t>(timeoutMs));
}

void PacketCapture::sendMark(uint16_t port) {
    if (m_lab == nullptr) {
        sendFrom(m_markAddress, port);
        return;
    }
    // A thread of its own enters the namespace, so the caller's stays where it is.
    std::thread sender([&] {
        if (m_lab->enter(m_ns)) {
            sendFrom(m_markAddress, port);
        }
    });
    sender.join();
}

int PacketCapture::marksSeen(uint16_t port) const {
    const std::string text = "\n" + m_tshark.output();
    const std::string line = markLine(port);
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace peers
