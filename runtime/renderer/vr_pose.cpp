// Pose maths for head-mounted views. The headset's axes are y up, z backward; the game's are y down,
// z forward, so both frames meet through S = diag(1, -1, -1).
#include "psx/vr_pose.h"

#include <cmath>
#include <cstring>

namespace {

using Mat3 = double[3][3];

constexpr double kS[3] = {1.0, -1.0, -1.0};  // diagonal of S
constexpr double kMaxUnits = 65536.0;
constexpr double kMaxTranslation = 65536.0;
constexpr double kMaxAngle = 1.56;    // radians; tangents beyond it blow up
constexpr double kMinTanSpan = 0.05;  // narrowest accepted field of view, in tangent units
// Keeps 16.16 values inside int32: 32767 * 65536 = 2147418112, just below the limit of 2147483647.
constexpr double kMaxProjection = 32767.0;

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool units_ok(double s) { return std::isfinite(s) && s >= 1.0 && s <= kMaxUnits; }

// out = S * (Aᵀ * B) * S
void conjugated_relative(const Mat3 a, const Mat3 b, Mat3 out)
{
    // For rotations the transpose is the inverse, so this is B as seen from A. The two signs
    // cancel except where x is paired with y or z, so just those four elements change sign.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += a[k][i] * b[k][j];
            out[i][j] = kS[i] * sum * kS[j];
        }
}

// out = S * Aᵀ * d * s
void to_game(const Mat3 a, const double d[3], double s, double out[3])
{
    // Reading a[k][i] applies the transpose without building it. With A the identity, d = (0, 0,
    // -1) and s = 100, one metre ahead of the headset becomes z = +100 in game units.
    for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
            sum += a[k][i] * d[k];
        out[i] = kS[i] * sum * s;
    }
}

bool translation_ok(const double t[3])
{
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(t[i]) || std::fabs(t[i]) > kMaxTranslation)
            return false;
    return true;
}

int32_t fixed_16_16(double v) { return int32_t(std::lround(v * 65536.0)); }

}  // namespace

// Takes the quaternion as x, y, z, w and writes the rotation in row order. On failure it returns 0
// and leaves out untouched.
extern "C" int matrix(const double q[4], double out[3][3])
{
    if (!q || !out)
        return 0;
    double n2 = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(q[i]))
            return 0;
        n2 += q[i] * q[i];
    }
    // Accepts lengths from about 0.71 to 1.22 and normalises them below; a zero quaternion stops
    // here, before the division. A sum that overflowed to infinity fails the upper bound.
    if (!(n2 >= 0.5 && n2 <= 1.5))
        return 0;
    const double n = std::sqrt(n2);
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    const double m[3][3] = {
        {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z), 2.0 * (x * z + w * y)},
        {2.0 * (x * y + w * z), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x)},
        {2.0 * (x * z - w * y), 2.0 * (y * z + w * x), 1.0 - 2.0 * (x * x + y * y)},
    };
    std::memcpy(out, m, sizeof m);
    return 1;
}

// Builds the transform from the origin's frame into the eye's, which is why the eye is the first
// argument to both helpers and the offset runs from eye to origin. The record is filled locally
// and copied at the end, so a failure leaves out unchanged.
extern "C" int vr_pose_to_view(const double eye_q[4], const double eye_p[3], const double origin_q[4],
                               const double origin_p[3], const double fov[4], double units_per_m, int32_t width,
                               int32_t height, RenderPoseRecord* out)
{
    Mat3 a, b;
    if (!out || !eye_p || !origin_p || !fov || !matrix(eye_q, a) || !matrix(origin_q, b))
        return 0;
    if (height > 512 || width > 1024 || width <= 0 || height <= 0 || !units_ok(units_per_m))
        return 0;
    if (!finite3(eye_p) || !finite3(origin_p))
        return 0;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= kMaxAngle)
            return 0;
    // The angles come as left, right, up, down in radians. Left and down are negative in a
    // symmetric view, so both spans below come out positive.
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    if (!(tr - tl > kMinTanSpan && tu - td > kMinTanSpan))
        return 0;

    RenderPoseRecord rec{};
    Mat3 m;
    conjugated_relative(a, b, m);
    // Rotation elements are stored with 4096 as 1.0, so an identity rotation has 4096 on its
    // diagonal.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rec.R[i][j] = int32_t(std::lround(4096.0 * m[i][j]));

    const double d[3] = {origin_p[0] - eye_p[0], origin_p[1] - eye_p[1], origin_p[2] - eye_p[2]};
    double t[3];
    to_game(a, d, units_per_m, t);
    if (!translation_ok(t))
        return 0;
    for (int i = 0; i < 3; ++i)
        rec.T[i] = int32_t(std::lround(t[i]));

    // The offsets say how far the optical axis lies from the image centre. With width 320 and
    // tangents -1 and 0.6, fx = 320 / 1.6 = 200 and the x offset is 200 - 160 = 40; with -1 and 1
    // it is 0.
    const double fx = width / (tr - tl), fy = height / (tu - td);
    const double proj[4] = {fx, fy, -tl * fx - width / 2.0, tu * fy - height / 2.0};
    for (double v : proj)
        if (!std::isfinite(v) || std::fabs(v) > kMaxProjection)
            return 0;
    rec.focal_x = fixed_16_16(proj[0]);
    rec.focal_y = fixed_16_16(proj[1]);
    rec.offset_x = fixed_16_16(proj[2]);
    rec.offset_y = fixed_16_16(proj[3]);
    rec.struct_size = sizeof(RenderPoseRecord);
    rec.projection = 1;
    *out = rec;
    return 1;
}

// Goes the other way from vr_pose_to_view: it places the pose in the origin's frame, so the origin
// comes first in both helpers and the offset runs from origin to pose. Results stay in double,
// without rounding, and both outputs are written after the last check.
extern "C" int vr_pose_to_transform(const double pose_q[4], const double pose_p[3], const double origin_q[4],
                                    const double origin_p[3], double units_per_m, double rotation[3][3],
                                    double translation[3])
{
    Mat3 a, b;
    if (!rotation || !translation || !pose_p || !origin_p || !matrix(pose_q, a) || !matrix(origin_q, b))
        return 0;
    if (!units_ok(units_per_m) || !finite3(pose_p) || !finite3(origin_p))
        return 0;
    const double d[3] = {pose_p[0] - origin_p[0], pose_p[1] - origin_p[1], pose_p[2] - origin_p[2]};
    double t[3];
    to_game(b, d, units_per_m, t);
    if (!translation_ok(t))
        return 0;
    Mat3 m;
    conjugated_relative(b, a, m);
    std::memcpy(rotation, m, sizeof m);
    std::memcpy(translation, t, sizeof t);
    return 1;
}
