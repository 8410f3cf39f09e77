// The built client asked to end by a signal, as a desktop's logout (SIGTERM) or Ctrl-C in its
// terminal (SIGINT) asks it: it ends as through its own Quit, with status 0 (under the
// sanitizers, which report at a normal exit, that is also an end without leaks), also once a
// camera has played, whose sound output started SDL's audio part.
#include <sys/types.h>

#include <cstdlib>
#include <string>

#include "clientfixture.h"

namespace {

using e2e::Widget;

// Where the client is when the signal comes.
enum class Stage {
    // The sign-in dialog waits for its answer in a loop of its own.
    AtSignIn,
    SignedIn,
    // A camera plays: its player's sound output has started SDL's audio part, which puts
    // handlers of its own on both signals unless told not to.
    Playing,
};

struct QuitSignalCase {
    const char* name;
    int signal;
    Stage stage;
};

class QuitSignalE2eTest : public e2e::ClientE2eTest,
                          public testing::WithParamInterface<QuitSignalCase> {
protected:
    void SetUp() override {
        // SDL's disk driver starts on every machine, sound device or not (the client inherits
        // the test's environment).
        const std::string soundDir = testenv::makeTempDir("quitsound");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (soundDir + "/out_raw").c_str(), 1);
        e2e::ClientE2eTest::SetUp();
    }
    void TearDown() override {
        e2e::ClientE2eTest::TearDown();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
};

TEST_P(QuitSignalE2eTest, EndsTheClientAsItsQuitDoes) {
    // At the sign-in dialog, signed in, or with a camera playing, the signal ends the client
    // with status 0 within a minute.
    const QuitSignalCase& c = GetParam();
    if (c.stage == Stage::AtSignIn) {
        ASSERT_TRUE(client.waitFor(QStringLiteral("btnLogin"), QString(), 60000).has_value());
    } else {
        signInAndExpand();
    }
    if (c.stage == Stage::Playing) {
        const std::vector<QString> devices = e2e::namesOf(site, "devices");
        const std::vector<Widget> cells = playLive({devices.front()});
        ASSERT_EQ(cells.size(), 4u);
        ASSERT_TRUE(waitPlaying(cells.front(), QStringLiteral("cell0")));
    }
    ASSERT_EQ(kill(static_cast<pid_t>(client.pid()), c.signal), 0);
    // The bound only keeps a client that ignores the signal from hanging the test: a sanitized
    // client on a loaded machine stops its players and its core slowly.
    EXPECT_EQ(client.waitForExit(60000), 0) << client.errorOutput();
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalE2eTest,
                         testing::Values(QuitSignalCase{"TermAtSignIn", SIGTERM, Stage::AtSignIn},
                                         QuitSignalCase{"TermSignedIn", SIGTERM, Stage::SignedIn},
                                         QuitSignalCase{"TermWhilePlaying", SIGTERM, Stage::Playing},
                                         QuitSignalCase{"IntWhilePlaying", SIGINT, Stage::Playing}),
                         [](const testing::TestParamInfo<QuitSignalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
