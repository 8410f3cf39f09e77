/*
 * Implements a ring of reusable frame slots that passes media data from one producer to one
 * consumer. The producer takes a slot with Reserve, fills it and publishes it with Commit; the
 * consumer looks at it through Front or FrontReady and lets it go with PopFront. Three indices
 * chase each other round the ring: release, then read, then write. Slots from release up to read
 * are popped but still held, and slots from read up to write are queued. The order lock covers
 * looking, popping and reordering, while a separate lock covers the two wake-up events. Payloads
 * may also be placed in one shared circular byte pool.
 */
#include "player/engine/kxplayerframequeue.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

// A count of zero or less gives a queue without slots, where Reserve and Front return null and
// Commit and PopFront return -1. Larger counts are cut to the slot maximum. A positive buffer size
// gives each frame its own buffer. A negative one makes PopFront and Clear unreference frames
// instead of keeping their buffers for reuse.
KXPlayerFrameQueue::KXPlayerFrameQueue(int32_t count, int32_t frameBufferSize)
    : m_count(count <= 0 ? 0 : std::min(count, KX_PLAYER_FRAME_QUEUE_MAX_SLOTS)),
      m_frameBufferSize(frameBufferSize) {
    KXWMutexCreate(&m_eventLock);
    KXWMutexCreate(&m_orderLock);
    for (int32_t i = 0; i < m_count; ++i) {
        KXPlayerFrameSlot& slot = m_slots[i];
        slot.frame = av_frame_alloc();
        if (slot.frame != nullptr && frameBufferSize > 0) {
            AVBufferRef* buffer = av_buffer_alloc(static_cast<size_t>(frameBufferSize));
            if (buffer != nullptr) {
                slot.frame->buf[0] = buffer;
                slot.frame->data[0] = buffer->data;
            }
        }
        KXWMutexCreate(&slot.semaphore);
    }
}

KXPlayerFrameQueue::~KXPlayerFrameQueue() {
    Release();
    KXWMutexDestroy(&m_eventLock);
    KXWMutexDestroy(&m_orderLock);
}

// May run before the destructor, which calls it again: frames, semaphores, objects and the pool
// pointer are all null after the first pass, so the second finds nothing to free.
void KXPlayerFrameQueue::Release() {
    for (int32_t i = 0; i < m_count; ++i) {
        KXPlayerFrameSlot& slot = m_slots[i];
        if (slot.frame != nullptr) {
            av_frame_unref(slot.frame);
            av_frame_free(&slot.frame);
        }
        if (slot.semaphore != nullptr) {
            // The object goes first because releaseObject locks the semaphore that the next line
            // destroys.
            releaseObject(&slot);
            KXWMutexDestroy(&slot.semaphore);
            slot.semaphore = nullptr;
        } else if (slot.object != nullptr) {
            slot.object->Release();
            slot.object = nullptr;
        }
    }
    // Memory handed in by the caller stays the caller's; only a pool allocated in SetPool is freed
    // here.
    if (m_pool != nullptr && m_externalPool == 0) {
        av_free(m_pool);
    }
    m_pool = nullptr;
    m_poolSize = 0;
}

// Holding the slot's own semaphore keeps the object from being released while other code that
// takes the same semaphore is using it.
void KXPlayerFrameQueue::releaseObject(KXPlayerFrameSlot* slot) {
    KXWMutexGuard guard(&slot->semaphore);
    if (slot->object != nullptr) {
        slot->object->Release();
        slot->object = nullptr;
    }
}

// Null memory makes the queue allocate and own the pool; otherwise it borrows the caller's. A size
// of zero or less leaves the current pool alone, while a failed allocation leaves none. Frames of
// queued pool slots point into the old memory, so change pools only when nothing is queued or
// held.
int KXPlayerFrameQueue::SetPool(int32_t size, uint8_t* memory) {
    if (size <= 0) {
        return -1;
    }
    if (m_pool != nullptr && m_externalPool == 0) {
        av_free(m_pool);
    }
    m_pool = nullptr;
    m_poolSize = 0;
    if (memory == nullptr) {
        m_pool = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
        if (m_pool == nullptr) {
            return -1;
        }
        m_externalPool = 0;
    } else {
        m_pool = memory;
        m_externalPool = 1;
    }
    m_poolSize = size;
    return 0;
}

void KXPlayerFrameQueue::SetDeferredRelease(int32_t flag) {
    m_deferredRelease = flag;
    // Turning it off lets the held slot go without recycling it: the producer replaces its
    // contents when it reuses the slot.
    if (flag == 0 && m_release.load() != m_read.load()) {
        m_release.store(m_read.load());
    }
}

// Signalling happens under the same lock, so once this returns the queue no longer uses the
// previous event.
void KXPlayerFrameQueue::SetConsumerEvent(KXWEvent* event) {
    KXWMutexGuard guard(&m_eventLock);
    m_consumerEvent = event;
}

void KXPlayerFrameQueue::SetProducerEvent(KXWEvent* event) {
    KXWMutexGuard guard(&m_eventLock);
    m_producerEvent = event;
}

void KXPlayerFrameQueue::SignalConsumer() {
    KXWMutexGuard guard(&m_eventLock);
    if (m_consumerEvent != nullptr) {
        KXWEventSignalLocked(m_consumerEvent);
    }
}

void KXPlayerFrameQueue::SignalProducer() {
    KXWMutexGuard guard(&m_eventLock);
    if (m_producerEvent != nullptr) {
        KXWEventSignalLocked(m_producerEvent);
    }
}

// Returns the pool offset for a payload of this length, or -1 when it does not fit. A payload is
// one contiguous piece and is never split across the end of the pool.
int32_t KXPlayerFrameQueue::poolPlacement(int32_t length) const {
    const int32_t write = m_write.load(std::memory_order_relaxed);
    // Acquire pairs with the release store in PopFront, so the consumer's work on a slot is
    // finished before its bytes are handed out again.
    const int32_t release = m_release.load(std::memory_order_acquire);
    if (length < 0 || length >= m_poolSize) {
        return -1;
    }
    // The oldest data still in use is that of the release slot: with deferred release the
    // consumer may still draw the slot it popped last, so it counts as queued.
    if (release == write) {
        return 0;
    }
    const int32_t previous = (write + m_count - 1) % m_count;
    const int32_t head = m_poolStart[release];
    const int32_t tail = m_poolEnd[previous] % m_poolSize;
    if (head == tail) {
        // Either the queued frames fill the whole pool or they are all empty; only the
        // second leaves room.
        int64_t queued = 0;
        for (int32_t i = release; i != write; i = (i + 1) % m_count) {
            queued += m_poolEnd[i] - m_poolStart[i];
        }
        if (queued != 0) {
            return -1;
        }
    }
    // Free space lies after tail and before head. With a pool of 100, head 40 and tail 70, a
    // length of 25 goes to 70, 35 wraps to 0, and 40 is refused. The strict comparisons stop tail
    // from landing on head, which would look like an empty pool.
    if (head <= tail) {
        if (length < m_poolSize - tail) {
            return tail;
        }
        if (length < head) {
            return 0;
        }
        return -1;
    }
    // The used bytes wrap here, so the only gap runs from tail to head: with head 60 and tail 20,
    // a length of 39 fits and 40 does not.
    return length < head - tail ? tail : -1;
}

// Does not advance the write index, so calling it again before Commit returns the same slot. Null
// means the ring or the pool has no room at present. Without a pool the length is ignored.
KXPlayerFrameSlot* KXPlayerFrameQueue::Reserve(int32_t length) {
    if (m_count == 0) {
        return nullptr;
    }
    const int32_t write = m_write.load(std::memory_order_relaxed);
    // One slot always stays unused, since equal indices mean empty; a ring of 4 takes 3 frames.
    // Comparing with release rather than read keeps a held slot from being overwritten.
    if ((write + 1) % m_count == m_release.load(std::memory_order_acquire)) {
        return nullptr;
    }
    KXPlayerFrameSlot* slot = &m_slots[write];
    if (m_pool == nullptr) {
        return slot;
    }
    const int32_t start = poolPlacement(length);
    if (start < 0) {
        return nullptr;
    }
    m_poolStart[write] = start;
    m_poolEnd[write] = start + length;
    if (slot->frame != nullptr) {
        slot->frame->data[0] = m_pool + start;
        slot->frame->linesize[0] = length;
    }
    slot->kind = KX_PLAYER_SLOT_KIND_POOL;
    return slot;
}

// The release store makes the filled slot visible to a consumer that loads the index with acquire,
// so all writes to the slot must come before this call. It does not check for a full ring, so it
// must follow a successful Reserve. Waking the consumer is a separate call to SignalConsumer.
int KXPlayerFrameQueue::Commit() {
    if (m_count == 0) {
        return -1;
    }
    m_write.store((m_write.load(std::memory_order_relaxed) + 1) % m_count,
                  std::memory_order_release);
    return 0;
}

KXPlayerFrameSlot* KXPlayerFrameQueue::Front() {
    KXWMutexGuard guard(&m_orderLock);
    return frontLocked();
}

KXPlayerFrameSlot* KXPlayerFrameQueue::frontLocked() {
    const int32_t read = m_read.load(std::memory_order_relaxed);
    if (m_count == 0 || read == m_write.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return &m_slots[read];
}

// Only the front is tested: while it is unmarked this returns null, even if later slots are
// marked.
KXPlayerFrameSlot* KXPlayerFrameQueue::FrontReady() {
    KXWMutexGuard guard(&m_orderLock);
    KXPlayerFrameSlot* slot = frontLocked();
    return slot != nullptr && __atomic_load_n(&slot->mark, __ATOMIC_ACQUIRE) != 0 ? slot : nullptr;
}

KXPlayerFrameSlot* KXPlayerFrameQueue::Back() {
    KXWMutexGuard guard(&m_orderLock);
    const int32_t write = m_write.load(std::memory_order_acquire);
    if (m_count == 0 || m_read.load(std::memory_order_relaxed) == write) {
        return nullptr;
    }
    return &m_slots[(write + m_count - 1) % m_count];
}

// Returns the slot popped last while deferred release still holds it, otherwise the front, and
// null when nothing is held or queued.
KXPlayerFrameSlot* KXPlayerFrameQueue::OldestHeld() {
    const int32_t read = m_read.load();
    const int32_t release = m_release.load();
    if (m_count == 0 || (read == release && release == m_write.load())) {
        return nullptr;
    }
    return &m_slots[release];
}

KXPlayerFrameSlot* KXPlayerFrameQueue::FirstUnmarked() {
    KXWMutexGuard guard(&m_orderLock);
    const int32_t write = m_write.load(std::memory_order_acquire);
    for (int32_t i = m_read.load(); m_count != 0 && i != write; i = (i + 1) % m_count) {
        if (__atomic_load_n(&m_slots[i].mark, __ATOMIC_ACQUIRE) == 0) {
            return &m_slots[i];
        }
    }
    return nullptr;
}

// Stops at the first unmarked slot, so the result ends the unbroken marked run at the front; with
// marks 1, 1, 0, 1 it is the second slot.
KXPlayerFrameSlot* KXPlayerFrameQueue::LastMarked() {
    KXWMutexGuard guard(&m_orderLock);
    const int32_t write = m_write.load(std::memory_order_acquire);
    KXPlayerFrameSlot* last = nullptr;
    for (int32_t i = m_read.load(); m_count != 0 && i != write; i = (i + 1) % m_count) {
        if (__atomic_load_n(&m_slots[i].mark, __ATOMIC_ACQUIRE) == 0) {
            break;
        }
        last = &m_slots[i];
    }
    return last;
}

int32_t KXPlayerFrameQueue::indexOf(const KXPlayerFrameSlot* slot) const {
    if (slot == nullptr || slot < m_slots || slot >= m_slots + m_count) {
        return -1;
    }
    return static_cast<int32_t>(slot - m_slots);
}

// Compares distances from read, so wrapping does not matter. With 4 slots, read 3 and write 1,
// index 0 is at distance 1 of 2 and is queued, while index 1 is at distance 2 and is not.
bool KXPlayerFrameQueue::isCommitted(int32_t index) const {
    if (index < 0 || m_count == 0) {
        return false;
    }
    const int32_t read = m_read.load();
    const int32_t write = m_write.load(std::memory_order_acquire);
    return (index - read + m_count) % m_count < (write - read + m_count) % m_count;
}

KXPlayerFrameSlot* KXPlayerFrameQueue::NextSlot(const KXPlayerFrameSlot* slot) {
    KXWMutexGuard guard(&m_orderLock);
    const int32_t index = indexOf(slot);
    if (!isCommitted(index)) {
        return nullptr;
    }
    const int32_t next = (index + 1) % m_count;
    return isCommitted(next) && next != m_read.load() ? &m_slots[next] : nullptr;
}

KXPlayerFrameSlot* KXPlayerFrameQueue::SlotAt(int32_t index) {
    return index >= 0 && index < m_count ? &m_slots[index] : nullptr;
}

// Returns -1 once the step reaches the write index, which ends a walk made together with SlotAt.
int32_t KXPlayerFrameQueue::NextIndex(int32_t index) const {
    if (m_count == 0) {
        return -1;
    }
    const int32_t next = (index + 1) % m_count;
    return next == m_write.load() ? -1 : next;
}

// With deferred release the popped slot stays valid until the next pop. Starting with read and
// release at 0, the first pop moves read to 1 and keeps slot 0 held; the second recycles slot 0
// and leaves read at 2 and release at 1.
int KXPlayerFrameQueue::PopFront() {
    {
        // The front does not advance while a slot is being moved to it.
        KXWMutexGuard guard(&m_orderLock);
        const int32_t write = m_write.load(std::memory_order_acquire);
        int32_t read = m_read.load(std::memory_order_relaxed);
        int32_t release = m_release.load(std::memory_order_relaxed);
        if (m_count == 0 || release == write || read == write) {
            return -1;
        }
        if (release != read) {
            KXPlayerFrameSlot* held = &m_slots[release];
            if (m_frameBufferSize < 0 && held->frame != nullptr) {
                av_frame_unref(held->frame);
            }
            releaseObject(held);
            release = (release + 1) % m_count;
        }
        read = (read + 1) % m_count;
        if (m_deferredRelease == 0) {
            release = read;
        }
        m_read.store(read, std::memory_order_release);
        m_release.store(release, std::memory_order_release);
    }
    // Signalled after the order lock is dropped, so the order and event locks are not held
    // together.
    SignalProducer();
    return 0;
}

// Pops up to and including the given slot. If that slot is not queued, the whole queue is drained
// and the result is -1.
int KXPlayerFrameQueue::PopUntil(const KXPlayerFrameSlot* slot) {
    const int32_t index = indexOf(slot);
    for (;;) {
        if (Front() == nullptr) {
            return -1;
        }
        // Must be read before PopFront moves the index on.
        const bool last = m_read.load() == index;
        PopFront();
        if (last) {
            return 0;
        }
    }
}

void KXPlayerFrameQueue::MoveToFront(const KXPlayerFrameSlot* slot) {
    // The consumer looks at the front and pops only under this lock, so it never sees a slot
    // half moved. A marked slot may already be in its hands (FrontReady hands out marked slots,
    // which it then reads without the lock): the moved slot passes only unmarked ones, which no
    // consumer has been given. With an unmarked front that is the read position.
    KXWMutexGuard guard(&m_orderLock);
    int32_t index = indexOf(slot);
    if (!isCommitted(index)) {
        return;
    }
    const int32_t read = m_read.load();
    while (index != read) {
        const int32_t before = (index + m_count - 1) % m_count;
        if (__atomic_load_n(&m_slots[before].mark, __ATOMIC_ACQUIRE) != 0) {
            break;
        }
        // Swapping neighbours keeps the other slots in order: with A marked, moving D in A B C D
        // gives A D B C. Contents move between array entries, so a slot pointer obtained earlier
        // now refers to different contents.
        std::swap(m_slots[index], m_slots[before]);
        // The pool range has to travel with its slot, because poolPlacement finds the bytes in use
        // by slot index.
        std::swap(m_poolStart[index], m_poolStart[before]);
        std::swap(m_poolEnd[index], m_poolEnd[before]);
        index = before;
    }
}

// Brings the smallest pts to the front with a single swap and does not sort the rest: 30, 10, 20
// becomes 10, 30, 20. On equal values the earlier slot wins.
void KXPlayerFrameQueue::SortFront() {
    KXWMutexGuard guard(&m_orderLock);
    const int32_t read = m_read.load();
    const int32_t write = m_write.load(std::memory_order_acquire);
    if (m_count == 0 || read == write) {
        return;
    }
    int32_t smallest = read;
    for (int32_t i = read; i != write; i = (i + 1) % m_count) {
        if (m_slots[i].pts < m_slots[smallest].pts) {
            smallest = i;
        }
    }
    if (smallest != read) {
        std::swap(m_slots[smallest], m_slots[read]);
        std::swap(m_poolStart[smallest], m_poolStart[read]);
        std::swap(m_poolEnd[smallest], m_poolEnd[read]);
    }
}

int32_t KXPlayerFrameQueue::Count() const {
    if (m_count == 0) {
        return 0;
    }
    return (m_write.load() - m_read.load() + m_count) % m_count;
}

// Counts from release, so a held slot is not free, and leaves out the slot that stays unused. With
// 8 slots, release 5, read 6 and write 1, there are 3 queued, 1 held and 3 free.
int32_t KXPlayerFrameQueue::FreeCount() const {
    if (m_count == 0) {
        return 0;
    }
    return m_count - (m_write.load() - m_release.load() + m_count) % m_count - 1;
}

// Adds up the first line size of queued frame-kind slots; pool and object slots count as nothing.
int64_t KXPlayerFrameQueue::TotalBytes() const {
    KXWMutexGuard guard(&m_orderLock);
    int64_t total = 0;
    const int32_t write = m_write.load(std::memory_order_acquire);
    for (int32_t i = m_read.load(); m_count != 0 && i != write; i = (i + 1) % m_count) {
        const KXPlayerFrameSlot& slot = m_slots[i];
        if (slot.kind == KX_PLAYER_SLOT_KIND_FRAME && slot.frame != nullptr) {
            total += slot.frame->linesize[0];
        }
    }
    return total;
}

// Reserve and Commit do not take this lock, so the producer must be idle while the indices return
// to zero. The producer event is not signalled.
void KXPlayerFrameQueue::Clear() {
    KXWMutexGuard guard(&m_orderLock);
    m_read.store(0);
    m_write.store(0);
    m_release.store(0);
    for (int32_t i = 0; i < m_count; ++i) {
        KXPlayerFrameSlot& slot = m_slots[i];
        // A mark left over would make FrontReady hand out the slot as ready after its next Commit.
        slot.mark = 0;
        if (slot.kind == KX_PLAYER_SLOT_KIND_FRAME && m_frameBufferSize < 0 &&
            slot.frame != nullptr) {
            av_frame_unref(slot.frame);
        } else if (slot.kind == KX_PLAYER_SLOT_KIND_OBJECT) {
            releaseObject(&slot);
        }
    }
}

// Gives every frame a fresh audio buffer, dropping whatever it held. A failure part way returns -1
// with the earlier slots already replaced and the recorded size unchanged.
int KXPlayerFrameQueue::AllocAudioBuffers(int32_t sampleFormat, int32_t samples, int32_t channels) {
    if (samples <= 0 || channels <= 0) {
        return -1;
    }
    for (int32_t i = 0; i < m_count; ++i) {
        AVFrame* frame = m_slots[i].frame;
        if (frame == nullptr) {
            return -1;
        }
        av_frame_unref(frame);
        // Format, sample count and layout must be set first, because av_frame_get_buffer works out
        // the size from them.
        frame->format = sampleFormat;
        frame->nb_samples = samples;
        av_channel_layout_default(&frame->ch_layout, channels);
        if (av_frame_get_buffer(frame, 32) < 0) {
            return -1;
        }
    }
    // Uses the same alignment as the frames. For 1024 interleaved 16-bit stereo samples it gives
    // 4096. The recorded size becomes positive, so later pops keep these buffers.
    const int size = av_samples_get_buffer_size(nullptr, channels, samples,
                                                static_cast<AVSampleFormat>(sampleFormat), 32);
    if (size < 0) {
        return -1;
    }
    m_frameBufferSize = size;
    return 0;
}

int KXPlayerFrameQueue::ResizeBuffers(int32_t size) {
    if (size <= 0 || size == m_frameBufferSize) {
        return 0;
    }
    // Each frame's first buffer is replaced by a reference-counted one so that the frame's own
    // release frees it; the bytes it held are kept, as a reallocation would.
    for (int32_t i = 0; i < m_count; ++i) {
        AVFrame* frame = m_slots[i].frame;
        if (frame == nullptr) {
            continue;
        }
        AVBufferRef* buffer = av_buffer_alloc(static_cast<size_t>(size));
        if (buffer == nullptr) {
            return -1;
        }
        if (frame->buf[0] != nullptr) {
            // Copies the smaller of the two sizes: growing from 4096 to 8192 keeps 4096 bytes and
            // leaves the rest unset, while shrinking cuts off the end.
            std::memcpy(buffer->data, frame->buf[0]->data,
                        std::min<size_t>(frame->buf[0]->size, static_cast<size_t>(size)));
            av_buffer_unref(&frame->buf[0]);
        }
        frame->buf[0] = buffer;
        frame->data[0] = buffer->data;
    }
    // Recorded only after every slot is done, so after a failed allocation a retry with the same
    // size is not skipped by the equality test at the top.
    m_frameBufferSize = size;
    return 0;
}
