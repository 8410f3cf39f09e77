#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>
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

// A capture of tshark on a peer interface, read back as fields.
class Capture {
public:
    Capture(LanLab* lab, const std::string& interface, const std::string& path)
        : m_lab(lab), m_path(path) {
        m_ok = m_lab->startInDev(&m_tshark, {"tshark", "-n", "-i", interface, "-w", path}) &&
               m_tshark.waitForOutput("Capturing on", 20000);
    }
    bool ok() const { return m_ok; }
    // Stops the capture and prints the fields of the frames that pass the display filter, one
    // frame a line, fields separated by tabs.
    std::string fields(const std::string& filter, const std::vector<std::string>& names) {
        m_tshark.stop();
        std::vector<std::string> argv{"tshark", "-n", "-r", m_path, "-Y", filter, "-T", "fields"};
        for (const std::string& name : names) {
            argv.push_back("-e");
            argv.push_back(name);
        }
        return testenv::runProcess(argv, {}, 60000).out;
    }

private:
    LanLab* m_lab;
    std::string m_path;
    peers::Process m_tshark;
    bool m_ok = false;
};

}  // namespace lantest
