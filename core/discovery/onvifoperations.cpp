/*
 * Runs the ONVIF device-service operations as blocking SOAP requests and turns a failed SOAP
 * context into one of the module's result codes. An operation checks its arguments, has begin()
 * prepare a SoapCall with the credentials, passes a filled request to exchange(), and stops at the
 * first code other than ONVIF_OK. The readers then copy text into the caller's fields while the
 * SoapCall is still in scope, because the answer's nested objects belong to its context.
 * Capability readers share one request helper and interface readers another. onvif_error_code
 * works on a context alone, reading the fault's class first and its text second.
 */
#include "core/discovery/onvifoperations.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/discovery/onvifcall.h"
#include "core/discovery/onvifprobe.h"

namespace {

using onvif_detail::begin;
using onvif_detail::copyText;
using onvif_detail::exchange;
using onvif_detail::present;
using onvif_detail::kFaultTextMax;
using onvif_detail::SoapCall;

// The SOAP 1.2 subcode value of the context's fault, or none.
const char* faultSubcode(struct soap* soap) {
    // Every link of this chain is a pointer that the device's answer may leave null, so it is
    // tested from the outside in. Only the first subcode is read; one nested below it is not
    // followed.
    const SOAP_ENV__Fault* fault = soap->fault;
    if (fault == nullptr || fault->SOAP_ENV__Code == nullptr ||
        fault->SOAP_ENV__Code->SOAP_ENV__Subcode == nullptr) {
        return nullptr;
    }
    return fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value;
}

// gSOAP's reading of a fault (its error 1 client, 2 server, 8 must-understand) matches the
// fault code's prefix against the prefixes declared in the answer, so it only succeeds when the
// device names the envelope namespace "SOAP-ENV" as gSOAP does; any other prefix ("env", "s")
// leaves every fault at error 12. The code value itself has been read with our namespace table,
// so the envelope's codes read "SOAP-ENV:<code>" whatever prefix the device used.
int faultClass(struct soap* soap) {
    // Only a general fault with a fault record is read again. A transport error, or a fault gSOAP
    // has already classed, passes through unchanged.
    if (soap->error != SOAP_FAULT || soap->fault == nullptr) {
        return soap->error;
    }
    const SOAP_ENV__Fault* fault = soap->fault;
    // SOAP 1.2 faults carry their code in the Code element, 1.1 faults in faultcode. Either may be
    // null, and a null code matches no entry below.
    const char* code = fault->SOAP_ENV__Code != nullptr ? fault->SOAP_ENV__Code->SOAP_ENV__Value
                                                        : fault->faultcode;
    struct Known {
        const char* code;
        int error;
    };
    // The 1.2 and 1.1 names of one class share an error, so both Sender and Client turn 12 into 1.
    // The comparison is exact and case-sensitive, so these prefixes must stay equal to the one in
    // the namespace table.
    static constexpr Known kKnown[] = {
        {"SOAP-ENV:Sender", SOAP_CLI_FAULT},          {"SOAP-ENV:Client", SOAP_CLI_FAULT},
        {"SOAP-ENV:Receiver", SOAP_SVR_FAULT},        {"SOAP-ENV:Server", SOAP_SVR_FAULT},
        {"SOAP-ENV:MustUnderstand", SOAP_MUSTUNDERSTAND},
        {"SOAP-ENV:VersionMismatch", SOAP_VERSIONMISMATCH},
    };
    for (const Known& known : kKnown) {
        if (code != nullptr && std::strcmp(code, known.code) == 0) {
            return known.error;
        }
    }
    // An unknown code keeps error 12, which onvif_error_code reports as ONVIF_ERR_FAULT.
    return soap->error;
}

// The reason text of the fault (SOAP 1.2 Reason, or the 1.1 fault string), or none.
const char* faultReason(struct soap* soap) {
    const SOAP_ENV__Fault* fault = soap->fault;
    if (fault == nullptr) {
        return nullptr;
    }
    if (fault->SOAP_ENV__Reason != nullptr && fault->SOAP_ENV__Reason->SOAP_ENV__Text != nullptr) {
        return fault->SOAP_ENV__Reason->SOAP_ENV__Text;
    }
    // This can be null as well, so callers must test the result even when a fault record exists.
    return fault->faultstring;
}

}  // namespace

// Tries each position of the text in turn and returns a pointer into the caller's own string, not
// a copy. Searching "ter:NotAuthorized" for "auth" fails at offsets 0 to 6 and returns offset 7.
const char* onvif_strcasestr(const char* text, const char* word) {
    if (text == nullptr || word == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(word);
    for (const char* at = text; *at != '\0'; ++at) {
        size_t i = 0;
        // The test for the terminator keeps the comparison inside the text when the word is longer
        // than what remains. The casts matter because tolower is undefined for negative char
        // values, which bytes above 127 can be.
        while (i < length && at[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(at[i])) ==
                   std::tolower(static_cast<unsigned char>(word[i]))) {
            ++i;
        }
        if (i == length) {
            return at;
        }
    }
    // An empty word already matches at the first character inside the loop, so a length of 0 gets
    // here only when the text is empty too.
    return length == 0 ? text : nullptr;
}

// Works in two passes: the error class gives a general code, then words in the fault text narrow
// it. A Sender fault with subcode "ter:NotAuthorized" that gSOAP left at 12 becomes 1 in
// faultClass and returns ONVIF_ERR_AUTH, since the text contains "auth".
int onvif_error_code(struct soap* soap) {
    if (soap == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    const int error = faultClass(soap);
    int code = error == SOAP_TCP_ERROR ? ONVIF_ERR_TRANSPORT
               : error == SOAP_FAULT   ? ONVIF_ERR_FAULT
                                       : ONVIF_ERR_SOAP;
    // Without a fault record there is no text to search, so the general code stands; a connection
    // failure normally ends here as ONVIF_ERR_TRANSPORT.
    if (soap->fault == nullptr) {
        return code;
    }
    const char* subcode = faultSubcode(soap);
    // A subcode is an identifier while the reason is free wording chosen by the device, so the
    // reason serves only when there is no subcode.
    const char* source = subcode != nullptr ? subcode : faultReason(soap);
    if (source == nullptr) {
        return code;
    }
    char text[kFaultTextMax];
    // The searches below see only what fits in this buffer; a keyword beyond the cut is not found.
    onvif_strlcpy(text, source, sizeof(text));
    if (error == SOAP_CLI_FAULT) {
        // Authentication is tested first, so a text that contains both "auth" and "invalid" counts
        // as an authentication error.
        if (onvif_strcasestr(text, "auth") != nullptr) {
            return ONVIF_ERR_AUTH;
        }
        // The word depends on the source: a subcode such as "ter:InvalidArgVal" contains
        // "invalid", while a plain reason is expected to mention a parameter.
        const char* invalidWord = subcode != nullptr ? "invalid" : "parameter";
        return onvif_strcasestr(text, invalidWord) != nullptr ? ONVIF_ERR_INVALID_ARG
                                                              : ONVIF_ERR_SOAP;
    }
    if (error == SOAP_SVR_FAULT) {
        // The stem "support" also matches longer forms, so "ter:ActionNotSupported" gives
        // ONVIF_ERR_UNSUPPORTED.
        return onvif_strcasestr(text, "support") != nullptr ? ONVIF_ERR_UNSUPPORTED
                                                            : ONVIF_ERR_SOAP;
    }
    // Classes other than client and server keep the general code whatever their text says:
    // must-understand gives ONVIF_ERR_SOAP, an unrecognised fault ONVIF_ERR_FAULT.
    return code;
}

int onvif_get_device_info(const char* address, const char* user, const char* password,
                          onvif_device_info* out) {
    if (!present(address, user, password) || out == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _tds__GetDeviceInformation request;
    _tds__GetDeviceInformationResponse answer;
    if (int rc = exchange(call, soap_call___tds__GetDeviceInformation, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    // The record is written only from here on, so a failed request leaves the caller's previous
    // contents in place.
    copyText(out->manufacturer, sizeof(out->manufacturer), answer.Manufacturer);
    copyText(out->model, sizeof(out->model), answer.Model);
    copyText(out->firmware_version, sizeof(out->firmware_version), answer.FirmwareVersion);
    copyText(out->serial_number, sizeof(out->serial_number), answer.SerialNumber);
    copyText(out->hardware_id, sizeof(out->hardware_id), answer.HardwareId);
    return ONVIF_OK;
}

namespace {

// GetCapabilities (category All) on a new call into `answer`, `out` cleared once the device
// answers: 0 with the capabilities there, or the code to return.
template <typename Out>
int getCapabilities(SoapCall& call, const char* address, const char* user, const char* password,
                    Out* out, _tds__GetCapabilitiesResponse& answer) {
    // The caller supplies `call` and `answer` because the capabilities are read after this
    // returns, and they live only as long as the context in `call`.
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _tds__GetCapabilities request;
    request.Category.push_back(tt__CapabilityCategory__All);
    if (int rc = exchange(call, soap_call___tds__GetCapabilities, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    // Clearing after the exchange means a failed request leaves `out` untouched, while an answer
    // without capabilities leaves it zeroed and returns ONVIF_ERR_NO_DATA.
    std::memset(out, 0, sizeof(*out));
    // Both callers dereference Capabilities without a test of their own and rely on ONVIF_OK
    // meaning it is not null.
    return answer.Capabilities != nullptr ? ONVIF_OK : ONVIF_ERR_NO_DATA;
}

}  // namespace

int onvif_get_service_addresses(const char* address, const char* user, const char* password,
                                onvif_service_addresses* out) {
    if (!present(address, user, password) || out == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    _tds__GetCapabilitiesResponse answer;
    if (int rc = getCapabilities(call, address, user, password, out, answer); rc != ONVIF_OK) {
        return rc;
    }
    const tt__Capabilities* caps = answer.Capabilities;
    // Each service is optional. One the device does not report keeps the empty string from the
    // clearing in getCapabilities, and the result is still ONVIF_OK.
    if (caps->Device != nullptr) {
        copyText(out->device, sizeof(out->device), caps->Device->XAddr);
    }
    if (caps->Media != nullptr) {
        copyText(out->media, sizeof(out->media), caps->Media->XAddr);
    }
    if (caps->Imaging != nullptr) {
        copyText(out->imaging, sizeof(out->imaging), caps->Imaging->XAddr);
    }
    if (caps->Events != nullptr) {
        copyText(out->events, sizeof(out->events), caps->Events->XAddr);
    }
    if (caps->Analytics != nullptr) {
        copyText(out->analytics, sizeof(out->analytics), caps->Analytics->XAddr);
    }
    return ONVIF_OK;
}

int onvif_get_event_capabilities(const char* address, const char* user, const char* password,
                                 onvif_event_capabilities* out) {
    if (!present(address, user, password) || out == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    _tds__GetCapabilitiesResponse answer;
    if (int rc = getCapabilities(call, address, user, password, out, answer); rc != ONVIF_OK) {
        return rc;
    }
    const tt__Capabilities* caps = answer.Capabilities;
    // A missing events or analytics section leaves its flags at 0, so the caller cannot tell it
    // from a section that reports no support, except by the empty address.
    if (const tt__EventCapabilities* events = caps->Events; events != nullptr) {
        out->subscription_policy = events->WSSubscriptionPolicySupport ? 1 : 0;
        out->pull_point = events->WSPullPointSupport ? 1 : 0;
        out->pausable_manager = events->WSPausableSubscriptionManagerInterfaceSupport ? 1 : 0;
        copyText(out->events_address, sizeof(out->events_address), events->XAddr);
    }
    if (const tt__AnalyticsCapabilities* analytics = caps->Analytics; analytics != nullptr) {
        out->rule_support = analytics->RuleSupport ? 1 : 0;
        out->module_support = analytics->AnalyticsModuleSupport ? 1 : 0;
        copyText(out->analytics_address, sizeof(out->analytics_address), analytics->XAddr);
    }
    return ONVIF_OK;
}

namespace {

// GetNetworkInterfaces on a new call into `answer`; the first interface or none.
int getInterfaces(SoapCall& call, const char* address, const char* user, const char* password,
                  _tds__GetNetworkInterfacesResponse& answer, const tt__NetworkInterface** first) {
    *first = nullptr;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _tds__GetNetworkInterfaces request;
    if (int rc = exchange(call, soap_call___tds__GetNetworkInterfaces, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    // The pointer refers to an object of the SOAP context, so it is valid only while the caller's
    // `call` exists. An empty list and a null first entry both end as ONVIF_ERR_NO_DATA.
    if (!answer.NetworkInterfaces.empty()) {
        *first = answer.NetworkInterfaces.front();
    }
    return *first != nullptr ? ONVIF_OK : ONVIF_ERR_NO_DATA;
}

}  // namespace

int onvif_get_interface_token(const char* address, const char* user, const char* password,
                              char* token, size_t size) {
    if (!present(address, user, password) || token == nullptr || size == 0) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    _tds__GetNetworkInterfacesResponse answer;
    const tt__NetworkInterface* first = nullptr;
    if (int rc = getInterfaces(call, address, user, password, answer, &first); rc != ONVIF_OK) {
        return rc;
    }
    copyText(token, size, first->token);
    return ONVIF_OK;
}

int onvif_get_network_interface(const char* address, const char* user, const char* password,
                                onvif_network_interface* out) {
    if (!present(address, user, password) || out == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    _tds__GetNetworkInterfacesResponse answer;
    const tt__NetworkInterface* first = nullptr;
    if (int rc = getInterfaces(call, address, user, password, answer, &first); rc != ONVIF_OK) {
        return rc;
    }
    // From here the record is overwritten even if the result is ONVIF_ERR_NO_DATA; in that case it
    // holds the token and zeros.
    std::memset(out, 0, sizeof(*out));
    copyText(out->token, sizeof(out->token), first->token);
    if (first->IPv4 == nullptr || first->IPv4->Config == nullptr || first->Info == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    const tt__IPv4Configuration* config = first->IPv4->Config;
    const tt__PrefixedIPv4Address* ip = nullptr;
    // The DHCP flag alone decides the source. With DHCP on and no FromDHCP entry the result is
    // ONVIF_ERR_NO_DATA, even if manual addresses are listed.
    if (config->DHCP) {
        ip = config->FromDHCP;
    } else if (!config->Manual.empty()) {
        ip = config->Manual.front();
    }
    if (ip == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    copyText(out->ipv4, sizeof(out->ipv4), ip->Address);
    out->prefix_length = ip->PrefixLength;
    copyText(out->hw_address, sizeof(out->hw_address), first->Info->HwAddress);
    return ONVIF_OK;
}

int onvif_set_network_interface(const char* address, const char* user, const char* password,
                                int prefixLength, const char* ipv4, int* rebootNeeded) {
    if (!present(address, user, password) || ipv4 == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    char token[64];
    // This query runs a complete call of its own, so the operation makes two requests. If the
    // device lists no interface, it ends here before any setting is sent.
    if (int rc = onvif_get_interface_token(address, user, password, token, sizeof(token));
        rc != ONVIF_OK) {
        return rc;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    // The request refers to these locals by pointer, so they must all stay in scope until
    // exchange() returns. The one `enabled` flag serves both the interface and its IPv4 part.
    bool enabled = true;
    // DHCP is sent as an explicit false, since a null pointer would omit the element and not ask
    // the device to turn it off.
    bool dhcp = false;
    tt__PrefixedIPv4Address manual;
    manual.Address = ipv4;
    manual.PrefixLength = prefixLength;
    tt__IPv4NetworkInterfaceSetConfiguration ipConfig;
    ipConfig.Enabled = &enabled;
    ipConfig.DHCP = &dhcp;
    ipConfig.Manual.push_back(&manual);
    tt__NetworkInterfaceSetConfiguration config;
    config.Enabled = &enabled;
    config.IPv4 = &ipConfig;
    _tds__SetNetworkInterfaces request;
    request.InterfaceToken = token;
    request.NetworkInterface = &config;
    _tds__SetNetworkInterfacesResponse answer;
    if (int rc = exchange(call, soap_call___tds__SetNetworkInterfaces, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    // The flag is optional for the caller and is written only after a successful exchange.
    if (rebootNeeded != nullptr) {
        *rebootNeeded = answer.RebootNeeded ? 1 : 0;
    }
    return ONVIF_OK;
}

int onvif_set_date_time(const char* address, const char* user, const char* password,
                        const onvif_date_time* value) {
    if (!present(address, user, password) || value == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    // These parts are linked into the request by address, so they are declared at function scope
    // and outlive the exchange.
    tt__TimeZone zone;
    tt__Date date;
    tt__Time time;
    tt__DateTime utc;
    _tds__SetSystemDateAndTime request;
    request.DateTimeType =
        value->date_time_type == 1 ? tt__SetDateTimeType__NTP : tt__SetDateTimeType__Manual;
    request.DaylightSavings = value->daylight_saving != 0;
    // Without a time zone the request's TimeZone pointer is not set, so the request names no zone.
    if (value->time_zone != nullptr) {
        zone.TZ = value->time_zone;
        request.TimeZone = &zone;
    }
    date.Year = value->year;
    date.Month = value->month;
    date.Day = value->day;
    time.Hour = value->hour;
    time.Minute = value->minute;
    time.Second = value->second;
    utc.Date = &date;
    utc.Time = &time;
    // The UTC fields are sent in NTP mode as well, so the caller should fill them in either mode.
    request.UTCDateTime = &utc;
    _tds__SetSystemDateAndTimeResponse answer;
    if (int rc = exchange(call, soap_call___tds__SetSystemDateAndTime, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    return ONVIF_OK;
}

int onvif_factory_default(const char* address, const char* user, const char* password, int hard) {
    if (!present(address, user, password)) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _tds__SetSystemFactoryDefault request;
    // Any non-zero value selects the hard reset, not just 1.
    request.FactoryDefault =
        hard != 0 ? tt__FactoryDefaultType__Hard : tt__FactoryDefaultType__Soft;
    _tds__SetSystemFactoryDefaultResponse answer;
    if (int rc = exchange(call, soap_call___tds__SetSystemFactoryDefault, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    return ONVIF_OK;
}

int onvif_set_user(const char* address, const char* user, const char* password,
                   const char* newPassword) {
    if (!present(address, user, password) || newPassword == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    // The Password field is a pointer to a std::string, so the new password needs a string object
    // that lives until the exchange is done.
    std::string secret = newPassword;
    tt__User entry;
    // The account being changed is the one that signs in: this request still authenticates with
    // the old password, and later ones need the new one.
    entry.Username = user;
    entry.Password = &secret;
    entry.UserLevel = tt__UserLevel__Administrator;
    _tds__SetUser request;
    request.User.push_back(&entry);
    _tds__SetUserResponse answer;
    if (int rc = exchange(call, soap_call___tds__SetUser, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    return ONVIF_OK;
}
