// Loss recovery on a connection record the test drives: the sent-packet map with recorded frame
// handlers, RTT samples, the alarm, loss and expiry, NewReno, and the connection's own ACK
// frames through a packet builder of the test's own.

#include "net/quic/quic_loss.h"

#include <gtest/gtest.h>

#include <vector>

#include "net/quic/quic_conn.h"
#include "net/quic/quic_result.h"

namespace {

struct Event {
    uint64_t pn;
    int event;
    uint64_t tag;
    bool operator==(const Event& o) const { return pn == o.pn && event == o.event && tag == o.tag; }
};

std::vector<Event> g_events;
int g_failOnTag = -1;

int recordHandler(quicly_conn_t*, const quicly_sent_packet_t* packet, quicly_sent_t* sent,
                  quicly_sentmap_event_t event) {
    g_events.push_back({packet->packet_number, static_cast<int>(event), sent->data.value});
    return static_cast<int>(sent->data.value) == g_failOnTag ? QUICLY_TRANSPORT_ERROR_INTERNAL : 0;
}

constexpr int ACKED = QUICLY_SENTMAP_EVENT_ACKED;
constexpr int LOST = QUICLY_SENTMAP_EVENT_LOST;
constexpr int EXPIRED = QUICLY_SENTMAP_EVENT_EXPIRED;

// The test's packet builder: one buffer per packet, opened on the first reservation.
struct TestBuilder : quicly_send_context_t {
    uint8_t buf[1280];
    size_t room = sizeof(buf);
    bool open = false;
    int commits = 0;
    uint8_t ack_epoch = QUICLY_EPOCH_1RTT;
};

}  // namespace

int reserve_frame_room(quicly_conn_t* conn, quicly_send_context_t* s, size_t min_space, int) {
    auto* b = static_cast<TestBuilder*>(s);
    if (!b->open) {
        if (int ret = sent_map_prepare(&conn->egress.sentmap, conn->egress.packet_number++,
                                       quicly_now(conn), b->ack_epoch);
            ret != 0) {
            return ret;
        }
        b->dst = b->buf;
        b->dst_end = b->buf + b->room;
        b->open = true;
    }
    return static_cast<size_t>(b->dst_end - b->dst) >= min_space ? 0 : QUIC_ERROR_SENDBUF_FULL;
}

int commit_send_packet(quicly_conn_t* conn, quicly_send_context_t* s, int) {
    auto* b = static_cast<TestBuilder*>(s);
    quicly_sentmap_commit(&conn->egress.sentmap, 0);
    b->open = false;
    b->room = sizeof(b->buf);
    ++b->commits;
    return 0;
}

namespace {

class QuicLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_failOnTag = -1;
        ctx.loss = quicly_loss_default_conf;
        conn.ctx = &ctx;
        conn.now = &now;
        conn.peer_params = quicly_default_transport_parameters();
        for (quicly_handshake_space_t* s : {&initial, &handshake}) {
            range_set_init_empty(&s->super.ack_queue);
            s->super.largest_pn_received_at = QUICLY_TIME_INFINITY;
        }
        range_set_init_empty(&app.super.ack_queue);
        app.super.largest_pn_received_at = QUICLY_TIME_INFINITY;
        conn.initial = &initial;
        conn.handshake = &handshake;
        conn.application = &app;
        quicly_recovery_init(&conn);
    }
    void TearDown() override {
        quicly_sentmap_dispose(&conn.egress.sentmap);
        for (quicly_pn_space_t* s : {&initial.super, &handshake.super, &app.super}) {
            range_set_clear(&s->ack_queue);
        }
    }

    // One packet with `frames` recorded frames (tags pn * 10 + i); ack-eliciting when bytes ≠ 0.
    uint64_t send(uint16_t bytes = 1280, uint8_t epoch = QUICLY_EPOCH_1RTT, int frames = 1) {
        const uint64_t pn = conn.egress.packet_number++;
        EXPECT_EQ(0, sent_map_prepare(&conn.egress.sentmap, pn, now, epoch));
        for (int i = 0; i < frames; ++i) {
            quicly_sent_t* f = sent_map_add_frame(&conn.egress.sentmap, recordHandler);
            EXPECT_NE(nullptr, f);
            f->data.value = pn * 10 + i;
        }
        quicly_sentmap_commit(&conn.egress.sentmap, bytes);
        if (bytes != 0) {
            conn.egress.last_retransmittable_sent_at = now;
        }
        return pn;
    }

    static quicly_ack_frame_t ack(uint64_t largest, uint64_t smallest, uint64_t delay = 0) {
        quicly_ack_frame_t f{};
        f.largest_acknowledged = largest;
        f.smallest_acknowledged = smallest;
        f.ack_delay = delay;
        f.ack_block_lengths[0] = largest - smallest + 1;
        return f;
    }

    void rearm() {
        update_loss_alarm(&conn.egress.loss, now, conn.egress.last_retransmittable_sent_at,
                          conn.egress.sentmap.bytes_in_flight != 0);
    }

    std::vector<Event> eventsOf(int event) const {
        std::vector<Event> out;
        for (const Event& e : g_events) {
            if (e.event == event) {
                out.push_back(e);
            }
        }
        return out;
    }

    quicly_context_t ctx{};
    int64_t now = 10000;
    quicly_conn_t conn{};
    quicly_handshake_space_t initial{};
    quicly_handshake_space_t handshake{};
    quicly_application_space_t app{};
};

}  // namespace

// With no reply the handshake timer fires 200, 400, 800, 800 ms after the last send; each
// alarm sends the oldest packet again (two from the third on).
TEST_F(QuicLossTest, HandshakeTimerBacksOff) {
    send(1280, QUICLY_EPOCH_INITIAL);
    rearm();
    std::vector<int64_t> gaps;
    std::vector<size_t> probes;
    for (int i = 0; i < 4; ++i) {
        gaps.push_back(conn.egress.loss.alarm_at - conn.egress.last_retransmittable_sent_at);
        now = conn.egress.loss.alarm_at;
        size_t n = 0;
        ASSERT_EQ(0, on_loss_alarm(&conn, 0, &n));
        probes.push_back(n);
        for (size_t p = 0; p < n; ++p) {
            send(1280, QUICLY_EPOCH_INITIAL);  // the probes go out
        }
        rearm();
    }
    EXPECT_EQ((std::vector<int64_t>{200, 400, 800, 800}), gaps);
    EXPECT_EQ((std::vector<size_t>{1, 1, 2, 2}), probes);
    EXPECT_EQ(2, conn.egress.loss.tlp_count);
    EXPECT_EQ(2, conn.egress.loss.rto_count);
    // The oldest packets were declared lost in order, one per TLP and up to two per RTO (the
    // first RTO finds only packet 2 left; packets 5 and 6 are the last probes).
    std::vector<uint64_t> lost;
    for (const Event& e : eventsOf(LOST)) {
        lost.push_back(e.pn);
    }
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 2, 3, 4}), lost);
}

// Smoothed 100, variance 10, max_ack_delay 25: TLP 175 ms while TLPs remain, then RTO 200 ms,
// doubling with the RTO count.
TEST_F(QuicLossTest, TlpAndRtoDurations) {
    send();
    conn.egress.loss.rtt = {90, 100, 10, 100};
    rearm();
    EXPECT_EQ(now + 175, conn.egress.loss.alarm_at);
    conn.egress.loss.tlp_count = 2;
    rearm();
    EXPECT_EQ(now + 200, conn.egress.loss.alarm_at);
    conn.egress.loss.rto_count = 1;
    rearm();
    EXPECT_EQ(now + 400, conn.egress.loss.alarm_at);
    // Never earlier than now; nothing in flight clears alarm and loss time.
    now += 1000;
    rearm();
    EXPECT_EQ(now, conn.egress.loss.alarm_at);
    conn.egress.loss.loss_time = now + 5;
    rearm();
    EXPECT_EQ(now + 5, conn.egress.loss.alarm_at);
    update_loss_alarm(&conn.egress.loss, now, now, 0);
    EXPECT_EQ(QUICLY_TIME_INFINITY, conn.egress.loss.alarm_at);
    EXPECT_EQ(QUICLY_TIME_INFINITY, conn.egress.loss.loss_time);
}

// A first sample of 80 ms with a 30 ms delay: minimum 80, latest max(50, 80), smoothed 80,
// variance 0; the acknowledged bytes grow the window in slow start; later samples smooth.
TEST_F(QuicLossTest, RttSamplesAndAckedEvents) {
    send();
    now += 80;
    // 30 ms at the peer's default exponent 3: 3750 × 8 µs.
    quicly_ack_frame_t f = ack(0, 0, 3750);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ(80u, conn.egress.loss.rtt.minimum);
    EXPECT_EQ(80u, conn.egress.loss.rtt.latest);
    EXPECT_EQ(80u, conn.egress.loss.rtt.smoothed);
    EXPECT_EQ(0u, conn.egress.loss.rtt.variance);
    EXPECT_EQ((std::vector<Event>{{0, ACKED, 0}}), g_events);
    EXPECT_EQ(14080u, conn.egress.cc.cwnd);
    EXPECT_EQ(0u, conn.egress.sentmap.bytes_in_flight);
    EXPECT_EQ(QUICLY_TIME_INFINITY, conn.egress.loss.alarm_at);

    // Second sample 120 ms, no delay: variance (0 + 40) / 4, smoothed (560 + 120) / 8.
    send();
    now += 120;
    f = ack(1, 1);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ(10u, conn.egress.loss.rtt.variance);
    EXPECT_EQ(85u, conn.egress.loss.rtt.smoothed);
    EXPECT_EQ(1u, conn.egress.loss.largest_acked_packet);
    // Acknowledging it again is ignored.
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ(2u, g_events.size());
}

// A reported delay too large for the peer's exponent reads as the largest delay, not as a
// wrapped small one: the latest RTT falls back to the minimum.
TEST_F(QuicLossTest, HugeAckDelaySaturates) {
    send();
    now += 50;
    quicly_ack_frame_t f = ack(0, 0);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ(50u, conn.egress.loss.rtt.minimum);
    conn.peer_params.ack_delay_exponent = 20;
    send();
    now += 80;
    f = ack(1, 1, uint64_t{1} << 44);  // 2^64 µs once shifted
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ(50u, conn.egress.loss.rtt.latest);
}

// An ACK for a Handshake packet carried in a 1-RTT packet acknowledges nothing; in a 0-RTT
// packet it is a protocol violation; in a Handshake packet it acknowledges.
TEST_F(QuicLossTest, AckEpochMustMatch) {
    send(1280, QUICLY_EPOCH_HANDSHAKE);
    now += 50;
    quicly_ack_frame_t f = ack(0, 0);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(1280u, conn.egress.sentmap.bytes_in_flight);
    EXPECT_EQ(0u, conn.egress.loss.rtt.smoothed);
    EXPECT_EQ(QUICLY_TRANSPORT_ERROR_PROTOCOL_VIOLATION,
              handle_ack_frame(&conn, QUICLY_EPOCH_0RTT, &f));
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_HANDSHAKE, &f));
    EXPECT_EQ((std::vector<Event>{{0, ACKED, 0}}), g_events);
}

// Loss by time: a packet older than 9/8 RTT below the largest acknowledged is lost (once, with
// the controller told), and an acknowledgement arriving later still reaches its frames.
TEST_F(QuicLossTest, LostThenAcknowledged) {
    send();  // 0 at 10000
    now += 300;
    send();  // 1 at 10300
    send();  // 2 at 10300
    now += 100;
    quicly_ack_frame_t f = ack(1, 1);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ((std::vector<Event>{{1, ACKED, 10}, {0, LOST, 0}}), g_events);
    EXPECT_EQ(1u, conn.num_packets.lost);
    EXPECT_EQ(1u, conn.egress.max_lost_pn);
    // The loss halved the window (12 800 + 1 280 = 14 080 → 7 040) and ended slow start.
    EXPECT_EQ(7040u, conn.egress.cc.cwnd);
    EXPECT_EQ(7040u, conn.egress.cc.ssthresh);
    EXPECT_EQ(1280u, conn.egress.sentmap.bytes_in_flight);
    // Packet 2 is above the largest acknowledged: no loss time, the alarm is the TLP.
    EXPECT_EQ(QUICLY_TIME_INFINITY, conn.egress.loss.loss_time);

    f = ack(0, 0);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ((std::vector<Event>{{1, ACKED, 10}, {0, LOST, 0}, {0, ACKED, 0}}), g_events);
}

// A packet below the largest acknowledged but younger than the loss delay sets the loss time;
// the alarm then runs detect_loss and asks for no probe.
TEST_F(QuicLossTest, LossTimeAlarm) {
    send();  // 0
    now += 50;
    send();  // 1
    now += 100;
    quicly_ack_frame_t f = ack(1, 1);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    // Sample 100: delay ⌈9/8 × 100⌉ = 113; packet 0, 150 ms old, is lost already.
    EXPECT_EQ(1u, eventsOf(LOST).size());
    send();  // 2
    now += 10;
    send();  // 3
    now += 100;
    f = ack(3, 3);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    // Packet 2 is 110 ms old, under the delay: it becomes the loss time.
    const int64_t lossTime = conn.egress.loss.loss_time;
    EXPECT_NE(QUICLY_TIME_INFINITY, lossTime);
    EXPECT_EQ(lossTime, conn.egress.loss.alarm_at);
    now = lossTime;
    size_t probes = 9;
    ASSERT_EQ(0, on_loss_alarm(&conn, 1, &probes));
    EXPECT_EQ(0u, probes);
    EXPECT_EQ(2u, eventsOf(LOST).size());
    EXPECT_EQ(2u, eventsOf(LOST).back().pn);
    EXPECT_EQ(QUICLY_TIME_INFINITY, conn.egress.loss.loss_time);
}

// Entries with nothing in flight expire after max_ack_delay + 25 + 4 × (smoothed + variance),
// oldest first; an entry still in flight stops the walk.
TEST_F(QuicLossTest, ExpiryPeriod) {
    conn.egress.loss.rtt = {90, 100, 10, 100};
    send(0);  // an ACK-only packet
    now += 489;
    ASSERT_EQ(0, expire_sent_packets(&conn));
    EXPECT_TRUE(g_events.empty());
    now += 1;
    ASSERT_EQ(0, expire_sent_packets(&conn));
    EXPECT_EQ((std::vector<Event>{{0, EXPIRED, 0}}), g_events);

    g_events.clear();
    send(1280);  // 1, in flight
    send(0);     // 2
    now += 1000;
    ASSERT_EQ(0, expire_sent_packets(&conn));
    EXPECT_TRUE(g_events.empty());
}

// Discarding a space's packets declares each in-flight one lost, then expired; other epochs
// stay.
TEST_F(QuicLossTest, DiscardByEpoch) {
    send(1280, QUICLY_EPOCH_INITIAL);
    send(0, QUICLY_EPOCH_INITIAL);
    send(1280, QUICLY_EPOCH_1RTT);
    ASSERT_EQ(0, discard_sent_packets(&conn, 1u << QUICLY_EPOCH_INITIAL));
    EXPECT_EQ((std::vector<Event>{{0, LOST, 0}, {0, EXPIRED, 0}, {1, EXPIRED, 10}}), g_events);
    EXPECT_EQ(1280u, conn.egress.sentmap.bytes_in_flight);
    quicly_sentmap_iter_t iter;
    quicly_sentmap_init_iter(&conn.egress.sentmap, &iter);
    EXPECT_EQ(2u, quicly_sentmap_get(&iter)->packet_number);
}

// A handler's error stops the events of that packet's later frames and is returned; the packet
// is still discarded.
TEST_F(QuicLossTest, HandlerErrorStopsThePacket) {
    send(1280, QUICLY_EPOCH_1RTT, 3);
    g_failOnTag = 1;
    now += 10;
    quicly_ack_frame_t f = ack(0, 0);
    EXPECT_EQ(QUICLY_TRANSPORT_ERROR_INTERNAL, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ((std::vector<Event>{{0, ACKED, 0}, {0, ACKED, 1}}), g_events);
    quicly_sentmap_iter_t iter;
    quicly_sentmap_init_iter(&conn.egress.sentmap, &iter);
    EXPECT_EQ(UINT64_MAX, quicly_sentmap_get(&iter)->packet_number);
}

// Many packets across 16-entry chunks acknowledged in two ranges with a gap: each gets its
// event once, and emptied chunks are freed as the map drains.
TEST_F(QuicLossTest, AcksAcrossChunks) {
    for (int i = 0; i < 40; ++i) {
        send(100, QUICLY_EPOCH_1RTT, 2);
    }
    now += 5;
    quicly_ack_frame_t f{};
    f.largest_acknowledged = 39;
    f.ack_block_lengths[0] = 20;  // 20..39
    f.num_gaps = 1;
    f.gaps[0] = 5;                // 15..19 missing
    f.ack_block_lengths[1] = 15;  // 0..14
    f.smallest_acknowledged = 0;
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ(70u, eventsOf(ACKED).size());
    EXPECT_EQ(500u, conn.egress.sentmap.bytes_in_flight);
    f = ack(19, 15);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ(80u, eventsOf(ACKED).size());
    EXPECT_EQ(nullptr, conn.egress.sentmap.head);
    EXPECT_EQ(nullptr, conn.egress.sentmap.tail);
    send();
    EXPECT_NE(nullptr, conn.egress.sentmap.head);
}

// NewReno: slow start, avoidance, recovery and the floor.
TEST_F(QuicLossTest, CongestionControl) {
    quicly_cc_t cc;
    quicly_cc_init(&cc);
    EXPECT_EQ(12800u, cc.cwnd);
    EXPECT_TRUE(cc_can_send(&cc, 12799));
    EXPECT_FALSE(cc_can_send(&cc, 12800));
    cc_on_acked(&cc, 1280, 0, 0);
    EXPECT_EQ(14080u, cc.cwnd);

    cc = quicly_cc_t{20000, 20000, 0, 0};
    cc_on_acked(&cc, 19999, 1, 0);
    EXPECT_EQ(20000u, cc.cwnd);
    cc_on_acked(&cc, 1, 2, 0);
    EXPECT_EQ(21280u, cc.cwnd);
    EXPECT_EQ(0u, cc.stash);

    cc = quicly_cc_t{30000, UINT32_MAX, 0, 0};
    cc_on_lost(&cc, 5, 10);
    EXPECT_EQ(15000u, cc.cwnd);
    EXPECT_EQ(15000u, cc.ssthresh);
    cc_on_lost(&cc, 9, 12);  // sent before the recovery began
    EXPECT_EQ(15000u, cc.cwnd);
    cc_on_acked(&cc, 5000, 9, 0);  // acknowledged inside the recovery period
    EXPECT_EQ(15000u, cc.cwnd);
    cc_on_lost(&cc, 10, 20);  // a new period
    EXPECT_EQ(7500u, cc.cwnd);

    cc = quicly_cc_t{4000, UINT32_MAX, 0, 0};
    cc_on_lost(&cc, 0, 1);
    EXPECT_EQ(2560u, cc.cwnd);
    EXPECT_EQ(2560u, cc.ssthresh);
    cc_on_lost(&cc, 1, 2);
    EXPECT_EQ(2560u, cc.cwnd);
}

// The connection's own ACK frame: the ranges of the queue, one record each; once the peer
// acknowledges the packet, the ranges leave the queue and the arrival time is cleared. A queue
// that does not fit the open packet goes into a fresh one.
TEST_F(QuicLossTest, SendAckFrame) {
    quicly_pn_space_t& space = app.super;
    ASSERT_EQ(0, range_set_add(&space.ack_queue, 0, 4));
    ASSERT_EQ(0, range_set_add(&space.ack_queue, 5, 6));
    space.largest_pn_received_at = now - 25;
    space.unacked_count = 2;
    TestBuilder b;
    ASSERT_EQ(0, send_ack_frame(&conn, &space, &b));
    EXPECT_EQ(
        "02051801"
        "00"
        "00"
        "03",
        [&] {
            std::string h;
            char tmp[3];
            for (uint8_t* p = b.buf; p < b.dst; ++p) {
                snprintf(tmp, sizeof(tmp), "%02x", *p);
                h += tmp;
            }
            return h;
        }());
    EXPECT_EQ(0u, space.unacked_count);
    commit_send_packet(&conn, &b, 0);

    // The peer acknowledges the packet that carried it.
    now += 10;
    quicly_ack_frame_t f = ack(0, 0);
    ASSERT_EQ(0, handle_ack_frame(&conn, QUICLY_EPOCH_1RTT, &f));
    EXPECT_EQ(0u, space.ack_queue.num_ranges);
    EXPECT_EQ(QUICLY_TIME_INFINITY, space.largest_pn_received_at);

    // 40 ranges do not fit 26 bytes: the packet is finished and the frame goes in a new one.
    for (uint64_t i = 0; i < 40; ++i) {
        ASSERT_EQ(0, range_set_add(&space.ack_queue, 100 + 2 * i, 101 + 2 * i));
    }
    TestBuilder small;
    small.room = 26;
    ASSERT_EQ(0, send_ack_frame(&conn, &space, &small));
    EXPECT_EQ(1, small.commits);
    EXPECT_GT(small.dst - small.buf, 26);
    commit_send_packet(&conn, &small, 0);
    // A lost ACK record changes nothing: the queue still holds its ranges.
    ASSERT_EQ(0, discard_sent_packets(&conn, 1u << QUICLY_EPOCH_1RTT));
    EXPECT_EQ(40u, space.ack_queue.num_ranges);
}
