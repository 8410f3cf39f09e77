#pragma once

#include <atomic>
#include <cstdint>

#include "util/base/kxwmutex.h"

struct AVFrame;

// Decoded pictures and sound move between the engine's stages through this ring. One producer
// thread reserves, fills and commits slots; one consumer thread reads the front and pops. Each
// side moves only its own index. A slot's semaphore is held while an attached object is
// released, so a producer attaching a new object to a recycled slot never overlaps the consumer
// releasing the old one. Only the reordering operations (MoveToFront, SortFront) move committed
// slots: they, and every look at the committed slots and the pop, hold the queue's order lock,
// and a slot is never moved past a marked one, which a consumer may be reading.

// An object attached to a slot (kind 1), such as a picture still held by a hardware decoder.
// The queue owns it once attached and ends it through Release().
class KXPlayerFrameObject {
public:
    virtual ~KXPlayerFrameObject() = default;
    // Ends the object; the default deletes it.
    virtual void Release() { delete this; }
};

constexpr int32_t KX_PLAYER_SLOT_KIND_FRAME = 0;   // data in the slot's AVFrame
constexpr int32_t KX_PLAYER_SLOT_KIND_OBJECT = 1;  // an object is attached
constexpr int32_t KX_PLAYER_SLOT_KIND_POOL = 2;    // data carved from the queue's byte pool

constexpr int32_t KX_PLAYER_FRAME_QUEUE_MAX_SLOTS = 20;

struct KXPlayerFrameSlot {
    int32_t kind;
    int32_t format;     // engine picture (10-14) or sample (20-21) format
    int64_t pts;        // in clockRate units
    int64_t shownTime;  // wall time of a picture in ms, for the renderer
    int32_t clockRate;
    // Set by a consumer that used the slot without popping it, or by the producer that marks a
    // committed frame ready; read and written with atomic builtins across the two threads.
    int32_t mark;
    int32_t width;
    int32_t height;
    int32_t stride;
    // Producer value: the hardware decoder's coded (aligned) picture height.
    int32_t alignedHeight;
    int32_t sampleRate;
    int32_t bitsPerSample;
    int32_t channels;
    int32_t samples;
    int64_t absoluteTime;
    int64_t absoluteTimeUnits;
    AVFrame* frame;
    KXPlayerFrameObject* object;
    KXWMutex semaphore;
};

class KXPlayerFrameQueue {
public:
    // count is clamped to 20; a count <= 0 builds an empty queue. A positive frameBufferSize
    // gives every frame a buffer of that many bytes; a negative one unreferences frames as they
    // are popped or cleared.
    KXPlayerFrameQueue(int32_t count, int32_t frameBufferSize);
    ~KXPlayerFrameQueue();
    KXPlayerFrameQueue(const KXPlayerFrameQueue&) = delete;
    KXPlayerFrameQueue& operator=(const KXPlayerFrameQueue&) = delete;

    // Frees the frames, releases attached objects and the pool. Safe to call more than once.
    void Release();
    // memory null: allocate size bytes; else use the caller's memory (not freed by the queue).
    // 0, or -1 when the size is not positive or the memory cannot be had.
    int SetPool(int32_t size, uint8_t* memory);
    void SetDeferredRelease(int32_t flag);
    // The events are set and signalled under the queue's event lock: once a setter returns, no
    // signal goes to the event it replaced, so its owner may free it.
    void SetConsumerEvent(KXWEvent* event);
    void SetProducerEvent(KXWEvent* event);
    void SignalConsumer();
    void SignalProducer();

    // The slot to fill, or null when the ring (or, with a pool, the pool) is full.
    KXPlayerFrameSlot* Reserve(int32_t length);
    int Commit();
    KXPlayerFrameSlot* Front();
    KXPlayerFrameSlot* FrontReady();
    KXPlayerFrameSlot* Back();
    KXPlayerFrameSlot* OldestHeld();
    // Runs use(OldestHeld()) (null when nothing is held) under the order lock, so that the
    // consumer's pop cannot release the slot while it runs. A thread other than the consumer
    // (a snapshot taken by the engine while a display pops) looks at the held slot only this
    // way, and takes what it needs of it (a reference, a copy) before use returns.
    template <class Use>
    auto WithOldestHeld(Use&& use) {
        KXWMutexGuard guard(&m_orderLock);
        return use(static_cast<const KXPlayerFrameSlot*>(OldestHeld()));
    }
    KXPlayerFrameSlot* FirstUnmarked();
    KXPlayerFrameSlot* LastMarked();
    KXPlayerFrameSlot* NextSlot(const KXPlayerFrameSlot* slot);
    KXPlayerFrameSlot* SlotAt(int32_t index);
    int32_t NextIndex(int32_t index) const;
    int PopFront();
    int PopUntil(const KXPlayerFrameSlot* slot);
    // Moves a committed slot in front of the unmarked slots before it (to the read position
    // when the front is unmarked); marked slots keep their places.
    void MoveToFront(const KXPlayerFrameSlot* slot);
    void SortFront();
    int32_t Count() const;
    int32_t FreeCount() const;
    int64_t TotalBytes() const;
    void Clear();
    int AllocAudioBuffers(int32_t sampleFormat, int32_t samples, int32_t channels);
    int ResizeBuffers(int32_t size);

    int32_t SlotCount() const { return m_count; }
    int32_t FrameBufferSize() const { return m_frameBufferSize; }
    // Offsets of a pool slot's data (for checks and for consumers of pool frames).
    int32_t PoolStart(int32_t index) const { return m_poolStart[index]; }
    int32_t PoolEnd(int32_t index) const { return m_poolEnd[index]; }

private:
    KXPlayerFrameSlot* frontLocked();
    int32_t indexOf(const KXPlayerFrameSlot* slot) const;
    bool isCommitted(int32_t index) const;
    void releaseObject(KXPlayerFrameSlot* slot);
    // Where `length` bytes can go in the pool, or -1.
    int32_t poolPlacement(int32_t length) const;

    // Atomic so that the producer's commit publishes the slot it filled to the consumer, and the
    // consumer's pop publishes the slot it gave back.
    std::atomic<int32_t> m_read{0};
    std::atomic<int32_t> m_write{0};
    std::atomic<int32_t> m_release{0};
    int32_t m_count = 0;
    int32_t m_frameBufferSize = 0;
    uint8_t* m_pool = nullptr;
    int32_t m_poolSize = 0;
    int32_t m_externalPool = 0;
    int32_t m_poolStart[KX_PLAYER_FRAME_QUEUE_MAX_SLOTS] = {};
    int32_t m_poolEnd[KX_PLAYER_FRAME_QUEUE_MAX_SLOTS] = {};
    KXPlayerFrameSlot m_slots[KX_PLAYER_FRAME_QUEUE_MAX_SLOTS] = {};
    int32_t m_deferredRelease = 0;
    KXWMutex m_eventLock = nullptr;
    // Held while committed slots are moved and while they are looked at or popped.
    mutable KXWMutex m_orderLock = nullptr;
    KXWEvent* m_consumerEvent = nullptr;
    KXWEvent* m_producerEvent = nullptr;
};
