// The RTP receive path under load: packets per second of a 4 Mbit/s H.264 stream through the
// receive session (parse, sequence checks, depacketizing, reordering into the frame ring), and
// the FEC group decode (k = 8, m = 2) beside ISA-L's erasure code on the same blocks, with
// the ratios printed at the end.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "net/rtp/kxfeccodec.h"
#include "net/rtp/kxrtprecvsession.h"
#include "net/rtsp/kxsdp.h"
#include "util/net/kxudpclient.h"
#include "util/container/mbuffer.h"
#include "bench_case_turns.h"
#include "bench_peer_start.h"
#include "bench_ratio.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFps = 25;
constexpr int kBitsPerSecond = 4000000;
constexpr size_t kMaxPayload = 1400;

Bytes rtpPacket(uint16_t sequence, uint32_t timestamp, const uint8_t* payload, size_t length) {
    const uint8_t header[12] = {0x80,
                                96,
                                static_cast<uint8_t>(sequence >> 8),
                                static_cast<uint8_t>(sequence),
                                static_cast<uint8_t>(timestamp >> 24),
                                static_cast<uint8_t>(timestamp >> 16),
                                static_cast<uint8_t>(timestamp >> 8),
                                static_cast<uint8_t>(timestamp),
                                0,
                                0,
                                0x12,
                                0x34};
    Bytes p(sizeof(header) + length);
    std::memcpy(p.data(), header, sizeof(header));
    std::memcpy(p.data() + sizeof(header), payload, length);
    return p;
}

// Ten seconds of a 4 Mbit/s H.264 stream as RTP: a key frame every second (SPS, PPS and an IDR
// picture six times the size of the others), FU-A fragments of at most 1400 bytes, and every
// 20th packet swapped with the next, as a network reorders them.
std::vector<Bytes> makeStream() {
    std::mt19937 random(1);
    const size_t perSecond = kBitsPerSecond / 8;
    const size_t pFrame = perSecond / (kFps + 5);
    const size_t iFrame = 6 * pFrame;
    std::vector<Bytes> packets;
    uint16_t seq = 1;
    for (int f = 0; f < 10 * kFps; ++f) {
        const uint32_t ts = static_cast<uint32_t>(f * (90000 / kFps));
        std::vector<Bytes> nals;
        Bytes picture(f % kFps == 0 ? iFrame : pFrame);
        for (auto& b : picture) {
            b = static_cast<uint8_t>(random() | 1);
        }
        if (f % kFps == 0) {
            nals.push_back({0x67, 0x42, 0x00, 0x1E, 0xAB, 0x40});
            nals.push_back({0x68, 0xCE, 0x38, 0x80});
            picture[0] = 0x65;
        } else {
            picture[0] = 0x41;
        }
        picture[1] = 0x9A;
        nals.push_back(picture);
        for (const Bytes& nal : nals) {
            if (nal.size() <= kMaxPayload) {
                packets.push_back(rtpPacket(seq++, ts, nal.data(), nal.size()));
                continue;
            }
            for (size_t at = 1; at < nal.size(); at += kMaxPayload) {
                const size_t end = std::min(nal.size(), at + kMaxPayload);
                Bytes fu = {static_cast<uint8_t>((nal[0] & 0x60) | 28),
                            static_cast<uint8_t>((at == 1 ? 0x80 : 0) |
                                                 (end == nal.size() ? 0x40 : 0) | (nal[0] & 0x1F))};
                fu.insert(fu.end(), nal.begin() + static_cast<long>(at),
                          nal.begin() + static_cast<long>(end));
                packets.push_back(rtpPacket(seq++, ts, fu.data(), fu.size()));
            }
        }
    }
    for (size_t i = 10; i + 1 < packets.size(); i += 20) {
        std::swap(packets[i], packets[i + 1]);
    }
    return packets;
}

const std::vector<Bytes>& stream() {
    static const std::vector<Bytes> packets = makeStream();
    return packets;
}

// Packets per second through a UDP track of the receive session: each packet is handed over
// as its socket would have received it; the reader side pops every frame. Every pass over the
// ten seconds continues the sequence numbers and timestamps, so that nothing is taken for old.
void BM_ReceiveSessionH264(benchmark::State& state) {
    RTPRECVSESSION session;
    KX_UDPCLIENT sink;  // takes the ACKs and reports
    int sinkPort = 0;
    if (session.Create(0, kRtpRecvMaskVideo) != 0 || sink.Create(0, 0x7F000001) != 0 ||
        sink.GetLocalAddress(nullptr, 0, &sinkPort) != 0 ||
        session.SetPeers("127.0.0.1", kRtpRecvMaskVideo, 0, 0, sinkPort, sinkPort) != 0) {
        state.SkipWithError("no UDP sockets");
        return;
    }
    SDPINFO sdp;
    sdp.videoClockRate = 90000;
    session.SetCodecs(-1, kRtpCodecH264, sdp);
    MBUFFER ring;
    MBUFFERInit(nullptr, 8 << 20, &ring);
    session.SetFrameRings(nullptr, &ring);
    RTPRECVCHANNEL* track = session.GetTrack(kRtpRecvTrackVideo);
    const std::vector<Bytes>& packets = stream();
    const auto count = static_cast<uint32_t>(packets.size());
    uint64_t bytes = 0;
    int64_t frames = 0;
    uint32_t pass = 0;
    uint8_t scratch[64];
    for (auto _ : state) {
        for (const Bytes& p : packets) {
            uint8_t* d = track->packet.buffer.data;
            std::memcpy(d, p.data(), p.size());
            const uint32_t seq = ((d[2] << 8) | d[3]) + pass * count;
            const uint32_t ts =
                ((static_cast<uint32_t>(d[4]) << 24) | (d[5] << 16) | (d[6] << 8) | d[7]) +
                pass * 10u * 90000u;
            d[2] = static_cast<uint8_t>(seq >> 8);
            d[3] = static_cast<uint8_t>(seq);
            d[4] = static_cast<uint8_t>(ts >> 24);
            d[5] = static_cast<uint8_t>(ts >> 16);
            d[6] = static_cast<uint8_t>(ts >> 8);
            d[7] = static_cast<uint8_t>(ts);
            track->packet.buffer.pos = static_cast<int32_t>(p.size());
            session.ProcessPacket(kRtpRecvTrackVideo);
            bytes += p.size();
            while (MBUFFERCount(&ring) > 1) {
                MBUFFERPop(&ring);
                ++frames;
            }
        }
        ++pass;
        while (sink.Recv(scratch, sizeof(scratch)) > 0) {
        }
    }
    MBUFFERReset(1, &ring);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["stream_pps"] = count / 10.0;
    state.counters["frames"] =
        static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReceiveSessionH264)->Unit(benchmark::kMillisecond);

// One FEC group of k = 8 data blocks and m = 2 parity blocks of `length` bytes, with data
// blocks 2 and 5 lost: the blocks as received (6 data, then the 2 parity blocks), and the
// lost blocks to check the results against.
struct FecGroup {
    static constexpr int kK = 8;
    static constexpr int kM = 2;
    int32_t length;
    std::vector<Bytes> data;      // all 8, for checking
    std::vector<Bytes> parity;    // 2
    std::vector<Bytes> received;  // 8 blocks in pool order
    std::vector<int32_t> indices;
    FECCODEC codec;

    explicit FecGroup(int32_t n) : length(n) {
        std::mt19937 random(2);
        codec.BuildTables();
        codec.Init(kK, kM, n);
        data.assign(kK, Bytes(static_cast<size_t>(n)));
        for (auto& block : data) {
            for (auto& b : block) {
                b = static_cast<uint8_t>(random());
            }
        }
        parity.assign(kM, Bytes(static_cast<size_t>(n)));
        std::vector<const uint8_t*> in;
        std::vector<uint8_t*> out;
        for (auto& b : data) {
            in.push_back(b.data());
        }
        for (auto& b : parity) {
            out.push_back(b.data());
        }
        codec.Encode(in.data(), out.data());
        for (int i = 0; i < kK; ++i) {
            if (i != 2 && i != 5) {
                received.push_back(data[static_cast<size_t>(i)]);
                indices.push_back(i);
            }
        }
        for (int i = 0; i < kM; ++i) {
            received.push_back(parity[static_cast<size_t>(i)]);
            indices.push_back(kK + i);
        }
    }
};

// Our group decoder: the two parity blocks come back as data blocks 2 and 5.
void BM_FecDecodeOurs(benchmark::State& state) {
    FecGroup group(static_cast<int32_t>(state.range(0)));
    FECGROUPCODER coder;
    coder.Create();
    std::vector<Bytes> work = group.received;
    std::vector<uint8_t*> blocks(work.size());
    std::vector<int32_t> lengths(work.size(), group.length);
    for (auto _ : state) {
        // The decoder writes into the parity blocks: give it the received ones each time.
        std::memcpy(work[6].data(), group.parity[0].data(), static_cast<size_t>(group.length));
        std::memcpy(work[7].data(), group.parity[1].data(), static_cast<size_t>(group.length));
        for (size_t i = 0; i < work.size(); ++i) {
            blocks[i] = work[i].data();
        }
        coder.DecodeGroup(blocks.data(), lengths.data(), group.indices.data(),
                          static_cast<int32_t>(work.size()), FecGroup::kK, FecGroup::kM,
                          group.length);
        benchmark::DoNotOptimize(work[6].data());
    }
    if (work[6] != group.data[2] || work[7] != group.data[5]) {
        state.SkipWithError("our decoder did not rebuild the lost blocks");
    }
    coder.Release();
    state.SetBytesProcessed(state.iterations() * FecGroup::kK * group.length);
}

// ISA-L on the same blocks and the same code (its field is also GF(2^8) with 0x11D): the
// received blocks' rows of [I; G] inverted, the rows of the lost blocks made into tables, and
// the lost blocks computed — once per group, as our decoder does.
void BM_FecDecodeIsal(benchmark::State& state) {
    FecGroup group(static_cast<int32_t>(state.range(0)));
    constexpr int k = FecGroup::kK;
    constexpr int m = FecGroup::kM;
    uint8_t encode[(k + m) * k] = {};
    for (int i = 0; i < k; ++i) {
        encode[i * k + i] = 1;
    }
    std::memcpy(encode + k * k, group.codec.GetGenerator(), static_cast<size_t>(m * k));
    std::vector<Bytes> work = group.received;
    std::vector<uint8_t*> sources(k);
    Bytes out0(static_cast<size_t>(group.length));
    Bytes out1(static_cast<size_t>(group.length));
    uint8_t* outs[2] = {out0.data(), out1.data()};
    uint8_t tables[32 * k * 2];
    for (auto _ : state) {
        std::memcpy(work[6].data(), group.parity[0].data(), static_cast<size_t>(group.length));
        std::memcpy(work[7].data(), group.parity[1].data(), static_cast<size_t>(group.length));
        uint8_t rows[k * k];
        uint8_t inverse[k * k];
        for (int r = 0; r < k; ++r) {
            std::memcpy(rows + r * k, encode + group.indices[static_cast<size_t>(r)] * k, k);
            sources[static_cast<size_t>(r)] = work[static_cast<size_t>(r)].data();
        }
        gf_invert_matrix(rows, inverse, k);
        uint8_t decode[2 * k];
        std::memcpy(decode, inverse + 2 * k, k);
        std::memcpy(decode + k, inverse + 5 * k, k);
        ec_init_tables(k, 2, decode, tables);
        ec_encode_data(group.length, k, 2, tables, sources.data(), outs);
        benchmark::DoNotOptimize(out0.data());
    }
    if (out0 != group.data[2] || out1 != group.data[5]) {
        state.SkipWithError("ISA-L did not rebuild the lost blocks");
    }
    state.SetBytesProcessed(state.iterations() * k * group.length);
}

BENCHMARK(BM_FecDecodeOurs)->Arg(1400)->Arg(16384);
BENCHMARK(BM_FecDecodeIsal)->Arg(1400)->Arg(16384);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The receive session alone: it is compared with nothing and is listed, not measured here.
    bench::CaseTurnReporter reporter;
    bench::runCase(&reporter, "BM_ReceiveSessionH264", bench::realSecondsPerIteration);
    if (reporter.last()) {
        const auto pps = reporter.last()->counters.find("items_per_second");
        const auto streamPps = reporter.last()->counters.find("stream_pps");
        if (pps != reporter.last()->counters.end() &&
            streamPps != reporter.last()->counters.end() && streamPps->second.value > 0) {
            // How many such streams one core keeps up with.
            std::printf(
                "\nreceive session, 4 Mbit/s H.264 (%.0f packets/s): %.0f packets/s, "
                "ratio to real time %.1f\n",
                streamPps->second.value, pps->second.value,
                pps->second.value / streamPps->second.value);
        }
    }
    // Our FEC group decode and ISA-L's in turn, the fastest of at least three runs each kept.
    std::vector<std::pair<std::string, bench::Fastest>> sizes;
    for (const char* size : {"1400", "16384"}) {
        sizes.emplace_back(
            size, bench::fastestCasesInTurn(&reporter, std::string("BM_FecDecodeOurs/") + size,
                                            std::string("BM_FecDecodeIsal/") + size,
                                            bench::perRate("bytes_per_second")));
    }
    std::printf("\n%-34s %10s %10s %8s\n", "FEC decode k=8 m=2, 2 lost", "ours MB/s", "ISA-L MB/s",
                "ratio");
    for (const auto& [size, fastest] : sizes) {
        const double ours = fastest.ours > 0 ? 1.0 / fastest.ours : 0.0;
        const double isal = fastest.peer > 0 ? 1.0 / fastest.peer : 0.0;
        if (ours > 0 && isal > 0) {
            std::printf("%-34s %10.1f %10.1f %8.3f\n", ("blocks of " + size + " bytes").c_str(),
                        ours / 1e6, isal / 1e6, ours / isal);
        }
        // Both rebuild the same two blocks from the same eight, the matrix inverted once per
        // group on both sides: the goal is to be ahead.
        bench::printRatioOf(
            {"net_fec_decode_" + size + "_rate", bench::Kind::Ratio, 1.0, true, bench::kNoStart},
            ours, isal);
    }
    benchmark::Shutdown();
    return 0;
}
