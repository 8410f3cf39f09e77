/*
 * Supplies hand-driven replacements for the sources, outputs, demuxers, caches, render engines and
 * workers that a KXPlayerEngine talks to. The plug-in fakes bump a shared Counter when built and
 * destroyed, and otherwise return fixed or test-set values. Commands can be answered at three
 * levels: EchoRenderEngine echoes the render queue from its own thread, RecordingHandler sits
 * where the engine hands over commands, and ScriptedWorkers drains the worker queues when a test
 * calls answer(). Results land in logs owned by the test, mostly behind a mutex so that another
 * thread can write while the test reads. Counters and logs are held by raw pointer, so they must
 * outlive the objects that report to them.
 */
#pragma once

// Stand-ins for the engine's plug-ins in the spine's tests: they count what is done to them so
// that tests can see ownership passing and work being stepped.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/rtsp/kxsdp.h"
#include "player/codec/kxplayerencodepipeline.h"
#include "player/engine/kxplayerenginecommands.h"
#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayeroutputsetup.h"

#include "player/codec/kxplayerdemux.h"
#include "player/codec/kxplayermux.h"
#include "player/engine/kxplayercondthread.h"
#include "player/engine/kxplayerengine.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/engine/kxplayerstreamcache.h"
#include "player/io/kxplayerdataout.h"
#include "player/io/kxplayerdatasource.h"
#include "player/io/kxplayersourcereader.h"
#include "player/kxmediaplayer.h"
#include "player/render/kxrendercomponent.h"
#include "util/container/kxwbytebuffer.h"

namespace fakes {

// Counts live objects of a kind.
struct Counter {
    // The fakes only add to these two totals, so a test can tell an object that was made and
    // released (1 and 1) from one that was never made (0 and 0), although alive() gives 0 for
    // both.
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    // Two separate atomic loads, so the difference is exact only while no other thread is making
    // or destroying objects. With made at 3 and destroyed at 2 it gives 1.
    int alive() const { return made.load() - destroyed.load(); }
};

// Counts and does nothing else. The destructor is virtual, so a delete through the base pointer by
// whichever code owns the source last still reaches the counter.
class CountingDataSource : public KXPlayerDataSource {
public:
    explicit CountingDataSource(Counter* counter) : counter_(counter) { ++counter_->made; }
    ~CountingDataSource() override { ++counter_->destroyed; }

private:
    Counter* counter_;
};

// A data out that reports itself idle and produces nothing, so that a rise in its counts comes
// purely from the engine calling it.
class CountingDataOut : public KXPlayerDataOut {
public:
    explicit CountingDataOut(Counter* counter) : counter_(counter) { ++counter_->made; }
    ~CountingDataOut() override { ++counter_->destroyed; }
    // Leaves didWork untouched: the pass is counted here but no progress is reported to the
    // caller.
    int Process(int* /*didWork*/) override {
        ++steps;
        return 0;
    }
    int IsIdle() override {
        ++idleChecks;
        return 1;
    }
    // Keeps the pointer without signalling it, so a test can compare it with the event it expected
    // to be handed over.
    void SetWakeEvent(KXWEvent* event) override { wake = event; }
    // The pointer belongs to url and goes stale when url is assigned again, so set url before the
    // object is in use elsewhere.
    const char* GetURL() const override { return url.c_str(); }
    std::atomic<int> steps{0};
    std::atomic<int> idleChecks{0};
    KXWEvent* wake = nullptr;
    std::string url;

private:
    Counter* counter_;
};

class CountingMux : public KXPlayerMux {
public:
    explicit CountingMux(Counter* counter) : counter_(counter) { ++counter_->made; }
    ~CountingMux() override { ++counter_->destroyed; }
    int Process(int* /*didWork*/) override {
        ++steps;
        return 0;
    }
    int IsIdle() override { return 1; }
    std::atomic<int> steps{0};

private:
    Counter* counter_;
};

class FakeDemux : public KXPlayerDemux {
public:
    explicit FakeDemux(Counter* counter) : counter_(counter) { ++counter_->made; }
    ~FakeDemux() override { ++counter_->destroyed; }
    int Process(int* /*didWork*/) override {
        ++steps;
        return 0;
    }
    int IsIdle() override { return 1; }
    // The test raises waiting by hand; the fake has no stream in which it could meet a marker.
    int IsWaitingForMarker() override { return waiting.load(); }
    // Clears the flag before counting the call, so a thread that sees stopped rise also finds
    // waiting at 0. Calls made while nothing was waiting are counted too.
    void StopWaitingForMarker() override {
        waiting.store(0);
        ++stopped;
    }
    std::atomic<int> steps{0};
    std::atomic<int> waiting{0};
    std::atomic<int> stopped{0};

private:
    Counter* counter_;
};

class FakeSourceReader : public KXPlayerSourceReader {
public:
    explicit FakeSourceReader(Counter* counter) : counter_(counter) { ++counter_->made; }
    ~FakeSourceReader() override { ++counter_->destroyed; }
    int Run(int* /*didWork*/) override {
        ++steps;
        return 0;
    }
    int IsIdle() override { return 1; }
    void SetWakeEvent(KXWEvent* event) override { wake = event; }
    int64_t GetReceivedBytes() override { return bytes.load(); }
    // Keeps the queues for inspection and neither reads nor writes them, so commands posted to the
    // reader stay queued until the test or a ScriptedWorkers takes them.
    void SetQueues(KXPlayerMsgQueue* commandQueue, KXPlayerMsgQueue* replyQueue) override {
        commands = commandQueue;
        replies = replyQueue;
    }
    int HasCodecInfo() override { return codecInfo.load(); }
    int NeedsDemux() override { return needsDemux.load(); }
    // The values below are atomics because a test may change them while a worker thread is asking
    // for them.
    std::atomic<int64_t> bytes{0};
    std::atomic<int> steps{0};
    std::atomic<int> codecInfo{0};
    // Starts at 1, unlike codecInfo, so a reader that a test leaves alone asks for a demuxer;
    // store 0 to take the path without one.
    std::atomic<int> needsDemux{1};
    KXWEvent* wake = nullptr;
    KXPlayerMsgQueue* commands = nullptr;
    KXPlayerMsgQueue* replies = nullptr;

private:
    Counter* counter_;
};

class FakeStreamCache : public KXPlayerStreamCache {
public:
    explicit FakeStreamCache(Counter* counter) : counter_(counter) { ++counter_->made; }
    ~FakeStreamCache() override { ++counter_->destroyed; }
    // Counts the request but frees nothing. The Counter moves when the object is really deleted,
    // so the two numbers together separate a call to Destroy from the end of the object.
    void Destroy() override { ++destroyCalls; }
    int Process() override {
        ++steps;
        return 1;
    }
    void Reset(int audioWanted) override { lastReset = audioWanted; }
    int IsFeeding() override { return feeding.load(); }
    void AddMarker() override { ++markers; }
    void SetFollowRender(int on) override { followRender = on; }
    void SetCaching(int on) override { caching = on; }
    std::atomic<int> steps{0};
    std::atomic<int> destroyCalls{0};
    std::atomic<int> feeding{0};
    std::atomic<int> markers{0};
    // The value -1 means that the setter has not been called, which keeps that case apart from an
    // explicit 0. The same holds for caching and lastReset.
    std::atomic<int> followRender{-1};
    std::atomic<int> caching{-1};
    int lastReset = -1;

private:
    Counter* counter_;
};

// A render engine that answers every render command by echoing it on the render replies, the
// way the real one acknowledges; it runs a worker thread of its own like the display engine.
class EchoRenderEngine : public KXPlayerRenderEngine {
public:
    // Both queues are fetched from the engine here and kept as raw pointers, so the engine's
    // queues have to outlive this object.
    EchoRenderEngine(KXPlayerEngine* engine, Counter* counter)
        : worker_(this),
          commands_(engine->Queue(KXPlayerEngineQueue::RenderCommands)),
          replies_(engine->Queue(KXPlayerEngineQueue::RenderReplies)),
          counter_(counter) {
        ++counter_->made;
        // From here on a command put on the queue can signal the worker's own event. The member
        // order matters: worker_ is declared first and so already exists when its event is handed
        // out.
        commands_->SetEvents(worker_.GetWakeEvent(), nullptr);
    }
    ~EchoRenderEngine() override {
        // Detaches the event while worker_ still exists. Members are destroyed after this body,
        // and without the call the command queue would keep pointing at an event that is gone.
        commands_->SetEvents(nullptr, nullptr);
        ++counter_->destroyed;
    }
    int Start() override { return worker_.Start(); }
    int Stop() override { return worker_.Stop(); }
    int Join() override { return worker_.Join(); }
    // Runs one worker pass on the caller's thread, so at most one command is echoed per call, and
    // the didWork result is dropped.
    int Step() override {
        int didWork = 0;
        return worker_.Run(&didWork);
    }
    int IsIdle() override { return commands_->IsEmpty(); }
    void SetTranscodeDriven(int on) override { transcodeDriven = on; }
    void SetRenderAdapter(KXPlayerRenderAdapter* adapter) override { this->adapter = adapter; }
    KXWEvent* GetWakeEvent() override { return worker_.GetWakeEvent(); }

    std::atomic<int> echoed{0};
    int transcodeDriven = 0;
    KXPlayerRenderAdapter* adapter = nullptr;

private:
    // The thread body. It works on the owner's queues through owner_, which is why the owner must
    // stay alive until the thread has been joined.
    class Worker : public KXPlayerCondThread {
    public:
        explicit Worker(EchoRenderEngine* owner) : owner_(owner) {}
        int Run(int* didWork) override {
            KXPlayerMsg msg;
            // Take gives 0 when it delivered a message. One message is handled per pass, and
            // didWork is set just in that case, so three queued commands need three passes.
            if (owner_->commands_->Take(&msg) == 0) {
                // The message goes back unchanged, including its param. Unlike the replies of
                // ScriptedWorkers, the result is therefore whatever the command carried, not a
                // forced 0.
                owner_->replies_->Put(&msg);
                // Raised after the Put, so once a test reads echoed as 2, two replies have already
                // been put on the queue.
                ++owner_->echoed;
                *didWork = 1;
            }
            return 0;
        }
        int IsIdle() override { return owner_->commands_->IsEmpty(); }

    private:
        EchoRenderEngine* owner_;
    };

    Worker worker_;
    KXPlayerMsgQueue* commands_;
    KXPlayerMsgQueue* replies_;
    Counter* counter_;
};

// A render component that remembers what the player gave it.
class FakeRenderComponent : public KXRenderComponentBase {
public:
    // Reports failure and leaves the record untouched; tests that need real render states have to
    // use another component.
    int GetRenderState(int32_t /*program*/, void* /*record*/) override { return -1; }
    // Copies the tables under the lock, so the test may look at them after the caller's arrays are
    // gone.
    int SetWindows(const int32_t* ids, void* const* handles, int count) override {
        std::lock_guard<std::mutex> guard(mutex);
        windowCount = count;
        // Copies 256 entries whatever count says, so both arrays must be at least that long. With
        // count 2, windowIds still has 256 elements, and windowCount tells how many were
        // announced.
        windowIds.assign(ids, ids + 256);
        windowHandles.assign(handles, handles + 256);
        return 0;
    }
    int SetAspect(int32_t program, int32_t mode, double ratio) override {
        std::lock_guard<std::mutex> guard(mutex);
        aspects.push_back({program, mode, ratio});
        return 0;
    }
    struct Aspect {
        int32_t program;
        int32_t mode;
        double ratio;
    };
    // Guards the fields below it. The setters take it themselves, so a test must not hold it while
    // calling them: std::mutex is not recursive.
    std::mutex mutex;
    // Stays at -1 until SetWindows is called, which tells "no call" from a call with no windows.
    int windowCount = -1;
    std::vector<int32_t> windowIds;
    std::vector<void*> windowHandles;
    std::vector<Aspect> aspects;
};

// What a test wants the handler to do, and what it saw.
struct HandlerLog {
    // Held by the handler while it appends to commands, workerMessages and stages or raises steps.
    // Lock it before reading those directly, and release it before calling commandTypes(), which
    // locks it again.
    std::mutex mutex;
    std::vector<KXPlayerMsg> commands;
    // Each pair is the domain the message came from, then a copy of the message.
    std::vector<std::pair<int, KXPlayerMsg>> workerMessages;
    std::vector<int32_t> stages;
    int steps = 0;
    int stopChains = 0;
    int closeOutputs = 0;
    int resetPrograms = 0;
    bool replyToCommands = false;  // answer each command with a reply of its type and sequence
    bool startReplies = false;     // answer command 3 like a finished start (reply 3, param 0)
    // Lives in the log rather than in the handler, so the render engines that CreateOutputStage
    // makes can still count their destruction after the handler is gone.
    Counter renderEngines;

    // Returns the id of each recorded command, not the type field of the message, in order of
    // arrival. The list is a copy, so later commands do not change it.
    std::vector<uint32_t> commandTypes() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<uint32_t> types;
        for (const KXPlayerMsg& msg : commands) {
            types.push_back(msg.id);
        }
        return types;
    }
};

// The handler side of the engine under test: it records what it is given and, by the flags in
// HandlerLog, answers through the engine's reply queue. It keeps no state of its own, so several
// handlers may share one log.
class RecordingHandler : public KXPlayerCommandHandler {
public:
    explicit RecordingHandler(HandlerLog* log) : log_(log) {}

    void HandleCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) override {
        {
            // The lock covers just the append. The drop and the replies below run without it, so
            // they cannot deadlock with a test that is reading the log.
            std::lock_guard<std::mutex> guard(log_->mutex);
            log_->commands.push_back(msg);
        }
        // The real handler passes a data source or data out on to its worker; here the handler
        // is the last receiver and releases it.
        if (msg.id == 8 || msg.id == 9) {
            // The log holds a copy made before this release, so for ids 8 and 9 a test may look at
            // the recorded header fields but must not follow an object pointer in the payload.
            kx_player_engine_drop_message(&msg);
        }
        if (log_->startReplies && msg.id == 3) {
            // The payload is read through a non-const pointer while msg is const, hence the local
            // copy.
            KXPlayerMsg copy = msg;
            KXWByteBuffer in;
            KXPlayerMsgReadPayload(&copy, &in);
            // The reads must keep the order in which the payload was written: two 64-bit values,
            // then the 32-bit program, all big-endian, 20 bytes together.
            const uint64_t start = KXWByteBufferGetU64BE(&in);
            const uint64_t end = KXWByteBufferGetU64BE(&in);
            const uint32_t program = KXWByteBufferGetU32BE(&in);
            KXPlayerMsg reply;
            // The argument order is id, arg, param, type, value. The command's arg comes back as
            // the reply's sequence, param 0 reports success, and the command's param moves into
            // the reply's type.
            KXPlayerMsgInit(&reply, 3, msg.arg, 0, msg.param, 0);
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&reply, &out);
            KXWByteBufferPutU64BE(start, &out);
            KXWByteBufferPutU64BE(end, &out);
            KXWByteBufferPutU32BE(program, &out);
            KXPlayerMsgEndPayload(&reply, &out);
            engine->GetReplyQueue()->Put(&reply);
            // Leaves before the general reply below; otherwise, with both flags set, command 3
            // would be answered twice.
            return;
        }
        if (log_->replyToCommands) {
            engine->GetReplyQueue()->Post(msg.id, msg.arg, 0, msg.param, msg.value);
        }
    }
    void HandleWorkerMessage(KXPlayerEngine* /*engine*/, int domain, int32_t /*program*/,
                             const KXPlayerMsg& msg) override {
        std::lock_guard<std::mutex> guard(log_->mutex);
        log_->workerMessages.emplace_back(domain, msg);
    }
    // Leaves moreWork untouched, so steps counts the passes the engine makes of its own accord.
    void StepCommand(KXPlayerEngine* /*engine*/, int* /*moreWork*/) override {
        std::lock_guard<std::mutex> guard(log_->mutex);
        ++log_->steps;
    }
    // Stands in for the stop sequence by writing its opening state straight into the engine's
    // data: current type 6 with the given value, reason and target. Nothing here takes the engine
    // out of that state again.
    void EnterStopChain(KXPlayerEngine* engine, int32_t value, int32_t reason,
                        int32_t target) override {
        ++log_->stopChains;
        engine->Data().current.type.store(6);
        engine->Data().current.value = value;
        engine->Data().stopReason = reason;
        engine->Data().targetProgram = target;
    }
    int CreateOutputStage(KXPlayerEngine* engine, int32_t kind) override {
        {
            std::lock_guard<std::mutex> guard(log_->mutex);
            log_->stages.push_back(kind);
        }
        // Kinds 0 and 2 share one render engine, and the null test keeps a second such stage from
        // replacing it. Stages 0, 2 and 1 in turn leave three entries in stages but one engine
        // made.
        if ((kind == 0 || kind == 2) && engine->GetRenderEngine() == nullptr) {
            auto* render = new EchoRenderEngine(engine, &log_->renderEngines);
            // Registered before its thread starts, so the engine already knows the render engine
            // when the first echo can arrive.
            engine->SetRenderEngine(render);
            render->Start();
        }
        return 0;
    }
    void SetCompositionMode(KXPlayerEngine*, int32_t, int32_t, int32_t) override {}
    void CloseOutputs(KXPlayerEngine*, int32_t) override { ++log_->closeOutputs; }
    void ResetPrograms(KXPlayerEngine*) override { ++log_->resetPrograms; }

private:
    HandlerLog* log_;
};

// Events seen by a player's callback.
struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, int32_t>> events;

    // Static so that it can serve as a plain callback; userData must point to a live EventLog for
    // as long as the player may call.
    static int Callback(unsigned code, unsigned program, KXMediaPlayer* /*player*/,
                        void* userData) {
        auto* log = static_cast<EventLog*>(userData);
        std::lock_guard<std::mutex> guard(log->mutex);
        // The cast restores negative program numbers: 0xFFFFFFFF is recorded as -1.
        log->events.emplace_back(code, static_cast<int32_t>(program));
        return 0;
    }
    // Swapping under the lock empties the log in one step, so an event that arrives meanwhile
    // lands either in this result or in the next one.
    std::vector<std::pair<uint32_t, int32_t>> take() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::pair<uint32_t, int32_t>> out;
        out.swap(events);
        return out;
    }
    // Looks only at events since the last take() and leaves them in place, so it can be polled.
    size_t count(uint32_t code) {
        std::lock_guard<std::mutex> guard(mutex);
        size_t n = 0;
        for (const auto& event : events) {
            n += event.first == code ? 1 : 0;
        }
        return n;
    }
};

// A render engine without a thread of its own that never reads its queue: the scripted workers
// answer for it.
class PassiveRenderEngine : public KXPlayerRenderEngine {
public:
    // The counter is optional here; without one, neither construction nor destruction is recorded.
    explicit PassiveRenderEngine(Counter* counter = nullptr) : counter_(counter) {
        if (counter_ != nullptr) {
            ++counter_->made;
        }
    }
    ~PassiveRenderEngine() override {
        if (counter_ != nullptr) {
            ++counter_->destroyed;
        }
    }
    int Start() override { return 0; }
    int Stop() override { return 0; }
    int Join() override { return 0; }
    int Step() override { return 0; }
    int IsIdle() override { return 1; }
    void SetTranscodeDriven(int /*on*/) override {}
    void SetRenderAdapter(KXPlayerRenderAdapter* /*adapter*/) override {}
    // Nothing wakes it: it never reads its queue.
    KXWEvent* GetWakeEvent() override { return nullptr; }

private:
    Counter* counter_;
};

// An encode pipeline that describes its media as a test says.
class FakeEncodePipeline : public KXPlayerEncodePipeline {
public:
    int Step() override { return 0; }
    int IsIdle() override { return 1; }
    int GetInputQueues(KXPlayerFrameQueue** /*audio*/, KXPlayerFrameQueue** /*video*/) override {
        return 0;
    }
    void GetMediaInfo(RTSPMEDIAINFO* info) override {
        // An empty std::function throws when called, so without a script the info is left as the
        // caller passed it.
        if (describe) {
            describe(info);
        }
    }
    std::function<void(RTSPMEDIAINFO*)> describe;
};

// An output set-up that records what the handler asks of it.
struct OutputSetupLog {
    std::mutex mutex;
    std::vector<std::string> calls;  // "open <url> <program> <mux>", "close <p>", "reset", ...
    // Handed back by OpenOutputURL. With 0 the open also counts as finished at once; any other
    // value leaves the done mask alone.
    int openResult = 0;
    Counter* dataOuts = nullptr;

    void add(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(call);
    }
    // Hands over the calls so far and empties the list, so consecutive checks each see just what
    // happened since the last one.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

// Turns each request into one line of text in the log, so a test can compare a whole sequence of
// calls with a list of strings.
class FakeOutputSetup : public KXPlayerOutputSetup {
public:
    explicit FakeOutputSetup(OutputSetupLog* log) : log_(log) {}
    int CreateOutputStage(KXPlayerEngine*, int32_t kind) override {
        log_->add("stage " + std::to_string(kind));
        return 0;
    }
    void SetCompositionMode(KXPlayerEngine*, int32_t count, int32_t, int32_t) override {
        log_->add("composition " + std::to_string(count));
    }
    int OpenOutputURL(KXPlayerEngine* engine, const char* url, int32_t program,
                      int32_t muxOption) override {
        // The url must not be null, as it is appended to a string. Url "x", program 1 and mux
        // option 2 give "open x 1 2".
        log_->add(std::string("open ") + url + " " + std::to_string(program) + " " +
                  std::to_string(muxOption));
        if (log_->openResult == 0) {
            // The set-up finished at once.
            engine->Data().current.doneMask.fetch_or(kKXWorkerRead);
        }
        return log_->openResult;
    }
    int AddDataOut(KXPlayerEngine*, KXPlayerDataOut* out, int32_t option, int32_t wait,
                   int32_t format, int32_t program) override {
        // The numbers appear in parameter order: option, wait, format, program.
        log_->add("dataout " + std::to_string(option) + " " + std::to_string(wait) + " " +
                  std::to_string(format) + " " + std::to_string(program));
        // The set-up is the last owner of the data out here. Log first, delete second, and the
        // caller must not touch the pointer afterwards.
        delete out;
        return 0;
    }
    void OnStreamInfoRender(KXPlayerEngine*, const KXPlayerMsg&) override {
        log_->add("info render");
    }
    void OnStreamInfoOutput(KXPlayerEngine*, const KXPlayerMsg&) override {
        log_->add("info output");
    }
    void OnProgramsRender(KXPlayerEngine*, const KXPlayerMsg&) override {
        log_->add("programs render");
    }
    void OnProgramsOutput(KXPlayerEngine*, const KXPlayerMsg&) override {
        log_->add("programs output");
    }
    void OnProgramsRemoved(KXPlayerEngine*, const KXPlayerMsg&) override {
        log_->add("programs removed");
    }
    void CloseOutputs(KXPlayerEngine*, int32_t program) override {
        log_->add("close " + std::to_string(program));
    }
    void ResetPrograms(KXPlayerEngine*) override { log_->add("reset"); }

private:
    OutputSetupLog* log_;
};

// Workers that live only as the engine's queues: each pass of `answer` takes what the engine
// posted to a worker, records it and answers as scripted: an acknowledgement of the same type and
// sequence with result 0, a failure, or nothing.
class ScriptedWorkers {
public:
    enum class Role {
        Read,
        RenderDemux,
        OutputDemux,
        Render,
        TranscodeRender,
        Encoder,
        Muxer,
        DataOut
    };
    enum class Mode { Ack, Fail, Silent };
    struct Seen {
        Role role;
        int32_t program;
        KXPlayerMsg msg;
    };

    explicit ScriptedWorkers(KXPlayerEngine* engine) : engine_(engine) {
        // An array of enums as a member has no set value by itself, so each role is put on Ack
        // before the first answer().
        for (Mode& mode : modes_) {
            mode = Mode::Ack;
        }
    }
    // Takes effect for messages taken after the call; what a silent role has already swallowed is
    // not answered later.
    void set(Role role, Mode mode) { modes_[static_cast<int>(role)] = mode; }
    // Adjusts an acknowledgement before it is sent (payload, value, result).
    std::function<void(Role, const KXPlayerMsg& command, KXPlayerMsg* reply)> shape;
    // The param of replies in Fail mode. The shape hook runs after it is applied and may still
    // replace it.
    int32_t failResult = -1;

    // One pass over the engine-wide workers, then over each program's muxer and data out. It runs
    // on the caller's thread, so nothing is answered between calls. Engine-wide roles are recorded
    // with program -1, the others with the key from Programs(), and that map must not change
    // during the loop.
    void answer() {
        using Q = KXPlayerEngineQueue;
        serve(Role::Read, -1, engine_->Queue(Q::ReadCommands), engine_->Queue(Q::ReadReplies));
        serve(Role::RenderDemux, -1, engine_->Queue(Q::RenderDemuxCommands),
              engine_->Queue(Q::RenderDemuxReplies));
        serve(Role::OutputDemux, -1, engine_->Queue(Q::OutputDemuxCommands),
              engine_->Queue(Q::OutputDemuxReplies));
        serve(Role::Render, -1, engine_->Queue(Q::RenderCommands),
              engine_->Queue(Q::RenderReplies));
        serve(Role::TranscodeRender, -1, engine_->Queue(Q::TranscodeRenderCommands),
              engine_->Queue(Q::TranscodeRenderReplies));
        serve(Role::Encoder, -1, engine_->Queue(Q::EncoderCommands),
              engine_->Queue(Q::EncoderReplies));
        for (const auto& entry : engine_->Programs()) {
            KXPlayerProgramRecord* record = entry.second.get();
            serve(Role::Muxer, entry.first, record->muxerCommands.get(),
                  record->muxerReplies.get());
            serve(Role::DataOut, entry.first, record->dataOutCommands.get(),
                  record->dataOutReplies.get());
        }
    }
    // Everything the role received, in order.
    std::vector<KXPlayerMsg> of(Role role) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<KXPlayerMsg> out;
        for (const Seen& seen : seen_) {
            if (seen.role == role) {
                out.push_back(seen.msg);
            }
        }
        return out;
    }
    std::vector<Seen> all() {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.clear();
    }

private:
    // Drains one command queue completely, so commands added to it during the loop, for instance
    // by shape, are taken in the same pass.
    void serve(Role role, int32_t program, KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies) {
        if (commands == nullptr) {
            return;
        }
        KXPlayerMsg msg;
        while (commands->Take(&msg) == 0) {
            {
                // The lock ends before shape is called, so the hook may itself use of(), all() or
                // clear() without deadlock.
                std::lock_guard<std::mutex> guard(mutex_);
                seen_.push_back({role, program, msg});
            }
            const Mode mode = modes_[static_cast<int>(role)];
            // The command has already been taken and recorded here, so a silent worker looks like
            // one that received the message and has not finished.
            if (mode == Mode::Silent || replies == nullptr) {
                continue;
            }
            KXPlayerMsg reply;
            // Id, sequence, type and value are copied from the command, and param carries the
            // outcome: 0 for Ack, failResult for Fail. The payload is not copied; shape has to add
            // one where it is needed.
            KXPlayerMsgInit(&reply, msg.id, msg.arg, mode == Mode::Ack ? 0 : failResult, msg.type,
                            msg.value);
            if (shape) {
                shape(role, msg, &reply);
            }
            replies->Put(&reply);
        }
    }

    KXPlayerEngine* engine_;
    // Indexed by Role, with one element for each of its eight values; a new role needs a larger
    // array.
    Mode modes_[8];
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace fakes
