#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/discovery/lanlab.h"
#include "support/test_env.h"

// The python WS-Discovery responder in the peer namespace, with the matches it answers.
namespace lantest {

struct WsdMatch {
    std::string address;
    std::string types;
    std::string scopes;  // "-" for none
    std::string xaddrs;
    std::string ns;  // extra xmlns declarations of the message
};

inline std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// A device of the maker: endpoint "urn:uuid:3fa1fe68-b915-4053-a3e1-<12 hex digits>".
inline WsdMatch makerDevice(const std::string& macDigits, const std::string& types,
                            const std::string& scopes, const std::string& host) {
    return {"urn:uuid:3fa1fe68-b915-4053-a3e1-" + macDigits, types, scopes,
            "http://" + host + "/onvif/device_service", ""};
}

class WsdResponder {
public:
    // Starts the responder on the peer's address; extra arguments after the matches file.
    bool start(LanLab* lan, const std::vector<WsdMatch>& matches,
               const std::vector<std::string>& extra = {}, const std::string& local = "192.0.2.2") {
        const std::string dir = testenv::makeTempDir("wsd");
        const std::string path = dir + "/matches";
        std::ofstream file(path);
        file << "[";
        for (size_t i = 0; i < matches.size(); ++i) {
            const WsdMatch& m = matches[i];
            file << (i ? "," : "") << "{\"address\":" << jsonText(m.address)
                 << ",\"types\":" << jsonText(m.types) << ",\"xaddrs\":" << jsonText(m.xaddrs)
                 << ",\"ns\":" << jsonText(m.ns);
            if (m.scopes != "-") {
                file << ",\"scopes\":" << jsonText(m.scopes);
            }
            file << "}";
        }
        file << "]";
        file.close();
        std::vector<std::string> argv{peers::python(), peers::scriptDir() + "/wsd_responder.py",
                                      "--local",       local,
                                      "--matches",     path};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return lan->startInDev(&process, argv) && process.waitForOutput("READY", 30000);
    }
    // The PROBE lines printed so far, without the "PROBE " word.
    std::vector<std::string> probes() const {
        std::vector<std::string> lines;
        std::istringstream in(process.output());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PROBE ", 0) == 0) {
                lines.push_back(line.substr(6));
            }
        }
        return lines;
    }

    peers::Process process;
};

}  // namespace lantest
