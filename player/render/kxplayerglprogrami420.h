#pragma once

#include "player/render/kxplayerglprogram.h"

// The video program for planar YUV pictures: three luminance textures (Y, U, V), the chroma ones
// half as wide and high for 4:2:0 pictures, and as wide as the luma for 4:2:2 (half as wide) and
// 4:4:4 pictures, so that those keep their chroma.
class KXPlayerGLProgramI420 : public KXPlayerGLProgram {
public:
    KXPlayerGLProgramI420() = default;
    // Deletes the textures when the program's context is current.
    ~KXPlayerGLProgramI420() override;

    // planes: Y, U, V; the chroma rows are stride / 2 bytes long.
    int UploadPicture(int32_t width, int32_t height, int32_t stride,
                      const uint8_t* const* planes) override;

protected:
    int NativePixelFormat(int format) const override;
    int UploadLayout(int32_t width, int32_t height, int32_t stride, const uint8_t* const* planes,
                     int32_t chromaShiftX, int32_t chromaShiftY) override;
    const char* SamplerDeclarations() const override;
    const char* SamplingCode() const override;
    void LocateSamplers(int32_t program) override;
    void BindTextures(int32_t program) override;
    void ResetGLState() override;

private:
    void UploadPlanes(const uint8_t* const* planes, int32_t chromaShiftX, int32_t chromaShiftY);

    GLuint textures[3] = {0, 0, 0};
    std::vector<uint8_t> scaled;
};
