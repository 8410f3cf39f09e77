/*
 * Answers message texts by index, from the application's lookup when one is installed and from a
 * small table otherwise.
 */
#include "util/base/kxwmessagetext.h"

#include <atomic>
#include <cstring>

namespace {

struct MessageText {
    int index;
    const char* text;
};

// The application's own table holds these at the same indexes.
constexpr MessageText kDefaultTexts[] = {
    {10, "请输入端口"},
    {11, "端口错误"},
};

std::atomic<KXWMessageTextLookup> installedLookup{nullptr};

}  // namespace

void KXWSetMessageTextLookup(KXWMessageTextLookup lookup) {
    installedLookup.store(lookup, std::memory_order_release);
}

int KXWGetMessageText(char* out, int index) {
    if (out == nullptr) {
        return -1;
    }
    // Loaded once into a local, so that a concurrent reset to null cannot fall between the test
    // and the call.
    const KXWMessageTextLookup lookup = installedLookup.load(std::memory_order_acquire);
    if (lookup != nullptr) {
        return lookup(out, index);
    }
    for (const MessageText& row : kDefaultTexts) {
        if (row.index == index) {
            // No size is passed, so the caller's buffer must fit the text and its terminator.
            std::memcpy(out, row.text, std::strlen(row.text) + 1);
            return 0;
        }
    }
    out[0] = '\0';
    return -1;
}
