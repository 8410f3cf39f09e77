// URL texts from replies (redirects, preview and playback URLs, Content-Base): percent
// decoding, the three URL splitters and the RTSP player's split of credentials, with outputs of the
// sizes the clients give them and with small ones that the text must not overrun.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "streamservice/zorvartspplayer.h"
#include "util/base/kxwstring.h"
#include "util/net/kxwnetutil.h"

namespace {

using Splitter = int (*)(char*, int, int*, char*, int, const char*);

void split(Splitter splitter, const char* url, int hostSize, int pathSize) {
    std::vector<char> host(static_cast<size_t>(hostSize));
    std::vector<char> path(static_cast<size_t>(pathSize));
    int port = -1;
    if (splitter(host.data(), hostSize, &port, path.data(), pathSize, url) == 0) {
        // Both outputs are terminated inside their sizes.
        if (std::memchr(host.data(), 0, host.size()) == nullptr ||
            std::memchr(path.data(), 0, path.size()) == nullptr) {
            __builtin_trap();
        }
    }
    splitter(nullptr, 0, nullptr, nullptr, 0, url);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = zorvafuzz::exactText(data, size);
    const char* url = text.get();
    const size_t length = std::strlen(url);

    std::vector<char> decoded(length + 1);
    KXWUrlDecode(url, decoded.data());

    int port = 0;
    KXWSkipUrlScheme(url, &port);
    for (Splitter splitter : {KXWParseHttpUrl, KXWParseRtspUrl, KXWParseSslUrl}) {
        split(splitter, url, 128, 1024);
        split(splitter, url, 1, 1);
        split(splitter, url, 8, 5);
    }

    // The RTSP player's fields; a split that fits leaves each one terminated and the kept URL
    // without the at sign of its credentials.
    std::vector<char> user(ZORVA_RTSP_USER_SIZE), password(ZORVA_RTSP_PASSWORD_SIZE),
        kept(ZORVA_RTSP_URL_SIZE);
    if (ZorvaSplitRtspUrl(url, user.data(), user.size(), password.data(), password.size(),
                          kept.data(), kept.size()) == 0 &&
        (std::memchr(user.data(), 0, user.size()) == nullptr ||
         std::memchr(password.data(), 0, password.size()) == nullptr ||
         std::memchr(kept.data(), 0, kept.size()) == nullptr)) {
        __builtin_trap();
    }
    return 0;
}
