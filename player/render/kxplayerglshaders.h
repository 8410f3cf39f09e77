#pragma once

#include <cstdint>
#include <string>

// The GLSL texts of the video program: the vertex shader, the fragment shader's fixed pieces, the
// fisheye mapping functions and the table that says which of them each display mode compiles.
// Each mode compiles only the functions its call line needs.

// The display option of a program (copied whole into it).
struct KXPlayerGLDisplayOption {
    int32_t flipVertical;
    int32_t flipHorizontal;
    int32_t dewarpEnabled;
    int32_t displayMode;
    float k[4];
    float center1[2];
    float focal1[2];
    float center2[2];
    float focal2[2];
};

// The first lines of every shader: desktop OpenGL 2.0 or OpenGL ES 2.0.
const char* KXPlayerGLShaderVersionLine(int desktop);

// The vertex shader, after the version line.
extern const char kKXPlayerGLVertexBody[];

// The names of the mapping functions a fragment shader can hold, in the order they are placed.
enum KXPlayerGLShaderFunction : uint32_t {
    KX_GL_FN_DEWARP = 1u << 0,
    KX_GL_FN_PRECISION = 1u << 1,  // fishEyePrecisionCorrection
    KX_GL_FN_WINPLANE_A = 1u << 2,
    KX_GL_FN_WINPLANE_B = 1u << 3,
    KX_GL_FN_FISHEYE_FULL = 1u << 4,
    KX_GL_FN_FISHEYE_HALF_0 = 1u << 5,
    KX_GL_FN_FISHEYE_HALF_1 = 1u << 6,
    KX_GL_FN_FISHEYE_LENS = 1u << 7,
    KX_GL_FN_CYLINDER = 1u << 8,
    KX_GL_FN_LONGITUDE = 1u << 9,
    KX_GL_FN_LATITUDE = 1u << 10,
};

// The functions (a KXPlayerGLShaderFunction mask, the dewarp function aside) that the fragment
// shader of `program` compiles in `mode`; values outside 1..9 draw the plain picture.
uint32_t KXPlayerGLShaderFunctions(int32_t mode, int32_t program);

// The dewarp function printed with the option's numbers in the C locale. Under desktop GLSL 1.10,
// which has no precision qualifiers, the mediump qualifiers are left out.
std::string KXPlayerGLDewarpFunction(const KXPlayerGLDisplayOption& option, int desktop);

// The whole fragment shader of `program` for the option; samplerDeclarations and samplingCode
// come from the picture format's program.
std::string KXPlayerGLBuildFragmentShader(const KXPlayerGLDisplayOption& option, int32_t program,
                                          int desktop, const char* samplerDeclarations,
                                          const char* samplingCode);
