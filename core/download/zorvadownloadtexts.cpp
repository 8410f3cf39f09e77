/*
 * Supplies the failure texts of a download through a replaceable lookup. ZorvaGetDownloadTexts
 * hands out the registered object, or the built-in one while none is registered, and the virtual
 * methods write the text into the caller's buffer.
 */
#include "core/download/zorvadownloadtexts.h"

#include <atomic>
#include <cstdio>

namespace {

// The default texts: the two finish reasons a download tells apart, and the general failure.
struct ReasonText {
    int reason;
    const char* text;
};
constexpr ReasonText kReasonTexts[] = {
    {29, "当前设备访问数过多"},
    {32, "当前观看人数过多，请切换清晰度试试"},
};
constexpr char kDownloadFailed[] = "下载失败";

ZorvaDownloadTexts g_defaults;
// Holds a bare pointer, so a registered object must outlive its use by callers.
std::atomic<ZorvaDownloadTexts*> g_registered{nullptr};

void put(char* out, size_t size, const char* text) {
    // A null or zero-sized buffer is left alone; a longer text is cut and still terminated.
    if (out != nullptr && size > 0) {
        std::snprintf(out, size, "%s", text);
    }
}

}  // namespace

void ZorvaDownloadTexts::GetFinishReasonText(int reason, int /*errorCode*/, char* out,
                                             size_t size) {
    for (const ReasonText& row : kReasonTexts) {
        if (row.reason == reason) {
            put(out, size, row.text);
            return;
        }
    }
    // Reasons without a row, such as 5, get the general failure text.
    put(out, size, kDownloadFailed);
}

void ZorvaDownloadTexts::GetRecordResultText(int /*result*/, char* out, size_t size) {
    put(out, size, kDownloadFailed);
}

void ZorvaSetDownloadTexts(ZorvaDownloadTexts* texts) {
    g_registered.store(texts);
}

ZorvaDownloadTexts* ZorvaGetDownloadTexts() {
    ZorvaDownloadTexts* texts = g_registered.load();
    return texts != nullptr ? texts : &g_defaults;
}
