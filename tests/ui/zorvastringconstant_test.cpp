// The client's text table: the compiled translation file as lconvert and our own reader see it,
// the look-ups through ZorvaStringConstant::tr, and the start-up's translator and font.
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_resources.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "ui/account/zorvastringconstant.h"
#include "uitext_expected.h"

namespace {

constexpr const char* kQmResource = ":/ZorvaUtility/ZorvaUtility_zh.qm";
constexpr int kKeyCount = 527;
// Keys the client adds to the table for what its texts could not say: a delete that the server
// refused in part tells how many records stayed.
const char* const kAddedKeys[] = {"ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_FAILED_NUM"};
constexpr int kAddedCount = static_cast<int>(sizeof(kAddedKeys) / sizeof(kAddedKeys[0]));

QString tr(const char* key) {
    return ZorvaStringConstant::tr(key);
}

std::vector<const char*> allKeys() {
    return std::vector<const char*>(std::begin(uitext::kKeys), std::end(uitext::kKeys));
}

// The embedded file, copied out for the command-line readers.
std::string writeEmbeddedQm() {
    QFile resource(QString::fromUtf8(kQmResource));
    if (!resource.open(QIODevice::ReadOnly)) {
        return {};
    }
    const std::string path = testenv::makeTempDir("uitext") + "/ZorvaUtility_zh.qm";
    QFile out(QString::fromStdString(path));
    if (!out.open(QIODevice::WriteOnly) || out.write(resource.readAll()) != resource.size()) {
        return {};
    }
    return path;
}

struct TsMessage {
    std::string source;
    bool hasComment = false;
    int translations = 0;
    bool numerus = false;
    std::string translation;
};

// The messages of a .ts file by context.
std::map<std::string, std::vector<TsMessage>> readTs(const std::string& path) {
    std::map<std::string, std::vector<TsMessage>> out;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    QXmlStreamReader xml(&file);
    std::string context;
    TsMessage message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef name = xml.name();
            if (name == QLatin1String("context")) {
                context.clear();
            } else if (name == QLatin1String("name")) {
                context = xml.readElementText().toStdString();
            } else if (name == QLatin1String("message")) {
                message = TsMessage{};
                message.numerus =
                    xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
            } else if (name == QLatin1String("source")) {
                message.source = xml.readElementText().toStdString();
            } else if (name == QLatin1String("comment") || name == QLatin1String("extracomment") ||
                       name == QLatin1String("translatorcomment")) {
                message.hasComment = true;
            } else if (name == QLatin1String("translation")) {
                ++message.translations;
                message.translation =
                    xml.readElementText(QXmlStreamReader::IncludeChildElements).toStdString();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            out[context].push_back(message);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

class UiTextTest : public testing::Test {
protected:
    static void SetUpTestSuite() { initClientTranslations(); }

    // Step 4 of the start-up: the file from the resource folder, empty delimiters and suffix.
    void installTranslator() {
        m_translator.reset(new QTranslator);
        m_loaded = m_translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                      QStringLiteral(":/ZorvaUtility"), QString(), QString());
        QCoreApplication::installTranslator(m_translator.get());
    }
    void TearDown() override {
        if (m_translator) {
            QCoreApplication::removeTranslator(m_translator.get());
        }
    }

    std::unique_ptr<QTranslator> m_translator;
    bool m_loaded = false;
};

TEST_F(UiTextTest, LconvertReadsTheTableAndTheOneUntranslatedMessage) {
    // lconvert turns the embedded file back into every message: the table's keys and the added
    // ones, each its own source with one non-empty translation and no comment, the groups
    // complete, and the one untranslated message of "SettingVersionCheckWidget".
    const std::string qm = writeEmbeddedQm();
    ASSERT_FALSE(qm.empty());
    const std::string ts = qm.substr(0, qm.size() - 3) + ".out.ts";
    const testenv::ProcessResult run = testenv::runProcess({ZORVA_LCONVERT, "-i", qm, "-o", ts});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const auto contexts = readTs(ts);
    size_t total = 0;
    for (const auto& context : contexts) {
        total += context.second.size();
    }
    EXPECT_EQ(total, static_cast<size_t>(kKeyCount + kAddedCount + 1));
    ASSERT_EQ(contexts.size(), 2u);

    const std::vector<TsMessage>& table = contexts.at("ZorvaStringConstant");
    EXPECT_EQ(table.size(), static_cast<size_t>(kKeyCount + kAddedCount));
    std::set<std::string> found;
    for (const TsMessage& message : table) {
        EXPECT_TRUE(found.insert(message.source).second) << "twice: " << message.source;
        EXPECT_FALSE(message.hasComment) << message.source;
        EXPECT_FALSE(message.numerus) << message.source;
        EXPECT_EQ(message.translations, 1) << message.source;
        EXPECT_FALSE(message.translation.empty()) << message.source;
    }
    // Group by group, every key of the table is there; nothing else is but the added keys.
    int first = 0;
    std::set<std::string> expected;
    for (const uitext::KeyGroup& group : uitext::kGroups) {
        int present = 0;
        for (int i = first; i < first + group.count; ++i) {
            expected.insert(uitext::kKeys[i]);
            present += found.count(uitext::kKeys[i]) != 0 ? 1 : 0;
        }
        EXPECT_EQ(present, group.count) << group.name;
        first += group.count;
    }
    EXPECT_EQ(first, kKeyCount);
    for (const char* added : kAddedKeys) {
        expected.insert(added);
    }
    EXPECT_EQ(found, expected);

    const std::vector<TsMessage>& version = contexts.at("SettingVersionCheckWidget");
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].source, "SettingCurrentVersionWidget");
    EXPECT_EQ(version[0].translations, 1);
    EXPECT_EQ(version[0].translation, "");
}

TEST_F(UiTextTest, QmLayoutHoldsOnlyHashesAndMessages) {
    // Our own reader of the .qm layout finds a hash section of 8 bytes per message and a
    // message section, and no language, context, plural-rule or dependency section.
    const std::string qm = writeEmbeddedQm();
    ASSERT_FALSE(qm.empty());
    const testenv::ProcessResult run =
        testenv::runProcess({"python3", ZORVA_QM_SECTIONS_SCRIPT, qm});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QStringList lines =
        QString::fromStdString(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.out;
    EXPECT_EQ(lines[0], QStringLiteral("hashes %1").arg((kKeyCount + kAddedCount + 1) * 8));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("messages "))) << run.out;
}

TEST_F(UiTextTest, EveryQuotedRowGivesItsExactText) {
    // Each key that a screen quotes with its text gives that text byte for byte.
    installTranslator();
    ASSERT_TRUE(m_loaded);
    for (const uitext::QuotedText& row : uitext::kQuoted) {
        EXPECT_EQ(tr(row.key).toStdString(), std::string(row.text)) << row.key;
    }
    EXPECT_EQ(tr("ZORVAAPP_ACCOUNT_LOGIN_FAILD"), QStringLiteral("登录失败"));
    EXPECT_EQ(tr("ZORVAAPP_FONT_NAME"), QStringLiteral("微软雅黑"));
    // Backslash and r, backslash and n, twice: eight plain characters, no control character.
    const QString disclaimer = tr("ZORVAAPP_SETTING_RESET_PWD_DISCLAIMER");
    EXPECT_EQ(disclaimer.count(QStringLiteral("\\r\\n\\r\\n")), 1);
    EXPECT_FALSE(disclaimer.contains(QLatin1Char('\r')) || disclaimer.contains(QLatin1Char('\n')));
}

TEST_F(UiTextTest, LineBreaksBackslashesAndPlaceholdersAcrossAllTexts) {
    // Over all 527 texts: two hold a real line break, the seven quoted rows with backslash
    // sequences hold a backslash, and 48 hold placeholders numbered from %1 without a gap.
    installTranslator();
    ASSERT_TRUE(m_loaded);
    const std::set<std::string> breakKeys = {"ZORVAAPP_ACCOUNT_LOGIN_BUT_OVER_LIMIT",
                                             "ZORVAAPP_BUTTON_PARK_TOOLTIP"};
    const std::set<std::string> backslashKeys = {
        "ZORVAAPP_ENCRYPT_BATCH_OPEN_ENCRYPT_TIP",
        "ZORVAAPP_ENCRYPT_CLOSE_ENCRYPT_TIP",
        "ZORVAAPP_ENCRYPT_SINGLE_OPEN_ENCRYPT_TIP",
        "ZORVAAPP_ENCRYPT_SINGLE_SET_PASSWORD_TIP",
        "ZORVAAPP_FISHEYE_GPAPHICS_CARD_NOT_SUPPORT_CRUISE",
        "ZORVAAPP_FISHEYE_GPAPHICS_CARD_NOT_SUPPORT_FISHEYE",
        "ZORVAAPP_SETTING_RESET_PWD_DISCLAIMER"};
    const QRegularExpression placeholder(QStringLiteral("%(\\d)"));
    std::set<std::string> withBreak;
    std::set<std::string> withBackslash;
    int withPlaceholders = 0;
    for (const char* key : allKeys()) {
        const QString text = tr(key);
        ASSERT_NE(text, QString::fromUtf8(key)) << "untranslated: " << key;
        if (text.contains(QLatin1Char('\n'))) {
            withBreak.insert(key);
        }
        if (text.contains(QLatin1Char('\\'))) {
            withBackslash.insert(key);
        }
        EXPECT_FALSE(text.contains(QLatin1Char('\r'))) << key;
        std::set<int> numbers;
        auto matches = placeholder.globalMatch(text);
        while (matches.hasNext()) {
            numbers.insert(matches.next().captured(1).toInt());
        }
        if (!numbers.empty()) {
            ++withPlaceholders;
            EXPECT_EQ(*numbers.begin(), 1) << key;
            EXPECT_EQ(*numbers.rbegin(), static_cast<int>(numbers.size())) << key;
            EXPECT_LE(numbers.size(), 4u) << key;
        }
    }
    EXPECT_EQ(withBreak, breakKeys);
    EXPECT_EQ(withBackslash, backslashKeys);
    EXPECT_EQ(withPlaceholders, 48);
    // The line break splits the two sentences of the first.
    const QStringList lines = tr("ZORVAAPP_ACCOUNT_LOGIN_BUT_OVER_LIMIT").split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("您已成功登录，另有1台电脑客户端上的账号被自动登出。"));
    EXPECT_TRUE(tr("ZORVAAPP_ENCRYPT_CLOSE_ENCRYPT_TIP").contains(QStringLiteral("密\\n码")));
}

TEST_F(UiTextTest, LookUpsFallBackToTheKey) {
    // A key is case-sensitive; a key the file lacks, the untranslated message of the version
    // page, and every key without an installed translator come back unchanged.
    installTranslator();
    ASSERT_TRUE(m_loaded);
    EXPECT_EQ(tr("ZORVAAPP_SETTING_SERVER_SETTING_Confirm"), QStringLiteral("确认"));
    EXPECT_EQ(tr("ZORVAAPP_SETTING_SERVER_SETTING_CONFIRM"),
              QStringLiteral("ZORVAAPP_SETTING_SERVER_SETTING_CONFIRM"));
    EXPECT_EQ(tr("ZORVAAPP_NO_SUCH_KEY"), QStringLiteral("ZORVAAPP_NO_SUCH_KEY"));
    EXPECT_EQ(
        QCoreApplication::translate("SettingVersionCheckWidget", "SettingCurrentVersionWidget"),
        QStringLiteral("SettingCurrentVersionWidget"));
    // The file keeps that message with a null translation: the translator itself gives none.
    EXPECT_TRUE(m_translator->translate("SettingVersionCheckWidget", "SettingCurrentVersionWidget")
                    .isNull());

    QCoreApplication::removeTranslator(m_translator.get());
    for (const char* key : allKeys()) {
        EXPECT_EQ(tr(key), QString::fromUtf8(key));
    }
}

TEST_F(UiTextTest, PlaceholdersAreFilledByTheCallers) {
    // arg fills the lowest number; a percent sign after a placeholder stays, and the park tooltip
    // keeps its line break between the two lines.
    installTranslator();
    ASSERT_TRUE(m_loaded);
    EXPECT_EQ(tr("VIDEO_DOWNLOAD_PROCESS_TEXT").arg(50), QStringLiteral("正在下载...(50%)"));
    EXPECT_EQ(tr("ZORVAAPP_BUTTON_PARK_TOOLTIP").arg(QStringLiteral("门口")),
              QStringLiteral("点击关闭守望\n正在守望“门口”"));
    EXPECT_EQ(tr("LIST_PAGE_CONTROL_SELECTED_NUM_TIPS").arg(95).arg(2).arg(10).arg(3),
              QStringLiteral("共计95条 第2/10页  已选：3"));
}

TEST_F(UiTextTest, StartUpFontComesFromTheTable) {
    // With the translator installed as main() does it, the application font named by
    // "ZORVAAPP_FONT_NAME" keeps that family and resolves to the CJK face installed here.
    installTranslator();
    ASSERT_TRUE(m_loaded);
    const QFont saved = QApplication::font();
    QApplication::setFont(QFont(tr("ZORVAAPP_FONT_NAME"), 10, -1, false));
    const QFont font = QApplication::font();
    EXPECT_EQ(font.family(), QStringLiteral("微软雅黑"));
    EXPECT_EQ(font.pointSize(), 10);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans CJK SC"));
    QApplication::setFont(saved);
}

}  // namespace
