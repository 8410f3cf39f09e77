/*
 * Plays a caller's memory block as a byte source: Process announces the media type first, then
 * copies one block per call into the main output's ring until the data runs out. SetBuffer has to
 * come before the first step, and the block must stay valid while Process reads it.
 */
#include "player/io/kxplayerdatasourcechar.h"

#include <algorithm>
#include <cstring>

#include "util/container/mbuffersys.h"

KXPlayerDataSourceChar::KXPlayerDataSourceChar(int32_t type) {
    sourceKind = kKXSourceKindMemory;
    mediaType = type;
}

void KXPlayerDataSourceChar::SetBuffer(const uint8_t* data, int64_t size) {
    m_data = data;
    m_size = data != nullptr && size > 0 ? size : 0;
    bytePosition = 0;
}

int KXPlayerDataSourceChar::Process(int* didWork) {
    if (state == KX_SOURCE_START) {
        if (m_data == nullptr) {
            return kKXSourceNotFound;
        }
        // The state is left at start, so the next call gets past this test and begins to copy.
        if (m_opened == 0) {
            m_opened = 1;
            return kKXSourceMediaKnown;
        }
        state = KX_SOURCE_RUNNING;
    }
    if (state != KX_SOURCE_RUNNING) {
        return kKXSourceNothing;
    }
    KXPlayerOutputSlot* main = nullptr;
    int32_t room = 0;
    uint8_t* target = BeginBlock(&room, &main);
    if (target == nullptr) {
        return kKXSourceNothing;
    }
    const int64_t position = std::max<int64_t>(bytePosition, 0);
    const int64_t rest = m_size - position;
    int result = kKXSourceNothing;
    int64_t take = room;
    // The comparison is strict: when rest equals room the state stays running, and a later call
    // reports the end with nothing to copy. With 100000 bytes and full blocks, the calls take
    // 40960, 40960 and 18080.
    if (rest < room) {
        take = rest;
        state = KX_SOURCE_IDLE;
        result = kKXSourceEnd;
    }
    if (take > 0) {
        std::memcpy(target, m_data + position, static_cast<size_t>(take));
        CommitBlock(main, static_cast<int32_t>(take));
        if (didWork != nullptr) {
            *didWork = 1;
        }
    }
    return result;
}

int KXPlayerDataSourceChar::Close() {
    state = KX_SOURCE_IDLE;
    return 0;
}
