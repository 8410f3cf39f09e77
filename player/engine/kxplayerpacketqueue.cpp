/*
 * A ring of preallocated packets passes entries from one producer thread to one consumer thread
 * without a lock. The producer fills what Reserve returns and publishes it with Commit; the
 * consumer reads Front and hands the entry back with PopFront. Each side stores only its own
 * indices, which is why it can load them relaxed.
 */
#include "player/engine/kxplayerpacketqueue.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>

KXPlayerPacketQueue::KXPlayerPacketQueue(int32_t count)
    : m_count(count <= 0 ? 0 : std::min(count, KX_PLAYER_PACKET_QUEUE_MAX_ENTRIES)) {
    for (int32_t i = 0; i < m_count; ++i) {
        m_entries[i].packet = av_packet_alloc();
    }
}

KXPlayerPacketQueue::~KXPlayerPacketQueue() {
    Release();
}

// Neither thread may be using the queue here. A second call is harmless, since av_packet_free
// nulls the pointer.
void KXPlayerPacketQueue::Release() {
    for (int32_t i = 0; i < m_count; ++i) {
        av_packet_free(&m_entries[i].packet);  // also drops the data it references
    }
    m_read.store(0);
    m_write.store(0);
    m_release.store(0);
}

KXPlayerPacketEntry* KXPlayerPacketQueue::Reserve() {
    if (m_count == 0) {
        return nullptr;
    }
    const int32_t write = m_write.load(std::memory_order_relaxed);
    // One entry stays empty so that full differs from empty; a count of 1 therefore never yields
    // an entry.
    if ((write + 1) % m_count == m_release.load(std::memory_order_acquire)) {
        return nullptr;
    }
    KXPlayerPacketEntry* entry = &m_entries[write];
    // After Release (or a failed allocation) there is no packet to fill.
    return entry->packet != nullptr ? entry : nullptr;
}

// Does not check for room again, so call it only after Reserve returned an entry.
int KXPlayerPacketQueue::Commit() {
    if (m_count == 0) {
        return -1;
    }
    m_write.store((m_write.load(std::memory_order_relaxed) + 1) % m_count,
                  std::memory_order_release);
    return 0;
}

KXPlayerPacketEntry* KXPlayerPacketQueue::Front() {
    const int32_t read = m_read.load(std::memory_order_relaxed);
    if (m_count == 0 || read == m_write.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return &m_entries[read];
}

int KXPlayerPacketQueue::PopFront() {
    const int32_t read = m_read.load(std::memory_order_relaxed);
    if (m_count == 0 || read == m_write.load(std::memory_order_acquire)) {
        return -1;
    }
    // The consumer drops the packet's reference here, so a producer that fills the entry again
    // with av_packet_ref starts from an empty packet and nothing leaks.
    if (m_entries[read].packet != nullptr) {
        av_packet_unref(m_entries[read].packet);
    }
    const int32_t next = (read + 1) % m_count;
    m_read.store(next, std::memory_order_relaxed);
    // Stored after the unref, so the producer's acquire load sees the packet already emptied.
    m_release.store(next, std::memory_order_release);
    return 0;
}

int32_t KXPlayerPacketQueue::Count() const {
    if (m_count == 0) {
        return 0;
    }
    // Adding m_count handles wrap-around: with 8 entries, write 1 and read 6 give 3.
    return (m_write.load() - m_read.load() + m_count) % m_count;
}

int32_t KXPlayerPacketQueue::FreeCount() const {
    if (m_count == 0) {
        return 0;
    }
    return m_count - (m_write.load() - m_release.load() + m_count) % m_count - 1;
}
