/*
 * Works with a device's media service: it finds profiles and the video source, fetches stream
 * addresses, reads and writes encoder settings and moves the on-screen display texts. Tokens tie
 * the calls together, since those found in the profiles select what the stream and encoder calls
 * act on. The network operations use SOAP contexts of their own, and where several requests share
 * one, each is signed anew. Answers belong to the context, so results are copied into the caller's
 * structs or into heap memory that the caller frees. Where both streams are asked for, main goes
 * first and the first failure ends the call.
 */
#include <cstring>
#include <string>

#include "core/discovery/onvifcall.h"
#include "core/discovery/onvifoperations.h"

using onvif_detail::begin;
using onvif_detail::copyText;
using onvif_detail::exchange;
using onvif_detail::exchangeSigned;
using onvif_detail::heapCopy;
using onvif_detail::joined;
using onvif_detail::present;
using onvif_detail::SoapCall;

namespace {

// The encoder default bitrate ranges when the device reports none (kbit/s).
constexpr int kMainBitrateMin = 224;
constexpr int kMinorBitrateMin = 56;
constexpr int kBitrateMax = 8192;

// The SOAP context's mode bit the on-screen display calls set for input and output.
constexpr soap_mode kOsdMode = SOAP_C_UTFSTRING;

// GetProfiles on a new call into `answer`: 0 or the code to return.
int getProfiles(SoapCall& call, const char* address, const char* user, const char* password,
                _trt__GetProfilesResponse& answer) {
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _trt__GetProfiles request;
    return exchange(call, soap_call___trt__GetProfiles, address, request, answer);
}

// Only the profile token is filled in every case: a profile without a source or encoder
// configuration leaves those fields as the caller cleared them.
void copyEntry(const tt__Profile* profile, onvif_profile_entry* entry) {
    copyText(entry->profile_token, sizeof(entry->profile_token), profile->token);
    if (const tt__VideoSourceConfiguration* source = profile->VideoSourceConfiguration) {
        copyText(entry->video_source_token, sizeof(entry->video_source_token),
                 source->SourceToken);
        copyText(entry->source_configuration_token, sizeof(entry->source_configuration_token),
                 source->token);
    }
    if (const tt__VideoEncoderConfiguration* encoder = profile->VideoEncoderConfiguration) {
        copyText(entry->encoder_configuration_token,
                 sizeof(entry->encoder_configuration_token), encoder->token);
    }
}

// The configuration with that token from the list, else asked for by itself; none when the
// device has neither.
int findEncoderConfig(SoapCall& call, const char* address, const char* token,
                      _trt__GetVideoEncoderConfigurationsResponse& list,
                      _trt__GetVideoEncoderConfigurationResponse& single,
                      tt__VideoEncoderConfiguration** found) {
    *found = nullptr;
    _trt__GetVideoEncoderConfigurations listRequest;
    // The second stream of a caller arrives here on a context whose header the previous answer
    // replaced, so the list request needs a fresh token too.
    if (!call.sign()) {
        return ONVIF_ERR_MEMORY;
    }
    // Called directly instead of through exchange() because a failure here is not final: a device
    // that refuses the list, or lists no such token, is asked for the one configuration next.
    if (soap_call___trt__GetVideoEncoderConfigurations(call.get(), address, nullptr, &listRequest,
                                                       list) == SOAP_OK) {
        for (tt__VideoEncoderConfiguration* config : list.Configurations) {
            if (config != nullptr && config->token == token) {
                *found = config;
                return ONVIF_OK;
            }
        }
    }
    _trt__GetVideoEncoderConfiguration request;
    request.ConfigurationToken = token;
    if (int rc = exchangeSigned(call, soap_call___trt__GetVideoEncoderConfiguration, address,
                                request, single);
        rc != ONVIF_OK) {
        return rc;
    }
    *found = single.Configuration;
    // Whether it came from the list or from the single answer, the configuration belongs to the
    // call's context, so the caller may use it only while call is alive.
    return *found != nullptr ? ONVIF_OK : ONVIF_ERR_NO_DATA;
}

// The clearing also sets extra to null, which the clean-up in onvif_get_encoder_configs depends
// on; extra itself is filled there. Parts the device left out, such as the rate control, stay 0.
void readSettings(const tt__VideoEncoderConfiguration* config, onvif_encoder_settings* out) {
    std::memset(out, 0, sizeof(*out));
    out->filled = 1;
    copyText(out->token, sizeof(out->token), config->token);
    copyText(out->name, sizeof(out->name), config->Name);
    // Fixed instead of taken from config, in line with onvif_set_encoder_configs, which writes
    // H264 as well.
    out->encoding = tt__VideoEncoding__H264;
    if (config->Resolution != nullptr) {
        out->resolution = {config->Resolution->Width, config->Resolution->Height};
    }
    out->quality = config->Quality;
    if (config->RateControl != nullptr) {
        out->frame_rate_limit = config->RateControl->FrameRateLimit;
        out->encoding_interval = config->RateControl->EncodingInterval;
        out->bitrate_limit = config->RateControl->BitrateLimit;
    }
    if (config->H264 != nullptr) {
        out->gov_length = config->H264->GovLength;
        out->h264_profile = config->H264->H264Profile;
    }
}

// A new call for an on-screen display query, in the display's text mode when `osdMode`.
int beginOsd(SoapCall& call, const char* user, const char* password, bool osdMode) {
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    if (osdMode) {
        // Set before the request goes out, so it covers both the text written and the answer read;
        // it makes gSOAP keep the bytes of char strings as UTF-8.
        soap_set_mode(call.get(), kOsdMode);
    }
    return ONVIF_OK;
}

// One routine for the four public reads, which differ only in token and text mode. The content of
// the answer is handed back as raw XML, the form the set calls take, and the caller frees it with
// free().
int getOsd(const char* address, const char* user, const char* password, const char* token,
           bool osdMode, char** text) {
    if (!present(address, user, password) || text == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    *text = nullptr;
    SoapCall call;
    if (int rc = beginOsd(call, user, password, osdMode); rc != ONVIF_OK) {
        return rc;
    }
    _trt__GetOSD request;
    request.OSDToken = token;
    _trt__GetOSDResponse answer;
    if (int rc = exchange(call, soap_call___trt__GetOSD, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    if (answer.OSD == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    *text = heapCopy(joined(answer.OSD->__any), "calloc");
    // An element without such content gives an empty heap string and success; null is left only
    // for failures.
    return *text != nullptr ? ONVIF_OK : ONVIF_ERR_MEMORY;
}

// Checks none of its pointers: a null config would go straight into std::string, so each caller
// tests the arguments first.
int setOsd(const char* address, const char* user, const char* password, const char* token,
           bool osdMode, const char* config) {
    SoapCall call;
    if (int rc = beginOsd(call, user, password, osdMode); rc != ONVIF_OK) {
        return rc;
    }
    tt__OSDConfiguration osd;
    osd.token = token;
    // The configuration text goes out as the element's content, as the device gave it.
    std::string text = config;
    // The list takes char pointers, so it points into text, which must live until the exchange is
    // done. The piece is written literally, without escaping, so config must already be
    // well-formed XML.
    osd.__any.push_back(&text[0]);
    _trt__SetOSD request;
    request.OSD = &osd;
    _trt__SetOSDResponse answer;
    if (int rc = exchange(call, soap_call___trt__SetOSD, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    return ONVIF_OK;
}

// Two separate calls, each with its own context, sent in order. When the second fails, the device
// has already accepted the first, and that is not undone.
int setOsdPair(const char* address, const char* user, const char* password, const char* token,
               const char* first, const char* second) {
    if (!present(address, user, password) || first == nullptr || second == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    if (int rc = setOsd(address, user, password, token, false, first); rc != ONVIF_OK) {
        return rc;
    }
    return setOsd(address, user, password, token, false, second);
}

// A missing range leaves min and max as they were: zeros after the clearing, or the preset limits
// for the bitrate.
void readRange(const tt__IntRange* range, int32_t* min, int32_t* max) {
    if (range != nullptr) {
        *min = range->Min;
        *max = range->Max;
    }
}

// The clearing overwrites the resolutions pointer, so out must not own an array when it comes in.
// A failure can leave out partly filled, and onvif_get_encoder_options then frees and clears it.
int getOptions(SoapCall& call, const char* address, const char* configToken,
               const char* profileToken, int bitrateMin, onvif_encoder_options* out,
               const char* what) {
    std::memset(out, 0, sizeof(*out));
    if (!call.sign()) {
        return ONVIF_ERR_MEMORY;
    }
    // The request takes pointers to std::string, so the texts need locals that live until the
    // exchange; a null pointer, not an empty text, is what leaves a field out.
    std::string config = configToken != nullptr ? configToken : "";
    std::string profile = profileToken != nullptr ? profileToken : "";
    _trt__GetVideoEncoderConfigurationOptions request;
    request.ConfigurationToken = configToken != nullptr ? &config : nullptr;
    request.ProfileToken = profileToken != nullptr ? &profile : nullptr;
    _trt__GetVideoEncoderConfigurationOptionsResponse answer;
    if (int rc = exchange(call, soap_call___trt__GetVideoEncoderConfigurationOptions, address,
                          request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    const tt__VideoEncoderConfigurationOptions* options = answer.Options;
    if (options == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    readRange(options->QualityRange, &out->quality_min, &out->quality_max);
    // Preset before the device's own range is read further down, so that a reported one replaces
    // them: 56..8192 for the minor stream might become 64..4096.
    out->bitrate_min = bitrateMin;
    out->bitrate_max = kBitrateMax;
    if (const tt__H264Options* h264 = options->H264) {
        readRange(h264->FrameRateRange, &out->frame_rate_min, &out->frame_rate_max);
        readRange(h264->EncodingIntervalRange, &out->encoding_interval_min,
                  &out->encoding_interval_max);
        if (!h264->ResolutionsAvailable.empty()) {
            // Room for every listed entry. Null entries are skipped when copying, so
            // resolution_count can end below this count but never above it.
            const size_t count = h264->ResolutionsAvailable.size();
            out->resolutions =
                static_cast<onvif_resolution*>(std::calloc(count, sizeof(onvif_resolution)));
            if (out->resolutions == nullptr) {
                std::perror(what);
                return ONVIF_ERR_MEMORY;
            }
            for (const tt__VideoResolution* r : h264->ResolutionsAvailable) {
                if (r != nullptr) {
                    out->resolutions[out->resolution_count++] = {r->Width, r->Height};
                }
            }
        }
    }
    // This range sits in the extension, so it is read even when the basic H264 options are
    // missing.
    if (options->Extension != nullptr && options->Extension->H264 != nullptr) {
        readRange(options->Extension->H264->BitrateRange, &out->bitrate_min, &out->bitrate_max);
    }
    // Set last, so it marks an answer that was read to the end.
    out->valid = 1;
    return ONVIF_OK;
}

}  // namespace

// With a single profile both streams get it: which 1 needs at least two entries, and other values
// take the first. The chosen entry itself may be null, so the caller has to check the result.
const tt__Profile* onvif_select_profile(const tt__Profile* const* profiles, size_t count,
                                        int which) {
    if (profiles == nullptr || count == 0) {
        return nullptr;
    }
    return count >= 2 && which == 1 ? profiles[1] : profiles[0];
}

// Goes by picture area among the profiles with the wanted encoding: which 1 takes the smallest,
// other values the largest. With 1920x1080 (2073600) and 640x480 (307200), which 0 gives the first
// and which 1 the second. The returned text belongs to the profile and lives no longer than it.
const char* onvif_pick_profile_token(const tt__Profile* const* profiles, size_t count,
                                     int encoding, int which) {
    if (profiles == nullptr || encoding == 0) {
        return nullptr;
    }
    const tt__Profile* largest = nullptr;
    const tt__Profile* smallest = nullptr;
    long long largestArea = -1;
    long long smallestArea = -1;
    for (size_t i = 0; i < count; ++i) {
        const tt__Profile* profile = profiles[i];
        const tt__VideoEncoderConfiguration* encoder =
            profile != nullptr ? profile->VideoEncoderConfiguration : nullptr;
        if (encoder == nullptr || encoder->Encoding == 0 ||
            static_cast<int>(encoder->Encoding) != encoding) {
            continue;
        }
        // Widened before multiplying, so the product cannot overflow int. A profile without a
        // resolution counts as area 0.
        const long long area =
            encoder->Resolution != nullptr
                ? static_cast<long long>(encoder->Resolution->Width) * encoder->Resolution->Height
                : 0;
        // The comparisons are strict, so among equal areas the earlier profile wins; a single
        // match is both largest and smallest.
        if (largest == nullptr || area > largestArea) {
            largest = profile;
            largestArea = area;
        }
        if (smallest == nullptr || area < smallestArea) {
            smallest = profile;
            smallestArea = area;
        }
    }
    const tt__Profile* chosen = which == 1 ? smallest : largest;
    return chosen != nullptr ? chosen->token.c_str() : nullptr;
}

int onvif_get_video_source_token(const char* address, const char* user, const char* password,
                                 char* token, size_t size) {
    if (!present(address, user, password) || token == nullptr || size == 0) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _trt__GetVideoSources request;
    _trt__GetVideoSourcesResponse answer;
    if (int rc = exchange(call, soap_call___trt__GetVideoSources, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    // The first video source stands for the device, even when it lists several.
    if (answer.VideoSources.empty() || answer.VideoSources.front() == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    copyText(token, size, answer.VideoSources.front()->token);
    return ONVIF_OK;
}

int onvif_get_profiles(const char* address, const char* user, const char* password,
                       onvif_profiles* out) {
    if (!present(address, user, password) || out == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    _trt__GetProfilesResponse answer;
    if (int rc = getProfiles(call, address, user, password, answer); rc != ONVIF_OK) {
        return rc;
    }
    const tt__Profile* const* list = answer.Profiles.data();
    const tt__Profile* main = onvif_select_profile(list, answer.Profiles.size(), 0);
    const tt__Profile* minor = onvif_select_profile(list, answer.Profiles.size(), 1);
    if (main == nullptr || minor == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    // Cleared after the last check, so out is written only on success, and before copyEntry, which
    // skips what a profile lacks.
    std::memset(out, 0, sizeof(*out));
    copyEntry(main, &out->main);
    copyEntry(minor, &out->minor);
    return ONVIF_OK;
}

int onvif_get_profile_token(const char* address, const char* user, const char* password,
                            int encoding, int which, char* token, size_t size) {
    if (!present(address, user, password) || token == nullptr || size == 0) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    _trt__GetProfilesResponse answer;
    if (int rc = getProfiles(call, address, user, password, answer); rc != ONVIF_OK) {
        return rc;
    }
    const char* picked =
        onvif_pick_profile_token(answer.Profiles.data(), answer.Profiles.size(), encoding, which);
    if (picked == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    // The picked text points into answer, so it is copied out before the context goes.
    onvif_strlcpy(token, picked, size);
    return ONVIF_OK;
}

// Mode 1 asks for the main stream only, and the minor pointers may then be null; 0 and 2 ask for
// both. Each address buffer must hold at least 256 bytes, which the function cannot check. If the
// second request fails, mainUri has already been written.
int onvif_get_stream_uris(const char* address, const char* user, const char* password,
                          const char* mainToken, const char* minorToken, int mode,
                          char* mainUri, char* minorUri) {
    const bool both = mode != 1;
    if (!present(address, user, password) || mainToken == nullptr || mainUri == nullptr ||
        mode > 2 || mode < 0 || (both && (minorToken == nullptr || minorUri == nullptr))) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    tt__Transport transport;
    transport.Protocol = tt__TransportProtocol__RTSP;
    tt__StreamSetup setup;
    setup.Stream = tt__StreamType__RTP_Unicast;
    setup.Transport = &transport;
    const char* tokens[2] = {mainToken, minorToken};
    char* uris[2] = {mainUri, minorUri};
    for (int i = 0; i < (both ? 2 : 1); ++i) {
        _trt__GetStreamUri request;
        request.StreamSetup = &setup;
        request.ProfileToken = tokens[i];
        _trt__GetStreamUriResponse answer;
        if (int rc = exchangeSigned(call, soap_call___trt__GetStreamUri, address, request, answer);
            rc != ONVIF_OK) {
            return rc;
        }
        if (answer.MediaUri == nullptr || answer.MediaUri->Uri.empty()) {
            return ONVIF_ERR_NO_DATA;
        }
        copyText(uris[i], 256, answer.MediaUri->Uri);
    }
    return ONVIF_OK;
}

int onvif_get_encoder_config(const char* address, const char* user, const char* password,
                             const char* token, onvif_encoder_config* out) {
    if (!present(address, user, password) || token == nullptr || out == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _trt__GetVideoEncoderConfigurationsResponse list;
    _trt__GetVideoEncoderConfigurationResponse single;
    tt__VideoEncoderConfiguration* config = nullptr;
    if (int rc = findEncoderConfig(call, address, token, list, single, &config); rc != ONVIF_OK) {
        return rc;
    }
    // Left alone until the configuration is found, so a failed call keeps the old contents of out.
    std::memset(out, 0, sizeof(*out));
    copyText(out->name, sizeof(out->name), config->Name);
    out->use_count = config->UseCount;
    out->session_timeout_ms = config->SessionTimeout;
    // Without rate control the interval is taken as 1, which means that every frame is encoded.
    out->encoding_interval =
        config->RateControl != nullptr ? config->RateControl->EncodingInterval : 1;
    // Each level of the multicast block is optional, and the parts not given stay 0 or empty.
    if (const tt__MulticastConfiguration* multicast = config->Multicast) {
        if (const tt__IPAddress* ip = multicast->Address) {
            out->multicast_address_type = ip->Type;
            if (ip->IPv4Address != nullptr) {
                copyText(out->multicast_ipv4, sizeof(out->multicast_ipv4), *ip->IPv4Address);
            }
            if (ip->IPv6Address != nullptr) {
                copyText(out->multicast_ipv6, sizeof(out->multicast_ipv6), *ip->IPv6Address);
            }
        }
        out->multicast_port = multicast->Port;
        out->multicast_ttl = multicast->TTL;
        out->multicast_auto_start = multicast->AutoStart ? 1 : 0;
    }
    return ONVIF_OK;
}

int onvif_get_encoder_configs(const char* address, const char* user, const char* password,
                              const char* mainToken, const char* minorToken,
                              onvif_encoder_settings* main, onvif_encoder_settings* minor) {
    if (!present(address, user, password) || mainToken == nullptr || minorToken == nullptr ||
        main == nullptr || minor == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    // Cleared before anything can fail, because the clean-up below frees both extra pointers, and
    // the one in minor has not been set when the main stream fails.
    std::memset(main, 0, sizeof(*main));
    std::memset(minor, 0, sizeof(*minor));
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    const char* tokens[2] = {mainToken, minorToken};
    onvif_encoder_settings* outs[2] = {main, minor};
    const char* whats[2] = {"calloc:main", "calloc:minor"};
    for (int i = 0; i < 2; ++i) {
        _trt__GetVideoEncoderConfigurationsResponse list;
        _trt__GetVideoEncoderConfigurationResponse single;
        tt__VideoEncoderConfiguration* config = nullptr;
        int rc = findEncoderConfig(call, address, tokens[i], list, single, &config);
        if (rc == ONVIF_OK) {
            readSettings(config, outs[i]);
            // Must follow readSettings, which clears the struct and would lose the pointer.
            outs[i]->extra = heapCopy(joined(config->__any), whats[i]);
            rc = outs[i]->extra != nullptr ? ONVIF_OK : ONVIF_ERR_MEMORY;
        }
        if (rc != ONVIF_OK) {
            // A failed call hands nothing over: what the first stream got is taken back.
            std::free(main->extra);
            std::free(minor->extra);
            std::memset(main, 0, sizeof(*main));
            std::memset(minor, 0, sizeof(*minor));
            return rc;
        }
    }
    return ONVIF_OK;
}

// Reads each stream's present configuration, overwrites some fields and sends the whole back, so
// the rest, such as the multicast block, returns as the device gave it. The streams are written
// one after the other: if minor fails, the change to main stays.
int onvif_set_encoder_configs(const char* address, const char* user, const char* password,
                              const onvif_encoder_settings* main,
                              const onvif_encoder_settings* minor) {
    if (!present(address, user, password) || main == nullptr || minor == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    for (const onvif_encoder_settings* wanted : {main, minor}) {
        // An empty token leaves that stream alone; with both empty the call succeeds without
        // sending a request.
        if (wanted->token[0] == '\0') {
            continue;
        }
        _trt__GetVideoEncoderConfigurationsResponse list;
        _trt__GetVideoEncoderConfigurationResponse single;
        tt__VideoEncoderConfiguration* config = nullptr;
        if (int rc = findEncoderConfig(call, address, wanted->token, list, single, &config);
            rc != ONVIF_OK) {
            return rc;
        }
        // The configuration is made to point at this local and the two after it, so they have to
        // live until the exchange at the end of the loop body.
        tt__VideoResolution resolution;
        resolution.Width = wanted->resolution.width;
        resolution.Height = wanted->resolution.height;
        tt__VideoRateControl rate;
        rate.FrameRateLimit = wanted->frame_rate_limit;
        rate.EncodingInterval = wanted->encoding_interval;
        rate.BitrateLimit = wanted->bitrate_limit;
        tt__H264Configuration h264;
        h264.GovLength = wanted->gov_length;
        h264.H264Profile = static_cast<tt__H264Profile>(wanted->h264_profile);
        // An empty name keeps the one the device has.
        if (wanted->name[0] != '\0') {
            config->Name = wanted->name;
        }
        config->Encoding = tt__VideoEncoding__H264;
        config->Resolution = &resolution;
        config->Quality = wanted->quality;
        config->RateControl = &rate;
        config->H264 = &h264;
        _trt__SetVideoEncoderConfiguration request;
        request.Configuration = config;
        // Asks the device to keep the change across a restart.
        request.ForcePersistence = true;
        _trt__SetVideoEncoderConfigurationResponse answer;
        if (int rc = exchangeSigned(call, soap_call___trt__SetVideoEncoderConfiguration, address,
                                    request, answer);
            rc != ONVIF_OK) {
            return rc;
        }
    }
    return ONVIF_OK;
}

// The config and profile tokens may each be null, as getOptions then leaves them out of the
// request. On success the caller frees the resolutions of both structs with free().
int onvif_get_encoder_options(const char* address, const char* user, const char* password,
                              const char* mainConfigToken, const char* mainProfileToken,
                              const char* minorConfigToken, const char* minorProfileToken,
                              onvif_encoder_options* main, onvif_encoder_options* minor) {
    if (!present(address, user, password) || main == nullptr || minor == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    // The clean-up needs this: when main fails, getOptions has not touched minor, yet its
    // resolutions pointer is freed all the same.
    std::memset(main, 0, sizeof(*main));
    std::memset(minor, 0, sizeof(*minor));
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    // The streams differ only in their tokens, the label for perror and the preset lower bitrate
    // limit, 224 here against 56 for minor.
    int rc = getOptions(call, address, mainConfigToken, mainProfileToken, kMainBitrateMin, main,
                        "calloc:main");
    if (rc == ONVIF_OK) {
        rc = getOptions(call, address, minorConfigToken, minorProfileToken, kMinorBitrateMin,
                        minor, "calloc:minor");
    }
    if (rc != ONVIF_OK) {
        // A failed call hands nothing over.
        std::free(main->resolutions);
        std::free(minor->resolutions);
        std::memset(main, 0, sizeof(*main));
        std::memset(minor, 0, sizeof(*minor));
    }
    return rc;
}

// The only read that turns on the display's text mode; onvif_set_osd does the same, so both
// directions treat the characters alike.
int onvif_get_osd(const char* address, const char* user, const char* password, char** text) {
    return getOsd(address, user, password, "OSD", true, text);
}

// Needs no argument check of its own, because getOsd makes it, unlike setOsd.
int onvif_get_roi(const char* address, const char* user, const char* password, char** text) {
    return getOsd(address, user, password, "ROI", false, text);
}

int onvif_get_cover(const char* address, const char* user, const char* password, char** text) {
    return getOsd(address, user, password, "cover", false, text);
}

int onvif_get_image_capture(const char* address, const char* user, const char* password,
                            char** text) {
    return getOsd(address, user, password, "image_capture", false, text);
}

int onvif_set_osd(const char* address, const char* user, const char* password,
                  const char* config) {
    if (!present(address, user, password) || config == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    return setOsd(address, user, password, "OSD", true, config);
}

int onvif_set_image_capture(const char* address, const char* user, const char* password,
                            const char* config) {
    if (!present(address, user, password) || config == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    return setOsd(address, user, password, "image_capture", false, config);
}

// Both texts are required: a null second one stops the call before the first is sent.
int onvif_set_roi(const char* address, const char* user, const char* password,
                  const char* first, const char* second) {
    return setOsdPair(address, user, password, "ROI", first, second);
}

// Takes the same path as onvif_set_roi under another token, so here too the first text stays in
// place when the second fails.
int onvif_set_cover(const char* address, const char* user, const char* password,
                    const char* first, const char* second) {
    return setOsdPair(address, user, password, "cover", first, second);
}
