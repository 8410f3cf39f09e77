// A file downloaded through the application API from python's http.server lands in the download
// cache, where ZorvaAppGetDownloadedFilePath finds it byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/download/download_core_fixture.h"
#include "peers/process.h"
#include "peers/servers.h"

using downloadtest::DownloadCore;
using downloadtest::Message;

TEST(ZorvaAppDownloadsPeer, DownloadedFileIsFoundInTheCache) {
    DownloadCore c;
    const std::string root = testenv::makeTempDir("served");
    std::string body(200 * 1024 + 3, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        // The pattern repeats every 251 bytes, a prime length, so it never lines up with
        // power-of-two blocks and a lost, repeated or swapped block changes the content; i = 0
        // gives 5, i = 8 gives 253 % 251 = 2.
        body[i] = static_cast<char>((i * 31 + 5) % 251);
    }
    testenv::writeFile(root + "/enterprise-logo.png", body);
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startPythonHttpServer(&server, root, &port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/enterprise-logo.png";

    char path[ZORVA_PATH_SIZE] = {};
    // Nothing is cached yet, so the result is -1, but the call must still fill path: it is
    // compared below with the path found after the download.
    EXPECT_EQ(-1, ZorvaAppGetDownloadedFilePath(&c.cell, url.c_str(), path));
    int32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDownloadFile(&c.cell, &id, url.c_str(), "image/png"));
    Message done{};
    // Accepting 6 as well as 5 ends the wait early when the download does not end in 5.
    ASSERT_TRUE(c.waitFor(id, {5, 6}, &done, 20000));
    ASSERT_EQ(5, done.status) << "code " << done.code;
    char found[ZORVA_PATH_SIZE] = {};
    ASSERT_EQ(0, ZorvaAppGetDownloadedFilePath(&c.cell, url.c_str(), found));
    EXPECT_STREQ(path, found);
    EXPECT_TRUE(testenv::readFile(found) == body);

    // A second download of the URL is answered from the cache.
    int32_t again = 0;
    ASSERT_EQ(0, ZorvaAppDownloadFile(&c.cell, &again, url.c_str(), "image/png"));
    ASSERT_TRUE(c.waitFor(again, {5, 6}, &done, 20000));
    EXPECT_EQ(5, done.status);
    const std::vector<int32_t> statuses = c.statusesOf(again);
    // The server still runs, so a final 5 alone would not rule out a second transfer; the absence
    // of status 1 is what does.
    EXPECT_EQ(statuses.end(), std::find(statuses.begin(), statuses.end(), 1));
}
