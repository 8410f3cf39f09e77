/*
 * Reads and writes the picture settings of a video source, and reads a vendor status text. Callers
 * see brightness, contrast, saturation and sharpness as percentages, while the device counts in
 * ranges of its own. Both the read and the write therefore ask for the device's ranges first, on a
 * separate SOAP context, and then convert with a pair of opposite helpers. A failed range query
 * does not stop them: the ranges fall back to 0..100.
 */
#include <cstring>
#include <string>

#include "core/discovery/onvifcall.h"
#include "core/discovery/onvifoperations.h"
#include "util/crypto/kxwbuiltinsecrets.h"

using onvif_detail::begin;
using onvif_detail::copyText;
using onvif_detail::exchange;
using onvif_detail::heapCopy;
using onvif_detail::joined;
using onvif_detail::present;
using onvif_detail::SoapCall;

namespace {

// The vendor status query's video source token and user.
constexpr char kVendorSourceToken[] = "btxlmzv_udz";
constexpr char kVendorUser[] = "admin";
constexpr size_t kVendorStatusLength = 10;

constexpr onvif_float_range kDefaultRange = {0.0f, 100.0f};

// Each missing range falls back by itself, so a device that reports only some of them still gives
// usable numbers for the rest.
void readRange(const tt__FloatRange* range, onvif_float_range* out) {
    *out = range != nullptr ? onvif_float_range{range->Min, range->Max} : kDefaultRange;
}

// A device value as a percentage of its range (a value above the range widens it).
float toPercent(float value, onvif_float_range range) {
    // 120 against 0..100 makes the range 0..120 and so reads as 100 instead of 120.
    if (value > range.max) {
        range.max = value;
    }
    const float span = range.max - range.min;
    // 128 in 0..255 gives about 50.2. An empty or inverted range has no scale, so the value is
    // handed back as it is, which also avoids a division by zero.
    return span > 0 ? value * 100.0f / span : value;
}

// The way back: 50 percent of 0..255 gives 127.5. The percentage is not clamped, so 120 would give
// 306, above the top of the range.
float fromPercent(float percent, onvif_float_range range) {
    const float span = range.max - range.min;
    return span > 0 ? span * percent / 100.0f : percent;
}

}  // namespace

// Past the argument check the ranges are set to 0..100 before anything can fail. The settings
// calls rely on that: they ignore the return code and use the ranges regardless.
int onvif_get_imaging_options(const char* address, const char* user, const char* password,
                              const char* sourceToken, onvif_imaging_ranges* out) {
    if (!present(address, user, password) || sourceToken == nullptr || out == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    *out = {kDefaultRange, kDefaultRange, kDefaultRange, kDefaultRange};
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _timg__GetOptions request;
    request.VideoSourceToken = sourceToken;
    _timg__GetOptionsResponse answer;
    if (int rc = exchange(call, soap_call___timg__GetOptions, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    // An answer without options is still a success, with the default ranges.
    if (const tt__ImagingOptions20* options = answer.ImagingOptions) {
        readRange(options->Brightness, &out->brightness);
        readRange(options->Contrast, &out->contrast);
        readRange(options->ColorSaturation, &out->color_saturation);
        readRange(options->Sharpness, &out->sharpness);
    }
    return ONVIF_OK;
}

int onvif_get_imaging_settings(const char* address, const char* user, const char* password,
                               const char* sourceToken, onvif_imaging_settings* out) {
    if (!present(address, user, password) || sourceToken == nullptr || out == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    // Cleared first, so that extra is null on every failure past the argument check.
    std::memset(out, 0, sizeof(*out));
    onvif_imaging_ranges ranges;
    // Without the device's ranges the values count against 0..100.
    onvif_get_imaging_options(address, user, password, sourceToken, &ranges);
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _timg__GetImagingSettings request;
    request.VideoSourceToken = sourceToken;
    _timg__GetImagingSettingsResponse answer;
    if (int rc = exchange(call, soap_call___timg__GetImagingSettings, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    const tt__ImagingSettings20* settings = answer.ImagingSettings;
    if (settings == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    // A setting the device leaves out reads as 0.
    auto percent = [](const float* value, onvif_float_range range) {
        return value != nullptr ? toPercent(*value, range) : 0.0f;
    };
    out->brightness = percent(settings->Brightness, ranges.brightness);
    out->color_saturation = percent(settings->ColorSaturation, ranges.color_saturation);
    out->contrast = percent(settings->Contrast, ranges.contrast);
    out->sharpness = percent(settings->Sharpness, ranges.sharpness);
    // The remaining XML of the settings, joined into one heap text that the caller frees; with no
    // such content it is an empty string, not null.
    out->extra = heapCopy(joined(settings->__any), "calloc");
    return out->extra != nullptr ? ONVIF_OK : ONVIF_ERR_MEMORY;
}

int onvif_set_imaging_settings(const char* address, const char* user, const char* password,
                               const onvif_imaging_settings* in, const char* sourceToken) {
    if (!present(address, user, password) || sourceToken == nullptr || in == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    onvif_imaging_ranges ranges;
    onvif_get_imaging_options(address, user, password, sourceToken, &ranges);
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    // The settings hold pointers to these four locals, so they must live until the exchange is
    // done.
    float brightness = fromPercent(in->brightness, ranges.brightness);
    float saturation = fromPercent(in->color_saturation, ranges.color_saturation);
    float contrast = fromPercent(in->contrast, ranges.contrast);
    float sharpness = fromPercent(in->sharpness, ranges.sharpness);
    tt__ImagingSettings20 settings;
    settings.Brightness = &brightness;
    settings.ColorSaturation = &saturation;
    settings.Contrast = &contrast;
    settings.Sharpness = &sharpness;
    _timg__SetImagingSettings request;
    request.VideoSourceToken = sourceToken;
    request.ImagingSettings = &settings;
    _timg__SetImagingSettingsResponse answer;
    if (int rc = exchange(call, soap_call___timg__SetImagingSettings, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    return ONVIF_OK;
}

int onvif_get_vendor_status(const char* address, char* text, size_t size) {
    // Up to 10 characters of status and the terminator are written, so 11 is the smallest size
    // accepted.
    if (address == nullptr || text == nullptr || size <= kVendorStatusLength) {
        return ONVIF_ERR_ARGUMENT;
    }
    // The default device password is a build setting, never a literal here, and never logged.
    const char* password = KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    if (password == nullptr) {
        return ONVIF_ERR_ARGUMENT;
    }
    SoapCall call;
    if (int rc = begin(call, kVendorUser, password); rc != ONVIF_OK) {
        return rc;
    }
    // The header names the imaging service as the destination.
    std::string destination = address;
    // The header exists since begin() and takes only a pointer, so destination must live until the
    // exchange.
    call.get()->header->wsa5__To = &destination[0];
    _timg__GetStatus request;
    request.VideoSourceToken = kVendorSourceToken;
    _timg__GetStatusResponse answer;
    if (int rc = exchange(call, soap_call___timg__GetStatus, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    if (answer.Status == nullptr || answer.Status->FocusStatus20 == nullptr) {
        return ONVIF_ERR_SOAP;
    }
    // Bounded by the fixed status length and not by size; the check at the top made sure that it
    // fits.
    onvif_strlcpy(text, answer.Status->FocusStatus20->MoveStatus.c_str(), kVendorStatusLength + 1);
    return ONVIF_OK;
}
