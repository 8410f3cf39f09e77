#pragma once

#include <cstdint>

// Receives the microphone's sound from a capture object (KXDirectSoundIn), one whole chunk per
// call, on the capture thread. The data is valid only during the call: keep a copy.
class KXDirectSoundInData {
public:
    virtual ~KXDirectSoundInData() = default;
    virtual void OnAudioData(const uint8_t* data, uint32_t bytes) = 0;
};
