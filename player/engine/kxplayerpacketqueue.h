#pragma once

#include <atomic>
#include <cstdint>

struct AVPacket;

// A ring of compressed packets between one producer and one consumer thread, built like the
// frame queue: the producer reserves the entry at the write index, fills its packet and its
// metadata and commits; the consumer reads the front and pops. No lock: each side moves only its
// own index. At most 10 entries, of which one always stays free.

constexpr int32_t KX_PLAYER_PACKET_QUEUE_MAX_ENTRIES = 10;

struct KXPlayerPacketEntry {
    int64_t meta[4];   // the producer's metadata words (times, flags); not read by the queue
    AVPacket* packet;  // allocated once, reused
};

class KXPlayerPacketQueue {
public:
    // count is clamped to 10; a count <= 0 builds an empty queue (nothing can be reserved).
    explicit KXPlayerPacketQueue(int32_t count);
    ~KXPlayerPacketQueue();
    KXPlayerPacketQueue(const KXPlayerPacketQueue&) = delete;
    KXPlayerPacketQueue& operator=(const KXPlayerPacketQueue&) = delete;

    // Frees the packets; the queue is empty afterwards. Safe to call more than once.
    void Release();
    // The entry to fill (its packet holds no data), or null when the ring is full.
    KXPlayerPacketEntry* Reserve();
    // Publishes the reserved entry: 0, -1 for an empty queue.
    int Commit();
    // The oldest committed entry, or null when empty.
    KXPlayerPacketEntry* Front();
    // Drops the front entry's packet data and frees the entry: 0, or -1 when empty.
    int PopFront();
    int32_t Count() const;
    int32_t FreeCount() const;
    int32_t SlotCount() const { return m_count; }

private:
    std::atomic<int32_t> m_read{0};
    std::atomic<int32_t> m_write{0};
    std::atomic<int32_t> m_release{0};
    int32_t m_count = 0;
    KXPlayerPacketEntry m_entries[KX_PLAYER_PACKET_QUEUE_MAX_ENTRIES] = {};
};
