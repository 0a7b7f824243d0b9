// GTE register file: storage forms, canonical form and the register moves.
#include <bit>

#include "psx/gte.h"
#include "psx/gte_neighbours.h"
#include "psx/gte_state.h"

namespace Velmora::GTE {
namespace {

inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFF; }
inline int16_t lo16(uint32_t v) { return int16_t(v); }
inline int16_t hi16(uint32_t v) { return int16_t(v >> 16); }
// The low half goes through uint16_t so that its sign cannot spill into the high half: lo = -1
// with hi = 1 gives 0x0001FFFF.
inline uint32_t pack16(int16_t lo, int16_t hi) { return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16; }

// Control registers holding a lone 16-bit value: RT33, L33, LB3, H, DQA, ZSF3, ZSF4.
inline bool ctrl_is_sext16(uint32_t n)
{
    return n == 4 || n == 12 || n == 20 || n == 26 || n == 27 || n == 29 || n == 30;
}

// A 3x3 matrix of 16-bit elements packed two per word over five words, the ninth sign-extended.
inline void unpack_matrix(const uint32_t* w, int16_t m[3][3])
{
    m[0][0] = lo16(w[0]);
    m[0][1] = hi16(w[0]);
    m[0][2] = lo16(w[1]);
    m[1][0] = hi16(w[1]);
    m[1][1] = lo16(w[2]);
    m[1][2] = hi16(w[2]);
    m[2][0] = lo16(w[3]);
    m[2][1] = hi16(w[3]);
    m[2][2] = lo16(w[4]);
}

// Exact inverse of unpack_matrix. Elements run on across word boundaries, so the second word holds
// the end of row 0 and the start of row 1.
inline void pack_matrix(const int16_t m[3][3], uint32_t* w)
{
    w[0] = pack16(m[0][0], m[0][1]);
    w[1] = pack16(m[0][2], m[1][0]);
    w[2] = pack16(m[1][1], m[1][2]);
    w[3] = pack16(m[2][0], m[2][1]);
    w[4] = uint32_t(int32_t(m[2][2]));
}

void push_sxy(GTEState& g, uint32_t v)
{
    // Oldest entry first, or the later copies would read values already overwritten.
    g.SXY[0] = g.SXY[1];
    g.SXY[1] = g.SXY[2];
    g.SXY[2] = g.SXYP = v;
}

}  // namespace

uint32_t gte_lzcr(int32_t lzcs)
{
    const uint32_t v = uint32_t(lzcs);
    // Counts the leading bits equal to the sign bit by inverting negative input. Both 0 and -1
    // give 32, 1 gives 31 and 0x7FFFFFFF gives 1.
    return uint32_t(std::countl_zero(lzcs < 0 ? ~v : v));
}

// Packs three values into 5-bit fields, dropping seven fraction bits and clamping to 0..31. For
// example 0x480 becomes 9, and anything from 0xF80 up becomes 31.
uint32_t gte_pack_irgb(int32_t ir1, int32_t ir2, int32_t ir3)
{
    auto c = [](int32_t ir) -> uint32_t {
        if (ir <= 0)
            return 0;
        if (ir >= 0xF80)
            return 31;
        return uint32_t(ir >> 7);
    };
    return c(ir1) | c(ir2) << 5 | c(ir3) << 10;
}

// Raw words need not be canonical here: narrow fields are cut to 16 bits on the way in. The colour
// words 28 and 29 and the count in 31 are not read, since they follow from IR1 to IR3 and LZCS.
void gte_unpack(const CPUState* ctx, GTEState& g)
{
    const uint32_t* d = ctx->gte_data;
    const uint32_t* c = ctx->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        g.V[i][0] = lo16(d[2 * i]);
        g.V[i][1] = hi16(d[2 * i]);
        g.V[i][2] = lo16(d[2 * i + 1]);
        g.SXY[i] = d[12 + i];
        g.RGB[i] = d[20 + i];
    }
    g.SXYP = d[15];
    for (int i = 0; i < 4; ++i) {
        g.SZ[i] = uint16_t(d[16 + i]);
        g.IR[i] = lo16(d[8 + i]);
        g.MAC[i] = int32_t(d[24 + i]);
    }
    g.RGBC = d[6];
    g.OTZ = uint16_t(d[7]);
    g.RES1 = d[23];
    g.LZCS = int32_t(d[30]);
    g.LZCR = gte_lzcr(g.LZCS);

    unpack_matrix(c + 0, g.RT);
    unpack_matrix(c + 8, g.L);
    unpack_matrix(c + 16, g.LC);
    for (int i = 0; i < 3; ++i) {
        g.TR[i] = int32_t(c[5 + i]);
        g.BK[i] = int32_t(c[13 + i]);
        g.FC[i] = int32_t(c[21 + i]);
    }
    g.OFX = int32_t(c[24]);
    g.OFY = int32_t(c[25]);
    // H is unsigned in the working state although its control word is sign-extended: 0xFFFF8000 is
    // read as 32768, and gte_pack extends it again.
    g.H = uint16_t(c[26]);
    g.DQA = lo16(c[27]);
    g.DQB = int32_t(c[28]);
    g.ZSF3 = lo16(c[29]);
    g.ZSF4 = lo16(c[30]);
    g.FLAG = c[31] & kFlagWritable;
}

// Writes the canonical form, with narrow fields extended and the derived words rebuilt. The rest
// of the CPU state is left alone.
void gte_pack(const GTEState& g, CPUState* ctx)
{
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pack16(g.V[i][0], g.V[i][1]);
        d[2 * i + 1] = uint32_t(int32_t(g.V[i][2]));
        d[12 + i] = g.SXY[i];
        d[20 + i] = g.RGB[i];
    }
    d[6] = g.RGBC;
    d[7] = g.OTZ;
    for (int i = 0; i < 4; ++i) {
        d[8 + i] = uint32_t(int32_t(g.IR[i]));
        d[16 + i] = g.SZ[i];
        d[24 + i] = uint32_t(g.MAC[i]);
    }
    // Word 15 is taken from SXY2, not from SXYP, so the two words agree after any pack.
    d[15] = g.SXY[2];
    d[23] = g.RES1;
    d[28] = d[29] = gte_pack_irgb(g.IR[1], g.IR[2], g.IR[3]);
    d[30] = uint32_t(g.LZCS);
    d[31] = gte_lzcr(g.LZCS);

    pack_matrix(g.RT, c + 0);
    pack_matrix(g.L, c + 8);
    pack_matrix(g.LC, c + 16);
    for (int i = 0; i < 3; ++i) {
        c[5 + i] = uint32_t(g.TR[i]);
        c[13 + i] = uint32_t(g.BK[i]);
        c[21 + i] = uint32_t(g.FC[i]);
    }
    c[24] = uint32_t(g.OFX);
    c[25] = uint32_t(g.OFY);
    c[26] = sext16(g.H);
    c[27] = uint32_t(int32_t(g.DQA));
    c[28] = uint32_t(g.DQB);
    c[29] = uint32_t(int32_t(g.ZSF3));
    c[30] = uint32_t(int32_t(g.ZSF4));
    c[31] = g.FLAG;
}

// Only the low eight bits of reg count. A write to a source register also refreshes the derived
// value held beside it, as with LZCS and LZCR.
void gte_mtc2(GTEState& g, uint32_t reg, uint32_t v)
{
    const uint32_t n = reg & 0xFF;
    switch (n) {
    // Halving the number picks the vector: registers 4 and 5 both give V[2].
    case 0: case 2: case 4:
        g.V[n / 2][0] = lo16(v);
        g.V[n / 2][1] = hi16(v);
        break;
    case 1: case 3: case 5: g.V[n / 2][2] = lo16(v); break;
    case 6: g.RGBC = v; break;
    case 7: g.OTZ = uint16_t(v); break;
    case 8: case 9: case 10: case 11: g.IR[n - 8] = lo16(v); break;
    // Writing an entry directly does not shift the queue; only register 15 pushes.
    case 12: case 13: g.SXY[n - 12] = v; break;
    case 14: g.SXY[2] = g.SXYP = v; break;
    case 15: push_sxy(g, v); break;
    case 16: case 17: case 18: case 19: g.SZ[n - 16] = uint16_t(v); break;
    case 20: case 21: case 22: g.RGB[n - 20] = v; break;
    case 23: g.RES1 = v; break;
    case 24: case 25: case 26: case 27: g.MAC[n - 24] = int32_t(v); break;
    // Each 5-bit field becomes a multiple of 128, which gte_pack_irgb turns back exactly: a field
    // of 31 gives 0xF80 and reads back as 31. IR0 is not touched.
    case 28:
        g.IR[1] = int16_t((v & 0x1F) << 7);
        g.IR[2] = int16_t((v >> 5 & 0x1F) << 7);
        g.IR[3] = int16_t((v >> 10 & 0x1F) << 7);
        break;
    case 30:
        g.LZCS = int32_t(v);
        g.LZCR = gte_lzcr(g.LZCS);
        break;
    default:  // 29 ORGB and 31 LZCR are read-only; 32.. do not exist
        break;
    }
}

// Registers 15, 28, 29 and 31 are worked out from SXY2, IR1 to IR3 and LZCS at each read, so they
// cannot be stale.
uint32_t gte_mfc2(const GTEState& g, uint32_t reg)
{
    const uint32_t n = reg & 0xFF;
    switch (n) {
    case 0: case 2: case 4: return pack16(g.V[n / 2][0], g.V[n / 2][1]);
    case 1: case 3: case 5: return uint32_t(int32_t(g.V[n / 2][2]));
    case 6: return g.RGBC;
    case 7: return g.OTZ;
    case 8: case 9: case 10: case 11: return uint32_t(int32_t(g.IR[n - 8]));
    case 12: case 13: case 14: return g.SXY[n - 12];
    case 15: return g.SXY[2];
    case 16: case 17: case 18: case 19: return g.SZ[n - 16];
    case 20: case 21: case 22: return g.RGB[n - 20];
    case 23: return g.RES1;
    case 24: case 25: case 26: case 27: return uint32_t(g.MAC[n - 24]);
    case 28: case 29: return gte_pack_irgb(g.IR[1], g.IR[2], g.IR[3]);
    case 30: return uint32_t(g.LZCS);
    case 31: return gte_lzcr(g.LZCS);
    default: return 0;
    }
}

// Goes through the packed form so that a word holding two matrix elements is split by gte_unpack
// and needs no case of its own here.
void gte_ctc2(GTEState& g, uint32_t reg, uint32_t v)
{
    const uint32_t n = reg & 0xFF;
    if (n > 31)
        return;
    // The error bit is a summary: it is set when any bit of the error mask is written.
    if (n == 31) {
        g.FLAG = v & kFlagWritable;
        if (v & kFlagErrorMask)
            g.FLAG |= kFlagError;
        return;
    }
    CPUState tmp{};
    gte_pack(g, &tmp);
    tmp.gte_ctrl[n] = ctrl_is_sext16(n) ? sext16(v) : v;
    // gte_unpack masks FLAG with the writable bits, so the full value is saved and put back.
    const uint32_t flag = g.FLAG;
    gte_unpack(&tmp, g);
    g.FLAG = flag;
}

uint32_t gte_cfc2(const GTEState& g, uint32_t reg)
{
    const uint32_t n = reg & 0xFF;
    if (n > 31)
        return 0;
    CPUState tmp{};
    gte_pack(g, &tmp);
    return tmp.gte_ctrl[n];
}

}  // namespace Velmora::GTE

using namespace Velmora::GTE;

// Brings the raw words to the form gte_pack would write, except that FLAG is left as it stands.
// Running it twice changes nothing more.
extern "C" void gte_cpu_canonicalize_backing(CPUState* ctx)
{
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    d[7] = zext16(d[7]);
    for (int i = 16; i <= 19; ++i)
        d[i] = zext16(d[i]);
    d[1] = sext16(d[1]);
    d[3] = sext16(d[3]);
    d[5] = sext16(d[5]);
    // Must come before the colour words are derived: a raw 0x0000FFFF in IR1 would otherwise be
    // taken as 65535 and clamp to 31, where -1 gives 0.
    for (int i = 8; i <= 11; ++i)
        d[i] = sext16(d[i]);
    // SXY2 wins over whatever word 15 held.
    d[15] = d[14];
    d[28] = d[29] = gte_pack_irgb(int32_t(d[9]), int32_t(d[10]), int32_t(d[11]));
    d[31] = gte_lzcr(int32_t(d[30]));
    for (uint32_t n = 0; n < 32; ++n)
        if (ctrl_is_sext16(n))
            c[n] = sext16(c[n]);
}

// Adds the precision timeline invalidation, which the register writes below do not trigger because
// they call the backing routine directly.
extern "C" void gte_canonicalize_cpu_state(CPUState* ctx)
{
    gte_cpu_canonicalize_backing(ctx);
    gte_precision_timeline_invalidate();
}

// Corrects the value on the way out instead of in place, so it works on a const state that is not
// canonical.
extern "C" uint32_t gte_read_data(const CPUState* ctx, uint32_t reg)
{
    const uint32_t n = reg & 0xFF;
    const uint32_t* d = ctx->gte_data;
    switch (n) {
    case 1: case 3: case 5:
    case 8: case 9: case 10: case 11:
        return sext16(d[n]);
    case 7: case 16: case 17: case 18: case 19:
        return zext16(d[n]);
    case 15: return d[14];
    case 28: case 29:
        return gte_pack_irgb(int16_t(d[9]), int16_t(d[10]), int16_t(d[11]));
    case 31: return gte_lzcr(int32_t(d[30]));
    default: return n < 32 ? d[n] : 0;
    }
}

extern "C" void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t v)
{
    const uint32_t n = reg & 0xFF;
    if (n >= 32)
        return;
    // Done before the write so that the cases below start from consistent words and need only
    // update what depends on the written register.
    gte_cpu_canonicalize_backing(ctx);
    uint32_t* d = ctx->gte_data;
    switch (n) {
    case 1: case 3: case 5: case 8:
        d[n] = sext16(v);
        break;
    // These three feed the colour words; register 8 does not and so is handled above.
    case 9: case 10: case 11:
        d[n] = sext16(v);
        d[28] = d[29] = gte_pack_irgb(int32_t(d[9]), int32_t(d[10]), int32_t(d[11]));
        break;
    case 7: case 16: case 17: case 18: case 19:
        d[n] = zext16(v);
        break;
    case 14:
        d[14] = d[15] = v;
        break;
    case 15:
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = v;
        break;
    case 28:
        d[9] = (v & 0x1F) << 7;
        d[10] = (v >> 5 & 0x1F) << 7;
        d[11] = (v >> 10 & 0x1F) << 7;
        // The three fields repack to exactly these 15 bits, so no call is needed: 0xFFFF reads
        // back as 0x7FFF.
        d[28] = d[29] = v & 0x7FFF;
        break;
    case 29: case 31:
        break;  // read-only; canonical form has already re-derived them
    case 30:
        d[30] = v;
        d[31] = gte_lzcr(int32_t(v));
        break;
    default:
        d[n] = v;
        break;
    }
    // Only the screen coordinate registers are reported to PGXP, after the words are in place, and
    // not during a sandboxed replay.
    if (n >= 12 && n <= 15 && !gte_replay_sandbox_active())
        pgxp_gte_reg_written(n, v);
}

extern "C" uint32_t gte_read_ctrl(const CPUState* ctx, uint32_t reg)
{
    const uint32_t n = reg & 0xFF;
    if (n > 31)
        return 0;
    return ctrl_is_sext16(n) ? sext16(ctx->gte_ctrl[n]) : ctx->gte_ctrl[n];
}

extern "C" void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t v)
{
    const uint32_t n = reg & 0xFF;
    if (n > 31)
        return;
    gte_cpu_canonicalize_backing(ctx);
    if (n == 31) {
        // FLAG keeps its writable bits and has the summary error bit rebuilt, as in gte_ctc2.
        ctx->gte_ctrl[31] = (v & kFlagWritable) | ((v & kFlagErrorMask) ? uint32_t(kFlagError) : 0u);
        return;
    }
    ctx->gte_ctrl[n] = ctrl_is_sext16(n) ? sext16(v) : v;
}
