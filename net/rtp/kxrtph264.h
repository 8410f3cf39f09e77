#pragma once

#include "net/rtp/kxrtppacket.h"

struct RtpVideoPayload;

// H.264 (RFC 6184) as our devices send it: single NAL units and FU-A.
extern const RtpVideoPayload kRtpH264Payload;
