/*
 * Builds recorded events from generated video, serves them and plays them back through the data
 * source on the calling thread. Fixture's constructor encodes the clips, splits them into
 * pictures, packs these into segment files and starts nginx over them; its replies() and events()
 * then describe the same files to the management peer and to the player. play() takes both,
 * connects a PeerDelegate to a fresh peer and steps the source until it ends, fails or runs out of
 * time. What comes out is a Played record whose frame bytes can be held against the clip they came
 * from. A test must see that Fixture::ready and certs().made are true before it relies on a
 * playback.
 */
#pragma once

// The peers of the cloud-storage data source's end-to-end tests: ffmpeg-made H.264 and H.265
// clips packed into data units (plain and with their bodies encrypted), served by nginx, with
// index pages and the media key from the python management peer
// (tests/peers/zorva_server_peer.py) through a hosted management client and the HTTP reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/net/cloudstorage/cloudstorage_fakes.h"
#include "tests/net/cloudstorage/dataunit_builder.h"
#include "comm/engine/commschematext.h"
#include "comm/engine/exec_fixture.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/server/zorva_peer_fixture.h"
#include "net/cloudstorage/zorvacloudstoragereader.h"
#include "streamservice/zorvacloudstoragedatasource.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/test_env.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffer.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

namespace cspeer {

using csfake::Bytes;

// Shared by packEvent(), which encrypts with this pair, and Fixture::replies(), which hands it out
// as the decrypt key. Both are written as 32 hex digits, 16 bytes.
inline constexpr char kKey[] = "00112233445566778899aabbccddeeff";
inline constexpr char kIv[] = "0f0e0d0c0b0a09080706050403020100";

// A root and a leaf for localhost, the host name PeerDelegate's client connects to. `made` ends up
// true only when both certificates exist and the root is registered.
struct Certs {
    peers::OpensslPki pki{"cspki"};
    peers::CertFiles root, service;
    bool made = false;
    Certs() {
        made =
            pki.makeRoot("root", &root) && pki.makeLeaf("service", root, "DNS:localhost", &service);
        // AddDomain reports success as 0. The root goes into the shared context store, so that the
        // client can verify the service's leaf.
        if (made) {
            made = KXSSLContextStore::Get()->AddDomain("*localhost",
                                                       testenv::readFile(root.cert).c_str()) == 0;
        }
    }
};

inline const Certs& certs() {
    // A function-local static, so the keys are made and the root is registered once per process,
    // on the first call.
    static const Certs made;
    return made;
}

// True only when the command started and exited with 0. The output is handed over for a failed
// command too, but is left untouched when the command could not start.
inline bool run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    peers::Process p;
    if (!p.start(argv)) {
        return false;
    }
    const int rc = p.wait(120000);
    if (output != nullptr) {
        *output = p.output();
    }
    return rc == 0;
}

inline Bytes readBytes(const std::string& path) {
    const std::string text = testenv::readFile(path);
    return Bytes(text.begin(), text.end());
}

// A clip of `frames` frames at 10 frames/s with a key frame every 5, as ffmpeg's Annex-B stream.
inline Bytes makeClip(const std::string& dir, bool hevc, int frames) {
    // Works in two steps, an encode to MP4 and then a repack to a raw stream, and returns empty
    // bytes if either command fails.
    const std::string mp4 = dir + (hevc ? "/clip265.mp4" : "/clip264.mp4");
    const std::string es = dir + (hevc ? "/clip.h265" : "/clip.h264");
    std::vector<std::string> encode = {"ffmpeg",    "-loglevel",
                                       "error",     "-y",
                                       "-f",        "lavfi",
                                       "-i",        "testsrc=size=160x120:rate=10",
                                       "-frames:v", std::to_string(frames),
                                       "-pix_fmt",  "yuv420p"};
    // The key interval of 5 matches the groups of five that packEvent() cuts, so a unit can start
    // on a key frame. Without B-frames the decode order is the display order, which lets
    // timestamps be counted up from the picture index.
    if (hevc) {
        encode.insert(encode.end(), {"-c:v", "libx265", "-x265-params",
                                     "keyint=5:min-keyint=5:bframes=0:log-level=0"});
    } else {
        encode.insert(encode.end(), {"-c:v", "libx264", "-g", "5", "-bf", "0"});
    }
    encode.push_back(mp4);
    if (!run(encode)) {
        return {};
    }
    // MP4 stores NAL units with length prefixes. The bitstream filter puts start codes back, which
    // accessUnits() searches for, and the pictures are copied without a second encode.
    if (!run({"ffmpeg", "-loglevel", "error", "-y", "-i", mp4, "-c", "copy", "-bsf:v",
              hevc ? "hevc_mp4toannexb" : "h264_mp4toannexb", "-f", hevc ? "hevc" : "h264", es})) {
        return {};
    }
    return readBytes(es);
}

struct AccessUnit {
    Bytes data;
    bool key = false;
};

// Splits an Annex-B stream into access units: a parameter set, delimiter or prefix SEI after a
// picture's slices, or a slice that starts a picture, begins the next unit.
inline std::vector<AccessUnit> accessUnits(const Bytes& es, bool hevc) {
    // Offsets of the start codes. A zero before 00 00 01 is counted in, so the four-byte form 00
    // 00 00 01 begins at its first zero. The loop bound leaves at least one byte after a start
    // code, so reading the NAL header below stays in range.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<AccessUnit> units;
    AccessUnit current;
    bool hasSlice = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t begin = starts[k];
        // A NAL unit reaches to the next start code or to the end of the stream. Its start code is
        // kept, so the units joined together give back the stream's bytes.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        size_t h = begin;
        while (es[h] == 0) {
            ++h;
        }
        ++h;  // the 1 of the start code
        bool slice, firstSlice, key;
        // In H.265 the type is six bits of the first header byte: 0x40 gives 32, a parameter set
        // and so no slice. Types 16 to 21 are random access pictures. The top bit of the third
        // byte marks the first slice of a picture.
        if (hevc) {
            const int type = (es[h] >> 1) & 0x3F;
            slice = type < 32;
            firstSlice = slice && h + 2 < es.size() && (es[h + 2] & 0x80) != 0;
            key = type >= 16 && type <= 21;
        } else {
            // In H.264 the type is the low five bits: 0x65 gives 5, an IDR slice. The slice header
            // opens with the first macroblock's number in Exp-Golomb code, where 0 is a single 1
            // bit, so a set top bit means the slice starts a picture.
            const int type = es[h] & 0x1F;
            slice = type == 1 || type == 5;
            firstSlice = slice && h + 1 < es.size() && (es[h + 1] & 0x80) != 0;
            key = type == 5;
        }
        // Nothing is closed before a slice has been seen, so parameter sets gather with the
        // picture after them. A further slice of the same picture has firstSlice false and stays
        // in the unit.
        if (hasSlice && (!slice || firstSlice)) {
            units.push_back(current);
            current = AccessUnit{};
            hasSlice = false;
        }
        current.data.insert(current.data.end(), es.begin() + static_cast<long>(begin),
                            es.begin() + static_cast<long>(end));
        current.key = current.key || key;
        hasSlice = hasSlice || slice;
    }
    // The last picture has no successor to close it, so it is added here.
    if (!current.data.empty()) {
        units.push_back(current);
    }
    return units;
}

// The segment file of an event: one data unit per group of five pictures, each one piece.
struct Segment {
    // The three lists run in parallel, one entry per data unit. Times are milliseconds from the
    // event's start: 15 pictures give 0, 500 and 1000.
    Bytes file;
    std::vector<int32_t> offsets, sizes, times;
};

inline Segment packEvent(const std::vector<AccessUnit>& aus, bool hevc, int64_t startMs,
                         bool encrypt) {
    Segment s;
    for (size_t first = 0; first < aus.size(); first += 5) {
        dataunit::Unit u;
        u.videoCodec = hevc ? 1 : 0;
        u.audioCodec = 0;  // no audio
        // Pictures are 100 ms apart. The unit's time is in milliseconds and a frame's in
        // microseconds: picture 7 lies in the unit at startMs + 500 and carries (startMs + 700) *
        // 1000.
        u.startTimestamp = startMs + static_cast<int64_t>(first) * 100;
        u.encryptType = encrypt ? 2 : 0;
        for (size_t i = first; i < aus.size() && i < first + 5; ++i) {
            dataunit::Frame f;
            f.timestamp = (startMs + static_cast<int64_t>(i) * 100) * 1000;
            f.type = aus[i].key ? 1 : 0;
            f.data = aus[i].data;
            u.frames.push_back(f);
        }
        const Bytes unit =
            encrypt ? dataunit::encryptedUnitBytes(u, kKey, kIv) : dataunit::unitBytes(u);
        // The offset must be read before the unit is appended, while the file's size is still the
        // unit's beginning.
        s.offsets.push_back(static_cast<int32_t>(s.file.size()));
        s.sizes.push_back(static_cast<int32_t>(unit.size()));
        s.times.push_back(static_cast<int32_t>(first) * 100);
        s.file.insert(s.file.end(), unit.begin(), unit.end());
    }
    return s;
}

inline std::string join(const std::vector<int32_t>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        out += (i ? "," : "") + std::to_string(v[i]);
    }
    return out;
}

// The index page of an event from index `first` on: all in "seg.bin", or with `perPiece` each
// piece in "p<i>.bin" from offset 0, with the authorisation texts given per index.
inline std::string pageReply(const Segment& s, bool perPiece = false, size_t first = 0,
                             const std::vector<std::string>& auth = {}) {
    // `first` skips entries without renumbering: with first = 1 and perPiece, three pieces give
    // "p1.bin" and "p2.bin" at times 500 and 1000. `auth` is indexed by the same absolute number,
    // and an index beyond its end gives an empty text.
    std::string urls, types, auths;
    std::vector<int32_t> times, offsets, sizes;
    for (size_t i = first; i < s.sizes.size(); ++i) {
        const char* sep = i > first ? "," : "";
        urls += std::string(sep) + "\"" +
                (perPiece ? "p" + std::to_string(i) + ".bin" : std::string("seg.bin")) + "\"";
        types += std::string(sep) + "\"I\"";
        auths += std::string(sep) + "\"" + (i < auth.size() ? auth[i] : std::string()) + "\"";
        times.push_back(s.times[i]);
        offsets.push_back(perPiece ? 0 : s.offsets[i]);
        sizes.push_back(s.sizes[i]);
    }
    return R"({"error_code":0,"result":{"timestamps":[)" + join(times) + R"(],"offsets":[)" +
           join(offsets) + R"(],"sizes":[)" + join(sizes) + R"(],"urls":[)" + urls +
           R"(],"frameTypes":[)" + types + R"(],"auths":[)" + auths + "]}}";
}

// The core's side: the event list, and one hosted client as cloud and platform client.
class PeerDelegate : public csfake::Delegate {
public:
    // The client keeps working with the schema and connects to the given port, so the schema is
    // loaded first.
    explicit PeerDelegate(int port) {
        EXPECT_EQ(CommConfigLoadFromText(&schema_, commschema::zorvaCloudSchema(),
                                         commschema::zorvaCloudMessages()),
                  0);
        EXPECT_EQ(KXWMsgQueueInit(1, 0, 1100, 0, &queue), 0);
        client = std::make_unique<KXWCOMMHLZORVACLOUD>(&schema_, "localhost", port);
        client->SetRootProjectId("root-1");
    }
    ~PeerDelegate() override {
        // The client goes before the queue is destroyed. It must also go here rather than with the
        // members, because schema_ is declared after it and would be destroyed first.
        client.reset();
        KXWMsgQueueDestroy(&queue);
    }
    KXWMsgQueue* GetCommQueue() override { return &queue; }
    KXWCOMMHLZORVACLOUD* GetZorvaCloudComm() override { return client.get(); }
    KXWCOMMHLZORVA* GetPlatformComm() override { return client.get(); }

    KXWMsgQueue queue{};
    std::unique_ptr<KXWCOMMHLZORVACLOUD> client;

private:
    CommConfig schema_;
};

struct Taken {
    Bytes data;
    MBUFFERFrameInfo info;
};

// Unless `all` is set, the newest frame stays in the queue. The data is copied before the pop, as
// the pointer refers to the queue's front element.
inline void take(MBUFFER* q, std::vector<Taken>* out, bool all) {
    while (MBUFFERCount(q) > (all ? 0 : 1)) {
        Taken t;
        const uint8_t* d = MBUFFERFrontData(q);
        t.data.assign(d, d + MBUFFERFrontSize(q));
        MBUFFERGetFrontInfo(&t.info, q);
        out->push_back(t);
        MBUFFERPop(q);
    }
}

// The lists of segments and starts share one index, the event's number, which also names its
// folder on the server. Given start times must number at least three.
struct Fixture {
    std::string dir = testenv::makeTempDir("csplay");
    Bytes h264, h265;
    std::vector<Segment> segments;
    std::vector<int64_t> starts;
    peers::Process nginxProcess;
    peers::NginxInstance nginx;
    bool ready = false;

    // The three events start a minute apart unless the caller gives other start times.
    explicit Fixture(std::vector<int64_t> eventStarts = {1700000000000LL, 1700000060000LL,
                                                         1700000120000LL})
        : starts(std::move(eventStarts)) {
        h264 = makeClip(dir, false, 15);
        h265 = makeClip(dir, true, 10);
        if (h264.empty() || h265.empty()) {
            return;
        }
        const auto au264 = accessUnits(h264, false);
        const auto au265 = accessUnits(h265, true);
        // Events 0 and 1 hold the same pictures, plain and encrypted, in three units each. Event 2
        // is H.265 in two units.
        segments.push_back(packEvent(au264, false, starts[0], false));
        segments.push_back(packEvent(au264, false, starts[1], true));
        segments.push_back(packEvent(au265, true, starts[2], false));
        const std::string root = dir + "/www";
        for (size_t e = 0; e < segments.size(); ++e) {
            const std::string folder = root + "/e" + std::to_string(e);
            run({"mkdir", "-p", folder});
            std::ofstream(folder + "/seg.bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(segments[e].file.data()),
                       static_cast<std::streamsize>(segments[e].file.size()));
        }
        peers::NginxOptions options;
        options.root = root;
        // The picture counts confirm that the splitter found one access unit per encoded frame. If
        // they are wrong, nginx is not started and `ready` stays false.
        ready = au264.size() == 15 && au265.size() == 10 &&
                peers::startNginx(&nginxProcess, options, &nginx);
    }

    std::vector<zorvapeer::Reply> replies() const {
        std::vector<zorvapeer::Reply> out;
        for (size_t e = 0; e < segments.size(); ++e) {
            // All events are asked for on one path, so each page is tied to its event by the start
            // time in the request.
            zorvapeer::Reply page("/vurn/index/v1/getEventIndexesByPage", pageReply(segments[e]),
                                  {}, "\"timestamp\":\"" + std::to_string(starts[e]) + "\"",
                                  "reply", true);
            out.push_back(page);
        }
        out.push_back(zorvapeer::Reply("/vurn/skm/v1/getDecryptKey",
                                       std::string(R"({"error_code":0,"result":{"type":1,)") +
                                           R"("decryptKey":")" + kKey +
                                           R"(","extraParams":{"iv":")" + kIv + R"("}}})",
                                       {}, "", "reply", true));
        return out;
    }

    std::vector<KXWCloudStorageEvent_s> events() const {
        std::vector<KXWCloudStorageEvent_s> out;
        for (size_t e = 0; e < segments.size(); ++e) {
            // A unit stands for 500 ms, so three units make an event of 1500 ms and two make 1000
            // ms. Event 1 alone gets a key name, as its segment is the encrypted one.
            KXWCloudStorageEvent_s ev =
                csfake::event(starts[e], static_cast<int32_t>(segments[e].sizes.size()) * 500,
                              e == 1 ? "key-1" : "");
            // The base ends in a slash because the index page gives bare file names: event 1 leads
            // to /e1/seg.bin.
            std::snprintf(ev.szBaseUrl, sizeof(ev.szBaseUrl), "http://127.0.0.1:%d/e%zu/",
                          nginx.port, e);
            out.push_back(ev);
        }
        return out;
    }

    // The Range column of the access log's lines, in order.
    std::vector<std::string> ranges() const { return peers::nginxRanges(nginx); }
};

// framesAtMessage has one entry per message: how many video frames had come out when that message
// arrived.
struct Played {
    int result = 0;
    std::vector<KXPlayerMsg> messages;
    std::vector<size_t> framesAtMessage;
    std::vector<Taken> video;
};

inline Played play(const std::vector<zorvapeer::Reply>& replies,
                   const std::vector<KXWCloudStorageEvent_s>& events, int speed,
                   std::vector<std::string>* pageBodies = nullptr) {
    Played out;
    zorvapeer::ServerPeer peer(replies, certs().service);
    EXPECT_TRUE(peer.started());
    PeerDelegate delegate(peer.port());
    delegate.events = events;
    MBUFFER video{}, audio{};
    MBUFFERInit(nullptr, 4 * 1024 * 1024, &video);
    MBUFFERInit(nullptr, 256 * 1024, &audio);
    {
        // The inner scope ends the source's life before the buffers it writes to are reset, and
        // before the delegate and the peer go.
        ZorvaCloudStorageDataSource source(&delegate, "dev-1",
                                           new ZorvaCloudStorageHTTPReader(&delegate, 0), 0, 0);
        source.outputs[0] = KXPlayerOutputSlot{&video, &audio, nullptr, 1, 0};
        source.SetSpeed(speed, 1, 1);
        source.Start(-1, -1, 0, 0, nullptr, 0);
        const uint64_t deadline = KXWGetTickCount() + 60000;
        // This value stands if the 60 s deadline passes before the source ends or fails.
        out.result = -18;
        while (KXWGetTickCount() < deadline) {
            int didWork = 0;
            const int rc = source.Process(&didWork);
            if (rc == kKXSourceMessage) {
                out.messages.push_back(source.message);
                // take() leaves one frame behind, so the frames still queued are added to those
                // already taken: 4 taken and 1 queued count as 5.
                out.framesAtMessage.push_back(out.video.size() + MBUFFERCount(&video));
            }
            // The management client's calls are run from this loop too, so index pages and keys
            // make progress only while it turns.
            delegate.client->GetComm()->ExecuteMethods();
            take(&video, &out.video, false);
            // Frames are collected above before this check, so those delivered by the final step
            // are not lost.
            if (rc == kKXSourceEnd || rc < 0) {
                out.result = rc;
                break;
            }
            // Sleeping only on an idle step avoids a busy wait without slowing a source that has
            // work.
            if (!didWork) {
                KXWSleep(1);
            }
        }
        // Collects the frame that the calls in the loop held back.
        take(&video, &out.video, true);
        source.Close();
    }
    // Keeps the bodies of index page requests alone, in the peer's order, so a test can check
    // which pages were asked for.
    if (pageBodies != nullptr) {
        for (const auto& seen : peer.requests()) {
            if (seen.path.find("getEventIndexesByPage") != std::string::npos) {
                pageBodies->push_back(seen.body);
            }
        }
    }
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    return out;
}

// Joins frames `from` up to but not including `to`, stopping at the end of the list: 5 and 10 give
// the second group of five.
inline Bytes bytesOf(const std::vector<Taken>& frames, size_t from, size_t to) {
    Bytes all;
    for (size_t i = from; i < to && i < frames.size(); ++i) {
        all.insert(all.end(), frames[i].data.begin(), frames[i].data.end());
    }
    return all;
}

}  // namespace cspeer
