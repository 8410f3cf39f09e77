/*
 * Drains muxed bytes from a ring into a local file, a bounded block per pass, and also holds an
 * output that drops the bytes instead. Opening only requests state 3; a later step opens the file,
 * lends it to the muxer, reserves the index packet and enters state 1. Steps then write ring data,
 * watch the disk and, once a close has reached step 2 and a pass moves nothing, finish the file. A
 * split closes the current file and carries on under a numbered name. The muxer works through a
 * pointer to the output's own file handle.
 */
#include "player/io/kxplayerdataoutfile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "player/codec/kxplayermux.h"
#include "player/engine/kxplayermsg.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
#include "util/store/kxwdir.h"

namespace {

constexpr char kScheme[] = "file://";
constexpr size_t kSchemeLength = sizeof(kScheme) - 1;
constexpr int32_t kBlockBytes = 40960;
constexpr int32_t kPacketBytes = 188;
constexpr uint32_t kProgress = 16;
constexpr uint32_t kFailure = 13;
// How long a split waits for room in the reply queue before it gives the event up.
constexpr int kReplyWaitMs = 1000;
// The free space is read again on every pass once the last reading, less what this output wrote
// since, comes within this much of the low-disk limit, and at least once a second in any case
// (another program may fill the volume). Far from the limit a pass that reads it learns nothing.
constexpr int64_t kFreeSpaceSlackBytes = int64_t{64} << 20;
constexpr uint64_t kFreeSpaceRecheckMs = 1000;

// Shared by the file outputs of the whole process, and atomic so that it can be replaced while a
// write thread loads it.
std::atomic<KXPlayerDataOutFile::FreeSpaceQuery> g_freeSpace{nullptr};

// Writes the most significant byte first: 258 in 4 bytes becomes 00 00 01 02.
void putBE(uint64_t value, int bytes, uint8_t* out) {
    for (int i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
}

}  // namespace

void KXPlayerDataOutFile::SetFreeSpaceQuery(FreeSpaceQuery query) {
    g_freeSpace.store(query);
}

void KXPlayerDataOutFile::BuildIndexPacket(int64_t recordedMs, int64_t startTime, int32_t indexFlag,
                                           uint8_t* packet) {
    std::memset(packet, 0, kPacketBytes);
    // The header follows MPEG-TS: sync byte 0x47, then PID 0x1FFF, which the standard reserves for
    // null packets. A demuxer discards such a packet, so the fields behind it do not disturb
    // playback.
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = 0xFF;
    packet[3] = 0x10;
    packet[4] = 0xF1;
    // Adding 500 rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2. The three fields
    // fill bytes 5 to 24 and the rest stays zero.
    putBE(static_cast<uint64_t>((recordedMs + 500) / 1000), 8, packet + 5);
    putBE(static_cast<uint64_t>(startTime), 8, packet + 13);
    putBE(static_cast<uint32_t>(indexFlag), 4, packet + 21);
}

KXPlayerDataOutFile::KXPlayerDataOutFile(const char* url) : KXPlayerDataOut(url) {
    SetFolder();
}

// The muxer is still alive here, because the base destructor that deletes it runs afterwards; it
// must not keep a pointer to m_file, which is about to go.
KXPlayerDataOutFile::~KXPlayerDataOutFile() {
    if (m_file.stream != nullptr) {
        KXWFileClose(&m_file);
        if (m_mux != nullptr) {
            m_mux->SetFile(nullptr);
        }
    }
}

const char* KXPlayerDataOutFile::Path() const {
    return std::strncmp(m_url, kScheme, kSchemeLength) == 0 ? m_url + kSchemeLength : m_url;
}

// Derives the folder whose volume is checked for space: "/rec/cam.ts" gives "/rec", "/cam.ts"
// gives "/", and a path without a slash gives an empty folder. An empty path turns writing off.
// Resetting m_lastFree forces a new reading, since the old one may belong to another volume.
void KXPlayerDataOutFile::SetFolder() {
    const char* path = Path();
    const char* slash = std::strrchr(path, '/');
    const size_t length = slash != nullptr ? static_cast<size_t>(slash - path) : 0;
    std::memcpy(m_folder, path, length);
    m_folder[length] = 0;
    if (slash == path) {
        std::snprintf(m_folder, sizeof(m_folder), "/");
    }
    m_writeEnabled = path[0] != 0 ? 1 : 0;
    m_lastFree = -1;
}

int KXPlayerDataOutFile::SetURL(const char* url) {
    KXPlayerDataOut::SetURL(url);
    SetFolder();
    return 0;
}

// Nothing is opened yet, so 0 does not mean the file is usable; a failure shows up later as an
// event from Process.
int KXPlayerDataOutFile::Open() {
    m_state = 3;
    return 0;
}

int KXPlayerDataOutFile::OpenFile() {
    return KXWFileOpen(Path(), "w", KXW_FILE_KIND_STREAM, &m_file);
}

// Reserves the first 188 bytes so that WriteIndexPacket can overwrite them in place at the end,
// without shifting the stream behind them.
int KXPlayerDataOutFile::WritePlaceholder() {
    if (m_container != 1) {
        return 0;
    }
    uint8_t packet[kPacketBytes] = {0x47};
    return KXWFileWrite(packet, kPacketBytes, &m_file) == kPacketBytes ? 0 : -1;
}

// Without a muxer the packet carries zeros. The seek back to the end matters: FinishFile takes the
// position as the file's size. Containers other than 1 are only flushed, which brings out write
// errors still hidden in the stream's buffer.
int KXPlayerDataOutFile::WriteIndexPacket() {
    if (m_file.stream == nullptr) {
        return -1;
    }
    if (m_container == 1) {
        int64_t ms = 0;
        int64_t start = 0;
        int32_t flag = 0;
        if (m_mux != nullptr) {
            m_mux->GetProgress(&ms, 1);
            start = m_mux->GetStartTime(0);
            flag = m_mux->GetMarkSeen();
        }
        uint8_t packet[kPacketBytes];
        BuildIndexPacket(ms, start, flag, packet);
        if (KXWFileSeek(0, KXW_SEEK_START, &m_file) != 0 ||
            KXWFileWrite(packet, kPacketBytes, &m_file) != kPacketBytes ||
            KXWFileSeek(0, KXW_SEEK_END, &m_file) < 0) {
            return -1;
        }
    }
    return std::fflush(m_file.stream) == 0 && !std::ferror(m_file.stream) ? 0 : -1;
}

// The size is read after the index packet is written and before the stream closes. Process deletes
// the file on 0 but keeps it on -1, so a failure must not be turned into 0. For container 1 a
// successful result is at least 188.
int64_t KXPlayerDataOutFile::FinishFile() {
    int64_t size = -1;
    if (m_file.stream != nullptr) {
        const int indexed = WriteIndexPacket();
        const long end = std::ftell(m_file.stream);
        const int closed = KXWFileClose(&m_file);
        size = indexed == 0 && closed == 0 && end >= 0 ? end : -1;
    }
    if (m_mux != nullptr) {
        m_mux->SetFile(nullptr);
    }
    return size;
}

// The index packet has to go in while the stream is still open. A failed index write does not
// prevent the close; it only makes the result -1.
int KXPlayerDataOutFile::Close(int resetState) {
    const bool wasOpen = m_file.stream != nullptr;
    if (resetState) {
        m_state = 0;
    }
    int result = 0;
    if (wasOpen) {
        if (m_writeEnabled && WriteIndexPacket() != 0) {
            result = -1;
        }
        if (KXWFileClose(&m_file) != 0) {
            result = -1;
        }
        if (m_mux != nullptr) {
            m_mux->SetFile(nullptr);
        }
    }
    // When the muxer reports nothing written, the file is removed instead of being left behind
    // with no more than its reserved packet.
    if (m_writeEnabled && m_mux != nullptr && m_mux->HasWritten() == 0) {
        DeleteOutputFile();
    }
    return result;
}

// The muxer is closed first because its result decides the fate of the current file: on 0 the file
// is indexed, closed and announced, otherwise it is closed and deleted without an event. Either
// way the recording then moves on to the next name.
int KXPlayerDataOutFile::NextFile() {
    const int finished = m_mux != nullptr ? m_mux->Close() : 0;
    if (finished == 0) {
        if (m_file.stream != nullptr) {
            const int indexed = WriteIndexPacket();
            if (KXWFileClose(&m_file) != 0 || indexed != 0) {
                return -68;
            }
        }
        if (m_replies != nullptr) {
            KXPlayerMsg event;
            // Sent before m_url and m_fileNumber change, so the event names the file just finished
            // and its own number, 0 for the first.
            KXPlayerMsgInit(&event, kProgress, static_cast<uint32_t>(KXPlayerNextSequence()), 14,
                            m_fileNumber, 0);
            const size_t length = std::min(std::strlen(m_url), sizeof(event.payload) - 1);
            std::memcpy(event.payload, m_url, length);
            event.length = static_cast<int32_t>(length);
            // The engine stops draining replies while it joins the write thread: the wait is
            // bounded and ends at once while the output is closing.
            for (int waited = 0; m_replies->Put(&event) == -2; ++waited) {
                if (m_state == 6 || waited >= kReplyWaitMs) {
                    break;
                }
                KXWSleep(1);
            }
        }
    } else {
        if (m_file.stream != nullptr) {
            KXWFileClose(&m_file);
        }
        DeleteOutputFile();
    }
    if (m_mux != nullptr) {
        m_mux->SetFile(nullptr);
    }

    std::string url(m_url);
    std::string extension;
    const size_t dot = url.rfind('.');
    if (dot != std::string::npos) {
        extension = url.substr(dot);
        url.resize(dot);
        // Only a suffix added by an earlier split is cut. With number 0, "my-cam.ts" keeps its
        // dash and becomes "my-cam-1.ts"; with number 1, "-1" is removed and the result is
        // "my-cam-2.ts".
        if (m_fileNumber >= 1) {
            const size_t dash = url.rfind('-');
            if (dash != std::string::npos) {
                url.resize(dash);
            }
        }
    }
    ++m_fileNumber;
    char next[kURLSize];
    const int written =
        std::snprintf(next, sizeof(next), "%s-%d%s", url.c_str(), m_fileNumber, extension.c_str());
    if (written < 0 || written >= kURLSize) {
        // The numbered name does not fit the URL field: no split rather than a cut name.
        return -68;
    }
    std::memcpy(m_url, next, static_cast<size_t>(written) + 1);
    if (OpenFile() != 0) {
        return -68;
    }
    // The muxer needs the new file before it writes a header, and the header is skipped when
    // SetFile fails.
    if (m_mux != nullptr && (m_mux->SetFile(&m_file) != 0 || m_mux->WriteHeader() != 0)) {
        m_mux->Stop(1);
        return -1;
    }
    if (WritePlaceholder() != 0) {
        return -68;
    }
    return 0;
}

// The base step runs first and may change the state through a command, so the tests below see the
// new state in the same pass. Returns 2 when a close is complete, -1 when a write failed,
// otherwise 0.
int KXPlayerDataOutFile::Process(int* didWork) {
    KXPlayerDataOut::Process(didWork);
    if (m_state == 3) {
        if (!m_writeEnabled) {
            return 0;
        }
        if (OpenFile() == 0) {
            m_lastFree = -1;
            if (m_mux != nullptr) {
                m_mux->SetFile(&m_file);
            }
            // The ring is drained only in states 1 and 6, so reserving the packet before entering
            // state 1 keeps it ahead of the ring's data.
            if (WritePlaceholder() != 0) {
                Close(1);
                PostEvent(kFailure, 2, -68);
                return 0;
            }
            m_state = 1;
        } else {
            Close(1);
            PostEvent(kFailure, 2, -68);
        }
        return 0;
    }
    if (m_state != 1 && m_state != 6) {
        return 0;
    }
    // A medium that takes no more (full, over a file-size limit, gone): the recording stops at
    // once and says why, keeping what reached the file; retrying the write every pass would
    // stall it without a word while the input piles up.
    auto stopUnwritable = [this]() {
        if (m_mux != nullptr) {
            m_mux->Stop(1);
        }
        Close(1);
        PostEvent(kFailure, 2, -68);
        return -1;
    };
    int32_t moved = 0;
    if (m_input != nullptr) {
        // Only the contiguous part is taken, so data that wraps around the ring needs a further
        // pass. A contiguous run of 100000 bytes goes out as 40960, 40960 and 18080.
        const int32_t n = std::min(MBUFFERSYSBufferContiguousData(m_input), kBlockBytes);
        if (n > 0) {
            if (m_file.stream == nullptr ||
                KXWFileWrite(MBUFFERSYSBufferReadPointer(m_input), n, &m_file) != n) {
                return stopUnwritable();
            }
            // The bytes are released only after the whole block was written, so the producer
            // cannot overwrite them during the write.
            MBUFFERSYSBufferSkip(n, m_input);
            moved = n;
            m_writtenSinceFree += n;
            if (didWork != nullptr) {
                *didWork = 1;
            }
        }
    }
    // Container 4 bypasses the ring: audio frames are written straight from their queue and video
    // frames are dropped. The last frame of each queue stays until another arrives behind it, and
    // IsIdle uses the same limit so that this frame does not count as pending work.
    if (m_container == 4) {
        if (m_video != nullptr && MBUFFERCount(m_video) > 1) {
            MBUFFERPop(m_video);
        }
        if (m_audio != nullptr && MBUFFERCount(m_audio) > 1) {
            const int32_t size = MBUFFERFrontSize(m_audio);
            if (size > 0 && (m_file.stream == nullptr ||
                             KXWFileWrite(MBUFFERFrontData(m_audio), size, &m_file) != size)) {
                return stopUnwritable();
            }
            m_writtenSinceFree += std::max(size, 0);
            MBUFFERPop(m_audio);
        }
    }
    if (m_writeEnabled && FreeSpaceMayBeLow()) {
        const FreeSpaceQuery query = g_freeSpace.load();
        const int64_t free = query != nullptr ? query(m_folder) : KXWDiskFreeBytes(m_folder);
        m_lastFree = free;
        m_lastFreeTick = KXWGetTickCount();
        m_writtenSinceFree = 0;
        // The limit is inclusive: 41943039 free bytes stop the recording, 41943040 do not. A
        // failed query (-1) does not stop it, and being negative it makes the next pass ask again.
        if (free >= 0 && free <= kLowDiskBytes) {
            const int stopped = m_mux != nullptr ? m_mux->Stop(1) : 0;
            const int closed = Close(1);
            int32_t code = -66;
            // Code -66 leaves the file to Close's own rule; -65 means the muxer or the file could
            // not be finished, so the file is deleted.
            if (stopped != 0 || closed != 0) {
                DeleteOutputFile();
                code = -65;
            }
            PostEvent(kFailure, 2, code);
            return 0;
        }
    }
    // A pass that moved a block puts the finish off, so ring data is written out before the index
    // packet and the close.
    if (m_state == 6 && m_closeStep == 2 && moved == 0) {
        if (m_writeEnabled && m_file.stream != nullptr) {
            if (FinishFile() == 0) {
                DeleteOutputFile();
            }
        }
        m_closeStep = 3;
        return 2;
    }
    return 0;
}

// The slack puts the threshold at 109051903 bytes. After a reading of 209715200, the space is read
// again once 100663297 bytes have been written, or after a second if that comes first.
bool KXPlayerDataOutFile::FreeSpaceMayBeLow() const {
    return m_lastFree < 0 ||
           m_lastFree - m_writtenSinceFree <= kLowDiskBytes + kFreeSpaceSlackBytes ||
           KXWGetTickCount() - m_lastFreeTick >= kFreeSpaceRecheckMs;
}

int KXPlayerDataOutFile::IsIdle() {
    if (KXPlayerDataOut::IsIdle() == 0) {
        return 0;
    }
    if (m_input != nullptr && MBUFFERSYSBufferDataSize(m_input) > 0) {
        return 0;
    }
    if (m_container == 4 && ((m_video != nullptr && MBUFFERCount(m_video) > 1) ||
                             (m_audio != nullptr && MBUFFERCount(m_audio) > 1))) {
        return 0;
    }
    return 1;
}

int KXPlayerDataOutDummy::Open() {
    m_state = 3;
    return 0;
}

int KXPlayerDataOutDummy::Close(int resetState) {
    if (resetState) {
        m_state = 0;
    }
    return 0;
}

// The bytes are not read, so the whole ring is skipped at once, wrapped or not. State 3 is tested
// last, so the pass that enters state 1 discards nothing yet.
int KXPlayerDataOutDummy::Process(int* didWork) {
    KXPlayerDataOut::Process(didWork);
    int32_t consumed = 0;
    if ((m_state == 1 || m_state == 6) && m_input != nullptr) {
        consumed = MBUFFERSYSBufferDataSize(m_input);
        if (consumed > 0) {
            MBUFFERSYSBufferSkip(consumed, m_input);
        }
    }
    if (m_state == 6 && m_closeStep == 2 && consumed == 0) {
        m_closeStep = 3;
        return 2;
    }
    if (m_state == 3) {
        m_state = 1;
    }
    return 0;
}

int KXPlayerDataOutDummy::IsIdle() {
    if (KXPlayerDataOut::IsIdle() == 0) {
        return 0;
    }
    return m_input == nullptr || MBUFFERSYSBufferDataSize(m_input) == 0 ? 1 : 0;
}
