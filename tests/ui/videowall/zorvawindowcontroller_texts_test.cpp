// The user texts of a window's outcomes: every finish reason and recording result against the
// core's real message table, the appended codes and numbers, the failure flag and the fields
// each function leaves alone.
#include "core/app/zorvamessagetexts.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ui/videowall/zorvawindowcontroller.h"

namespace {

// Checks the texts and flags that two static ZorvaWindowController functions write into a caller's
// ZorvaWindowResultText. The position of a row in the table is the finish reason, so rows must
// stay in reason order. Each record is filled with marker values before a call, so that a field
// left alone can be told from one written. Finish reasons are compared both with the core's
// message table and with literal texts; recording results are compared with literals only.
struct ReasonRow {
    // Index handed to ZorvaMessageText, not the reason itself: reason 0 takes entry 28, and
    // several reasons may share one entry, as 4 and 7 share 36.
    int entry;
    bool failure;
    // Null for reasons 1, 14, 15 and 16, whose text carries an appended number; the literal
    // comparison is then skipped.
    const char* text;  // the entry's text as the user reads it
};

// Reasons 0..62 with an error code that changes nothing (reasons 1 and 16 append it, and 14 and
// 15 append the reason number: those are checked on their own below).
const ReasonRow kReasons[] = {
    {28, true, "网络超时，断开连接"},
    {30, true, nullptr},
    {31, true, "加载失败，点击重试"},
    {32, true, "加载失败，点击重试"},
    {36, true, "视频流获取失败，点击重试"},
    {34, true, "视频流获取失败，点击重试"},
    {35, true, "视频流获取失败，点击重试"},
    {36, true, "视频流获取失败，点击重试"},
    {37, false, "无录像"},
    {39, false, "未发现存储设备"},
    {40, true, "设备不在线"},
    {41, false, "设备已解绑"},
    {42, false, "设备未绑定到流媒体服务器"},
    {44, true, "没有网络连接"},
    {58, true, nullptr},
    {58, true, nullptr},
    {45, true, nullptr},
    {46, true, "服务器繁忙，请稍后再试"},
    {47, false, "设备不存在"},
    {48, false, "登录过期，请重新登录后重试"},
    {49, false, "权限不足"},
    {50, false, "回放暂不支持直连接入的IPC"},
    {51, false, "服务器未授权"},
    {52, false, "您没有该设备的预览权限"},
    {38, true, "服务器离线"},
    {56, true, "设备接入服务器离线"},
    {53, true, "设备正在通话中，请稍后再试"},
    {54, true, "通话模式不支持"},
    {55, true, "设备不支持该操作"},
    {57, false, "当前设备访问数过多"},
    {59, false, "密码错误"},
    {59, false, "密码错误"},
    {60, true, "当前观看人数过多，请切换清晰度试试"},
    {62, true, "服务不可用"},
    {63, false, "存储错误"},
    {64, false, "设备被锁定"},
    {65, false, "NVR不支持此编码方式\n请切换清晰度或者修改编码方式后重试"},
    {66, true, "请求太频繁，请稍候重试"},
    {67, true, "服务器繁忙，请稍候重试"},
    {68, true, "网络异常，请稍候重试"},
    {69, true, "设备连接异常，请稍候重试"},
    {70, true, "连接数过多，请稍后重试"},
    {71, true, "音视频数据解密错误"},
    {73, true, "带宽不足"},
    {74, false, "该通道未添加设备"},
    {75, false, "该设备已被其他用户绑定"},
    {76, false, "您的企业安防云账户已欠费，请尽快联系管理员充值"},
    {61, true, "当前观看人数过多，请稍后再试"},
    {78, true, "索引请求参数错误"},
    {79, true, "索引响应超时或错误"},
    {80, true, "密钥请求参数错误"},
    {81, true, "密钥响应超时或错误"},
    {82, true, "网络初始化错误"},
    {83, true, "未知录像媒体类型"},
    {77, false, "当天录像已播完"},
    {84, true, "不支持的解密方式"},
    {85, true, "录像文件重定向3XX"},
    {86, true, "服务器异常403，请重试"},
    {87, true, "录像文件不存在"},
    {88, true, "客户端异常4XX"},
    {89, true, "录像服务器服务不可用"},
    {90, true, "服务器异常5XX"},
    {98, true, "达到播放时长限制"},
};

// A record whose fields all hold values the functions must overwrite or keep.
ZorvaWindowResultText dirtyRecord(int failure) {
    ZorvaWindowResultText out;
    out.failure = failure;
    // Nonzero, so a function that clears the field (0) differs from one that keeps it (77).
    out.reserved = 77;
    // Fills all but the last byte, which takes the terminator, so reading a text that was never
    // written still stops inside the array.
    std::memset(out.text, 'x', sizeof(out.text) - 1);
    out.text[sizeof(out.text) - 1] = '\0';
    return out;
}

// Returns the text for one reason and hands back the flag on request. The flag starts at 7,
// neither 0 nor 1, so a call that leaves it unset fails the caller's comparison. The checks are
// EXPECT because gtest's ASSERT macros need a function returning void.
std::string finishText(int reason, int errorCode, int* failure = nullptr) {
    ZorvaWindowResultText out = dirtyRecord(7);
    EXPECT_EQ(ZorvaWindowController::GetFinishReasonText(reason, errorCode, &out), 0);
    EXPECT_EQ(out.reserved, 0) << "reason " << reason;
    if (failure != nullptr)
        *failure = out.failure;
    return out.text;
}

TEST(WindowResultTextTest, EveryFinishReasonTakesItsEntryAndFlag) {
    // Stops the test before the loop could index past a shortened table, and catches a row added
    // without raising the bound.
    ASSERT_EQ(sizeof(kReasons) / sizeof(kReasons[0]), 63u);
    for (int reason = 0; reason < 63; ++reason) {
        const ReasonRow& row = kReasons[reason];
        SCOPED_TRACE("reason " + std::to_string(reason));
        int failure = -1;
        const std::string text = finishText(reason, 0, &failure);
        EXPECT_EQ(failure, row.failure ? 1 : 0);
        // Built from the live table, this shows the right entry was chosen; the literal below also
        // pins that entry's wording.
        std::string expected = ZorvaMessageText(row.entry);
        if (reason == 1 || reason == 16)
            expected += "(0)";
        // Reason 14 takes entry 58 followed by a space and "14", giving "未知错误 14".
        if (reason == 14 || reason == 15)
            expected += " " + std::to_string(reason);
        EXPECT_EQ(text, expected);
        if (row.text != nullptr) {
            EXPECT_EQ(text, row.text);
        }
    }
}

TEST(WindowResultTextTest, AppendedCodesAndNumbers) {
    struct Case {
        int reason, errorCode;
        const char* text;
        int failure;
    };
    // Reason 42 changes its text for -1036 but not for -1 or 0, and reason 8 ignores its code.
    // Reasons 63, 70 and -1 lie outside the table and give the unknown-error text with their own
    // number, flagged as failures.
    const Case cases[] = {
        {1, -5, "连接失败(-5)", 1},
        {16, -7, "参数错误(-7)", 1},
        {42, -1036, "数据密钥不存在", 1},
        {42, -1, "音视频数据解密错误", 1},
        {42, 0, "音视频数据解密错误", 1},
        {14, -5, "未知错误 14", 1},
        {15, 0, "未知错误 15", 1},
        {63, 0, "未知错误 63", 1},
        {70, -3, "未知错误 70", 1},
        {-1, 0, "未知错误 -1", 1},
        {8, -5, "无录像", 0},
        {36, 0, "NVR不支持此编码方式\n请切换清晰度或者修改编码方式后重试", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("reason " + std::to_string(c.reason));
        int failure = -1;
        EXPECT_EQ(finishText(c.reason, c.errorCode, &failure), c.text);
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(WindowResultTextTest, ReasonThirtySixBreaksTheLine) {
    const std::string text = finishText(36, 0);
    const size_t lineBreak = text.find('\n');
    // Must stop here: with npos the substr calls below would both take the whole text.
    ASSERT_NE(lineBreak, std::string::npos);
    EXPECT_EQ(text.substr(0, lineBreak), "NVR不支持此编码方式");
    EXPECT_EQ(text.substr(lineBreak + 1), "请切换清晰度或者修改编码方式后重试");
    // A backslash would mean the break reached the user as two characters instead of a newline.
    EXPECT_EQ(text.find('\\'), std::string::npos);
}

TEST(WindowResultTextTest, RecordResults) {
    // Indexed by result; 6 and 7 have no text of their own and show their number. The loop bound
    // of 8 must follow this list's length.
    const char* const expected[] = {
        "录像成功",
        "视频文件过短，不包含关键信息",
        "存储空间不足",
        "存储空间不足，当前下载部分已保存",
        "文件包含不支持的音视频格式",
        "读写文件失败",
        "未知错误 6",
        "未知错误 7",
    };
    for (int result = 0; result < 8; ++result) {
        SCOPED_TRACE("result " + std::to_string(result));
        // Both starting values are tried, since a function that always wrote 0 or 1 would pass
        // with one of them.
        for (int failure : {0, 1}) {
            ZorvaWindowResultText out = dirtyRecord(failure);
            // The code 12345 appears in no expected text, so appending it would fail the
            // comparison.
            ZorvaWindowController::GetRecordResultText(result, 12345, &out);
            EXPECT_STREQ(out.text, expected[result]);
            EXPECT_EQ(out.failure, failure);
            EXPECT_EQ(out.reserved, 77);
        }
    }
    ZorvaWindowResultText out = dirtyRecord(0);
    ZorvaWindowController::GetRecordResultText(-2, 0, &out);
    EXPECT_STREQ(out.text, "未知错误 -2");
}

// The finish function still returns 0 for a null record; the recording function returns nothing to
// check, so its call only has to come back.
TEST(WindowResultTextTest, NullOutDoesNothing) {
    EXPECT_EQ(ZorvaWindowController::GetFinishReasonText(1, -5, nullptr), 0);
    ZorvaWindowController::GetRecordResultText(0, 0, nullptr);
}

}  // namespace
