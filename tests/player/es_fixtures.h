#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/kx_nal.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

// Elementary streams made by the ffmpeg program for the container peer tests, cut into the
// frames our writers take: access units of Annex-B video, ADTS frames of AAC.
namespace esfix {

using Bytes = std::vector<uint8_t>;

// The streams ffprobe reports of a file, each as its "key=value" fields (`entries` as for
// -show_entries, e.g. "stream=codec_name,duration"); ffprobe's complaints in `errors`.
inline std::vector<std::map<std::string, std::string>> ffprobeStreams(const std::string& path,
                                                                      const std::string& entries,
                                                                      std::string* errors) {
    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-count_packets", "-show_entries", entries,
                             "-of", "compact=p=0:nk=0", path});
    *errors = p.err;
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream lines(p.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            const size_t eq = part.find('=');
            if (eq != std::string::npos) {
                fields[part.substr(0, eq)] = part.substr(eq + 1);
            }
        }
        streams.push_back(std::move(fields));
    }
    return streams;
}

// ffmpeg's inputs and encoding for `seconds` of the lavfi picture `picture` at 25 fps (H.264
// without B-frames, a key frame a second) with a 440 Hz tone as AAC; the output format follows.
inline std::vector<std::string> pictureAndToneArgs(const std::string& picture, int seconds) {
    return {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=8000", "-t", std::to_string(seconds), "-c:v",
            "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-b:a", "32k"};
}

inline std::string ffmpegMake(const std::string& dir, const std::string& name,
                              const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(dir + "/" + name);
    return testenv::runProcess(argv).exitCode == 0 ? testenv::readFile(dir + "/" + name)
                                                   : std::string();
}

// A 2 s transport stream "two.ts" in `dir` with two programs, each H.264 and AAC (program 1:
// streams 0 and 1, program 2: streams 2 and 3); `video` adds encoder options. Its path, or
// empty when ffmpeg failed (its errors in `errors`).
inline std::string twoProgramTs(const std::string& dir, const std::vector<std::string>& video,
                                std::string* errors) {
    const std::string path = dir + "/two.ts";
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                     "-t", "2", "-map", "0:v", "-map", "1:a", "-map", "0:v",
                                     "-map", "1:a", "-c:v", "libx264"};
    argv.insert(argv.end(), video.begin(), video.end());
    for (const char* arg : {"-pix_fmt", "yuv420p", "-c:a", "aac", "-program",
                            "program_num=1:st=0:st=1", "-program", "program_num=2:st=2:st=3",
                            "-f", "mpegts"}) {
        argv.push_back(arg);
    }
    argv.push_back(path);
    const testenv::ProcessResult made = testenv::runProcess(argv);
    *errors = made.err;
    return made.exitCode == 0 ? path : std::string();
}

struct AccessUnit {
    Bytes bytes;
    bool key;
};

// Cuts an Annex B stream of one slice per picture into access units: the units up to and
// including each picture's slice.
inline std::vector<AccessUnit> accessUnits(const std::string& stream, bool h265, Bytes* config) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
    const int32_t size = static_cast<int32_t>(stream.size());
    std::vector<int32_t> offsets(100000), lengths(100000), types(100000);
    int32_t count = 0;
    if (h265) {
        kx_h265_split_nals(data, size, 1, &count, offsets.data(), lengths.data(), types.data(),
                           100000);
    } else {
        kx_h264_split_nals(data, size, 1, &count, offsets.data(), lengths.data(), types.data(),
                           100000);
    }
    std::vector<AccessUnit> units;
    AccessUnit current{{}, false};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t t = types[i];
        const bool vcl = h265 ? t < 32 : (t >= 1 && t <= 5);
        const bool param = h265 ? (t >= 32 && t <= 34) : (t == 7 || t == 8);
        current.bytes.insert(current.bytes.end(), {0, 0, 0, 1});
        current.bytes.insert(current.bytes.end(), data + offsets[i],
                             data + offsets[i] + lengths[i]);
        if (param && units.empty()) {
            config->insert(config->end(), {0, 0, 0, 1});
            config->insert(config->end(), data + offsets[i], data + offsets[i] + lengths[i]);
        }
        if (vcl) {
            current.key = h265 ? (t >= 16 && t <= 21) : t == 5;
            units.push_back(current);
            current = AccessUnit{{}, false};
        }
    }
    return units;
}

inline std::vector<Bytes> adtsFrames(const std::string& stream) {
    std::vector<Bytes> frames;
    size_t at = 0;
    while (at + 7 <= stream.size()) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(stream.data()) + at;
        const size_t length = ((p[3] & 3u) << 11) | (p[4] << 3) | (p[5] >> 5);
        if (length < 7 || at + length > stream.size()) {
            break;
        }
        frames.emplace_back(p, p + length);
        at += length;
    }
    return frames;
}

}  // namespace esfix
