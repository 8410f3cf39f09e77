#pragma once

#include <cstdint>
#include <memory>

#include "net/rtsp/kxrtspreceiver.h"

class RTPEXECUTOR;

// The client's receiver over the RTP receive session: interleaved packets go through
// AttachRtp/AttachRtcp and ProcessInterleaved on the client's thread; over UDP the session is
// polled by the executor's thread from Start to Stop. Without an executor of the owner's, a
// UDP receiver runs one of its own and stops and joins it when it goes.
std::unique_ptr<KXRtspReceiver> MakeRtspSessionReceiver(RTPEXECUTOR* executor, int32_t overTcp,
                                                        int32_t mask);
