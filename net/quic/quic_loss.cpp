/*
 * Tracks sent packets until they are acknowledged, declared lost or expired, and drives RTT
 * estimates, the loss alarm and the congestion window from that record. Each packet occupies one
 * entry in a chain of blocks, followed by an entry for each frame recorded with it; events reach
 * the frames through the handlers stored there. An incoming ACK walks the map, updates the RTT and
 * window, looks for losses with the new RTT, then re-arms the alarm, and each step relies on the
 * one before. A due alarm either repeats the time-based loss check or asks for probes. The builder
 * calls prepare, add frame and commit in that order, since frames belong to the packet entry they
 * follow.
 */
#include "net/quic/quic_loss.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "net/quic/quic_conn.h"
#include "net/quic/quic_result.h"

// In field order: two tail probes before the RTO, a percentile of 128 in 1024, a 10 ms TLP floor,
// a 200 ms RTO floor, and a 100 ms RTT assumed until the first sample.
const quicly_loss_conf_t quicly_loss_default_conf = {2, 128, 10, 200, 100};

namespace {

constexpr uint32_t kRttNone = UINT32_MAX;
// In milliseconds. Older samples are dropped, which also keeps the difference well inside 32 bits.
constexpr int64_t kMaxRttSampleAge = 99999;
// The floor is 2 × 1280 = 2560 bytes and the starting window 10 × 1280 = 12800 bytes.
constexpr uint32_t kMinWindow = 2 * QUICLY_CC_PACKET_SIZE;
constexpr uint32_t kInitialWindow = 10 * QUICLY_CC_PACKET_SIZE;
constexpr int64_t kExpiryMargin = 25;

// Markers in the handler slot: a packet entry, and an entry already discarded.
int packetMarker(quicly_conn_t*, const quicly_sent_packet_t*, quicly_sent_t*,
                 quicly_sentmap_event_t) {
    // Entries are classified by comparing the handler's address, so this function and
    // discardedMarker must keep different addresses although their bodies are the same.
    return 0;
}
int discardedMarker(quicly_conn_t*, const quicly_sent_packet_t*, quicly_sent_t*,
                    quicly_sentmap_event_t) {
    return 0;
}

// Ends every walk: its number is above any packet's.
quicly_sent_t makeSentinel() {
    quicly_sent_t s{};
    s.acked = packetMarker;
    // Loops of the form "packet_number < limit" stop here without a separate end check, and the
    // infinite sent_at likewise stops loops that compare times.
    s.data.packet.packet_number = UINT64_MAX;
    s.data.packet.sent_at = QUICLY_TIME_INFINITY;
    return s;
}
quicly_sent_t sentinel = makeSentinel();

quicly_sent_t* allocateEntry(quicly_sentmap_t* map) {
    // A full block gets a successor instead of being reallocated, so pointers to existing entries,
    // such as pending_packet, stay valid as the map grows.
    if (map->tail == nullptr || map->tail->num_entries == QUICLY_SENTMAP_BLOCK_ENTRIES) {
        auto* block =
            static_cast<quicly_sent_block_t*>(std::calloc(1, sizeof(quicly_sent_block_t)));
        if (block == nullptr) {
            return nullptr;
        }
        if (map->tail != nullptr) {
            map->tail->next = block;
        } else {
            map->head = block;
        }
        map->tail = block;
    }
    // num_entries only grows, so a discarded slot is not reused and a new entry still has the
    // zeroes from calloc. num_occupied counts live entries and decides when the block can be
    // freed.
    quicly_sent_t* entry = map->tail->entries + map->tail->num_entries++;
    ++map->tail->num_occupied;
    return entry;
}

quicly_sent_t* current(const quicly_sentmap_iter_t* iter) {
    quicly_sent_block_t* block = *iter->ref;
    if (block == nullptr || iter->index >= block->num_entries) {
        return &sentinel;
    }
    return block->entries + iter->index;
}

// Moves onto the next live entry at or after the current position.
void settle(quicly_sentmap_iter_t* iter) {
    for (;;) {
        quicly_sent_block_t* block = *iter->ref;
        if (block == nullptr) {
            return;
        }
        if (iter->index >= block->num_entries) {
            // At the end of the last block the iterator stays put rather than following a null
            // link; current() reports the sentinel for that position.
            if (block->next == nullptr) {
                return;
            }
            iter->ref = &block->next;
            iter->index = 0;
            continue;
        }
        if (block->entries[iter->index].acked != discardedMarker) {
            return;
        }
        ++iter->index;
    }
}

void advance(quicly_sentmap_iter_t* iter) {
    ++iter->index;
    settle(iter);
}

// Discards the current entry and moves on; a block left without live entries is freed.
void discardAndAdvance(quicly_sentmap_t* map, quicly_sentmap_iter_t* iter) {
    quicly_sent_block_t* block = *iter->ref;
    block->entries[iter->index].acked = discardedMarker;
    // While other live entries remain the block is kept, and walks step over the discarded slot by
    // its marker.
    if (--block->num_occupied != 0) {
        advance(iter);
        return;
    }
    *iter->ref = block->next;
    if (map->tail == block) {
        // next is the block's first member, so the link names the block before it.
        map->tail =
            iter->ref == &map->head ? nullptr : reinterpret_cast<quicly_sent_block_t*>(iter->ref);
    }
    std::free(block);
    // ref itself has not moved: the link it names now points at the following block, so the walk
    // resumes at that block's first entry.
    iter->index = 0;
    settle(iter);
}

bool isFrame(const quicly_sent_t* entry) {
    // The sentinel carries the packet marker as well, so a walk over frames ends at the next
    // packet or at the end of the map.
    return entry != &sentinel && entry->acked != packetMarker;
}

quicly_loss_t* lossOf(quicly_conn_t* conn) {
    return &conn->egress.loss;
}

// Frames recording a range of an ACK frame this side sent: once the peer has that ACK, the
// range leaves the queue.
int onAckAcked(quicly_conn_t* conn, const quicly_sent_packet_t* packet, quicly_sent_t* sent,
               quicly_sentmap_event_t event) {
    // A lost or expired ACK frame needs no action: its ranges are still in the queue and go out
    // with the next ACK.
    if (event != QUICLY_SENTMAP_EVENT_ACKED) {
        return 0;
    }
    // The space is looked up again by epoch because it may be gone by the time the acknowledgement
    // arrives; then there is no queue left to trim.
    quicly_pn_space_t* space = quicly_space_of_epoch(conn, packet->ack_epoch);
    if (space == nullptr) {
        return 0;
    }
    if (int ret = range_set_subtract(&space->ack_queue, sent->data.ack.start, sent->data.ack.end);
        ret != 0) {
        return ret;
    }
    // With nothing left to report, the pending count and the receive time are reset, so a later
    // ACK does not compute its delay from an old packet.
    if (space->ack_queue.num_ranges == 0) {
        space->unacked_count = 0;
        space->largest_pn_received_at = QUICLY_TIME_INFINITY;
    }
    return 0;
}

}  // namespace

// ---- Sent-packet map ----

void quicly_sentmap_init(quicly_sentmap_t* map) {
    *map = quicly_sentmap_t{};
}

void quicly_sentmap_dispose(quicly_sentmap_t* map) {
    for (quicly_sent_block_t* block = map->head; block != nullptr;) {
        // The link is read before the block holding it is freed.
        quicly_sent_block_t* next = block->next;
        std::free(block);
        block = next;
    }
    quicly_sentmap_init(map);
}

int sent_map_prepare(quicly_sentmap_t* map, uint64_t packet_number, int64_t now,
                     uint8_t ack_epoch) {
    quicly_sent_t* entry = allocateEntry(map);
    if (entry == nullptr) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    entry->acked = packetMarker;
    entry->data.packet = {packet_number, now, ack_epoch, 0};
    // Kept so that commit can fill in the size, which is not known until the packet is finished.
    map->pending_packet = entry;
    return 0;
}

// Appends behind the open packet's entry, and that position alone ties the frame to its packet.
// The caller fills in the data afterwards.
quicly_sent_t* sent_map_add_frame(quicly_sentmap_t* map, quicly_sent_acked_cb acked) {
    quicly_sent_t* entry = allocateEntry(map);
    if (entry != nullptr) {
        entry->acked = acked;
    }
    return entry;
}

void quicly_sentmap_commit(quicly_sentmap_t* map, uint16_t bytes_in_flight) {
    if (map->pending_packet == nullptr) {
        return;
    }
    // The size goes both into the entry and into the map's total; quicly_sentmap_update later
    // takes the same amount out again.
    map->pending_packet->data.packet.bytes_in_flight = bytes_in_flight;
    map->bytes_in_flight += bytes_in_flight;
    map->pending_packet = nullptr;
}

void quicly_sentmap_init_iter(quicly_sentmap_t* map, quicly_sentmap_iter_t* iter) {
    iter->ref = &map->head;
    iter->index = 0;
    settle(iter);
}

const quicly_sent_packet_t* quicly_sentmap_get(const quicly_sentmap_iter_t* iter) {
    return &current(iter)->data.packet;
}

void quicly_sentmap_skip(quicly_sentmap_iter_t* iter) {
    if (current(iter) == &sentinel) {
        return;
    }
    // The first step leaves the packet entry itself, and the following ones pass over its frames,
    // so the iterator lands on the next packet or the end.
    do {
        advance(iter);
    } while (isFrame(current(iter)));
}

// Must be called with the iterator on a packet entry. A lost packet keeps its entries, so a late
// ACK can still reach the handlers; acknowledged and expired packets are discarded as the walk
// passes them.
int quicly_sentmap_update(quicly_sentmap_t* map, quicly_sentmap_iter_t* iter,
                          quicly_sentmap_event_t event, quicly_conn_t* conn) {
    quicly_sent_t* entry = current(iter);
    if (entry == &sentinel) {
        return 0;
    }
    const bool was_in_flight = entry->data.packet.bytes_in_flight != 0;
    // Clearing the size makes the subtraction happen once. A packet declared lost and acknowledged
    // later no longer counts towards the total or the acknowledged bytes.
    if (was_in_flight) {
        map->bytes_in_flight -= entry->data.packet.bytes_in_flight;
        entry->data.packet.bytes_in_flight = 0;
    }
    // The packet's entry may be freed below; its handlers get a copy.
    const quicly_sent_packet_t packet = entry->data.packet;
    const bool discard = event != QUICLY_SENTMAP_EVENT_LOST;
    // A packet given up while still in flight was not reported lost before, so its frames get the
    // lost event first and then the expired one.
    const bool lost_first = event == QUICLY_SENTMAP_EVENT_EXPIRED && was_in_flight;
    if (discard) {
        discardAndAdvance(map, iter);
    } else {
        advance(iter);
    }
    int ret = 0;
    // After a handler fails, no further handlers run, but the walk continues so that the iterator
    // ends on a packet and no frame entries are left without theirs. The first error is returned.
    while (isFrame(entry = current(iter))) {
        if (ret == 0 && lost_first) {
            ret = entry->acked(conn, &packet, entry, QUICLY_SENTMAP_EVENT_LOST);
        }
        if (ret == 0) {
            ret = entry->acked(conn, &packet, entry, event);
        }
        if (discard) {
            discardAndAdvance(map, iter);
        } else {
            advance(iter);
        }
    }
    return ret;
}

// ---- Loss state ----

void quicly_loss_init(quicly_loss_t* loss, const quicly_loss_conf_t* conf,
                      const uint16_t* max_ack_delay) {
    *loss = quicly_loss_t{};
    loss->conf = conf;
    // Both pointers are stored, not the values, so what they point at must outlive the loss state,
    // and a later change of the peer's delay takes effect without another call.
    loss->max_ack_delay = max_ack_delay;
    loss->loss_time = QUICLY_TIME_INFINITY;
    loss->alarm_at = QUICLY_TIME_INFINITY;
    // The largest value lets the first sample become the minimum. smoothed stays 0, which marks
    // that no sample has been taken yet.
    loss->rtt.minimum = UINT32_MAX;
    loss->rtt.latest = conf->default_initial_rtt;
}

void quicly_loss_update_rtt(quicly_loss_t* loss, uint64_t largest_acked, uint32_t sample,
                            uint32_t ack_delay) {
    // This is updated even without a sample, because on_loss_alarm uses it as the upper limit for
    // its loss check.
    loss->largest_acked_packet = std::max(loss->largest_acked_packet, largest_acked);
    if (sample == kRttNone) {
        return;
    }
    quicly_rtt_t& rtt = loss->rtt;
    // A sample of 0 counts as 1 ms, so smoothed cannot become 0 again and be mistaken for "no
    // sample yet".
    rtt.latest = std::max<uint32_t>(sample, 1);
    rtt.minimum = std::min(rtt.minimum, rtt.latest);
    // The minimum is taken before the peer's delay is removed, and then limits the result. With a
    // minimum of 100, a sample of 120 and a delay of 30, 90 is raised to 100.
    rtt.latest = rtt.latest > ack_delay ? rtt.latest - ack_delay : 0;
    rtt.latest = std::max(rtt.latest, rtt.minimum);
    if (rtt.smoothed == 0) {
        rtt.smoothed = rtt.latest;
        return;
    }
    // The variance has to use the old smoothed value, so it comes first. With smoothed 100,
    // variance 10 and latest 140, the difference is 40, the variance becomes 70 / 4 = 17 and
    // smoothed becomes 840 / 8 = 105.
    const uint32_t diff =
        rtt.smoothed > rtt.latest ? rtt.smoothed - rtt.latest : rtt.latest - rtt.smoothed;
    rtt.variance = static_cast<uint32_t>((3ull * rtt.variance + diff) / 4);
    rtt.smoothed = static_cast<uint32_t>((7ull * rtt.smoothed + rtt.latest) / 8);
}

void update_loss_alarm(quicly_loss_t* loss, int64_t now, int64_t last_retransmittable_sent_at,
                       int has_outstanding) {
    // Without outstanding data there is nothing to wait for, so a pending loss time is dropped
    // together with the alarm.
    if (!has_outstanding) {
        loss->alarm_at = QUICLY_TIME_INFINITY;
        loss->loss_time = QUICLY_TIME_INFINITY;
        return;
    }
    // A packet already waiting to be declared lost takes precedence over the probe timers.
    if (loss->loss_time != QUICLY_TIME_INFINITY) {
        loss->alarm_at = loss->loss_time;
        return;
    }
    const quicly_loss_conf_t* conf = loss->conf;
    int64_t duration = 0;
    if (loss->rtt.smoothed == 0) {
        // The handshake timer, doubling with each probe until the TLP count stops.
        duration = std::max<int64_t>(2 * int64_t{loss->rtt.latest}, conf->min_tlp_timeout)
                   << loss->tlp_count;
    } else {
        // The exponential back-off stops at 16 doublings, which keeps the shift within 64 bits.
        const int64_t rto =
            std::max<int64_t>(int64_t{loss->rtt.smoothed} + 4 * int64_t{loss->rtt.variance} +
                                  *loss->max_ack_delay,
                              conf->min_rto_timeout)
            << std::min<int>(loss->rto_count, 16);
        // With smoothed 100, variance 10 and a peer delay of 25, the RTO is 165 raised to 200, the
        // TLP is 150 + 25 = 175, and the alarm uses 175.
        if (loss->tlp_count < conf->max_tlps) {
            const int64_t tlp =
                std::max<int64_t>(((3 * int64_t{loss->rtt.smoothed}) >> 1) + *loss->max_ack_delay,
                                  conf->min_tlp_timeout);
            duration = std::min(tlp, rto);
        } else {
            duration = rto;
        }
    }
    // An alarm time already past is moved to now.
    loss->alarm_at = std::max(last_retransmittable_sent_at + duration, now);
}

uint32_t quicly_loss_delay(const quicly_loss_t* loss) {
    // Taking the larger of the two values avoids early loss reports when the RTT has just risen.
    // Adding 7 rounds up: 100 gives 907 >> 3 = 113. The 64-bit type keeps the product from
    // overflowing.
    const uint64_t x = std::max(loss->rtt.smoothed, loss->rtt.latest);
    return static_cast<uint32_t>((x * 9 + 7) >> 3);
}

int64_t quicly_sentmap_expiry_period(const quicly_loss_t* loss) {
    // With a peer delay of 25, smoothed 100 and variance 10, this is 25 + 25 + 4 × 110 = 490 ms.
    return int64_t{*loss->max_ack_delay} + kExpiryMargin +
           4 * (int64_t{loss->rtt.smoothed} + loss->rtt.variance);
}

// ---- Congestion controller ----

void quicly_cc_init(quicly_cc_t* cc) {
    *cc = quicly_cc_t{kInitialWindow, UINT32_MAX, 0, 0};
}

bool cc_can_send(const quicly_cc_t* cc, size_t bytes_in_flight) {
    // The check asks for some room, not a whole packet's worth, so the last packet sent may take
    // the total past the window.
    return bytes_in_flight < cc->cwnd;
}

void cc_on_acked(quicly_cc_t* cc, uint32_t bytes, uint64_t largest_acked, size_t) {
    // The window does not grow until a packet sent after the last reduction is acknowledged.
    if (largest_acked < cc->recovery_end) {
        return;
    }
    // Slow start: the window grows by the acknowledged bytes.
    if (cc->cwnd < cc->ssthresh) {
        cc->cwnd += bytes;
        return;
    }
    // Congestion avoidance: about one packet is added per window of acknowledged bytes, and the
    // rest carries over. With a window of 12800 and a stash of 13000, the window becomes 14080 and
    // 200 bytes stay in the stash.
    cc->stash += bytes;
    if (cc->stash < cc->cwnd) {
        return;
    }
    const uint32_t count = cc->stash / cc->cwnd;
    cc->stash -= count * cc->cwnd;
    cc->cwnd += count * QUICLY_CC_PACKET_SIZE;
}

void cc_on_lost(quicly_cc_t* cc, uint64_t lost_pn, uint64_t next_pn) {
    // Losses among packets sent before the last reduction belong to the same period, so a burst of
    // them halves the window once.
    if (lost_pn < cc->recovery_end) {
        return;
    }
    cc->recovery_end = next_pn;
    // A new recovery period halves the window, as the recovery draft does, down to the floor.
    cc->cwnd /= 2;
    if (cc->cwnd < kMinWindow) {
        cc->cwnd = kMinWindow;
    }
    cc->ssthresh = cc->cwnd;
}

// ---- On the connection ----

quicly_pn_space_t* quicly_space_of_epoch(quicly_conn_t* conn, uint8_t ack_epoch) {
    switch (ack_epoch) {
        case QUICLY_EPOCH_INITIAL:
            return conn->initial != nullptr ? &conn->initial->super : nullptr;
        case QUICLY_EPOCH_HANDSHAKE:
            return conn->handshake != nullptr ? &conn->handshake->super : nullptr;
        case QUICLY_EPOCH_1RTT:
            return conn->application != nullptr ? &conn->application->super : nullptr;
        // 0-RTT ends up here as well: packets sent in it are recorded under the 1-RTT epoch, with
        // which it shares a space.
        default:
            return nullptr;
    }
}

void quicly_recovery_init(quicly_conn_t* conn) {
    quicly_sentmap_init(&conn->egress.sentmap);
    // The loss state points into the context and the connection, so neither may move while it is
    // in use.
    quicly_loss_init(&conn->egress.loss, &conn->ctx->loss, &conn->peer_params.max_ack_delay);
    quicly_cc_init(&conn->egress.cc);
    conn->egress.max_lost_pn = 0;
}

int expire_sent_packets(quicly_conn_t* conn) {
    const int64_t expire_before = quicly_now(conn) - quicly_sentmap_expiry_period(lossOf(conn));
    quicly_sentmap_iter_t iter;
    quicly_sentmap_init_iter(&conn->egress.sentmap, &iter);
    for (;;) {
        const quicly_sent_packet_t* sent = quicly_sentmap_get(&iter);
        // The walk stops at the first packet that is too recent or still in flight, even if later
        // ones would qualify. In-flight packets are left to loss detection.
        if (sent->packet_number == UINT64_MAX || sent->sent_at > expire_before ||
            sent->bytes_in_flight != 0) {
            return 0;
        }
        if (int ret = quicly_sentmap_update(&conn->egress.sentmap, &iter,
                                            QUICLY_SENTMAP_EVENT_EXPIRED, conn);
            ret != 0) {
            return ret;
        }
    }
}

int handle_ack_frame(quicly_conn_t* conn, size_t epoch, const quicly_ack_frame_t* frame) {
    // 0-RTT packets may not carry ACK frames.
    if (epoch == QUICLY_EPOCH_0RTT) {
        return QUICLY_TRANSPORT_ERROR_PROTOCOL_VIOLATION;
    }
    int ret = expire_sent_packets(conn);
    if (ret != 0) {
        return ret;
    }
    const int64_t now = quicly_now(conn);
    const size_t inflight_before = conn->egress.sentmap.bytes_in_flight;
    quicly_sentmap_iter_t iter;
    quicly_sentmap_init_iter(&conn->egress.sentmap, &iter);
    uint64_t largest_newly_acked = UINT64_MAX;
    int64_t largest_newly_acked_sent_at = 0;
    uint32_t bytes_acked = 0;
    bool any_acked = false;

    // The ranges from the smallest up: the record lists them from the highest down.
    uint64_t pn = frame->smallest_acknowledged;
    // Lengths count packets, so range_end is exclusive. With smallest 3, lengths {2, 4} and gaps
    // {5}, the first pass covers 3 to 6, pn moves to 7 + 5 = 12, and the second covers 12 and 13.
    // The iterator only moves forward, which is why the ranges must be visited in ascending order.
    for (size_t i = static_cast<size_t>(frame->num_gaps) + 1; i-- > 0;) {
        const uint64_t range_end = pn + frame->ack_block_lengths[i];
        while (quicly_sentmap_get(&iter)->packet_number < pn) {
            quicly_sentmap_skip(&iter);
        }
        for (const quicly_sent_packet_t* sent;
             (sent = quicly_sentmap_get(&iter))->packet_number < range_end;) {
            ++conn->num_packets.ack_received;
            // An ACK settles packets of its own epoch only; others in the range keep their
            // entries.
            if (sent->ack_epoch != epoch) {
                quicly_sentmap_skip(&iter);
                continue;
            }
            any_acked = true;
            // The values are copied before the update, which may free the entry that sent points
            // into. As packet numbers rise, the last copy is the largest.
            largest_newly_acked = sent->packet_number;
            largest_newly_acked_sent_at = sent->sent_at;
            bytes_acked += sent->bytes_in_flight;
            if ((ret = quicly_sentmap_update(&conn->egress.sentmap, &iter,
                                             QUICLY_SENTMAP_EVENT_ACKED, conn)) != 0) {
                return ret;
            }
        }
        if (i != 0) {
            pn = range_end + frame->gaps[i - 1];
        }
    }

    quicly_loss_t* loss = lossOf(conn);
    uint32_t sample = kRttNone;
    uint32_t ack_delay = 0;
    // An RTT sample needs the frame's largest packet to be newly acknowledged. Otherwise the delay
    // would be measured from a packet that was reported earlier, or from one that the peer's ack
    // delay does not describe.
    if (any_acked && largest_newly_acked == frame->largest_acknowledged &&
        now - largest_newly_acked_sent_at <= kMaxRttSampleAge) {
        sample = static_cast<uint32_t>(now - largest_newly_acked_sent_at);
        // (µs × 2 + 1000) / 2000 is (µs + 500) / 1000; a delay too large for the shift reads
        // as the largest one rather than wrapping to a small value.
        const unsigned exponent = conn->peer_params.ack_delay_exponent;
        const uint64_t delay_us = frame->ack_delay <= (UINT64_MAX >> 1 >> exponent)
                                      ? frame->ack_delay << exponent
                                      : UINT64_MAX >> 1;
        ack_delay = static_cast<uint32_t>(std::min<uint64_t>((delay_us + 500) / 1000, UINT32_MAX));
    }
    quicly_loss_update_rtt(loss, frame->largest_acknowledged, sample, ack_delay);
    if (any_acked) {
        // Progress ends the back-off, so the next alarm starts again from a tail probe.
        loss->tlp_count = 0;
        loss->rto_count = 0;
    }
    if (bytes_acked != 0) {
        cc_on_acked(&conn->egress.cc, bytes_acked, frame->largest_acknowledged, inflight_before);
    }
    loss->loss_time = QUICLY_TIME_INFINITY;
    // The RTT update has to come first, because the loss delay is computed from it.
    if ((ret = detect_loss(conn, frame->largest_acknowledged, quicly_loss_delay(loss),
                           &loss->loss_time)) != 0) {
        return ret;
    }
    update_loss_alarm(loss, now, conn->egress.last_retransmittable_sent_at,
                      conn->egress.sentmap.bytes_in_flight != 0);
    return 0;
}

int detect_loss(quicly_conn_t* conn, uint64_t largest_acked, uint32_t delay, int64_t* loss_time) {
    int ret = expire_sent_packets(conn);
    if (ret != 0) {
        return ret;
    }
    // A packet is lost once it is older than the delay and a packet with a higher number was
    // acknowledged. With a delay of 113 at time 1000, packets sent at 887 or earlier qualify.
    const int64_t sent_before = quicly_now(conn) - delay;
    quicly_sentmap_iter_t iter;
    quicly_sentmap_init_iter(&conn->egress.sentmap, &iter);
    uint64_t largest_newly_lost = UINT64_MAX;
    for (const quicly_sent_packet_t* sent;
         (sent = quicly_sentmap_get(&iter))->packet_number < largest_acked &&
         sent->sent_at <= sent_before;) {
        // Zero bytes in flight means that the packet was not ack-eliciting or was already declared
        // lost, so it is passed over.
        if (sent->bytes_in_flight != 0 && sent->packet_number >= conn->egress.max_lost_pn) {
            if (sent->packet_number != largest_newly_lost) {
                ++conn->num_packets.lost;
                largest_newly_lost = sent->packet_number;
                // The next number to be sent becomes the end of the recovery period, so further
                // losses found in this loop leave the window alone.
                cc_on_lost(&conn->egress.cc, sent->packet_number, conn->egress.packet_number);
            }
            if ((ret = quicly_sentmap_update(&conn->egress.sentmap, &iter,
                                             QUICLY_SENTMAP_EVENT_LOST, conn)) != 0) {
                return ret;
            }
        } else {
            quicly_sentmap_skip(&iter);
        }
    }
    if (largest_newly_lost != UINT64_MAX) {
        conn->egress.max_lost_pn = largest_newly_lost + 1;
    }
    *loss_time = QUICLY_TIME_INFINITY;
    // The walk goes on from where the first loop stopped. The oldest packet still in flight below
    // largest_acked sets the time of the next check.
    for (const quicly_sent_packet_t* sent;
         (sent = quicly_sentmap_get(&iter))->packet_number < largest_acked;) {
        if (sent->bytes_in_flight != 0) {
            *loss_time = sent->sent_at + delay;
            break;
        }
        quicly_sentmap_skip(&iter);
    }
    return 0;
}

// The alarm is cleared here and stays unset until update_loss_alarm runs again or a caller sets
// it.
int on_loss_alarm(quicly_conn_t* conn, int handshake_complete, size_t* num_probes) {
    quicly_loss_t* loss = lossOf(conn);
    *num_probes = 0;
    loss->alarm_at = QUICLY_TIME_INFINITY;
    // Without a loss time the alarm was a probe timer: tail probes, one packet each, until
    // max_tlps is reached, then RTOs with two.
    if (loss->loss_time == QUICLY_TIME_INFINITY) {
        if (loss->tlp_count < loss->conf->max_tlps) {
            ++loss->tlp_count;
            *num_probes = 1;
        } else {
            if (loss->rto_count == 0) {
                loss->largest_sent_before_rto = conn->egress.packet_number - 1;
            }
            // Saturates instead of wrapping to 0, which would restart the back-off.
            if (loss->rto_count != UINT8_MAX) {
                ++loss->rto_count;
            }
            *num_probes = 2;
        }
    } else {
        loss->loss_time = QUICLY_TIME_INFINITY;
        return detect_loss(conn, loss->largest_acked_packet, quicly_loss_delay(loss),
                           &loss->loss_time);
    }
    // A single probe after the handshake marks nothing lost. During the handshake the oldest
    // candidate is marked so that its frames' handlers learn of it.
    if (*num_probes == 1 && !handshake_complete) {
        return mark_packets_lost(conn, 1);
    }
    if (*num_probes == 2) {
        return mark_packets_lost(conn, 2);
    }
    return 0;
}

// Delivers the lost event to up to count packets without waiting for the loss delay. It does not
// call cc_on_lost, so the window keeps its size.
int mark_packets_lost(quicly_conn_t* conn, size_t count) {
    int ret = expire_sent_packets(conn);
    if (ret != 0) {
        return ret;
    }
    quicly_sentmap_iter_t iter;
    quicly_sentmap_init_iter(&conn->egress.sentmap, &iter);
    // Packets below max_lost_pn were handled by an earlier loss pass; starting above them makes
    // repeated alarms move on to newer packets.
    while (quicly_sentmap_get(&iter)->packet_number < conn->egress.max_lost_pn) {
        quicly_sentmap_skip(&iter);
    }
    for (; count != 0; --count) {
        const uint64_t pn = quicly_sentmap_get(&iter)->packet_number;
        if (pn == UINT64_MAX) {
            break;
        }
        if ((ret = quicly_sentmap_update(&conn->egress.sentmap, &iter, QUICLY_SENTMAP_EVENT_LOST,
                                         conn)) != 0) {
            return ret;
        }
        conn->egress.max_lost_pn = pn + 1;
    }
    return 0;
}

int discard_sent_packets(quicly_conn_t* conn, unsigned ack_epochs) {
    quicly_sentmap_iter_t iter;
    quicly_sentmap_init_iter(&conn->egress.sentmap, &iter);
    for (const quicly_sent_packet_t* sent;
         (sent = quicly_sentmap_get(&iter))->packet_number != UINT64_MAX;) {
        // For example, a mask of 5 (bits 0 and 2) gives up Initial and Handshake packets and keeps
        // those of epoch 3. The expired event also takes their bytes out of flight.
        if ((ack_epochs & (1u << sent->ack_epoch)) != 0) {
            if (int ret = quicly_sentmap_update(&conn->egress.sentmap, &iter,
                                                QUICLY_SENTMAP_EVENT_EXPIRED, conn);
                ret != 0) {
                return ret;
            }
        } else {
            quicly_sentmap_skip(&iter);
        }
    }
    return 0;
}

int send_ack_frame(quicly_conn_t* conn, quicly_pn_space_t* space, quicly_send_context_t* s) {
    if (space->ack_queue.num_ranges == 0) {
        return 0;
    }
    const int64_t now = quicly_now(conn);
    // The delay is 0 when the receive time is not before now, which covers the infinite value used
    // for "none".
    const uint64_t ack_delay = space->largest_pn_received_at < now
                                   ? quicly_encode_ack_delay(now - space->largest_pn_received_at)
                                   : 0;
    for (;;) {
        // Room is reserved as not ack-eliciting. It must precede the map entries below, because
        // they attach to whichever packet is open.
        if (int ret = reserve_frame_room(conn, s, QUICLY_ACK_FRAME_CAPACITY, 0); ret != 0) {
            return ret;
        }
        uint8_t* dst = encode_ack_frame(s->dst, s->dst_end, &space->ack_queue, ack_delay);
        if (dst != nullptr) {
            s->dst = dst;
            break;
        }
        // No room for every range: retry in a fresh packet.
        if (int ret = commit_send_packet(conn, s, 0); ret != 0) {
            return ret;
        }
    }
    // One entry per range lets onAckAcked remove exactly what this frame reported, while ranges
    // received later stay queued.
    for (size_t i = 0; i != space->ack_queue.num_ranges; ++i) {
        quicly_sent_t* sent = sent_map_add_frame(&conn->egress.sentmap, onAckAcked);
        if (sent == nullptr) {
            return QUICLY_ERROR_NO_MEMORY;
        }
        sent->data.ack.start = space->ack_queue.ranges[i].start;
        sent->data.ack.end = space->ack_queue.ranges[i].end;
    }
    // The ranges stay in the queue until the peer acknowledges this packet; only the count of
    // packets waiting for an ACK restarts.
    space->unacked_count = 0;
    return 0;
}
