/*
 * Puts planar YUV pictures into three luminance textures and gives the base class the shader text
 * and bindings that read them. NativePixelFormat picks the layout; 4:2:0 pictures then go through
 * UploadPicture, which can scale them down, while 4:2:2 and 4:4:4 go through UploadLayout at full
 * size. Both store the picture size first and end in UploadPlanes, whose textures BindTextures
 * attaches to units 0 to 2.
 */
#include "player/render/kxplayerglprogrami420.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

// Qt keeps one functions object per context, so equality with gl shows that the names belong to
// the current context; in another context the same numbers could denote other textures.
KXPlayerGLProgramI420::~KXPlayerGLProgramI420() {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (gl != nullptr && current != nullptr && current->functions() == gl) {
        gl->glDeleteTextures(3, textures);
    }
}

int KXPlayerGLProgramI420::NativePixelFormat(int format) const {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    // 4:4:0 has width shift 0 and height shift 1 and falls back to 4:2:0 here, so a width shift of
    // 0 below also implies a height shift of 0, which is 4:4:4.
    if (d == nullptr || d->nb_components < 3 || (d->flags & AV_PIX_FMT_FLAG_RGB) != 0 ||
        d->log2_chroma_h > d->log2_chroma_w) {
        return AV_PIX_FMT_YUV420P;
    }
    if (d->log2_chroma_w == 0) {
        return AV_PIX_FMT_YUV444P;
    }
    // 10-bit 4:2:2 (shifts 1 and 0) gives YUV422P; 4:1:1 (shifts 2 and 0) gives YUV420P.
    return d->log2_chroma_w == 1 && d->log2_chroma_h == 0 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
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
        // The location is -1 when the linked shader has no such sampler. glUniform1i writes to the
        // program in use, so this record's program must be current.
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
    // SetPictureSize may have stored a smaller size than the one passed in; the planes are then
    // scaled into the member buffer, and source points there until the upload is done.
    if (textureWidth != stride || pictureHeight != height) {
        if (ScaleToTextureSize(AV_PIX_FMT_YUV420P, stride, height, planes, &scaled, source) != 0) {
            return 0;
        }
    }
    UploadPlanes(source, 1, 1);
    return 0;
}

int KXPlayerGLProgramI420::UploadLayout(int32_t width, int32_t height, int32_t stride,
                                        const uint8_t* const* planes, int32_t chromaShiftX,
                                        int32_t chromaShiftY) {
    if (chromaShiftX == 1 && chromaShiftY == 1) {
        return UploadPicture(width, height, stride, planes);
    }
    if (gl == nullptr || planes == nullptr || planes[0] == nullptr || planes[1] == nullptr ||
        planes[2] == nullptr) {
        return 0;
    }
    // UploadFrame gives other layouts only when they fit a texture unhalved.
    SetPictureSize(width, height, stride);
    if (textureWidth != stride || pictureHeight != height) {
        return 0;
    }
    UploadPlanes(planes, chromaShiftX, chromaShiftY);
    return 0;
}

void KXPlayerGLProgramI420::UploadPlanes(const uint8_t* const* planes, int32_t chromaShiftX,
                                         int32_t chromaShiftY) {
    gl->glActiveTexture(GL_TEXTURE0);
    UploadPlane(&textures[0], 0, GL_LUMINANCE, textureWidth, pictureHeight, planes[0]);
    const GLint chromaFilter = chromaShiftX == 0 && chromaShiftY == 0 ? GL_LINEAR : GL_NEAREST;
    for (int i = 1; i < 3; ++i) {
        // With a stride of 1920 and 1080 rows, each chroma texture is 960x540 for 4:2:0, 960x1080
        // for 4:2:2 and 1920x1080 for 4:4:4.
        UploadPlane(&textures[i], i, GL_LUMINANCE, textureWidth >> chromaShiftX,
                    pictureHeight >> chromaShiftY, planes[i], chromaFilter);
    }
}
