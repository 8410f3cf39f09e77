#pragma once

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "player/kxmediaplayer.h"
#include "tests/player/es_fixtures.h"

// Exports through a whole player: clips made by the ffmpeg program, a player that records how
// its outputs ended, and ffprobe's view of the files written.
namespace exportfix {

struct Probed {
    std::string codec;
    double duration = 0;
    double start = 0;
    int frames = 0;
};

// A number field of ffprobe's, 0 when it gave none.
inline double probedNumber(const std::string& field) {
    return field.empty() || field == "N/A" ? 0 : std::stod(field);
}

// The streams of a file by codec name; ffprobe's complaints in `errors`.
inline std::map<std::string, Probed> probe(const std::string& path, std::string* errors) {
    std::map<std::string, Probed> out;
    for (auto& f : esfix::ffprobeStreams(
             path, "stream=codec_name,start_time,duration,nb_read_packets", errors)) {
        if (f["codec_name"].empty()) {
            continue;
        }
        Probed s;
        s.codec = f["codec_name"];
        s.duration = probedNumber(f["duration"]);
        s.start = probedNumber(f["start_time"]);
        s.frames = static_cast<int>(probedNumber(f["nb_read_packets"]));
        out[s.codec] = s;
    }
    return out;
}

// The pictures ffprobe decodes from the first video stream of a file; -1 when it could not.
inline int decodedPictures(const std::string& path) {
    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    return p.exitCode == 0 && !p.out.empty() && std::isdigit(static_cast<unsigned char>(p.out[0]))
               ? std::stoi(p.out)
               : -1;
}

// Seconds of one frame of a probed sound stream; 0 when it has none.
inline double soundFrameSeconds(const Probed& sound) {
    return sound.frames > 0 ? sound.duration / sound.frames : 0;
}

// The AAC of an export starts with its H.264 pictures, within one frame of that AAC, at least
// one 1,024-sample frame at 48 kHz.
inline void expectSoundStartsWithPictures(std::map<std::string, Probed>& streams) {
    const double frame = std::max(1024.0 / 48000, soundFrameSeconds(streams["aac"]));
    EXPECT_NEAR(streams["aac"].start, streams["h264"].start, frame)
        << "sound starts at " << streams["aac"].start << " s, pictures at " << streams["h264"].start
        << " s";
}

// ffprobe's packets of the streams that a selector ("a" sound, "v" pictures) picks from a file,
// as {time, duration} in seconds, in the file's order; those without a time are left out.
inline std::vector<std::pair<double, double>> packetTimes(const std::string& path,
                                                          const char* stream) {
    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                             "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    std::vector<std::pair<double, double>> out;
    std::istringstream lines(p.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        const std::string time = line.substr(0, comma);
        if (!time.empty() && time != "N/A") {
            out.emplace_back(std::stod(time),
                             comma == std::string::npos ? 0 : probedNumber(line.substr(comma + 1)));
        }
    }
    return out;
}

// The sound frames of a file from its first picture on (an export starts at its first picture:
// ffmpeg's AAC begins a frame before it), counted from ffprobe's packet times; -1 without both.
inline int soundFramesFromFirstPicture(const std::string& path) {
    const auto pictures = packetTimes(path, "v");
    const auto sound = packetTimes(path, "a");
    if (pictures.empty() || sound.empty()) {
        return -1;
    }
    const double first = std::min_element(pictures.begin(), pictures.end())->first;
    return static_cast<int>(
        std::count_if(sound.begin(), sound.end(), [&](const auto& t) { return t.first >= first; }));
}

// Seconds from the first sound packet's time to the end of the last one, from ffprobe's packets
// (a transport stream's own duration field is an estimate); 0 without sound.
inline double soundSeconds(const std::string& path) {
    const auto sound = packetTimes(path, "a");
    if (sound.empty()) {
        return 0;
    }
    const auto first = std::min_element(sound.begin(), sound.end());
    const auto last = std::max_element(sound.begin(), sound.end());
    return last->first + last->second - first->first;
}

// The sound of an export lasts as long as the sound of its input, within one frame of the
// export's sound plus the input's sound before its first picture (an export starts at a
// picture).
inline void expectSoundLikeInput(const std::string& input, const std::string& output) {
    const auto pictures = packetTimes(input, "v");
    const auto sound = packetTimes(input, "a");
    const auto exported = packetTimes(output, "a");
    ASSERT_FALSE(pictures.empty() || sound.empty() || exported.empty())
        << "the input or the export has no pictures or no sound";
    const double before = std::max(0.0, std::min_element(pictures.begin(), pictures.end())->first -
                                            std::min_element(sound.begin(), sound.end())->first);
    const double frame = exported.front().second;
    EXPECT_NEAR(soundSeconds(output), soundSeconds(input), frame + before)
        << "the export's sound lasts " << soundSeconds(output) << " s, the input's "
        << soundSeconds(input) << " s, of which " << before << " s before the first picture";
}

// A whole export of the 25 fps clip `source` of `seconds`: H.264 and AAC of the clip's length,
// every picture and every sound frame of the source from its first picture on, ffprobe without
// complaint.
inline void expectWholeExport(const std::string& path, int seconds, const std::string& source) {
    std::string errors;
    std::map<std::string, Probed> streams = probe(path, &errors);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(streams.size(), 2u);
    ASSERT_EQ(streams.count("h264"), 1u);
    ASSERT_EQ(streams.count("aac"), 1u);
    EXPECT_EQ(streams["h264"].frames, 25 * seconds);
    const int sound = soundFramesFromFirstPicture(source);
    EXPECT_GT(sound, 25 * seconds);
    EXPECT_EQ(streams["aac"].frames, sound);
    EXPECT_NEAR(streams["h264"].duration, seconds, 0.1);
    EXPECT_NEAR(streams["aac"].duration, seconds, 0.1);
}

// Polls until the predicate holds or the time is up.
template <typename Pred>
bool waitFor(Pred pred, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A player that records how its parts ended.
class ExportPlayer : public KXMediaPlayer {
public:
    void OnProgramEvent(int32_t input, int32_t output, int32_t flags, int32_t program) override {
        if (flags & kKXPartOutputs) {
            outputResult = output;
            ended = 1;
        }
        KXMediaPlayer::OnProgramEvent(input, output, flags, program);
    }
    std::atomic<int32_t> ended{0};
    std::atomic<int32_t> outputResult{1};
};

// Stops and joins the media thread however the test leaves, so no thread outlives the player.
struct Joiner {
    KXMediaPlayer& player;
    ~Joiner() {
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
};

// H.264 (25 fps, a key frame every `gop` pictures, each after its parameter sets) and AAC in a
// transport stream of `seconds` at `size`; its path, or empty when ffmpeg failed.
inline std::string makeClip(const std::string& dir, const std::string& name, int seconds,
                            const std::string& size = "320x240", int gop = 25) {
    const std::string bytes =
        esfix::ffmpegMake(dir, name, {"-f",       "lavfi",
                                      "-i",       "testsrc=size=" + size + ":rate=25",
                                      "-f",       "lavfi",
                                      "-i",       "sine=frequency=440:sample_rate=48000",
                                      "-t",       std::to_string(seconds),
                                      "-c:v",     "libx264",
                                      "-preset",  "ultrafast",
                                      "-bf",      "0",
                                      "-g",       std::to_string(gop),
                                      "-pix_fmt", "yuv420p",
                                      "-c:a",     "aac",
                                      "-b:a",     "32k",
                                      "-f",       "mpegts"});
    return bytes.empty() ? std::string() : dir + "/" + name;
}

// Opens the source and exports it to the target file: false when a step was refused or the
// export did not end within `limitMs`.
inline bool exportFile(ExportPlayer& player, const std::string& source, const std::string& target,
                       int limitMs = 20000) {
    if (player.OpenURL(("file://" + source).c_str(), 0) != 0 || player.Start() != 0 ||
        player.StartTranscode(("file://" + target).c_str(), 0, -1, -1) != 0) {
        return false;
    }
    return waitFor([&] { return player.ended.load() != 0; }, limitMs);
}

// The media thread stops itself once nothing runs: it must be joinable at once.
inline void finish(KXMediaPlayer& player) {
    player.KXPlayerCondThread::Stop();
    player.Join();
}

}  // namespace exportfix
