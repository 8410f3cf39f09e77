/*
 * Carries a point from the dewarped view to the fisheye picture and back, by way of a sphere of
 * radius 1/R centred on the origin, with the viewer at (0, 0, 1). Going forward, it finds where
 * the view ray meets the sphere, turns that point by tilt and pan and applies a lens model; going
 * back, it runs the inverse steps in reverse order. The two composed functions return 0 whether or
 * not they wrote a result, so a caller has to preset the output to notice a miss. The disc
 * functions stand apart and correct only x.
 */
#include "player/render/kxfisheyepointmap.h"

#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoOverPi = 0.636619772365513f;
constexpr float kNearAxis = 1e-7f;

// True when the view is fitted by its width.
bool fitsByWidth(int fit, float width, float height) {
    return fit == 1 || (fit == 0 && width >= height);
}

}  // namespace

int kx_fisheye_view_to_sphere(float u, float v, float* sphere, float zoomTimesRadius,
                              float radiusFactor, float width, int fit, float height) {
    const float zoom = zoomTimesRadius / radiusFactor;
    float h = (u - 0.5f) * zoom;
    float l = (v - 0.5f) * zoom;
    if (fitsByWidth(fit, width, height)) {
        l *= width;
        h *= width / height;
    } else {
        l *= height;
    }
    const float t = h * h + l * l + 1;
    // The ray (0, 0, 1) + q * (h, l, -1) meets the sphere where t * q^2 - 2 * q + 1 - 1/R^2 = 0;
    // this is a quarter of that equation's discriminant. A negative value means a miss, which
    // needs R above 1.
    float q = 1 - (1 - 1 / (radiusFactor * radiusFactor)) * t;
    if (q < 0) {
        return 0;
    }
    // The plus sign takes the far crossing. With R = 1 the view's centre has t = 1, so q = 2 and
    // the point is (0, 0, -1).
    q = (std::sqrt(q) + 1) / t;
    sphere[0] = h * q;
    sphere[1] = l * q;
    sphere[2] = 1 - q;
    return 1;
}

int kx_fisheye_sphere_to_view(const float* sphere, float* view, float zoomTimesRadius,
                              float radiusFactor, float width, int fit, float height) {
    const float zoom = zoomTimesRadius / radiusFactor;
    // view_to_sphere sets z to 1 - q, so d is that q again and dividing by it gives back h and l.
    // A zero d is a point level with the viewer, which has no place on the plane; view then stays
    // unwritten.
    const float d = 1 - sphere[2];
    if (d == 0) {
        return 0;
    }
    const float p = sphere[0] / d;
    const float q = sphere[1] / d;
    if (fitsByWidth(fit, width, height)) {
        view[0] = height * p / (zoom * width) + 0.5f;
        view[1] = q / (zoom * width) + 0.5f;
    } else {
        view[0] = p / zoom + 0.5f;
        view[1] = q / (zoom * height) + 0.5f;
    }
    return 0;
}

int kx_fisheye_rotate(float tilt, float pan, const float* in, float* out, int rotateAboutY) {
    const float ct = std::cos(tilt), st = std::sin(tilt);
    const float cp = std::cos(pan), sp = std::sin(pan);
    // Results go through locals, so in and out may be the same array.
    const float x = in[0];
    const float y1 = ct * in[1] - st * in[2];
    const float z1 = st * in[1] + ct * in[2];
    if (rotateAboutY) {
        out[0] = cp * x - sp * z1;
        out[1] = y1;
        out[2] = sp * x + cp * z1;
    } else {
        out[0] = cp * x - sp * y1;
        out[1] = sp * x + cp * y1;
        out[2] = z1;
    }
    return 0;
}

int kx_fisheye_unrotate(float tilt, float pan, const float* in, float* out, int rotateAboutY) {
    // The transposed rotations: no division, so a zero sine or cosine needs no special case.
    const float ct = std::cos(tilt), st = std::sin(tilt);
    const float cp = std::cos(pan), sp = std::sin(pan);
    float x, y1, z1;
    if (rotateAboutY) {
        x = cp * in[0] + sp * in[2];
        y1 = in[1];
        z1 = -sp * in[0] + cp * in[2];
    } else {
        x = cp * in[0] + sp * in[1];
        y1 = -sp * in[0] + cp * in[1];
        z1 = in[2];
    }
    out[0] = x;
    out[1] = ct * y1 + st * z1;
    out[2] = -st * y1 + ct * z1;
    return 0;
}

int kx_fisheye_sphere_to_image(const float* sphere, float* image, int type, float radiusFactor) {
    static const float kCentreFactor[5] = {0.70710678f, kTwoOverPi, 1.0f, 0.5f, 0.5f};
    if (type < 0 || type > 4) {
        return 0;
    }
    const float x = sphere[0], y = sphere[1];
    // The sign of z is not looked at here, so view_to_image tests it before calling.
    const float s = std::sqrt(x * x + y * y);
    // Dividing by s breaks down near the axis, so the lens curve's slope at zero is used: for type
    // 0, sqrt(2) * sin(theta / 2) is close to 0.7071 * theta.
    if (s < kNearAxis) {
        image[0] = x * kCentreFactor[type];
        image[1] = y * kCentreFactor[type];
        return 0;
    }
    // A point just outside the sphere's rim in single precision stays on the rim.
    const float theta = std::asin(std::fmin(1.0f, s * radiusFactor));
    // Each model reaches r = 1 at theta = pi / 2, the rim; the blend gives 0.7 + 0.3.
    float r = 0;
    switch (type) {
        case 0:
            r = std::sqrt(2.0f) * std::sin(theta / 2);
            break;
        case 1:
            r = theta * kTwoOverPi;
            break;
        case 2:
            r = std::sin(theta);
            break;
        case 3:
            r = std::tan(theta / 2);
            break;
        default:
            r = 0.7f * std::tan(theta / 2) + 0.3f * theta * kTwoOverPi;
            break;
    }
    image[0] = x * r / s;
    image[1] = y * r / s;
    return 0;
}

int kx_fisheye_image_to_sphere(float* sphere, const float* image, int inverseType,
                               float radiusFactor) {
    static const float kInverseCentreFactor[5] = {1 / kTwoOverPi, 1.41421356f, 1.0f, 2.0f, 2.0f};
    const float px = image[0], py = image[1];
    const float rho = std::sqrt(px * px + py * py);
    float x = 0, y = 0;
    if (rho < kNearAxis) {
        const float factor =
            inverseType >= 0 && inverseType <= 4 ? kInverseCentreFactor[inverseType] : 0.0f;
        x = px * factor / radiusFactor;
        y = py * factor / radiusFactor;
    } else {
        float g = 0;
        switch (inverseType) {
            case 0:
                g = std::sin(rho * kPi / 2);
                break;
            case 1: {
                const float u = rho / std::sqrt(2.0f);
                // Beyond the equisolid model's reach the root would be of a negative number.
                if (u > 1) {
                    return -1;
                }
                // u is sin(theta / 2), so the double-angle formula gives sin(theta). For rho = 1,
                // u is 0.7071 and g is 1.
                g = 2 * u * std::sqrt(1 - u * u);
                break;
            }
            case 2:
                g = rho;
                break;
            default:
                g = 0;
                break;
        }
        g /= radiusFactor;
        x = px * g / rho;
        y = py * g / rho;
    }
    // Scaled to a unit sphere. The test keeps the root below real: in model 2 a rho of 1.1 gives
    // 1.21 and is refused.
    const float X = x * radiusFactor, Y = y * radiusFactor;
    if (X * X + Y * Y > 1) {
        return -1;
    }
    sphere[0] = x;
    sphere[1] = y;
    sphere[2] = -std::sqrt(1 - X * X - Y * Y) / radiusFactor;
    return 0;
}

int kx_fisheye_view_to_image(float u, float v, float* image, int type, float tilt, float pan,
                             int rotateAboutY, float zoom, float radiusFactor, float width, int fit,
                             float height) {
    float sphere[3], turned[3];
    // view_to_sphere divides by radiusFactor, so zoom is multiplied by it first.
    if (!kx_fisheye_view_to_sphere(u, v, sphere, zoom * radiusFactor, radiusFactor, width, fit,
                                   height)) {
        return 0;
    }
    kx_fisheye_rotate(tilt, pan, sphere, turned, rotateAboutY);
    if (turned[2] < 0) {
        kx_fisheye_sphere_to_image(turned, image, type, radiusFactor);
    }
    return 0;
}

int kx_fisheye_image_to_view(const float* image, float* view, int type, float tilt, float pan,
                             int rotateAboutY, float zoom, float radiusFactor, float width, int fit,
                             float height) {
    float sphere[3], turned[3];
    // type is read in the inverse numbering here: a caller that went forward with lens type 1
    // passes 0 to come back.
    if (kx_fisheye_image_to_sphere(sphere, image, type, radiusFactor) != 0) {
        return 0;
    }
    kx_fisheye_unrotate(tilt, pan, sphere, turned, rotateAboutY);
    kx_fisheye_sphere_to_view(turned, view, zoom * radiusFactor, radiusFactor, width, fit, height);
    return 0;
}

namespace {

// 2 * sqrt(0.25 - e^2), the disc's width at the row, or 0 where it has none.
float discWidth(float y, float factor) {
    // With factor 1, y = 0.2 gives e = -0.3, a square of 0.16 and a width of 0.8.
    const float e = factor * (y - 0.5f);
    const float square = 0.25f - e * e;
    return square > 0 ? 2 * std::sqrt(square) : 0.0f;
}

float clampUnit(float value) {
    return std::fmin(1.0f, std::fmax(0.0f, value));
}

}  // namespace

int kx_fisheye_disc_forward(const float* in, float factor, int mode, float* out) {
    out[0] = in[0];
    out[1] = in[1];
    if (mode != 4) {
        return 0;
    }
    // The row is squeezed about its middle: at width 0.8, x = 1 moves to 0.9, and the inverse
    // takes it back to 1.
    out[0] = clampUnit(discWidth(in[1], factor) * (in[0] - 0.5f) + 0.5f);
    return 0;
}

int kx_fisheye_disc_inverse(const float* in, float factor, int mode, float* out) {
    out[0] = in[0];
    out[1] = in[1];
    if (mode != 4) {
        return 0;
    }
    const float w = discWidth(in[1], factor);
    if (w == 0) {
        // out already holds the unchanged input point here.
        return -1;
    }
    out[0] = clampUnit((in[0] - 0.5f) / w + 0.5f);
    return 0;
}
