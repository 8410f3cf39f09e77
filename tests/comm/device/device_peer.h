#pragma once

// The python device, recorder and relay peer (tests/peers/ipc_device_peer.py) as the device
// client's peer tests start it: its password, its canned get replies and what it saw.

#include <cjson/cJSON.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "peers/servers.h"
#include "support/test_env.h"
#include "util/crypto/kxwpassword.h"

namespace devicepeer {

using ipctest::member;

inline constexpr char kPassword[] = "camera-pass1";
inline constexpr char kCloudDeviceId[] = "0123456789abcdef0123456789abcdef01234567";

inline std::string scrambled(const char* password) {
    char out[173] = {};
    KXWPasswordEncode(password, out);
    return out;
}

// What the device answers to the gets of these tests.
inline std::string writeReplies() {
    const std::string dir = testenv::makeTempDir("ipcreplies");
    const std::string path = dir + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(R"({"function":{"module_spec":{"app_version":"1.5","motor":"1","ptz":"1",
        "network":["ethernet","wifi"],"audio":["speaker"],"exstreams":["jpeg_stream"]}},
        "device_info":{"basic_info":{"device_model":"C9","device_type":"IPC"}}})",
               file);
    std::fclose(file);
    return path;
}

// The device, recorder and relay of tests/peers/ipc_device_peer.py.
class DevicePeer {
public:
    // `extra`: further options of the peer (e.g. "--add-error", "-40203").
    explicit DevicePeer(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {
            "--lifetime",         "240",         "--scrambled", scrambled(kPassword),
            "--no-password-word", "xs_zgqemace", "--replies",   writeReplies()};
        args.insert(args.end(), extra.begin(), extra.end());
        started_ = peers::startPythonPeer(&process_, "ipc_device_peer.py", args, &port_);
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    // Every request the peer saw: its path and its body as compact JSON.
    std::vector<std::pair<std::string, std::string>> requests() const {
        std::vector<std::pair<std::string, std::string>> seen;
        for (const std::string& line : lines("REQ ")) {
            seen.emplace_back(unquote(member(line, {"path"})), member(line, {"body"}));
        }
        return seen;
    }
    std::vector<std::string> decrypted() const {
        std::vector<std::string> out;
        for (const std::string& line : lines("DECRYPTED ")) {
            out.push_back(unquote(line));
        }
        return out;
    }

    // Each change_user_info the peer saw, as the JSON object it printed (texts decoded, the
    // decrypted forms as "old_plain", "new_plain" and "cipher_plain").
    std::vector<std::string> changes() const { return lines("CHANGE "); }
    // The nonce the device offers with its login and encryption parameters.
    std::string nonce() const {
        const std::vector<std::string> found = lines("NONCE ");
        return found.empty() ? std::string() : found[0];
    }

private:
    static std::string unquote(const std::string& json) {
        cJSON* item = cJSON_Parse(json.c_str());
        std::string text = cJSON_IsString(item) ? item->valuestring : "";
        cJSON_Delete(item);
        return text;
    }
    std::vector<std::string> lines(const std::string& word) const {
        std::vector<std::string> out;
        const std::string text = "\n" + process_.output();
        for (size_t at = text.find("\n" + word); at != std::string::npos;
             at = text.find("\n" + word, at + 1)) {
            const size_t start = at + 1 + word.size();
            out.push_back(text.substr(start, text.find('\n', start) - start));
        }
        return out;
    }

    peers::Process process_;
    int port_ = 0;
    bool started_ = false;
};

}  // namespace devicepeer
