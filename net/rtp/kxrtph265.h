#pragma once

#include "net/rtp/kxrtppacket.h"

struct RtpVideoPayload;

// H.265 (RFC 7798) as our devices send it: single NAL units and fragmentation units.
extern const RtpVideoPayload kRtpH265Payload;
