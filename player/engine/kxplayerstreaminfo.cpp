/*
 * Turns two announcements of the source, its stream information (message 14) and its program lists
 * (message 15), into queues, rings and demultiplexers, and passes the news on to the threads that
 * work with them. The output side and the render side handle the messages separately and meet in
 * the per-program records and the engine data. Stream information normally comes first, because
 * its codecs decide which queues a program list leads to. In composition mode a third path
 * collects the programs and starts one encoder when enough have reported. Queues are swapped in a
 * demultiplexer or reader under the read thread's lock.
 */
#include <cstdint>
#include <vector>

#include "player/codec/kxplayerdemux.h"
#include "player/codec/kxplayerdemuxmpegts.h"
#include "player/codec/kxplayerencodepipeline.h"
#include "player/codec/kxplayermux.h"
#include "player/engine/kxplayerengine.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayeroutputsetup.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/engine/kxplayerstreamcache.h"
#include "player/io/kxplayerdataout.h"
#include "player/io/kxplayersourcereader.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

using Q = KXPlayerEngineQueue;
using Setup = KXPlayerEngineOutputSetup;

constexpr uint32_t kStreamInfo = 14;
constexpr int kLogModule = 5;
constexpr uint32_t kProgramList = 15;
constexpr uint32_t kAssignOutputs = 18;
// Sections of a stream information that the render engine wants, and those the player wants.
constexpr int32_t kRenderSections = 0x126;
// The bits are those ReadStreamInfo tests. 0x126 is codecs (0x02), picture size (0x04), audio
// format (0x20) and first video time (0x100). 0x11c is picture size, presence (0x08), duration
// (0x10) and first video time, so a message with codecs alone reaches the render engine but not
// the player.
constexpr int32_t kPlayerSections = 0x11c;
// The reader's source sends the composition's queues with this command.
constexpr uint32_t kCompositionQueues = 0x011e0055;

// Objects travel in messages as 8-byte numbers, and null travels as 0. The message only carries
// the address, so the object has to stay alive until the receiver has dropped it.
uint64_t address(const void* object) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// Codec ids are signed but travel unsigned: 0xFFFFFFFF comes back as -1, the value for a stream
// that is not present.
int32_t s32(uint32_t value) {
    return static_cast<int32_t>(value);
}

// Output id of the render side in message 18: 0 when only the render side reads (work mode 2).
uint32_t renderOutputId(const KXPlayerEngineData& data) {
    return data.workMode == 2 ? 0 : 1;
}

// One entry of message 18 takes 28 bytes: a 4-byte id and three 8-byte addresses. A byte stream
// fills in the ring and leaves the two queues null; a source that delivers packets does the
// opposite.
void putEntry(uint32_t id, const void* ring, const void* video, const void* audio,
              KXWByteBuffer* out) {
    KXWByteBufferPutU32BE(id, out);
    KXWByteBufferPutU64BE(address(ring), out);
    KXWByteBufferPutU64BE(address(video), out);
    KXWByteBufferPutU64BE(address(audio), out);
}

// A plain lookup that adds no record and gives null for an unknown id. The handlers use it where a
// missing program must be skipped rather than set up.
KXPlayerProgramRecord* existing(KXPlayerEngine* engine, int32_t id) {
    auto it = engine->Programs().find(id);
    return it != engine->Programs().end() ? it->second.get() : nullptr;
}

// Only the packet queues count. A record with frame queues alone, or no record at all, does not
// take up one of the places OnProgramsRender gives out.
bool hasRenderQueues(const KXPlayerProgramRecord* record) {
    return record != nullptr &&
           (record->renderVideoPackets != nullptr || record->renderAudioPackets != nullptr);
}

// The codec an output stream is written in for its target: the input's own for -2 (copied as it
// came), `unset` for -1 (no target given). A muxer knows no codec -2 and would leave the stream
// out.
int32_t outputCodec(int32_t target, int32_t input, int32_t unset) {
    return target == -2 ? input : target == -1 ? unset : target;
}

int32_t renderProgramCount(KXPlayerEngine* engine) {
    int32_t count = 0;
    for (const auto& entry : engine->Programs()) {
        count += hasRenderQueues(entry.second.get()) ? 1 : 0;
    }
    return count;
}

}  // namespace

// ---- Reading the messages ----

void Setup::ReadStreamInfo(const KXPlayerMsg& msg, KXPlayerStreamInfo* info) {
    // The payload has no tags: the sections follow each other in ascending bit order, and each one
    // present has to be consumed even if its values are not kept, or later fields are read from
    // the wrong place. For example, sections 0xAA hold two codecs, presence, three audio format
    // fields and the program, 28 bytes in total, which is the layout BuildProgramStreamInfo
    // writes.
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    // Read within the length only: bytes the payload lacks read as 0.
    KXPlayerMsgReadPayload(&copy, &in);
    const uint32_t sections = static_cast<uint32_t>(msg.param);
    *info = KXPlayerStreamInfo();
    info->sections = sections;
    if (sections & 0x01) {
        info->container = s32(KXWByteBufferGetU32BE(&in));
    }
    if (sections & 0x02) {
        info->audioCodec = s32(KXWByteBufferGetU32BE(&in));
        info->videoCodec = s32(KXWByteBufferGetU32BE(&in));
    }
    if (sections & 0x04) {
        info->width = s32(KXWByteBufferGetU32BE(&in));
        info->height = s32(KXWByteBufferGetU32BE(&in));
    }
    if (sections & 0x08) {
        info->presence = KXWByteBufferGetU32BE(&in);
    }
    if (sections & 0x10) {
        info->duration = static_cast<int64_t>(KXWByteBufferGetU64BE(&in));
    }
    if (sections & 0x20) {
        info->channels = s32(KXWByteBufferGetU32BE(&in));
        info->sampleRate = s32(KXWByteBufferGetU32BE(&in));
        info->bitsPerSample = s32(KXWByteBufferGetU32BE(&in));
    }
    if (sections & 0x40) {
        // These 24 bytes are read only to move past them, so that the program and the first video
        // time behind them are found.
        KXWByteBufferGetU64BE(&in);
        KXWByteBufferGetU64BE(&in);
        KXWByteBufferGetU32BE(&in);
        KXWByteBufferGetU32BE(&in);
    }
    // The message's type is the program id unless section 0x80 names one explicitly.
    info->program = msg.type;
    if (sections & 0x80) {
        info->program = s32(KXWByteBufferGetU32BE(&in));
    }
    if (sections & 0x100) {
        info->firstVideoTime = static_cast<int64_t>(KXWByteBufferGetU64BE(&in));
    }
}

// The payload is a 4-byte count followed by 4-byte ids. A payload of 12 bytes has room for (12 -
// 4) / 4 = 2 ids, so a count of 5 yields 2 ids and a count of 1 yields 1. With 4 bytes or fewer
// the list is empty, which also keeps the subtraction from going negative.
std::vector<int32_t> Setup::ReadProgramList(const KXPlayerMsg& msg) {
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    const uint32_t count = KXWByteBufferGetU32BE(&in);
    const int32_t length = in.end;
    // A count larger than the payload holds is cut to the ids present.
    const uint32_t held = length > 4 ? static_cast<uint32_t>((length - 4) / 4) : 0;
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < count && i < held; ++i) {
        ids.push_back(s32(KXWByteBufferGetU32BE(&in)));
    }
    return ids;
}

// Only records the input codecs and sets nothing up. It returns -1, with *program untouched, for
// another message or one without the codec section. The codecs go to the record of id -1 when the
// message has no program section.
int Setup::ParseStreamInfo(KXPlayerEngine* engine, const KXPlayerMsg& msg, int32_t* program) {
    if (msg.id != kStreamInfo || !(msg.param & 0x02)) {
        return -1;
    }
    KXPlayerStreamInfo info;
    ReadStreamInfo(msg, &info);
    *program = info.program;
    KXPlayerProgramRecord* record = engine->GetProgram((info.sections & 0x80) ? info.program : -1);
    record->inputAudioCodec = info.audioCodec;
    record->inputVideoCodec = info.videoCodec;
    return 0;
}

// ---- Output side ----

void Setup::OnStreamInfoOutput(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    // The order matters here: the container section may create the demultiplexer that the routing
    // below then looks for, and the input codecs must be in the record before the target codecs
    // can be worked out from them.
    KXPlayerEngineData& data = engine->Data();
    KXPlayerReadThread& read = engine->GetReadThread();
    KXPlayerWriteThread& write = engine->GetWriteThread();
    KXPlayerStreamInfo info;
    ReadStreamInfo(msg, &info);

    if (info.sections & 0x01) {
        data.sourceContainerCode = info.container;
        // Runs at most once per pending format: the source must deliver raw bytes, no output
        // demultiplexer may exist yet, and only containers 1 and 5 are handled here. An unknown
        // container (0) leaves the format pending for a later message.
        if (data.sourceFormatPending && info.container != 0 && read.SourceNeedsDemux() &&
            read.GetOutputDemux() == nullptr && (info.container == 1 || info.container == 5)) {
            KXPlayerDemux* demux = KXPlayerMakeDemux(info.container, -1);
            if (demux != nullptr) {
                // A ring that already exists is kept, since other objects may hold its address.
                if (data.outputRing == nullptr) {
                    data.outputRing = NewRing(nullptr, nullptr, "output ring");
                }
                KXPlayerProgramRecord* first = engine->FindProgram(-1);
                // Queue-driven, as the output set-up makes it.
                demux->Attach(engine->Queue(Q::OutputDemuxCommands),
                              engine->Queue(Q::OutputDemuxReplies));
                demux->SetInput(data.outputRing);
                demux->SetProgramQueues(-1, first != nullptr ? first->outputVideoPackets : nullptr,
                                        first != nullptr ? first->outputAudioPackets : nullptr);
                read.AttachFileDemux(demux);
            }
        }
    }
    const int32_t p = info.program;
    // Without codecs there is no output to configure, so the message goes straight to whoever
    // splits the source: the output demultiplexer, possibly the one made just above, or else the
    // read thread.
    if (!(info.sections & 0x02)) {
        PutFresh(read.GetOutputDemux() != nullptr ? engine->Queue(Q::OutputDemuxCommands)
                                                  : engine->Queue(Q::ReadCommands),
                 msg);
        return;
    }
    KXPlayerProgramRecord* keyed = engine->GetProgram((info.sections & 0x80) ? p : -1);
    keyed->inputAudioCodec = info.audioCodec;
    keyed->inputVideoCodec = info.videoCodec;

    // Composition builds its own queues and targets, so none of the single-program set-up below
    // may run for it.
    if (data.compositionMode) {
        OnStreamInfoComposition(engine, msg);
        return;
    }
    // The output added for the first program (-1) belongs to the first program announced: it
    // moves before the copy below is addressed, so that its muxer learns the codecs.
    AssignPendingOutput(engine, p);
    if (data.keepCaches) {
        AttachOutputDemuxQueues(engine, p);
    }
    KXPlayerProgramRecord* record = engine->GetProgram(p);
    KXPlayerMsg copy = msg;
    if (record->formatPending) {
        // For example, target -2 with input 210 gives 210, target -1 gives the default 200, and
        // any other target is used as it is. The two tests below then override this with -1,
        // because a stream that is absent from the input or not selected cannot be written
        // whatever its target says.
        int32_t audio = outputCodec(record->targetAudioCodec, record->inputAudioCodec, 200);
        int32_t video = outputCodec(record->targetVideoCodec, record->inputVideoCodec, 100);
        if (record->inputAudioCodec == -1 || !AudioSelected(engine, p)) {
            audio = -1;
        }
        if (record->inputVideoCodec == -1) {
            video = -1;
        }
        // The rebuilt message keeps the sequence, type and value of the original but carries
        // section 0x02 alone, now with the output codecs in place of the input ones.
        KXPlayerMsgInit(&copy, msg.id, msg.arg, 2, msg.type, msg.value);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&copy, &out);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(audio), &out);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(video), &out);
        KXPlayerMsgEndPayload(&copy, &out);
        // This comes before the test for an encoder, so that an encoder attached during the set-up
        // is told the target codecs as well.
        SetupTranscode(engine, p, video, audio);
        if (engine->GetTranscodeThread().GetEncoder() != nullptr) {
            PutFresh(engine->Queue(Q::EncoderCommands), copy);
        }
        // Cleared so that a later stream information does not set up transcoding again; from then
        // on the receivers get the message as it arrived.
        record->formatPending = 0;
    }
    // Exactly one receiver gets the copy: the program's muxer, else its data output, else the
    // output demultiplexer. The program's own command queues are requested first because their
    // pointer is used on the next line.
    if (write.FindMux(p) != nullptr) {
        engine->MakeMuxerQueues(record);
        PutFresh(record->muxerCommands.get(), copy);
    } else if (write.FindDataOut(p) != nullptr) {
        engine->MakeDataOutQueues(record);
        PutFresh(record->dataOutCommands.get(), copy);
    } else {
        PutFresh(engine->Queue(Q::OutputDemuxCommands), copy);
    }
    // The render engine of the transcode thread gets the original message, not the copy: it works
    // on the input streams, so it needs the input codecs and not the target ones.
    if (engine->GetTranscodeThread().GetRenderEngine() != nullptr) {
        PutFresh(engine->Queue(Q::TranscodeRenderCommands), msg);
    }
}

void Setup::OnProgramsOutput(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerReadThread& read = engine->GetReadThread();
    KXPlayerWriteThread& write = engine->GetWriteThread();
    // The message's param says what happened to the listed programs: 0 means added, 2 that their
    // streams changed, 1 that they were removed. Removal is acted on here only while caches are
    // kept.
    for (int32_t c : ReadProgramList(msg)) {
        if (msg.param == 0) {
            AssignPendingOutput(engine, c);
            KXPlayerProgramRecord* record = engine->GetProgram(c);
            // Without caches a data output reads the program's packet queues directly, so the
            // queues have to be handed to whoever fills them: the reader for a source that is
            // already split, otherwise the output demultiplexer.
            if (!data.keepCaches && c >= 0 && write.FindDataOut(c) != nullptr) {
                record->flags |= kKXProgramHasOutput;
                KXPlayerSourceReader* reader = read.GetSourceReader();
                KXWMutexGuard guard(read.GetLock());
                if (data.sourcePreDemuxed && !data.compositionMode) {
                    if (reader != nullptr) {
                        reader->SetProgramQueues(record->outputVideoPackets,
                                                 record->outputAudioPackets);
                    }
                } else if (KXPlayerDemux* demux = read.GetOutputDemux()) {
                    demux->EnableProgram(c, 1, record->outputVideoPackets,
                                         record->outputAudioPackets);
                }
            }
        } else if (msg.param == 2) {
            KXPlayerProgramRecord* record = existing(engine, c);
            KXPlayerStreamCache* cache = c >= 0 ? read.FindStreamCache(c) : nullptr;
            if (cache != nullptr && record != nullptr) {
                KXWMutexGuard guard(read.GetLock());
                // Audio that is not selected is reported as -1, so the cache treats the program as
                // having no sound instead of taking in packets nobody will read.
                cache->SetCodecs(record->inputVideoCodec,
                                 AudioSelected(engine, c) ? record->inputAudioCodec : -1);
            }
        } else if (msg.param == 1 && data.keepCaches) {
            // The order protects the queues: the cache that reads them goes first, then the
            // demultiplexer that fills them lets go under the lock, and only then are they freed.
            // A program that still has a data output is left alone.
            if (c >= 0 && write.FindDataOut(c) == nullptr) {
                read.RemoveStreamCache(c);
                if (KXPlayerDemux* demux = read.GetOutputDemux()) {
                    KXWMutexGuard guard(read.GetLock());
                    demux->SetProgramQueues(c, nullptr, nullptr);
                }
                if (KXPlayerProgramRecord* record = existing(engine, c)) {
                    FreeOutputQueues(engine, record);
                    // The render side sets this flag while it knows the program. As long as it is
                    // set the record stays, because the render queues hang on it; otherwise this
                    // was the last user and the record goes.
                    if (!(record->flags & kKXProgramStreamsKnown)) {
                        ReleaseOutputResources(engine, record);
                        engine->EraseProgram(c);
                    }
                }
            }
        }
    }
    if (engine->GetTranscodeThread().GetRenderEngine() != nullptr) {
        PutFresh(engine->Queue(Q::TranscodeRenderCommands), msg);
    }
    PutFresh(read.GetOutputDemux() != nullptr ? engine->Queue(Q::OutputDemuxCommands)
                                              : engine->Queue(Q::ReadCommands),
             msg);
}

// Rebuilds from the record the stream information a source would have sent, so that a program
// already known can be announced again. A missing record gives -1 for both codecs.
void Setup::BuildProgramStreamInfo(KXPlayerEngine* engine, int32_t program, KXPlayerMsg* msg) {
    KXPlayerReadThread& read = engine->GetReadThread();
    KXPlayerProgramRecord* record = existing(engine, program);
    const int32_t audio =
        record != nullptr && AudioSelected(engine, program) ? record->inputAudioCodec : -1;
    const int32_t video = record != nullptr ? record->inputVideoCodec : -1;
    int32_t sections = 0x02 | 0x08 | 0x80;
    KXPlayerAudioFormat format = {-1, 0, 0, 0};
    bool formatValid = false;
    KXPlayerSourceReader* reader = read.GetSourceReader();
    if (audio != -1 && reader != nullptr) {
        KXWMutexGuard guard(read.GetLock());
        // The audio format comes from whoever parses the stream: the output demultiplexer for a
        // raw source, the reader itself otherwise. The lock keeps the read thread from replacing
        // or driving them meanwhile.
        if (reader->NeedsDemux()) {
            KXPlayerDemux* demux = read.GetOutputDemux();
            formatValid = demux != nullptr && demux->GetProgramInfo(program, &format) == 0;
        } else {
            formatValid = reader->GetAudioFormat(&format) == 0;
        }
        // A format without channels or without a sample rate counts as unknown. Section 0x20 is
        // then left out altogether, so a receiver sees no format instead of zeros.
        formatValid = formatValid && format.channels > 0 && format.sampleRate > 0;
    }
    if (formatValid) {
        sections |= 0x20;
    }
    KXPlayerMsgInit(msg, kStreamInfo, 0, sections, program, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(msg, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(audio), &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(video), &out);
    // Bit 1 stands for audio and bit 0 for video: with both present the value is 3, with sound
    // alone 2. The fields must stay in the order in which ReadStreamInfo takes them.
    KXWByteBufferPutU32BE((audio >= 0 ? 2u : 0u) | (video >= 0 ? 1u : 0u), &out);
    if (formatValid) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(format.channels), &out);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(format.sampleRate), &out);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(format.bitsPerSample), &out);
    }
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &out);
    KXPlayerMsgEndPayload(msg, &out);
}

// Replays the two messages of a known program through the output handlers, so that it runs through
// the same set-up as one the source has just announced. Nothing happens while neither codec is
// above 0. The stream information goes first, since the list handler relies on the record it fills
// in.
void Setup::AnnounceProgram(KXPlayerEngine* engine, int32_t program) {
    KXPlayerProgramRecord* record = existing(engine, program);
    if (record == nullptr || (record->inputAudioCodec <= 0 && record->inputVideoCodec <= 0)) {
        return;
    }
    KXPlayerMsg info;
    BuildProgramStreamInfo(engine, program, &info);
    OnStreamInfoOutput(engine, info);
    KXPlayerMsg list;
    KXPlayerMsgInit(&list, kProgramList, 0, 0, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&list, &out);
    // The count covers just the first of the two ids that follow, so ReadProgramList returns the
    // program once.
    KXWByteBufferPutU32BE(1, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &out);
    KXPlayerMsgEndPayload(&list, &out);
    OnProgramsOutput(engine, list);
}

// ---- Render side ----

void Setup::OnStreamInfoRender(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerReadThread& read = engine->GetReadThread();
    // Taken before anything is created below, so it tells whether a render-side demultiplexer
    // already existed when the message came in.
    KXPlayerDemux* atHand = RenderSideDemux(engine);
    KXPlayerSourceReader* reader = read.GetSourceReader();
    const bool raw = kx_player_input_needs_demux(reader) != 0;
    KXPlayerStreamInfo info;
    ReadStreamInfo(msg, &info);

    if (info.sections & 0x01) {
        data.sourceContainerCode = info.container;
    }
    if (info.sections & 0x02) {
        const int32_t p = msg.type;
        KXPlayerProgramRecord* record = engine->GetProgram(p);
        record->flags |= kKXProgramStreamsKnown;
        record->renderAudioCodec = info.audioCodec;
        record->renderVideoCodec = info.videoCodec;
        // With a source that needs no demultiplexer, the render side and the output side see the
        // same streams, so one message settles both. For a raw source the input codecs come from
        // the output side's own handling.
        if (!raw) {
            record->inputAudioCodec = info.audioCodec;
            record->inputVideoCodec = info.videoCodec;
        }
        if (data.keepCaches) {
            CreateStreamCache(engine, p);
        }
    }
    // Read from the engine data and not from this message, because the container may have been
    // announced earlier. The render ring doubles as the mark that this set-up has run: once it
    // exists, later messages skip the whole block.
    const int32_t c = data.sourceContainerCode;
    if (c != 0 && (data.workMode == 1 || data.workMode == 2) && data.renderRing == nullptr) {
        const bool byteStream = c == 1 || c == 3 || c == 4 || c == 5 || c == 6 || c == 9;
        // The byte path needs a source that still has to be split. Containers from this list that
        // arrive already split fall through without a ring, as does code 0, which means the
        // container is not known yet.
        if (byteStream && (reader == nullptr || raw)) {
            if (data.keepCaches) {
                CreateOutputDemux(engine, c);
            }
            data.renderRing = NewRing(nullptr, nullptr, "render ring");
            if (!data.sourcePreDemuxed && atHand == nullptr) {
                // Some containers need the codec given from outside. For container 3 it is the
                // audio codec of program 0, or its video codec if there is no audio; without that
                // program it stays -1. Containers 4 and 6 have fixed codecs.
                int32_t codec = -1;
                if (c == 3) {
                    KXPlayerProgramRecord* first = existing(engine, 0);
                    if (first != nullptr) {
                        codec = first->renderAudioCodec != -1 ? first->renderAudioCodec
                                                              : first->renderVideoCodec;
                    }
                } else if (c == 4) {
                    codec = 210;
                } else if (c == 6) {
                    codec = 221;
                }
                // Container 9 is 1 with bit 8 added: it is parsed like container 1, and the extra
                // bit only asks for the second ring below.
                KXPlayerDemux* demux = KXPlayerMakeDemux(c == 9 ? 1 : c, codec);
                if (demux != nullptr) {
                    // A start position requested before the demultiplexer existed is applied now
                    // and then set to -1, so that it is used a single time.
                    if ((c == 1 || c == 9) && data.pendingDemuxSeek != -1) {
                        demux->Reset(0, data.pendingDemuxSeek);
                        data.pendingDemuxSeek = -1;
                    }
                    // Segments start at their markers: a start at a position waits for one.
                    auto* ts = dynamic_cast<KXPlayerDemuxMPEGTS*>(demux);
                    if (data.segmentMode && ts != nullptr) {
                        ts->SetMarkerMode();
                    }
                    demux->Attach(engine->Queue(Q::RenderDemuxCommands),
                                  engine->Queue(Q::RenderDemuxReplies));
                    demux->SetInput(data.renderRing);
                    read.AttachStreamDemux(demux);
                }
            }
            // Of the containers that reach this point only 9 has this bit. It is also sent as the
            // message's param, because the address of the second ring then follows the entries.
            if (c & 8) {
                data.secondRenderRing = NewRing(nullptr, nullptr, "second render ring");
            }
            if (data.keepCaches && data.outputRing == nullptr) {
                data.outputRing = NewRing(nullptr, nullptr, "output ring");
            }
            KXPlayerMsg assign;
            KXPlayerMsgInit(&assign, kAssignOutputs, 0, c & 8, data.keepCaches ? 6 : 4, 0);
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&assign, &out);
            // The count must match the entries written after it. With caches and container 9 the
            // payload is 4 + 2 * 28 + 8 = 68 bytes; with neither it is 4 + 28 = 32.
            KXWByteBufferPutU32BE(data.keepCaches ? 2 : 1, &out);
            putEntry(renderOutputId(data), data.renderRing, nullptr, nullptr, &out);
            if (data.keepCaches) {
                putEntry(0, data.outputRing, nullptr, nullptr, &out);
            }
            if (c & 8) {
                KXWByteBufferPutU64BE(address(data.secondRenderRing), &out);
            }
            KXPlayerMsgEndPayload(&assign, &out);
            SendAssignOutputs(engine, &assign);
        } else if (c == 2) {
            data.renderRing = NewRing(nullptr, nullptr, "render ring");
            KXPlayerDemux* demux = nullptr;
            if (reader != nullptr) {
                KXWMutexGuard guard(read.GetLock());
                demux = reader->GetDemux();
                // A demultiplexer the reader already has is reinitialized and used again, so a new
                // one is made only if there is none or there is no reader. The delete further down
                // therefore only meets an object created here.
                if (demux != nullptr) {
                    demux->Reinit();
                }
            }
            if (demux == nullptr) {
                demux = KXPlayerMakeDemux(2, -1);
            }
            if (demux != nullptr) {
                if (reader != nullptr) {
                    KXWMutexGuard guard(read.GetLock());
                    reader->AttachDemux(demux);
                    reader->SetDemuxInput(data.renderRing);
                } else {
                    // Nothing would drive it without a source reader.
                    delete demux;
                }
            }
            KXPlayerMsg assign;
            KXPlayerMsgInit(&assign, kAssignOutputs, 0, 0, 4, 0);
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&assign, &out);
            KXWByteBufferPutU32BE(1, &out);
            putEntry(renderOutputId(data), data.renderRing, nullptr, nullptr, &out);
            KXPlayerMsgEndPayload(&assign, &out);
            SendAssignOutputs(engine, &assign);
        }
    }
    if ((msg.param & kRenderSections) && engine->GetRenderEngine() != nullptr) {
        PutFresh(engine->Queue(Q::RenderCommands), msg);
    }
    if (msg.param & kPlayerSections) {
        // The duration is also sent as a message of its own, put into the reply queue ahead of the
        // full stream information.
        if (info.sections & 0x10) {
            KXPlayerMsg duration;
            KXPlayerMsgInit(&duration, 16, 0, 8, 0, 0);
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&duration, &out);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(info.duration), &out);
            KXPlayerMsgEndPayload(&duration, &out);
            engine->GetReplyQueue()->Put(&duration);
        }
        PutFresh(engine->GetReplyQueue(), msg);
    }
}

// Gives each listed program its render queues and then tells both ends about them. Only added (0)
// and changed (2) programs are handled; removal has its own handler.
void Setup::OnProgramsRender(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    if (msg.param != 0 && msg.param != 2) {
        return;
    }
    KXPlayerEngineData& data = engine->Data();
    KXPlayerReadThread& read = engine->GetReadThread();
    KXPlayerDemux* demux = RenderSideDemux(engine);
    KXPlayerRenderEngine* render = engine->GetRenderEngine();
    KXWEvent* renderWake = render != nullptr ? render->GetWakeEvent() : nullptr;
    KXWEvent* readWake = read.GetWakeEvent();
    const bool preDemuxed = data.sourcePreDemuxed != 0;
    // Neither a demultiplexer nor a split source means that the source writes the packets itself.
    // Its codecs may not be known at this point, so both kinds of queue are then created whatever
    // the record says.
    const bool noSplitter = demux == nullptr && !preDemuxed;
    for (int32_t c : ReadProgramList(msg)) {
        // The limit applies only to programs without render queues. One that already has them
        // passes even when all places are taken, so a change message for a playing program is not
        // turned away.
        if (!hasRenderQueues(existing(engine, c)) &&
            renderProgramCount(engine) >= kMaxRenderPrograms) {
            KXWLogPrint(kLogModule, 2, "PlayerOutputSetup: program %d of the source not played\n",
                        c);
            continue;
        }
        KXPlayerProgramRecord* record = engine->GetProgram(c);
        record->flags |= kKXProgramStreamsKnown;
        if (record->renderVideoCodec != -1 || noSplitter) {
            // Existing queues are kept, so a change message adds only what is missing and
            // addresses already handed out stay valid.
            if (record->renderVideoPackets == nullptr) {
                // The first event belongs to the thread that reads the queue, the second to the
                // thread that fills it. The composition queues follow the same order.
                record->renderVideoPackets = NewPacketQueue(kVideoPacketBytes, renderWake, readWake,
                                                            "render video packet queue");
            }
            if (record->renderVideoFrames == nullptr) {
                record->renderVideoFrames =
                    NewFrameQueue(kVideoFrameSlots, "render video frame queue");
            }
        }
        if (record->renderAudioCodec != -1 || noSplitter) {
            if (record->renderAudioPackets == nullptr) {
                record->renderAudioPackets = NewPacketQueue(kRenderAudioPacketBytes, renderWake,
                                                            readWake, "render audio packet queue");
            }
            if (record->renderAudioFrames == nullptr) {
                record->renderAudioFrames =
                    NewFrameQueue(kAudioFrameSlots, "render audio frame queue");
            }
        }
        if (preDemuxed && read.GetSourceReader() != nullptr) {
            KXWMutexGuard guard(read.GetLock());
            read.GetSourceReader()->SetProgramQueues(record->renderVideoPackets,
                                                     record->renderAudioPackets);
        } else if (demux == nullptr && msg.param == 0 && read.GetSourceReader() != nullptr) {
            // A source that writes its packets itself gets the queues by the assignment below,
            // but their clock is its own: it stamps it now, before the render engine, which
            // reads it without a lock, is told about them. Left at the default 90 kHz, a
            // source's microseconds play eleven times too slowly.
            KXWMutexGuard guard(read.GetLock());
            KXPlayerSourceReader* reader = read.GetSourceReader();
            if (!reader->NeedsDemux() && reader->GetSource() != nullptr) {
                // This call takes the program id first and then audio before video, while the
                // reader's and demultiplexer's SetProgramQueues take video first. Swapped
                // arguments would compile without complaint.
                reader->GetSource()->SetProgramQueues(c, record->renderAudioPackets,
                                                      record->renderVideoPackets);
            }
        }
        if (render != nullptr) {
            // Message 40 introduces the program and is sent only when it is new; its last flag is
            // 1 when the sound is not to be played. Message 41 with the queue addresses follows
            // for changed programs too, since queues may have been added.
            if (msg.param == 0) {
                KXPlayerMsg add;
                KXPlayerMsgInit(&add, 40, 0, c, AudioSelected(engine, c) ? 0 : 1, 0);
                PutFresh(engine->Queue(Q::RenderCommands), add);
            }
            KXPlayerMsg queues;
            KXPlayerMsgInit(&queues, 41, 0, 0, 0, 0);
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&queues, &out);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(c), &out);
            KXWByteBufferPutU64BE(address(record->renderVideoPackets), &out);
            KXWByteBufferPutU64BE(address(record->renderAudioPackets), &out);
            KXWByteBufferPutU64BE(address(record->renderVideoFrames), &out);
            KXWByteBufferPutU64BE(address(record->renderAudioFrames), &out);
            KXPlayerMsgEndPayload(&queues, &out);
            PutFresh(engine->Queue(Q::RenderCommands), queues);
        }
        if (demux != nullptr) {
            KXWMutexGuard guard(read.GetLock());
            demux->SetProgramQueues(c, record->renderVideoPackets, record->renderAudioPackets);
        } else if (!preDemuxed && msg.param == 0) {
            KXPlayerMsg assign;
            KXPlayerMsgInit(&assign, kAssignOutputs, 0, 0, c, 0);
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&assign, &out);
            KXWByteBufferPutU32BE(data.keepCaches ? 2 : 1, &out);
            putEntry(renderOutputId(data), nullptr, record->renderVideoPackets,
                     record->renderAudioPackets, &out);
            if (data.keepCaches) {
                putEntry(0, nullptr, record->outputVideoPackets, record->outputAudioPackets, &out);
            }
            KXPlayerMsgEndPayload(&assign, &out);
            SendAssignOutputs(engine, &assign);
        }
    }
    // The list goes in after the messages for the single programs, so the queue addresses are
    // ahead of it in the command queue.
    if (render != nullptr) {
        PutFresh(engine->Queue(Q::RenderCommands), msg);
    }
    PutFresh(engine->GetReplyQueue(), msg);
}

void Setup::OnProgramsRemoved(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerReadThread& read = engine->GetReadThread();
    const std::vector<int32_t> ids = ReadProgramList(msg);
    if (msg.param == 1) {
        KXPlayerDemux* demux = RenderSideDemux(engine);
        for (int32_t c : ids) {
            // The demultiplexer has to let go of the queues before they are freed, or the read
            // thread would write into released memory.
            if (demux != nullptr) {
                KXWMutexGuard guard(read.GetLock());
                demux->SetProgramQueues(c, nullptr, nullptr);
            }
            KXPlayerProgramRecord* record = existing(engine, c);
            if (record != nullptr) {
                FreeRenderQueues(engine, record);
            }
            // A program with a stream cache outlives its removal from the player. Its cache must
            // stop following the renderer, because no more frames will be presented and feeding
            // could be held back for good. Clearing the other flags, streams-known among them,
            // lets OnProgramsOutput erase the record later.
            if (c >= 0 && read.FindStreamCache(c) != nullptr) {
                read.SetCacheFollowRender(c, 0);
                if (record != nullptr) {
                    record->flags &= kKXProgramHasOutput;
                }
            } else if (record != nullptr) {
                // Nobody else uses the program here, so everything goes. The record is erased last
                // because the two calls before it still work on it.
                FreeOutputQueues(engine, record);
                ReleaseOutputResources(engine, record);
                engine->EraseProgram(c);
            }
        }
    } else if (msg.param == 2) {
        // The programs stay and only the queues of streams that have disappeared, now with codec
        // -1, are freed. Queues for new streams are made in OnProgramsRender.
        for (int32_t c : ids) {
            KXPlayerProgramRecord* record = existing(engine, c);
            if (record == nullptr) {
                continue;
            }
            if (record->renderVideoCodec == -1) {
                FreePacketQueue(&record->renderVideoPackets);
                FreeFrameQueue(&record->renderVideoFrames);
            }
            if (record->renderAudioCodec == -1) {
                FreePacketQueue(&record->renderAudioPackets);
                FreeFrameQueue(&record->renderAudioFrames);
            }
        }
    }
    PutFresh(read.GetRenderDemux() != nullptr ? engine->Queue(Q::RenderDemuxCommands)
                                              : engine->Queue(Q::ReadCommands),
             msg);
}

// ---- Composition ----

void Setup::OnStreamInfoComposition(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    // Runs once per program reported. The first part gives the program its own packet and frame
    // queues and announces them; the second part, after the count test, builds the single shared
    // output and runs only when enough programs are known.
    KXPlayerEngineData& data = engine->Data();
    KXPlayerTranscodeThread& transcode = engine->GetTranscodeThread();
    KXWEvent* writeWake = engine->GetWriteThread().GetWakeEvent();
    KXWEvent* transcodeWake = transcode.GetWakeEvent();
    KXPlayerStreamInfo info;
    ReadStreamInfo(msg, &info);
    const int32_t s = info.program;
    KXPlayerProgramRecord* record = engine->GetProgram(s);
    record->inputAudioCodec = info.audioCodec;
    record->inputVideoCodec = info.videoCodec;
    record->flags |= kKXProgramHasOutput;
    KXWEvent* readWake = engine->GetReadThread().GetWakeEvent();
    if (record->inputAudioCodec != -1) {
        if (record->outputAudioPackets == nullptr) {
            record->outputAudioPackets = NewPacketQueue(kAudioPacketBytes, transcodeWake, readWake,
                                                        "output audio packet queue");
        }
        if (record->transcodeAudioFrames == nullptr) {
            record->transcodeAudioFrames =
                NewFrameQueue(kAudioFrameSlots, "transcode audio frame queue");
        }
    }
    if (record->inputVideoCodec != -1) {
        if (record->outputVideoPackets == nullptr) {
            record->outputVideoPackets = NewPacketQueue(kVideoPacketBytes, transcodeWake, readWake,
                                                        "output video packet queue");
        }
        if (record->transcodeVideoFrames == nullptr) {
            record->transcodeVideoFrames =
                NewFrameQueue(kVideoFrameSlots, "transcode video frame queue");
        }
    }
    // Program 0 stands for the composed output: its record holds the target codecs and the encoded
    // queues. The input programs bring their own records.
    KXPlayerProgramRecord* composed = engine->GetProgram(0);
    bool passAudio = false;
    // The first program to report sound supplies the audio of the whole composition; later ones
    // leave passAudio false. If that program has codec 210 and the target is 210 or -2, its
    // packets can be copied, and with any other target they are decoded and encoded again.
    if (data.compositionFirstProgram == -1 && record->inputAudioCodec != -1) {
        data.compositionFirstProgram = s;
        passAudio = record->inputAudioCodec == composed->targetAudioCodec ||
                    composed->targetAudioCodec == -2;
    }
    KXPlayerMsg queues;
    KXPlayerMsgInit(&queues, 41, 0, 0, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&queues, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(s), &out);
    KXWByteBufferPutU64BE(address(record->outputVideoPackets), &out);
    // Sound passed on undecoded reaches the muxer straight from its packet queue: a second
    // reader of that queue (the queues have one consumer) would take packets from the muxer.
    KXWByteBufferPutU64BE(passAudio ? 0 : address(record->outputAudioPackets), &out);
    KXWByteBufferPutU64BE(address(record->transcodeVideoFrames), &out);
    KXWByteBufferPutU64BE(address(record->transcodeAudioFrames), &out);
    KXPlayerMsgEndPayload(&queues, &out);
    PutFresh(engine->Queue(Q::TranscodeRenderCommands), queues);
    KXPlayerMsg add;
    // The flag is 1 when the sound is passed on undecoded, in keeping with the null audio queue
    // sent just before.
    KXPlayerMsgInit(&add, 40, 0, s, passAudio ? 1 : 0, 0);
    PutFresh(engine->Queue(Q::TranscodeRenderCommands), add);
    KXPlayerMsg source;
    KXPlayerMsgInit(&source, kCompositionQueues, 0, 0, s, 0);
    KXPlayerMsgBeginPayload(&source, &out);
    KXWByteBufferPutU64BE(0, &out);
    KXWByteBufferPutU64BE(address(record->outputVideoPackets), &out);
    KXWByteBufferPutU64BE(address(record->outputAudioPackets), &out);
    KXPlayerMsgEndPayload(&source, &out);
    PutFresh(engine->Queue(Q::ReadCommands), source);
    // The source's demultiplexer of this program waits for its announcement to be taken before
    // it reads on; nothing else answers it here (the composed output's muxer only hears the
    // targets once every program has reported), so each program would stall after its first
    // packets. The answer follows the queues, so the packets read on land in them.
    PutFresh(engine->Queue(Q::ReadCommands), msg);

    // A set, so a program that reports twice counts once: with two programs expected, reports from
    // 5, 5 and 7 start the output at the third message. An encoder that already exists means the
    // start has been made, and later reports stop here.
    m_compositionReported.insert(s);
    if (static_cast<int32_t>(m_compositionReported.size()) < data.compositionProgramCount ||
        transcode.GetEncoder() != nullptr) {
        return;
    }
    // Null when no program so far has sound; the encoder then gets no audio input and the muxer no
    // audio queue.
    KXPlayerProgramRecord* audioProgram = data.compositionFirstProgram >= 0
                                              ? existing(engine, data.compositionFirstProgram)
                                              : nullptr;
    if (composed->encodedVideoPackets == nullptr) {
        composed->encodedVideoPackets =
            NewPacketQueue(kVideoPacketBytes, writeWake, transcodeWake, "encoded video queue");
    }
    if (composed->encodedAudioPackets == nullptr) {
        composed->encodedAudioPackets =
            NewPacketQueue(kAudioPacketBytes, writeWake, transcodeWake, "encoded audio queue");
    }
    KXPlayerEncodePipeline* pipeline = KXPlayerMakeEncodePipeline();
    if (pipeline != nullptr) {
        pipeline->SetQueues(engine->Queue(Q::EncoderCommands), engine->Queue(Q::EncoderReplies));
        pipeline->SetInputQueues(
            audioProgram != nullptr ? audioProgram->transcodeAudioFrames : nullptr,
            composed->transcodeVideoFrames);
        pipeline->SetOutputQueues(composed->encodedVideoPackets, composed->encodedAudioPackets);
        engine->Queue(Q::EncoderCommands)->SetEvents(transcodeWake, nullptr);
        transcode.AttachEncoder(pipeline);
    }
    // The composed output's muxer reads the encoded pictures, and the sound of the audio program
    // as it is passed on or encoded; without its inputs it would never write a thing.
    if (KXPlayerMux* mux = ProgramMux(engine, 0)) {
        // Worked out again because passAudio is only valid in the call that chose the audio
        // program, and that may have been an earlier message.
        const bool audioPassed = audioProgram != nullptr &&
                                 (audioProgram->inputAudioCodec == composed->targetAudioCodec ||
                                  composed->targetAudioCodec == -2);
        MBUFFER* audio = audioPassed               ? audioProgram->outputAudioPackets
                         : audioProgram != nullptr ? composed->encodedAudioPackets
                                                   : nullptr;
        if (audioPassed && audio != nullptr) {
            // This queue was created to wake the transcode thread, but the muxer on the write
            // thread reads it now. Without the change, new sound packets would wake the wrong
            // thread.
            MBUFFERSetCommitEvent(writeWake, audio);
        }
        KXWMutexGuard guard(engine->GetWriteThread().GetLock());
        mux->SetInputQueues(composed->encodedVideoPackets, audio);
    }
    KXPlayerMsg start;
    KXPlayerMsgInit(&start, 3, 0, 0, 0, 0);
    KXPlayerMsgBeginPayload(&start, &out);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(-1), &out);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(-1), &out);
    KXWByteBufferPutU32BE(0xFFFFFFFFu, &out);
    KXWByteBufferPutU32BE(1, &out);
    KXWByteBufferPutU32BE(1, &out);
    KXPlayerMsgEndPayload(&start, &out);
    if (transcode.GetEncoder() != nullptr) {
        // The sequence number goes into the message and into the pending slot together with
        // message id 3, so that the reply can be matched. The slot is filled before the message is
        // put, so even a quick reply finds it. The encoder and the render engine each get a number
        // and slot of their own.
        start.arg = static_cast<uint32_t>(KXPlayerNextSequence());
        engine->Pending(KXPlayerPendingSlot::Encoder) = {static_cast<int32_t>(start.arg), 3};
        engine->Queue(Q::EncoderCommands)->Put(&start);
    }
    if (transcode.GetRenderEngine() != nullptr) {
        start.arg = static_cast<uint32_t>(KXPlayerNextSequence());
        engine->Pending(KXPlayerPendingSlot::TranscodeRender) = {static_cast<int32_t>(start.arg),
                                                                 3};
        engine->Queue(Q::TranscodeRenderCommands)->Put(&start);
    }
    // The sound is written in the codec it reaches the muxer in: a copied program's own.
    const int32_t audioCodec =
        audioProgram != nullptr
            ? outputCodec(composed->targetAudioCodec, audioProgram->inputAudioCodec, 200)
            : -1;
    KXPlayerMsg targets;
    // Built like the copy in OnStreamInfoOutput: section 0x02 alone, with the codecs of the
    // finished output in place of those of the program that happened to report last.
    KXPlayerMsgInit(&targets, kStreamInfo, 0, 2, msg.type, msg.value);
    KXPlayerMsgBeginPayload(&targets, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(audioCodec), &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(composed->targetVideoCodec), &out);
    KXPlayerMsgEndPayload(&targets, &out);
    if (transcode.GetEncoder() != nullptr) {
        PutFresh(engine->Queue(Q::EncoderCommands), targets);
    }
    KXPlayerWriteThread& write = engine->GetWriteThread();
    // The same choice of receiver as for a single program, except that without a muxer or data
    // output for program 0 the targets go to the read thread.
    if (write.FindMux(0) != nullptr) {
        engine->MakeMuxerQueues(composed);
        PutFresh(composed->muxerCommands.get(), targets);
    } else if (write.FindDataOut(0) != nullptr) {
        engine->MakeDataOutQueues(composed);
        PutFresh(composed->dataOutCommands.get(), targets);
    } else {
        PutFresh(engine->Queue(Q::ReadCommands), targets);
    }
}
