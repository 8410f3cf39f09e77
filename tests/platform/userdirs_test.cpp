/*
 * Checks where the user's folders are looked up, steering the lookups through environment
 * variables and a user-dirs.dirs file in a temporary home. The environment belongs to the whole
 * process, so each test changes it through an EnvGuard, which restores it at the end of its scope.
 * The tests change variables between calls and so rely on every lookup reading them afresh.
 */
#include "platform/userdirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

// Sets or clears environment variables for one case and puts the old values back.
class EnvGuard {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer from getenv. nullopt records that the variable was unset, which is not the
        // same as empty.
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        // Newest first, because a name may have been set more than once. With XDG_DATA_HOME set to
        // "/d/data" and then cleared, undoing the clear brings back "/d/data", and the entry saved
        // before it then restores the value from outside the test.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    // One entry for each call of set, oldest first.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(PlatformUserDirsTest, UserFolderLookupOrder) {
    // Variable, then user-dirs.dirs, then $HOME/Desktop or $HOME/Documents; relative values
    // are skipped.
    const std::string home = testenv::makeTempDir("home");
    const std::string config = home + "/cfg";
    // Each row names the source that should win. In the last one XDG_DOCUMENTS_DIRX only begins
    // like the wanted key, so a lookup that matched prefixes would return "/wrong".
    const struct {
        const char* what;
        platform::UserDirKind kind;
        std::optional<std::string> variable;
        std::optional<std::string> file;  // contents of user-dirs.dirs; nullopt: no file
        std::string expected;
    } cases[] = {
        {"variable wins over the file", platform::UserDirKind::DESKTOP, "/srv/desk",
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/srv/desk"},
        {"file with $HOME", platform::UserDirKind::DESKTOP, std::nullopt,
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         home + "/Schreibtisch"},
        {"file, absolute, escaped quote", platform::UserDirKind::DOCUMENTS, std::nullopt,
         "XDG_DESKTOP_DIR=\"$HOME/D\"\nXDG_DOCUMENTS_DIR=\"/data/My \\\"Docs\\\"\"\n",
         "/data/My \"Docs\""},
        {"relative variable falls back to the file", platform::UserDirKind::DOCUMENTS, "Dokumente",
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home + "/Dokumente"},
        {"relative variable and relative file value", platform::UserDirKind::DESKTOP, "Desk",
         "XDG_DESKTOP_DIR=\"Desk\"\n", home + "/Desktop"},
        {"unquoted value is not taken", platform::UserDirKind::DESKTOP, std::nullopt,
         "XDG_DESKTOP_DIR=$HOME/Bureau\n", home + "/Desktop"},
        {"$HOME alone", platform::UserDirKind::DESKTOP, std::nullopt, "XDG_DESKTOP_DIR=\"$HOME\"\n",
         home},
        {"no file and no variable", platform::UserDirKind::DESKTOP, std::nullopt, std::nullopt,
         home + "/Desktop"},
        {"no file and no variable, documents", platform::UserDirKind::DOCUMENTS, std::nullopt,
         std::nullopt, home + "/Documents"},
        {"other keys only", platform::UserDirKind::DOCUMENTS, std::nullopt,
         "XDG_DOCUMENTS_DIRX=\"/wrong\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", home + "/Documents"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so its destructor puts the environment back before the next
        // row starts.
        EnvGuard env;
        env.set("HOME", home);
        env.set("XDG_CONFIG_HOME", config);
        // Both variables are cleared first, so that values from the account running the tests
        // cannot decide a case; then only the one for this row's kind is set.
        env.set("XDG_DESKTOP_DIR", std::nullopt);
        env.set("XDG_DOCUMENTS_DIR", std::nullopt);
        env.set(c.kind == platform::UserDirKind::DESKTOP ? "XDG_DESKTOP_DIR" : "XDG_DOCUMENTS_DIR",
                c.variable);
        // Removes the file a former row may have left. The result is ignored, since there may be
        // none.
        std::remove((config + "/user-dirs.dirs").c_str());
        if (c.file) {
            // ofstream creates no folders, so the config folder has to exist first; -p also
            // accepts one that is already there. The temporary stream closes at the end of its
            // statement, so the contents are written out before userDir reads them.
            std::system(("mkdir -p '" + config + "'").c_str());
            std::ofstream(config + "/user-dirs.dirs") << *c.file;
        }
        EXPECT_EQ(platform::userDir(c.kind), c.expected) << c.what;
    }
}

TEST(PlatformUserDirsTest, BaseFoldersAndTheirDefaults) {
    // Set absolute values are taken; unset or relative ones give the defaults, and the runtime
    // folder has none.
    EnvGuard env;
    env.set("HOME", "/home/tester");
    env.set("XDG_DATA_HOME", "/d/data");
    env.set("XDG_CONFIG_HOME", "/d/config");
    env.set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(platform::xdgDataHome(), "/d/data");
    EXPECT_EQ(platform::xdgConfigHome(), "/d/config");
    EXPECT_EQ(platform::xdgRuntimeDir(), "/run/user/1000");
    // The same guard saves these names a second time, now with the values set above.
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", "relative/config");
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(platform::xdgDataHome(), "/home/tester/.local/share");
    EXPECT_EQ(platform::xdgConfigHome(), "/home/tester/.config");
    EXPECT_EQ(platform::xdgRuntimeDir(), "");
    env.set("XDG_RUNTIME_DIR", "run");
    EXPECT_EQ(platform::xdgRuntimeDir(), "");
}

TEST(PlatformUserDirsTest, HomeFromThePasswordDatabaseWhenUnset) {
    // Without $HOME the folders still come from the user's password entry.
    EnvGuard env;
    env.set("HOME", std::nullopt);
    // Cleared as well, so that the data folder has to be built from the home folder found without
    // $HOME.
    env.set("XDG_DATA_HOME", std::nullopt);
    const std::string home = platform::homeDir();
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home[0], '/');
    EXPECT_EQ(platform::xdgDataHome(), home + "/.local/share");
}

}  // namespace
