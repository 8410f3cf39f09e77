/*
 * Watches a device for motion or tamper events through an ONVIF pull-point subscription. A caller
 * first creates the subscription and gets back its address, then polls that address for messages,
 * renewing it before it runs out and ending it when done. These later calls each run on their own
 * SOAP context and name the subscription and the action in the WS-Addressing header. A pulled
 * message arrives as literal XML, which is parsed on a second context to read its first item. The
 * index which, 0 for motion and 1 for tamper, ties the topic asked for to the item expected.
 */
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "core/discovery/onvifcall.h"
#include "core/discovery/onvifoperations.h"

using onvif_detail::begin;
using onvif_detail::copyText;
using onvif_detail::exchange;
using onvif_detail::present;
using onvif_detail::SoapCall;

namespace {

constexpr size_t kXmlMax = 65535;
constexpr char kTopicDialect[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
// Indexed by which, in the same order as kEventItems; the //. suffix takes in the topics below the
// named one.
constexpr const char* kTopics[2] = {"tns1:RuleEngine/CellMotionDetector/Motion//.",
                                    "tns1:RuleEngine/TamperDetector/Tamper//."};
constexpr const char* kEventItems[2] = {"IsMotion", "IsTamper"};
constexpr char kPullMessagesAction[] =
    "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest";
constexpr char kRenewAction[] = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest";
constexpr char kUnsubscribeAction[] =
    "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest";

// An XML Schema duration, counted by the device from the time of the request: 60 gives PT60S, so
// the two clocks need not agree.
std::string relativeTime(int seconds) {
    return "PT" + std::to_string(seconds) + "S";
}

// The subscription's address as destination and the operation's action in the header; the
// texts must live until the call is made.
void addressTo(struct soap* soap, std::string& to, std::string& action) {
    // The header exists only once begin() has added the security token, so this must run after it.
    soap->header->wsa5__To = &to[0];
    soap->header->wsa5__Action = &action[0];
}

int readMessage(struct soap* soap, void* output) {
    auto** message = static_cast<tt__Message**>(output);
    *message = soap_in_tt__Message(soap, nullptr, nullptr, nullptr);
    return *message != nullptr ? SOAP_OK : soap->error;
}

// With equal lengths, a match at the very start covers the whole text: TRUE equals true, but true1
// already fails on its length.
bool equalsIgnoringCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && onvif_strcasestr(a.c_str(), b) == a.c_str();
}

}  // namespace

// The returned context owns what the reader built, so the caller reads the output first and then
// passes the context to onvif_soap_release. Null means bad arguments, no memory or a failed parse,
// with nothing left to release.
struct soap* onvif_parse_xml(const char* xml, onvif_xml_reader reader, void* output) {
    if (xml == nullptr || reader == nullptr || output == nullptr) {
        return nullptr;
    }
    struct soap* soap = soap_new();
    if (soap == nullptr) {
        return nullptr;
    }
    // Fragments carry prefixes whose declarations stayed on the answer's envelope, and devices
    // use vendor twins of the schema namespace: elements are matched by their local names.
    soap_set_imode(soap, SOAP_XML_IGNORENS);
    std::istringstream input(std::string(xml, strnlen(xml, kXmlMax)));
    soap->is = &input;
    int rc = soap_begin_recv(soap);
    if (rc == SOAP_OK) {
        rc = reader(soap, output);
    }
    if (rc == SOAP_OK) {
        rc = soap_end_recv(soap);
    }
    // The stream is a local and the context outlives this function, so the pointer must not stay
    // behind.
    soap->is = nullptr;
    if (rc != SOAP_OK) {
        onvif_soap_release(soap);
        return nullptr;
    }
    return soap;
}

int onvif_pull_events(const char* address, const char* user, const char* password, int which,
                      int seconds, onvif_subscription* out) {
    if (!present(address, user, password) || out == nullptr || (which != 0 && which != 1)) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    // The request only points at these locals, so they stay in scope until the exchange is over.
    wsnt__TopicExpressionType topic;
    topic.__item = kTopics[which];
    topic.Dialect = kTopicDialect;
    wsnt__FilterType filter;
    filter.TopicExpression = &topic;
    std::string termination = relativeTime(seconds);
    _tev__CreatePullPointSubscription request;
    request.Filter = &filter;
    request.InitialTerminationTime = &termination;
    _tev__CreatePullPointSubscriptionResponse answer;
    if (int rc = exchange(call, soap_call___tev__CreatePullPointSubscription, address, request,
                          answer);
        rc != ONVIF_OK) {
        return rc;
    }
    if (answer.SubscriptionReference == nullptr ||
        answer.SubscriptionReference->Address.empty()) {
        return ONVIF_ERR_NO_DATA;
    }
    // Cleared only now, so a failed call leaves the caller's struct as it was.
    std::memset(out, 0, sizeof(*out));
    copyText(out->address, sizeof(out->address), answer.SubscriptionReference->Address);
    out->current_time = answer.wsnt__CurrentTime;
    out->termination_time = answer.wsnt__TerminationTime;
    return ONVIF_OK;
}

int onvif_pull_messages(const char* subscription, const char* user, const char* password,
                        int which, int seconds, int* event) {
    if (!present(subscription, user, password) || event == nullptr ||
        (which != 0 && which != 1) || seconds < 0) {
        return ONVIF_ERR_ARGUMENT;
    }
    *event = 0;
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    // The device may hold the answer for the whole time-out.
    call.get()->recv_timeout = seconds + 2;
    std::string to = subscription;
    std::string action = kPullMessagesAction;
    addressTo(call.get(), to, action);
    _tev__PullMessages request;
    // Milliseconds, widened before the multiplication so that large values do not overflow int: 30
    // gives 30000, while the socket waits 32 seconds.
    request.Timeout = static_cast<LONG64>(seconds) * 1000;
    request.MessageLimit = 1;
    _tev__PullMessagesResponse answer;
    if (int rc = exchange(call, soap_call___tev__PullMessages, subscription, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    // No message within the time-out is a normal outcome: success with the event still 0.
    if (answer.wsnt__NotificationMessage.empty()) {
        return ONVIF_OK;
    }
    const wsnt__NotificationMessageHolderType* holder = answer.wsnt__NotificationMessage.front();
    if (holder == nullptr || holder->Message == nullptr || holder->Message->__any == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    tt__Message* message = nullptr;
    struct soap* parsed = onvif_parse_xml(holder->Message->__any, readMessage, &message);
    if (parsed == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    // Stays an error unless the first item has the expected name and reads true or false.
    int rc = ONVIF_ERR_NO_DATA;
    if (message != nullptr && message->Data != nullptr && !message->Data->SimpleItem.empty() &&
        message->Data->SimpleItem.front() != nullptr) {
        const tt__SimpleItem* item = message->Data->SimpleItem.front();
        if (equalsIgnoringCase(item->Name, kEventItems[which])) {
            if (equalsIgnoringCase(item->Value, "true")) {
                *event = 1;
                rc = ONVIF_OK;
            } else if (equalsIgnoringCase(item->Value, "false")) {
                rc = ONVIF_OK;
            }
        }
    }
    // The message and its item live in this context, so it goes only after the last read.
    onvif_soap_release(parsed);
    return rc;
}

int onvif_renew_subscription(const char* subscription, const char* user, const char* password,
                             int seconds) {
    if (!present(subscription, user, password)) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    std::string to = subscription;
    std::string action = kRenewAction;
    addressTo(call.get(), to, action);
    _wsnt__Renew request;
    // A relative time, so the new end is set from the moment of renewal and not added to what
    // remains.
    request.TerminationTime = relativeTime(seconds);
    _wsnt__RenewResponse answer;
    if (int rc = exchange(call, soap_call___tev__Renew, subscription, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    return ONVIF_OK;
}

int onvif_unsubscribe(const char* subscription, const char* user, const char* password) {
    if (!present(subscription, user, password)) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    std::string to = subscription;
    std::string action = kUnsubscribeAction;
    addressTo(call.get(), to, action);
    _wsnt__Unsubscribe request;
    _wsnt__UnsubscribeResponse answer;
    if (int rc = exchange(call, soap_call___tev__Unsubscribe, subscription, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    return ONVIF_OK;
}
