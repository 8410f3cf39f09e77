/*
 * Exercises the demultiplexers one Process pass at a time: commands go into one message queue,
 * replies come out of another, and stream bytes go in through a ring. The pump tests use a
 * subclass that records the operations the base class calls, so command handling and replies are
 * checked without parsing media. The stream tests build a demultiplexer with KXPlayerMakeDemux,
 * acknowledge its announcements, hand it frame queues and then feed bytes. That order matters:
 * programs are announced first, queues are attached next, and a draining stop flushes what is
 * still waiting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/codec/kxplayerdemux.h"
#include "player/codec/kxplayerdemuxrtp.h"
#include "player/codec/kxplayerdemuxes.h"
#include "player/codec/kxplayerdemuxg711.h"
#include "player/codec/kxplayerdemuxmp3.h"
#include "player/engine/kxplayermakers.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The base pump with counters on the operations it calls.
class CountingDemux : public KXPlayerDemux {
public:
    int ClearBuffers() override {
        ++clears;
        return 0;
    }
    // The value 5 is arbitrary but distinct, so the test can see that the pump copies this result
    // into the reply's param.
    int Reset(int32_t flag, int64_t value) override {
        lastResetFlag = flag;
        lastResetValue = value;
        return 5;
    }
    int EnableProgram(int32_t program, int32_t on, MBUFFER* video, MBUFFER* audio) override {
        enabled = {program, on};
        this->video = video;
        this->audio = audio;
        return 0;
    }
    // Writes the protected state directly, so a test can start from a state such as 10 or 12
    // without playing the announcements that lead there.
    void SetState(int32_t state) { m_state = state; }
    // The base pump has no input of its own to use up. Setting the drain state to 2 stands for an
    // emptied ring, and the next pass then answers the pending draining stop.
    void FinishDrain() { m_drainState = 2; }
    int clears = 0;
    int32_t lastResetFlag = -1;
    int64_t lastResetValue = 0;
    // Starts at -9 so that an EnableProgram call that never came differs from the values the tests
    // send.
    std::pair<int32_t, int32_t> enabled{-9, -9};
    MBUFFER* video = nullptr;
    MBUFFER* audio = nullptr;
};

// The two directions of a demultiplexer's message traffic. A reply capacity of 1 makes the
// demultiplexer run into a full queue after a single message.
struct Queues {
    Queues(int replyCapacity = 16) {
        commands.Init(1, 0, 16, 512);
        replies.Init(1, 0, replyCapacity, 512);
    }
    void command(uint32_t id, uint32_t arg, int32_t param, int32_t type = 0, int64_t value = 0) {
        // The assertion returns from this helper only; the calling test records the failure and
        // carries on.
        ASSERT_EQ(commands.Post(id, arg, param, type, value), 0);
    }
    // Empties the reply queue, so each call returns just what arrived since the previous one.
    std::vector<KXPlayerMsg> take() {
        std::vector<KXPlayerMsg> all;
        KXPlayerMsg m;
        while (replies.Take(&m) == 0) {
            all.push_back(m);
        }
        return all;
    }
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
};

// A draining stop is answered once, by message 4, when the input is used up.
TEST(DemuxPump, DrainingStopAnswersOnceWhenTheInputIsUsedUp) {
    Queues q;
    CountingDemux d;
    d.Attach(&q.commands, &q.replies);
    q.command(KXPlayerDemux::kCmdStop, 77, 1);
    int work = 0;
    d.Process(&work);
    // The stop has been taken but not answered: the state stays running and only the end of input
    // is noted, because data could still be waiting.
    EXPECT_TRUE(q.take().empty());
    EXPECT_EQ(d.GetState(), KXPlayerDemux::kStateRunning);
    EXPECT_EQ(d.GetEndOfInput(), 1);
    EXPECT_EQ(d.IsIdle(), 0);
    d.Process(&work);
    EXPECT_TRUE(q.take().empty());
    d.FinishDrain();  // what a subclass does once its ring is empty
    d.Process(&work);
    const auto replies = q.take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, KXPlayerDemux::kMsgDrainedStop);
    EXPECT_EQ(replies[0].arg, 77u);
    EXPECT_EQ(replies[0].param, 0);
    EXPECT_EQ(replies[0].length, 0);
    EXPECT_EQ(d.GetState(), KXPlayerDemux::kStateStopped);
    // A further pass shows that the pending stop was cleared along with its answer; otherwise
    // message 4 would come again.
    d.Process(&work);
    EXPECT_TRUE(q.take().empty());
}

// Pause, stop on a paused demultiplexer, start, reset, enable, unknown ids, unanswered ones.
TEST(DemuxPump, CommandTable) {
    Queues q;
    CountingDemux d;
    d.Attach(&q.commands, &q.replies);
    int work = 0;
    // Pause, then pause again: the second is answered param 0, value -1 and clears nothing.
    q.command(KXPlayerDemux::kCmdPause, 1, 0);
    d.Process(&work);
    q.command(KXPlayerDemux::kCmdPause, 2, 0);
    d.Process(&work);
    auto r = q.take();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].param, 0);
    EXPECT_EQ(r[0].value, 0);
    EXPECT_EQ(r[1].param, 0);
    EXPECT_EQ(r[1].value, -1);
    // Two pauses but one ClearBuffers call: the buffers are cleared on entering the pause, not on
    // repeating it.
    EXPECT_EQ(d.clears, 1);
    // A draining stop on a paused demultiplexer stops at once.
    q.command(KXPlayerDemux::kCmdStop, 3, 1);
    d.Process(&work);
    r = q.take();
    ASSERT_EQ(r.size(), 1u);
    // The answer carries the plain stop id instead of the drained-stop message, although param 1
    // asked for draining.
    EXPECT_EQ(r[0].id, KXPlayerDemux::kCmdStop);
    EXPECT_EQ(r[0].arg, 3u);
    EXPECT_EQ(d.GetState(), KXPlayerDemux::kStateStopped);
    // Start; reset with flag and value.
    q.command(KXPlayerDemux::kCmdStart, 4, 0);
    // The command's param becomes the reset flag and its value the reset value, so 1 and 4242 must
    // both reach Reset. Two commands are queued, hence two passes.
    q.command(KXPlayerDemux::kCmdReset, 5, 1, 0, 4242);
    d.Process(&work);
    d.Process(&work);
    r = q.take();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(d.GetState(), KXPlayerDemux::kStateRunning);
    // This is what CountingDemux::Reset returned, not the param 1 that was sent.
    EXPECT_EQ(r[1].param, 5);
    EXPECT_EQ(d.lastResetFlag, 1);
    EXPECT_EQ(d.lastResetValue, 4242);
    // Enable a program: two queue addresses in the payload.
    MBUFFER v{}, a{};
    KXPlayerMsg enable;
    // Param carries the program (3) and type the on switch (1). The queues do not fit in these
    // fields and travel as two 64-bit addresses, video first, 16 bytes in total.
    KXPlayerMsgInit(&enable, KXPlayerDemux::kCmdEnableProgram, 6, 3, 1, 0);
    const int64_t addresses[2] = {reinterpret_cast<intptr_t>(&v), reinterpret_cast<intptr_t>(&a)};
    std::memcpy(enable.payload, addresses, sizeof(addresses));
    enable.length = sizeof(addresses);
    // Put sends a prepared message with its payload, where the Post calls here pass only the
    // scalar fields.
    q.commands.Put(&enable);
    d.Process(&work);
    EXPECT_EQ(d.enabled, (std::pair<int32_t, int32_t>{3, 1}));
    EXPECT_EQ(d.video, &v);
    EXPECT_EQ(d.audio, &a);
    r = q.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].param, 0);
    // An unknown id comes back unchanged, payload included.
    KXPlayerMsg odd;
    KXPlayerMsgInit(&odd, 99, 7, 11, 12, 13);
    odd.length = 3;
    odd.payload[0] = 1;
    odd.payload[1] = 2;
    odd.payload[2] = 3;
    q.commands.Put(&odd);
    d.Process(&work);
    r = q.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 99u);
    EXPECT_EQ(r[0].param, 11);
    EXPECT_EQ(r[0].type, 12);
    EXPECT_EQ(r[0].value, 13);
    EXPECT_EQ(r[0].length, 3);
    EXPECT_EQ(std::memcmp(r[0].payload, odd.payload, 3), 0);
    // Acknowledgements and the timestamp gap are not answered.
    q.command(KXPlayerDemux::kCmdAckMediaInfo, 8, 0);
    q.command(KXPlayerDemux::kCmdTimestampGap, 9, 1, 40);
    d.Process(&work);
    // One pass for each of the two commands, so the empty reply queue covers both of them.
    d.Process(&work);
    EXPECT_TRUE(q.take().empty());
}

// Commands 14 and 15 move only states 10 and 12.
TEST(DemuxPump, AcknowledgementsMoveOnlyTheirOwnState) {
    struct Case {
        int32_t state;
        uint32_t command;
        int32_t after;
    };
    // Two rows move: command 14 takes state 10 to 11, and command 15 takes 12 to 9. The other
    // seven must leave the state as it was, which guards against a late or repeated
    // acknowledgement disturbing a running demultiplexer.
    const Case cases[] = {
        {10, 14, 11}, {12, 14, 12}, {1, 14, 1}, {9, 14, 9}, {12, 15, 9},
        {10, 15, 10}, {11, 15, 11}, {1, 15, 1}, {0, 15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " command " << c.command);
        Queues q;
        CountingDemux d;
        d.Attach(&q.commands, &q.replies);
        d.SetState(c.state);
        q.command(c.command, 1, 0);
        int work = 0;
        d.Process(&work);
        EXPECT_EQ(d.GetState(), c.after);
        EXPECT_TRUE(q.take().empty());
    }
}

// A standalone demultiplexer leaves its commands queued.
TEST(DemuxPump, StandaloneTakesNoCommands) {
    Queues q;
    CountingDemux d;
    d.Attach(&q.commands, &q.replies);
    d.SetStandalone(1);
    q.command(KXPlayerDemux::kCmdPause, 1, 0);
    int work = 0;
    d.Process(&work);
    // The pause is neither taken nor carried out, so it still counts as waiting and the state
    // stays running.
    EXPECT_EQ(q.commands.Count(), 1);
    EXPECT_EQ(d.GetState(), KXPlayerDemux::kStateRunning);
    EXPECT_EQ(d.IsIdle(), 0);  // a command waits
}

// Replies a full queue refused are put again, in order, before new commands.
TEST(DemuxPump, RepliesTheQueueRefusedArePutAgainInOrder) {
    Queues q(1);
    CountingDemux d;
    d.Attach(&q.commands, &q.replies);
    ASSERT_EQ(q.replies.Post(500, 0, 0, 0, 0), 0);  // the queue is full
    q.command(KXPlayerDemux::kCmdStart, 1, 0);
    q.command(KXPlayerDemux::kCmdStop, 2, 1);
    int work = 0;
    d.Process(&work);
    // The start was carried out, but its reply found message 500 in the only slot and is held
    // inside the demultiplexer.
    EXPECT_EQ(d.GetHeldReplies(), 1);
    d.Process(&work);  // nothing new is taken while a reply is held
    EXPECT_EQ(q.commands.Count(), 1);
    std::vector<uint32_t> ids;
    for (int pass = 0; pass < 8; ++pass) {
        // By now three passes have run with room in the queue: the held start reply is out and the
        // draining stop has been taken, so the drain can finish.
        if (pass == 3) {
            d.FinishDrain();
        }
        // Taking before Process frees the single slot for that pass. The reply of the last pass is
        // therefore collected after the loop.
        for (const KXPlayerMsg& m : q.take()) {
            ids.push_back(m.id);
        }
        d.Process(&work);
    }
    for (const KXPlayerMsg& m : q.take()) {
        ids.push_back(m.id);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{500, KXPlayerDemux::kCmdStart,
                                          KXPlayerDemux::kMsgDrainedStop}));
    EXPECT_EQ(d.GetHeldReplies(), 0);
}

// ---- The single-stream demultiplexers ----

int32_t be32(const uint8_t* p) {
    // Payload numbers are big-endian: bytes 0, 0, 0, 210 give 210, and four 0xFF bytes give -1,
    // the mark for an absent codec. The shifts are done unsigned because a top byte of 0x80 or
    // more would overflow a signed int.
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}

// Reads a program list: a count, then that many 32-bit numbers. The length check stops at the
// message's end even if the count claims more; with length 8 at most one number is read.
std::vector<int32_t> listOf(const KXPlayerMsg& m) {
    std::vector<int32_t> numbers;
    const int32_t n = be32(m.payload);
    for (int32_t i = 0; i < n && 4 + 4 * (i + 1) <= m.length; ++i) {
        numbers.push_back(be32(m.payload + 4 + 4 * i));
    }
    return numbers;
}

// A demultiplexer wired to its queues, input ring and frame queues. It takes ownership of the
// pointer it is given; the frame queues are only initialised here, and each test attaches the ones
// it wants.
struct Rig {
    explicit Rig(KXPlayerDemux* demux) : d(demux) {
        MBUFFERSYSBufferInit(nullptr, 0, 0, 385024, &ring);
        MBUFFERInit(nullptr, 1 << 18, &video);
        MBUFFERInit(nullptr, 1 << 18, &audio);
        d->Attach(&q.commands, &q.replies);
        d->SetInput(&ring);
    }
    ~Rig() {
        // The demultiplexer goes first because it was given pointers to the ring, the frame queues
        // and the message queues, which must outlive it.
        delete d;
        MBUFFERSYSBufferReset(1, &ring);
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
    }
    void feed(const Bytes& b) {
        ASSERT_EQ(MBUFFERSYSBufferWrite(b.data(), static_cast<int32_t>(b.size()), &ring), 0);
    }
    // Returns the result of the last pass only.
    int step(int n = 1) {
        int r = 0;
        for (int i = 0; i < n; ++i) {
            int work = 0;
            r = d->Process(&work);
        }
        return r;
    }
    // Runs the announcement handshake the way the engine does: every stream information and list
    // is acknowledged; the messages seen are returned.
    std::vector<KXPlayerMsg> handshake(int passes = 20) {
        std::vector<KXPlayerMsg> seen;
        for (int i = 0; i < passes; ++i) {
            step();
            for (const KXPlayerMsg& m : q.take()) {
                seen.push_back(m);
                if (m.id == KXPlayerDemux::kMsgMediaInfo ||
                    m.id == KXPlayerDemux::kMsgProgramList) {
                    // The acknowledgement is the message's own id and arg sent back. It is taken
                    // in a later pass, so one posted in the final round waits for the test's next
                    // step.
                    q.command(m.id, m.arg, 0);
                }
            }
        }
        return seen;
    }
    std::vector<std::pair<Bytes, MBUFFERFrameInfo>> frames(MBUFFER* queue) {
        std::vector<std::pair<Bytes, MBUFFERFrameInfo>> all;
        while (MBUFFERCount(queue) > 0) {
            const uint8_t* p = MBUFFERFrontData(queue);
            // Bytes and frame information are copied before the pop, so the result does not depend
            // on queue storage that is given up.
            all.emplace_back(Bytes(p, p + MBUFFERFrontSize(queue)), *MBUFFERFrontInfo(queue));
            MBUFFERPop(queue);
        }
        return all;
    }
    Queues q;
    KXPlayerDemux* d;
    MBUFFERSYS ring{};
    MBUFFER video{}, audio{};
};

// G.711: announcements, codec frame, 1,024-byte chunks timed in samples, drain.
TEST(SingleStreamDemux, G711CutsChunksAndTimesThemInSamples) {
    Rig rig(KXPlayerMakeDemux(4, -1));
    ASSERT_NE(rig.d, nullptr);
    const auto seen = rig.handshake(3);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, KXPlayerDemux::kMsgMediaInfo);
    EXPECT_EQ(seen[0].param, 0x02 | 0x08 | 0x80);
    // The payload starts with the audio codec, the video codec and a mask of what is present: 2
    // for audio, 1 for video, 3 for both. Here there is audio only, so the video codec is -1.
    EXPECT_EQ(be32(seen[0].payload), 210);
    EXPECT_EQ(be32(seen[0].payload + 4), -1);
    EXPECT_EQ(be32(seen[0].payload + 8), 2);
    EXPECT_EQ(seen[1].id, KXPlayerDemux::kMsgProgramList);
    EXPECT_EQ(seen[1].length, 12);
    EXPECT_EQ(listOf(seen[1]), (std::vector<int32_t>{0}));
    rig.d->SetProgramQueues(0, nullptr, &rig.audio);

    rig.feed(Bytes(1000, 0xD5));
    rig.step(5);
    auto frames = rig.frames(&rig.audio);
    ASSERT_EQ(frames.size(), 1u);  // the codec frame alone: 1,000 bytes wait for more
    EXPECT_EQ(MBUFFERFrameGetType(&frames[0].second), 2u);
    EXPECT_EQ(MBUFFERFrameGetExtra32(&frames[0].second), 210);
    EXPECT_EQ(MBUFFERGetTimeBase(&rig.audio), 8000);

    rig.feed(Bytes(1500, 0xD5));
    rig.q.command(KXPlayerDemux::kCmdStop, 31, 1);
    rig.step(8);
    frames = rig.frames(&rig.audio);
    // The 1,000 waiting bytes and these 1,500 make 2,500: two chunks of 1,024 and a rest of 452.
    // The short one comes out only because the stop ends the input. G.711 has one byte per sample,
    // so at time base 8000 each chunk starts 1,024 later.
    ASSERT_EQ(frames.size(), 3u);
    const int32_t sizes[] = {1024, 1024, 452};
    const int64_t times[] = {0, 1024, 2048};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<int32_t>(frames[i].first.size()), sizes[i]);
        EXPECT_EQ(frames[i].second.timestamp, times[i]);
    }
    const auto replies = rig.q.take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, KXPlayerDemux::kMsgDrainedStop);
    EXPECT_EQ(replies[0].arg, 31u);
}

// MP3: codec 221, audio only, chunks without codec frame.
TEST(SingleStreamDemux, Mp3AnnouncesItsCodec) {
    Rig rig(KXPlayerMakeDemux(6, -1));
    const auto seen = rig.handshake(3);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(be32(seen[0].payload), 221);
    EXPECT_EQ(be32(seen[0].payload + 8), 2);
    rig.d->SetProgramQueues(0, nullptr, &rig.audio);
    rig.feed(Bytes(2048 + 10, 0xFF));
    rig.step(4);
    const auto frames = rig.frames(&rig.audio);
    ASSERT_EQ(frames.size(), 2u);  // no codec frame, and the 10 bytes wait
    // The second chunk has time 0 too, where a G.711 chunk would have 1,024: these chunks are not
    // timed by their size.
    EXPECT_EQ(frames[1].second.timestamp, 0);
}

// Elementary stream: one frame, split into SPS, PPS and key frame at the end.
TEST(SingleStreamDemux, ElementaryStreamSplitsParameterSetsAtTheEnd) {
    Rig rig(KXPlayerMakeDemux(3, 100));
    const auto seen = rig.handshake(3);
    ASSERT_EQ(seen.size(), 1u);  // the list alone
    EXPECT_EQ(seen[0].id, KXPlayerDemux::kMsgProgramList);
    rig.d->SetProgramQueues(0, &rig.video, nullptr);
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x28};
    const Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
    rig.feed(sps);
    rig.step();
    rig.feed(pps);
    rig.step();
    rig.feed(idr);
    rig.step(2);
    // The three pieces arrived in separate passes, yet they still sit in a single queued frame;
    // the split happens after the stop.
    EXPECT_EQ(MBUFFERCount(&rig.video), 1);  // one frame while the input goes on
    rig.q.command(KXPlayerDemux::kCmdStop, 9, 1);
    rig.step(3);
    const auto frames = rig.frames(&rig.video);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[0].second), 1u);
    // The start code stays in front of each part, so the three frames together are exactly the
    // bytes fed.
    EXPECT_EQ(frames[0].first, sps);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[1].second), 1u);
    EXPECT_EQ(frames[1].first, pps);
    EXPECT_EQ(MBUFFERFrameGetType(&frames[2].second), 0u);
    EXPECT_TRUE(MBUFFERFrameGetBit28(&frames[2].second));
    EXPECT_EQ(frames[2].first, idr);
}

// ---- The RTP demultiplexer ----

Bytes trackInfo(uint8_t type, const Bytes& body) {
    Bytes u = {0x40, type, static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    u.insert(u.end(), body.begin(), body.end());
    return u;
}

// RTP: tracks described and listed, removal listed with param 1, program info.
TEST(RtpDemux, AnnouncesTracksAndTheirRemoval) {
    Rig rig(KXPlayerMakeDemux(5, -1));
    ASSERT_NE(rig.d, nullptr);
    // Tracks 1 (H.264 + A-law) and 3 (H.265 only; in a unit of its own, as a part a description
    // leaves out carries over from the one before it).
    rig.feed(trackInfo(0, {0, 1, 3, 96, 100, 8, 210, 11, 1, 16}));
    rig.feed(trackInfo(0, {0, 3, 2, 97, 101}));
    rig.feed({0x40, 0x80, 0, 0});
    auto seen = rig.handshake(12);
    // Two units give two rounds of information and list. The program number is the track number
    // plus one, so tracks 1 and 3 appear as programs 2 and 4.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].id, KXPlayerDemux::kMsgMediaInfo);
    EXPECT_EQ(seen[0].type, 2);
    // Track 1 has both audio and video and reports 0x20 on top of the flags 0x8A that video-only
    // track 3 reports below.
    EXPECT_EQ(seen[0].param, 0x02 | 0x08 | 0x20 | 0x80);
    EXPECT_EQ(be32(seen[0].payload), 210);
    EXPECT_EQ(be32(seen[0].payload + 4), 100);
    EXPECT_EQ(be32(seen[0].payload + 8), 3);
    EXPECT_EQ(be32(seen[0].payload + 12), 1);     // channels
    EXPECT_EQ(be32(seen[0].payload + 16), 8000);  // rate
    EXPECT_EQ(be32(seen[0].payload + 20), 16);
    EXPECT_EQ(be32(seen[0].payload + 24), 2);
    EXPECT_EQ(seen[1].id, KXPlayerDemux::kMsgProgramList);
    EXPECT_EQ(seen[1].param, 0);
    EXPECT_EQ(seen[1].length, 8);
    EXPECT_EQ(listOf(seen[1]), (std::vector<int32_t>{2}));
    EXPECT_EQ(seen[2].type, 4);
    EXPECT_EQ(seen[2].param, 0x02 | 0x08 | 0x80);
    EXPECT_EQ(be32(seen[2].payload + 8), 1);
    EXPECT_EQ(listOf(seen[3]), (std::vector<int32_t>{4}));
    EXPECT_EQ(rig.d->GetState(), KXPlayerDemux::kStateRunning);

    rig.feed(trackInfo(2, {0, 1, 3}));
    rig.feed({0x40, 0x80, 0, 0});
    seen = rig.handshake(6);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].param, 1);
    // With param 1 the list names what remains: program 2 is gone and 4 is left. With param 0 it
    // names only the newcomers, which is why the next list has 6 and 7 but not 4.
    EXPECT_EQ(listOf(seen[0]), (std::vector<int32_t>{4}));

    // Two tracks in one unit: both described, each acknowledged, then one list of both.
    rig.feed(trackInfo(0, {0, 5, 2, 98, 100, 0, 6, 2, 99, 101}));
    rig.feed({0x40, 0x80, 0, 0});
    seen = rig.handshake(10);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, 6);
    EXPECT_EQ(seen[1].type, 7);
    EXPECT_EQ(be32(seen[1].payload + 4), 101);
    EXPECT_EQ(listOf(seen[2]), (std::vector<int32_t>{6, 7}));

    KXPlayerAudioFormat format{};
    EXPECT_EQ(rig.d->GetProgramInfo(65, &format), -1);
    // Program 2 still returns its format here, although its track was removed above; 65 is refused
    // with -1.
    EXPECT_EQ(rig.d->GetProgramInfo(2, &format), 0);
    EXPECT_EQ(format.codec, 210);
    EXPECT_EQ(format.sampleRate, 8000);
}

// RTP: 100 units a pass, then the drained stop once the ring is empty.
TEST(RtpDemux, FramesFlowIntoTheEnabledProgramAndADrainEnds) {
    Rig rig(KXPlayerMakeDemux(5, -1));
    rig.feed(trackInfo(0, {0, 0, 2, 96, 100}));
    rig.feed({0x40, 0x80, 0, 0});
    rig.handshake(6);
    rig.d->EnableProgram(1, 1, &rig.video, &rig.audio);
    for (int i = 0; i < 150; ++i) {
        // A four-byte frame with length 14, then a 12-byte RTP header and two bytes of H.264
        // payload. Sequence number and timestamp both count up with i, which stays below 256 and
        // so fits the low byte.
        const Bytes packet = {0x24, 96,  0, 14,
                              0x80, 96,  0, static_cast<uint8_t>(i),
                              0,    0,   0, static_cast<uint8_t>(i),
                              0,    0,   0, 1,
                              0x41, 0x9A};
        rig.feed(packet);
    }
    rig.q.command(KXPlayerDemux::kCmdStop, 55, 1);
    rig.step();
    EXPECT_TRUE(rig.q.take().empty());  // 100 units a pass: the ring is not empty yet
    EXPECT_GT(MBUFFERSYSBufferDataSize(&rig.ring), 0);
    // The queue is emptied between the passes and the counts are added, so the 150 covers the
    // first 100 packets and the 50 left for the drain.
    size_t delivered = rig.frames(&rig.video).size();
    rig.step(3);
    delivered += rig.frames(&rig.video).size();
    const auto replies = rig.q.take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, KXPlayerDemux::kMsgDrainedStop);
    EXPECT_EQ(replies[0].arg, 55u);
    EXPECT_EQ(rig.d->GetState(), KXPlayerDemux::kStateStopped);
    EXPECT_EQ(delivered, 150u);
}

}  // namespace
