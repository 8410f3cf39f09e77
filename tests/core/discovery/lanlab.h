#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/netns.h"
#include "peers/process.h"

// Two namespaces of the test's own joined by veth pairs with documentation-range addresses:
// our code runs in "dut", the peers in "dev". Neither has a default route nor any other
// interface, so nothing reaches an address outside this machine. Both are removed when the lab
// goes out of scope, also when the test fails.
namespace lantest {

class LanLab {
public:
    // One pair zd0 (192.0.2.1/24) and zp0 (192.0.2.2/24); `dutAddress` empty leaves zd0
    // without address.
    bool setUp(const std::string& dutAddress = "192.0.2.1/24") {
        return lab.add("dut") && lab.add("dev") && lab.link("dut", "zd0", "dev", "zp0") &&
               (dutAddress.empty() || lab.address("dut", "zd0", dutAddress)) &&
               lab.address("dev", "zp0", "192.0.2.2/24");
    }
    // A second pair zd1 / zp1 between the same namespaces.
    bool addSecondPair(const std::string& dutAddress, const std::string& devAddress) {
        return lab.link("dut", "zd1", "dev", "zp1") &&
               (dutAddress.empty() || lab.address("dut", "zd1", dutAddress)) &&
               (devAddress.empty() || lab.address("dev", "zp1", devAddress));
    }
    // The MAC of an interface as `ip link` shows it (lower case, colons).
    std::string mac(const std::string& ns, const std::string& interface) {
        const testenv::ProcessResult link = lab.run(ns, {"ip", "-o", "link", "show", interface});
        const std::string::size_type at = link.out.find("link/ether ");
        return at == std::string::npos ? std::string() : link.out.substr(at + 11, 17);
    }
    // Runs `work` on a thread that has entered "dut" first; its threads stay there too.
    template <typename Work>
    auto inDut(Work work) {
        return std::async(std::launch::async,
                          [this, work] {
                              if (!lab.enter("dut")) {
                                  ADD_FAILURE() << "cannot enter the namespace";
                              }
                              return work();
                          })
            .get();
    }
    // Starts a peer program inside "dev".
    bool startInDev(peers::Process* process, const std::vector<std::string>& argv) {
        return process->start(lab.execArgv("dev", argv));
    }

    peers::NetnsLab lab;
};

// tshark on a peer interface, printing the chosen fields of the frames that pass a display
// filter as they arrive (one frame a line, fields separated by tabs).
class Capture {
public:
    Capture(LanLab* lab, const std::string& interface, const std::string& filter,
            const std::vector<std::string>& names) {
        std::vector<std::string> argv{"tshark", "-l",   "-n", "-i",    interface,
                                      "-Y",     filter, "-T", "fields"};
        for (const std::string& name : names) {
            argv.push_back("-e");
            argv.push_back(name);
        }
        m_ok = lab->startInDev(&m_tshark, argv) && m_tshark.waitForOutput("Capturing on", 60000);
    }
    bool ok() const { return m_ok; }
    // The number of frame lines so far.
    size_t count() const {
        const std::string frames = frameLines();
        return static_cast<size_t>(std::count(frames.begin(), frames.end(), '\n'));
    }
    // How many frame lines do not hold `text`.
    size_t countWithout(const std::string& text) const {
        std::istringstream frames(frameLines());
        size_t n = 0;
        for (std::string line; std::getline(frames, line);) {
            n += line.find(text) == std::string::npos ? 1 : 0;
        }
        return n;
    }
    // True once a frame line holds `text`.
    bool seen(const std::string& text) const {
        return frameLines().find(text) != std::string::npos;
    }
    // The frame lines once `count` have arrived or after timeoutMs, then the capture stops.
    std::string lines(size_t count, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string frames;
        do {
            frames = frameLines();
            if (static_cast<size_t>(std::count(frames.begin(), frames.end(), '\n')) >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        // A little more time shows whether a frame too many comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        frames = frameLines();
        m_tshark.stop();
        return frames;
    }

private:
    // Frame lines hold tabs (two fields at least); tshark's own messages do not.
    std::string frameLines() const {
        std::istringstream in(m_tshark.output());
        std::string line;
        std::string out;
        while (std::getline(in, line)) {
            if (line.find('\t') != std::string::npos) {
                out += line + "\n";
            }
        }
        return out;
    }

    peers::Process m_tshark;
    bool m_ok = false;
};

}  // namespace lantest
