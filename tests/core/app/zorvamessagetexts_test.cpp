#include "core/app/zorvamessagetexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app/zorvaerrormessagestash.h"
#include "util/base/kxwmessagetext.h"

namespace {

struct TextCase {
    int index;
    const char* text;
};

// Texts at both ends of the table, at the ranges written once for several indexes, and the
// fallback of 156 and every index outside the table.
TEST(ZorvaMessageTextsTest, GivesTheTextOfEachIndex) {
    const TextCase cases[] = {
        {0, "APP启动成功"},
        {16, "操作成功"},
        {17, "操作失败"},
        {18, "操作取消"},
        {31, "加载失败，点击重试"},
        {32, "加载失败，点击重试"},
        {33, "视频流获取失败，点击重试"},
        {36, "视频流获取失败，点击重试"},
        {65, "NVR不支持此编码方式\n请切换清晰度或者修改编码方式后重试"},
        {103, "用户名或密码错误，您还有%d次机会"},
        {155, "分钟"},
        {156, "系统异常"},
        {157, "系统异常"},
        {-1, "系统异常"},
        {1000, "系统异常"},
    };
    for (const TextCase& c : cases) {
        char out[ZORVA_MESSAGE_TEXT_MAX];
        std::memset(out, 'z', sizeof(out));
        ASSERT_EQ(0, ZorvaGetMessageText(out, c.index)) << c.index;
        EXPECT_STREQ(c.text, out) << c.index;
        ASSERT_EQ(0, ZorvaGetMessageTextUnchecked(out, c.index)) << c.index;
        EXPECT_STREQ(c.text, out) << c.index;
        EXPECT_STREQ(c.text, ZorvaMessageText(c.index)) << c.index;
    }
    EXPECT_EQ(-1, ZorvaGetMessageText(nullptr, 0));
}

// Every text fits the buffers callers use for it.
TEST(ZorvaMessageTextsTest, EveryTextFitsItsBuffer) {
    for (int i = 0; i < ZORVA_MESSAGE_TEXT_COUNT; ++i) {
        EXPECT_LT(std::strlen(ZorvaMessageText(i)), static_cast<size_t>(ZORVA_MESSAGE_TEXT_MAX))
            << i;
        EXPECT_GT(std::strlen(ZorvaMessageText(i)), 0u) << i;
    }
}

// The base library's checks show the core's texts once the core is linked in.
TEST(ZorvaMessageTextsTest, IsTheBaseLibrarysLookup) {
    char out[ZORVA_MESSAGE_TEXT_MAX];
    ASSERT_EQ(0, KXWGetMessageText(out, 20));
    EXPECT_STREQ("系统忙", out);
}

// The stash answers a negative id with the text of that code, and a lost record with text 17.
TEST(ZorvaErrorMessageStashTest, ProvidesTextsOfCodesAndLostRecords) {
    ZorvaErrorMessageStash stash;
    ASSERT_EQ(0, stash.Init(ZorvaErrorMessageStash::kCapacity, ZorvaErrorMessageStash::kMaxText));
    const TextCase codes[] = {
        {-2, "网络异常，请检查您的网络状况"},
        {-3, "系统忙"},
        {-13, "操作取消"},
        {-15, "网络异常，请检查您的网络状况"},
        {-16, "网络证书验证失败，请检查网络或时间设置"},
        {-1, "系统异常"},
        {-10, "系统异常"},
        {-19, "系统异常"},
    };
    for (const TextCase& c : codes) {
        char text[KXW_STASH_TEXT_SIZE] = {};
        stash.GetMessage(nullptr, nullptr, text, c.index);
        EXPECT_STREQ(c.text, text) << c.index;
    }
    char text[KXW_STASH_TEXT_SIZE] = {};
    EXPECT_EQ(0, stash.GetCodeText(text, 0));
    EXPECT_STREQ("操作成功", text);

    // 33 records push the first out of 32: asking for it gives text 17 and code -1.
    const int first = stash.PutMessage(-1, 5, "first");
    ASSERT_GT(first, 0);
    for (int i = 0; i < 32; ++i) {
        ASSERT_GT(stash.PutMessage(0, 0, "later"), 0);
    }
    int code = 0;
    int type = 9;
    EXPECT_EQ(-3, stash.GetMessage(&code, &type, text, first));
    EXPECT_STREQ("操作失败", text);
    EXPECT_EQ(-1, code);
    EXPECT_EQ(0, type);
}

}  // namespace
