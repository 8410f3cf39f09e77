#include "player/render/kxplayerglprogrami420.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

extern "C" {
#include <libavutil/pixfmt.h>
}

KXPlayerGLProgramI420::~KXPlayerGLProgramI420() {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (gl != nullptr && current != nullptr && current->functions() == gl) {
        gl->glDeleteTextures(3, textures);
    }
}

int KXPlayerGLProgramI420::NativePixelFormat() const {
    return AV_PIX_FMT_YUV420P;
}

const char* KXPlayerGLProgramI420::SamplerDeclarations() const {
    return "uniform sampler2D tex_y;\nuniform sampler2D tex_u;\nuniform sampler2D tex_v;\n";
}

const char* KXPlayerGLProgramI420::SamplingCode() const {
    return "yuv.x = texture2D(tex_y, tc0).x;\nyuv.y = texture2D(tex_u, tc0).x - 0.5;\nyuv.z = "
           "texture2D(tex_v, tc0).x - 0.5;\n";
}

void KXPlayerGLProgramI420::LocateSamplers(int32_t program) {
    ProgramRecord& record = programs[static_cast<size_t>(program)];
    record.texY = gl->glGetUniformLocation(record.program, "tex_y");
    record.texU = gl->glGetUniformLocation(record.program, "tex_u");
    record.texV = gl->glGetUniformLocation(record.program, "tex_v");
}

void KXPlayerGLProgramI420::BindTextures(int32_t program) {
    const ProgramRecord& record = programs[static_cast<size_t>(program)];
    const GLint samplers[3] = {record.texY, record.texU, record.texV};
    for (int i = 0; i < 3; ++i) {
        gl->glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        gl->glBindTexture(GL_TEXTURE_2D, textures[i]);
        if (samplers[i] >= 0) {
            gl->glUniform1i(samplers[i], i);
        }
    }
    gl->glActiveTexture(GL_TEXTURE0);
}

void KXPlayerGLProgramI420::ResetGLState() {
    KXPlayerGLProgram::ResetGLState();
    textures[0] = textures[1] = textures[2] = 0;
}

int KXPlayerGLProgramI420::UploadPicture(int32_t width, int32_t height, int32_t stride,
                                         const uint8_t* const* planes) {
    if (gl == nullptr || planes == nullptr || planes[0] == nullptr || planes[1] == nullptr ||
        planes[2] == nullptr) {
        return 0;
    }
    SetPictureSize(width, height, stride);
    const uint8_t* source[3] = {planes[0], planes[1], planes[2]};
    if (textureWidth != stride || pictureHeight != height) {
        if (ScaleToTextureSize(AV_PIX_FMT_YUV420P, stride, height, planes, &scaled, source) != 0) {
            return 0;
        }
    }
    gl->glActiveTexture(GL_TEXTURE0);
    for (int i = 0; i < 3; ++i) {
        const int32_t divisor = i == 0 ? 1 : 2;
        UploadPlane(&textures[i], i, GL_LUMINANCE, textureWidth / divisor, pictureHeight / divisor,
                    source[i]);
    }
    return 0;
}
