// Transport parameters: the client's default extension, the decoding rules and the client's
// checks of the server's extension.

#include "net/quic/quic_transport_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/quic/quic_result.h"
#include "net/quic/quic_varint.h"
#include "support/crypto_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Goes through the string that testenv::fromHex returns, so text and byte vectors share one hex
// reader.
Bytes hex(const std::string& h) {
    const std::string s = testenv::fromHex(h);
    return Bytes(s.begin(), s.end());
}

// The context's own parameters by default.
quicly_transport_parameters_t defaultOwn() {
    // Fields not set below keep the library's defaults. The stream limit of 0 at the end matters
    // to the wire test: id 9 is then left out of the list.
    quicly_transport_parameters_t p = quicly_default_transport_parameters();
    p.max_stream_data = {1048576, 1048576, 1048576};
    p.max_data = 16777216;
    p.idle_timeout = 600;
    p.max_streams_bidi = 100;
    p.max_streams_uni = 0;
    return p;
}

// A list from entries given as hex ("id len value").
Bytes list(const std::string& entries) {
    // The total in front is two bytes, high byte first, and counts the entries only. "0004000104"
    // is 5 bytes, so the result starts 00 05; empty text gives 00 00, a valid list without
    // entries.
    Bytes body = hex(entries);
    Bytes out = {static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Decodes a list by itself, starting at its two-byte total. The default is_client of 1 reads it as
// a client reading a server's list; 0 reads it as a server. The original id and token go to locals
// and are dropped, so a test that needs them must call the decoder directly.
int decode(const Bytes& bytes, quicly_transport_parameters_t* out, int is_client = 1) {
    quicly_cid_storage_t odcid{};
    uint8_t token[16];
    return decode_transport_parameters(out, &odcid, token, is_client, bytes.data(),
                                       bytes.data() + bytes.size());
}

// The server's extension body around a list.
Bytes serverBody(const std::string& versions, const Bytes& params) {
    // Layout: the negotiated version (fixed here at ff000012), one byte with the length of the
    // version list, the versions, then the parameter list. Two versions of 4 bytes give the length
    // byte 08. A test that needs another negotiated version has to build its bytes by hand.
    Bytes out = hex("ff000012");
    const Bytes v = hex(versions);
    out.push_back(static_cast<uint8_t>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

}  // namespace

// The client's extension with the default context: version, then 5, 6, 7, 4, 1, 8, 10; no 9.
TEST(QuicTransportParamsTest, ClientDefaultExtension) {
    // The buffer starts with no storage of its own, so the encoder has to grow it. That memory
    // goes with tls_buffer_dispose, which is why the bytes are copied into wire first.
    tls_buffer buf;
    tls_buffer_init(&buf, nullptr, 0);
    const quicly_transport_parameters_t own = defaultOwn();
    ASSERT_EQ(0, quicly_encode_client_transport_parameters_extension(&buf, &own));
    const std::string wire(reinterpret_cast<char*>(buf.base), buf.off);
    tls_buffer_dispose(&buf);
    // The total 0x0031 is 49: four entries of 8 bytes, two of 6 and one of 5. Values are varints
    // whose top two bits give the width: 1048576 is 0x100000 and becomes 80100000, 600 is 0x258
    // and becomes 4258, and 100 needs two bytes (4064) because one byte holds at most 63.
    EXPECT_EQ(
        "ff000012"
        "0031"
        "00050004"
        "80100000"
        "00060004"
        "80100000"
        "00070004"
        "80100000"
        "00040004"
        "81000000"
        "00010002"
        "4258"
        "00080002"
        "4064"
        "000a0001"
        "0a",
        testenv::toHex(wire));

    // And it reads back into the same values (as a server would read it).
    quicly_transport_parameters_t back{};
    // The first 4 bytes are the version. The client's extension has no version list, so the
    // parameter list follows at once and decode can start there.
    const Bytes body(wire.begin() + 4, wire.end());
    ASSERT_EQ(0, decode(body, &back, 0));
    EXPECT_EQ(own.max_stream_data.bidi_local, back.max_stream_data.bidi_local);
    EXPECT_EQ(own.max_stream_data.uni, back.max_stream_data.uni);
    EXPECT_EQ(own.max_data, back.max_data);
    EXPECT_EQ(600, back.idle_timeout);
    EXPECT_EQ(100u, back.max_streams_bidi);
    // No entry 9 was sent, so this 0 is the value for an absent limit. The 25 checked below is
    // likewise what the decoder fills in when max_ack_delay is not in the list, since back began
    // as zeros.
    EXPECT_EQ(0u, back.max_streams_uni);
    EXPECT_EQ(10, back.ack_delay_exponent);
    EXPECT_EQ(25, back.max_ack_delay);
}

// A server's list carries its original id and token when it has them, in the table's order.
TEST(QuicTransportParamsTest, ServerListCarriesIdAndToken) {
    tls_buffer buf;
    tls_buffer_init(&buf, nullptr, 0);
    quicly_transport_parameters_t own = quicly_default_transport_parameters();
    own.max_data = 1;
    quicly_cid_storage_t odcid{{1, 2, 3, 4, 5}, 5};
    const uint8_t token[16] = {9, 9};
    // The 0 selects the server's side, the one that may write an original id and a token. The
    // decode below passes 1 for the opposite side.
    ASSERT_EQ(0, encode_transport_parameters(&buf, 0, &own, &odcid, token));
    const Bytes bytes(buf.base, buf.base + buf.off);
    tls_buffer_dispose(&buf);
    quicly_transport_parameters_t back{};
    quicly_cid_storage_t got{};
    uint8_t gotToken[16] = {};
    ASSERT_EQ(0, decode_transport_parameters(&back, &got, gotToken, 1, bytes.data(),
                                             bytes.data() + bytes.size()));
    EXPECT_EQ(5, got.len);
    // The last byte of the id and the second of the token are checked, so a copy that stopped
    // after the first byte would fail.
    EXPECT_EQ(5, got.cid[4]);
    EXPECT_EQ(9, gotToken[1]);
    EXPECT_EQ(1u, back.max_data);
    // A server does not accept them from a client.
    EXPECT_EQ(QUICLY_TRANSPORT_ERROR_TRANSPORT_PARAMETER, decode(bytes, &back, 0));
}

// The decoding rules, one row per case.
TEST(QuicTransportParamsTest, DecodingRules) {
    // The two expected values are compared only in rows whose result is 0. In rows with an error
    // they are filler and say nothing about what the decoder leaves behind.
    struct Row {
        const char* name;
        Bytes bytes;
        int result;
        uint8_t ack_delay_exponent;
        uint16_t max_ack_delay;
    };
    const int kErr = QUICLY_TRANSPORT_ERROR_TRANSPORT_PARAMETER;
    // In the hex, 14 is 20 and 15 is 21, the two sides of the exponent's limit. 412c is a varint
    // of 300, which is lowered to 255 rather than refused, while 40c8 is 200 and stays. An entry's
    // length must match its varint exactly: 01 in an entry of 2 bytes fails, and so does the
    // two-byte 4001 in an entry of 1. A repeated id 5 is an error, but id 64 is skipped even when
    // it comes twice.
    const Row rows[] = {
        {"empty", list(""), 0, 3, 25},
        {"id 5 twice",
         list("0005000101"
              "0005000102"),
         kErr, 3, 25},
        {"exponent 20", list("000a000114"), 0, 20, 25},
        {"exponent 21", list("000a000115"), kErr, 3, 25},
        {"max_ack_delay 300 capped", list("000b0002412c"), 0, 3, 255},
        {"max_ack_delay 200", list("000b000240c8"), 0, 3, 200},
        {"value shorter than its entry", list("0004000201"), kErr, 3, 25},
        {"value longer than its entry", list("000400014001"), kErr, 3, 25},
        {"entry past the list", list("00040004"), kErr, 3, 25},
        {"truncated entry header", list("0004"), kErr, 3, 25},
        {"total past the bytes",
         hex("0010"
             "000a000114"),
         kErr, 3, 25},
        {"no total", hex("00"), kErr, 3, 25},
        {"unknown and high ids skipped",
         list("0003000101"
              "00400000"
              "0040000201ff"),
         0, 3, 25},
        {"id 64 may repeat",
         list("00400000"
              "00400000"),
         0, 3, 25},
        {"token of 15 bytes",
         list("0002000f"
              "000000000000000000000000000000"),
         kErr, 3, 25},
        {"original id of 3 bytes",
         list("0000000301020"
              "3"),
         kErr, 3, 25},
    };
    for (const Row& row : rows) {
        // Starts from zeros, so the 3 and 25 expected for an empty list can only have been set by
        // the decoder.
        quicly_transport_parameters_t p{};
        EXPECT_EQ(row.result, decode(row.bytes, &p)) << row.name;
        if (row.result == 0) {
            EXPECT_EQ(row.ack_delay_exponent, p.ack_delay_exponent) << row.name;
            EXPECT_EQ(row.max_ack_delay, p.max_ack_delay) << row.name;
        }
    }
}

// The client's checks of the server's extension.
TEST(QuicTransportParamsTest, ClientChecksTheServersExtension) {
    const quicly_transport_parameters_t zero = quicly_default_transport_parameters();
    // Id 4, length 1, value 4: the accepted rows look for this 4 in max_data.
    const Bytes params = list("0004000104");
    const quicly_cid_storage_t saved{{1, 2, 3, 4, 5, 6, 7, 8}, 8};
    // Id 0 with 8 bytes equal to saved, as a server would echo the id after a retry.
    const Bytes withOdcid = list("000000080102030405060708");
    struct Row {
        const char* name;
        Bytes body;
        const quicly_cid_storage_t* saved;
        int result;
    };
    // A non-null saved id means a retry took place, and the original id must then be present;
    // without a retry it must be absent. The error tells the stage that failed: a version list
    // that is missing or runs past the end is a decode error, a list lacking the negotiated
    // version an illegal parameter, and a bad parameter list a transport parameter error. The
    // overlong row announces 8 bytes of versions but carries 4.
    const Row rows[] = {
        {"accepted", serverBody("ff000012", params), nullptr, 0},
        {"version listed among others", serverBody("ff000011ff000012", params), nullptr, 0},
        {"other negotiated version",
         [] {
             // Built by hand because serverBody writes ff000012 as the negotiated version. The two
             // zero bytes are an empty parameter list, so the version is the only thing to object
             // to.
             Bytes b =
                 hex("ff000011"
                     "04"
                     "ff000011");
             b.push_back(0);
             b.push_back(0);
             return b;
         }(),
         nullptr, QUICLY_TRANSPORT_ERROR_VERSION_NEGOTIATION},
        {"list without the version", serverBody("ff000011", params), nullptr,
         TLS_ALERT_ILLEGAL_PARAMETER},
        {"missing list", hex("ff000012"), nullptr, TLS_ALERT_DECODE_ERROR},
        {"overlong list",
         hex("ff000012"
             "08"
             "ff000012"),
         nullptr, TLS_ALERT_DECODE_ERROR},
        {"original id without a retry", serverBody("ff000012", withOdcid), nullptr,
         QUICLY_TRANSPORT_ERROR_TRANSPORT_PARAMETER},
        {"original id after a retry", serverBody("ff000012", withOdcid), &saved, 0},
        {"retry but no original id", serverBody("ff000012", params), &saved,
         QUICLY_TRANSPORT_ERROR_TRANSPORT_PARAMETER},
        {"bad list", serverBody("ff000012", list("000a000115")), nullptr,
         QUICLY_TRANSPORT_ERROR_TRANSPORT_PARAMETER},
    };
    for (const Row& row : rows) {
        quicly_transport_parameters_t out = zero;
        uint8_t token[16] = {};
        EXPECT_EQ(row.result, quicly_client_collect_transport_parameters(
                                  row.body.data(), row.body.data() + row.body.size(), row.saved,
                                  &zero, &out, token))
            << row.name;
        // The accepted row with a saved id uses withOdcid, which has no entry 4, so the value 4
        // can be expected only where saved is null.
        if (row.result == 0 && row.saved == nullptr) {
            EXPECT_EQ(4u, out.max_data) << row.name;
        }
    }
    // Values below what the connection already holds (remembered for 0-RTT) are refused.
    quicly_transport_parameters_t remembered = zero;
    // One above the 4 that the server sends. The rows above hand in the defaults instead, and
    // there the same list passes.
    remembered.max_data = 5;
    quicly_transport_parameters_t out{};
    const Bytes body = serverBody("ff000012", params);
    EXPECT_EQ(QUICLY_TRANSPORT_ERROR_TRANSPORT_PARAMETER,
              quicly_client_collect_transport_parameters(body.data(), body.data() + body.size(),
                                                         nullptr, &remembered, &out, nullptr));
}
