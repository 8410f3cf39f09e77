/*
 * Builds, rewires and tears down the path that carries a program from the source to its outputs.
 * In the general case the source's bytes go through a ring shared by the engine to a
 * demultiplexer, whose packets pass through the program record's two queues to a muxer, then
 * through the record's own byte ring to a data output. OpenOutputURL and AddDataOut register the
 * output before any wiring, because the later steps look it up by program in the write thread.
 * SetupTranscode afterwards puts a render engine and an encode pipeline between the packet queues
 * and the muxer. The record owns the queues and rings as plain pointers that other threads also
 * hold, so CloseOutputs and ResetPrograms make those holders let go before anything is freed.
 */
#include "player/engine/kxplayeroutputsetup.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "player/codec/kxplayerdemux.h"
#include "player/codec/kxplayerencodepipeline.h"
#include "player/codec/kxplayermux.h"
#include "player/codec/kxplayermuxmpegts.h"
#include "player/engine/kxplayerengine.h"
#include "player/engine/kxplayerenginecommands.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/engine/kxplayerstreamcache.h"
#include "player/io/kxplayerdataout.h"
#include "player/io/kxplayersourcereader.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int kLogModule = 5;
using Q = KXPlayerEngineQueue;
using Setup = KXPlayerEngineOutputSetup;

// Logs and does nothing else. The allocators below then return null and the record's field stays
// null, so a later call that tests the field for null tries the allocation again.
void logNoMemory(const char* name) {
    KXWLogPrint(kLogModule, 2, "PlayerOutputSetup: no memory for the %s, step skipped\n", name);
}

// Codec a demultiplexer made by container needs told (G.711 and MP3 do not say theirs).
int32_t demuxCodecFor(int32_t container) {
    switch (container) {
        case 4:
            return 210;
        case 6:
            return 221;
        default:
            return -1;
    }
}

// Compares up to the end of the prefix, so the rest of the text does not matter. A text shorter
// than the prefix fails on its terminator instead of being read past it. The casts are needed
// because tolower is undefined for negative char values.
bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text == '\0' || std::tolower(static_cast<unsigned char>(*text)) !=
                                 std::tolower(static_cast<unsigned char>(*prefix))) {
            return false;
        }
    }
    return true;
}

int32_t schemeOf(const char* url) {
    if (startsWithNoCase(url, "file")) {
        return 0;
    }
    if (startsWithNoCase(url, "http")) {
        return 1;
    }
    if (startsWithNoCase(url, "rtsp")) {
        return 3;
    }
    return -1;
}

// Wires an output or muxer that the write thread may be stepping already: under its lock, so a
// pass never sees a half-set muxer, ring or queue pair.
template <typename Wire>
void underWriteLock(KXPlayerEngine* engine, Wire wire) {
    // The callable runs to its end while the guard is held, so the lambdas passed in may capture
    // locals by reference.
    KXWMutexGuard guard(engine->GetWriteThread().GetLock());
    wire();
}

// The engine's ring and queue pointers travel in messages as 64-bit words.
uint64_t address(const void* object) {
    // Going through uintptr_t keeps a 32-bit pointer from being sign-extended. A null pointer
    // becomes 0, the same word the payloads below put in a place they leave unused.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

}  // namespace

// ---- Allocation ----

MBUFFER* Setup::NewPacketQueue(int32_t bytes, KXWEvent* commit, KXWEvent* pop, const char* name) {
    // The commit event should wake the queue's consumer and the pop event its producer: the output
    // queues, for example, get the consumer's event first and the read thread's second.
    auto* queue = new (std::nothrow) MBUFFER();
    // Covers a failed allocation and a failed init alike, since deleting a null pointer does
    // nothing.
    if (queue == nullptr || MBUFFERInit(nullptr, bytes, queue) != 0) {
        delete queue;
        logNoMemory(name);
        return nullptr;
    }
    MBUFFERSetCommitEvent(commit, queue);
    MBUFFERSetPopEvent(pop, queue);
    return queue;
}

// Takes the address of the field so that the field ends up null: a second call does nothing, and
// the Make functions see that a new queue is needed. Other holders of the pointer must have
// dropped it before.
void Setup::FreePacketQueue(MBUFFER** queue) {
    if (*queue != nullptr) {
        MBUFFERReset(1, *queue);
        delete *queue;
        *queue = nullptr;
    }
}

// For a program's byte ring the write event is the write thread's, which drains it, and the read
// event is the read thread's, which fills it. The engine's shared rings are made with null for
// both.
MBUFFERSYS* Setup::NewRing(KXWEvent* write, KXWEvent* read, const char* name) {
    auto* ring = new (std::nothrow) MBUFFERSYS();
    if (ring == nullptr || MBUFFERSYSBufferInit(nullptr, 0, 0, kRingBytes, ring) != 0) {
        delete ring;
        logNoMemory(name);
        return nullptr;
    }
    MBUFFERSYSBufferSetWriteEvent(write, ring);
    MBUFFERSYSBufferSetReadEvent(read, ring);
    return ring;
}

void Setup::FreeRing(MBUFFERSYS** ring) {
    if (*ring != nullptr) {
        MBUFFERSYSBufferReset(1, *ring);
        delete *ring;
        *ring = nullptr;
    }
}

// Returns null after logging when there is no memory. What it returns belongs to the record and
// goes back through FreeFrameQueue, which calls Release before the delete.
KXPlayerFrameQueue* Setup::NewFrameQueue(int32_t slots, const char* name) {
    auto* queue = new (std::nothrow) KXPlayerFrameQueue(slots, -1);
    if (queue == nullptr) {
        logNoMemory(name);
    }
    return queue;
}

void Setup::FreeFrameQueue(KXPlayerFrameQueue** queue) {
    if (*queue != nullptr) {
        (*queue)->Release();
        delete *queue;
        *queue = nullptr;
    }
}

// May be called again at any time: a queue that exists is left alone, together with the events it
// was made with. The consumer event therefore counts only for queues made by this very call.
void Setup::MakeOutputQueues(KXPlayerEngine* engine, KXPlayerProgramRecord* record,
                             KXWEvent* consumer) {
    // The read thread is taken as the producer, so it is woken when packets are popped and room
    // appears. Where something else fills the queues, as in talk-out or transcoding, the events
    // are set anew there.
    KXWEvent* read = engine->GetReadThread().GetWakeEvent();
    if (record->outputVideoPackets == nullptr) {
        record->outputVideoPackets =
            NewPacketQueue(kVideoPacketBytes, consumer, read, "output video packet queue");
    }
    if (record->outputAudioPackets == nullptr) {
        record->outputAudioPackets =
            NewPacketQueue(kAudioPacketBytes, consumer, read, "output audio packet queue");
    }
}

void Setup::FreeOutputQueues(KXPlayerEngine* engine, KXPlayerProgramRecord* record) {
    // A source that writes packets itself holds these queues in its outputs, and its read
    // thread goes on looking at them (idle test, frame moves) until it is told to let go.
    engine->GetReadThread().ForgetQueues(record->outputVideoPackets, record->outputAudioPackets);
    // These calls set the fields to null, so the pointers had to be passed to ForgetQueues first.
    FreePacketQueue(&record->outputVideoPackets);
    FreePacketQueue(&record->outputAudioPackets);
}

void Setup::FreeRenderQueues(KXPlayerEngine* engine, KXPlayerProgramRecord* record) {
    // Both holders have to be told while the record still has the pointers, as the frees at the
    // end set them to null.
    engine->GetReadThread().ForgetQueues(record->renderVideoPackets, record->renderAudioPackets);
    // The render engine's programs may hold them too, even after its stop was acknowledged.
    if (KXPlayerRenderEngine* render = engine->GetRenderEngine()) {
        render->ForgetQueues(record->renderVideoPackets, record->renderAudioPackets,
                             record->renderVideoFrames, record->renderAudioFrames);
    }
    FreePacketQueue(&record->renderVideoPackets);
    FreePacketQueue(&record->renderAudioPackets);
    FreeFrameQueue(&record->renderVideoFrames);
    FreeFrameQueue(&record->renderAudioFrames);
}

// ---- Small helpers ----

void Setup::PutFresh(KXPlayerMsgQueue* queue, const KXPlayerMsg& msg) {
    // Callers pass a record's command queue straight from get(), which is null when that queue was
    // never made or has been moved to another record.
    if (queue == nullptr) {
        return;
    }
    // The sequence number goes into a copy, so the caller's message keeps its own and can be sent
    // again.
    KXPlayerMsg copy = msg;
    copy.arg = static_cast<uint32_t>(KXPlayerNextSequence());
    queue->Put(&copy);
}

// The pending slot is filled before the message is queued, so a reply that comes at once already
// finds the sequence number and message id it is matched with. There is one slot: a second
// assignment replaces what was awaited for the first.
void Setup::SendAssignOutputs(KXPlayerEngine* engine, KXPlayerMsg* msg) {
    msg->arg = static_cast<uint32_t>(KXPlayerNextSequence());
    engine->Pending(KXPlayerPendingSlot::ReadStreamSetup) = {static_cast<int32_t>(msg->arg),
                                                             static_cast<int32_t>(msg->id)};
    engine->Queue(Q::ReadCommands)->Put(msg);
}

// The read thread's own render demultiplexer is preferred; otherwise the source reader is asked,
// under the read lock because the read thread may be using it. Null is a normal result, for
// instance without a source.
KXPlayerDemux* Setup::RenderSideDemux(KXPlayerEngine* engine) {
    KXPlayerReadThread& read = engine->GetReadThread();
    if (read.GetRenderDemux() != nullptr) {
        return read.GetRenderDemux();
    }
    KXPlayerSourceReader* reader = read.GetSourceReader();
    if (reader == nullptr) {
        return nullptr;
    }
    KXWMutexGuard guard(read.GetLock());
    return reader->GetDemux();
}

// A muxer lives in one of two places: added to the write thread by itself, or handed to a data
// output. The first is looked up before the second, and null means that the program has neither.
KXPlayerMux* Setup::ProgramMux(KXPlayerEngine* engine, int32_t program) {
    KXPlayerWriteThread& write = engine->GetWriteThread();
    KXPlayerMux* mux = write.FindMux(program);
    if (mux != nullptr) {
        return mux;
    }
    KXPlayerDataOut* out = write.FindDataOut(program);
    return out != nullptr ? out->GetMux() : nullptr;
}

// A selector of -2 picks the sound of every program and a value from 0 up picks that one program:
// 3 is true for program 3 alone. Other negative values, such as -1, pick none.
bool Setup::AudioSelected(KXPlayerEngine* engine, int32_t program) {
    const int32_t selector = engine->Data().audioProgramSelector;
    return selector == -2 || (selector >= 0 && selector == program);
}

void Setup::SetDone(KXPlayerEngine* engine, int32_t bits) {
    KXPlayerEngineCommands::SetBits(engine, bits);
}

// ---- Output stages ----

int Setup::CreateOutputStage(KXPlayerEngine* engine, int32_t kind) {
    // Kinds 0 and 2 need the render engine, and 2 also attaches the display; kind 1 needs the
    // encode pipeline. What already exists is reused. The result is 0 even when a maker returned
    // null, so callers have to look at the engine to learn whether the stage is there.
    if ((kind == 0 || kind == 2) && engine->GetRenderEngine() == nullptr) {
        KXPlayerRenderEngine* render = KXPlayerMakeRenderEngine();
        if (render != nullptr) {
            // The delegate and all the queues are set before Start at the end of this block, so
            // the render engine does not begin running with part of its wiring absent.
            render->SetRenderPTSDelegate(engine);
            render->SetCommandQueues(engine->Queue(Q::RenderCommands),
                                     engine->Queue(Q::RenderReplies));
            render->SetComponentQueues(engine->RenderComponentQueue(0),
                                       engine->RenderComponentQueue(1));
            KXWEvent* wake = render->GetWakeEvent();
            // Without a wake event the queues keep the events they have. Only component queue 0 is
            // tied to the wake event, although both component queues are handed to the render
            // engine.
            if (wake != nullptr) {
                engine->Queue(Q::RenderCommands)->SetEvents(wake, nullptr);
                if (engine->RenderComponentQueue(0) != nullptr) {
                    engine->RenderComponentQueue(0)->SetEvents(wake, nullptr);
                }
            }
            engine->SetRenderEngine(render);
            render->Start();
        }
    }
    // Asks the engine again instead of relying on the block above, since the maker may have
    // returned null. It also runs when the render engine was made by an earlier call, for example
    // one with kind 0.
    if (kind == 2 && engine->GetRenderEngine() != nullptr) {
        engine->GetRenderEngine()->AttachDisplay();
    }
    if (kind == 1 && engine->GetTranscodeThread().GetEncoder() == nullptr) {
        KXPlayerEncodePipeline* pipeline = KXPlayerMakeEncodePipeline();
        if (pipeline != nullptr) {
            pipeline->SetQueues(engine->Queue(Q::EncoderCommands),
                                engine->Queue(Q::EncoderReplies));
            engine->Queue(Q::EncoderCommands)
                ->SetEvents(engine->GetTranscodeThread().GetWakeEvent(), nullptr);
            // Attached last, after its queues are set, because from here on the transcode thread
            // may step it.
            engine->GetTranscodeThread().AttachEncoder(pipeline);
        }
    }
    return 0;
}

void Setup::SetCompositionMode(KXPlayerEngine* engine, int32_t count, int32_t videoTarget,
                               int32_t audioTarget) {
    KXPlayerEngineData& data = engine->Data();
    data.compositionProgramCount = count;
    data.compositionMode = 1;
    data.compositionFirstProgram = -1;
    // A composition has a single output, kept on program 0, so the target codecs go on that
    // record. OpenOutputURL and OpenCompositionOutput use the same record whatever program they
    // are asked for.
    KXPlayerProgramRecord* record = engine->GetProgram(0);
    record->targetVideoCodec = videoTarget;
    record->targetAudioCodec = audioTarget;
}

// ---- Outputs by URL and handed-in outputs ----

int Setup::ParseURLFormat(const char* url, int32_t* scheme, int32_t* format) {
    // Returns 0 with both results set, or -1. When the scheme is recognised but no container is
    // found, the scheme has already been written while the format is untouched, so callers should
    // use neither after -1.
    if (url == nullptr) {
        return -1;
    }
    const int32_t found = schemeOf(url);
    if (found < 0) {
        return -1;
    }
    *scheme = found;
    // An RTSP output takes packets rather than a container, so it gets format 0 and the rest of
    // the URL is not searched.
    if (found == 3) {
        *format = 0;
        return 0;
    }
    // The copy has the same length as the URL, so a position found in it also holds in the
    // original text.
    std::string upper(url);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // An explicit format wins over the file name: in "file:/a.ts?Format=2" the match is followed
    // by seven characters of key, the number starts right after them, and the result is 2 although
    // the name has ".ts".
    const size_t at = upper.find("FORMAT=");
    if (at != std::string::npos) {
        const char* digits = url + at + 7;
        char* end = nullptr;
        // Parsing stops at the first character that is no digit, so "format=2&x=1" gives 2. The
        // upper bound in the test below matters where long has 64 bits and could hold a value that
        // int32_t cannot.
        const long value = std::strtol(digits, &end, 10);
        // "format=" without a number names no container.
        if (end == digits || value < 0 || value > 0x7fffffff) {
            return -1;
        }
        *format = static_cast<int32_t>(value);
        return 0;
    }
    // The extension may stand anywhere in the URL, which lets a query string follow it. This pair
    // is tested before ".MP4", so a name holding both, such as "a.ts.mp4", gives 1.
    if (upper.find(".MPG") != std::string::npos || upper.find(".TS") != std::string::npos) {
        *format = 1;
        return 0;
    }
    if (upper.find(".MP4") != std::string::npos) {
        *format = 2;
        return 0;
    }
    return -1;
}

int Setup::OpenOutputURL(KXPlayerEngine* engine, const char* url, int32_t program,
                         int32_t muxOption) {
    KXPlayerEngineData& data = engine->Data();
    int32_t scheme = -1;
    int32_t format = 0;
    // In this mode the source's bytes are passed on as they are, so the URL needs a known scheme
    // but no container, and format stays 0.
    if (data.workMode == 3) {
        scheme = url != nullptr ? schemeOf(url) : -1;
        if (scheme < 0) {
            return -1;
        }
    } else if (ParseURLFormat(url, &scheme, &format) != 0) {
        return -1;
    }
    KXPlayerProgramRecord* record = nullptr;
    // The program argument is not used for a composition, whose output belongs to program 0.
    if (data.compositionMode) {
        record = engine->GetProgram(0);
        record->flags |= kKXProgramHasOutput;
    } else {
        record = engine->FindProgram(program);
        if (record == nullptr) {
            record = engine->GetProgram(program);
        }
        if (program >= 0) {
            // The output format was set before the program had a record of its own, on the
            // first record, which may be gone by now: the program's output takes the format's
            // codecs unless it was given others, so that "keep the source's codec" is not lost
            // to the defaults.
            if (record->targetAudioCodec == -1) {
                // Only -1, meaning not set, is replaced; a codec already chosen for this program
                // stays.
                record->targetAudioCodec = data.outputAudioTarget;
            }
            if (record->targetVideoCodec == -1) {
                record->targetVideoCodec = data.outputVideoTarget;
            }
        }
    }
    // Both branches above returned -1 for a null URL, so building the string is allowed here. The
    // query is cut only now because the format was read from it: "file:/a?format=2" opens
    // "file:/a". The search runs from the end, so an earlier '?' stays in the name.
    std::string target(url);
    const size_t query = target.rfind('?');
    if (query != std::string::npos) {
        target.resize(query);
    }
    KXPlayerDataOut* out = KXPlayerMakeDataOut(scheme, target.c_str());
    // The record's queues must exist before the output is given pointers to them. They are made
    // even when no output could be created, as the code below goes on in that case and tests for a
    // missing output itself.
    engine->MakeDataOutQueues(record);
    if (out != nullptr) {
        out->SetQueues(record->dataOutCommands.get(), record->dataOutReplies.get());
        engine->GetWriteThread().AddDataOut(record->id, out);
    }
    // Exactly one of three paths runs: a composition renders its own pictures, a program with a
    // stream cache is muxed from that cache, and the rest are fed by the source. Each path finds
    // the new output through FindDataOut, so it has to be registered by now.
    if (data.compositionMode) {
        OpenCompositionOutput(engine, format);
    } else if (program >= 0 && engine->GetReadThread().FindStreamCache(program) != nullptr) {
        OpenCacheOutput(engine, format, program);
    } else {
        SetupOutputPipeline(engine, format, program, scheme, 1, muxOption);
    }
    return 0;
}

int Setup::AddDataOut(KXPlayerEngine* engine, KXPlayerDataOut* out, int32_t option, int32_t wait,
                      int32_t format, int32_t program) {
    // The output comes from the caller and is used without a null test, so it must exist. It
    // passes to the write thread below.
    KXPlayerProgramRecord* record = engine->GetProgram(program);
    engine->MakeDataOutQueues(record);
    out->SetQueues(record->dataOutCommands.get(), record->dataOutReplies.get());
    if (record->outputRing == nullptr) {
        record->outputRing = NewRing(engine->GetWriteThread().GetWakeEvent(),
                                     engine->GetReadThread().GetWakeEvent(), "output byte ring");
    }
    // Set before the output is added, while the write thread cannot know it yet; that is why no
    // lock is taken here, unlike in the places that change an output already registered.
    out->SetInputBuffer(record->outputRing);
    engine->GetWriteThread().AddDataOut(program, out);
    // A wait puts the command into its data-out state (the command handler did so already).
    (void)wait;
    // Format 0 asks for no pipeline: the output then just drains the ring. The -1 passed on is a
    // scheme value that matches none of the known ones.
    if (format != 0) {
        SetupOutputPipeline(engine, format, program, -1, option, 1);
    }
    return 0;
}

// Picks the wiring from the source's container, held in c, and the wanted format. There are four
// cases: plain pass-through in work mode 3, an MP4 source, the other containers up to 6, and no
// source at all, where the encoder feeds the output. Most paths with a source end by sending the
// read thread message 18, which says where it should write. Paths that send no such message and
// still finish set the read thread's done bit themselves.
void Setup::SetupOutputPipeline(KXPlayerEngine* engine, int32_t format, int32_t program,
                                int32_t scheme, int32_t remux, int32_t muxOption) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerReadThread& read = engine->GetReadThread();
    KXPlayerWriteThread& write = engine->GetWriteThread();
    KXWEvent* readWake = read.GetWakeEvent();
    KXWEvent* writeWake = write.GetWakeEvent();

    KXPlayerProgramRecord* record = engine->FindProgram(program);
    if (record == nullptr) {
        record = engine->GetProgram(program);
    }
    record->flags |= kKXProgramHasOutput;
    // From here on the record's own id is used for lookups and registration, not the argument.
    const int32_t p = record->id;
    // May be null, when no output could be made or none was registered. The steps below test it
    // each time.
    KXPlayerDataOut* out = write.FindDataOut(p);

    // Pass-through: one ring joins the source to the output, with neither demultiplexer nor muxer
    // between them.
    if (data.workMode == 3) {
        if (record->outputRing == nullptr) {
            record->outputRing = NewRing(writeWake, readWake, "output byte ring");
        }
        if (out != nullptr) {
            underWriteLock(engine, [&] { out->SetInputBuffer(record->outputRing); });
        }
        KXPlayerMsg assign;
        KXPlayerMsgInit(&assign, 18, 0, 0, 0, 0);
        KXWByteBuffer payload;
        KXPlayerMsgBeginPayload(&assign, &payload);
        // Message 18 has the same layout wherever it is built here: 1, 0, then the addresses of a
        // ring, a video queue and an audio queue. An address of 0 leaves that target out, so this
        // one names the ring alone.
        KXWByteBufferPutU32BE(1, &payload);
        KXWByteBufferPutU32BE(0, &payload);
        KXWByteBufferPutU64BE(address(record->outputRing), &payload);
        KXWByteBufferPutU64BE(0, &payload);
        KXWByteBufferPutU64BE(0, &payload);
        KXPlayerMsgEndPayload(&assign, &payload);
        SendAssignOutputs(engine, &assign);
        write.SetUnthrottled(1);
        return;
    }

    KXPlayerSourceReader* reader = read.GetSourceReader();
    // Stays -1 when there is no source reader, which selects the talk-out case near the end.
    int32_t c = -1;
    if (reader != nullptr) {
        KXWMutexGuard guard(read.GetLock());
        c = reader->GetMediaType();
    }
    // True when the source delivers container bytes that must still be split into packets; false
    // when it can write packets itself.
    const bool raw = kx_player_input_needs_demux(reader) != 0;
    if (c == 0) {
        data.sourceFormatPending = 1;
    }
    record->formatPending = 0;
    int32_t outFormat = format;
    // Container 1 going to format 1 without remuxing needs no repacking. Setting outFormat to 0
    // keeps a muxer from being made, and setting c to 0 keeps a demultiplexer from being made, so
    // message 18 ends up naming the record's own ring and the bytes go straight to the output.
    if (remux == 0 && c == 1 && format == 1) {
        outFormat = 0;
        data.sourceFormatPending = 0;
        c = 0;
    }
    // The MP4 format and RTSP get no byte ring here, so for them the field may still be null
    // further down.
    if (record->outputRing == nullptr && format != 2 && scheme != 3) {
        record->outputRing = NewRing(writeWake, readWake, "output byte ring");
    }

    // The output-side demultiplexer made here goes to the read thread only once it is wired.
    std::unique_ptr<KXPlayerDemux> madeDemux;
    // One output demultiplexer serves all programs. If the read thread already has it, nothing is
    // made here and wireDemux adds the program to the existing one.
    if (raw && read.GetOutputDemux() == nullptr) {
        if (data.outputRing == nullptr) {
            // This ring belongs to the engine, not to a record: it carries the source's bytes to
            // the shared output demultiplexer.
            data.outputRing = NewRing(nullptr, nullptr, "output ring");
        }
        // A source marked as pre-demultiplexed already supplies packets. Only containers 1 to 6
        // are passed to the maker; for c of 4, for instance, it also receives codec 210.
        if (!data.sourcePreDemuxed && c >= 1 && c <= 6) {
            madeDemux.reset(KXPlayerMakeDemux(c, demuxCodecFor(c)));
            if (madeDemux != nullptr) {
                // Queue-driven like the render-side one: it takes its acknowledgements,
                // program switches and draining stop from the output demux commands.
                madeDemux->Attach(engine->Queue(Q::OutputDemuxCommands),
                                  engine->Queue(Q::OutputDemuxReplies));
            }
        }
    }

    // Held by the local pointer until a step below passes it on, so each early return destroys a
    // muxer that found no owner.
    std::unique_ptr<KXPlayerMux> mux;
    // Tests outFormat, which the pass-through case has set to 0, while the queue test below looks
    // at the format that was asked for.
    if (outFormat == 1 || outFormat == 2 || outFormat == 5) {
        mux.reset(KXPlayerMakeMux(outFormat, muxOption));
    }
    if (format != 0 || scheme == 3) {
        MakeOutputQueues(engine, record, writeWake);
    }
    MBUFFER* video = record->outputVideoPackets;
    MBUFFER* audio = record->outputAudioPackets;

    // The demultiplexer handling shared by MP4 outputs and remuxed byte streams: whether message
    // 42 went to a demultiplexer already present instead of message 18 to the read thread.
    auto wireDemux = [&]() -> bool {
        // The source writes the packets itself, so no demultiplexer is involved. For the record
        // without a program number the reader is given the queues here, under the read lock
        // because it is already in use.
        if (data.sourcePreDemuxed) {
            if (p < 0 && reader != nullptr) {
                KXWMutexGuard guard(read.GetLock());
                reader->SetProgramQueues(video, audio);
            }
            return false;
        }
        // The new demultiplexer is known only to this call, so it is set up without a lock and
        // handed over last. With a program number it gets no queues here; only its program
        // selection is cleared.
        if (madeDemux != nullptr) {
            if (p < 0) {
                madeDemux->SelectProgram(-1);
                madeDemux->SetProgramQueues(-1, video, audio);
            } else {
                madeDemux->ClearProgramSelection();
            }
            madeDemux->SetInput(data.outputRing);
            read.AttachFileDemux(madeDemux.release());
            return false;
        }
        KXPlayerDemux* present = read.GetOutputDemux();
        if (present == nullptr) {
            return false;
        }
        // This demultiplexer may be running on the read thread, so the direct calls are made under
        // that thread's lock.
        if (p < 0) {
            KXWMutexGuard guard(read.GetLock());
            present->SelectProgram(-1);
            present->SetProgramQueues(-1, video, audio);
            return false;
        }
        // For a numbered program the queues travel as a command that the running demultiplexer
        // takes from its own queue. Returning true tells the caller that the read thread needs no
        // new assignment.
        KXPlayerMsg attach;
        KXPlayerMsgInit(&attach, 42, 0, p, 1, 0);
        KXWByteBuffer payload;
        KXPlayerMsgBeginPayload(&attach, &payload);
        KXWByteBufferPutU64BE(address(video), &payload);
        KXWByteBufferPutU64BE(address(audio), &payload);
        KXPlayerMsgEndPayload(&attach, &payload);
        PutFresh(engine->Queue(Q::OutputDemuxCommands), attach);
        return true;
    };
    // Passes ownership of the muxer to the output. Without an output the muxer stays in the local
    // pointer and is destroyed on return. A second call does nothing, since the pointer is null by
    // then.
    auto giveMuxToOut = [&]() {
        if (out != nullptr && mux != nullptr) {
            underWriteLock(engine, [&] { out->SetMux(mux.release()); });
        }
    };
    // Must run before giveMuxToOut or addStandaloneMux: both empty the local pointer, and after
    // them this would silently wire nothing.
    auto wireMuxInputs = [&]() {
        if (mux != nullptr) {
            mux->SetOutputBuffer(record->outputRing);
            mux->SetInputQueues(video, audio);
        }
    };
    // A muxer added to the write thread by itself gets command and reply queues of its own. They
    // are made on the record first, so that program information can be sent to the muxer without
    // an output.
    auto addStandaloneMux = [&]() {
        if (mux != nullptr) {
            engine->MakeMuxerQueues(record);
            mux->SetQueues(record->muxerCommands.get(), record->muxerReplies.get());
            write.AddMux(p, mux.release());
        }
    };

    if (c == 2) {
        // An MP4 source: its demultiplexer writes the program's packets itself.
        KXPlayerDemux* demux = madeDemux.get();
        // Without a newly made demultiplexer the source reader's own is used. If there is none
        // either, nothing can supply packets and the setup ends here.
        if (demux == nullptr && reader != nullptr) {
            KXWMutexGuard guard(read.GetLock());
            demux = reader->GetDemux();
        }
        if (demux == nullptr) {
            return;
        }
        // Remembered for the whole engine: later calls then make no second output demultiplexer
        // and let the source fill the queues.
        data.sourcePreDemuxed = 1;
        if (data.outputRing == nullptr) {
            data.outputRing = NewRing(nullptr, nullptr, "output ring");
        }
        {
            // Ring and demultiplexer are changed under one hold of the read lock, so a pass of the
            // read thread does not see the one without the other.
            KXWMutexGuard guard(read.GetLock());
            demux->SetInput(data.outputRing);
            if (reader != nullptr) {
                // A new demultiplexer is released to the reader here; otherwise the reader is
                // given back the one it already had.
                reader->AttachDemux(madeDemux != nullptr ? madeDemux.release() : demux);
            }
        }
        KXPlayerMsg assign;
        KXPlayerMsgInit(&assign, 18, 0, 0, 4, 0);
        KXWByteBuffer payload;
        KXPlayerMsgBeginPayload(&assign, &payload);
        KXWByteBufferPutU32BE(1, &payload);
        KXWByteBufferPutU32BE(0, &payload);
        // Names the shared ring and no queues: the demultiplexer attached above reads that ring
        // and fills the packet queues.
        KXWByteBufferPutU64BE(address(data.outputRing), &payload);
        KXWByteBufferPutU64BE(0, &payload);
        KXWByteBufferPutU64BE(0, &payload);
        KXPlayerMsgEndPayload(&assign, &payload);
        SendAssignOutputs(engine, &assign);
        if (format == 1) {
            wireMuxInputs();
            if (out != nullptr) {
                underWriteLock(engine, [&] { out->SetInputBuffer(record->outputRing); });
                // The file's index packet holds the duration and start time that only the
                // muxer knows: the output drives it, as it drives a transport stream's remux.
                giveMuxToOut();
            } else {
                addStandaloneMux();
            }
        } else if (format == 2) {
            // The codecs are not settled yet, so the record is marked as waiting. The muxer is
            // wired to the packet queues for now; SetupTranscode replaces those inputs if streams
            // have to be encoded.
            record->formatPending = 1;
            write.SetUnthrottled(1);
            wireMuxInputs();
            giveMuxToOut();
        }
        return;
    }

    if (c >= 0 && c <= 6) {
        bool attachSent = false;
        // The default target is the program's own ring, which is right when bytes pass unchanged.
        // The branches below replace it whenever a muxer has to be fed.
        uint64_t ring = address(record->outputRing);
        uint64_t ringVideo = 0;
        uint64_t ringAudio = 0;
        // When true, the source's bytes go to the shared ring and the demultiplexer turns them
        // into packets. When false, the source is told to write packets straight into the two
        // queues, and the ring address is 0.
        const bool demuxFeeds = raw && !data.sourcePreDemuxed;
        if (format == 2) {
            attachSent = wireDemux();
            if (demuxFeeds) {
                ring = address(data.outputRing);
            } else {
                ring = 0;
                ringVideo = address(video);
                ringAudio = address(audio);
            }
            record->formatPending = 1;
            write.SetUnthrottled(1);
            // The muxer goes out without input queues here. SetupTranscode sets them, whether it
            // finds that the streams can be copied or that they must be encoded.
            giveMuxToOut();
        } else if (format == 1 || format == 5) {
            if (remux != 0) {
                if (raw) {
                    attachSent = wireDemux();
                }
                // An output format that names codecs of its own ("compatible" exports) has the
                // stream information decide between copying and the encode pipeline, as for MP4.
                if (format == 1 &&
                    (record->targetVideoCodec >= 0 || record->targetAudioCodec >= 0)) {
                    record->formatPending = 1;
                }
                if (demuxFeeds) {
                    ring = address(data.outputRing);
                } else {
                    ring = 0;
                    ringVideo = address(video);
                    ringAudio = address(audio);
                }
                wireMuxInputs();
                // Has to be taken before giveMuxToOut empties the pointer. The cast gives null
                // both for no muxer and for another kind of muxer.
                auto* ts = dynamic_cast<KXPlayerMuxMPEGTS*>(mux.get());
                if (data.unthrottledRead && c == 1 && demuxFeeds && record->formatPending == 0 &&
                    ts != nullptr) {
                    // A stored transport stream copied as fast as it can be read: the output
                    // side keeps pace with the reader, and the muxer interleaves by time alone
                    // (the demultiplexer that fills its queues stops only on a full queue).
                    ts->SetWaitForBoth(1);
                    write.SetUnthrottled(1);
                }
                giveMuxToOut();
            }
            // Also reached without remuxing, where the output drains the ring that the source
            // fills directly.
            if (out != nullptr) {
                underWriteLock(engine, [&] { out->SetInputBuffer(record->outputRing); });
            }
        }
        // The demultiplexer was already running and has been told about the program by message 42,
        // so the source needs no new target. No reply to message 18 will come, which is why the
        // read bit is set here. The stream information goes to the standalone muxer if there is
        // one and to the output otherwise.
        if (attachSent) {
            KXPlayerMsg info;
            BuildProgramStreamInfo(engine, p, &info);
            PutFresh(write.FindMux(p) != nullptr ? record->muxerCommands.get()
                                                 : record->dataOutCommands.get(),
                     info);
            SetDone(engine, kKXWorkerRead);
            return;
        }
        KXPlayerMsg assign;
        KXPlayerMsgInit(&assign, 18, 0, 0, 2, 0);
        KXWByteBuffer payload;
        KXPlayerMsgBeginPayload(&assign, &payload);
        KXWByteBufferPutU32BE(1, &payload);
        KXWByteBufferPutU32BE(0, &payload);
        // Either the ring is set or the two queue addresses are, as chosen above; for format 0 it
        // is the record's own ring.
        KXWByteBufferPutU64BE(ring, &payload);
        KXWByteBufferPutU64BE(ringVideo, &payload);
        KXWByteBufferPutU64BE(ringAudio, &payload);
        KXPlayerMsgEndPayload(&assign, &payload);
        SendAssignOutputs(engine, &assign);
        if (!raw) {
            AnnounceProgram(engine, p);
        }
        return;
    }

    if (c == -1) {
        // No source: the encoder pipeline feeds the output (talk-out).
        KXPlayerTranscodeThread& transcode = engine->GetTranscodeThread();
        // An encoder that is already attached is left as it is, including the queues it writes to.
        if (transcode.GetEncoder() == nullptr) {
            KXPlayerEncodePipeline* pipeline = KXPlayerMakeEncodePipeline();
            if (pipeline != nullptr) {
                pipeline->SetQueues(engine->Queue(Q::EncoderCommands),
                                    engine->Queue(Q::EncoderReplies));
                pipeline->SetOutputQueues(video, audio);
                if (video != nullptr) {
                    // MakeOutputQueues tied the pop event to the read thread, but here the encoder
                    // is the producer, so the transcode thread must be the one woken when room
                    // appears.
                    MBUFFERSetPopEvent(transcode.GetWakeEvent(), video);
                }
                if (audio != nullptr) {
                    MBUFFERSetPopEvent(transcode.GetWakeEvent(), audio);
                }
                transcode.AttachEncoder(pipeline);
            }
        }
        if (scheme != 3) {
            if (mux != nullptr) {
                wireMuxInputs();
                // For these formats the muxer runs by itself on the write thread and the output
                // only drains the ring. An MP4 muxer is driven by the output instead.
                if (outFormat == 1 || outFormat == 5) {
                    addStandaloneMux();
                } else {
                    giveMuxToOut();
                }
                if (out != nullptr) {
                    underWriteLock(engine, [&] { out->SetInputBuffer(record->outputRing); });
                }
                // There is no source and so no reply from the read thread; the bit is set here to
                // keep the start from waiting for it.
                SetDone(engine, kKXWorkerRead);
                return;
            }
            // No muxer was made. A file output goes on below and takes the packets directly, as
            // RTSP does; other schemes have nothing more to wire.
            if (scheme != 0) {
                SetDone(engine, kKXWorkerRead);
                return;
            }
        }
        if (out != nullptr) {
            underWriteLock(engine, [&] { out->SetBuffers(video, audio); });
        }
        SetDone(engine, kKXWorkerRead);
    }
    // Containers above 6 are not set up; what was made for them is let go here.
}

// ---- Transcoding ----

int Setup::SetupTranscode(KXPlayerEngine* engine, int32_t program, int32_t videoTarget,
                          int32_t audioTarget) {
    // The muxer must already be in place, by itself or inside the output, because this function
    // only redirects its inputs. Otherwise it returns -1 and changes nothing.
    KXPlayerMux* mux = ProgramMux(engine, program);
    if (mux == nullptr) {
        return -1;
    }
    KXPlayerProgramRecord* record = engine->GetProgram(program);
    const bool sameVideo = record->inputVideoCodec == videoTarget;
    const bool audioSelected = AudioSelected(engine, program);
    MBUFFER* outVideo = record->outputVideoPackets;
    MBUFFER* outAudio = record->outputAudioPackets;
    // Nothing to encode: the muxer reads the source's packets directly. Sound that is not selected
    // counts as matching, so a differing sound codec in an unselected program does not start the
    // encoder.
    if (sameVideo && (audioTarget == record->inputAudioCodec || !audioSelected)) {
        underWriteLock(engine, [&] { mux->SetInputQueues(outVideo, outAudio); });
        return 0;
    }
    KXPlayerTranscodeThread& transcode = engine->GetTranscodeThread();
    KXWEvent* transcodeWake = transcode.GetWakeEvent();
    KXWEvent* writeWake = engine->GetWriteThread().GetWakeEvent();
    KXWEvent* readWake = engine->GetReadThread().GetWakeEvent();
    // An input codec of -1 stands for a stream that is not there. It differs from the target too,
    // but must not get queues or be counted as transcoded.
    const bool videoTranscoded = record->inputVideoCodec != -1 && !sameVideo;
    const bool audioTranscoded =
        audioSelected && record->inputAudioCodec != -1 && record->inputAudioCodec != audioTarget;
    if (videoTranscoded) {
        if (record->encodedVideoPackets == nullptr) {
            // The encoder fills this queue and the muxer drains it, so commits wake the write
            // thread and pops wake the transcode thread.
            record->encodedVideoPackets =
                NewPacketQueue(kVideoPacketBytes, writeWake, transcodeWake, "encoded video queue");
        }
        if (record->transcodeVideoFrames == nullptr) {
            record->transcodeVideoFrames =
                NewFrameQueue(kVideoFrameSlots, "transcode video frame queue");
        }
        if (outVideo != nullptr) {
            // The decoder now drains this queue instead of the muxer. Left on the write thread's
            // event, new packets would wake a thread that no longer reads them.
            MBUFFERSetCommitEvent(transcodeWake, outVideo);
            MBUFFERSetPopEvent(readWake, outVideo);
        }
    }
    if (audioTranscoded) {
        if (record->encodedAudioPackets == nullptr) {
            record->encodedAudioPackets =
                NewPacketQueue(kAudioPacketBytes, writeWake, transcodeWake, "encoded audio queue");
        }
        if (record->transcodeAudioFrames == nullptr) {
            record->transcodeAudioFrames =
                NewFrameQueue(kAudioFrameSlots, "transcode audio frame queue");
        }
        if (outAudio != nullptr) {
            MBUFFERSetCommitEvent(transcodeWake, outAudio);
            MBUFFERSetPopEvent(readWake, outAudio);
        }
    }

    KXPlayerRenderEngine* render = transcode.GetRenderEngine();
    bool renderMade = false;
    if (render == nullptr) {
        render = KXPlayerMakeRenderEngine();
        renderMade = render != nullptr;
    }
    if (render != nullptr) {
        // Done for an existing render engine as well, so that a further program is added to it;
        // only a new one is attached, after its wiring.
        render->SetCommandQueues(engine->Queue(Q::TranscodeRenderCommands),
                                 engine->Queue(Q::TranscodeRenderReplies));
        // Sound that is copied reaches the muxer straight from its packet queue: a second reader
        // of that queue (the queues have one consumer) would take frames from the muxer.
        render->SetProgramPacketQueues(program, videoTranscoded ? outVideo : nullptr,
                                       audioTranscoded ? outAudio : nullptr);
        // For a stream that is copied the frame queue is null, unless an earlier call on this
        // record made one.
        render->SetProgramFrameQueues(program, record->transcodeVideoFrames,
                                      record->transcodeAudioFrames);
        engine->Queue(Q::TranscodeRenderCommands)->SetEvents(transcodeWake, nullptr);
        if (renderMade) {
            transcode.AttachRenderEngine(render);
        }
    }
    KXPlayerEncodePipeline* pipeline = transcode.GetEncoder();
    bool pipelineMade = false;
    if (pipeline == nullptr) {
        pipeline = KXPlayerMakeEncodePipeline();
        pipelineMade = pipeline != nullptr;
    }
    if (pipeline != nullptr) {
        pipeline->SetQueues(engine->Queue(Q::EncoderCommands), engine->Queue(Q::EncoderReplies));
        // Mind the order of the arguments: the input queues are passed sound first, the output
        // queues on the next line picture first.
        pipeline->SetInputQueues(record->transcodeAudioFrames, record->transcodeVideoFrames);
        pipeline->SetOutputQueues(record->encodedVideoPackets, record->encodedAudioPackets);
        engine->Queue(Q::EncoderCommands)->SetEvents(transcodeWake, nullptr);
        if (pipelineMade) {
            transcode.AttachEncoder(pipeline);
        }
        transcode.SetUnthrottled(1);
    }
    // The muxer may already be stepping, so its inputs and timing switches change together under
    // the write lock. Each stream is chosen by itself: with only the picture encoded, the muxer
    // reads the encoded video queue and the source's own audio queue.
    underWriteLock(engine, [&] {
        mux->SetInputQueues(videoTranscoded ? record->encodedVideoPackets : outVideo,
                            audioTranscoded ? record->encodedAudioPackets : outAudio);
        if (auto* ts = dynamic_cast<KXPlayerMuxMPEGTS*>(mux)) {
            // The encoder stops on limits of its own, not on the demultiplexer's full queue.
            ts->SetWaitForBoth(0);
            // The first encoded picture comes seconds after the sound of its time: the sound
            // waits for it in the muxer instead of being dropped on the way.
            ts->SetHoldSound(videoTranscoded ? 1 : 0);
        }
    });

    // One message starts both the render engine and the encode pipeline. The payload is the same
    // for both; only the sequence number is renewed before each send.
    KXPlayerMsg start;
    KXPlayerMsgInit(&start, 3, 0, 0, 0, 0);
    KXWByteBuffer payload;
    KXPlayerMsgBeginPayload(&start, &payload);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(-1), &payload);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(-1), &payload);
    KXWByteBufferPutU32BE(0xFFFFFFFFu, &payload);
    KXWByteBufferPutU32BE(1, &payload);
    KXWByteBufferPutU32BE(1, &payload);
    KXPlayerMsgEndPayload(&start, &payload);
    if (render != nullptr) {
        // As in SendAssignOutputs, the pending slot is filled before the message is queued, so an
        // early reply finds its entry. The two receivers have slots and numbers of their own, so
        // their replies cannot be mixed up.
        start.arg = static_cast<uint32_t>(KXPlayerNextSequence());
        engine->Pending(KXPlayerPendingSlot::TranscodeRender) = {static_cast<int32_t>(start.arg),
                                                                 3};
        engine->Queue(Q::TranscodeRenderCommands)->Put(&start);
    }
    if (pipeline != nullptr) {
        start.arg = static_cast<uint32_t>(KXPlayerNextSequence());
        engine->Pending(KXPlayerPendingSlot::Encoder) = {static_cast<int32_t>(start.arg), 3};
        engine->Queue(Q::EncoderCommands)->Put(&start);
    }
    return 0;
}

// ---- Stream caches (keep-caches mode) ----

void Setup::CreateStreamCache(KXPlayerEngine* engine, int32_t program) {
    KXPlayerReadThread& read = engine->GetReadThread();
    KXPlayerProgramRecord* record = engine->FindProgram(program);
    // A cache is made only in keep-caches mode, for a numbered program that has a record, and once
    // per program; in the other cases the call does nothing.
    if (!engine->Data().keepCaches || program < 0 || record == nullptr ||
        read.FindStreamCache(program) != nullptr) {
        return;
    }
    KXPlayerStreamCache* cache = KXPlayerMakeStreamCache();
    if (cache == nullptr) {
        return;
    }
    cache->SetProgram(program);
    cache->SetEnabled(1);
    cache->SetFollowRender(1);
    cache->SetPtsDelegate(engine);
    // The codecs are those of the render side. For a program whose sound is not selected, -1 tells
    // the cache that there is no sound.
    cache->SetCodecs(record->renderVideoCodec,
                     AudioSelected(engine, program) ? record->renderAudioCodec : -1);
    MakeOutputQueues(engine, record, engine->GetWriteThread().GetWakeEvent());
    cache->SetSources(record->outputVideoPackets, record->outputAudioPackets);
    read.AddStreamCache(program, cache);
    // Once added, the cache belongs to the read thread, so feeding is started under that thread's
    // lock and only after its sources are set.
    KXWMutexGuard guard(read.GetLock());
    cache->StartFeeding();
}

void Setup::CreateOutputDemux(KXPlayerEngine* engine, int32_t container) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerReadThread& read = engine->GetReadThread();
    // Does nothing when an output demultiplexer exists, when the source needs none or already
    // supplies packets, or for containers other than 1 and 5.
    if (read.GetOutputDemux() != nullptr || !read.SourceNeedsDemux() ||
        (container != 1 && container != 5) || data.sourcePreDemuxed) {
        return;
    }
    if (data.outputRing == nullptr) {
        data.outputRing = NewRing(nullptr, nullptr, "output ring");
    }
    KXPlayerDemux* demux = KXPlayerMakeDemux(container, -1);
    if (demux == nullptr) {
        return;
    }
    // Queue-driven: a standalone demultiplexer would leave its commands (acknowledgements,
    // program switches, the draining stop) unread.
    demux->Attach(engine->Queue(Q::OutputDemuxCommands), engine->Queue(Q::OutputDemuxReplies));
    // The input is set before the read thread receives the demultiplexer, so its first pass
    // already has a ring to read. Queues for single programs are added later by
    // AttachOutputDemuxQueues.
    demux->SetInput(data.outputRing);
    read.AttachFileDemux(demux);
}

void Setup::AttachOutputDemuxQueues(KXPlayerEngine* engine, int32_t program) {
    KXPlayerReadThread& read = engine->GetReadThread();
    KXPlayerDemux* demux = read.GetOutputDemux();
    KXPlayerProgramRecord* record = program >= 0 ? engine->FindProgram(program) : nullptr;
    if (demux == nullptr || record == nullptr) {
        return;
    }
    // The queues are made before the read lock is taken; the lock is needed only for the call on a
    // demultiplexer that may be running.
    MakeOutputQueues(engine, record, engine->GetWriteThread().GetWakeEvent());
    KXWMutexGuard guard(read.GetLock());
    demux->SetProgramQueues(program, record->outputVideoPackets, record->outputAudioPackets);
}

void Setup::OpenCacheOutput(KXPlayerEngine* engine, int32_t format, int32_t program) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerWriteThread& write = engine->GetWriteThread();
    KXPlayerProgramRecord* record = engine->GetProgram(program);
    record->flags |= kKXProgramHasOutput;
    KXPlayerStreamCache* cache = engine->GetReadThread().FindStreamCache(program);
    if (cache == nullptr) {
        return;
    }
    // If no output is registered, the muxer stays in this pointer and is destroyed on return.
    std::unique_ptr<KXPlayerMux> mux;
    if (format == 1 || format == 2) {
        mux.reset(KXPlayerMakeMux(format, 1));
    }
    if (record->outputRing == nullptr) {
        record->outputRing = NewRing(write.GetWakeEvent(), engine->GetReadThread().GetWakeEvent(),
                                     "output byte ring");
    }
    MakeOutputQueues(engine, record, write.GetWakeEvent());
    if (mux != nullptr) {
        // The muxer is linked to the program's cache as well as to the packet queues from which
        // the cache is fed.
        mux->SetStreamCache(cache);
        mux->SetOutputBuffer(record->outputRing);
        mux->SetInputQueues(record->outputVideoPackets, record->outputAudioPackets);
        mux->SetSpeed(data.speedNumerator, data.speedDenominator);
    }
    KXPlayerDataOut* out = write.FindDataOut(program);
    if (out != nullptr) {
        // The ring goes in before the muxer, so a write pass that falls between the two locked
        // steps finds an output with a ring and no muxer yet, not a muxer on an output without a
        // ring.
        underWriteLock(engine, [&] { out->SetInputBuffer(record->outputRing); });
        if (mux != nullptr) {
            underWriteLock(engine, [&] { out->SetMux(mux.release()); });
        }
    }
    KXPlayerMsg info;
    BuildProgramStreamInfo(engine, program, &info);
    PutFresh(record->dataOutCommands.get(), info);
    // The source goes on feeding the cache as before and gets no new assignment, so the read bit
    // is set here instead of by a reply.
    SetDone(engine, kKXWorkerRead);
}

// ---- Closing ----

void Setup::CloseOutputs(KXPlayerEngine* engine, int32_t program) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerReadThread& read = engine->GetReadThread();
    KXPlayerWriteThread& write = engine->GetWriteThread();
    KXPlayerTranscodeThread& transcode = engine->GetTranscodeThread();
    // Decides how much goes: with the last output the shared output side and the write thread go
    // too, otherwise only this program's part.
    const bool last = program == -1 || KXPlayerEngineCommands::IsOnlyOutputProgram(engine, program);
    // What reads the transcode queues goes first, before the queues are freed below.
    if (last) {
        transcode.DetachRenderEngine();
        transcode.DetachEncoder();
    }
    // The ids are collected first because the final loop erases records, which would invalidate an
    // iterator over the same map. In composition mode all records are included, whatever program
    // was given.
    std::vector<int32_t> ids;
    for (const auto& entry : engine->Programs()) {
        if (data.compositionMode || program == -1 || entry.first == program) {
            ids.push_back(entry.first);
        }
    }
    // The write thread lets go of the outputs and muxers before the queues and rings they read
    // are freed below.
    for (int32_t id : ids) {
        write.RemoveDataOut(id);
        write.RemoveMux(id);
    }
    // With caches kept the packet queues must survive, since the caches are fed from them.
    if (!data.keepCaches) {
        if (last) {
            ReleaseOutputSide(engine);
        } else if (KXPlayerProgramRecord* record = engine->FindProgram(program)) {
            if (KXPlayerDemux* demux = read.GetOutputDemux()) {
                // The shared demultiplexer runs on for the other programs, so it has to drop this
                // program's queues, under the read lock, before they are freed.
                KXWMutexGuard guard(read.GetLock());
                demux->SetProgramQueues(program, nullptr, nullptr);
            }
            FreeOutputQueues(engine, record);
        }
    }
    for (int32_t id : ids) {
        KXPlayerProgramRecord* record = engine->Programs().at(id).get();
        // Null as well when ReleaseOutputSide above has already removed the caches.
        KXPlayerStreamCache* cache = id >= 0 ? read.FindStreamCache(id) : nullptr;
        if (data.keepCaches) {
            // The queues live on without the output, so they are cut off from the wake events they
            // were made with.
            for (MBUFFER* queue : {record->outputVideoPackets, record->outputAudioPackets}) {
                if (queue != nullptr) {
                    MBUFFERSetCommitEvent(nullptr, queue);
                    MBUFFERSetPopEvent(nullptr, queue);
                }
            }
            if (cache != nullptr) {
                KXWMutexGuard guard(read.GetLock());
                cache->SetCaching(0);
            }
        }
        ReleaseOutputResources(engine, record);
        // A record whose streams are known is still needed after its output has gone, so it merely
        // loses the output flag. A record that existed for the output alone is erased.
        if (record->flags & kKXProgramStreamsKnown) {
            record->flags &= ~kKXProgramHasOutput;
        } else {
            // The record goes: so do the cache fed from its queues and the queues themselves.
            if (cache != nullptr) {
                read.RemoveStreamCache(id);
            }
            FreeOutputQueues(engine, record);
            engine->EraseProgram(id);
        }
    }
    // The thread is stopped after the outputs and muxers have been removed from it, and Join waits
    // until it has really ended before the engine is marked as having no started outputs.
    if (last) {
        write.Stop();
        write.Join();
        data.outputsStarted = 0;
    }
}

// An output opened before its program number was known is kept under -1. Once the number is known,
// the write thread moves its own entry first; if it moved nothing, the records are left alone too.
void Setup::AssignPendingOutput(KXPlayerEngine* engine, int32_t program) {
    if (program < 0 || engine->GetWriteThread().AssignPending(program) == 0) {
        return;
    }
    auto it = engine->Programs().find(-1);
    if (it == engine->Programs().end()) {
        return;
    }
    KXPlayerProgramRecord* from = it->second.get();
    KXPlayerProgramRecord* to = engine->GetProgram(program);
    // Each part moves only where the program has none of its own: what the program already has
    // was made for it and stays wired where it is.
    auto take = [](auto& target, auto& source) {
        // Moving a plain pointer only copies it, so the source must be cleared explicitly.
        // Otherwise both records would own the same queue and both would free it.
        if (!target && source) {
            target = std::move(source);
            source = {};
        }
    };
    take(to->outputVideoPackets, from->outputVideoPackets);
    take(to->outputAudioPackets, from->outputAudioPackets);
    take(to->encodedVideoPackets, from->encodedVideoPackets);
    take(to->encodedAudioPackets, from->encodedAudioPackets);
    take(to->outputRing, from->outputRing);
    take(to->transcodeVideoFrames, from->transcodeVideoFrames);
    take(to->transcodeAudioFrames, from->transcodeAudioFrames);
    // The queue pair moves together with its pending request and acknowledged number, so a reply
    // still under way is matched on the new record. The old record is reset and no longer waits
    // for it.
    if (to->muxerCommands == nullptr && from->muxerCommands != nullptr) {
        to->muxerCommands = std::move(from->muxerCommands);
        to->muxerReplies = std::move(from->muxerReplies);
        to->muxerPending = from->muxerPending;
        to->muxerAcknowledged = from->muxerAcknowledged;
        from->muxerPending = KXPlayerPendingRequest();
        from->muxerAcknowledged = 0;
    }
    if (to->dataOutCommands == nullptr && from->dataOutCommands != nullptr) {
        to->dataOutCommands = std::move(from->dataOutCommands);
        to->dataOutReplies = std::move(from->dataOutReplies);
        to->dataOutPending = from->dataOutPending;
        to->dataOutAcknowledged = from->dataOutAcknowledged;
        from->dataOutPending = KXPlayerPendingRequest();
        from->dataOutAcknowledged = 0;
    }
    // Stream information without a program section left the codecs with the first record.
    if (to->inputAudioCodec == -1 && to->inputVideoCodec == -1) {
        to->inputAudioCodec = from->inputAudioCodec;
        to->inputVideoCodec = from->inputVideoCodec;
    }
    if (to->targetAudioCodec == -1) {
        to->targetAudioCodec = from->targetAudioCodec;
    }
    if (to->targetVideoCodec == -1) {
        to->targetVideoCodec = from->targetVideoCodec;
    }
    to->formatPending |= from->formatPending;
    from->formatPending = 0;
    to->flags |= from->flags & kKXProgramHasOutput;
    from->flags &= ~kKXProgramHasOutput;
    // Something can stay behind when the program already had a part of its own. The first record
    // then has to live on as the owner of what is left.
    const bool left = from->outputVideoPackets != nullptr || from->outputAudioPackets != nullptr ||
                      from->outputRing != nullptr || from->dataOutCommands != nullptr ||
                      from->muxerCommands != nullptr || from->encodedVideoPackets != nullptr ||
                      from->encodedAudioPackets != nullptr;
    // The render side may use the same record, so it is erased only if that side has nothing in it
    // either.
    if (!left && !(from->flags & kKXProgramStreamsKnown) && from->renderVideoPackets == nullptr &&
        from->renderAudioPackets == nullptr && from->renderVideoFrames == nullptr &&
        from->renderAudioFrames == nullptr) {
        engine->EraseProgram(-1);
    }
}

void Setup::ReleaseOutputSide(KXPlayerEngine* engine) {
    KXPlayerReadThread& read = engine->GetReadThread();
    // The demultiplexer and the caches go first because they use the ring and the packet queues
    // freed after them. This clears the queues of all programs, not of one.
    read.DetachFileDemux();
    read.RemoveAllStreamCaches();
    read.ForgetRing(engine->Data().outputRing);
    FreeRing(&engine->Data().outputRing);
    for (const auto& entry : engine->Programs()) {
        FreeOutputQueues(engine, entry.second.get());
    }
}

// Frees what lies behind the packet queues: encoded packets, byte ring, transcode frames and
// command queues. The output packet queues are not included, so callers that erase a record call
// FreeOutputQueues as well. CloseOutputs removes the output and the muxer from the write thread
// before coming here.
void Setup::ReleaseOutputResources(KXPlayerEngine* engine, KXPlayerProgramRecord* record) {
    FreePacketQueue(&record->encodedVideoPackets);
    FreePacketQueue(&record->encodedAudioPackets);
    // A source may write the program's bytes straight into this ring.
    engine->GetReadThread().ForgetRing(record->outputRing);
    FreeRing(&record->outputRing);
    FreeFrameQueue(&record->transcodeVideoFrames);
    FreeFrameQueue(&record->transcodeAudioFrames);
    record->muxerCommands.reset();
    record->muxerReplies.reset();
    record->dataOutCommands.reset();
    record->dataOutReplies.reset();
}

void Setup::ResetPrograms(KXPlayerEngine* engine) {
    KXPlayerEngineData& data = engine->Data();
    engine->GetReadThread().DetachStreamDemux();
    // Has to be tested before keepCaches is cleared further down. In this mode CloseOutputs leaves
    // the demultiplexer, caches and queues in place, so they are released here.
    if (data.keepCaches) {
        ReleaseOutputSide(engine);
    }
    std::vector<int32_t> erased;
    for (const auto& entry : engine->Programs()) {
        KXPlayerProgramRecord* record = entry.second.get();
        FreeRenderQueues(engine, record);
        if (record->flags & kKXProgramHasOutput) {
            // Assigning the flag instead of masking drops all others, including the one for known
            // streams. The output is kept open while its source is forgotten.
            record->flags = kKXProgramHasOutput;
        } else {
            record->runState = 0;
            // Erased in a second loop, because removing a record here would invalidate the
            // iteration.
            erased.push_back(entry.first);
        }
    }
    for (int32_t id : erased) {
        KXPlayerProgramRecord* record = engine->Programs().at(id).get();
        // Nothing else frees these once the record is gone.
        FreeOutputQueues(engine, record);
        ReleaseOutputResources(engine, record);
        engine->EraseProgram(id);
    }
    // With a restart pending, the end table must outlast the reset, so it is cleared only without
    // one.
    if (!data.restartPending) {
        for (KXPlayerEndEntry& entry : data.endTable) {
            entry = KXPlayerEndEntry();
        }
    }
    data.positionChangeClock = 0;
    data.reportedPosition = 0;
    data.segmentMode = 0;
    // The read thread drops both rings before they are freed, as it may still be writing to them.
    engine->GetReadThread().ForgetRing(data.renderRing);
    engine->GetReadThread().ForgetRing(data.secondRenderRing);
    FreeRing(&data.renderRing);
    FreeRing(&data.secondRenderRing);
    data.keepCaches = 0;
    data.workMode = 0;
    m_compositionReported.clear();
}

// ---- Composition ----

void Setup::OpenCompositionOutput(KXPlayerEngine* engine, int32_t format) {
    KXPlayerWriteThread& write = engine->GetWriteThread();
    KXPlayerTranscodeThread& transcode = engine->GetTranscodeThread();
    KXPlayerProgramRecord* record = engine->GetProgram(0);
    // The ring may be left from an earlier call and is then used again.
    if (record->outputRing == nullptr) {
        record->outputRing = NewRing(write.GetWakeEvent(), engine->GetReadThread().GetWakeEvent(),
                                     "output byte ring");
    }
    KXPlayerDataOut* out = write.FindDataOut(0);
    if (out != nullptr) {
        underWriteLock(engine, [&] { out->SetInputBuffer(record->outputRing); });
    }
    if (format == 1 || format == 2) {
        KXPlayerMux* mux = KXPlayerMakeMux(format, 1);
        if (mux != nullptr) {
            // Gets no input queues at this point; only the byte ring on its output side is wired.
            mux->SetOutputBuffer(record->outputRing);
            if (out != nullptr) {
                underWriteLock(engine, [&] { out->SetMux(mux); });
            } else {
                // A plain pointer is used here, so without an output to own the muxer it must be
                // deleted by hand.
                delete mux;
            }
        }
    }
    // A render engine that is already attached is left untouched, so the stitcher is set up only
    // together with a new one.
    if (transcode.GetRenderEngine() == nullptr) {
        KXPlayerRenderEngine* render = KXPlayerMakeRenderEngine();
        if (render != nullptr) {
            render->SetCommandQueues(engine->Queue(Q::TranscodeRenderCommands),
                                     engine->Queue(Q::TranscodeRenderReplies));
            if (record->transcodeVideoFrames == nullptr) {
                record->transcodeVideoFrames =
                    NewFrameQueue(kVideoFrameSlots, "transcode video frame queue");
            }
            // The program count comes from SetCompositionMode, which therefore has to run first.
            // The stitched pictures go into program 0's frame queue.
            render->AttachStitcher(engine->Data().compositionProgramCount,
                                   record->transcodeVideoFrames);
            engine->Queue(Q::TranscodeRenderCommands)->SetEvents(transcode.GetWakeEvent(), nullptr);
            transcode.AttachRenderEngine(render);
        }
    }
    // No assignment is sent to the read thread on this path, so its done bit is set directly.
    SetDone(engine, kKXWorkerRead);
}
