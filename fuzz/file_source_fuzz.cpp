// The file source reading a recording: the fuzzer's bytes after a 10-byte head are the file
// (its first 188 bytes may be an index packet); the head gives the start position, its unit and
// the loop flag. The source is stepped into a small ring that is drained between steps. The same
// bytes also go through the sniffing of a raw file's codec.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "util/container/mbuffersys.h"

namespace {

const std::string& fuzzFile() {
    static const std::string path = [] {
        char dir[] = "/tmp/zorvafilesourceXXXXXX";
        const char* made = mkdtemp(dir);
        return std::string(made != nullptr ? made : "/tmp") + "/input.ts";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zorvafuzz::quietLogs();
    if (size < 10) {
        return 0;
    }
    int64_t position = 0;
    for (int i = 0; i < 8; ++i) {
        position = static_cast<int64_t>((static_cast<uint64_t>(position) << 8) | data[i]);
    }
    // The codec a raw file's first bytes name, read from the same bytes.
    KXPlayerVideoCodecFromContent(data + 10, static_cast<int32_t>(size - 10));
    const int32_t mode = data[8] % 3;
    const int32_t loop = data[9] & 1;
    FILE* out = std::fopen(fuzzFile().c_str(), "wb");
    if (out == nullptr) {
        return 0;
    }
    std::fwrite(data + 10, 1, size - 10, out);
    std::fclose(out);

    MBUFFERSYS ring{};
    MBUFFERSYSBufferInit(nullptr, 0, 0, 1024, &ring);
    {
        KXPlayerDataSourceFile source(("file://" + fuzzFile()).c_str(), 0);
        source.outputs[0] = KXPlayerOutputSlot{nullptr, nullptr, &ring, 1, 0};
        source.SetLoop(loop);
        source.Start(position < 0 ? -1 : position, -1, mode, 1, nullptr, 0);
        uint8_t sink[1024];
        for (int i = 0; i < 64; ++i) {
            int work = 0;
            const int rc = source.Process(&work);
            const int32_t n = MBUFFERSYSBufferDataSize(&ring);
            if (n > 0) {
                MBUFFERSYSBufferRead(sink, n, &ring);
            }
            if (rc != 0 && rc != kKXSourceMediaKnown) {
                break;
            }
        }
        int64_t duration = 0;
        int64_t stamp = 0;
        source.GetTimeInfo(&duration, &stamp);
        source.Close();
    }
    MBUFFERSYSBufferReset(1, &ring);
    return 0;
}
