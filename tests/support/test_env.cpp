#include "support/test_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testenv {
namespace {

std::string& homeStorage() {
    static std::string home;
    return home;
}

}  // namespace

void setUpHome() {
    // mkdtemp names use letters and digits only, so no '.' enters the path.
    char pattern[] = "/tmp/zorvatestXXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make the test home folder");
    }
    std::string home = pattern;
    homeStorage() = home;
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        const char* sub;
    } vars[] = {
        {"HOME", ""},
        {"XDG_DATA_HOME", "/xdgdata"},
        {"XDG_CONFIG_HOME", "/xdgconfig"},
        {"XDG_CACHE_HOME", "/xdgcache"},
        {"XDG_STATE_HOME", "/xdgstate"},
        {"XDG_RUNTIME_DIR", "/xdgruntime"},
        {"XDG_DOCUMENTS_DIR", "/Documents"},
    };
    for (const auto& v : vars) {
        std::string path = home + v.sub;
        fs::create_directories(path);
        setenv(v.name, path.c_str(), 1);
    }
    // The P2P middleware's start-up looks for a UPnP gateway by multicast; outside a namespace
    // of its own a test must not send that onto the machine's network.
    setenv("ZORVA_UPNP_DISCOVERY", "off", 1);
}

void tearDownHome() {
    std::error_code ec;
    if (!homeStorage().empty()) {
        std::filesystem::remove_all(homeStorage(), ec);
    }
}

const std::string& homeDir() {
    return homeStorage();
}

std::string makeTempDir(const std::string& stem) {
    std::string pattern = homeDir() + "/" + stem + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    return pattern;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace testenv
