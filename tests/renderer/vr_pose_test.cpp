// Pose maths from headset tracking space to the game's camera: quaternion matrices, the render view
// of an eye in fixed point, and a tracked pose in game coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "psx/gte_projection.h"
#include "psx/vr_pose.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kIdentityQ[4] = {0, 0, 0, 1};
const double kZero[3] = {0, 0, 0};
const double kPi = std::acos(-1.0);
const double kFov90[4] = {-std::atan(1.0), std::atan(1.0), std::atan(1.0), -std::atan(1.0)};

// Rotation by angle about the headset's y axis (up).
void yaw(double angle, double q[4])
{
    q[0] = 0;
    q[1] = std::sin(angle / 2);
    q[2] = 0;
    q[3] = std::cos(angle / 2);
}

// The render view record lines up with the GTE's render pose it is handed to.
static_assert(sizeof(RenderPoseRecord) == sizeof(GteRenderPose));
static_assert(offsetof(RenderPoseRecord, R) == offsetof(GteRenderPose, m00));
static_assert(offsetof(RenderPoseRecord, T) == offsetof(GteRenderPose, view_x));
static_assert(offsetof(RenderPoseRecord, projection) == offsetof(GteRenderPose, proj_override));
static_assert(offsetof(RenderPoseRecord, proj_divisor) == offsetof(GteRenderPose, proj_divisor));
static_assert(offsetof(RenderPoseRecord, offset_y) == offsetof(GteRenderPose, offset_y));

TEST(VrMatrix, NormalisesNearUnitQuaternionsAndRefusesTheRest)
{
    struct Case {
        double q[4];
        int ok;
    };
    const Case cases[] = {
        {{0, 0, 0, 1}, 1},    {{0, 0, 0, 1.2}, 1},    {{0, 0, 0, -1}, 1},           {{0, 0, 0, 0.5}, 0},
        {{0, 0, 0, 1.23}, 0}, {{kNaN, 0, 0, 1}, 0},   {{0, 0, 0, HUGE_VAL}, 0},    {{0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        double m[3][3];
        std::memset(m, 0x7F, sizeof m);
        double before[3][3];
        std::memcpy(before, m, sizeof m);
        ASSERT_EQ(matrix(c.q, m), c.ok) << c.q[3];
        if (!c.ok) {
            EXPECT_EQ(std::memcmp(m, before, sizeof m), 0) << "a refusal writes nothing";
            continue;
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(m[i][j], i == j ? 1.0 : 0.0, 1e-15) << c.q[3] << " " << i << j;
    }

    // A quarter turn about y takes x to -z and z to x; the scale of the quaternion does not matter.
    double q[4];
    yaw(kPi / 2, q);
    for (double& v : q)
        v *= 1.1;
    double m[3][3];
    ASSERT_EQ(matrix(q, m), 1);
    const double want[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m[i][j], want[i][j], 1e-12) << i << j;
}

TEST(VrPoseToView, IdentityEyeAtTheOriginGivesTheCentredProjection)
{
    RenderPoseRecord r;
    std::memset(&r, 0xAB, sizeof r);
    ASSERT_EQ(vr_pose_to_view(kIdentityQ, kZero, kIdentityQ, kZero, kFov90, 1000.0, 320, 240, &r), 1);
    EXPECT_EQ(r.struct_size, 76u);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(r.R[i][j], i == j ? 4096 : 0);
        EXPECT_EQ(r.T[i], 0);
    }
    EXPECT_EQ(r.projection, 1u);
    EXPECT_EQ(r.proj_divisor, 0u);
    EXPECT_EQ(r.focal_x, 10485760);
    EXPECT_EQ(r.focal_y, 7864320);
    EXPECT_EQ(r.offset_x, 0);
    EXPECT_EQ(r.offset_y, 0);
}

TEST(VrPoseToView, TranslationIsTheOriginSeenFromTheEyeInGameUnits)
{
    struct Case {
        double eye[3];
        double units;
        int32_t t[3];
    };
    const Case cases[] = {
        {{0, 0, 2}, 100, {0, 0, 200}},    // 2 m behind the origin: the origin lies 200 units ahead
        {{0, 1, 0}, 100, {0, 100, 0}},    // 1 m above it: the origin is below, and the game's y points down
        {{-2.5, 0, 0}, 1, {3, 0, 0}},     // halves round away from zero
        {{2.5, 0, 0}, 1, {-3, 0, 0}},
        {{0, 0, -655.35}, 100, {0, 0, -65535}},
    };
    for (const Case& c : cases) {
        RenderPoseRecord r{};
        ASSERT_EQ(vr_pose_to_view(kIdentityQ, c.eye, kIdentityQ, kZero, kFov90, c.units, 320, 240, &r), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.T[i], c.t[i]) << c.eye[0] << "," << c.eye[1] << "," << c.eye[2] << " [" << i << "]";
    }

    // The eye 1 m along world x, turned a quarter about up so that it looks along world -x: the
    // origin lies 100 units straight ahead, and the view turns the scene the other way.
    double q[4];
    yaw(kPi / 2, q);
    const double eye[3] = {1, 0, 0};
    RenderPoseRecord r{};
    ASSERT_EQ(vr_pose_to_view(q, eye, kIdentityQ, kZero, kFov90, 100, 320, 240, &r), 1);
    EXPECT_EQ(r.T[0], 0);
    EXPECT_EQ(r.T[1], 0);
    EXPECT_EQ(r.T[2], 100);
    const int32_t want[3][3] = {{0, 0, 4096}, {0, 4096, 0}, {-4096, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(r.R[i][j], want[i][j]) << i << j;
}

TEST(VrPoseToView, AsymmetricFieldOfViewMovesTheCentreInSixteenSixteen)
{
    // Tangents left -0.5, right 1.5, up 1, down -0.25 on 400 x 200.
    const double fov[4] = {std::atan(-0.5), std::atan(1.5), std::atan(1.0), std::atan(-0.25)};
    RenderPoseRecord r{};
    ASSERT_EQ(vr_pose_to_view(kIdentityQ, kZero, kIdentityQ, kZero, fov, 1, 400, 200, &r), 1);
    EXPECT_EQ(r.focal_x, 200 * 65536);          // 400 / 2
    EXPECT_EQ(r.focal_y, 160 * 65536);          // 200 / 1.25
    EXPECT_EQ(r.offset_x, -100 * 65536);        // 0.5 * 200 - 200
    EXPECT_EQ(r.offset_y, 60 * 65536);          // 1 * 160 - 100
}

TEST(VrPoseToView, RefusesBadInputAndLeavesTheRecordAlone)
{
    struct Input {
        double eye_q[4] = {0, 0, 0, 1};
        double eye_p[3] = {0, 0, 0};
        double origin_q[4] = {0, 0, 0, 1};
        double origin_p[3] = {0, 0, 0};
        double fov[4] = {-0.7, 0.7, 0.6, -0.6};
        double units = 100;
        int32_t w = 320, h = 240;
    };
    struct Case {
        const char* what;
        void (*change)(Input&);
    };
    const Case cases[] = {
        {"eye quaternion NaN", [](Input& in) { in.eye_q[1] = kNaN; }},
        {"origin quaternion too short", [](Input& in) { in.origin_q[3] = 0.5; }},
        {"eye position NaN", [](Input& in) { in.eye_p[0] = kNaN; }},
        {"origin position inf", [](Input& in) { in.origin_p[2] = HUGE_VAL; }},
        {"angle NaN", [](Input& in) { in.fov[2] = kNaN; }},
        {"angle 1.56", [](Input& in) { in.fov[1] = 1.56; }},
        {"angle -1.56", [](Input& in) { in.fov[3] = -1.56; }},
        {"field too narrow", [](Input& in) { in.fov[0] = 0.0, in.fov[1] = 0.04; }},
        {"field inverted", [](Input& in) { in.fov[2] = -0.6, in.fov[3] = 0.6; }},
        {"width 1025", [](Input& in) { in.w = 1025; }},
        {"height 513", [](Input& in) { in.h = 513; }},
        {"width 0", [](Input& in) { in.w = 0; }},
        {"height -1", [](Input& in) { in.h = -1; }},
        {"units 0.5", [](Input& in) { in.units = 0.5; }},
        {"units 65537", [](Input& in) { in.units = 65537; }},
        {"units NaN", [](Input& in) { in.units = kNaN; }},
        {"origin 700 m away", [](Input& in) { in.origin_p[0] = 700; }},
        {"centre offset above 32767", [](Input& in) { in.fov[0] = -1.47, in.fov[1] = -1.4694; }},
    };
    for (const Case& c : cases) {
        Input in;
        c.change(in);
        RenderPoseRecord r;
        std::memset(&r, 0xAB, sizeof r);
        RenderPoseRecord before = r;
        EXPECT_EQ(vr_pose_to_view(in.eye_q, in.eye_p, in.origin_q, in.origin_p, in.fov, in.units, in.w, in.h, &r), 0)
            << c.what;
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << c.what;
    }
    Input in;
    EXPECT_EQ(vr_pose_to_view(in.eye_q, in.eye_p, in.origin_q, in.origin_p, in.fov, in.units, 1024, 512, nullptr), 0);
    RenderPoseRecord r{};
    EXPECT_EQ(vr_pose_to_view(in.eye_q, in.eye_p, in.origin_q, in.origin_p, in.fov, in.units, 1024, 512, &r), 1);
}

TEST(VrPoseToTransform, PlacesATrackedPoseRelativeToTheOrigin)
{
    // A hand 1 m right of and 0.5 m above the origin: x stays, the game's y points down.
    const double hand[3] = {1, 0.5, 0};
    double rot[3][3], t[3];
    ASSERT_EQ(vr_pose_to_transform(kIdentityQ, hand, kIdentityQ, kZero, 100, rot, t), 1);
    EXPECT_DOUBLE_EQ(t[0], 100);
    EXPECT_DOUBLE_EQ(t[1], -50);
    EXPECT_DOUBLE_EQ(t[2], 0);

    // The origin turned a quarter about up: its own x axis points along the world's -z, so a hand
    // 1 m along world -z sits on the origin's x axis; holding the origin's orientation it is unturned.
    double q[4];
    yaw(kPi / 2, q);
    const double ahead[3] = {0, 0, -1};
    ASSERT_EQ(vr_pose_to_transform(q, ahead, q, kZero, 100, rot, t), 1);
    EXPECT_NEAR(t[0], 100, 1e-9);
    EXPECT_NEAR(t[1], 0, 1e-9);
    EXPECT_NEAR(t[2], 0, 1e-9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(rot[i][j], i == j ? 1.0 : 0.0, 1e-12);

    // A hand turned a quarter about up relative to an unturned origin: S * A * S.
    ASSERT_EQ(vr_pose_to_transform(q, kZero, kIdentityQ, kZero, 100, rot, t), 1);
    const double want[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(rot[i][j], want[i][j], 1e-12) << i << j;
}

TEST(VrPoseToTransform, RefusesBadInputAndWritesNothing)
{
    const double far_hand[3] = {0, 0, 700};
    const double nan_hand[3] = {kNaN, 0, 0};
    const double bad_q[4] = {0, 0, 0, 0.5};
    struct Case {
        const char* what;
        const double* pose_q;
        const double* pose_p;
        const double* origin_q;
        double units;
    };
    const Case cases[] = {
        {"pose quaternion", bad_q, kZero, kIdentityQ, 100},  {"origin quaternion", kIdentityQ, kZero, bad_q, 100},
        {"position NaN", kIdentityQ, nan_hand, kIdentityQ, 100}, {"700 m away", kIdentityQ, far_hand, kIdentityQ, 100},
        {"units 0.9", kIdentityQ, kZero, kIdentityQ, 0.9},   {"units 65537", kIdentityQ, kZero, kIdentityQ, 65537},
        {"units inf", kIdentityQ, kZero, kIdentityQ, HUGE_VAL},
    };
    for (const Case& c : cases) {
        double rot[3][3], t[3];
        std::memset(rot, 0x11, sizeof rot);
        std::memset(t, 0x22, sizeof t);
        EXPECT_EQ(vr_pose_to_transform(c.pose_q, c.pose_p, c.origin_q, kZero, c.units, rot, t), 0) << c.what;
        const uint8_t* rb = reinterpret_cast<const uint8_t*>(rot);
        const uint8_t* tb = reinterpret_cast<const uint8_t*>(t);
        for (size_t i = 0; i < sizeof rot; ++i)
            ASSERT_EQ(rb[i], 0x11) << c.what;
        for (size_t i = 0; i < sizeof t; ++i)
            ASSERT_EQ(tb[i], 0x22) << c.what;
    }
    double rot[3][3], t[3];
    EXPECT_EQ(vr_pose_to_transform(kIdentityQ, kZero, kIdentityQ, kZero, 100, nullptr, t), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentityQ, kZero, kIdentityQ, kZero, 100, rot, nullptr), 0);
}

}  // namespace
