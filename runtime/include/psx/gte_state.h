// The GTE's unpacked working record and its command set as plain functions on it. A command on
// the guest context unpacks the 64 registers into a GTEState, runs one of these and writes the
// registers back; tests and native replacements may call them on a bare GTEState.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/gte_projection.h"

namespace Velmora::GTE {

struct GTEState {
    int16_t V[3][3];  // V0..V2 as (VX, VY, VZ)
    uint32_t SXY[3];
    uint32_t SXYP;
    uint16_t SZ[4];
    uint32_t RGBC;
    uint32_t RGB[3];
    uint32_t RES1;
    int16_t RT[3][3];
    int32_t TR[3];
    int16_t L[3][3];
    int32_t BK[3];
    int16_t LC[3][3];  // light colour matrix: rows LR, LG, LB
    int32_t FC[3];
    int32_t OFX, OFY;  // 16.16
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR[4];
    int32_t MAC[4];
    uint16_t OTZ;
    int32_t LZCS;
    uint32_t LZCR;
    uint32_t FLAG;
};

// FLAG bits.
enum : uint32_t {
    kFlagError = 1u << 31,
    kFlagMac1Pos = 1u << 30,  // MAC2, MAC3: the next two bits down
    kFlagMac1Neg = 1u << 27,
    kFlagIr1 = 1u << 24,
    kFlagColourR = 1u << 21,
    kFlagSz3Otz = 1u << 18,
    kFlagDivide = 1u << 17,
    kFlagMac0Pos = 1u << 16,
    kFlagMac0Neg = 1u << 15,
    kFlagSx2 = 1u << 14,
    kFlagSy2 = 1u << 13,
    kFlagIr0 = 1u << 12,
    // Bits that raise the error bit; IR3 and the colour clamps (22..19) and IR0 (12) do not.
    kFlagErrorMask = 0x7F87E000u,
    kFlagWritable = 0x7FFFF000u,
};

enum : uint32_t {
    kOpRtps = 0x01, kOpNclip = 0x06, kOpOp = 0x0C, kOpDpcs = 0x10, kOpIntpl = 0x11,
    kOpMvmva = 0x12, kOpNcds = 0x13, kOpCdp = 0x14, kOpNcdt = 0x16, kOpNccs = 0x1B,
    kOpCc = 0x1C, kOpNcs = 0x1E, kOpNct = 0x20, kOpSqr = 0x28, kOpDpcl = 0x29,
    kOpDpct = 0x2A, kOpAvsz3 = 0x2D, kOpAvsz4 = 0x2E, kOpRtpt = 0x30, kOpGpf = 0x3D,
    kOpGpl = 0x3E, kOpNcct = 0x3F,
};

// Register file <-> working record. unpack recomputes LZCR and masks FLAG; pack writes every
// register in canonical form.
void gte_unpack(const CPUState* ctx, GTEState& g);
void gte_pack(const GTEState& g, CPUState* ctx);

// Register moves on a bare record (no precision notifications).
void gte_mtc2(GTEState& g, uint32_t reg, uint32_t value);
uint32_t gte_mfc2(const GTEState& g, uint32_t reg);
void gte_ctc2(GTEState& g, uint32_t reg, uint32_t value);
uint32_t gte_cfc2(const GTEState& g, uint32_t reg);

// Leading-sign count of LZCS (32 for 0 and -1).
uint32_t gte_lzcr(int32_t lzcs);
// IR1..IR3 packed as a 15-bit colour (IRGB/ORGB).
uint32_t gte_pack_irgb(int32_t ir1, int32_t ir2, int32_t ir3);

// Unsigned Newton-Raphson divider.
extern uint8_t s_gte_div_table[257];
extern bool s_gte_div_table_init;
void gte_div_table_build();
// (h << 16) / sz3 the console's way; sets kFlagDivide and answers 0x1FFFF unless h < 2 * sz3.
uint32_t gte_divide(uint32_t h, uint16_t sz3, uint32_t& flag);

// The commands. Each clears FLAG first and sets the error bit last.
void gte_rtps(GTEState& g, uint32_t cmd);
void gte_rtpt(GTEState& g, uint32_t cmd);
void gte_nclip(GTEState& g, uint32_t cmd);
void gte_avsz3(GTEState& g, uint32_t cmd);
void gte_avsz4(GTEState& g, uint32_t cmd);
void gte_nccs(GTEState& g, uint32_t cmd);
void gte_ncct(GTEState& g, uint32_t cmd);
void gte_ncds(GTEState& g, uint32_t cmd);
void gte_ncdt(GTEState& g, uint32_t cmd);
void gte_ncs(GTEState& g, uint32_t cmd);
void gte_nct(GTEState& g, uint32_t cmd);
void gte_dpcs(GTEState& g, uint32_t cmd);
void gte_dpct(GTEState& g, uint32_t cmd);
void gte_dpcl(GTEState& g, uint32_t cmd);
void gte_intpl(GTEState& g, uint32_t cmd);
void gte_cdp(GTEState& g, uint32_t cmd);
void gte_cc(GTEState& g, uint32_t cmd);
void gte_mvmva(GTEState& g, uint32_t cmd);
void gte_op(GTEState& g, uint32_t cmd);
void gte_sqr(GTEState& g, uint32_t cmd);
void gte_gpf(GTEState& g, uint32_t cmd);
void gte_gpl(GTEState& g, uint32_t cmd);

// Runs the command of cmd & 0x3F on g; false for an opcode outside the command set.
bool gte_dispatch(GTEState& g, uint32_t cmd);

// --- Projection enhancements (the projection's side of the module state) ---

// H after the field-of-view factor, with the netplay verdict given by the caller.
uint32_t gte_h_scaled_with(uint32_t h, bool netplay_active);
// H after the field-of-view factor (asks the netplay session).
uint32_t gte_h_scaled(uint32_t h);

// The horizontal factor a projected X was scaled by.
struct GteXFactor {
    int64_t num;
    int64_t den;
};
// True when the squeeze or the dome could change X, so the native-4:3 verdict is worth asking.
bool gte_ws_factors_active();
// True when the squeeze, the dome or the dome probe may act on a projection.
bool gte_ws_path_active();
// Applies the squeeze or the dome expansion to X = IR1 * n (before OFX), updates the depth
// statistics and the dome probe outside the sandbox, and reports the factor used.
int64_t gte_ws_project_x(int64_t x, uint16_t sz3, bool native43, bool sandbox, GteXFactor* used);

// Render pose and view offset as the projection reads them.
const GteRenderPose& gte_render_pose_current();
bool gte_render_rotate_on();  // pose enabled and its matrix is not the identity
const int32_t* gte_render_view_current();

}  // namespace Velmora::GTE
