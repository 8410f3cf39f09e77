// The uninstaller's checks that keep it from deleting or changing what is not the client's.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "installer/app/registry.h"
#include "installer/app/setupstate.h"
#include "installer/uninst/uninstall.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// Only a real folder holding both installed programs as regular files counts as the client's.
TEST(Uninstall, InstalledClientFolderNeedsBothProgramsAsFiles) {
    gExeName = "ZorvaUtility";
    const std::string root = testenv::makeTempDir("uninst");
    struct Case {
        const char* name;
        void (*make)(const std::string& folder);
        bool expected;
    };
    const Case cases[] = {
        {"both programs",
         [](const std::string& f) {
             touch(f + "/ZorvaUtility");
             touch(f + "/Uninst");
         },
         true},
        {"no uninstaller", [](const std::string& f) { touch(f + "/ZorvaUtility"); }, false},
        {"no client", [](const std::string& f) { touch(f + "/Uninst"); }, false},
        {"client is a link",
         [](const std::string& f) {
             touch(f + "/real");
             fs::create_symlink(f + "/real", f + "/ZorvaUtility");
             touch(f + "/Uninst");
         },
         false},
        {"uninstaller is a folder",
         [](const std::string& f) {
             touch(f + "/ZorvaUtility");
             fs::create_directory(f + "/Uninst");
         },
         false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + "/case" + std::to_string(i++);
        fs::create_directory(folder);
        c.make(folder);
        EXPECT_EQ(IsInstalledClientFolder(folder), c.expected);
    }
    // A link to a client's folder, a relative path and the root are never taken.
    fs::create_symlink(root + "/case0", root + "/linked");
    EXPECT_FALSE(IsInstalledClientFolder(root + "/linked"));
    EXPECT_FALSE(IsInstalledClientFolder("case0"));
    EXPECT_FALSE(IsInstalledClientFolder("/"));
    EXPECT_FALSE(IsInstalledClientFolder(""));
}

// Only our own default goes; another entry's default for the scheme and every other line stay.
TEST(Uninstall, MimeAppsDefaultIsRemovedOnlyWhereItNamesOurEntry) {
    const std::string key = "x-scheme-handler/quendrazorvautility";
    const std::string ours = "QuendraZorvaUtility.desktop";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ours among others",
         "[Default Applications]\ntext/html=b.desktop\n" + key + "=" + ours + "\n",
         "[Default Applications]\ntext/html=b.desktop\n"},
        {"another handler", "[Default Applications]\n" + key + "=other.desktop\n",
         "[Default Applications]\n" + key + "=other.desktop\n"},
        {"same line in another group",
         "[Added Associations]\n" + key + "=" + ours + "\n[Default Applications]\n",
         "[Added Associations]\n" + key + "=" + ours + "\n[Default Applications]\n"},
        {"nothing of ours", "# comment\n\n[Default Applications]\na=b\n",
         "# comment\n\n[Default Applications]\na=b\n"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoveMimeAppsDefault(c.text, key, ours), c.expected);
    }
    // What the install step adds to a list with the group, the uninstaller takes away again.
    const std::string list = "[Default Applications]\ntext/html=b.desktop\n\n[Other]\nx=y\n";
    EXPECT_EQ(RemoveMimeAppsDefault(SetMimeAppsDefault(list, key, ours), key, ours), list);
}

}  // namespace
