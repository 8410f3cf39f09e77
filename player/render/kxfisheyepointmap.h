#pragma once

// Maps single points between a fisheye picture and a dewarped window-plane view, with the same
// geometry as the window-plane shader: a viewer inside a sphere of radius 1/R looks through a view
// plane; the view ray is turned by a tilt and a pan; its direction is then mapped to the picture
// by a lens model. All functions are stateless and work in single precision; nothing in the
// client calls them yet (markers and hit tests over a dewarped view are their use).
//
// Coordinates: view points in [0, 1] x [0, 1] with (0.5, 0.5) at the centre; picture points
// relative to the lens centre in units of the lens radius; sphere points (x, y, z) with z < 0 in
// front of the viewer.
//
// Lens types of the forward direction (sphere -> picture), r(theta):
//   0 equisolid      sqrt(2) * sin(theta / 2)
//   1 equidistant    theta * 2 / pi
//   2 orthographic   sin(theta)
//   3 stereographic  tan(theta / 2)
//   4 blend          0.7 * tan(theta / 2) + 0.3 * theta * 2 / pi
// These numbers are not the shader's projection modes (there 0 is equidistant, 1 stereographic,
// 2 orthographic, 3 equisolid and 4 a blend of equidistant and stereographic with its own
// weights). The inverse direction (picture -> sphere) numbers its models differently again:
//   0 undoes the equidistant model, 1 the equisolid one, 2 the orthographic one; 3 and 4 have no
//   inverse and map every point to the axis.
// Both numberings are kept as they are; a caller pairs them (forward 1 with inverse 0, forward 0
// with inverse 1, 2 with 2).
//
// Fit mode: 0 fits by the width when W >= H, else by the height; 1 always by the width; any other
// value always by the height.

// The picture point is written only when the view ray meets the sphere and points forward. 0.
int kx_fisheye_view_to_image(float u, float v, float* image, int type, float tilt, float pan,
                             int rotateAboutY, float zoom, float radiusFactor, float width, int fit,
                             float height);
// The view point is written when the picture point lies inside the lens circle. 0.
int kx_fisheye_image_to_view(const float* image, float* view, int type, float tilt, float pan,
                             int rotateAboutY, float zoom, float radiusFactor, float width, int fit,
                             float height);
// 1 and the sphere point, or 0 when the ray misses the sphere.
int kx_fisheye_view_to_sphere(float u, float v, float* sphere, float zoomTimesRadius,
                              float radiusFactor, float width, int fit, float height);
// 0.
int kx_fisheye_sphere_to_view(const float* sphere, float* view, float zoomTimesRadius,
                              float radiusFactor, float width, int fit, float height);
// The picture point before normalisation; nothing is written for an unknown type. 0.
int kx_fisheye_sphere_to_image(const float* sphere, float* image, int type, float radiusFactor);
// 0, or -1 when the point lies outside the lens circle.
int kx_fisheye_image_to_sphere(float* sphere, const float* image, int inverseType,
                               float radiusFactor);
// Turns about x by the tilt, then about y (rotateAboutY set) or z by the pan; unrotate undoes it.
int kx_fisheye_rotate(float tilt, float pan, const float* in, float* out, int rotateAboutY);
int kx_fisheye_unrotate(float tilt, float pan, const float* in, float* out, int rotateAboutY);
// The disc correction of mode 4 (other modes copy the point); x is clamped to [0, 1]. 0; the
// inverse gives -1 where the disc has no width.
int kx_fisheye_disc_forward(const float* in, float factor, int mode, float* out);
int kx_fisheye_disc_inverse(const float* in, float factor, int mode, float* out);
