#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstring>
#include <thread>

#include "player/engine/kxplayerpacketqueue.h"

namespace {

constexpr int kPackets = 20000;

uint8_t patternByte(int packet, int offset) {
    return static_cast<uint8_t>(packet * 13 + offset);
}

int sizeOf(int packet) {
    return 1 + (packet * 53) % 400;
}

// One producer references packets into the queue while one consumer reads and pops them: every
// packet arrives once, in order, with its bytes and metadata intact, and no buffer leaks. Under
// ThreadSanitizer this also checks that commit and pop publish the entries they hand over.
TEST(KXPlayerPacketQueueStress, OneProducerOneConsumer) {
    KXPlayerPacketQueue queue(6);
    std::thread producer([&queue] {
        AVPacket* source = av_packet_alloc();
        for (int i = 0; i < kPackets;) {
            KXPlayerPacketEntry* entry = queue.Reserve();
            if (entry == nullptr) {
                std::this_thread::yield();
                continue;
            }
            if (av_new_packet(source, sizeOf(i)) != 0) {
                break;
            }
            for (int b = 0; b < source->size; ++b) {
                source->data[b] = patternByte(i, b);
            }
            av_packet_ref(entry->packet, source);
            av_packet_unref(source);
            entry->meta[0] = i;
            entry->meta[1] = sizeOf(i);
            queue.Commit();
            ++i;
        }
        av_packet_free(&source);
    });
    int received = 0;
    int damaged = 0;
    while (received < kPackets) {
        KXPlayerPacketEntry* entry = queue.Front();
        if (entry == nullptr) {
            std::this_thread::yield();
            continue;
        }
        if (entry->meta[0] != received || entry->packet->size != sizeOf(received) ||
            entry->meta[1] != entry->packet->size) {
            ADD_FAILURE() << "packet " << received << " came as " << entry->meta[0];
            break;
        }
        for (int b = 0; b < entry->packet->size; ++b) {
            damaged += entry->packet->data[b] != patternByte(received, b) ? 1 : 0;
        }
        queue.PopFront();
        ++received;
    }
    producer.join();
    EXPECT_EQ(received, kPackets);
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(queue.Count(), 0);
}

}  // namespace
