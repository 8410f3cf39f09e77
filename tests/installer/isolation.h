#pragma once

// Runs the current test again in namespaces of its own, so that walking or ending processes,
// taking the machine-wide lock or writing the machine store never touches this machine's state
// or another test's: a PID namespace with its own /proc (the test program is its first process,
// so it stays until the checks are done) and a mount namespace with tmpfs over /run and
// /var/lib.
//
//   TEST(Suite, Name) {
//       if (!isolation::inside()) {
//           isolation::rerunInside();
//           return;
//       }
//       ... the checks ...
//   }

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/test_env.h"

namespace isolation {

constexpr const char* kMarker = "ZORVA_TEST_ISOLATED";

inline bool inside() {
    if (getenv(kMarker) == nullptr) {
        return false;
    }
    static const bool mounted = mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0 &&
                                mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") == 0;
    EXPECT_TRUE(mounted) << "tmpfs over /run and /var/lib";
    return mounted;
}

// `timeoutMs` bounds the run inside.
inline void rerunInside(int timeoutMs = 60000) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    setenv(kMarker, "1", 1);
    std::vector<std::string> argv = {"unshare", "--mount", "--pid", "--fork", "--mount-proc"};
    if (geteuid() != 0) {
        // Without root, a user namespace gives the rights to mount inside the others.
        argv.insert(argv.begin() + 1, {"--user", "--map-root-user"});
    }
    argv.push_back(self);
    argv.push_back(filter);
    const testenv::ProcessResult run = testenv::runProcess(argv, {}, timeoutMs);
    unsetenv(kMarker);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

// Debian's nobody has no home. Inside the test's own namespaces it gets `home` (made, owned by
// it, in a folder that everyone may pass) through an edited copy of the password file mounted
// over the real one.
inline void giveNobodyAHome(const std::string& home) {
    const std::string folder = std::filesystem::path(home).parent_path();
    std::filesystem::create_directories(home);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    std::istringstream in(testenv::readFile("/etc/passwd"));
    std::string edited;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("nobody:", 0) == 0) {
            line = "nobody:x:65534:65534:nobody:" + home + ":/usr/sbin/nologin";
        }
        edited += line + "\n";
    }
    const std::string copy = folder + "/passwd";
    testenv::writeFile(copy, edited);
    ASSERT_EQ(chmod(copy.c_str(), 0644), 0);
    ASSERT_EQ(mount(copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
}

}  // namespace isolation
