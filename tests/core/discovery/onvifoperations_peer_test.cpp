/*
 * Drives the ONVIF client calls and two calls of the IPCDiscoverAPI facade against a Python device
 * peer on loopback, and checks both what they return and what went over the wire. Each test writes
 * the peer's answers to a script file, makes a call, then reads back the requests the peer logged.
 * The script is replaced and the log removed while the peer keeps running, so an answer has to be
 * scripted before the call it serves. The log grows until it is removed, so a test that counts
 * requests either starts from an empty log or compares with an earlier count.
 */
#include "core/discovery/onvifoperations.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/discovery/ipcdiscoverapi.h"
#include "peers/servers.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

// This pair is handed to the peer as its first credential and signs nearly every call here; a test
// that wants a refusal changes one half of it.
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "Good-Pass_1";

// One request as the scripted device logged it.
struct Request {
    std::string op;
    std::string ns;
    std::string user;
    // False until the log says otherwise, so an entry without a "digest_ok" member fails the
    // signature checks instead of passing them.
    bool digestOk = false;
    std::string body;
    std::string to;
    std::string action;
    // A value of -1 means that the log entry held no number; a logged time-out of 0 stays
    // distinguishable from a missing one.
    double timeoutSeconds = -1;
    std::string passwordText;
    std::string decryptedA;
    std::string decryptedB;
    // These flags tell whether the log has a member for the key at all. The decrypted texts alone
    // cannot show that, since text() gives an empty string both for a missing member and for one
    // that is empty.
    bool hasA = false;
    bool hasB = false;
};

// Gives an empty string when the member is missing or is no string. A null object is fine as well,
// because cJSON looks up nothing in it and cJSON_IsString(nullptr) is false; requests() relies on
// this when an entry has no "decrypted" object.
std::string text(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

// A file that cannot be opened gives an empty string, not an error. requests() depends on that:
// after the log was removed it sees no lines and returns an empty list.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The keys are found relative to the peer script directory, not the working directory. The private
// halves go to the peer in SetUp, the public halves are compared with the built-in secrets in the
// password test.
std::string keysDir() {
    return peers::scriptDir() + "/../core/discovery/keys";
}

// The bare Base64 body of a PEM file.
std::string pemBody(const std::string& path) {
    // The lines are joined without their line breaks, which gives one unbroken string that can be
    // compared directly with a built-in secret.
    std::istringstream lines(readFile(path));
    std::string line, body;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match at the very start only, so this is a "starts with" test;
        // it drops the BEGIN and END lines of the PEM file.
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
    }
    return body;
}

// The namespace the peer must have seen on the Body element of device service calls; a right
// operation name under a wrong namespace would still fail.
const char* kDeviceNs = "http://www.onvif.org/ver10/device/wsdl";

class OnvifOperationsPeerTest : public ::testing::Test {
protected:
    // The order matters: directory, clean log and first script must exist before the peer starts
    // with their paths, and the address can be built only once the port is known. A failed ASSERT
    // here makes googletest skip the test body, so no test runs against a peer that did not start.
    void SetUp() override {
        dir_ = std::string(std::getenv("HOME")) + "/onvif_peer";
        // With -p the command also succeeds when the directory is left from an earlier test, which
        // is the normal case since every test uses the same one.
        ASSERT_EQ(0, std::system(("mkdir -p " + dir_).c_str()));
        script_ = dir_ + "/script.json";
        log_ = dir_ + "/requests.log";
        // The directory outlives a single test, so a log from the test before would be counted as
        // requests of this one.
        std::remove(log_.c_str());
        // An empty object scripts no operation at all; each test then adds what it needs.
        setScript("{}");
        // The second credential is the built-in default device password for "admin", which the
        // vendor status query signs with. The labels "a" and "b" given to the keys are the names
        // that requests() later looks up under "decrypted".
        ASSERT_TRUE(peers::startPythonPeer(
            &peer_, "onvif_device_peer.py",
            {"--script", script_, "--log", log_, "--credential",
             std::string(kUser) + ":" + kPassword, "--credential",
             std::string("admin:") + KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD),
             "--key",
             "a=" + keysDir() + "/bind_a_private.pem", "--key",
             "b=" + keysDir() + "/bind_b_private.pem"},
            &port_));
        // The port is the one startPythonPeer stored in port_, so the tests do not depend on a
        // fixed port being free.
        address_ = "http://127.0.0.1:" + std::to_string(port_) + "/onvif/device_service";
    }

    // Opening the stream truncates the file, so each script replaces the whole one before it. The
    // temporary stream is destroyed at the end of the statement, which flushes and closes the file
    // before the test makes its next call.
    void setScript(const std::string& json) { std::ofstream(script_) << json; }
    // One operation answered with this Body content.
    void answer(const std::string& op, const std::string& body) {
        // Building the script with cJSON escapes the body: the quotes in token="eth0" would
        // otherwise end the JSON string early. As the file is replaced, operations scripted before
        // this call are no longer answered.
        cJSON* root = cJSON_CreateObject();
        cJSON* entry = cJSON_AddObjectToObject(root, op.c_str());
        cJSON_AddStringToObject(entry, "body", body.c_str());
        char* printed = cJSON_PrintUnformatted(root);
        setScript(printed);
        // The printed text is a separate allocation from the tree, so both need their own release;
        // setScript has already written it out by now.
        cJSON_free(printed);
        cJSON_Delete(root);
    }
    // Scripts several operations in one go, for calls that send more than one kind of request.
    // Calling answer() once per operation would not do, since each call overwrites the script of
    // the last.
    void answerMany(const std::vector<std::pair<std::string, std::string>>& ops) {
        cJSON* root = cJSON_CreateObject();
        for (const auto& [op, body] : ops) {
            cJSON_AddStringToObject(cJSON_AddObjectToObject(root, op.c_str()), "body",
                                    body.c_str());
        }
        char* printed = cJSON_PrintUnformatted(root);
        setScript(printed);
        cJSON_free(printed);
        cJSON_Delete(root);
    }

    // Reads the whole log again on each call and returns the entries in the order they were
    // written. The result is a snapshot: requests sent later do not appear in it, so tests fetch
    // it after the client call has returned.
    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::istringstream lines(readFile(log_));
        std::string line;
        while (std::getline(lines, line)) {
            cJSON* root = cJSON_Parse(line.c_str());
            // A line that is not valid JSON, an empty one for instance, is left out instead of
            // failing the test; it then shows up as a missing request in the count.
            if (root == nullptr) {
                continue;
            }
            Request r;
            r.op = text(root, "op");
            r.ns = text(root, "ns");
            r.user = text(root, "user");
            r.digestOk = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "digest_ok"));
            r.body = text(root, "body");
            r.to = text(root, "to");
            r.action = text(root, "action");
            const cJSON* timeout = cJSON_GetObjectItemCaseSensitive(root, "timeout_seconds");
            // Tested for being a number first, so that an entry without the member keeps the
            // default of -1.
            if (cJSON_IsNumber(timeout)) {
                r.timeoutSeconds = timeout->valuedouble;
            }
            r.passwordText = text(root, "password_text");
            // Null for an entry without this member; the lookups below then give false and empty
            // strings.
            const cJSON* decrypted = cJSON_GetObjectItemCaseSensitive(root, "decrypted");
            r.hasA = cJSON_HasObjectItem(decrypted, "a");
            r.hasB = cJSON_HasObjectItem(decrypted, "b");
            r.decryptedA = text(decrypted, "a");
            r.decryptedB = text(decrypted, "b");
            out.push_back(r);
            cJSON_Delete(root);
        }
        return out;
    }

    std::string dir_, script_, log_, address_;
    int port_ = 0;
    // googletest builds a new fixture object for every test, so each one has its own peer process
    // and port, while the files in dir_ are shared from test to test.
    peers::Process peer_;
};

// Far longer than the 63 characters that fit a field of the device information, so a copy that
// does not cut would be noticed.
const std::string k300(300, 'M');

// Every text of the device information is cut to 63 characters and terminated in its 64 bytes.
TEST_F(OnvifOperationsPeerTest, DeviceInformationIsCutToItsFields) {
    answer("GetDeviceInformation",
           "<tds:GetDeviceInformationResponse><tds:Manufacturer>" + k300 +
               "</tds:Manufacturer><tds:Model>M2</tds:Model><tds:FirmwareVersion>" + k300 +
               "</tds:FirmwareVersion><tds:SerialNumber>" + k300 +
               "</tds:SerialNumber><tds:HardwareId>" + k300 +
               "</tds:HardwareId></tds:GetDeviceInformationResponse>");
    onvif_device_info info;
    // Filling the record with 'x' first makes a missing terminator visible: the text would run on
    // past its 63 characters and the comparison with exactly 63 times 'M' would fail. On zeroed
    // memory the same mistake would go unseen.
    std::memset(&info, 'x', sizeof(info));
    ASSERT_EQ(0, onvif_get_device_info(address_.c_str(), kUser, kPassword, &info));
    for (const char* field : {info.manufacturer, info.firmware_version, info.serial_number,
                              info.hardware_id}) {
        EXPECT_EQ(std::string(63, 'M'), std::string(field));
    }
    // The short model text is the counterpart to the cut ones: it must come back whole, with
    // nothing of the 'x' filling behind it.
    EXPECT_STREQ("M2", info.model);
    const auto sent = requests();
    // The size is asserted, not just expected, because the lines below index into the list; on a
    // wrong count the test ends here.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("GetDeviceInformation", sent[0].op);
    EXPECT_EQ(kDeviceNs, sent[0].ns);
    EXPECT_EQ(kUser, sent[0].user);
    EXPECT_TRUE(sent[0].digestOk);
}

// Each service has its own address, so two that were swapped would show. The flags mix true and
// false within events and within analytics, so a reader that gives one value for all of them fails
// too.
const char* kCapabilities =
    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Analytics><tt:XAddr>http://d/analytics</tt:XAddr><tt:RuleSupport>true</tt:RuleSupport>"
    "<tt:AnalyticsModuleSupport>false</tt:AnalyticsModuleSupport></tt:Analytics>"
    "<tt:Device><tt:XAddr>http://d/device</tt:XAddr></tt:Device>"
    "<tt:Events><tt:XAddr>http://d/events</tt:XAddr>"
    "<tt:WSSubscriptionPolicySupport>true</tt:WSSubscriptionPolicySupport>"
    "<tt:WSPullPointSupport>true</tt:WSPullPointSupport>"
    "<tt:WSPausableSubscriptionManagerInterfaceSupport>false"
    "</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events>"
    "<tt:Imaging><tt:XAddr>http://d/imaging</tt:XAddr></tt:Imaging>"
    "<tt:Media><tt:XAddr>http://d/media</tt:XAddr></tt:Media>"
    "</tds:Capabilities></tds:GetCapabilitiesResponse>";

// The capabilities give the addresses of all five services and the event and analytics flags;
// the request asks for every category.
TEST_F(OnvifOperationsPeerTest, CapabilitiesGiveServiceAddressesAndFlags) {
    answer("GetCapabilities", kCapabilities);
    onvif_service_addresses services;
    ASSERT_EQ(0, onvif_get_service_addresses(address_.c_str(), kUser, kPassword, &services));
    EXPECT_STREQ("http://d/device", services.device);
    EXPECT_STREQ("http://d/media", services.media);
    EXPECT_STREQ("http://d/imaging", services.imaging);
    EXPECT_STREQ("http://d/events", services.events);
    EXPECT_STREQ("http://d/analytics", services.analytics);

    // The second call reads the same scripted answer but picks the flags from it, together with
    // the event and analytics addresses.
    onvif_event_capabilities events;
    ASSERT_EQ(0, onvif_get_event_capabilities(address_.c_str(), kUser, kPassword, &events));
    EXPECT_EQ(1, events.subscription_policy);
    EXPECT_EQ(1, events.pull_point);
    EXPECT_EQ(0, events.pausable_manager);
    EXPECT_STREQ("http://d/events", events.events_address);
    EXPECT_EQ(1, events.rule_support);
    EXPECT_EQ(0, events.module_support);
    EXPECT_STREQ("http://d/analytics", events.analytics_address);

    const auto sent = requests();
    // Two calls make two requests, so the second one asks the device again and does not reuse the
    // first answer.
    ASSERT_EQ(2u, sent.size());
    for (const Request& r : sent) {
        EXPECT_EQ("GetCapabilities", r.op);
        EXPECT_TRUE(r.digestOk);
        EXPECT_NE(std::string::npos, r.body.find(">All<")) << r.body;
    }
}

// The manual and the DHCP address are both present whatever the flag says; just the text of the
// DHCP element changes. The choice between them can therefore come from the flag alone. The
// disabled "eth1" comes second, so taking the last interface would give the wrong token.
std::string interfaces(bool dhcp) {
    return std::string("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">"
                       "<tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name>"
                       "<tt:HwAddress>00:11:22:33:44:55</tt:HwAddress></tt:Info>"
                       "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config>"
                       "<tt:Manual><tt:Address>192.168.1.64</tt:Address>"
                       "<tt:PrefixLength>24</tt:PrefixLength></tt:Manual>"
                       "<tt:FromDHCP><tt:Address>10.0.0.7</tt:Address>"
                       "<tt:PrefixLength>16</tt:PrefixLength></tt:FromDHCP><tt:DHCP>") +
           (dhcp ? "true" : "false") +
           "</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces>"
           "<tds:NetworkInterfaces token=\"eth1\"><tt:Enabled>false</tt:Enabled>"
           "</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>";
}

// The first interface: the DHCP address with DHCP on, else the first manual address.
TEST_F(OnvifOperationsPeerTest, NetworkInterfaceFollowsDhcp) {
    struct Row {
        bool dhcp;
        const char* ip;
        int prefix;
    };
    for (const Row& row : {Row{true, "10.0.0.7", 16}, Row{false, "192.168.1.64", 24}}) {
        answer("GetNetworkInterfaces", interfaces(row.dhcp));
        onvif_network_interface out;
        ASSERT_EQ(0, onvif_get_network_interface(address_.c_str(), kUser, kPassword, &out));
        EXPECT_STREQ("eth0", out.token);
        EXPECT_STREQ(row.ip, out.ipv4);
        EXPECT_EQ(row.prefix, out.prefix_length);
        EXPECT_STREQ("00:11:22:33:44:55", out.hw_address);
    }
    // An interface without its IPv4 part lacks expected data.
    answer("GetNetworkInterfaces",
           "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth9\">"
           "<tt:Enabled>true</tt:Enabled></tds:NetworkInterfaces>"
           "</tds:GetNetworkInterfacesResponse>");
    onvif_network_interface out;
    // Result 6 stands for an answer that arrived but lacks needed data; the missing stream URI and
    // the empty video source list further down give the same code.
    EXPECT_EQ(6, onvif_get_network_interface(address_.c_str(), kUser, kPassword, &out));
}

// Setting the address reads the first interface's token and sends it with a manual address.
TEST_F(OnvifOperationsPeerTest, SetNetworkInterfaceSendsTheFirstToken) {
    // Both operations have to be in one script, since a single client call sends the two requests
    // one after the other.
    answerMany({{"GetNetworkInterfaces", interfaces(true)},
                {"SetNetworkInterfaces",
                 "<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>true</tds:RebootNeeded>"
                 "</tds:SetNetworkInterfacesResponse>"}});
    // Starts at a value that neither answer gives, so the check for 1 proves that the call wrote
    // the reboot flag.
    int reboot = -1;
    ASSERT_EQ(0, onvif_set_network_interface(address_.c_str(), kUser, kPassword, 24,
                                             "192.168.1.99", &reboot));
    EXPECT_EQ(1, reboot);
    const auto sent = requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("GetNetworkInterfaces", sent[0].op);
    EXPECT_EQ("SetNetworkInterfaces", sent[1].op);
    EXPECT_TRUE(sent[1].digestOk);
    // Searching for the value between '>' and '<' matches a whole element text without depending
    // on the element's name or prefix; a longer value such as "eth01" would not match.
    EXPECT_NE(std::string::npos, sent[1].body.find(">eth0<")) << sent[1].body;
    EXPECT_NE(std::string::npos, sent[1].body.find(">192.168.1.99<")) << sent[1].body;
    EXPECT_NE(std::string::npos, sent[1].body.find(">24<")) << sent[1].body;
}

// The setters each send their own Body element, signed, with what the caller gave.
TEST_F(OnvifOperationsPeerTest, SettersSendTheirOwnElements) {
    answerMany({{"SetSystemDateAndTime", "<tds:SetSystemDateAndTimeResponse/>"},
                {"SetSystemFactoryDefault", "<tds:SetSystemFactoryDefaultResponse/>"},
                {"SetUser", "<tds:SetUserResponse/>"}});
    // One setter call with the operation it must produce and the element texts that must be in its
    // Body.
    struct Row {
        const char* op;
        std::function<int()> call;
        std::vector<std::string> words;
    };
    // The 0 and the 1 in front go out as "Manual" and "true". Minute 30 is among the words looked
    // for; hour 7 and second 5 are not.
    const onvif_date_time when{0, 1, "CST-8", 2026, 12, 15, 7, 30, 5};
    // The lambdas capture by reference, so they have to run while `when` and the fixture are
    // alive; the loop below does that within this test.
    const std::vector<Row> rows = {
        {"SetSystemDateAndTime",
         [&] { return onvif_set_date_time(address_.c_str(), kUser, kPassword, &when); },
         {">Manual<", ">true<", ">CST-8<", ">2026<", ">12<", ">15<", ">30<"}},
        {"SetSystemFactoryDefault",
         [&] { return onvif_factory_default(address_.c_str(), kUser, kPassword, 1); },
         {">Hard<"}},
        {"SetUser",
         [&] { return onvif_set_user(address_.c_str(), kUser, kPassword, "N3w-secret"); },
         {">admin<", ">N3w-secret<", ">Administrator<"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op);
        // The log is not cleared between the rows, so each row is judged by its growth: exactly
        // one entry more than before, and that last entry is the one examined.
        const size_t before = requests().size();
        ASSERT_EQ(0, row.call());
        const auto sent = requests();
        ASSERT_EQ(before + 1, sent.size());
        EXPECT_EQ(row.op, sent.back().op);
        EXPECT_EQ(kDeviceNs, sent.back().ns);
        EXPECT_TRUE(sent.back().digestOk);
        for (const std::string& word : row.words) {
            EXPECT_NE(std::string::npos, sent.back().body.find(word)) << word;
        }
    }
}

// A wrong password is refused by the device's own digest check and reads as 7.
TEST_F(OnvifOperationsPeerTest, WrongPasswordIsNotAuthorized) {
    // The operation is scripted, so a failure cannot come from an unknown operation; what remains
    // is the signature made with the wrong password.
    answer("GetDeviceInformation", "<tds:GetDeviceInformationResponse/>");
    onvif_device_info info;
    EXPECT_EQ(7, onvif_get_device_info(address_.c_str(), kUser, "wrong", &info));
    const auto sent = requests();
    // One entry shows that the request did reach the device, and that the client did not try again
    // after the refusal.
    ASSERT_EQ(1u, sent.size());
    EXPECT_FALSE(sent[0].digestOk);
}

// Faults map to the result codes by their code, subcode and reason words, whatever prefix the
// device gives the envelope namespace (gSOAP itself only reads the code under "SOAP-ENV").
TEST_F(OnvifOperationsPeerTest, FaultsMapToResultCodes) {
    // Holds the fault as ready JSON text, which the loop pastes into the script unchanged.
    struct Row {
        const char* fault;  // JSON of the scripted fault
        int expected;
    };
    // Result 1 is what remains when nothing more specific is recognised: a Sender fault gives 7 or
    // 9 for known words and otherwise 1, a Receiver fault gives 8 or else 1. "DataEncodingUnknown"
    // gives 3 by its code alone, while "MustUnderstand" has no result of its own and ends at 1.
    const Row rows[] = {
        {R"({"code": "Sender", "reason": "NOT AUTHORIZED"})", 7},
        {R"({"code": "Sender", "subcode": "ter:InvalidArgVal", "reason": "no"})", 9},
        {R"({"code": "Sender", "reason": "Bad PARAMETER value"})", 9},
        {R"({"code": "Sender", "reason": "something else"})", 1},
        // A subcode without the word decides even when the reason would say parameter.
        {R"({"code": "Sender", "subcode": "ter:Other", "reason": "parameter"})", 1},
        {R"({"code": "Receiver", "reason": "Operation not supported"})", 8},
        {R"({"code": "Receiver", "subcode": "ter:ActionNotSupported"})", 8},
        {R"({"code": "Receiver", "reason": "busy"})", 1},
        {R"({"code": "DataEncodingUnknown", "reason": "x"})", 3},
        {R"({"code": "MustUnderstand", "reason": "x"})", 1},
    };
    // Three prefixes times ten rows give 30 calls. Each fault must map to the same result under
    // all three, which fails if the code is looked up under one fixed prefix.
    for (const char* prefix : {"SOAP-ENV", "env", "s"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(prefix) + " " + row.fault);
            // The script is put together as text because the fault must be a JSON object; answer()
            // would write it as an escaped string under "body".
            setScript(std::string(R"({"GetDeviceInformation": {"envprefix": ")") + prefix +
                      R"(", "fault": )" + row.fault + "}}");
            onvif_device_info info;
            EXPECT_EQ(row.expected,
                      onvif_get_device_info(address_.c_str(), kUser, kPassword, &info));
        }
    }
}

// A closed loopback port is a transport error (4).
TEST_F(OnvifOperationsPeerTest, ClosedPortIsTransportError) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zero initialisation leaves the port at 0, which asks the system to choose a free one in
    // bind.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)));
    socklen_t length = sizeof(local);
    // Only after bind is the chosen port known, and getsockname is how to read it. The socket
    // never listens and is closed right after, so a connection to that port is refused.
    ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length));
    ::close(fd);
    // The port is stored in network byte order; without ntohs the address would name a different
    // port on a little-endian machine.
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + "/onvif/device_service";
    onvif_device_info info;
    EXPECT_EQ(4, onvif_get_device_info(closed.c_str(), kUser, kPassword, &info));
}

// A missing argument gives 2 and nothing reaches the device.
TEST_F(OnvifOperationsPeerTest, MissingArgumentSendsNothing) {
    onvif_device_info info;
    char token[64];
    const char* a = address_.c_str();
    // From here each call leaves out one thing: first address, user, password and result pointer
    // of the same function in turn, then one needed argument of several others.
    EXPECT_EQ(2, onvif_get_device_info(nullptr, kUser, kPassword, &info));
    EXPECT_EQ(2, onvif_get_device_info(a, nullptr, kPassword, &info));
    EXPECT_EQ(2, onvif_get_device_info(a, kUser, nullptr, &info));
    EXPECT_EQ(2, onvif_get_device_info(a, kUser, kPassword, nullptr));
    EXPECT_EQ(2, onvif_get_network_interface(a, kUser, kPassword, nullptr));
    // The buffer itself is valid here, but a size of 0 leaves no room even for the terminator and
    // counts as a missing argument.
    EXPECT_EQ(2, onvif_get_interface_token(a, kUser, kPassword, token, 0));
    // This call would normally begin by asking the device for the interface token, so the empty
    // log below also shows that the new address is checked before that first request.
    EXPECT_EQ(2, onvif_set_network_interface(a, kUser, kPassword, 24, nullptr, nullptr));
    EXPECT_EQ(2, onvif_set_date_time(a, kUser, kPassword, nullptr));
    EXPECT_EQ(2, onvif_set_user(a, kUser, kPassword, nullptr));
    EXPECT_EQ(2, onvif_factory_default(a, nullptr, kPassword, 0));
    // SetUp removed the log and nothing has been sent since, so the file may not even exist;
    // requests() then returns an empty list.
    EXPECT_TRUE(requests().empty());
}

// The facade's password change encrypts with the binding key of the index (the device decrypts
// it with the matching private key only); another index sends an empty text.
TEST_F(OnvifOperationsPeerTest, SetOnvifPasswordEncryptsWithTheIndexedKey) {
    // The peer can decrypt with its two private keys only if the binary was built with the public
    // keys that belong to them. With other keys the checks below could not succeed, so the test is
    // skipped, not failed.
    if (pemBody(keysDir() + "/bind_a_public.pem") !=
            KXWGetBuiltinSecret(KXW_SECRET_BIND_KEY_A) ||
        pemBody(keysDir() + "/bind_b_public.pem") != KXWGetBuiltinSecret(KXW_SECRET_BIND_KEY_B)) {
        GTEST_SKIP() << "built without the test binding keys (scripts/test.sh sets them)";
    }
    answer("SetUser", "<tds:SetUserResponse/>");
    const char* a = address_.c_str();
    // Three calls with different passwords and the indexes 0, 1 and 2, so each log entry can be
    // matched to its call by the password it decrypts to.
    ASSERT_EQ(0, IPCDiscoverAPI::SetOnvifPassword(a, kUser, kPassword, "NewPass-0", 0));
    ASSERT_EQ(0, IPCDiscoverAPI::SetOnvifPassword(a, kUser, kPassword, "NewPass-1", 1));
    ASSERT_EQ(0, IPCDiscoverAPI::SetOnvifPassword(a, kUser, kPassword, "NewPass-2", 2));
    const auto sent = requests();
    ASSERT_EQ(3u, sent.size());
    // What is sent is 172 characters long for a password of nine, so it is not the plain text. One
    // flag is true and the other false, which shows that key "a" opened the text of index 0 and
    // key "b" did not; index 1 is the reverse.
    EXPECT_EQ(172u, sent[0].passwordText.size());
    EXPECT_TRUE(sent[0].hasA);
    EXPECT_FALSE(sent[0].hasB);
    EXPECT_EQ("NewPass-0", sent[0].decryptedA);
    EXPECT_EQ(172u, sent[1].passwordText.size());
    EXPECT_TRUE(sent[1].hasB);
    EXPECT_FALSE(sent[1].hasA);
    EXPECT_EQ("NewPass-1", sent[1].decryptedB);
    EXPECT_EQ("", sent[2].passwordText);
    // Signature and user level are the same for all three calls; the index affects just the
    // password text.
    for (const Request& r : sent) {
        EXPECT_TRUE(r.digestOk);
        EXPECT_NE(std::string::npos, r.body.find(">Administrator<"));
    }
    // A refused change is -1.
    EXPECT_EQ(-1, IPCDiscoverAPI::SetOnvifPassword(a, kUser, "wrong", "NewPass-0", 0));
}

// The login check is 0 with good credentials and -1 with bad ones.
TEST_F(OnvifOperationsPeerTest, CheckOnvifLogin) {
    answer("GetDeviceInformation",
           "<tds:GetDeviceInformationResponse><tds:Manufacturer>m</tds:Manufacturer>"
           "<tds:Model>m</tds:Model><tds:FirmwareVersion>f</tds:FirmwareVersion>"
           "<tds:SerialNumber>s</tds:SerialNumber><tds:HardwareId>h</tds:HardwareId>"
           "</tds:GetDeviceInformationResponse>");
    // The facade reduces the result codes to two values: a wrong password, which reads as 7 from
    // onvif_get_device_info, is plain -1 here.
    EXPECT_EQ(0, IPCDiscoverAPI::CheckOnvifLogin(address_.c_str(), kUser, kPassword));
    EXPECT_EQ(-1, IPCDiscoverAPI::CheckOnvifLogin(address_.c_str(), kUser, "bad"));
    // An unknown user with the right password must fail in the same way as a known user with a
    // wrong one.
    EXPECT_EQ(-1, IPCDiscoverAPI::CheckOnvifLogin(address_.c_str(), "someone", kPassword));
}

}  // namespace

namespace {

// Expected namespace of the media service calls, checked for the profile requests.
const char* kMediaNs = "http://www.onvif.org/ver10/media/wsdl";

// One profile element for the scripted list. The token doubles as the profile's name, and the
// video source tokens "vsc" and "src0" are the same in each profile; only the encoder part
// differs, so a test can tell from the encoder token which profile was read.
std::string profile(const char* token, const char* encoding, int width, int height,
                    const char* encoderToken) {
    return std::string("<trt:Profiles token=\"") + token + "\"><tt:Name>" + token +
           "</tt:Name><tt:VideoSourceConfiguration token=\"vsc\"><tt:Name>v</tt:Name>"
           "<tt:UseCount>2</tt:UseCount><tt:SourceToken>src0</tt:SourceToken>"
           "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"" +
           encoderToken + "\"><tt:Name>e</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>" +
           encoding + "</tt:Encoding><tt:Resolution><tt:Width>" + std::to_string(width) +
           "</tt:Width><tt:Height>" + std::to_string(height) +
           "</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality><tt:Multicast><tt:Address>"
           "<tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
           "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>"
           "</tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>"
           "</tt:VideoEncoderConfiguration></trt:Profiles>";
}

// Wraps one or more profile elements, simply strung together, into a complete answer.
std::string profiles(const std::string& inner) {
    return "<trt:GetProfilesResponse>" + inner + "</trt:GetProfilesResponse>";
}

// Two H.264 profiles at 1920x1080 and 640x360: which 1 picks the second, anything else the
// first; a JPEG profile never counts, and the tokens of main and minor come with them.
TEST_F(OnvifOperationsPeerTest, ProfilesAndTheirPick) {
    // The JPEG profile is placed first and is the largest at 4000x3000, so a pick by position or
    // by size alone would return it.
    answer("GetProfiles", profiles(profile("jpeg", "JPEG", 4000, 3000, "encJ") +
                                   profile("main", "H264", 1920, 1080, "enc0") +
                                   profile("sub", "H264", 640, 360, "enc1")));
    char token[64];
    const char* a = address_.c_str();
    // The sixth argument is the pick: 1 gives "sub", the second H.264 profile, and 0 gives "main",
    // the first. The JPEG entry is passed over in both cases.
    ASSERT_EQ(0, onvif_get_profile_token(a, kUser, kPassword, 2, 1, token, sizeof(token)));
    EXPECT_STREQ("sub", token);
    ASSERT_EQ(0, onvif_get_profile_token(a, kUser, kPassword, 2, 0, token, sizeof(token)));
    EXPECT_STREQ("main", token);
    // The same list with 1 in place of 2 as the fifth argument has no matching profile, and the
    // call reports 6.
    EXPECT_EQ(6, onvif_get_profile_token(a, kUser, kPassword, 1, 0, token, sizeof(token)));

    onvif_profiles out;
    // This call goes by position and not by encoding: the first element, the JPEG one, becomes
    // main and the second becomes minor. The third profile, "sub", is in neither.
    ASSERT_EQ(0, onvif_get_profiles(a, kUser, kPassword, &out));
    EXPECT_STREQ("jpeg", out.main.profile_token);
    EXPECT_STREQ("main", out.minor.profile_token);
    EXPECT_STREQ("src0", out.minor.video_source_token);
    EXPECT_STREQ("vsc", out.minor.source_configuration_token);
    EXPECT_STREQ("enc0", out.minor.encoder_configuration_token);
    // One profile is both main and minor.
    answer("GetProfiles", profiles(profile("only", "H264", 1280, 720, "enc0")));
    ASSERT_EQ(0, onvif_get_profiles(a, kUser, kPassword, &out));
    EXPECT_STREQ("only", out.main.profile_token);
    EXPECT_STREQ("only", out.minor.profile_token);
    // The log was not cleared when the script changed, so this covers the requests of all five
    // calls above.
    for (const Request& r : requests()) {
        EXPECT_EQ("GetProfiles", r.op);
        EXPECT_EQ(kMediaNs, r.ns);
        EXPECT_TRUE(r.digestOk);
    }
}

// Stream URIs are asked as RTP unicast over RTSP, the minor one only after the main one came;
// a missing URI reads as 6.
TEST_F(OnvifOperationsPeerTest, StreamUrisMainThenMinor) {
    answer("GetStreamUri",
           "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://127.0.0.1/s</tt:Uri>"
           "</trt:MediaUri></trt:GetStreamUriResponse>");
    char mainUri[256];
    char minorUri[256];
    const char* a = address_.c_str();
    // The peer gives the same URI to both requests, so the results cannot tell main from minor;
    // the tokens "p0" and "p1" in the logged bodies do that.
    ASSERT_EQ(0, onvif_get_stream_uris(a, kUser, kPassword, "p0", "p1", 2, mainUri, minorUri));
    EXPECT_STREQ("rtsp://127.0.0.1/s", mainUri);
    EXPECT_STREQ("rtsp://127.0.0.1/s", minorUri);
    auto sent = requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].body.find(">p0<"));
    EXPECT_NE(std::string::npos, sent[1].body.find(">p1<"));
    for (const Request& r : sent) {
        EXPECT_EQ("GetStreamUri", r.op);
        EXPECT_NE(std::string::npos, r.body.find(">RTP-Unicast<")) << r.body;
        EXPECT_NE(std::string::npos, r.body.find(">RTSP<")) << r.body;
    }
    // No URI in the main answer: 6, and the minor one is never asked.
    std::remove(log_.c_str());
    // The element is there but empty, which must count as a missing URI just like an absent
    // element.
    answer("GetStreamUri", "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri></tt:Uri>"
                           "</trt:MediaUri></trt:GetStreamUriResponse>");
    EXPECT_EQ(6, onvif_get_stream_uris(a, kUser, kPassword, "p0", "p1", 2, mainUri, minorUri));
    EXPECT_EQ(1u, requests().size());
    // With 3 in place of 2 the call is refused with 2 before anything is sent, which is why the
    // request count stays at 1.
    EXPECT_EQ(2, onvif_get_stream_uris(a, kUser, kPassword, "p0", "p1", 3, mainUri, minorUri));
    EXPECT_EQ(1u, requests().size());
}

// Without a bitrate range the options give 224..8192 for main and 56..8192 for minor; a
// reported range wins, and the resolutions come as a heap array.
TEST_F(OnvifOperationsPeerTest, EncoderOptionsDefaultBitrates) {
    // The H.264 part carries sizes, key frame distance, frame rate and interval but no bitrate
    // range, which forces the default limits.
    answer("GetVideoEncoderConfigurationOptions",
           "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>"
           "<tt:QualityRange><tt:Min>1</tt:Min><tt:Max>6</tt:Max></tt:QualityRange>"
           "<tt:H264><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080"
           "</tt:Height></tt:ResolutionsAvailable><tt:ResolutionsAvailable><tt:Width>640"
           "</tt:Width><tt:Height>360</tt:Height></tt:ResolutionsAvailable>"
           "<tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>400</tt:Max></tt:GovLengthRange>"
           "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>25</tt:Max></tt:FrameRateRange>"
           "<tt:EncodingIntervalRange><tt:Min>1</tt:Min><tt:Max>1</tt:Max>"
           "</tt:EncodingIntervalRange></tt:H264></trt:Options>"
           "</trt:GetVideoEncoderConfigurationOptionsResponse>");
    onvif_encoder_options main;
    onvif_encoder_options minor;
    ASSERT_EQ(0, onvif_get_encoder_options(address_.c_str(), kUser, kPassword, "enc0", "p0",
                                           "enc1", "p1", &main, &minor));
    EXPECT_EQ(1, main.valid);
    // The lower limit is the one place where the two defaults differ: 224 for main and 56 for
    // minor, with 8192 on top for both.
    EXPECT_EQ(224, main.bitrate_min);
    EXPECT_EQ(8192, main.bitrate_max);
    EXPECT_EQ(56, minor.bitrate_min);
    EXPECT_EQ(8192, minor.bitrate_max);
    EXPECT_EQ(6, main.quality_max);
    EXPECT_EQ(25, minor.frame_rate_max);
    ASSERT_EQ(2, main.resolution_count);
    EXPECT_EQ(640, main.resolutions[1].width);
    EXPECT_EQ(360, main.resolutions[1].height);
    // Main and minor each get an array of their own that belongs to the caller, so both have to be
    // freed, and that before the records are filled again below.
    std::free(main.resolutions);
    std::free(minor.resolutions);
    const auto sent = requests();
    // One request per stream, main first, so the second must name the encoder token of minor.
    ASSERT_EQ(2u, sent.size());
    EXPECT_NE(std::string::npos, sent[1].body.find(">enc1<"));

    // Here the range sits in the H.264 part of the extension element, and there are no resolutions
    // at all.
    answer("GetVideoEncoderConfigurationOptions",
           "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>"
           "<tt:QualityRange><tt:Min>1</tt:Min><tt:Max>6</tt:Max></tt:QualityRange>"
           "<tt:Extension><tt:H264><tt:BitrateRange><tt:Min>32</tt:Min><tt:Max>4096</tt:Max>"
           "</tt:BitrateRange></tt:H264></tt:Extension></trt:Options>"
           "</trt:GetVideoEncoderConfigurationOptionsResponse>");
    ASSERT_EQ(0, onvif_get_encoder_options(address_.c_str(), kUser, kPassword, "enc0", "p0",
                                           "enc1", "p1", &main, &minor));
    // The reported 32..4096 replaces the defaults for both streams: the lower limit is checked on
    // main, the upper one on minor.
    EXPECT_EQ(32, main.bitrate_min);
    EXPECT_EQ(4096, minor.bitrate_max);
    // Without resolutions the pointer is null. The record still held the address freed above, so
    // this also shows that the call overwrites the field instead of leaving it; there is nothing
    // to free this time.
    EXPECT_EQ(nullptr, main.resolutions);
}

// Encoder configurations: one not in the list is asked for by itself; the settings and the
// extra elements come back, and a change goes out over the device's configuration.
TEST_F(OnvifOperationsPeerTest, EncoderConfigurations) {
    // The same inner elements serve the list and the single answer, so main and minor differ by
    // token alone. "Extra" is an element with no field of its own in the settings, there to show
    // that such content is kept.
    const std::string encoder =
        "<tt:Name>mainstream</tt:Name><tt:UseCount>3</tt:UseCount><tt:Encoding>H264"
        "</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
        "</tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25"
        "</tt:FrameRateLimit><tt:EncodingInterval>2</tt:EncodingInterval><tt:BitrateLimit>4096"
        "</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>50</tt:GovLength>"
        "<tt:H264Profile>High</tt:H264Profile></tt:H264><tt:Multicast><tt:Address><tt:Type>IPv4"
        "</tt:Type><tt:IPv4Address>239.0.0.9</tt:IPv4Address></tt:Address><tt:Port>5000"
        "</tt:Port><tt:TTL>4</tt:TTL><tt:AutoStart>true</tt:AutoStart></tt:Multicast>"
        "<tt:SessionTimeout>PT1M30S</tt:SessionTimeout><tt:Extra>x</tt:Extra>";
    // The list contains just "enc0"; "enc1" can be had only through the single request, which has
    // a different operation name.
    answerMany({{"GetVideoEncoderConfigurations",
                 "<trt:GetVideoEncoderConfigurationsResponse><trt:Configurations token=\"enc0\">" +
                     encoder + "</trt:Configurations></trt:GetVideoEncoderConfigurationsResponse>"},
                {"GetVideoEncoderConfiguration",
                 "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"enc1\">" +
                     encoder + "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>"},
                {"SetVideoEncoderConfiguration", "<trt:SetVideoEncoderConfigurationResponse/>"}});
    const char* a = address_.c_str();
    onvif_encoder_config config;
    ASSERT_EQ(0, onvif_get_encoder_config(a, kUser, kPassword, "enc0", &config));
    EXPECT_STREQ("mainstream", config.name);
    EXPECT_EQ(3, config.use_count);
    // PT1M30S is 60 + 30 = 90 seconds, stored as 90000 milliseconds.
    EXPECT_EQ(90000, config.session_timeout_ms);
    EXPECT_EQ(2, config.encoding_interval);
    EXPECT_STREQ("239.0.0.9", config.multicast_ipv4);
    EXPECT_EQ(5000, config.multicast_port);
    EXPECT_EQ(4, config.multicast_ttl);
    EXPECT_EQ(1, config.multicast_auto_start);

    onvif_encoder_settings main;
    onvif_encoder_settings minor;
    ASSERT_EQ(0, onvif_get_encoder_configs(a, kUser, kPassword, "enc0", "enc1", &main, &minor));
    EXPECT_EQ(1, main.filled);
    EXPECT_EQ(1, minor.filled);
    // This token can come only from the answer to the single request, so it proves that the second
    // lookup took place.
    EXPECT_STREQ("enc1", minor.token);
    EXPECT_EQ(1920, main.resolution.width);
    EXPECT_EQ(4096, main.bitrate_limit);
    EXPECT_EQ(50, main.gov_length);
    // The profile name "High" is turned into the number 3.
    EXPECT_EQ(3, main.h264_profile);
    ASSERT_NE(nullptr, main.extra);
    EXPECT_NE(nullptr, std::strstr(main.extra, "Extra"));
    std::free(main.extra);
    std::free(minor.extra);

    // Drops the reading requests from the log, so that the count below covers the change alone.
    std::remove(log_.c_str());
    main.resolution = {1280, 720};
    main.bitrate_limit = 2048;
    // An empty token takes minor out of the change. Two requests remain, and the second of them is
    // the one that sets the configuration of main.
    minor.token[0] = '\0';
    ASSERT_EQ(0, onvif_set_encoder_configs(a, kUser, kPassword, &main, &minor));
    const auto sent = requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("SetVideoEncoderConfiguration", sent[1].op);
    // The sizes and the bitrate are the values changed above, while the name "mainstream" was
    // never touched by the test; finding both kinds in one Body shows that the change is laid over
    // what the device already had.
    for (const char* word : {">1280<", ">720<", ">2048<", ">true<", "enc0", ">mainstream<"}) {
        EXPECT_NE(std::string::npos, sent[1].body.find(word)) << word << sent[1].body;
    }
}

// The on-screen display calls use the token "OSD"; ROI and cover send two configurations, the
// second only after the first succeeded.
TEST_F(OnvifOperationsPeerTest, DisplayRegions) {
    answerMany({{"GetOSD", "<trt:GetOSDResponse><trt:OSD token=\"OSD\"><tt:Text>Gate 1"
                           "</tt:Text></trt:OSD></trt:GetOSDResponse>"},
                {"SetOSD", "<trt:SetOSDResponse/>"}});
    // The display text comes back in heap memory that the caller frees; the same pointer is then
    // used for the next reading call.
    const char* a = address_.c_str();
    char* text = nullptr;
    ASSERT_EQ(0, onvif_get_osd(a, kUser, kPassword, &text));
    ASSERT_NE(nullptr, text);
    EXPECT_NE(nullptr, std::strstr(text, "Gate 1"));
    std::free(text);
    ASSERT_EQ(0, onvif_set_osd(a, kUser, kPassword, "<tt:Text>Gate 2</tt:Text>"));
    // The cover is read with the same operation as the display text and differs by the token in
    // the request. The scripted answer still carries the token "OSD", and the call accepts it.
    ASSERT_EQ(0, onvif_get_cover(a, kUser, kPassword, &text));
    std::free(text);
    // The two texts become two requests in the order given, the first with "1" and the second with
    // "2".
    ASSERT_EQ(0, onvif_set_roi(a, kUser, kPassword, "<tt:A>1</tt:A>", "<tt:A>2</tt:A>"));
    auto sent = requests();
    // One reading and one writing call for the display text, one reading call for the cover and
    // two requests for the ROI make five.
    ASSERT_EQ(5u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].body.find(">OSD<"));
    EXPECT_NE(std::string::npos, sent[1].body.find("token=\"OSD\""));
    EXPECT_NE(std::string::npos, sent[1].body.find("Gate 2"));
    EXPECT_NE(std::string::npos, sent[2].body.find(">cover<"));
    EXPECT_NE(std::string::npos, sent[3].body.find("token=\"ROI\""));
    EXPECT_NE(std::string::npos, sent[3].body.find(">1<"));
    EXPECT_NE(std::string::npos, sent[4].body.find(">2<"));

    // A refused first configuration keeps the second one back.
    std::remove(log_.c_str());
    // A fault cannot be scripted through answer(), so the script is written directly. The subcode
    // is one that maps to 9, the result expected below.
    setScript(R"({"SetOSD": {"fault": {"code": "Sender", "subcode": "ter:InvalidArgVal"}}})");
    EXPECT_EQ(9, onvif_set_cover(a, kUser, kPassword, "<tt:A>1</tt:A>", "<tt:A>2</tt:A>"));
    EXPECT_EQ(1u, requests().size());
}

}  // namespace

namespace {

// Expected namespace of the imaging service, which is a ver20 one, unlike those of the device and
// media services.
const char* kImagingNs = "http://www.onvif.org/ver20/imaging/wsdl";

// Without GetOptions ranges a brightness of 50 reads 50 %; with a range of 0..255 a value of
// 255 reads 100 % and writing 50 % sends 127.5.
TEST_F(OnvifOperationsPeerTest, ImagingValuesArePercentages) {
    // Contrast is 300 on purpose, above the 0..100 that applies without options. "Exposure" is
    // none of the four values with a field and must end up in the extra text.
    const std::string settings =
        "<timg:GetImagingSettingsResponse><timg:ImagingSettings><tt:Brightness>50"
        "</tt:Brightness><tt:ColorSaturation>255</tt:ColorSaturation><tt:Contrast>300"
        "</tt:Contrast><tt:Sharpness>10</tt:Sharpness><tt:Exposure>auto</tt:Exposure>"
        "</timg:ImagingSettings></timg:GetImagingSettingsResponse>";
    const char* a = address_.c_str();
    // No GetOptions in the script: the device refuses it and every range is 0..100.
    answer("GetImagingSettings", settings);
    onvif_imaging_settings out;
    ASSERT_EQ(0, onvif_get_imaging_settings(a, kUser, kPassword, "src0", &out));
    // In a range of 0..100 the value and its percentage are the same number, so 50 stays 50 and 10
    // stays 10.
    EXPECT_FLOAT_EQ(50.0f, out.brightness);
    EXPECT_FLOAT_EQ(10.0f, out.sharpness);
    // A value above the range widens it.
    EXPECT_FLOAT_EQ(100.0f, out.contrast);
    ASSERT_NE(nullptr, out.extra);
    EXPECT_NE(nullptr, std::strstr(out.extra, "Exposure"));
    // The extra text belongs to the caller and has to be freed after each reading, since the next
    // call fills the same record again.
    std::free(out.extra);

    // Given to brightness and colour saturation only; contrast and sharpness stay without a
    // reported range, so one call covers both cases.
    const std::string range =
        "<tt:Min>0</tt:Min><tt:Max>255</tt:Max>";
    answerMany({{"GetOptions", "<timg:GetOptionsResponse><timg:ImagingOptions><tt:Brightness>" +
                                   range + "</tt:Brightness><tt:ColorSaturation>" + range +
                                   "</tt:ColorSaturation></timg:ImagingOptions>"
                                   "</timg:GetOptionsResponse>"},
                {"GetImagingSettings", settings},
                {"SetImagingSettings", "<timg:SetImagingSettingsResponse/>"}});
    ASSERT_EQ(0, onvif_get_imaging_settings(a, kUser, kPassword, "src0", &out));
    // The same raw 50 is now 50 * 100 / 255, about 19.6 percent, and the raw 255 is the top of the
    // range and gives 100.
    EXPECT_NEAR(50.0f * 100 / 255, out.brightness, 1e-3);
    EXPECT_FLOAT_EQ(100.0f, out.color_saturation);
    std::free(out.extra);

    std::remove(log_.c_str());
    // Four times 50 percent and no extra text; what is sent for each value then depends only on
    // its range.
    onvif_imaging_settings in{50.0f, 50.0f, 50.0f, 50.0f, nullptr};
    ASSERT_EQ(0, onvif_set_imaging_settings(a, kUser, kPassword, &in, "src0"));
    const auto sent = requests();
    // Writing first asks for the options again, because a percentage can be turned into a device
    // value only with the range: 50 percent of 0..255 is 127.5, while contrast keeps 0..100 and
    // sends 50.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("GetOptions", sent[0].op);
    EXPECT_EQ("SetImagingSettings", sent[1].op);
    EXPECT_EQ(kImagingNs, sent[1].ns);
    EXPECT_NE(std::string::npos, sent[1].body.find("Brightness>127.5<")) << sent[1].body;
    EXPECT_NE(std::string::npos, sent[1].body.find("Contrast>50<")) << sent[1].body;
    EXPECT_NE(std::string::npos, sent[1].body.find(">src0<")) << sent[1].body;

    onvif_imaging_ranges ranges;
    ASSERT_EQ(0, onvif_get_imaging_options(a, kUser, kPassword, "src0", &ranges));
    // Brightness shows the reported maximum, and sharpness, which the options leave out, the
    // default of 100.
    EXPECT_FLOAT_EQ(255.0f, ranges.brightness.max);
    EXPECT_FLOAT_EQ(100.0f, ranges.sharpness.max);
}

// The vendor status query signs in as "admin" with the default device password setting, names
// the service in its header and asks for the vendor's video source token.
TEST_F(OnvifOperationsPeerTest, VendorStatus) {
    // The status text is 16 letters long, so that the cut to ten is visible.
    answer("GetStatus", "<timg:GetStatusResponse><timg:Status><tt:FocusStatus20>"
                        "<tt:Position>0</tt:Position><tt:MoveStatus>ABCDEFGHIJKLMNOP"
                        "</tt:MoveStatus></tt:FocusStatus20></timg:Status>"
                        "</timg:GetStatusResponse>");
    char text[32];
    // The caller passes no user or password; the check on the logged user below shows which name
    // the call signs in with.
    ASSERT_EQ(0, onvif_get_vendor_status(address_.c_str(), text, sizeof(text)));
    // Ten characters come back although the buffer has room for 31, so the limit belongs to the
    // call and not to the buffer.
    EXPECT_STREQ("ABCDEFGHIJ", text);
    auto sent = requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("GetStatus", sent[0].op);
    EXPECT_EQ("admin", sent[0].user);
    EXPECT_TRUE(sent[0].digestOk);
    EXPECT_EQ(address_, sent[0].to);
    EXPECT_NE(std::string::npos, sent[0].body.find(">btxlmzv_udz<")) << sent[0].body;
    // No status text: 1.
    answer("GetStatus", "<timg:GetStatusResponse><timg:Status/></timg:GetStatusResponse>");
    EXPECT_EQ(1, onvif_get_vendor_status(address_.c_str(), text, sizeof(text)));
    // Ten characters and the terminator need 11 bytes; a buffer of 10 is refused with 2 instead of
    // receiving a shorter text.
    EXPECT_EQ(2, onvif_get_vendor_status(address_.c_str(), text, 10));
}

}  // namespace

namespace {

// Expected namespace for creating the pull point; Renew belongs to a different one, as its own
// test shows.
const char* kEventsNs = "http://www.onvif.org/ver10/events/wsdl";

// An empty argument gives a valid answer without any message, which is the normal case of nothing
// having happened within the time-out.
std::string pullAnswer(const std::string& messages) {
    return "<tev:PullMessagesResponse><tev:CurrentTime>2026-12-15T07:00:00Z</tev:CurrentTime>"
           "<tev:TerminationTime>2026-12-15T07:01:00Z</tev:TerminationTime>" +
           messages + "</tev:PullMessagesResponse>";
}

// The topic is the motion one whatever item name is given. A tamper item that is still read as an
// event therefore shows that the reader goes by the item's name and not by the topic.
std::string notification(const char* name, const char* value) {
    return std::string("<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/"
                       "ver10/tev/topicExpression/ConcreteSet\">tns1:RuleEngine/"
                       "CellMotionDetector/Motion</wsnt:Topic><wsnt:Message><tt:Message "
                       "UtcTime=\"2026-12-15T07:00:00Z\" PropertyOperation=\"Changed\">"
                       "<tt:Source><tt:SimpleItem Name=\"VideoSourceConfigurationToken\" "
                       "Value=\"vsc\"/></tt:Source><tt:Data><tt:SimpleItem Name=\"") +
           name + "\" Value=\"" + value +
           "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

// The subscription filters on the motion or tamper topic with a termination of "PT60S"; the
// subscription's address comes back.
TEST_F(OnvifOperationsPeerTest, PullPointSubscription) {
    answer("CreatePullPointSubscription",
           "<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference>"
           "<wsa5:Address xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\">"
           "http://127.0.0.1/onvif/sub/7</wsa5:Address></tev:SubscriptionReference>"
           "<wsnt:CurrentTime>2026-12-15T07:00:00Z</wsnt:CurrentTime>"
           "<wsnt:TerminationTime>2026-12-15T07:01:00Z</wsnt:TerminationTime>"
           "</tev:CreatePullPointSubscriptionResponse>");
    // Indexed by the same number that the call takes as its choice of event: 0 is motion, 1 is
    // tamper.
    const char* topics[] = {"tns1:RuleEngine/CellMotionDetector/Motion//.",
                            "tns1:RuleEngine/TamperDetector/Tamper//."};
    for (int which : {0, 1}) {
        onvif_subscription out;
        ASSERT_EQ(0, onvif_pull_events(address_.c_str(), kUser, kPassword, which, 60, &out));
        EXPECT_STREQ("http://127.0.0.1/onvif/sub/7", out.address);
        // Both times are in the answer, 07:00:00 and 07:01:00, and their difference is the 60
        // seconds of the subscription. Comparing the difference keeps the check independent of the
        // absolute values.
        EXPECT_EQ(60, out.termination_time - out.current_time);
        // The log keeps the request of the earlier round, so the last entry is the one that
        // belongs to this call.
        const Request r = requests().back();
        EXPECT_EQ("CreatePullPointSubscription", r.op);
        EXPECT_EQ(kEventsNs, r.ns);
        EXPECT_TRUE(r.digestOk);
        EXPECT_NE(std::string::npos, r.body.find(topics[which])) << r.body;
        EXPECT_NE(std::string::npos, r.body.find(">PT60S<")) << r.body;
    }
    onvif_subscription out;
    // There is no third kind of event, so 2 is refused as a bad argument.
    EXPECT_EQ(2, onvif_pull_events(address_.c_str(), kUser, kPassword, 2, 60, &out));
}

// PullMessages asks for one message with the given time-out, addressed to the subscription;
// "true" is the event, "false" its end, no message neither, and anything else 6.
TEST_F(OnvifOperationsPeerTest, PullMessagesReadsTheEventItem) {
    // One scripted answer with the event kind asked for, the expected result code and the expected
    // event value.
    struct Row {
        int which;
        std::string messages;
        int rc;
        int event;
    };
    // "FALSE" and "True" are there because letter case must not matter. A tamper item while motion
    // is asked for, a value that is neither true nor false, and a message without any item all
    // give 6; no message at all is a success with event 0.
    const Row rows[] = {
        {0, notification("IsMotion", "true"), 0, 1},
        {0, notification("IsMotion", "FALSE"), 0, 0},
        {1, notification("IsTamper", "True"), 0, 1},
        {0, "", 0, 0},
        {0, notification("IsTamper", "true"), 6, 0},
        {0, notification("IsMotion", "maybe"), 6, 0},
        {0, "<wsnt:NotificationMessage><wsnt:Message><tt:Message>"
            "</tt:Message></wsnt:Message></wsnt:NotificationMessage>", 6, 0},
    };
    // The subscription lives on the same peer under a longer path, so its requests land in the
    // same log and the logged target address can be compared with it.
    const std::string subscription = address_ + "/sub/7";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.messages);
        answer("PullMessages", pullAnswer(row.messages));
        // Neither 0 nor 1, so the check below shows that the call writes the event in each row,
        // also in those that end with 6.
        int event = -1;
        EXPECT_EQ(row.rc, onvif_pull_messages(subscription.c_str(), kUser, kPassword, row.which,
                                              5, &event));
        EXPECT_EQ(row.event, event);
        const Request r = requests().back();
        EXPECT_EQ("PullMessages", r.op);
        EXPECT_TRUE(r.digestOk);
        // The log has the time-out as a number; a request without one would read as -1. Five
        // seconds has an exact floating-point value, so a plain comparison is enough.
        EXPECT_EQ(5.0, r.timeoutSeconds) << r.body;
        EXPECT_NE(std::string::npos, r.body.find("MessageLimit>1<")) << r.body;
        EXPECT_EQ(subscription, r.to);
        EXPECT_EQ("http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/"
                  "PullMessagesRequest",
                  r.action);
    }
}

// Renew and Unsubscribe carry the subscription address in their header.
TEST_F(OnvifOperationsPeerTest, RenewAndUnsubscribe) {
    answerMany({{"Renew", "<wsnt:RenewResponse><wsnt:TerminationTime>2026-12-15T07:02:00Z"
                          "</wsnt:TerminationTime></wsnt:RenewResponse>"},
                {"Unsubscribe", "<wsnt:UnsubscribeResponse/>"}});
    const std::string subscription = address_ + "/sub/7";
    ASSERT_EQ(0, onvif_renew_subscription(subscription.c_str(), kUser, kPassword, 60));
    ASSERT_EQ(0, onvif_unsubscribe(subscription.c_str(), kUser, kPassword));
    const auto sent = requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("Renew", sent[0].op);
    // Renewing belongs to the WS-Notification namespace and not to the ONVIF events one used for
    // creating the subscription.
    EXPECT_EQ("http://docs.oasis-open.org/wsn/b-2", sent[0].ns);
    EXPECT_NE(std::string::npos, sent[0].body.find(">PT60S<")) << sent[0].body;
    EXPECT_EQ("Unsubscribe", sent[1].op);
    for (const Request& r : sent) {
        EXPECT_TRUE(r.digestOk);
        EXPECT_EQ(subscription, r.to);
        // The action has to match the operation, for example "RenewRequest" in the first and
        // "UnsubscribeRequest" in the second.
        EXPECT_NE(std::string::npos, r.action.find(r.op + "Request")) << r.action;
    }
}

}  // namespace

namespace {

std::string xmlSample(const std::string& name) {
    // The scripted texts are also the seeds of the XML readers' fuzz target.
    std::string text = readFile(peers::scriptDir() + "/../../fuzz/corpus/onvif_xml_fuzz/" + name);
    // The samples are pasted between two tags, so the line end that closes the file is taken off
    // first. The empty check comes first because back() on an empty string is undefined, which a
    // missing sample would otherwise reach.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// One profile with both engine modules and both rules, complete enough for all three reading
// modes. The types of the tamper engine and rule are parameters, so the same data can be offered
// under either name. The 400 characters of ActiveCells are there to show that this text is not
// cut.
std::string analyticsProfile(const char* tamperEngine, const char* tamperDetector) {
    return std::string(
               "<trt:GetProfilesResponse><trt:Profiles token=\"p0\"><tt:Name>p0</tt:Name>"
               "<tt:VideoAnalyticsConfiguration token=\"va0\"><tt:Name>analytics</tt:Name>"
               "<tt:UseCount>1</tt:UseCount><tt:AnalyticsEngineConfiguration>"
               "<tt:AnalyticsModule Name=\"MyCellMotionModule\" Type=\"tt:CellMotionEngine\">"
               "<tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" Value=\"60\"/>"
               "<tt:SimpleItem Name=\"EnabledCellMotion\" Value=\"true\"/>"
               "<tt:ElementItem Name=\"Layout\">") +
           xmlSample("cell_layout") +
           "</tt:ElementItem></tt:Parameters></tt:AnalyticsModule>"
           "<tt:AnalyticsModule Name=\"MyTamperModule\" Type=\"" +
           tamperEngine +
           "\"><tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" Value=\"40\"/>"
           "<tt:SimpleItem Name=\"Enabled\" Value=\"false\"/>"
           "<tt:ElementItem Name=\"Transformation\">" +
           xmlSample("transformation") + "</tt:ElementItem><tt:ElementItem Name=\"Field\">" +
           xmlSample("field_polygon") +
           "</tt:ElementItem></tt:Parameters></tt:AnalyticsModule>"
           "</tt:AnalyticsEngineConfiguration><tt:RuleEngineConfiguration>"
           "<tt:Rule Name=\"MyMotionDetectorRule\" Type=\"tt:CellMotionDetector\"><tt:Parameters>"
           "<tt:SimpleItem Name=\"MinCount\" Value=\"5\"/>"
           "<tt:SimpleItem Name=\"AlarmOnDelay\" Value=\"1000\"/>"
           "<tt:SimpleItem Name=\"AlarmOffDelay\" Value=\"1000\"/>"
           "<tt:SimpleItem Name=\"ActiveCells\" Value=\"" +
           std::string(400, 'A') +
           "\"/></tt:Parameters></tt:Rule><tt:Rule Name=\"MyTamperDetectorRule\" Type=\"" +
           tamperDetector + "\"><tt:Parameters><tt:ElementItem Name=\"Field\">" +
           xmlSample("field_polygon") +
           "</tt:ElementItem></tt:Parameters></tt:Rule></tt:RuleEngineConfiguration>"
           "</tt:VideoAnalyticsConfiguration></trt:Profiles></trt:GetProfilesResponse>";
}

// Mode 1 reads "Sensitivity" and the "Enabled..." item of both engines and the cell-motion
// rule's cells.
TEST_F(OnvifOperationsPeerTest, AnalyticsModeOneReadsSimpleItems) {
    answer("GetProfiles", analyticsProfile("tt:TamperEngine", "tt:TamperDetector"));
    onvif_analytics record;
    ASSERT_EQ(0, onvif_get_analytics_config(address_.c_str(), kUser, kPassword, 1, &record));
    EXPECT_STREQ("analytics", record.name);
    EXPECT_STREQ("va0", record.token);
    EXPECT_EQ(1, record.motion_module.read);
    EXPECT_STREQ("MyCellMotionModule", record.motion_module.name);
    EXPECT_STREQ("60", record.motion_module.sensitivity.value);
    EXPECT_STREQ("EnabledCellMotion", record.motion_module.enabled.name);
    EXPECT_EQ(1, record.tamper_module.read);
    EXPECT_STREQ("false", record.tamper_module.enabled.value);
    // The scripted module does hold a layout, but mode 1 leaves it unread, and the pointer must be
    // null instead of undefined.
    EXPECT_EQ(nullptr, record.motion_module.layout_xml);
    EXPECT_EQ(1, record.motion_rule.read);
    ASSERT_NE(nullptr, record.motion_rule.active_cells);
    EXPECT_EQ(400u, std::strlen(record.motion_rule.active_cells));
    // Mode 1 has no simple items to read for the tamper rule, so it stays marked as unread
    // although the answer contains it.
    EXPECT_EQ(0, record.tamper_rule.read);
    // The mode given here is the one the record was read with; the other test keeps to the same
    // pairing.
    onvif_free_analytics(&record, 1);
    // The valid modes are 1 to 3; the values on either side, 4 and 0, are refused with 2.
    EXPECT_EQ(2, onvif_get_analytics_config(address_.c_str(), kUser, kPassword, 4, &record));
    EXPECT_EQ(2, onvif_get_analytics_config(address_.c_str(), kUser, kPassword, 0, &record));
}

// Modes 2 and 3 read the cell layout, the tamper engine's transformation and field (also under
// the vendor twin names), the cell-motion rule's four items and the tamper rule's field; the
// changes send back what was read.
TEST_F(OnvifOperationsPeerTest, AnalyticsElementsAndChanges) {
    struct Row {
        int mode;
        const char* engine;
        const char* detector;
    };
    // Mode 2 is run with the standard type names and mode 3 with the vendor ones; the rest of the
    // data is the same, so the same checks hold for both rounds.
    for (const Row& row : {Row{2, "tt:TamperEngine", "tt:TamperDetector"},
                           Row{3, "hikxsd:TamperEngine", "hikxsd:TamperDetector"}}) {
        SCOPED_TRACE(row.engine);
        answerMany({{"GetProfiles", analyticsProfile(row.engine, row.detector)},
                    {"ModifyAnalyticsModules", "<tan:ModifyAnalyticsModulesResponse/>"},
                    {"ModifyRules", "<tan:ModifyRulesResponse/>"}});
        const char* a = address_.c_str();
        onvif_analytics record;
        ASSERT_EQ(0, onvif_get_analytics_config(a, kUser, kPassword, row.mode, &record));
        // A reference into the record, not a copy, so it is valid only until the record is freed
        // at the end of the round.
        const onvif_analytics_entry& motion = record.motion_module;
        EXPECT_EQ(1, motion.read);
        EXPECT_EQ(22, motion.layout.columns);
        EXPECT_EQ(18, motion.layout.rows);
        EXPECT_FLOAT_EQ(-1.0f, motion.layout.transformation.translate.x);
        // 0.111111 is 2 / 18: the span from -1 to 1 divided over the 18 rows of the layout. The
        // value went through text, hence the tolerance.
        EXPECT_NEAR(0.111111f, motion.layout.transformation.scale.y, 1e-6);
        const onvif_analytics_entry& tamper = record.tamper_module;
        EXPECT_EQ(1, tamper.read);
        EXPECT_STREQ(row.engine, tamper.type);
        EXPECT_NEAR(0.0033f, tamper.transformation.scale.y, 1e-6);
        EXPECT_EQ(4, tamper.field.count);
        const onvif_analytics_entry& rule = record.motion_rule;
        EXPECT_EQ(1, rule.read);
        EXPECT_STREQ("1000", rule.alarm_on_delay.value);
        EXPECT_STREQ("5", rule.min_count.value);
        EXPECT_EQ(1, record.tamper_rule.read);
        // The rule's field comes from the same sample polygon as the module's, so both have four
        // points.
        EXPECT_EQ(4, record.tamper_rule.field.count);

        // Removes the profile request from the log; what follows counts only the changes.
        std::remove(log_.c_str());
        // The last argument chooses what is sent: 0 for the motion part and 1 for the tamper part.
        // The record must still hold everything that was read, since the changes are written from
        // it.
        ASSERT_EQ(0, onvif_modify_analytics_modules(a, kUser, kPassword, &record, row.mode, 0));
        ASSERT_EQ(0, onvif_modify_analytics_modules(a, kUser, kPassword, &record, row.mode, 1));
        ASSERT_EQ(0, onvif_modify_rules(a, kUser, kPassword, &record, row.mode, 0));
        ASSERT_EQ(0, onvif_modify_rules(a, kUser, kPassword, &record, row.mode, 1));
        // There is no part 2, so this is refused without a request; the count of four below
        // confirms it.
        EXPECT_EQ(2, onvif_modify_rules(a, kUser, kPassword, &record, row.mode, 2));
        const auto sent = requests();
        ASSERT_EQ(4u, sent.size());
        EXPECT_EQ("ModifyAnalyticsModules", sent[0].op);
        EXPECT_EQ("http://www.onvif.org/ver20/analytics/wsdl", sent[0].ns);
        EXPECT_NE(std::string::npos, sent[0].body.find("Columns=\"22\"")) << sent[0].body;
        // The changes name the analytics configuration by the token that was read from the
        // profile, not by the profile token "p0".
        EXPECT_NE(std::string::npos, sent[0].body.find(">va0<")) << sent[0].body;
        EXPECT_NE(std::string::npos, sent[1].body.find(row.engine)) << sent[1].body;
        EXPECT_NE(std::string::npos, sent[1].body.find("Scale")) << sent[1].body;
        EXPECT_NE(std::string::npos, sent[1].body.find("Point")) << sent[1].body;
        EXPECT_EQ("ModifyRules", sent[2].op);
        for (const char* word : {"AlarmOffDelay", "AlarmOnDelay", "MinCount", "ActiveCells"}) {
            EXPECT_NE(std::string::npos, sent[2].body.find(word)) << word;
        }
        // All 400 characters must arrive, so the cells are neither cut when read nor when sent
        // back.
        EXPECT_NE(std::string::npos, sent[2].body.find(std::string(400, 'A')));
        EXPECT_NE(std::string::npos, sent[3].body.find(row.detector)) << sent[3].body;
        for (const Request& r : sent) {
            EXPECT_TRUE(r.digestOk);
        }
        // Done last in the round, after the changes have been sent and the references into the
        // record are no longer used.
        onvif_free_analytics(&record, row.mode);
    }
    // The tamper rule has no mode-1 form.
    onvif_analytics empty{};
    // Mode 1 with part 1 is the refused combination, and an empty record is enough to show it
    // because the arguments are rejected first.
    EXPECT_EQ(2, onvif_modify_rules(address_.c_str(), kUser, kPassword, &empty, 1, 1));
}

}  // namespace

namespace {

// The remaining calls each send their own Body element, signed, with their own token.
TEST_F(OnvifOperationsPeerTest, RemainingCallsSendTheirOwnElements) {
    // All answers are scripted once for the whole table, as the loop only changes the call and not
    // the script.
    answerMany({{"GetVideoSources", "<trt:GetVideoSourcesResponse><trt:VideoSources token=\"vs1\">"
                                    "<tt:Framerate>25</tt:Framerate></trt:VideoSources>"
                                    "</trt:GetVideoSourcesResponse>"},
                {"GetNetworkInterfaces", interfaces(false)},
                {"GetOSD", "<trt:GetOSDResponse><trt:OSD token=\"x\"><tt:A>1</tt:A></trt:OSD>"
                           "</trt:GetOSDResponse>"},
                {"SetOSD", "<trt:SetOSDResponse/>"},
                {"SetSystemFactoryDefault", "<tds:SetSystemFactoryDefaultResponse/>"}});
    const char* a = address_.c_str();
    char token[64];
    // Filled only by the rows that read a text; for the others it stays null.
    char* text = nullptr;
    // A null word means that the operation name alone is checked, for calls that have no token of
    // their own to look for.
    struct Row {
        const char* op;
        std::function<int()> call;
        const char* word;
    };
    // The first row passes a size of 4, which is just enough for "vs1" and its terminator. The
    // last passes 0 to get a "Soft" reset, the counterpart of the 1 that gave "Hard" in the setter
    // test.
    const std::vector<Row> rows = {
        {"GetVideoSources",
         [&] { return onvif_get_video_source_token(a, kUser, kPassword, token, 4); }, nullptr},
        {"GetNetworkInterfaces",
         [&] { return onvif_get_interface_token(a, kUser, kPassword, token, sizeof(token)); },
         nullptr},
        {"GetOSD", [&] { return onvif_get_roi(a, kUser, kPassword, &text); }, ">ROI<"},
        {"GetOSD", [&] { return onvif_get_image_capture(a, kUser, kPassword, &text); },
         ">image_capture<"},
        {"SetOSD", [&] { return onvif_set_image_capture(a, kUser, kPassword, "<tt:B/>"); },
         "token=\"image_capture\""},
        {"SetSystemFactoryDefault", [&] { return onvif_factory_default(a, kUser, kPassword, 0); },
         ">Soft<"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op);
        // Two rows use "GetOSD", so an entry left from the row before could pass for the current
        // one; with the log removed each row must produce exactly one request.
        std::remove(log_.c_str());
        ASSERT_EQ(0, row.call());
        // Freeing a null pointer does nothing, so this works for all rows. Setting it back to null
        // afterwards keeps the next row from freeing the same text again.
        std::free(text);
        text = nullptr;
        const auto sent = requests();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(row.op, sent[0].op);
        EXPECT_TRUE(sent[0].digestOk);
        if (row.word != nullptr) {
            EXPECT_NE(std::string::npos, sent[0].body.find(row.word)) << sent[0].body;
        }
    }
    // The tokens were cut to the caller's size.
    ASSERT_EQ(0, onvif_get_video_source_token(a, kUser, kPassword, token, 3));
    // A size of 3 leaves two characters and the terminator: "vs1" becomes "vs", and the call still
    // reports success.
    EXPECT_STREQ("vs", token);
    ASSERT_EQ(0, onvif_get_interface_token(a, kUser, kPassword, token, sizeof(token)));
    EXPECT_STREQ("eth0", token);
    answer("GetVideoSources", "<trt:GetVideoSourcesResponse/>");
    // An answer without any video source is well formed but lacks the token, so it gives 6 and not
    // an empty token with success.
    EXPECT_EQ(6, onvif_get_video_source_token(a, kUser, kPassword, token, sizeof(token)));
}

}  // namespace
