// The application object with a real core context under the test HOME.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <QObject>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "core/app/zorvaappcontextinternal.h"
#include "util/base/kxerrormessagestash.h"
#include "platform/userdirs.h"
#include "support/peer_process.h"
#include "ui/app/zorvaappglobals.h"

namespace {

// init and start once for the program: the object lives for the whole process.
class AppGlobalsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr) {
            globals->init();
            uint32_t id = 0;
            ZorvaAppStart(globals->appContext(), &id, 1);
        }
    }
    static ZorvaAppGlobals* globals() { return ZorvaAppGlobals::instance(); }

    static std::string writeFile(const std::string& name, const std::string& content) {
        const std::string path = std::string(globals()->dataFolder()) + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // md5sum's digest of a file.
    static std::string md5sum(const std::string& path) {
        const testenv::ProcessResult result = testenv::runProcess({"md5sum", path});
        return result.out.substr(0, 32);
    }
};

TEST_F(AppGlobalsTest, FoldersAndClientId) {
    // init makes log/ and cache/ in the XDG data folder, the log file, and a stable client id
    // in the upper-case GUID form.
    const std::string data = globals()->dataFolder();
    EXPECT_NE(data.find("/Quendra/ZorvaUtility/"), std::string::npos) << data;
    EXPECT_EQ(testenv::runProcess({"test", "-d", data + "log"}).exitCode, 0);
    EXPECT_EQ(testenv::runProcess({"test", "-d", data + "cache"}).exitCode, 0);
    EXPECT_EQ(testenv::runProcess({"test", "-f", globals()->logFileName()}).exitCode, 0);
    char first[256] = {};
    char second[256] = {};
    ASSERT_EQ(globals()->getClientGuid(first, sizeof(first)), 0);
    ASSERT_EQ(globals()->getClientGuid(second, sizeof(second)), 0);
    EXPECT_STREQ(first, second);
    // Media goes under the documents folder when there is one.
    EXPECT_EQ(std::string(globals()->mediaFolder()),
              platform::userDir(platform::UserDirKind::DOCUMENTS) + "/Quendra/ZorvaUtility/");
    const std::string id = first;
    ASSERT_EQ(id.size(), 36u);
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-');
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) &&
                        !std::islower(static_cast<unsigned char>(id[i])))
                << id;
        }
    }
}

TEST_F(AppGlobalsTest, ErrorTextOfACodeAndOfAStashedText) {
    // A negative value gives the core's text of that code; a stashed id gives its text, code
    // and type.
    EXPECT_FALSE(globals()->errorText(-1, nullptr, nullptr).isEmpty());
    ZorvaAppContext* context = globals()->appContext();
    const int id = (*context)->GetErrorMessageStash()->PutMessage(-7, 3, "设备离线");
    ASSERT_GE(id, 0);
    int code = 0;
    int type = 0;
    EXPECT_EQ(globals()->errorText(id, &code, &type), QStringLiteral("设备离线"));
    EXPECT_EQ(code, -7);
    EXPECT_EQ(type, 3);
}

TEST_F(AppGlobalsTest, VerifyDownloadedUpdateTable) {
    // The downloaded installer counts only for the newest version, with its file in the data
    // folder and its MD5 matching; names that could leave the folder are refused.
    ZorvaAppContext* context = globals()->appContext();
    ZorvaNewestVersion* newest = ZorvaAppGetVersionInfo(context);
    ASSERT_NE(newest, nullptr);
    newest->iVersionCode = 240;
    const std::string good = writeFile("setup_240.bin", "installer bytes");
    std::string md5 = md5sum(good);
    ASSERT_EQ(md5.size(), 32u);
    std::string upper = md5;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    writeFile("changed.bin", "other bytes");
    writeFile("x", "installer bytes");

    struct Row {
        const char* what;
        int32_t code;
        const char* fileName;
        std::string md5;
        bool expected;
    };
    const Row rows[] = {
        {"no name recorded", 240, "", md5, false},
        {"older version", 239, "setup_240.bin", md5, false},
        {"missing file", 240, "absent.bin", md5, false},
        {"no MD5", 240, "setup_240.bin", "", false},
        {"changed content", 240, "changed.bin", md5, false},
        {"parent path", 240, "../x", md5, false},
        {"dot", 240, ".", md5, false},
        {"dot dot", 240, "..", md5, false},
        {"upper-case MD5", 240, "setup_240.bin", upper, true},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(ZorvaAppClearVersionDownloadInfo(context), 0);
        ASSERT_EQ(ZorvaAppSetVersionDownloadInfo(context, row.code, "2.4.0", row.fileName,
                                                 row.md5.c_str()),
                  0)
            << row.what;
        QObject asker;
        int answers = 0;
        bool ok = !row.expected;
        QString path;
        globals()->verifyDownloadedUpdate(&asker, [&](bool downloaded, const QString& found) {
            ++answers;
            ok = downloaded;
            path = found;
        });
        // The answer comes later on this thread, never inside the call.
        EXPECT_EQ(answers, 0) << row.what;
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 30000)) << row.what;
        EXPECT_EQ(answers, 1) << row.what;
        EXPECT_EQ(ok, row.expected) << row.what;
        EXPECT_EQ(path.toStdString(), row.expected ? good : std::string()) << row.what;
    }
}

TEST(AppGlobalsNoDocumentsTest, MediaFolderFallsBackToTheDataFolder) {
    // A documents folder that cannot be made (its path runs through a plain file) leaves the
    // media in the data folder. The object is made once a process, so a fresh child runs it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The wait for the child is the test's own time.
    const testenv::OwnWait childTime;
    EXPECT_EXIT(
        {
            const std::string blocker = platform::homeDir() + "/plain-file";
            std::ofstream(blocker) << "not a folder";
            setenv("XDG_DOCUMENTS_DIR", (blocker + "/Documents").c_str(), 1);
            ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
            globals->init();
            const bool fellBack = globals->dataFolder()[0] != '\0' &&
                                  std::strcmp(globals->mediaFolder(), globals->dataFolder()) == 0;
            std::fprintf(stderr, "media %s data %s\n", globals->mediaFolder(),
                         globals->dataFolder());
            std::_Exit(fellBack ? 0 : 1);
        },
        testing::ExitedWithCode(0), "media .*/Quendra/ZorvaUtility/ data ");
}

TEST(AppGlobalsStopTest, AStopThatRanOutKeepsTheWindowAndTheControllers) {
    // A stop whose wait ran out may still be inside the walls' controllers on the core's
    // handler thread: the window and the controllers stay. A stop that answered, whatever its
    // result, frees both. Each row in a fresh child: the object is made once a process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testenv::OwnWait childTime;
    struct Row {
        int stopResult;
        bool freed;
    };
    for (const Row row : {Row{ZorvaAppGlobals::kStopRanOut, false}, Row{0, true}, Row{-1, true}}) {
        SCOPED_TRACE(row.stopResult);
        EXPECT_EXIT(
            {
                ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
                globals->init();
                const bool made = globals->previewController() != nullptr &&
                                  globals->playbackController() != nullptr;
                auto* window = new QObject;
                QPointer<QObject> alive(window);
                const bool freed = globals->releaseAfterStop(window, row.stopResult);
                const bool kept = alive != nullptr && globals->previewController() != nullptr &&
                                  globals->playbackController() != nullptr;
                const bool gone = alive == nullptr && globals->previewController() == nullptr &&
                                  globals->playbackController() == nullptr;
                std::fprintf(stderr, "made %d freed %d kept %d gone %d\n", made, freed, kept, gone);
                std::_Exit(made && freed == row.freed && (row.freed ? gone : kept) ? 0 : 1);
            },
            testing::ExitedWithCode(0), "made 1");
    }
}

}  // namespace
