// Neutral load/store shadow until the comparison lands: never recording or replaying.
#include "psx/ls_shadow.h"

#include <cstdio>

int32_t g_ls_mode = 0;
int32_t g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;

extern "C" uint32_t ls_read_hook(uint32_t, uint8_t, uint32_t value) { return value; }
extern "C" void ls_write_hook(uint32_t, uint8_t, uint32_t) {}
extern "C" void ls_shadow_record_unreplayable(void) {}
extern "C" void ls_note_exception_entry(void) {}

extern "C" void ls_suppress_begin(void) { ++g_ls_suppress_record; }

extern "C" void ls_suppress_end(void)
{
    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;
}

// The block and function lockstep checkers compare nothing in this system: the switches are kept
// and the reports say nothing was found.
namespace {
int s_ls_record_only = 0, s_ls_lo = 0, s_ls_hi = 0;
int s_ls_func_record_only = 0, s_ls_func_lo = 0, s_ls_func_hi = 0;
}  // namespace

extern "C" void ls_set_record_only(int on) { s_ls_record_only = on; }
extern "C" void ls_set_window(int lo, int hi)
{
    s_ls_lo = lo;
    s_ls_hi = hi;
}
extern "C" int ls_get_diverge_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const int n = std::snprintf(buf, size_t(size),
                                "{\"found\":0,\"kind\":\"none\",\"frame\":0,\"block\":\"0x00000000\",\"pc\":\"0x00000000\","
                                "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\","
                                "\"reg\":-1,\"blocks_checked\":0,\"window\":[%u,%u],\"div_idx\":-1,\"trace\":[],"
                                "\"record_only\":%d}",
                                unsigned(s_ls_lo), unsigned(s_ls_hi), s_ls_record_only);
    return n < 0 ? 0 : n >= size ? size - 1 : n;
}
extern "C" void ls_func_set_record_only(int on) { s_ls_func_record_only = on; }
extern "C" void ls_func_set_window(int lo, int hi)
{
    s_ls_func_lo = lo;
    s_ls_func_hi = hi;
}
extern "C" int ls_get_func_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const int n = std::snprintf(buf, size_t(size),
                                "{\"found\":0,\"kind\":\"none\",\"frame\":0,\"entry\":\"0x00000000\",\"pc\":\"0x00000000\","
                                "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\","
                                "\"reg\":-1,\"segments_checked\":0,\"skipped_irq\":0,\"skipped_overflow\":0,"
                                "\"skipped_unhandled\":0,\"skipped_conflict\":0,\"skipped_disabled\":0,\"window\":[%u,%u],"
                                "\"trace_ops\":0,\"replay_ops\":0,\"steps\":0,\"div_idx\":-1,\"trace\":[],\"record_only\":%d}",
                                unsigned(s_ls_func_lo), unsigned(s_ls_func_hi), s_ls_func_record_only);
    return n < 0 ? 0 : n >= size ? size - 1 : n;
}
