#pragma once

// The 4 Mbit/s H.264 + AAC test clip of the container benchmarks, made once per run with the
// ffmpeg program, and its elementary streams cut into frames.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitstream/kx_nal.h"

extern char** environ;

namespace bench {

using Bytes = std::vector<uint8_t>;

// Runs args[0] (looked up on PATH) to its end; its exit status, or -1.
inline int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Makes, in a new temporary folder stored in *dir, the clip "<dir>/clip.ts" of `length` seconds
// (640x360 at 25 frames/s, 4 Mbit/s, a 48 kHz sine) and its streams "<dir>/v.h264" and
// "<dir>/a.aac". The clip's path.
inline std::string makeClip(const std::string& length, const char* folderStem, std::string* dir) {
    std::string pattern = std::string("/tmp/") + folderStem + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    *dir = pattern;
    const std::string path = *dir + "/clip.ts";
    run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
         length, "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M", "-g", "50", "-bf", "0",
         "-c:a", "aac", "-f", "mpegts", path});
    run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-c:v", "copy", "-f",
         "h264", *dir + "/v.h264", "-c:a", "copy", "-f", "adts", *dir + "/a.aac"});
    return path;
}

// The clip of this run, made on the first call: its length in seconds from the environment
// variable `lengthVariable` (default 600).
inline const std::string& clipOnce(const char* lengthVariable, const char* folderStem,
                                   std::string* dir) {
    static std::string path;
    if (path.empty()) {
        const char* env = std::getenv(lengthVariable);
        path = makeClip(env != nullptr ? env : "600", folderStem, dir);
    }
    return path;
}

struct Frame {
    Bytes bytes;
    int64_t pts;  // 90 kHz
    bool key;
};

// The access units of an Annex-B H.264 stream at 25 frames/s.
inline std::vector<Frame> videoFrames(const std::string& es) {
    const uint8_t* d = reinterpret_cast<const uint8_t*>(es.data());
    const int32_t size = static_cast<int32_t>(es.size());
    std::vector<int32_t> off(4000000), len(4000000), type(4000000);
    int32_t count = 0;
    kx_h264_split_nals(d, size, 1, &count, off.data(), len.data(), type.data(), 4000000);
    std::vector<Frame> frames;
    Frame cur{{}, 0, false};
    for (int32_t i = 0; i < count; ++i) {
        cur.bytes.insert(cur.bytes.end(), {0, 0, 0, 1});
        cur.bytes.insert(cur.bytes.end(), d + off[i], d + off[i] + len[i]);
        if (type[i] >= 1 && type[i] <= 5) {
            cur.key = type[i] == 5;
            cur.pts = 3600 * static_cast<int64_t>(frames.size());
            frames.push_back(std::move(cur));
            cur = Frame{{}, 0, false};
        }
    }
    return frames;
}

// The ADTS frames of a 48 kHz AAC stream.
inline std::vector<Frame> audioFrames(const std::string& es) {
    std::vector<Frame> frames;
    size_t at = 0;
    while (at + 7 <= es.size()) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(es.data()) + at;
        const size_t n = ((p[3] & 3u) << 11) | (p[4] << 3) | (p[5] >> 5);
        if (n < 7 || at + n > es.size()) {
            break;
        }
        frames.push_back({Bytes(p, p + n), 1920 * static_cast<int64_t>(frames.size()), true});
        at += n;
    }
    return frames;
}

}  // namespace bench
