// GTE command arithmetic, bit-exact with the console: 44-bit accumulators, saturation and FLAG.
#include "psx/gte_neighbours.h"
#include "psx/gte_state.h"

namespace Velmora::GTE {
namespace {

// Runs one GTE command at a time on an unpacked GTEState: gte_dispatch picks a handler by the low
// six bits of the word, the handler clears FLAG, shared helpers or saturation bits into it, and
// finish derives the summary bit at the end. Sums are built in 64 bits and checked against the
// 44-bit range before they reach MAC and IR. The lighting commands hand values from stage to stage
// through IR1..IR3 and end in the colour FIFO, so the order of stages matters. Projection pushes
// the SZ and SXY FIFOs instead, and may be altered by the render pose and the widescreen path.
constexpr int64_t kMac44Max = (int64_t{1} << 43) - 1;
constexpr int64_t kMac44Min = -(int64_t{1} << 43);
// Screen coordinates saturate to this range.
constexpr int kSxyMin = -0x400, kSxyMax = 0x3FF;

// Bit 19 selects the fraction shift: when set, a sum of 0x3000 is stored as 3; when clear, it is
// stored as 0x3000.
inline int shift_of(uint32_t cmd) { return (cmd >> 19 & 1) ? 12 : 0; }
// Bit 10 raises the lower IR limit from -0x8000 to 0.
inline bool lm_of(uint32_t cmd) { return cmd >> 10 & 1; }

// Sign-extends from bit 43, as the 44-bit accumulator keeps it.
inline int64_t wrap44(int64_t v) { return (v << 20) >> 20; }

// row is 1..3; the MAC1 bits sit highest and the others follow one bit down each.
inline int64_t check_mac(GTEState& g, int row, int64_t v)
{
    if (v > kMac44Max)
        g.FLAG |= kFlagMac1Pos >> (row - 1);
    else if (v < kMac44Min)
        g.FLAG |= kFlagMac1Neg >> (row - 1);
    // Flags only: the value goes back unchanged, so a caller that needs the accumulator's wrapping
    // must apply wrap44 itself.
    return v;
}

// Start term plus three products; each partial sum is checked and wrapped before the next
// term. The last sum is returned unchecked: RTPS checks it after the render pose.
inline int64_t accumulate_open(GTEState& g, int row, int64_t start, int64_t p1, int64_t p2, int64_t p3)
{
    // A partial sum of 1 << 43 raises the positive flag and carries on as -(1 << 43). The flag
    // stays even if a later product brings the sum back into range, so the terms can't be
    // reordered or added in one go.
    int64_t s = wrap44(check_mac(g, row, start + p1));
    s = wrap44(check_mac(g, row, s + p2));
    return s + p3;
}

// For rows with nothing to do between the last product and the store: it closes the check that
// accumulate_open leaves to its caller.
inline int64_t accumulate(GTEState& g, int row, int64_t start, int64_t p1, int64_t p2, int64_t p3)
{
    return wrap44(check_mac(g, row, accumulate_open(g, row, start, p1, p2, p3)));
}

inline int16_t clamp_ir(GTEState& g, int row, int64_t v, bool lm)
{
    // With lm set, -5 becomes 0 and raises the flag; with lm clear, -5 is kept and nothing is
    // flagged.
    const int64_t lo = lm ? 0 : -0x8000;
    if (v < lo) {
        g.FLAG |= kFlagIr1 >> (row - 1);
        return int16_t(lo);
    }
    if (v > 0x7FFF) {
        g.FLAG |= kFlagIr1 >> (row - 1);
        return 0x7FFF;
    }
    return int16_t(v);
}

// MACi = sum >> s; IRi = MACi saturated.
inline void gte_store_mac_ir(GTEState& g, int row, int64_t sum, int s, bool lm)
{
    // IR saturates from the narrowed 32-bit MAC, not from the full sum. With s = 0, a sum of
    // 0x100000005 leaves 5 in both MAC and IR and raises no IR flag.
    g.MAC[row] = int32_t(sum >> s);
    g.IR[row] = clamp_ir(g, row, g.MAC[row], lm);
}

inline uint32_t colour_channel(GTEState& g, int32_t mac, uint32_t flag_bit)
{
    // The arithmetic shift rounds down, so a MAC of -1 still counts as negative and is flagged.
    // 0xFFF gives 0xFF without a flag, while 0x1000 gives 0x100 and is clamped.
    const int32_t c = mac >> 4;
    if (c < 0) {
        g.FLAG |= flag_bit;
        return 0;
    }
    if (c > 0xFF) {
        g.FLAG |= flag_bit;
        return 0xFF;
    }
    return uint32_t(c);
}

inline void push_colour(GTEState& g)
{
    const uint32_t r = colour_channel(g, g.MAC[1], kFlagColourR);
    const uint32_t gr = colour_channel(g, g.MAC[2], kFlagColourR >> 1);
    const uint32_t b = colour_channel(g, g.MAC[3], kFlagColourR >> 2);
    // The oldest entry drops out here, so a command that still needs RGB[0] has to read it before
    // this call.
    g.RGB[0] = g.RGB[1];
    g.RGB[1] = g.RGB[2];
    // The top byte of RGBC travels with the new colour unchanged; red sits in the lowest byte.
    g.RGB[2] = r | gr << 8 | b << 16 | (g.RGBC & 0xFF000000u);
}

// The helpers only ever set bits, so without this a flag from the previous command would leak into
// the next.
inline void begin(GTEState& g) { g.FLAG = 0; }

inline void finish(GTEState& g)
{
    // Has to follow the last helper that can touch FLAG, since it condenses the bits gathered so
    // far.
    if (g.FLAG & kFlagErrorMask)
        g.FLAG |= kFlagError;
}

inline void check_mac0(GTEState& g, int64_t v)
{
    if (v > INT32_MAX)
        g.FLAG |= kFlagMac0Pos;
    else if (v < INT32_MIN)
        g.FLAG |= kFlagMac0Neg;
}

inline int32_t rgbc_channel(const GTEState& g, int i) { return int32_t(g.RGBC >> (8 * i) & 0xFF); }

void light_transform(GTEState& g, const int16_t v[3], int s, bool lm)
{
    int64_t sum[3];
    for (int i = 0; i < 3; ++i) {
        sum[i] = int64_t(g.L[i][0]) * v[0] + int64_t(g.L[i][1]) * v[1] + int64_t(g.L[i][2]) * v[2];
        // One check per row is enough: three products of 16-bit values stay within 3 * 2^30, far
        // inside 44 bits.
        sum[i] = wrap44(check_mac(g, i + 1, sum[i]));
    }
    for (int i = 0; i < 3; ++i)
        gte_store_mac_ir(g, i + 1, sum[i], s, lm);
}

void light_color(GTEState& g, int s, bool lm)
{
    // All three sums are finished before the first store, because each row reads IR1..IR3 and
    // gte_store_mac_ir overwrites them.
    int64_t sum[3];
    for (int i = 0; i < 3; ++i)
        sum[i] = accumulate(g, i + 1, int64_t(g.BK[i]) << 12, int64_t(g.LC[i][0]) * g.IR[1],
                            int64_t(g.LC[i][1]) * g.IR[2], int64_t(g.LC[i][2]) * g.IR[3]);
    for (int i = 0; i < 3; ++i)
        gte_store_mac_ir(g, i + 1, sum[i], s, lm);
}

// The colour scaled by IR: (R * IR1 * 16, G * IR2 * 16, B * IR3 * 16).
void colour_times_ir(const GTEState& g, int64_t out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = int64_t(rgbc_channel(g, i)) * g.IR[i + 1] * 16;
}

void color_output(GTEState& g, int s, bool lm)
{
    int64_t in[3];
    colour_times_ir(g, in);
    // No 44-bit check is needed: an 8-bit channel times a 16-bit IR times 16 stays below 2^27 in
    // magnitude.
    for (int i = 0; i < 3; ++i)
        gte_store_mac_ir(g, i + 1, in[i], s, lm);
    push_colour(g);
}

// Interpolates in towards the far colour by IR0. The first saturation ignores lm.
void depth_cue_from_mac(GTEState& g, const int64_t in[3], int s, bool lm)
{
    for (int i = 0; i < 3; ++i) {
        // First step: the distance from in to the far colour, brought to IR range. The second step
        // adds IR0 times that distance to in. With IR0 = 0 the input comes back; with s = 12 and
        // IR0 = 0x1000 the result reaches the far colour, less the fraction lost in the shift,
        // unless the distance was saturated.
        const int64_t t = wrap44(check_mac(g, i + 1, (int64_t(g.FC[i]) << 12) - in[i]));
        const int16_t ir = clamp_ir(g, i + 1, int32_t(t >> s), false);
        // Wrapped but not checked: the callers' inputs and the 16-bit product both lie far inside
        // 44 bits.
        const int64_t u = wrap44(in[i] + int64_t(ir) * g.IR[0]);
        gte_store_mac_ir(g, i + 1, u, s, lm);
    }
    push_colour(g);
}

void gte_ncs_internal(GTEState& g, int v, int s, bool lm)
{
    // The stages talk through registers: light_transform leaves its result in IR1..IR3,
    // light_color reads it there and leaves the colour in MAC1..MAC3 for push_colour.
    light_transform(g, g.V[v], s, lm);
    light_color(g, s, lm);
    push_colour(g);
}

void gte_nccs_internal(GTEState& g, int v, int s, bool lm)
{
    light_transform(g, g.V[v], s, lm);
    light_color(g, s, lm);
    // Multiplies by RGBC before the push. light_color itself pushes nothing, so each vertex adds
    // exactly one FIFO entry.
    color_output(g, s, lm);
}

void gte_ncds_internal(GTEState& g, int v, int s, bool lm)
{
    light_transform(g, g.V[v], s, lm);
    light_color(g, s, lm);
    int64_t in[3];
    // Belongs between its neighbours: it reads the IR values light_color has just stored, and
    // depth_cue_from_mac then overwrites them.
    colour_times_ir(g, in);
    depth_cue_from_mac(g, in, s, lm);
}

// The cast restores the sign of the half-word: 0xFFFF reads as -1.
inline int16_t sx_of(uint32_t sxy) { return int16_t(sxy); }
inline int16_t sy_of(uint32_t sxy) { return int16_t(sxy >> 16); }

// Saturates a 16.16 screen coordinate to -0x400..0x3FF.
inline int32_t screen_coord(GTEState& g, int64_t v, uint32_t flag_bit)
{
    if (v < int64_t(kSxyMin) << 16) {
        g.FLAG |= flag_bit;
        return kSxyMin;
    }
    // The limit is a whole pixel above kSxyMax, so 1023.9 truncates to 1023 without a flag and
    // only 1024.0 and up saturates.
    if (v >= int64_t(kSxyMax + 1) << 16) {
        g.FLAG |= flag_bit;
        return kSxyMax;
    }
    // Rounds down, not towards zero: -0x8000, which is -0.5, becomes -1.
    return int32_t(v >> 16);
}

// Rotates the camera-space sums by the render pose and adds its view offset, wrapping in 64 bits.
void pose_rotate(int64_t sum[3])
{
    const GteRenderPose& p = gte_render_pose_current();
    const int32_t* view = gte_render_view_current();
    const int32_t m[3][3] = {{p.m00, p.m01, p.m02}, {p.m10, p.m11, p.m12}, {p.m20, p.m21, p.m22}};
    // Every row reads the whole input vector, so the results are gathered here and copied back
    // only at the end. The unsigned arithmetic makes overflow wrap, where signed overflow would be
    // undefined.
    uint64_t out[3];
    for (int i = 0; i < 3; ++i) {
        const uint64_t acc = uint64_t(sum[0]) * uint64_t(int64_t(m[i][0])) +
                             uint64_t(sum[1]) * uint64_t(int64_t(m[i][1])) +
                             uint64_t(sum[2]) * uint64_t(int64_t(m[i][2]));
        // Matrix entries carry 12 fraction bits, so 0x1000 on the diagonal keeps a component as it
        // was. The view offset is shifted up by 12 to match the scale of the sums.
        out[i] = uint64_t(int64_t(acc) >> 12) + (uint64_t(int64_t(view[i])) << 12);
    }
    for (int i = 0; i < 3; ++i)
        sum[i] = int64_t(out[i]);
}

// What every vertex of one projection command shares: read once per command.
struct RtpContext {
    // The scaled H, used both as the dividend in gte_divide and in the pose override.
    uint32_t hs;
    // Suppresses the projection note and is passed on to gte_ws_project_x.
    bool sandbox;
    bool rotate;
    bool ws_path;  // the squeeze, the dome or the probe may act
    // Only read when ws_path is set.
    bool native43;
    const int32_t* view;
    // A pointer, not a copy, so the pose must stay in place until the command ends.
    const GteRenderPose* pose;
};

RtpContext rtp_context(const GTEState& g)
{
    RtpContext c;
    c.hs = gte_h_scaled(g.H);
    c.sandbox = gte_replay_sandbox_active() != 0;
    c.rotate = gte_render_rotate_on();
    c.ws_path = gte_ws_path_active();
    c.native43 = gte_ws_factors_active() && gpu_ws_present_native_43() != 0;
    c.view = gte_render_view_current();
    c.pose = &gte_render_pose_current();
    return c;
}

// Perspective transform of vertex v; the last vertex also sets MAC0 and IR0 from the depth cue.
void gte_rtps_internal(GTEState& g, int v, uint32_t cmd, bool last, const RtpContext& ctx)
{
    const int s = shift_of(cmd);
    const bool lm = lm_of(cmd);
    const int16_t* vec = g.V[v];
    const bool rotate = ctx.rotate;
    const int32_t* view = ctx.view;

    int64_t sum[3];
    for (int i = 0; i < 3; ++i) {
        // Without rotation the view offset simply joins TR, widened first so that the sum can't
        // overflow 32 bits. With rotation it has to stay out, because pose_rotate adds it after
        // turning the vector and it would count twice.
        const int64_t start = rotate ? int64_t(g.TR[i]) << 12 : (int64_t(g.TR[i]) + view[i]) << 12;
        sum[i] = accumulate_open(g, i + 1, start, int64_t(g.RT[i][0]) * vec[0],
                                 int64_t(g.RT[i][1]) * vec[1], int64_t(g.RT[i][2]) * vec[2]);
    }
    if (rotate)
        pose_rotate(sum);
    for (int i = 0; i < 3; ++i) {
        // The check that accumulate_open left open. It runs after the pose so that the flags
        // describe the sums that are stored.
        check_mac(g, i + 1, sum[i]);
        g.MAC[i + 1] = int32_t(sum[i] >> s);
    }
    g.IR[1] = clamp_ir(g, 1, g.MAC[1], lm);
    g.IR[2] = clamp_ir(g, 2, g.MAC[2], lm);
    // IR3 saturates on the shifted MAC3, but its flag follows the depth (sum >> 12) whatever sf.
    {
        const int32_t lo = lm ? 0 : -0x8000;
        // With sf clear and a sum of 0x10000, IR3 saturates to 0x7FFF, yet the depth is only 0x10
        // and no flag is raised.
        g.IR[3] = int16_t(g.MAC[3] < lo ? lo : g.MAC[3] > 0x7FFF ? 0x7FFF : g.MAC[3]);
        const int32_t depth = int32_t(sum[2] >> 12);
        if (depth < -0x8000 || depth > 0x7FFF)
            g.FLAG |= kFlagIr1 >> 2;
    }

    uint16_t sz3;
    // Bit 43 is the sign of the 44-bit sum, so a negative depth becomes 0. It is tested first
    // because the unsigned comparison below would turn it into 0xFFFF.
    if (sum[2] >> 43 & 1) {
        sz3 = 0;
        g.FLAG |= kFlagSz3Otz;
    } else if (uint32_t(sum[2] >> 12) > 0xFFFF) {
        sz3 = 0xFFFF;
        g.FLAG |= kFlagSz3Otz;
    } else {
        sz3 = uint16_t(sum[2] >> 12);
    }
    // Moves once per vertex. After RTPT, SZ1..SZ3 hold the three new depths and SZ0 the newest one
    // from before the command.
    g.SZ[0] = g.SZ[1];
    g.SZ[1] = g.SZ[2];
    g.SZ[2] = g.SZ[3];
    g.SZ[3] = sz3;

    const uint32_t hs = ctx.hs;
    // A 16.16 ratio: hs equal to sz3 gives about 0x10000. Once hs reaches twice sz3, which
    // includes sz3 = 0, the divider returns 0x1FFFF and sets its flag.
    const int64_t n = gte_divide(hs, sz3, g.FLAG);

    const bool sandbox = ctx.sandbox;
    // Stays 1/1 when the widescreen path is off, so the projection note always has a valid ratio.
    GteXFactor factor{1, 1};
    int64_t x = int64_t(g.IR[1]) * n;
    if (ctx.ws_path)
        x = gte_ws_project_x(x, sz3, ctx.native43, sandbox, &factor);
    int64_t y = int64_t(g.IR[2]) * n;
    const GteRenderPose& pose = *ctx.pose;
    // The test on sz3 guards the two divisions below.
    const bool override_on = pose.proj_override != 0 && sz3 != 0;
    if (override_on) {
        // Starts again from IR1 and IR2, so the quotient and any widescreen result are discarded;
        // a divide flag already raised stays.
        x = int64_t(g.IR[1]) * pose.focal_x / sz3;
        y = int64_t(g.IR[2]) * pose.focal_y / sz3;
        // A divisor equal to hs leaves the coordinates as they were; zero skips the scaling.
        if (pose.proj_divisor != 0) {
            x = int64_t(hs) * x / pose.proj_divisor;
            y = int64_t(hs) * y / pose.proj_divisor;
        }
        x += int64_t(pose.offset_x);
        y += int64_t(pose.offset_y);
    }
    x += g.OFX;
    y += g.OFY;

    check_mac0(g, x);
    check_mac0(g, y);
    const int32_t sx = screen_coord(g, x, kFlagSx2);
    const int32_t sy = screen_coord(g, y, kFlagSy2);
    g.SXY[0] = g.SXY[1];
    g.SXY[1] = g.SXY[2];
    // The mask keeps a negative x out of the upper half: x = -1 and y = 2 pack to 0x0002FFFF.
    g.SXY[2] = g.SXYP = uint32_t(sy) << 16 | (uint32_t(sx) & 0xFFFF);

    if (!sandbox) {
        GteProjectedVertex pv{};
        pv.mac_sum[0] = sum[0];
        pv.mac_sum[1] = sum[1];
        pv.mac_sum[2] = sum[2];
        // These are the 16.16 positions before screen saturation, sent along with the packed
        // integer word they belong to.
        pv.x = x;
        pv.y = y;
        pv.factor_num = factor.num;
        pv.factor_den = factor.den;
        pv.cmd = cmd;
        pv.sxy2 = g.SXY[2];
        pv.mac1 = g.MAC[1];
        pv.mac2 = g.MAC[2];
        pv.ir1 = g.IR[1];
        pv.ir2 = g.IR[2];
        pv.hs = hs;
        pv.ofx = g.OFX;
        pv.ofy = g.OFY;
        pv.sz3 = sz3;
        pv.pose_override = override_on ? 1 : 0;
        gte_precision_note_projection(&pv);
    }

    if (last) {
        // Uses this vertex's quotient, so after RTPT the depth cue comes from the third vertex. A
        // sum of 0x800000 gives IR0 = 0x800, and 0x1000 itself is still in range.
        const int64_t d = n * g.DQA + g.DQB;
        check_mac0(g, d);
        g.MAC[0] = int32_t(d);
        const int32_t ir0 = int32_t(d >> 12);
        if (ir0 < 0 || ir0 > 0x1000) {
            g.FLAG |= kFlagIr0;
            g.IR[0] = int16_t(ir0 < 0 ? 0 : 0x1000);
        } else {
            g.IR[0] = int16_t(ir0);
        }
    }
}

void avsz(GTEState& g, int64_t zsf, int64_t sz_sum)
{
    // MAC0 keeps the low 32 bits, but OTZ is taken from the full product. With a factor of 0x555
    // and three depths of 0x300, the product is 3144960 and OTZ is 767, one below the true average
    // of 768 because the shift truncates.
    const int64_t d = zsf * sz_sum;
    check_mac0(g, d);
    g.MAC[0] = int32_t(d);
    const int64_t otz = d >> 12;
    if (otz < 0 || otz > 0xFFFF) {
        g.FLAG |= kFlagSz3Otz;
        g.OTZ = otz < 0 ? 0 : 0xFFFF;
    } else {
        g.OTZ = uint16_t(otz);
    }
}

}  // namespace

void gte_rtps(GTEState& g, uint32_t cmd)
{
    begin(g);
    const RtpContext ctx = rtp_context(g);
    gte_rtps_internal(g, 0, cmd, true, ctx);
    finish(g);
}

void gte_rtpt(GTEState& g, uint32_t cmd)
{
    // Runs once for all three vertices, so FLAG collects the saturations of each.
    begin(g);
    const RtpContext ctx = rtp_context(g);
    gte_rtps_internal(g, 0, cmd, false, ctx);
    gte_rtps_internal(g, 1, cmd, false, ctx);
    gte_rtps_internal(g, 2, cmd, true, ctx);
    finish(g);
}

void gte_nclip(GTEState& g, uint32_t)
{
    begin(g);
    const int64_t x0 = sx_of(g.SXY[0]), y0 = sy_of(g.SXY[0]);
    const int64_t x1 = sx_of(g.SXY[1]), y1 = sy_of(g.SXY[1]);
    const int64_t x2 = sx_of(g.SXY[2]), y2 = sy_of(g.SXY[2]);
    // Twice the signed area: (0,0), (10,0), (0,10) gives 100, and swapping the last two points
    // gives -100.
    const int64_t d = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    check_mac0(g, d);
    // FLAG reflects the integer area, whatever value the precise test puts in MAC0. The depths
    // start at SZ[1] because the three SXY entries pair with the last three of the four depths.
    g.MAC[0] = gte_nclip_precise_mac0(int32_t(d), g.SXY, &g.SZ[1], gte_h_scaled(g.H));
    finish(g);
}

void gte_avsz3(GTEState& g, uint32_t)
{
    begin(g);
    // SZ0 is left out: it belongs to the vertex before the last three.
    avsz(g, g.ZSF3, int64_t(g.SZ[1]) + g.SZ[2] + g.SZ[3]);
    finish(g);
}

void gte_avsz4(GTEState& g, uint32_t)
{
    begin(g);
    avsz(g, g.ZSF4, int64_t(g.SZ[0]) + g.SZ[1] + g.SZ[2] + g.SZ[3]);
    finish(g);
}

void gte_ncs(GTEState& g, uint32_t cmd)
{
    begin(g);
    gte_ncs_internal(g, 0, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_nct(GTEState& g, uint32_t cmd)
{
    begin(g);
    // Each pass pushes one colour, so the FIFO ends up holding the results for V0, V1 and V2 in
    // that order.
    for (int v = 0; v < 3; ++v)
        gte_ncs_internal(g, v, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_nccs(GTEState& g, uint32_t cmd)
{
    begin(g);
    gte_nccs_internal(g, 0, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_ncct(GTEState& g, uint32_t cmd)
{
    begin(g);
    for (int v = 0; v < 3; ++v)
        gte_nccs_internal(g, v, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_ncds(GTEState& g, uint32_t cmd)
{
    begin(g);
    gte_ncds_internal(g, 0, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_ncdt(GTEState& g, uint32_t cmd)
{
    begin(g);
    for (int v = 0; v < 3; ++v)
        gte_ncds_internal(g, v, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_cc(GTEState& g, uint32_t cmd)
{
    begin(g);
    // Starts from whatever IR1..IR3 already hold; no vertex normal is read.
    light_color(g, shift_of(cmd), lm_of(cmd));
    color_output(g, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_cdp(GTEState& g, uint32_t cmd)
{
    begin(g);
    light_color(g, shift_of(cmd), lm_of(cmd));
    int64_t in[3];
    colour_times_ir(g, in);
    depth_cue_from_mac(g, in, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_dpcs(GTEState& g, uint32_t cmd)
{
    begin(g);
    // The shift by 16 cancels the two later ones. With IR0 = 0 and s = 12, a channel of 0x80
    // becomes 0x800 in MAC and 0x80 again in push_colour.
    const int64_t in[3] = {int64_t(rgbc_channel(g, 0)) << 16, int64_t(rgbc_channel(g, 1)) << 16,
                           int64_t(rgbc_channel(g, 2)) << 16};
    depth_cue_from_mac(g, in, shift_of(cmd), lm_of(cmd));
    finish(g);
}

// Each pass takes the oldest FIFO entry, which the previous pass's push has just advanced.
void gte_dpct(GTEState& g, uint32_t cmd)
{
    begin(g);
    for (int k = 0; k < 3; ++k) {
        const uint32_t c = g.RGB[0];
        const int64_t in[3] = {int64_t(c & 0xFF) << 16, int64_t(c >> 8 & 0xFF) << 16,
                               int64_t(c >> 16 & 0xFF) << 16};
        depth_cue_from_mac(g, in, shift_of(cmd), lm_of(cmd));
    }
    finish(g);
}

void gte_dpcl(GTEState& g, uint32_t cmd)
{
    begin(g);
    int64_t in[3];
    colour_times_ir(g, in);
    depth_cue_from_mac(g, in, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_intpl(GTEState& g, uint32_t cmd)
{
    begin(g);
    // Copied out first, since the interpolation overwrites IR1..IR3. The shift by 12 gives them
    // the same scale as the far colour.
    const int64_t in[3] = {int64_t(g.IR[1]) << 12, int64_t(g.IR[2]) << 12, int64_t(g.IR[3]) << 12};
    depth_cue_from_mac(g, in, shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_mvmva(GTEState& g, uint32_t cmd)
{
    begin(g);
    const int s = shift_of(cmd);
    const bool lm = lm_of(cmd);
    const uint32_t msel = cmd >> 17 & 3, vsel = cmd >> 15 & 3, tsel = cmd >> 13 & 3;

    int16_t m[3][3];
    if (msel == 3) {
        // The console reads a matrix that does not exist as this mix of registers.
        const int16_t r = int16_t(rgbc_channel(g, 0) << 4);
        const int16_t rows[3][3] = {{int16_t(-r), r, g.IR[0]},
                                    {g.RT[0][2], g.RT[0][2], g.RT[0][2]},
                                    {g.RT[1][1], g.RT[1][1], g.RT[1][1]}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] = rows[i][j];
    } else {
        const int16_t(*src)[3] = msel == 0 ? g.RT : msel == 1 ? g.L : g.LC;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] = src[i][j];
    }
    int16_t v[3];
    for (int j = 0; j < 3; ++j)
        v[j] = vsel == 3 ? g.IR[j + 1] : g.V[vsel][j];
    // Selector 3 keeps these zeros, which means no translation.
    int64_t t[3] = {0, 0, 0};
    if (tsel != 3) {
        const int32_t* src = tsel == 0 ? g.TR : tsel == 1 ? g.BK : g.FC;
        for (int i = 0; i < 3; ++i)
            t[i] = int64_t(src[i]) << 12;
    }

    int64_t sum[3];
    for (int i = 0; i < 3; ++i) {
        if (tsel == 2) {
            // The console's far-colour path: the first column only raises flags, and the row
            // keeps just the last two products.
            const int64_t first = wrap44(check_mac(g, i + 1, t[i] + int64_t(m[i][0]) * v[0])) >> s;
            if (first < -0x8000 || first > 0x7FFF)
                g.FLAG |= kFlagIr1 >> i;
            sum[i] = wrap44(check_mac(g, i + 1, int64_t(m[i][1]) * v[1] + int64_t(m[i][2]) * v[2]));
        } else {
            sum[i] = accumulate(g, i + 1, t[i], int64_t(m[i][0]) * v[0], int64_t(m[i][1]) * v[1],
                                int64_t(m[i][2]) * v[2]);
        }
    }
    for (int i = 0; i < 3; ++i)
        gte_store_mac_ir(g, i + 1, sum[i], s, lm);
    finish(g);

    // Comes after finish so that the recorded flag includes the summary bit.
    if (!gte_replay_sandbox_active()) {
        PgxpMvmvaInput rec{};
        rec.matrix = msel;
        rec.vector = vsel;
        rec.translation = tsel;
        rec.shift = uint32_t(s);
        for (int k = 0; k < 9; ++k)
            rec.m[k] = m[k / 3][k % 3];
        for (int i = 0; i < 3; ++i) {
            rec.v[i] = v[i];
            rec.t[i] = t[i];
            rec.mac[i] = g.MAC[i + 1];
            rec.ir[i] = g.IR[i + 1];
        }
        rec.flag = g.FLAG;
        pgxp_gte_mvmva(&rec);
    }
}

void gte_op(GTEState& g, uint32_t cmd)
{
    begin(g);
    const int s = shift_of(cmd);
    const int64_t d1 = g.RT[0][0], d2 = g.RT[1][1], d3 = g.RT[2][2];
    // Taken as copies because each row needs two IR values that earlier stores overwrite. The rows
    // form the cross product of the RT diagonal with IR: diagonal (1,0,0) and IR (0,1,0) give
    // (0,0,1) with s = 0.
    const int64_t ir1 = g.IR[1], ir2 = g.IR[2], ir3 = g.IR[3];
    gte_store_mac_ir(g, 1, ir3 * d2 - ir2 * d3, s, lm_of(cmd));
    gte_store_mac_ir(g, 2, ir1 * d3 - ir3 * d1, s, lm_of(cmd));
    gte_store_mac_ir(g, 3, ir2 * d1 - ir1 * d2, s, lm_of(cmd));
    finish(g);
}

void gte_sqr(GTEState& g, uint32_t cmd)
{
    begin(g);
    // Squaring in place works because each row reads only its own IR.
    for (int i = 1; i <= 3; ++i)
        gte_store_mac_ir(g, i, int64_t(g.IR[i]) * g.IR[i], shift_of(cmd), lm_of(cmd));
    finish(g);
}

void gte_gpf(GTEState& g, uint32_t cmd)
{
    begin(g);
    const int64_t ir0 = g.IR[0];
    for (int i = 1; i <= 3; ++i)
        gte_store_mac_ir(g, i, g.IR[i] * ir0, shift_of(cmd), lm_of(cmd));
    push_colour(g);
    finish(g);
}

void gte_gpl(GTEState& g, uint32_t cmd)
{
    begin(g);
    const int s = shift_of(cmd);
    const int64_t ir0 = g.IR[0];
    // Lifting MAC by s cancels the shift in the store. With s = 12, MAC1 = 5 and a product of
    // 0x2000, the new MAC1 is 7.
    for (int i = 1; i <= 3; ++i)
        gte_store_mac_ir(g, i, (int64_t(g.MAC[i]) << s) + g.IR[i] * ir0, s, lm_of(cmd));
    push_colour(g);
    finish(g);
}

bool gte_dispatch(GTEState& g, uint32_t cmd)
{
    switch (cmd & 0x3F) {
    case kOpRtps: gte_rtps(g, cmd); return true;
    case kOpNclip: gte_nclip(g, cmd); return true;
    case kOpOp: gte_op(g, cmd); return true;
    case kOpDpcs: gte_dpcs(g, cmd); return true;
    case kOpIntpl: gte_intpl(g, cmd); return true;
    case kOpMvmva: gte_mvmva(g, cmd); return true;
    case kOpNcds: gte_ncds(g, cmd); return true;
    case kOpCdp: gte_cdp(g, cmd); return true;
    case kOpNcdt: gte_ncdt(g, cmd); return true;
    case kOpNccs: gte_nccs(g, cmd); return true;
    case kOpCc: gte_cc(g, cmd); return true;
    case kOpNcs: gte_ncs(g, cmd); return true;
    case kOpNct: gte_nct(g, cmd); return true;
    case kOpSqr: gte_sqr(g, cmd); return true;
    case kOpDpcl: gte_dpcl(g, cmd); return true;
    case kOpDpct: gte_dpct(g, cmd); return true;
    case kOpAvsz3: gte_avsz3(g, cmd); return true;
    case kOpAvsz4: gte_avsz4(g, cmd); return true;
    case kOpRtpt: gte_rtpt(g, cmd); return true;
    case kOpGpf: gte_gpf(g, cmd); return true;
    case kOpGpl: gte_gpl(g, cmd); return true;
    case kOpNcct: gte_ncct(g, cmd); return true;
    // The state is untouched here, FLAG included; the caller decides what an unknown code means.
    default: return false;
    }
}

}  // namespace Velmora::GTE
