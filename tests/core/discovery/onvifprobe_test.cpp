/*
 * Checks the discovery probe without a device to answer it. The kind table, the bounded copy and
 * the argument checks are called directly; the step that reads answers runs on a gSOAP context
 * whose receive callback serves bytes from memory. probeMatch and probeMatches build the XML, and
 * feed hands it out through soap->user, keeping its position between reads. Namespaces, input and
 * callback must be set before the first step, since that step already reads and parses.
 */
#include "core/discovery/onvifprobe.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(OnvifProbeKind, TypesAndScopes) {
    // The family filter and the kind table: Types must lie within one of the five names and
    // the scopes must hold a maker word; the scope words decide in the table's order.
    struct Case {
        const char* types;
        const char* scopes;
        int kind;
    };
    // -2 means the filter refused the answer, -1 that it passed but no kind fits its types and
    // scopes. The types text must be part of a name, not the other way round: "tdn:Network" passes
    // as a piece of a longer name, the transmitter name with "tds:Device" after it does not. With
    // both OSTRIN-IPC and TALVANE-IPC the result is 2, although OSTRIN-IPC stands first in the
    // text.
    const Case cases[] = {
        {"tdn:NetworkVideoTransmitter", "onvif://www.onvif.org/name/KX-IPC", 0},
        {"tdn:NetworkVideoTransmitter", "KX-IPC TALVANE-IPC", 2},
        {"tdn:NetworkVideoTransmitter", "KX-IPC OSTRIN-IPC", 6},
        {"tdn:NetworkVideoTransmitter", "KX-IPC OSTRIN-IPC TALVANE-IPC", 2},
        {"tdn:NetworkVideoRecorder", "KX-NVR", 1},
        {"tdn:NetworkVideoRecorder", "KX-NVR TALVANE-NVR", 3},
        {"tdn:NetworkVideoRecorder", "KX-NVR OSTRIN-NVR", 7},
        {"tdn:NetworkVideoRecorder", "OSTRIN-NVR", -2},
        {"tdn:CameraDisplayer", "KX-CDP", 4},
        {"tdn:DoorBellCamera", "KX-DBC", 5},
        {"tdn:TESTER.IPCAMERA", "KX-TESTER_IPC", 8},
        {"tdn:Network", "KX-IPC", 0},
        {"tdn:NetworkVideoTransmitter tds:Device", "KX-IPC", -2},
        {"tdn:NetworkVideoRecorder", "KX-IPC", -1},
        {"tdn:CameraDisplayer", "KX-IPC", -1},
        {"wsdp:Device pub:Computer", "KX-IPC", -2},
        {"tdn:NetworkVideoTransmitter", nullptr, -2},
        {nullptr, "KX-IPC", -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(onvif_probe_kind(c.types, c.scopes), c.kind)
            << (c.types ? c.types : "(none)") << " / " << (c.scopes ? c.scopes : "(none)");
    }
}

TEST(OnvifStrlcpy, CutsAndTerminates) {
    // At most size - 1 characters and a terminator; the result is the source's length.
    char out[5];
    // With no zero byte left in the buffer, the terminator found at out[4] can only come from the
    // copy.
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(onvif_strlcpy(out, "abcdefgh", sizeof(out)), 8u);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(onvif_strlcpy(out, "ab", sizeof(out)), 2u);
    EXPECT_STREQ(out, "ab");
    // Size 0 leaves no room even for a terminator, so the buffer keeps "ab"; a null source with
    // room, as below, empties it.
    EXPECT_EQ(onvif_strlcpy(out, "abc", 0), 3u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(onvif_strlcpy(out, nullptr, sizeof(out)), 0u);
    EXPECT_STREQ(out, "");
}

TEST(OnvifProbeStart, MissingArguments) {
    // No context or time-out: 2 before anything is made; the whole probe then gives 1.
    onvif_probe_state state;
    const l2_timeout timeout{1, 0};
    EXPECT_EQ(onvif_probe_start(nullptr, &timeout, nullptr, "soap.udp://127.0.0.1:3702/", nullptr,
                                &state),
              2);
    onvif_probe_context context{};
    EXPECT_EQ(onvif_probe_start(&context, nullptr, nullptr, "soap.udp://127.0.0.1:3702/", nullptr,
                                &state),
              2);
    EXPECT_EQ(
        onvif_probe_devices(nullptr, &timeout, nullptr, "soap.udp://127.0.0.1:3702/", nullptr), 1);
}

}  // namespace

#include <algorithm>
#include <memory>
#include <string>

#include "soapH.h"

// Must stand at global scope: inside the unnamed namespace it would name a different array, not
// the generated table.
extern SOAP_NMAC struct Namespace namespaces[];

namespace {

struct Feed {
    std::string text;
    size_t offset = 0;
};

// Copies at most length bytes and returns how many. With 100 bytes of text, offset 90 and length
// 64 it copies min(64, 10) = 10; the next call returns 0, which gSOAP takes as the end of input.
// The offset never passes the text's size, so the subtraction cannot wrap.
size_t feed(struct soap* soap, char* buffer, size_t length) {
    auto* input = static_cast<Feed*>(soap->user);
    const size_t count = std::min(length, input->text.size() - input->offset);
    std::memcpy(buffer, input->text.data() + input->offset, count);
    input->offset += count;
    return count;
}

// extraNs follows a closing quote directly, so it must be empty or begin with a space.
std::string probeMatches(const std::string& envelope, const std::string& extraNs,
                         const std::string& matches) {
    return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"" + envelope +
           "\" xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
           " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"" +
           extraNs + "><e:Body><d:ProbeMatches>" + matches +
           "</d:ProbeMatches></e:Body></e:Envelope>";
}

// Empty scopes leave the element out altogether instead of sending an empty one.
std::string probeMatch(const std::string& address, const std::string& types,
                       const std::string& scopes, const std::string& xaddrs) {
    return "<d:ProbeMatch><a:EndpointReference><a:Address>" + address +
           "</a:Address></a:EndpointReference><d:Types>" + types + "</d:Types>" +
           (scopes.empty() ? "" : "<d:Scopes>" + scopes + "</d:Scopes>") + "<d:XAddrs>" + xaddrs +
           "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>";
}

TEST(OnvifProbeStep, ReadsOneProbeMatchesMessage) {
    // One message through the generated bindings: prefixes are the sender's own (mapped by
    // namespace), SOAP 1.1 is accepted, the tail is cut to 12 characters, a repeat within the
    // message and a foreign match (its own namespaces, no scopes) add nothing; the next read
    // runs into the end of input and the step is finished.
    const std::string camera =
        probeMatch("urn:uuid:3fa1fe68-b915-4053-a3e1-001122334455", "dn:NetworkVideoTransmitter",
                   "KX-IPC", "http://192.0.2.7/onvif/device_service");
    const std::string foreign =
        probeMatch("urn:uuid:0f0e0d0c-0b0a-0908-0706-050403020100", "wsdp:Device pub:Computer", "",
                   "http://192.0.2.17:5357/x");
    for (const char* envelope :
         {"http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/"}) {
        Feed input{probeMatches(envelope,
                                " xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\""
                                " xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\"",
                                camera + foreign + camera)};
        struct soap* soap = soap_new();
        ASSERT_NE(soap, nullptr);
        soap_set_namespaces(soap, namespaces);
        // The context holds only a pointer, so input must outlive the steps; a new Feed for each
        // envelope starts at offset 0.
        soap->user = &input;
        soap->frecv = feed;
        std::unique_ptr<onvif_probe_result[]> results(
            new onvif_probe_result[ONVIF_PROBE_MAX_RESULTS]);
        onvif_probe_context context{};
        context.results = results.get();
        onvif_probe_state state{};
        state.soap = soap;
        state.context = &context;
        EXPECT_EQ(onvif_probe_step(&state), 10) << envelope;
        ASSERT_EQ(context.count, 1) << envelope;
        EXPECT_STREQ(results[0].szEndpointTail, "001122334455");
        EXPECT_STREQ(results[0].szXAddrs, "http://192.0.2.7/onvif/device_service");
        EXPECT_EQ(results[0].iKind, 0);
        // The input is used up: this call gives 0 and moves the state on, so that the next one
        // reports 11.
        EXPECT_EQ(onvif_probe_step(&state), 0);
        EXPECT_EQ(onvif_probe_step(&state), 11);
        onvif_soap_release(soap);
    }
}

}  // namespace
