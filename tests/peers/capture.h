#pragma once

#include <cstdint>
#include <string>

#include "peers/netns.h"
#include "peers/process.h"

// tshark writing what one interface carries into a pcap file, for tests that read the file once
// their traffic is over. tshark says "Capturing on" a moment before its first packet reaches the
// file, and what was sent just before it is stopped may not have reached the file yet: so the
// capture counts as running only once a mark datagram of its own has reached the file, and it is
// stopped only once a second mark, sent after the traffic, has. The marks go from and to the
// UDP ports kCaptureStartPort and kCaptureEndPort and stay in the file: a test reading it looks
// at its own ports.
namespace peers {

constexpr uint16_t kCaptureStartPort = 47001;
constexpr uint16_t kCaptureEndPort = 47002;

class PacketCapture {
public:
    // Captures inside the namespace `ns` of `lab`, or with a null lab in the test's own network
    // namespace (the one its calling thread is in). The marks go to `markAddress`, which must
    // be reached through the captured interface (127.0.0.1 for lo).
    PacketCapture(NetnsLab* lab, std::string ns, std::string markAddress);
    ~PacketCapture() { m_tshark.stop(); }
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;

    // Captures what passes the capture filter `filter` (the marks pass too) on `interface` into
    // `path`, and returns once the first mark is in the file. False when tshark never says that
    // it captures (refused() tells), or when no mark reached the file within timeoutMs.
    bool start(const std::string& interface, const std::string& filter, const std::string& path,
               int timeoutMs = 60000);
    // Returns once a mark sent now is in the file, so everything sent before the call is there
    // too, and stops tshark. False when no mark reached the file within timeoutMs (tshark is
    // stopped all the same).
    bool stop(int timeoutMs = 60000);
    // tshark did not report that it captures (no capture rights, no such interface).
    bool refused() const { return m_refused; }
    // What tshark printed: its messages, and the ports of each datagram it wrote.
    std::string output() const { return m_tshark.output(); }

private:
    // Sends marks to `port` until the capture shows one more than it had shown before.
    bool mark(uint16_t port, int timeoutMs);
    void sendMark(uint16_t port);
    int marksSeen(uint16_t port) const;

    NetnsLab* m_lab;
    std::string m_ns;
    std::string m_markAddress;
    Process m_tshark;
    bool m_refused = false;
};

}  // namespace peers
