/*
 * These tests check the device client without a network: requests are queued, and their wire text
 * is built and compared while they wait. IpcClient pairs a client with its device context and,
 * unless told otherwise, a forwarding context, and a route decides which of the two queues
 * receives the request. Device id, trustee and share fields must be set before sending, because
 * they shape the wrapper. The remaining tests cover the helpers that make section names,
 * descriptors and JSON texts, and the lookup of error texts.
 */
#include "comm/device/kxwcommhlipc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "comm/device/ipc_fixture.h"

namespace {

using commtest::sameJson;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

// The trustee, share and verification-code forms send this as "deviceId", where the plain
// passthrough sends "devId". The length matters: FailedWrapsLeaveNothingQueued shows the trustee
// form refusing the id "short".
const char kCloudDeviceId[] = "0123456789abcdef0123456789abcdef01234567";  // 40 characters

// One routing case: setup prepares the client, send queues one request and returns its comm id,
// and the rest describes the outcome. Exactly one of the two queue counts must be 1, since the
// test uses them to pick the context that holds the method.
struct RouteCase {
    const char* name;
    // May be null for a client that needs no preparation; the loop tests it before calling, as
    // calling an empty std::function throws.
    std::function<void(IpcClient&)> setup;
    std::function<int(IpcClient&)> send;
    int deviceQueued;
    int forwardQueued;
    const char* expected;  // the wire text of the one queued method
};

// A get of the fish-eye capability section, which the schema declares for channels 2 to 5.
int fishEye(IpcClient& c, KXWIPCRoute_s route) {
    // Returns the inner request's comm id, or a negative value when the request is refused. The
    // routing tests share this one request, so differences in the wire text come from the route
    // and the client's fields.
    return c.client->GetFishEyeCapability(&c.queue, route);
}

TEST(IpcRouting, EachRouteWrapsTheRequestItsWay) {
    // Direct, recorder forward, CPE and the passthrough forms, chosen by route, trustee, share
    // and verification-code fields.
    const RouteCase cases[] = {
        {"direct", nullptr, [](IpcClient& c) { return fishEye(c, channelRoute(-1, 0)); }, 1, 0,
         R"({"method":"get","fish_eye":{"name":["capability"]}})"},
        {"direct channel 2 renamed", nullptr,
         [](IpcClient& c) { return fishEye(c, channelRoute(2, 0)); }, 1, 0,
         R"({"method":"get","fish_eye":{"name":["chn2_capability"]}})"},
        {"recorder channel 3", nullptr, [](IpcClient& c) { return fishEye(c, channelRoute(3, 1)); },
         1, 0,
         R"({"method":"forward","destination":"ipc","channel":"3",
             "content":{"method":"get","fish_eye":{"name":["capability"]}}})"},
        {"to the CPE", nullptr,
         [](IpcClient& c) {
             // The 1 before the last argument asks for the CPE wrapper. The comm id is generated
             // by the caller here, while other calls pass -1 and take the id from the return
             // value.
             return c.client->SendRequest(1, "capability", 5000, "fish_eye", &c.queue,
                                          KXWCOMMUNICATION::GenCommID(), channelRoute(-1, 0),
                                          nullptr, nullptr, 0, nullptr, 1, nullptr);
         },
         1, 0,
         R"({"method":"forward","destination":"cpe",
             "content":{"method":"get","fish_eye":{"name":["capability"]}}})"},
        {"decided by a signed-out forwarding context", nullptr,
         [](IpcClient& c) { return fishEye(c, channelRoute(-1, 0, -1)); }, 1, 0,
         R"({"method":"get","fish_eye":{"name":["capability"]}})"},
        {"decided by a signed-in forwarding context",
         [](IpcClient& c) {
             // The route's -1 defers to this flag: signed in gives a passthrough, signed out gives
             // the direct request of the case before. The device id is needed as soon as the
             // request goes through the server.
             c.forward->SetLoggedIn(1);
             c.client->SetDeviceID("dev-7");
         },
         [](IpcClient& c) { return fishEye(c, channelRoute(-1, 0, -1)); }, 0, 1,
         R"({"method":"passthrough","params":{"devId":"dev-7",
             "param":{"method":"get","fish_eye":{"name":["capability"]}}}})"},
        {"passthrough with parent, channel 2", [](IpcClient& c) { c.client->SetDeviceID("dev-7"); },
         [](IpcClient& c) {
             // The channel is 2 but the recorder flag is 0, so the section is still renamed to
             // chn2_capability inside the passthrough. The parent id adds a member beside "devId"
             // and does not turn the request into a forward.
             KXWIPCRoute_s route = channelRoute(2, 0, 1);
             std::strcpy(route.szParentId, "nvr-1");
             return fishEye(c, route);
         },
         0, 1,
         R"({"method":"passthrough","params":{"parentId":"nvr-1","devId":"dev-7",
             "param":{"method":"get","fish_eye":{"name":["chn2_capability"]}}}})"},
        {"recorder channel through the server",
         [](IpcClient& c) { c.client->SetDeviceID("nvr-1"); },
         [](IpcClient& c) { return fishEye(c, channelRoute(3, 1, 1)); }, 0, 1,
         R"({"method":"passthrough","params":{"devId":"nvr-1",
             "param":{"method":"forward","destination":"ipc","channel":"3",
                      "content":{"method":"get","fish_eye":{"name":["capability"]}}}}})"},
        {"trustee",
         [](IpcClient& c) {
             // Both settings are needed: the flag selects passthrough4Trustee, and that form takes
             // a device id of the full length.
             c.client->SetDeviceID(kCloudDeviceId);
             c.client->SetTrustee(1);
         },
         [](IpcClient& c) { return fishEye(c, channelRoute(-1, 0, 1)); }, 0, 1,
         R"({"method":"passthrough4Trustee","params":{"deviceId":
             "0123456789abcdef0123456789abcdef01234567",
             "requestData":{"method":"get","fish_eye":{"name":["capability"]}}}})"},
        {"share fields of the client",
         [](IpcClient& c) {
             // The sub-device is given as the number 2 and appears in the share list as the text
             // "2".
             c.client->SetDeviceID(kCloudDeviceId);
             c.client->SetShareInfo("share-a", 2);
         },
         [](IpcClient& c) { return fishEye(c, channelRoute(-1, 0, 1)); }, 0, 1,
         R"({"method":"passthroughForShare","params":{"deviceId":
             "0123456789abcdef0123456789abcdef01234567",
             "requestData":{"method":"get","fish_eye":{"name":["capability"]}},
             "shareList":[{"shareId":"share-a","subDevice":"2"}]}})"},
        {"share fields of the route win over the client's",
         [](IpcClient& c) {
             // The client's share fields are filled as well, so the expected share-r and 5 can
             // come only from the route.
             c.client->SetDeviceID(kCloudDeviceId);
             c.client->SetShareInfo("share-a", 2);
         },
         [](IpcClient& c) {
             KXWIPCRoute_s route = channelRoute(-1, 0, 1);
             std::strcpy(route.szShareId, "share-r");
             std::strcpy(route.szSubDevice, "5");
             return fishEye(c, route);
         },
         0, 1,
         R"({"method":"passthroughForShare","params":{"deviceId":
             "0123456789abcdef0123456789abcdef01234567",
             "requestData":{"method":"get","fish_eye":{"name":["capability"]}},
             "shareList":[{"shareId":"share-r","subDevice":"5"}]}})"},
        {"share list", [](IpcClient& c) { c.client->SetDeviceID(kCloudDeviceId); },
         [](IpcClient& c) {
             // Zero-filling leaves the first entry's iSeqNum at 0, and the second is set to 1. The
             // expected list has the entries in that order.
             KXWShareEntry_s shares[2] = {};
             std::strcpy(shares[0].szShareId, "s1");
             std::strcpy(shares[0].szSubDevice, "1");
             std::strcpy(shares[1].szShareId, "s2");
             std::strcpy(shares[1].szSubDevice, "2");
             shares[1].iSeqNum = 1;
             return c.client->GetDeviceBasicInfo(&c.queue, channelRoute(-1, 0, 1), shares, 2,
                                                 nullptr);
         },
         0, 1,
         R"({"method":"passthroughForShare","params":{"deviceId":
             "0123456789abcdef0123456789abcdef01234567",
             "requestData":{"method":"get","device_info":{"name":["basic_info"]}},
             "shareList":[{"shareId":"s1","subDevice":"1"},{"shareId":"s2","subDevice":"2"}]}})"},
        {"route share id alone is no share", [](IpcClient& c) { c.client->SetDeviceID("dev-7"); },
         [](IpcClient& c) {
             // szSubDevice stays empty here. With the share id alone the request falls back to the
             // plain passthrough and its "devId" member.
             KXWIPCRoute_s route = channelRoute(-1, 0, 1);
             std::strcpy(route.szShareId, "share-r");
             return fishEye(c, route);
         },
         0, 1,
         R"({"method":"passthrough","params":{"devId":"dev-7",
             "param":{"method":"get","fish_eye":{"name":["capability"]}}}})"},
        {"verification code wins over trustee",
         [](IpcClient& c) {
             // Trustee is switched on so that two forms compete. The expected
             // passthroughForSpecDevConf shows that the code given in the last argument of
             // SendRequest is considered first.
             c.client->SetDeviceID(kCloudDeviceId);
             c.client->SetTrustee(1);
         },
         [](IpcClient& c) {
             return c.client->SendRequest(1, "capability", 5000, "fish_eye", &c.queue, -1,
                                          channelRoute(-1, 0, 1), nullptr, nullptr, 0, nullptr, 0,
                                          "AB12CD");
         },
         0, 1,
         R"({"method":"passthroughForSpecDevConf","params":{"deviceId":
             "0123456789abcdef0123456789abcdef01234567","veriCode":"AB12CD",
             "requestData":{"method":"get","fish_eye":{"name":["capability"]}}}})"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case keeps settings and queued methods from leaking into the next
        // one; the counts below rely on empty queues at the start.
        IpcClient ipc;
        if (c.setup) {
            c.setup(ipc);
        }
        const int id = c.send(ipc);
        ASSERT_GE(id, 0);
        // Both queues are counted, so a wrapped request must not also leave its inner request
        // queued by itself.
        EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), c.deviceQueued);
        EXPECT_EQ(IpcClient::queued(ipc.forward.get()), c.forwardQueued);
        // Passthrough wrappers wait on the forwarding context, while direct, recorder and CPE
        // requests wait on the device context.
        KXWCOMMUNICATION* holder = c.deviceQueued == 1 ? ipc.client->GetComm() : ipc.forward.get();
        const int wrapperId = IpcClient::onlyQueuedId(holder);
        CommMethod* wrapper = IpcClient::method(holder, wrapperId);
        ASSERT_NE(wrapper, nullptr);
        // A wrapped request reports under the inner request's id.
        if (wrapperId != id) {
            // Each wrapper points to the method it carries. For a recorder channel through the
            // server the walk takes two steps, from passthrough to forward to get, and the
            // innermost id must be the one the caller received.
            const CommMethod* innermost = wrapper->pPreparedMethod;
            ASSERT_NE(innermost, nullptr);
            while (innermost->pPreparedMethod != nullptr) {
                innermost = innermost->pPreparedMethod;
            }
            EXPECT_EQ(innermost->iCommID, id);
        }
        // Compared as JSON and not as text, because the expected strings are split over lines and
        // contain extra white space.
        EXPECT_TRUE(sameJson(IpcClient::build(holder, wrapperId), c.expected));
    }
}

TEST(IpcRouting, PassthroughGoesToTheRelayPathAndReportsItsWrapperId) {
    // The wrapper carries the relay's path; the out comm id gets the wrapper's id.
    IpcClient ipc;
    ipc.client->SetDeviceID("dev-7");
    // Starts at -1 so that the check for a non-negative id proves the call wrote it.
    int wrapperId = -1;
    const int id = ipc.client->GetMediaEncrypt(&ipc.queue, channelRoute(-1, 0, 1), &wrapperId);
    ASSERT_GE(id, 0);
    ASSERT_GE(wrapperId, 0);
    // Two ids exist for one call: the returned one names the inner request, under which the result
    // is read, and this one names the wrapper on the forwarding context.
    EXPECT_NE(wrapperId, id);
    CommMethod* wrapper = IpcClient::method(ipc.forward.get(), wrapperId);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_STREQ(wrapper->szURLPath, "/vurn/devConfig/v1");
    // The wrapper keeps a pointer to the client's device context, the one its nested reply fills.
    // This link has to be cut when the client is destroyed.
    EXPECT_EQ(wrapper->pForwardComm, ipc.client->GetComm());
    EXPECT_EQ(wrapper->iTimeout, 15000);
}

TEST(IpcRouting, FailedWrapsLeaveNothingQueued) {
    // Every step of the forward and passthrough paths is checked: a refused value or an
    // unresolvable descriptor gives a negative result with no method on either context.
    struct Case {
        const char* name;
        std::function<void(IpcClient&)> setup;
        std::function<int(IpcClient&)> send;
    };
    // The cases fail at different depths: the forward wrapper, the inner request, the passthrough
    // wrapper, or a passthrough around a finished forward. In each of them the methods already
    // prepared must be gone afterwards.
    const Case cases[] = {
        {"channel beyond the forward rule", nullptr,
         [](IpcClient& c) { return fishEye(c, channelRoute(300, 1)); }},
        {"unknown section on the forward path", nullptr,
         [](IpcClient& c) {
             // Channel 2 goes through the recorder, so the bad section name is found while
             // preparing the request to be wrapped, and the forward must not be queued around it.
             return c.client->SendRequest(1, "nosuch", 5000, "fish_eye", &c.queue, -1,
                                          channelRoute(2, 1), nullptr, nullptr, 0, nullptr, 0,
                                          nullptr);
         }},
        {"unknown section on the passthrough path",
         [](IpcClient& c) { c.client->SetDeviceID("d"); },
         [](IpcClient& c) {
             // A device id is set so that the section name is the one thing left to refuse on this
             // path.
             return c.client->SendRequest(1, "nosuch", 5000, "fish_eye", &c.queue, -1,
                                          channelRoute(-1, 0, 1), nullptr, nullptr, 0, nullptr, 0,
                                          nullptr);
         }},
        {"no device id for the server", nullptr,
         [](IpcClient& c) { return fishEye(c, channelRoute(-1, 0, 1)); }},
        {"cloud device id of the wrong length",
         [](IpcClient& c) {
             // Trustee must be on for this case: the plain passthrough accepts short ids such as
             // "dev-7".
             c.client->SetDeviceID("short");
             c.client->SetTrustee(1);
         },
         [](IpcClient& c) { return fishEye(c, channelRoute(-1, 0, 1)); }},
        {"verification code too long", [](IpcClient& c) { c.client->SetDeviceID(kCloudDeviceId); },
         [](IpcClient& c) {
             // Eight characters are refused, while the routing case above sends the six of
             // "AB12CD". The device id is valid, so the code alone is at fault.
             return c.client->SendRequest(1, "capability", 5000, "fish_eye", &c.queue, -1,
                                          channelRoute(-1, 0, 1), nullptr, nullptr, 0, nullptr, 0,
                                          "12345678");
         }},
        {"forward inside a passthrough refused by the server", nullptr,
         [](IpcClient& c) { return fishEye(c, channelRoute(3, 1, 1)); }},
        {"descriptor the schema refuses, direct", nullptr,
         [](IpcClient& c) {
             // No wrapper is involved here; the direct path must also drop its method when the
             // schema has no such section.
             return c.client->SendRequest(1, "chn300_switch", 5000, "image", &c.queue, -1,
                                          channelRoute(-1, 0), nullptr, nullptr, 0, nullptr, 0,
                                          nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcClient ipc;
        if (c.setup) {
            c.setup(ipc);
        }
        EXPECT_LT(c.send(ipc), 0);
        // Both queues are checked whatever the route, since a passthrough works on the client and
        // the forwarding context together and could leave something behind on either.
        EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
        EXPECT_EQ(IpcClient::queued(ipc.forward.get()), 0);
    }
}

TEST(IpcRouting, PassthroughWithoutForwardingContextIsRefused) {
    // A route that asks for passthrough on a client with no forwarding context sends nothing.
    IpcClient ipc(80, false);
    // An explicit 1 in the route is a demand, so it is not quietly turned into a direct request.
    // The -1 further down is a choice left open, and without a forwarding context it settles on
    // the direct form.
    EXPECT_EQ(fishEye(ipc, channelRoute(-1, 0, 1)), -1);
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    // Left to the forwarding context, the same route goes directly.
    EXPECT_GE(fishEye(ipc, channelRoute(-1, 0, -1)), 0);
    // Exactly one method is queued, which also confirms that the refused call added nothing.
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 1);
}

TEST(IpcRouting, DestroyingTheClientDetachesItsQueuedPassthroughs) {
    // A wrapped request still queued on the server context no longer points at the client.
    IpcClient ipc;
    ipc.client->SetDeviceID("dev-7");
    int wrapperId = -1;
    ASSERT_GE(ipc.client->GetMediaEncrypt(&ipc.queue, channelRoute(-1, 0, 1), &wrapperId), 0);
    // Fetched before the client goes away. The forwarding context holds the wrapper, so the
    // pointer stays usable after the reset.
    CommMethod* wrapper = IpcClient::method(ipc.forward.get(), wrapperId);
    ASSERT_NE(wrapper, nullptr);
    // Without this check the null test after the reset would also pass for a wrapper that had
    // never been linked.
    ASSERT_NE(wrapper->pForwardComm, nullptr);
    ipc.client.reset();
    EXPECT_EQ(wrapper->pForwardComm, nullptr);
    // The wrapper is detached but not cancelled: it stays queued and can still be sent.
    EXPECT_EQ(IpcClient::queued(ipc.forward.get()), 1);
}

TEST(IpcRouting, SignedInFollowsTheForwardingContextFirst) {
    // IsLoggedIn: the forwarding context's flag when it is set, else the device context's.
    IpcClient ipc;
    EXPECT_EQ(ipc.client->IsLoggedIn(), 0);
    // Set on the device context alone, to show that a signed-out forwarding context does not hide
    // it.
    ipc.client->GetComm()->SetLoggedIn(1);
    EXPECT_EQ(ipc.client->IsLoggedIn(), 1);
    ipc.client->GetComm()->SetLoggedIn(0);
    ipc.forward->SetLoggedIn(1);
    EXPECT_EQ(ipc.client->IsLoggedIn(), 1);
    // The forwarding context itself stays signed in. Once it is taken off the client its flag no
    // longer counts, and the device context's 0 is what remains.
    ipc.client->SetForwardComm(nullptr);
    EXPECT_EQ(ipc.client->IsLoggedIn(), 0);
}

TEST(IpcRouting, ShareAndTrusteeSetters) {
    // The share id keeps at most 255 characters; the sub-device travels as decimal text.
    IpcClient ipc;
    EXPECT_EQ(ipc.client->GetForwardComm(), ipc.forward.get());
    // 300 characters are cut to 255 and the call still returns 0, so callers get no sign of the
    // cut. The negative sub-device checks that the sign survives the trip through text.
    EXPECT_EQ(ipc.client->SetShareInfo(std::string(300, 'x').c_str(), -12), 0);
    // 256 bytes hold the 255 characters kept and the terminating zero.
    char share[256];
    int sub = 0;
    ipc.client->GetShareInfo(share, &sub);
    EXPECT_EQ(std::string(share), std::string(255, 'x'));
    EXPECT_EQ(sub, -12);
    EXPECT_EQ(ipc.client->GetTrustee(), 0);
    ipc.client->SetTrustee(3);
    EXPECT_EQ(ipc.client->GetTrustee(), 3);
    ipc.client->ClearShareInfo();
    // The same buffer is read again, so the empty string shows that GetShareInfo overwrites the
    // old share id even when there is none to report.
    ipc.client->GetShareInfo(share, &sub);
    EXPECT_STREQ(share, "");
}

TEST(IpcChannels, SectionNamesFollowTheChannel) {
    // chn%d_ names for channels 2 and up of a device addressed directly; the plain name through a
    // recorder or below channel 2.
    struct Case {
        const char* name;
        int channel;
        int via;
        const char* expected;
    };
    // An existing prefix is replaced only when digits and an underscore follow "chn": chn1_switch
    // becomes chn3_switch. The names chn_info and chn12 lack one or the other, so they count as
    // plain names and get a prefix in front. At channel 1, or through a recorder, even a name that
    // already has a prefix is left as it is.
    const Case cases[] = {
        {"switch", 3, 0, "chn3_switch"},
        {"chn1_switch", 3, 0, "chn3_switch"},
        {"chn1_msg_alarm_info", 5, 0, "chn5_msg_alarm_info"},
        {"chn1_msg_alarm_info", 1, 0, "chn1_msg_alarm_info"},
        {"chn1_msg_alarm_info", 5, 1, "chn1_msg_alarm_info"},
        {"switch", -1, 0, "switch"},
        {"chn_info", 2, 0, "chn2_chn_info"},
        {"chn12", 2, 0, "chn2_chn12"},
    };
    for (const Case& c : cases) {
        char out[KXWIPC_SECTION_NAME_SIZE];
        ASSERT_EQ(KXWCOMMHLIPC::MakeChannelSectionName(out, c.name, c.channel, c.via), 0);
        EXPECT_STREQ(out, c.expected) << c.name << " " << c.channel;
    }
    char out[KXWIPC_SECTION_NAME_SIZE];
    // A null name and a name too long for the output are refused with -1. The long one has 70
    // characters before the prefix is added.
    EXPECT_EQ(KXWCOMMHLIPC::MakeChannelSectionName(out, nullptr, 2, 0), -1);
    EXPECT_EQ(KXWCOMMHLIPC::MakeChannelSectionName(out, std::string(70, 'a').c_str(), 2, 0), -1);
}

TEST(IpcChannels, DescriptorsAreRenamedOnlyWhereTheModuleHasTheGroup) {
    // Sections become per-channel names the module declares; keys, key lists and undeclared
    // names stay; bracketed further modules are renamed with their own groups.
    struct Case {
        const char* module;
        const char* descriptor;
        KXWIPCRoute_s route;
        const char* expected;
    };
    // The output puts a space after every token, and an empty descriptor stays empty. Range
    // decides too: region_info of "cover" is renamed for channel 4 but not for 5, and "switch" of
    // "image" stays plain for channel 300. Words between parentheses are keys and are copied. A
    // token starting with "[" changes the module for the sections after it, so capability is
    // looked up again under ptz, and media_encrypt under cet stays unchanged.
    const Case cases[] = {
        {"image", "switch", channelRoute(2, 0), "chn2_switch "},
        {"msg_alarm", "chn1_msg_alarm_info", channelRoute(2, 0), "chn2_msg_alarm_info "},
        {"image", "switch", channelRoute(2, 1), "switch "},
        {"image", "switch", channelRoute(300, 0), "switch "},
        {"image", "switch ( switch_mode flip_type )", channelRoute(4, 0),
         "chn4_switch ( switch_mode flip_type ) "},
        {"msg_alarm", "timer manual_msg_alarm ( action )", channelRoute(3, 0),
         "timer manual_msg_alarm ( action ) "},
        {"cover", "region_info", channelRoute(5, 0), "region_info "},
        {"cover", "region_info", channelRoute(4, 0), "chn4_region_info "},
        {"motor", "capability [ptz capability [cet media_encrypt", channelRoute(3, 0),
         "chn3_capability [ptz chn3_capability [cet media_encrypt "},
        {"image", "", channelRoute(3, 0), ""},
    };
    // One client serves all the cases, as the mapping queues no request and takes its channel from
    // the route passed in.
    IpcClient ipc;
    for (const Case& c : cases) {
        char out[KXWIPC_DESCRIPTOR_AREA];
        ASSERT_EQ(ipc.client->MapDescriptorChannels(out, c.module, c.descriptor, &c.route), 0);
        EXPECT_STREQ(out, c.expected) << c.module << ": " << c.descriptor;
    }
}

TEST(IpcChannels, SchemaChecksThePerChannelRange) {
    // The image module's switch copies end at channel 256: a request naming chn300_switch is
    // refused, chn256_switch goes.
    IpcClient ipc;
    // The channel number is written into the name and the route has channel -1, so no renaming
    // takes place and the schema sees chn300_switch as given. MapDescriptorChannels behaves
    // differently: for channel 300 it keeps the plain name and does not fail.
    EXPECT_EQ(
        ipc.client->SendRequest(1, "chn300_switch", 5000, "image", &ipc.queue, -1,
                                channelRoute(-1, 0), nullptr, nullptr, 0, nullptr, 0, nullptr),
        -1);
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    // 256 is the last channel of the group, which makes this the boundary that must still pass.
    EXPECT_GE(
        ipc.client->SendRequest(1, "chn256_switch", 5000, "image", &ipc.queue, -1,
                                channelRoute(-1, 0), nullptr, nullptr, 0, nullptr, 0, nullptr),
        0);
    EXPECT_TRUE(sameJson(ipc.sent(), R"({"method":"get","image":{"name":["chn256_switch"]}})"));
}

TEST(IpcHelpers, ChannelSectionLists) {
    // Index v gives channel v + 1, a negative index channel 1; nothing for no indexes; a list
    // that does not fit is refused.
    const int indexes[] = {0, -3, 2};
    // Must start as a valid string, because the sections are added after what the buffer already
    // holds.
    char out[128] = "";
    EXPECT_EQ(
        KXWCOMMHLIPC::AppendChannelSections(out, sizeof(out), indexes, 3, "chn%d_greeter_ctrl "),
        0);
    // Index 0 gives channel 1, -3 is raised to channel 1 as well, and 2 gives channel 3. Repeated
    // channels are kept.
    EXPECT_STREQ(out, "chn1_greeter_ctrl chn1_greeter_ctrl chn3_greeter_ctrl ");
    // With a count of 0 the buffer is left untouched, so the earlier list is still there. A caller
    // that expects an empty list has to clear the buffer itself.
    EXPECT_EQ(KXWCOMMHLIPC::BuildChannelSectionList(out, sizeof(out), indexes, 0, "x%d "), 0);
    EXPECT_STREQ(out, "chn1_greeter_ctrl chn1_greeter_ctrl chn3_greeter_ctrl ");
    // One section takes 18 characters and fits with its terminating zero; the second does not, so
    // the whole call fails with -1.
    char small[20] = "";
    EXPECT_EQ(KXWCOMMHLIPC::AppendChannelSections(small, sizeof(small), indexes, 3,
                                                  "chn%d_greeter_ctrl "),
              -1);
}

TEST(IpcHelpers, PlanAndScheduleTexts) {
    // Quoted entries in a JSON array; the empty forms carry one all-zero entry.
    const int32_t plan[2][5] = {{8, 0, 12, 30, 1}, {13, 0, 18, 0, 2}};
    // Each row is start hour, start minute, end hour and end minute; a plan row has a fifth
    // number, which goes after the colon.
    const int32_t schedule[1][4] = {{0, 5, 23, 59}};
    char out[128];
    // Hours and minutes are padded to two digits: {8, 0, 12, 30, 1} becomes 0800-1230:1.
    EXPECT_EQ(KXWCOMMHLIPC::BuildPlanText(out, sizeof(out), plan, 2), 0);
    EXPECT_STREQ(out, R"(["0800-1230:1","1300-1800:2"])");
    // A null array is accepted when the count is 0, as no row is read.
    EXPECT_EQ(KXWCOMMHLIPC::BuildPlanText(out, sizeof(out), nullptr, 0), 0);
    EXPECT_STREQ(out, R"(["0000-0000:0"])");
    EXPECT_EQ(KXWCOMMHLIPC::BuildScheduleText(out, sizeof(out), schedule, 1), 0);
    EXPECT_STREQ(out, R"(["0005-2359"])");
    // The count decides, not the pointer: the array has a row, but a count of 0 still gives the
    // all-zero entry.
    EXPECT_EQ(KXWCOMMHLIPC::BuildScheduleText(out, sizeof(out), schedule, 0), 0);
    EXPECT_STREQ(out, R"(["0000-0000"])");
    EXPECT_EQ(KXWCOMMHLIPC::BuildAllDayPlanText(out, sizeof(out)), 0);
    EXPECT_STREQ(out, R"(["0000-2400:1"])");
    // Ten bytes cannot hold even the first entry, which needs 11 characters before its quotes and
    // bracket.
    char small[10];
    EXPECT_EQ(KXWCOMMHLIPC::BuildPlanText(small, sizeof(small), plan, 2), -1);
}

TEST(IpcHelpers, FloatValuesAndNameTables) {
    // 1.5 is stored as "1.500000" and its key joins the descriptor; -65535.0 leaves both.
    IpcClient ipc;
    // The id is made before the request because the value is stored under it first. SendRequest
    // must later be given the same id, or the request would not find its value.
    const int id = KXWCOMMUNICATION::GenCommID();
    // The key list is left open after "( ", since each value that is set adds its key and a space.
    // The closing parenthesis is added by hand once the last key is in.
    char descriptor[128] = "wlan_wds_5g ( ";
    // -65535.0 stands for a value that is not set: the call succeeds and the descriptor keeps its
    // text, so the key is left out of the request.
    EXPECT_EQ(ipc.client->SetFloatValue(descriptor, sizeof(descriptor), id, -65535.0f, "key",
                                        "wlan_wds_5g", "wireless"),
              0);
    EXPECT_STREQ(descriptor, "wlan_wds_5g ( ");
    EXPECT_EQ(ipc.client->SetFloatValue(descriptor, sizeof(descriptor), id, 1.5f, "ssid",
                                        "wlan_wds_5g", "wireless"),
              0);
    EXPECT_STREQ(descriptor, "wlan_wds_5g ( ssid ");
    std::strcat(descriptor, ")");
    // The first argument selects the method: 2 gives "set" here, where the requests above use 1
    // for "get".
    ASSERT_GE(
        ipc.client->SendRequest(2, descriptor, 5000, "wireless", &ipc.queue, id,
                                channelRoute(-1, 0), nullptr, nullptr, 0, nullptr, 0, nullptr),
        0);
    EXPECT_TRUE(
        sameJson(ipc.sent(), R"({"method":"set","wireless":{"wlan_wds_5g":{"ssid":"1.500000"}}})"));

    // The two lookups share the numbers but not the range: 7 is still audio_config for modules but
    // already falls back to common for scenes. Outside the range, as with 8 and -1, the answers
    // are common and image, the same as for 0, so a caller cannot tell a bad number from 0.
    const struct {
        int value;
        const char* scene;
        const char* config;
    } names[] = {{0, "common", "image"},        {1, "day", "OSD"},
                 {4, "autonight", "UPnP"},      {6, "shednight", "privacy_mask"},
                 {7, "common", "audio_config"}, {8, "common", "image"},
                 {-1, "common", "image"}};
    for (const auto& n : names) {
        EXPECT_STREQ(KXWCOMMHLIPC::GetImageSceneName(n.value), n.scene) << n.value;
        EXPECT_STREQ(KXWCOMMHLIPC::GetConfigModuleName(n.value), n.config) << n.value;
    }
    // The two flags choose which names are added, separated by one space and with none at the end.
    // With both flags at 0 there is nothing to ask for, and the call returns -1.
    char pair[32] = "";
    EXPECT_EQ(KXWCOMMHLIPC::AppendDescriptorPair(pair, sizeof(pair), 1, 1, "a_2g", "a_5g"), 0);
    EXPECT_STREQ(pair, "a_2g a_5g");
    EXPECT_EQ(KXWCOMMHLIPC::AppendDescriptorPair(pair, sizeof(pair), 0, 0, "a", "b"), -1);
}

TEST(IpcErrors, DeviceTextsThenServerTextsThenUnknown) {
    // Device codes come from the device table, codes it lacks from the forwarding server's, and
    // anything else gives the unknown-error text.
    IpcClient ipc;
    char text[KXWCOMM_MESSAGE_SIZE];
    // Starts at a value the test does not expect, so the 1 checked below must have been written by
    // the call.
    int level = -5;
    EXPECT_EQ(ipc.client->GetErrorMessage(-40401, text, &level), 0);
    EXPECT_STREQ(text, "认证失败");
    EXPECT_EQ(level, 1);
    EXPECT_EQ(ipc.client->GetErrorMessage(-75450, text, &level), 0);
    EXPECT_STREQ(text, "其他错误");
    // The device table lacks this code, so the text comes through the forwarding context. The
    // client without one at the end of the test gets the unknown-error text for the same number.
    EXPECT_EQ(ipc.client->GetErrorMessage(-80125, text, &level), 0);
    EXPECT_STREQ(text, "client limit reached");
    // The negative return marks the code as unknown, but the buffer is still filled with a text
    // containing the number, so it can be shown either way.
    EXPECT_LT(ipc.client->GetErrorMessage(-40112, text, &level), 0);
    EXPECT_STREQ(text, "未知错误: -40112");
    IpcClient alone(80, false);
    EXPECT_LT(alone.client->GetErrorMessage(-80125, text, &level), 0);
    EXPECT_STREQ(text, "未知错误: -80125");
}

}  // namespace
