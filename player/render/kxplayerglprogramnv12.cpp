/*
 * Draws NV12 pictures through two textures, one for luma and one for interleaved chroma.
 * UploadPicture fills both, rescaling first when the picture does not fit the texture size. The
 * GLSL snippets name the samplers that LocateSamplers looks up and BindTextures ties to units 0
 * and 1, so those names and that order must change together.
 */
#include "player/render/kxplayerglprogramnv12.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

extern "C" {
#include <libavutil/pixfmt.h>
}

KXPlayerGLProgramNV12::~KXPlayerGLProgramNV12() {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    // Texture names mean something only in their own context, so deletion waits for a match on the
    // function table. Names still 0 are ignored by glDeleteTextures.
    if (gl != nullptr && current != nullptr && current->functions() == gl) {
        gl->glDeleteTextures(2, textures);
    }
}

int KXPlayerGLProgramNV12::NativePixelFormat(int) const {
    return AV_PIX_FMT_NV12;
}

const char* KXPlayerGLProgramNV12::SamplerDeclarations() const {
    return "uniform sampler2D tex_y;\nuniform sampler2D tex_uv;\n";
}

const char* KXPlayerGLProgramNV12::SamplingCode() const {
    // A luminance-alpha texel puts U in x and V in w; subtracting 0.5 centres both on zero.
    return "yuv.x = texture2D(tex_y, tc0).x;\nyuv.y = texture2D(tex_uv, tc0).x - 0.5;\nyuv.z = "
           "texture2D(tex_uv, tc0).w - 0.5;\n";
}

void KXPlayerGLProgramNV12::LocateSamplers(int32_t program) {
    ProgramRecord& record = programs[static_cast<size_t>(program)];
    record.texY = gl->glGetUniformLocation(record.program, "tex_y");
    record.texUV = gl->glGetUniformLocation(record.program, "tex_uv");
}

void KXPlayerGLProgramNV12::BindTextures(int32_t program) {
    const ProgramRecord& record = programs[static_cast<size_t>(program)];
    const GLint samplers[2] = {record.texY, record.texUV};
    for (int i = 0; i < 2; ++i) {
        gl->glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        gl->glBindTexture(GL_TEXTURE_2D, textures[i]);
        // A location of -1 means the linked program has no such active uniform.
        if (samplers[i] >= 0) {
            gl->glUniform1i(samplers[i], i);
        }
    }
    gl->glActiveTexture(GL_TEXTURE0);
}

void KXPlayerGLProgramNV12::ResetGLState() {
    KXPlayerGLProgram::ResetGLState();
    textures[0] = textures[1] = 0;
}

int KXPlayerGLProgramNV12::UploadPicture(int32_t width, int32_t height, int32_t stride,
                                         const uint8_t* const* planes) {
    if (gl == nullptr || planes == nullptr || planes[0] == nullptr || planes[1] == nullptr) {
        return 0;
    }
    SetPictureSize(width, height, stride);
    const uint8_t* source[3] = {planes[0], planes[1], nullptr};
    // With matching sizes the upload reads the caller's planes directly.
    if (textureWidth != stride || pictureHeight != height) {
        if (ScaleToTextureSize(AV_PIX_FMT_NV12, stride, height, planes, &scaled, source) != 0) {
            return 0;
        }
    }
    gl->glActiveTexture(GL_TEXTURE0);
    UploadPlane(&textures[0], 0, GL_LUMINANCE, textureWidth, pictureHeight, source[0]);
    // Each chroma texel holds two bytes, so textureWidth / 2 texels still cover textureWidth
    // bytes: 640 bytes make 320 UV pairs.
    UploadPlane(&textures[1], 1, GL_LUMINANCE_ALPHA, textureWidth / 2, pictureHeight / 2, source[1],
                GL_NEAREST);
    return 0;
}
