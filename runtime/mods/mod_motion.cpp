// Motion tracking for in-between pictures: guest variables sampled every real frame, paired with
// the same variable of the frame before, and blended back into guest memory (rotations along the
// sphere, angles the short way round, everything else linearly).
#include "psx/mod_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

namespace {

// One tracked guest variable as sampled in one frame. Address and type together identify it, while
// key must also match before two frames' samples are paired. Only the parts its type uses are
// filled: a word has just v[0], a vector or angle triple v[0..2], and track zeroes the rest.
struct MotionEntry {
    // sequence is the buffer size at tracking time. It breaks ties in the sort, which std::sort
    // would otherwise leave in any order.
    uint32_t address, key, sequence;
    uint8_t type;
    int32_t v[9];  // rotation entries, or the vector and word components
    int32_t t[3];  // translation of the matrix types
    // The rotation's analysis, made once per sample: -1 not yet, 0 not orthonormal, 1 proper,
    // 2 mirrored; with the unit quaternion of its proper form.
    int8_t rotation;
    // Holds w, x, y, z, written by entry_rotation together with the rotation state. Code that
    // changes v after that has to set rotation back to -1, or the old quaternion will be used.
    double q[4];
};

// The samples of one frame. sorted means ordered by address and type with duplicates removed,
// which both the pairing walk and the binary search in psx_motion_blend_at depend on; tracking
// another entry drops it.
struct MotionBuffer {
    std::vector<MotionEntry> entries;
    uint32_t frame = 0;
    bool valid = false, sorted = false;
};

// Indices into the previous and the current buffer's entries, not pointers. They hold only until
// the buffers swap or are sorted again, so begin, prepare and invalidate clear the list.
struct MotionPair {
    uint32_t previous, current;
};

constexpr double kPi = std::numbers::pi;

// Rounds halves away from zero. The clamp comes before the cast because converting a double
// outside the int32 range is undefined, and a fraction beyond 0..1 can carry a blend that far.
int32_t round_i32(double v) { return int32_t(std::clamp(std::round(v), -2147483648.0, 2147483647.0)); }

int32_t lerp_i32(int32_t a, int32_t b, double f) { return round_i32(double(a) + (double(b) - double(a)) * f); }

// The difference b - a of two 12-bit angles, the short way round: -2047..2048.
int32_t angle_delta(int32_t a, int32_t b)
{
    // The mask brings the difference into 0..4095 even when b - a is negative. From 4000 to 100 it
    // gives 196, across the wrap; from 100 to 4000 it gives 3900, returned as -196. Exactly half a
    // turn stays +2048.
    int32_t d = (b - a) & 4095;
    return d > 2048 ? d - 4096 : d;
}

}  // namespace

// Two buffers take turns as the current and the previous frame. The call order per frame is begin,
// track for each variable, prepare, then apply or blend_at as often as in-between pictures are
// needed.
struct MotionSet {
    uint32_t capacity = 0;
    MotionBuffer buffers[2];
    int current = 0;
    // Whether the other buffer held a begun frame at the last swap. It is false after the first
    // begin, so that frame gets no pairs.
    bool previous_valid = false;
    std::vector<MotionPair> pairs;
    uint32_t frame_distance = 0;

    MotionBuffer& cur() { return buffers[current]; }
    // The index is only ever 0 or 1, so the xor picks the other buffer.
    MotionBuffer& prev() { return buffers[current ^ 1]; }
};

namespace {

// Entries are fixed point with 4096 as 1.0. Each row's length may be off by 4 percent (163.84 of
// 4096) and each pair of rows may have a dot product up to 4 percent of 4096 squared (671088.64),
// which leaves room for rounding but turns away scaled or skewed matrices.
bool motion_orthonormal(const int32_t m[9])
{
    for (int r = 0; r < 3; ++r) {
        const double len = std::sqrt(double(m[3 * r]) * m[3 * r] + double(m[3 * r + 1]) * m[3 * r + 1] +
                                     double(m[3 * r + 2]) * m[3 * r + 2]);
        if (std::fabs(len - 4096.0) > 163.84)
            return false;
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            const double dot = double(m[3 * a]) * m[3 * b] + double(m[3 * a + 1]) * m[3 * b + 1] +
                               double(m[3 * a + 2]) * m[3 * b + 2];
            if (std::fabs(dot) > 671088.64)
                return false;
        }
    return true;
}

// Computed on the raw entries, so an unmirrored rotation gives about 4096 cubed. make_proper uses
// only the sign.
double determinant(const int32_t m[9])
{
    return double(m[0]) * (double(m[4]) * m[8] - double(m[5]) * m[7]) -
           double(m[1]) * (double(m[3]) * m[8] - double(m[5]) * m[6]) +
           double(m[2]) * (double(m[3]) * m[7] - double(m[4]) * m[6]);
}

// A proper copy of the rotation (third row negated when the determinant is negative).
bool make_proper(const int32_t in[9], double out[9])
{
    // A mirrored matrix has no quaternion. Negating one whole row flips the determinant's sign and
    // keeps the rows orthonormal; motion_blend_rotation negates the same row again after blending.
    const bool turned = determinant(in) < 0;
    for (int i = 0; i < 9; ++i)
        out[i] = double(in[i]) / 4096.0 * (turned && i >= 6 ? -1.0 : 1.0);
    return turned;
}

struct Quat {
    double w, x, y, z;
};

// Expects a proper rotation in units of 1.0, row by row. The branches pick a component that is not
// small to divide by: the identity has trace 3, so s is 4 and w is 1, while a half turn about x
// has trace -1, where the w branch would divide by zero, and takes the second branch with s of 4
// and x of 1.
Quat to_quat(const double m[9])
{
    Quat q;
    const double trace = m[0] + m[4] + m[8];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q = {0.25 * s, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2.0;
        q = {(m[7] - m[5]) / s, 0.25 * s, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
    } else if (m[4] > m[8]) {
        const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2.0;
        q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, 0.25 * s, (m[5] + m[7]) / s};
    } else {
        const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2.0;
        q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, 0.25 * s};
    }
    // The matrix may be slightly off orthonormal within the tolerance, so the result is brought
    // back to unit length before its dot products are used as cosines.
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0)
        q = {q.w / n, q.x / n, q.y / n, q.z / n};
    return q;
}

// Back to 4096 for 1.0, held to the signed 16-bit range in which the matrix entries are stored.
int32_t fixed_entry(double v) { return int32_t(std::clamp(std::round(v * 4096.0), -32768.0, 32767.0)); }

// Inverse of to_quat with the same row order, so the signs of the w terms in both have to change
// together. It expects a unit quaternion.
void from_quat(const Quat& q, int32_t m[9])
{
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    m[0] = fixed_entry(1 - 2 * (y * y + z * z));
    m[1] = fixed_entry(2 * (x * y - w * z));
    m[2] = fixed_entry(2 * (x * z + w * y));
    m[3] = fixed_entry(2 * (x * y + w * z));
    m[4] = fixed_entry(1 - 2 * (x * x + z * z));
    m[5] = fixed_entry(2 * (y * z - w * x));
    m[6] = fixed_entry(2 * (x * z - w * y));
    m[7] = fixed_entry(2 * (y * z + w * x));
    m[8] = fixed_entry(1 - 2 * (x * x + y * y));
}

// For unit quaternions this is the cosine of half the angle between the two rotations, up to sign.
double quat_dot(const Quat& a, const Quat& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

bool entries_close(const int32_t a[9], const int32_t b[9])
{
    for (int i = 0; i < 9; ++i)
        if (std::abs(int64_t(a[i]) - int64_t(b[i])) > 4096)
            return false;
    return true;
}

// turned marks a mirrored matrix whose third row was negated to get q. When orthonormal is false,
// the other two keep their defaults and mean nothing.
struct RotationInfo {
    bool orthonormal, turned;
    Quat q;
};

RotationInfo analyse(const int32_t m[9])
{
    RotationInfo r{motion_orthonormal(m), false, {1, 0, 0, 0}};
    if (r.orthonormal) {
        double p[9];
        r.turned = make_proper(m, p);
        r.q = to_quat(p);
    }
    return r;
}

// The angle between two rotations for pairing: 2 pi when only one is mirrored, -1 when either is
// not orthonormal.
double rotation_angle(const RotationInfo& a, const RotationInfo& b)
{
    if (!a.orthonormal || !b.orthonormal)
        return -1;
    if (a.turned != b.turned)
        return 2 * kPi;
    // q and -q are the same rotation, so the absolute value takes the shorter of the two angles
    // and the result lies in 0..pi. The min keeps rounding just above 1 from making acos return
    // NaN. A dot product of 0.7071 gives 45 degrees, doubled to 90.
    return 2 * std::acos(std::min(1.0, std::fabs(quat_dot(a.q, b.q))));
}

double distance3(const int32_t a[3], const int32_t b[3])
{
    const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1], dz = double(b[2]) - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Returns true when out holds a blend and false when out is simply a copy of b. The copy is taken
// when only one matrix is mirrored, when the angle exceeds max_angle, or when a matrix is not
// orthonormal and the entries lie too far apart.
bool motion_blend_rotation(const int32_t a[9], const RotationInfo& ia, const int32_t b[9], const RotationInfo& ib,
                           double f, double max_angle, int32_t out[9])
{
    if (ia.orthonormal && ib.orthonormal) {
        const bool ta = ia.turned;
        if (ta == ib.turned) {
            const Quat q1 = ia.q;
            Quat q2 = ib.q;
            const double dot = quat_dot(q1, q2);
            // theta is half the rotation angle, hence the doubling in the comparison with
            // max_angle.
            const double theta = std::acos(std::min(1.0, std::fabs(dot)));
            if (!(2 * theta > max_angle)) {
                // Negating q2 keeps its rotation but makes the blend follow the short arc,
                // matching the theta taken from the absolute dot product.
                if (dot < 0)
                    q2 = {-q2.w, -q2.x, -q2.y, -q2.z};
                double w1 = 1 - f, w2 = f;
                // Below this angle the sine would be a division by nearly zero, and the plain
                // linear weights are as good. For rotations 90 degrees apart theta is 45 degrees,
                // and at f of 0.5 both weights are sin 22.5 / sin 45, about 0.541.
                if (theta > 1e-6) {
                    const double s = std::sin(theta);
                    w1 = std::sin((1 - f) * theta) / s;
                    w2 = std::sin(f * theta) / s;
                }
                const Quat r{w1 * q1.w + w2 * q2.w, w1 * q1.x + w2 * q2.x, w1 * q1.y + w2 * q2.y,
                             w1 * q1.z + w2 * q2.z};
                from_quat(r, out);
                // Undoes the row negation of make_proper. The clamp is needed because -(-32768)
                // does not fit in 16 bits.
                if (ta)
                    for (int i = 6; i < 9; ++i)
                        out[i] = std::clamp(-out[i], -32768, 32767);
                return true;
            }
        }
    } else if (entries_close(a, b)) {
        for (int i = 0; i < 9; ++i)
            out[i] = lerp_i32(a[i], b[i], f);
        return true;
    }
    std::memcpy(out, b, 9 * sizeof(int32_t));
    return false;
}

bool motion_blend_rotation(const int32_t a[9], const int32_t b[9], double f, double max_angle, int32_t out[9])
{
    return motion_blend_rotation(a, analyse(a), b, analyse(b), f, max_angle, out);
}

// Gives the cached analysis, or makes and stores it on first use. One sample is looked at by the
// pairing and again by each in-between picture, so the square roots and the quaternion are worked
// out once.
RotationInfo entry_rotation(MotionEntry& e)
{
    if (e.rotation < 0) {
        const RotationInfo r = analyse(e.v);
        e.rotation = int8_t(!r.orthonormal ? 0 : r.turned ? 2 : 1);
        e.q[0] = r.q.w, e.q[1] = r.q.x, e.q[2] = r.q.y, e.q[3] = r.q.z;
        return r;
    }
    return {e.rotation != 0, e.rotation == 2, {e.q[0], e.q[1], e.q[2], e.q[3]}};
}

void matrix_rotation(const PSXMotionMatrix& m, int32_t r[9])
{
    for (int i = 0; i < 9; ++i)
        r[i] = m.m[i / 3][i % 3];
}

void sample(MotionEntry& e)
{
    const uint32_t a = e.address;
    switch (e.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION:
    case PSX_MOTION_ROTATION:
        // A translation entry samples the nine rotation values too, since hand_out returns a whole
        // matrix for it.
        for (int i = 0; i < 9; ++i)
            e.v[i] = int16_t(psx_mod_read_half(a + 2 * uint32_t(i)));
        if (e.type != PSX_MOTION_ROTATION)
            for (int i = 0; i < 3; ++i)
                e.t[i] = int32_t(psx_mod_read_word(a + 20 + 4 * uint32_t(i)));
        break;
    case PSX_MOTION_VEC32:
        for (int i = 0; i < 3; ++i)
            e.v[i] = int32_t(psx_mod_read_word(a + 4 * uint32_t(i)));
        break;
    case PSX_MOTION_VEC16:
    case PSX_MOTION_ANGLES:
        for (int i = 0; i < 3; ++i)
            e.v[i] = int16_t(psx_mod_read_half(a + 2 * uint32_t(i)));
        break;
    case PSX_MOTION_WORD:
        e.v[0] = int32_t(psx_mod_read_word(a));
        break;
    }
}

// Address, then type, then tracking order; of equal address and type the last tracked stays.
void sort_buffer(MotionBuffer& b)
{
    if (b.sorted)
        return;
    auto& v = b.entries;
    // The order matches the walk in psx_motion_prepare and the search in psx_motion_blend_at; a
    // change here must be made in both.
    std::sort(v.begin(), v.end(), [](const MotionEntry& x, const MotionEntry& y) {
        if (x.address != y.address)
            return x.address < y.address;
        if (x.type != y.type)
            return x.type < y.type;
        return x.sequence < y.sequence;
    });
    size_t out = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        // Equal entries now stand together in tracking order, so overwriting the kept one leaves
        // the latest. Each address and type is then unique, which lets the pairing move forward
        // only.
        if (out > 0 && v[out - 1].address == v[i].address && v[out - 1].type == v[i].type)
            v[out - 1] = v[i];
        else
            v[out++] = v[i];
    }
    v.resize(out);
    b.sorted = true;
}

// Decides whether two samples look like one motion rather than a jump. A variable that fails is
// left out of the pairs and keeps its current value.
bool continuous(MotionEntry& p, MotionEntry& c, double tlimit, double rlimit)
{
    switch (c.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION: {
        if (c.type == PSX_MOTION_MATRIX && distance3(p.t, c.t) > tlimit)
            return false;
        const double angle = rotation_angle(entry_rotation(p), entry_rotation(c));
        // The angle is negative when either matrix is not orthonormal; the entry comparison then
        // decides, the same test the blend will use.
        if (angle < 0)
            return entries_close(p.v, c.v);
        return angle <= rlimit;
    }
    case PSX_MOTION_TRANSLATION:
        return distance3(p.t, c.t) <= tlimit;
    case PSX_MOTION_VEC32:
    case PSX_MOTION_VEC16:
        return distance3(p.v, c.v) <= tlimit;
    case PSX_MOTION_ANGLES: {
        // Turns radians into angle units of 4096 per turn: a limit of pi gives 2048, which no
        // short-way difference exceeds, and pi/2 gives 1024.
        const double limit = rlimit * 4096.0 / (2 * kPi);
        for (int i = 0; i < 3; ++i)
            if (std::abs(angle_delta(p.v[i], c.v[i])) > limit)
                return false;
        return true;
    }
    case PSX_MOTION_WORD:
        return std::fabs(double(c.v[0]) - double(p.v[0])) <= tlimit;
    }
    return false;
}

// The blend of one pair in the entry's own layout (values in v, translation in t).
MotionEntry blend_entry(MotionEntry& p, MotionEntry& c, double f)
{
    // Starts from the current sample, so whatever the type does not blend is carried over. The
    // copied rotation state and q do not describe the blended values; write_entry and hand_out
    // read only v and t.
    MotionEntry r = c;
    switch (c.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
        // The angle limit was already applied by continuous, so 2 pi is passed here and does not
        // stop a pair again.
        motion_blend_rotation(p.v, entry_rotation(p), c.v, entry_rotation(c), f, 2 * kPi, r.v);
        [[fallthrough]];
    case PSX_MOTION_TRANSLATION:
        if (c.type != PSX_MOTION_ROTATION)
            for (int i = 0; i < 3; ++i)
                r.t[i] = lerp_i32(p.t[i], c.t[i], f);
        break;
    case PSX_MOTION_VEC32:
    case PSX_MOTION_VEC16:
        for (int i = 0; i < 3; ++i)
            r.v[i] = lerp_i32(p.v[i], c.v[i], f);
        break;
    case PSX_MOTION_ANGLES:
        // The mask wraps the sum back into one turn: from 4000 to 100 at 0.5 it is 4000 + 98 =
        // 4098, stored as 2.
        for (int i = 0; i < 3; ++i)
            r.v[i] = (p.v[i] + round_i32(angle_delta(p.v[i], c.v[i]) * f)) & 4095;
        break;
    case PSX_MOTION_WORD:
        r.v[0] = lerp_i32(p.v[0], c.v[0], f);
        break;
    }
    return r;
}

PSXMotionMatrix entry_matrix(const MotionEntry& e)
{
    PSXMotionMatrix m{};
    for (int i = 0; i < 9; ++i)
        m.m[i / 3][i % 3] = int16_t(e.v[i]);
    std::memcpy(m.t, e.t, sizeof m.t);
    return m;
}

void write_entry(const MotionEntry& e)
{
    const uint32_t a = e.address;
    switch (e.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION: {
        const PSXMotionMatrix m = entry_matrix(e);
        // For a translation entry the rotation in guest memory is left as it is.
        psx_motion_write_matrix(a, &m, e.type == PSX_MOTION_MATRIX);
        break;
    }
    case PSX_MOTION_ROTATION:
        for (int i = 0; i < 9; ++i)
            psx_mod_write_half(a + 2 * uint32_t(i), uint16_t(e.v[i]));
        break;
    case PSX_MOTION_VEC32:
        for (int i = 0; i < 3; ++i)
            psx_mod_write_word(a + 4 * uint32_t(i), uint32_t(e.v[i]));
        break;
    case PSX_MOTION_VEC16:
    case PSX_MOTION_ANGLES:
        for (int i = 0; i < 3; ++i)
            psx_mod_write_half(a + 2 * uint32_t(i),
                               e.type == PSX_MOTION_ANGLES ? uint32_t(e.v[i]) & 4095 : uint16_t(e.v[i]));
        break;
    case PSX_MOTION_WORD:
        psx_mod_write_word(a, uint32_t(e.v[0]));
        break;
    }
}

// out must have room for what the type yields: a PSXMotionMatrix for the three matrix types, one
// int32_t for a word, three for the vectors and angles. The 16-bit types are widened too.
void hand_out(const MotionEntry& e, void* out)
{
    switch (e.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION:
    case PSX_MOTION_ROTATION: {
        PSXMotionMatrix m = entry_matrix(e);
        if (e.type == PSX_MOTION_ROTATION)
            std::memset(m.t, 0, sizeof m.t);
        std::memcpy(out, &m, sizeof m);
        break;
    }
    case PSX_MOTION_WORD:
        std::memcpy(out, e.v, sizeof(int32_t));
        break;
    default:
        std::memcpy(out, e.v, 3 * sizeof(int32_t));
        break;
    }
}

}  // namespace

// 32-bit FNV-1a over the twelve bytes of a, b and c, low byte first, so the result does not depend
// on the host's byte order. Swapping two arguments generally changes it, and different inputs can
// still share a value.
extern "C" uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = 0x811C9DC5u;
    for (uint32_t v : {a, b, c})
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

extern "C" MotionSet* psx_motion_set_create(uint32_t capacity)
{
    if (capacity == 0)
        return nullptr;
    try {
        auto* set = new MotionSet;
        set->capacity = capacity;
        // Reserving the full capacity here means tracking does not grow the vectors, as
        // psx_motion_track refuses entries beyond it.
        for (auto& b : set->buffers)
            b.entries.reserve(capacity);
        set->pairs.reserve(capacity);
        return set;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

extern "C" void psx_motion_set_destroy(MotionSet* set) { delete set; }

// Forgets both frames, so the next begin finds no valid predecessor and that frame is shown
// without blending.
extern "C" void psx_motion_invalidate(MotionSet* set)
{
    if (!set)
        return;
    for (auto& b : set->buffers) {
        b.entries.clear();
        b.valid = b.sorted = false;
    }
    set->previous_valid = false;
    set->pairs.clear();
    set->frame_distance = 0;
}

extern "C" void psx_motion_begin(MotionSet* set, uint32_t frame)
{
    if (!set)
        return;
    // Has to be read before the swap, while cur() is still the frame that is about to become the
    // previous one.
    set->previous_valid = set->cur().valid;
    set->current ^= 1;
    MotionBuffer& b = set->cur();
    b.entries.clear();
    b.frame = frame;
    b.valid = true;
    b.sorted = false;
    set->pairs.clear();
    set->frame_distance = 0;
}

extern "C" int psx_motion_track(MotionSet* set, uint32_t type, uint32_t address, uint32_t key)
{
    if (!set || type < PSX_MOTION_MATRIX || type > PSX_MOTION_ROTATION)
        return 0;
    MotionBuffer& b = set->cur();
    // Refuses tracking before the first begin or after an invalidate. Repeated tracking of one
    // variable uses up capacity each time, because duplicates are dropped only by the sort in
    // prepare.
    if (!b.valid || b.entries.size() >= set->capacity)
        return 0;
    MotionEntry e{};
    e.rotation = -1;
    e.address = address;
    e.key = key;
    e.sequence = uint32_t(b.entries.size());
    e.type = uint8_t(type);
    // Reads guest memory right now, so the call has to come once the variable has its final value
    // for this frame.
    sample(e);
    b.entries.push_back(e);
    b.sorted = false;
    return 1;
}

extern "C" uint32_t psx_motion_prepare(MotionSet* set, const PSXMotionLimits* limits, PSXMotionStats* stats)
{
    if (stats)
        *stats = PSXMotionStats{};
    if (!set || !set->cur().valid)
        return 0;
    MotionBuffer& cur = set->cur();
    MotionBuffer& prev = set->prev();
    sort_buffer(cur);
    set->pairs.clear();
    set->frame_distance = 0;
    uint32_t rejected = 0, unmatched = 0;
    // Unsigned, so a frame counter that wraps still gives a small distance (1 - 0xFFFFFFFF is 2),
    // while one that runs backwards gives a huge one and fails the range test below. The same
    // frame number twice gives 0 and no pairs either.
    const uint32_t distance = cur.frame - prev.frame;
    if (set->previous_valid && prev.valid && distance >= 1 && distance <= 8) {
        set->frame_distance = distance;
        sort_buffer(prev);
        const double per_frame = limits ? limits->max_translation : 0.0;
        // The translation limit is per frame: 100 over a distance of 3 allows 300. Without a
        // positive limit every finite distance passes.
        const double tlimit = per_frame > 0 ? per_frame * distance : INFINITY;
        const double rlimit = limits && limits->max_rotation > 0 ? limits->max_rotation : kPi;
        // Both lists are sorted by address and type without duplicates, so one forward walk finds
        // every match. j is never moved back, since later entries of cur only ask for greater
        // positions.
        size_t j = 0;
        for (size_t i = 0; i < cur.entries.size(); ++i) {
            MotionEntry& c = cur.entries[i];
            while (j < prev.entries.size() &&
                   (prev.entries[j].address < c.address ||
                    (prev.entries[j].address == c.address && prev.entries[j].type < c.type)))
                ++j;
            if (j >= prev.entries.size() || prev.entries[j].address != c.address || prev.entries[j].type != c.type ||
                prev.entries[j].key != c.key) {
                // A differing key counts as unmatched, not rejected: the address now belongs to
                // something else, and blending would mix two objects.
                ++unmatched;
                continue;
            }
            if (continuous(prev.entries[j], c, tlimit, rlimit))
                set->pairs.push_back({uint32_t(j), uint32_t(i)});
            else
                ++rejected;
        }
    } else {
        unmatched = uint32_t(cur.entries.size());
    }
    if (stats)
        *stats = {uint32_t(cur.entries.size()), uint32_t(set->pairs.size()), rejected, unmatched,
                  set->frame_distance};
    return uint32_t(set->pairs.size());
}

extern "C" void psx_motion_apply(MotionSet* set, double fraction)
{
    if (!set || !std::isfinite(fraction))
        return;
    auto& cur = set->cur().entries;
    auto& prev = set->prev().entries;
    // Writes only paired variables; the others keep what guest memory holds. The samples stay
    // unchanged, so this can be repeated with other fractions. The fraction is not held to 0..1,
    // and values outside extrapolate.
    for (const MotionPair& p : set->pairs)
        write_entry(blend_entry(prev[p.previous], cur[p.current], fraction));
}

// Returns 1 with a blend in out, 0 with the plain current sample when there is no pair, and -1
// with out untouched when the variable was not tracked this frame.
extern "C" int psx_motion_blend_at(MotionSet* set, uint32_t type, uint32_t address, double fraction, void* out)
{
    if (!set || !out || !set->cur().valid)
        return -1;
    MotionBuffer& b = set->cur();
    auto& v = b.entries;
    int64_t found = -1;
    if (b.sorted) {
        auto it = std::lower_bound(v.begin(), v.end(), std::pair{address, type}, [](const MotionEntry& e, auto key) {
            return e.address != key.first ? e.address < key.first : e.type < key.second;
        });
        if (it != v.end() && it->address == address && it->type == type)
            found = it - v.begin();
    } else {
        // Before the sort the list is in tracking order, and searching from the end finds the
        // latest of several equal entries, the same one the sort would keep.
        for (size_t i = v.size(); i-- > 0;)
            if (v[i].address == address && v[i].type == type) {
                found = int64_t(i);
                break;
            }
    }
    if (found < 0)
        return -1;
    MotionEntry& c = v[size_t(found)];
    // Pair indices refer to the sorted order, so they are used only while the buffer is still
    // sorted.
    if (b.sorted && std::isfinite(fraction)) {
        auto it = std::lower_bound(set->pairs.begin(), set->pairs.end(), uint32_t(found),
                                   [](const MotionPair& p, uint32_t i) { return p.current < i; });
        if (it != set->pairs.end() && it->current == uint32_t(found)) {
            hand_out(blend_entry(set->prev().entries[it->previous], c, fraction), out);
            return 1;
        }
    }
    hand_out(c, out);
    return 0;
}

extern "C" int psx_motion_blend_matrix(const PSXMotionMatrix* a, const PSXMotionMatrix* b, double fraction,
                                       double max_angle, PSXMotionMatrix* out)
{
    if (!a || !b || !out)
        return 0;
    // The result is built in locals and stored last, so out may be the same object as a or b.
    const PSXMotionMatrix second = *b;
    int32_t ra[9], rb[9], r[9];
    matrix_rotation(*a, ra);
    matrix_rotation(second, rb);
    // When the rotation cannot be blended, out becomes b as a whole and the result is 0; moving
    // the translation alone would mix two poses. A max_angle of zero or less means pi, which no
    // short-way angle exceeds.
    if (!std::isfinite(fraction) || !motion_blend_rotation(ra, rb, fraction, max_angle > 0 ? max_angle : kPi, r)) {
        *out = second;
        return 0;
    }
    PSXMotionMatrix m = second;
    for (int i = 0; i < 9; ++i)
        m.m[i / 3][i % 3] = int16_t(r[i]);
    for (int i = 0; i < 3; ++i)
        m.t[i] = lerp_i32(a->t[i], second.t[i], fraction);
    *out = m;
    return 1;
}

extern "C" int psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out)
{
    if (!out)
        return 0;
    PSXMotionMatrix m{};
    for (int i = 0; i < 9; ++i)
        m.m[i / 3][i % 3] = int16_t(psx_mod_read_half(address + 2 * uint32_t(i)));
    for (int i = 0; i < 3; ++i)
        m.t[i] = int32_t(psx_mod_read_word(address + 20 + 4 * uint32_t(i)));
    *out = m;
    return 1;
}

extern "C" int psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* matrix, int write_rotation)
{
    if (!matrix)
        return 0;
    if (write_rotation)
        for (int i = 0; i < 9; ++i)
            psx_mod_write_half(address + 2 * uint32_t(i), uint16_t(matrix->m[i / 3][i % 3]));
    for (int i = 0; i < 3; ++i)
        psx_mod_write_word(address + 20 + 4 * uint32_t(i), uint32_t(matrix->t[i]));
    return 1;
}
