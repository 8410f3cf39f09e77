// URL texts from replies (redirects, preview and playback URLs, Content-Base): percent
// decoding and the three URL splitters, with outputs of the sizes the clients give them and
// with small ones that the text must not overrun.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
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
    return 0;
}
