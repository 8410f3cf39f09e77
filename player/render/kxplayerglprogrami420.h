#pragma once

#include "player/render/kxplayerglprogram.h"

// The video program for planar YUV 4:2:0 pictures: three luminance textures (Y, U, V), the
// chroma ones half as wide and high.
class KXPlayerGLProgramI420 : public KXPlayerGLProgram {
public:
    KXPlayerGLProgramI420() = default;
    // Deletes the textures when the program's context is current.
    ~KXPlayerGLProgramI420() override;

    // planes: Y, U, V; the chroma rows are stride / 2 bytes long.
    int UploadPicture(int32_t width, int32_t height, int32_t stride,
                      const uint8_t* const* planes) override;

protected:
    int NativePixelFormat() const override;
    const char* SamplerDeclarations() const override;
    const char* SamplingCode() const override;
    void LocateSamplers(int32_t program) override;
    void BindTextures(int32_t program) override;
    void ResetGLState() override;

private:
    GLuint textures[3] = {0, 0, 0};
    std::vector<uint8_t> scaled;
};
