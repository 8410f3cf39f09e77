#pragma once

#include "player/render/kxplayerglprogram.h"

// The video program for NV12 pictures: a luminance texture (Y) and a luminance-alpha texture of
// interleaved U and V, half as wide and high.
class KXPlayerGLProgramNV12 : public KXPlayerGLProgram {
public:
    KXPlayerGLProgramNV12() = default;
    // Deletes the textures when the program's context is current.
    ~KXPlayerGLProgramNV12() override;

    // planes: Y, then the interleaved UV plane, both of `stride` bytes a row.
    int UploadPicture(int32_t width, int32_t height, int32_t stride,
                      const uint8_t* const* planes) override;

protected:
    int NativePixelFormat(int format) const override;
    const char* SamplerDeclarations() const override;
    const char* SamplingCode() const override;
    void LocateSamplers(int32_t program) override;
    void BindTextures(int32_t program) override;
    void ResetGLState() override;

private:
    GLuint textures[2] = {0, 0};
    std::vector<uint8_t> scaled;
};
