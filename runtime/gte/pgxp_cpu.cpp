// PGXP through CPU instructions: loads and stores move a word's shadow between memory and
// registers, COP2 moves between general and GTE registers, and register moves, additions, shifts
// and bitwise instructions keep or rebuild the precise halves of packed screen coordinates. In CPU
// mode real-valued scalars also follow additions, shifts, multiplication and division.
#include "pgxp_tables.h"

#include <cmath>

using namespace Velmora::Pgxp;

namespace {

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline uint32_t lo16(uint32_t v) { return v & 0xFFFF; }
inline uint32_t hi16(uint32_t v) { return v >> 16; }
inline bool fits_s16(uint32_t v) { return int32_t(v) >= -0x8000 && int32_t(v) <= 0x7FFF; }
// Puts a 16-bit half into the upper bits, giving a 16.16 number with no fraction.
inline int32_t fixed16(uint32_t half) { return int32_t(half << 16); }

// Generation 0 is never current, so this empties the entry without touching its value.
inline void clear_scalar(PgxpScalar& s) { s.gen = 0; }
inline void set_scalar(PgxpScalar& s, double value, uint32_t integer)
{
    s.value = value;
    s.integer = int32_t(integer);
    s.gen = s_gen;
}
// A scalar counts only while the register still holds the integer it was recorded with. Changing
// s_gen makes all older entries unusable without clearing the tables.
inline bool usable(const PgxpScalar& s, uint32_t integer) { return s.gen == s_gen && s.integer == int32_t(integer); }

// dst = src brought in line with word, or integer-only when src is stale.
inline void copy_validated(PGXPValue& dst, const PGXPValue& src, uint32_t word)
{
    if (!current(src)) {
        integer_only(dst, word);
        return;
    }
    if (&dst != &src)
        dst = src;
    pv_validate(dst, word);
}

// Compares the low half only, so a precise x stays usable when just the high half of the word has
// changed; y_matches does the same for the high half.
inline bool x_matches(const PGXPValue& p, uint32_t v)
{
    return current(p) && (p.flags & PGXP_X_VALID) && lo16(p.value) == lo16(v);
}
inline bool y_matches(const PGXPValue& p, uint32_t v)
{
    return current(p) && (p.flags & PGXP_Y_VALID) && hi16(p.value) == hi16(v);
}
// A depth of 0 counts as none even when its flag is set.
inline bool has_depth(const PGXPValue& p) { return current(p) && (p.flags & PGXP_Z_VALID) && p.z != 0; }

// The real value of general register r holding v: its scalar when usable, else a packed half
// whose precise x stands for a small integer.
bool gpr_scalar(uint32_t r, uint32_t v, double* out)
{
    *out = 0;
    // Register 0 is constant zero and has no shadow to offer.
    if (r == 0)
        return false;
    if (usable(s_gpr_s[r], v)) {
        *out = s_gpr_s[r].value;
        return true;
    }
    const PGXPValue& p = s_gpr[r];
    // The high half must be plain sign or zero extension. For v = 0xC000 the precise x reads about
    // -16384, so 65536 is added to reach 49152; for 0xFFFFC000 nothing is added.
    if (current(p) && p.value == v && (p.flags & (PGXP_X_VALID | PGXP_Y_VALID)) == (PGXP_X_VALID | PGXP_Y_VALID) &&
        uint32_t(p.y) == (v & 0xFFFF0000u) && int32_t(v) >= -0x8000 && int32_t(v) <= 0xFFFF) {
        *out = p.x / 65536.0 + (v >= 0x8000 && v <= 0xFFFF ? 65536.0 : 0.0);
        return true;
    }
    return false;
}

// The range test of a precise half against its integer half.
[[gnu::noinline]] bool half_in_range(int32_t precise, uint32_t half, bool derived)
{
    // The distance from the integer half in 16.16 units, so 65536 is one pixel.
    const int64_t diff = int64_t(precise) - int64_t(int16_t(half)) * 65536;
    // A derived half may lie less than one unit below or less than two above its integer: for 100,
    // anything above 99 and below 102.
    if (derived)
        return diff >= -0xFFFF && diff <= 0x1FFFF;
    // A plain half must have the integer as its floor. The wider reading that follows applies only
    // when projections are preserved.
    if ((precise >> 16) == int16_t(half))
        return true;
    if (!s_preserve_projection)
        return false;
    // An 11-bit screen coordinate: bits 11 and 12 extend the sign of bit 10.
    const uint32_t ext = (half >> 10) & 7;
    // Bits 10 to 12 must agree, or the half is not a sign-extended 11-bit number: 0x0400 has only
    // bit 10 set and is refused.
    if (ext != 0 && ext != 7)
        return false;
    // Extends from bit 10, so 0x1FFF reads as -1 here although it is 8191 as a 16-bit number.
    const int32_t reading = int32_t(half << 21) >> 21;
    // Leaves out -1024 and 1023, the ends where the GTE saturates screen coordinates.
    if (reading < -1023 || reading > 1022)
        return false;
    const int64_t wdiff = int64_t(precise) - int64_t(reading) * 65536;
    // Less than four units below the reading, or less than five above it.
    return wdiff >= -0x3FFFF && wdiff <= 0x4FFFF;
}

// The precise half (0 low, 1 high) a source operand gives the result of a bitwise instruction
// that kept its integer half close enough: in *moved, with the flags it brings (valid, derived);
// 0 when it gives none.
[[gnu::always_inline]] inline uint32_t carried_half(const PGXPValue& src, uint32_t sv, uint32_t result, int half,
                                                   int32_t* moved)
{
    const uint32_t valid = half ? PGXP_Y_VALID : PGXP_X_VALID;
    if (!current(src) || !(src.flags & valid))
        return 0;
    const uint32_t sh = half ? hi16(sv) : lo16(sv);
    const uint32_t rh = half ? hi16(result) : lo16(result);
    // The shadow must describe the operand actually used, and the low 11 bits must come through
    // unchanged; the instruction may alter bits 11 to 15.
    if ((half ? hi16(src.value) : lo16(src.value)) != sh || ((sh ^ rh) & 0x7FF))
        return 0;
    // The precise half is then shifted by the same whole units as the integer. An operand half of
    // 0xFFF6 (-10) with a precise -9.5 and a result of 0x07F6 (2038) moves by 2048 to 2038.5.
    const int32_t precise = half ? src.y : src.x;
    const uint32_t derived = src.flags & (half ? PGXP_Y_DERIVED : PGXP_X_DERIVED);
    // A plain half whose integer part is the word's is in range: the test's first case, in line.
    if ((derived || (precise >> 16) != int16_t(sh)) && !half_in_range(precise, sh, derived != 0))
        return 0;
    *moved = int32_t(uint32_t(precise) + (uint32_t(int32_t(int16_t(rh)) - int32_t(int16_t(sh))) << 16));
    return valid | derived;
}

// dst may be one of the operands: it is written last, and only its integer shadow's fields (its
// projection record stays). b is an immediate (no shadow) with kImm.
template <bool kImm>
void alu_bitwise(PGXPValue& dst, const PGXPValue* pa, uint32_t av, const PGXPValue* pb, uint32_t bv, uint32_t result)
{
    // The first operand is preferred when both could supply a half, so the one with depth is put
    // there.
    if (!kImm && !has_depth(*pa) && has_depth(*pb)) {
        std::swap(pa, pb);
        std::swap(av, bv);
    }
    const PGXPValue& a = *pa;
    const PGXPValue& b = *pb;
    int32_t x = 0, y = 0;
    uint32_t flags = 0, f;
    int low = 0, high = 0;
    // low and high record which operand supplied each half, 1 for a and 2 for b. A zero half is
    // exact without any source, so it is valid too, but it leaves the marker at 0.
    if ((f = carried_half(a, av, result, 0, &x)))
        low = 1;
    else if (!kImm && (f = carried_half(b, bv, result, 0, &x)))
        low = 2;
    else if (lo16(result) == 0)
        f = PGXP_X_VALID;
    flags |= f;
    if ((f = carried_half(a, av, result, 1, &y)))
        high = 1;
    else if (!kImm && (f = carried_half(b, bv, result, 1, &y)))
        high = 2;
    else if (result <= 0xFFFF)
        f = PGXP_Y_VALID;
    flags |= f;
    int16_t z = 0;
    // Depth belongs to a whole vertex. It follows only when both halves come from one operand and
    // the other has no depth of its own to compete with it.
    if (low && low == high) {  // both halves valid then
        const PGXPValue& src = low == 1 ? a : b;
        const PGXPValue& other = low == 1 ? b : a;
        if (has_depth(src) && !has_depth(other)) {
            z = src.z;
            flags |= PGXP_Z_VALID;
        }
    }
    dst.x = x;
    dst.y = y;
    dst.z = z;
    dst.flags = uint16_t(flags);
    dst.value = result;
    dst.gen = s_gen;
}

// The derived marks of those halves that still match the operand, for merging into the flags of a
// result.
uint32_t derived_bits(const PGXPValue& p, uint32_t v)
{
    return (x_matches(p, v) && (p.flags & PGXP_X_DERIVED) ? PGXP_X_DERIVED : 0u) |
           (y_matches(p, v) && (p.flags & PGXP_Y_DERIVED) ? PGXP_Y_DERIVED : 0u);
}

// Depth needs the whole word to match, where x_matches and y_matches accept a single half.
bool depth_source(const PGXPValue& p, uint32_t v)
{
    return current(p) && (p.flags & 3) == 3 && p.value == v;
}

// A zero-register operand makes this a copy. Otherwise the halves are added or subtracted as two
// separate 16.16 numbers, which holds only while nothing carries or borrows between them.
void alu_add_sub(PGXPValue& dst, uint32_t w, uint32_t result, uint32_t a, uint32_t b)
{
    const uint32_t fn = fn_of(w), rs = rs_of(w), rt = rt_of(w);
    const bool add = fn <= 0x21;
    if (rt == 0) {
        copy_validated(dst, s_gpr[rs], result);
        return;
    }
    // Addition only: subtracting from register 0 negates the value and is not a copy.
    if (rs == 0 && add) {
        copy_validated(dst, s_gpr[rt], result);
        return;
    }
    const PGXPValue& A = s_gpr[rs];  // dst may be one of them: it is written last
    const PGXPValue& B = s_gpr[rt];
    // For example 0x00018000 plus 0x00008000 carries out of the low half, so the result gets an
    // integer shadow.
    const bool no_carry = add ? lo16(a) + lo16(b) <= 0xFFFF : lo16(a) >= lo16(b);
    const bool exact = result == (add ? a + b : a - b);
    const bool a_ok = x_matches(A, a) || y_matches(A, a), b_ok = x_matches(B, b) || y_matches(B, b);
    if (!s_cpu_mode || !no_carry || !exact || !(a_ok || b_ok)) {
        integer_only(dst, result);
        return;
    }
    // An operand half with no matching shadow takes part as a plain integer. A precise 10.25
    // (0x000A4000) plus an integer 5 (0x00050000) gives 0x000F4000, which is 15.25. Unsigned
    // arithmetic keeps wraparound defined.
    const uint32_t xa = x_matches(A, a) ? uint32_t(A.x) : lo16(a) << 16;
    const uint32_t xb = x_matches(B, b) ? uint32_t(B.x) : lo16(b) << 16;
    const uint32_t ya = y_matches(A, a) ? uint32_t(A.y) : a & 0xFFFF0000u;
    const uint32_t yb = y_matches(B, b) ? uint32_t(B.y) : b & 0xFFFF0000u;
    PGXPValue out = dst;
    integer_only(out, result);
    out.x = int32_t(add ? xa + xb : xa - xb);
    out.y = int32_t(add ? ya + yb : ya - yb);
    out.flags = uint16_t(3 | derived_bits(A, a) | derived_bits(B, b));
    const PGXPValue* from = nullptr;
    const PGXPValue* other = nullptr;
    // In a subtraction only the left operand can pass its depth on. In either case it follows only
    // when the other operand has none.
    if (depth_source(A, a)) {
        from = &A;
        other = &B;
    } else if (add && depth_source(B, b)) {
        from = &B;
        other = &A;
    }
    if (from && has_depth(*from) && !has_depth(*other)) {
        out.z = from->z;
        out.flags |= PGXP_Z_VALID;
    }
    dst = out;
}

void alu_shift(PGXPValue& dst, uint32_t w, uint32_t result, uint32_t src_value, uint32_t amount)
{
    const uint32_t fn = fn_of(w);
    // Copied by value because the destination may be the same register and is overwritten on the
    // next line.
    const PGXPValue src = s_gpr[rt_of(w)];
    integer_only(dst, result);
    // Only a shift by exactly 16 moves one whole half onto the other; any other amount leaves the
    // integer shadow.
    if ((amount & 31) != 16 || !s_cpu_mode || !current(src))
        return;
    // SLL and SLLV: the low half moves up with its precision and derived mark, and the vacated low
    // half is an exact zero.
    if (fn == 0x00 || fn == 0x04) {
        if ((src.flags & PGXP_X_VALID) && lo16(src.value) == lo16(src_value)) {
            dst.y = src.x;
            dst.flags = uint16_t(3 | (src.flags & PGXP_X_DERIVED ? PGXP_Y_DERIVED : 0));
        } else {
            // The high half has no precise source here, but the zero low half is still exact.
            dst.flags = PGXP_X_VALID;
        }
        dst.x = 0;
        return;
    }
    // Right shifts leave only zero or sign bits in the high half, so its integer value is exact.
    // The old high half moves down to x.
    dst.y = int32_t(result & 0xFFFF0000u);
    if ((src.flags & PGXP_Y_VALID) && hi16(src.value) == hi16(src_value)) {
        dst.x = src.y;
        dst.flags = uint16_t(3 | (src.flags & PGXP_Y_DERIVED ? PGXP_X_DERIVED : 0));
    } else {
        dst.flags = PGXP_Y_VALID;
    }
}

void alu_add_imm(PGXPValue& dst, uint32_t w, uint32_t result, uint32_t a)
{
    const uint32_t imm = uint32_t(int32_t(int16_t(w & 0xFFFF)));
    const PGXPValue& A = s_gpr[rs_of(w)];
    if (imm == 0) {
        copy_validated(dst, A, result);
        return;
    }
    // The signed sum must stay within the low half. Adding -1 to 0x00050003 gives 2 and leaves the
    // high half at 5, while adding it to 0x00050000 gives -1, a borrow, and falls back to the
    // integer shadow.
    const int32_t low = int32_t(lo16(a)) + int32_t(imm);
    const bool x_ok = x_matches(A, a), y_ok = y_matches(A, a);
    if (!s_cpu_mode || low < 0 || low > 0xFFFF || uint32_t(low) != lo16(result) || result != a + imm ||
        !(x_ok || y_ok)) {
        integer_only(dst, result);
        return;
    }
    PGXPValue out = dst;
    integer_only(out, result);
    // The immediate moves x by whole units and so keeps its fraction. y passes through, since no
    // carry reaches it.
    out.x = int32_t((x_ok ? uint32_t(A.x) : lo16(a) << 16) + (imm << 16));
    out.y = y_ok ? A.y : int32_t(a & 0xFFFF0000u);
    out.flags = uint16_t(3 | (x_ok && (A.flags & PGXP_X_DERIVED) ? PGXP_X_DERIVED : 0) |
                         (y_ok && (A.flags & PGXP_Y_DERIVED) ? PGXP_Y_DERIVED : 0));
    // Depth is kept only if the entire source word matches, because it describes both halves
    // together.
    if ((A.flags & 7) == 7 && A.value == a && A.z != 0) {
        out.z = A.z;
        out.flags |= PGXP_Z_VALID;
    }
    dst = out;
}

// CPU-mode scalar of an ALU result: true with the value when one follows.
bool alu_scalar(uint32_t w, uint32_t result, uint32_t a, uint32_t b, double* out)
{
    const uint32_t op = op_of(w);
    double sa, sb;
    if (op == 0x08 || op == 0x09) {
        // The sum is formed in 64 bits and must equal the signed result. A wrapped addition such
        // as 0x7FFFFFFF plus 1 gives no scalar.
        const int64_t sum = int64_t(int32_t(a)) + int16_t(w & 0xFFFF);
        if (rs_of(w) == 0 || !gpr_scalar(rs_of(w), a, &sa) || sum != int64_t(int32_t(result)))
            return false;
        *out = sa + int16_t(w & 0xFFFF);
        return true;
    }
    if (op != 0)
        return false;
    switch (fn_of(w)) {
    case 0x00:
    case 0x04:
    case 0x02:
    case 0x06:
    case 0x03:
    case 0x07: {
        // For shifts, a is the value of rt and b the amount, of which the low five bits count.
        const uint32_t fn = fn_of(w), n = b & 31;
        if (rt_of(w) == 0 || !gpr_scalar(rt_of(w), a, &sa))
            return false;
        if (fn == 0x00 || fn == 0x04) {
            // Rejects a left shift that loses bits or changes the sign, since the scaled real
            // would no longer describe the result.
            if (int64_t(int32_t(a)) * (int64_t(1) << n) != int64_t(int32_t(result)))
                return false;
            *out = std::ldexp(sa, int(n));
            return true;
        }
        // A logical shift turns a negative number into a large positive one, so it has no matching
        // scalar. Otherwise the division keeps the fraction the integer drops: 5 shifted right by
        // 1 gives integer 2 with scalar 2.5.
        if ((fn == 0x02 || fn == 0x06) && int32_t(a) < 0)
            return false;
        *out = std::ldexp(sa, -int(n));
        return true;
    }
    case 0x10:
    case 0x12: {
        const PgxpScalar& s = s_gpr_s[fn_of(w) == 0x10 ? kHi : kLo];
        if (!usable(s, result))
            return false;
        *out = s.value;
        return true;
    }
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23: {
        const bool add = fn_of(w) <= 0x21;
        // One scalar is enough; the other operand then joins as its signed integer value.
        const bool ha = gpr_scalar(rs_of(w), a, &sa), hb = gpr_scalar(rt_of(w), b, &sb);
        if (!ha && !hb)
            return false;
        const int64_t exact = add ? int64_t(int32_t(a)) + int32_t(b) : int64_t(int32_t(a)) - int32_t(b);
        if (exact != int64_t(int32_t(result)))
            return false;
        const double va = ha ? sa : double(int32_t(a)), vb = hb ? sb : double(int32_t(b));
        *out = add ? va + vb : va - vb;
        return true;
    }
    // OR with register 0 is a plain move, so the scalar passes through; any other OR gives none.
    case 0x25:
        if (rs_of(w) == 0)
            return gpr_scalar(rt_of(w), b, out);
        if (rt_of(w) == 0)
            return gpr_scalar(rs_of(w), a, out);
        return false;
    default:
        return false;
    }
}

void store_word(PGXPValue& p, uint32_t w, uint32_t value)
{
    const uint32_t rt = rt_of(w);
    if (rt == 0) {
        integer_only(p, value);
        return;
    }
    PGXPValue& r = s_gpr[rt];
    // The register's shadow is itself brought in line with the stored word before memory takes the
    // copy.
    if (current(r)) {
        pv_validate(r, value);
        p = r;
    } else {
        integer_only(p, value);
    }
    const PgxpScalar& s = s_gpr_s[rt];
    // In CPU mode a usable scalar replaces the shadow just copied, because memory holds no scalar
    // and would otherwise lose the real value.
    if (s_cpu_mode && usable(s, value) && fits_s16(value)) {
        const double d = s.value - int32_t(value);
        // The same open window as for derived halves, from one below to two above. Storing 2 with
        // scalar 2.5 writes x = 0x00028000; with scalar 3.5 the floor is 3, not 2, so x is also
        // marked derived.
        if (d > -1.0 && d < 2.0) {
            const double f = std::floor(s.value);
            integer_only(p, value);
            p.x = int32_t(std::floor(s.value * 65536.0));
            p.y = int32_t(value & 0xFFFF0000u);
            p.flags = uint16_t(3 | (f != double(int32_t(value)) ? PGXP_X_DERIVED : 0));
        }
    }
}

void store_half(PGXPValue& p, uint32_t w, uint32_t addr, uint32_t value)
{
    // Address bit 1 picks the half: y for the upper, x for the lower.
    const int half = (addr & 2) ? 1 : 0;
    const uint32_t h = lo16(value);
    const uint32_t valid = half ? PGXP_Y_VALID : PGXP_X_VALID, derived = half ? PGXP_Y_DERIVED : PGXP_X_DERIVED;
    if (!current(p))
        integer_only(p, p.value);
    p.value = half ? (p.value & 0xFFFF) | (h << 16) : (p.value & 0xFFFF0000u) | h;
    // The untouched half keeps its precision. Depth and projection go, because the word may no
    // longer be one projected vertex.
    p.flags = uint16_t(p.flags & ~(valid | derived | PGXP_Z_VALID | PGXP_PROJ_VALID));
    p.z = 0;
    const uint32_t rt = rt_of(w);
    if (rt == 0)
        return;
    int32_t& dst = half ? p.y : p.x;
    const PgxpScalar& s = s_gpr_s[rt];
    // Compares only the low 16 bits instead of calling usable, since the upper half of the
    // register is not stored.
    if (s_cpu_mode && s.gen == s_gen && lo16(uint32_t(s.integer)) == h) {
        const double d = s.value - int16_t(h);
        if (d > -1.0 && d < 2.0) {
            dst = int32_t(std::floor(s.value * 65536.0));
            p.flags = uint16_t(p.flags | valid | (std::floor(s.value) != double(int16_t(h)) ? derived : 0));
            return;
        }
    }
    const PGXPValue& r = s_gpr[rt];
    // The register's low half is the source whichever half of memory is written, so its x may land
    // in y, with the derived mark moved to match.
    if (x_matches(r, h)) {
        dst = r.x;
        p.flags = uint16_t(p.flags | valid | (r.flags & PGXP_X_DERIVED ? derived : 0));
    }
}

void store_byte(PGXPValue& p, uint32_t addr, uint32_t value)
{
    // A stale shadow stays stale; one byte is not enough to rebuild the word.
    if (!current(p))
        return;
    const uint32_t shift = (addr & 3) * 8;
    p.value = (p.value & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
    // Only the half that contains the byte loses its precision. Byte 3, for example, is bits 24 to
    // 31 and clears y.
    const uint32_t lost = (addr & 2) ? PGXP_Y_VALID | PGXP_Y_DERIVED : PGXP_X_VALID | PGXP_X_DERIVED;
    p.flags = uint16_t(p.flags & ~(lost | PGXP_Z_VALID | PGXP_PROJ_VALID));
    p.z = 0;
}

// SXYP and SXY2 are one FIFO entry seen twice.
inline void mirror_sxy(uint32_t reg)
{
    if (reg == 15)
        s_gte[14] = s_gte[15];
    else if (reg == 14)
        s_gte[15] = s_gte[14];
}

// Moves shadows for the four register transfers between the CPU and the GTE. Each copy is checked
// against the word actually moved, so a stale source leaves an integer shadow.
void cop2_move(uint32_t w, uint32_t value)
{
    const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
    switch (rs) {
    case 0:  // MFC2
    case 2:  // CFC2
        if (rt == 0)
            return;
        // Control registers carry precision only in CPU mode, matching the CTC2 case, which
        // otherwise stores an integer shadow.
        if (rs == 2 && !s_cpu_mode) {
            integer_only(s_gpr[rt], value);
            clear_scalar(s_gpr_s[rt]);
            return;
        }
        copy_validated(s_gpr[rt], rs == 0 ? s_gte[rd] : s_gtc[rd], value);
        if (s_cpu_mode && usable(rs == 0 ? s_gte_s[rd] : s_gtc_s[rd], value))
            s_gpr_s[rt] = rs == 0 ? s_gte_s[rd] : s_gtc_s[rd];
        else
            clear_scalar(s_gpr_s[rt]);
        return;
    case 4: {  // MTC2
        if (rt != 0)
            copy_validated(s_gte[rd], s_gpr[rt], value);
        else
            integer_only(s_gte[rd], value);
        clear_scalar(s_gte_s[rd]);
        // Data registers 8 to 11 hold 16-bit values, so a scalar is kept only when the word fits
        // one. The clear above covers all other registers and cases.
        if (rd >= 8 && rd <= 11 && s_cpu_mode && rt != 0 && usable(s_gpr_s[rt], value) && fits_s16(value))
            s_gte_s[rd] = s_gpr_s[rt];
        mirror_sxy(rd);
        return;
    }
    case 6:  // CTC2
        if (s_cpu_mode && rt != 0) {
            copy_validated(s_gtc[rd], s_gpr[rt], value);
            if (usable(s_gpr_s[rt], value))
                s_gtc_s[rd] = s_gpr_s[rt];
            else
                clear_scalar(s_gtc_s[rd]);
        } else {
            integer_only(s_gtc[rd], value);
            clear_scalar(s_gtc_s[rd]);
        }
        return;
    default:
        return;
    }
}

}  // namespace

extern "C" void psx_pgxp_load(CPUState*, uint32_t w, uint32_t addr, uint32_t value)
{
    if (!g_pgxp_active)
        return;
    const uint32_t rt = rt_of(w);
    if (rt == 0)
        return;
    // Memory shadows have no scalar, so any load ends the one in the register.
    clear_scalar(s_gpr_s[rt]);
    PGXPValue& r = s_gpr[rt];
    const uint32_t op = op_of(w), off = addr & 3;
    // LW, and the forms of LWL and LWR that fill the entire register from an aligned word, may
    // take the complete shadow.
    if (op == 0x23 || (op == 0x22 && off == 3) || (op == 0x26 && off == 0)) {
        PGXPValue* m = pgxp_ptr_w(addr);
        if (m && current(*m)) {
            pv_validate(*m, value);
            r = *m;
        } else {
            integer_only(r, value);
        }
        return;
    }
    // LH and LHU: the loaded half always lands in x. The high half is only sign or zero extension,
    // so its integer value is exact.
    if (op == 0x21 || op == 0x25) {
        integer_only(r, value);
        r.y = int32_t(value & 0xFFFF0000u);
        r.flags = PGXP_Y_VALID;
        const PGXPValue* m = pgxp_ptr(addr);
        if (!m || !current(*m))
            return;
        const bool high = (addr & 2) != 0;
        const uint32_t valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
        const uint32_t mh = high ? hi16(m->value) : lo16(m->value);
        // The memory half must match what was loaded, otherwise x stays without a precise value.
        if ((m->flags & valid) && mh == lo16(value)) {
            r.x = high ? m->y : m->x;
            r.flags = uint16_t(3 | (m->flags & (high ? PGXP_Y_DERIVED : PGXP_X_DERIVED) ? PGXP_X_DERIVED : 0));
        }
        return;
    }
    // Byte loads and partial LWL or LWR keep no precision.
    integer_only(r, value);
}

extern "C" void psx_pgxp_store(CPUState*, uint32_t w, uint32_t addr, uint32_t value)
{
    if (!g_pgxp_active)
        return;
    PGXPValue* p = pgxp_ptr_w(addr);
    if (!p)
        return;
    const uint32_t op = op_of(w), off = addr & 3;
    // SW, and SWL or SWR when they write the whole word, move the complete shadow. Halves and
    // bytes update part of it, and any other store form drops it.
    if (op == 0x2B || (op == 0x2A && off == 3) || (op == 0x2E && off == 0))
        store_word(*p, w, value);
    else if (op == 0x29)
        store_half(*p, w, addr, value);
    else if (op == 0x28)
        store_byte(*p, addr, value);
    else
        p->gen = 0;
    // Recorded after the update, so the note sees the shadow memory now holds.
    if (op == 0x29 || op == 0x2B)
        store_ring_note(addr, value, op, rt_of(w), &s_gpr[rt_of(w)], p);
}

// The destination must not be register 0; psx_pgxp_alu rules that out before calling. The result
// is handed back unchanged.
extern "C" uint32_t pgxp_alu_bitwise(uint32_t w, uint32_t result, uint32_t a, uint32_t b)
{
    const uint32_t op = op_of(w);
    if (op == 0) {
        alu_bitwise<false>(s_gpr[rd_of(w)], &s_gpr[rs_of(w)], a, &s_gpr[rt_of(w)], b, result);
        return result;
    }
    PGXPValue& d = s_gpr[rt_of(w)];
    const uint32_t imm = w & 0xFFFF;
    static const PGXPValue kNoShadow{};  // generation 0 is never current
    alu_bitwise<true>(d, &s_gpr[rs_of(w)], a, &kNoShadow, imm, result);
    // ORI onto a zero low half leaves exactly the immediate there, as when it follows a LUI, so x
    // is valid as a whole number.
    if (op == 0x0D && lo16(a) == 0 && !(d.flags & PGXP_X_VALID)) {
        d.x = fixed16(imm);
        d.flags |= PGXP_X_VALID;
    }
    return result;
}

// Classifies an instruction from its word alone, without operand values. *shadow names the
// destination entry, and *source matters only for a move.
extern "C" int pgxp_alu_form(uint32_t w, uint32_t* shadow, uint32_t* source)
{
    *source = 0;
    const uint32_t op = op_of(w), fn = fn_of(w);
    if (op == 0 && (fn == 0x11 || fn == 0x13)) {  // MTHI, MTLO
        *shadow = fn == 0x11 ? kHi : kLo;
        return PGXP_ALU_INTEGER;
    }
    *shadow = op == 0 ? rd_of(w) : rt_of(w);
    // Comes after MTHI and MTLO, whose target is HI or LO and not a general register.
    if (*shadow == 0)
        return PGXP_ALU_NONE;
    if (op == 0) {
        if (fn == 0x25 && (rs_of(w) == 0 || rt_of(w) == 0)) {
            *source = rs_of(w) == 0 ? rt_of(w) : rs_of(w);
            return PGXP_ALU_MOVE;
        }
        if (fn >= 0x24 && fn <= 0x27)
            return PGXP_ALU_BITWISE;
        // Addition with either operand zero is a move, but subtraction only when the right one is,
        // since zero minus a value negates it.
        if (fn >= 0x20 && fn <= 0x23 && (rt_of(w) == 0 || (rs_of(w) == 0 && fn <= 0x21))) {
            *source = rt_of(w) == 0 ? rs_of(w) : rt_of(w);
            return PGXP_ALU_MOVE;
        }
        return PGXP_ALU_INTEGER;
    }
    if (op == 0x08 || op == 0x09) {
        *source = rs_of(w);
        return (w & 0xFFFF) == 0 ? PGXP_ALU_MOVE : PGXP_ALU_INTEGER;
    }
    if (op >= 0x0C && op <= 0x0E)
        return PGXP_ALU_BITWISE;
    return op == 0x0F ? PGXP_ALU_UPPER : PGXP_ALU_INTEGER;
}

extern "C" PGXPValue* pgxp_gpr_shadows(void) { return s_gpr; }
// The address is returned, not the value, so a reader sees each later change of generation.
extern "C" const uint32_t* pgxp_generation_word(void) { return &s_gen; }
extern "C" const int* pgxp_cpu_mode_word(void) { return &s_cpu_mode; }
extern "C" PgxpScalar* pgxp_gpr_scalars(void) { return s_gpr_s; }
extern "C" PGXPValue* const* pgxp_ram_shadows_word(void) { return &s_ram; }
extern "C" const int32_t* pgxp_checkpoint_depth_word(void) { return &s_ck_depth; }

// Updates the destination's shadow after an ALU instruction, given its result and operand values.
// Outside CPU mode pgxp_alu_form decides alone and no scalar is touched; in CPU mode the scalar
// and the packed shadow are worked out separately.
extern "C" void psx_pgxp_alu(CPUState*, uint32_t w, uint32_t result, uint32_t a, uint32_t b)
{
    if (!g_pgxp_active)
        return;
    // Outside CPU mode most words leave an integer shadow (the forms translated code makes itself).
    if (!s_cpu_mode) {
        uint32_t at, from;
        switch (pgxp_alu_form(w, &at, &from)) {
        case PGXP_ALU_NONE: return;
        case PGXP_ALU_INTEGER: integer_only(s_gpr[at], result); return;
        case PGXP_ALU_MOVE: copy_validated(s_gpr[at], s_gpr[from], result); return;
        case PGXP_ALU_BITWISE: pgxp_alu_bitwise(w, result, a, b); return;
        // LUI leaves a zero low half and an immediate high half, so both are exact.
        case PGXP_ALU_UPPER:
            integer_only(s_gpr[at], result);
            s_gpr[at].y = int32_t(result & 0xFFFF0000u);
            s_gpr[at].flags = PGXP_X_VALID | PGXP_Y_VALID;
            return;
        default: break;
        }
    }
    const uint32_t op = op_of(w);
    // Handled ahead of the destination test because rd is not the target here; the value of rs
    // arrives in a.
    if (op == 0 && (fn_of(w) == 0x11 || fn_of(w) == 0x13)) {  // MTHI, MTLO
        const uint32_t hl = fn_of(w) == 0x11 ? kHi : kLo, rs = rs_of(w);
        double s;
        if (s_cpu_mode && gpr_scalar(rs, a, &s))
            set_scalar(s_gpr_s[hl], s, a);
        else if (s_cpu_mode)
            clear_scalar(s_gpr_s[hl]);
        if (s_cpu_mode && rs != 0)
            copy_validated(s_gpr[hl], s_gpr[rs], a);
        else
            integer_only(s_gpr[hl], a);
        return;
    }
    const uint32_t dst = op == 0 ? rd_of(w) : rt_of(w);
    if (dst == 0)
        return;
    // Must run before the packed shadow is written: gpr_scalar may read s_gpr of an operand that
    // is also the destination.
    if (s_cpu_mode) {
        double s;
        if (alu_scalar(w, result, a, b, &s))
            set_scalar(s_gpr_s[dst], s, result);
        else
            clear_scalar(s_gpr_s[dst]);
    }
    PGXPValue& d = s_gpr[dst];
    if (op == 0) {
        const uint32_t fn = fn_of(w);
        switch (fn) {
        case 0x00:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x06:
        case 0x07: alu_shift(d, w, result, a, b); return;
        case 0x10:
        case 0x12: {
            const PGXPValue& hl = s_gpr[fn == 0x10 ? kHi : kLo];
            if (s_cpu_mode)
                copy_validated(d, hl, result);
            else
                integer_only(d, result);
            return;
        }
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23: alu_add_sub(d, w, result, a, b); return;
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
            // OR with register 0 copies the shadow whole, including precision the bitwise rule
            // could refuse.
            if (fn == 0x25 && rs_of(w) == 0)
                copy_validated(d, s_gpr[rt_of(w)], result);
            else if (fn == 0x25 && rt_of(w) == 0)
                copy_validated(d, s_gpr[rs_of(w)], result);
            else
                pgxp_alu_bitwise(w, result, a, b);
            return;
        default: integer_only(d, result); return;
        }
    }
    switch (op) {
    case 0x08:
    case 0x09: alu_add_imm(d, w, result, a); return;
    case 0x0C:
    case 0x0D:
    case 0x0E: pgxp_alu_bitwise(w, result, a, b); return;
    case 0x0F:
        integer_only(d, result);
        d.y = int32_t(result & 0xFFFF0000u);
        d.flags = 3;
        return;
    default: integer_only(d, result); return;
    }
}

extern "C" void psx_pgxp_muldiv(CPUState*, uint32_t w, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b)
{
    if (!g_pgxp_active)
        return;
    // Both results start with an integer shadow and no scalar, so each early return below leaves a
    // valid state. Only LO can gain a scalar.
    integer_only(s_gpr[kHi], hi);
    integer_only(s_gpr[kLo], lo);
    clear_scalar(s_gpr_s[kHi]);
    clear_scalar(s_gpr_s[kLo]);
    if (!s_cpu_mode)
        return;
    const uint32_t fn = fn_of(w);
    // Scalars are tied to signed integers, so MULTU and DIVU are followed only when neither
    // operand has its top bit set.
    if ((fn == 0x19 || fn == 0x1B) && (int32_t(a) < 0 || int32_t(b) < 0))
        return;
    double sa, sb;
    const bool ha = gpr_scalar(rs_of(w), a, &sa), hb = gpr_scalar(rt_of(w), b, &sb);
    if (!ha && !hb)
        return;
    // An operand without a scalar joins as its integer value, provided the other one has a scalar.
    const double va = ha ? sa : (rs_of(w) ? double(int32_t(a)) : 0.0);
    const double vb = hb ? sb : (rt_of(w) ? double(int32_t(b)) : 0.0);
    if (fn == 0x18 || fn == 0x19) {
        // The product must fit LO as a signed word: 0x10000 times 0x10000 leaves 0 in LO and gets
        // no scalar.
        if (int64_t(int32_t(a)) * int64_t(int32_t(b)) != int64_t(int32_t(lo)))
            return;
        set_scalar(s_gpr_s[kLo], va * vb, lo);
        return;
    }
    // Excludes division by zero and the one signed quotient that overflows. vb is tested apart
    // from b because it may come from a scalar.
    if (b == 0 || vb == 0.0 || (a == 0x80000000u && b == 0xFFFFFFFFu))
        return;
    // The scalar keeps the fraction that the integer quotient drops: 7.0 over 2.0 gives 3.5 beside
    // an LO of 3.
    set_scalar(s_gpr_s[kLo], va / vb, lo);
}

extern "C" void psx_pgxp_cop2(CPUState*, uint32_t w, uint32_t value, uint32_t addr)
{
    if (!g_pgxp_active)
        return;
    const uint32_t op = op_of(w), rt = rt_of(w);
    if (op == 0x12) {
        cop2_move(w, value);
        return;
    }
    if (op == 0x32) {  // LWC2
        PGXPValue* m = pgxp_ptr_w(addr);
        if (m && current(*m)) {
            // The memory shadow is brought in line with the loaded word first, so memory and the
            // GTE register end up with the same record.
            pv_validate(*m, value);
            s_gte[rt] = *m;
        } else {
            integer_only(s_gte[rt], value);
        }
        // The scalar goes because memory has none to give. The mirror call then keeps entries 14
        // and 15 equal.
        clear_scalar(s_gte_s[rt]);
        mirror_sxy(rt);
        return;
    }
    if (op == 0x3A) {  // SWC2
        PGXPValue* p = pgxp_ptr_w(addr);
        if (!p)
            return;
        // The GTE register's shadow goes to memory checked against the stored word; a stale one
        // becomes an integer shadow.
        copy_validated(*p, s_gte[rt], value);
        store_ring_note(addr, value, op, rt, &s_gte[rt], p);
    }
}
