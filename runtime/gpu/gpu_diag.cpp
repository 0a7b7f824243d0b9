// GPU diagnostics: upload and read-back histories, command counters, the shaded-quad capture and
// the answers the debug server gets about a GP0 word ring the GPU does not keep.
#include <cstring>

#include "gpu_state.h"
#include "psx/cpu_state.h"
#include "psx/diag_upcalls.h"
#include "psx/frame_count.h"
#include "psx/gr_upcalls.h"
#include "psx/gpu_diag.h"
#include "psx/gr_backend.h"
#include "psx/memory.h"

namespace {

// Keeps two transfer histories for the debug server and hands out the GPU's counters. Uploads are
// recorded until 128 are held and then no more, while read-backs go round a ring that keeps the
// latest 256. A start call opens a record with the rectangle, the guest function, some registers
// and the frame number; the word calls that follow add to that open record. The history getters
// take an index counted from the oldest record, return 0 when there is none, and skip outputs the
// caller passes as null.
constexpr int kA0Entries = 128;
constexpr int kC0Entries = 256;
constexpr int kCapturedWords = 4;
constexpr int kStackWords = 10;
constexpr int kShadedQuads = 32;
constexpr uint32_t kGp0RingMaxWords = 12;
// Guest registers the histories keep (MIPS numbering).
constexpr int kRegA0 = 4, kRegA1 = 5, kRegS1 = 17, kRegS2 = 18, kRegSp = 29, kRegRa = 31;

struct A0Entry {
    uint16_t x, y, w, h;
    uint32_t data[kCapturedWords];
    uint32_t words;
    uint32_t func, sp, ra, s1, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[kStackWords];
};
static_assert(sizeof(A0Entry) == 100);

struct C0Entry {
    uint16_t x, y, w, h;
    uint32_t func, sp, s1;
    uint32_t data[kCapturedWords];
    uint32_t words;
    uint32_t frame;
};
static_assert(sizeof(C0Entry) == 44);

A0Entry a0_history[kA0Entries];
int a0_history_count = 0;
// Record that incoming upload words go to; -1 means none is open and the words are dropped.
int a0_capture_slot = -1;

C0Entry c0_history_fwd[kC0Entries];
uint64_t c0_history_count_fwd = 0;
int c0_capture_slot_fwd = -1;

inline uint32_t frame_now() { return uint32_t(s_frame_count); }

// The guest word at a stack address, 0 when it lies outside guest RAM.
uint32_t stack_word(uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // Checking phys against the size first keeps the subtraction from wrapping; the last address
    // that yields a word is size - 4.
    if (!g_psx_ram || phys >= g_psx_ram_size || g_psx_ram_size - phys < 4)
        return 0;
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask), sizeof w);
    return w;
}

void capture(uint32_t* data, uint32_t* words, uint32_t word)
{
    if (*words < uint32_t(kCapturedWords))
        data[*words] = word;
    // The count runs on past the four kept words, so a record reports how many words were noted,
    // not how many it stores.
    ++*words;
}

// i-th oldest kept read-back, or null.
const C0Entry* c0_entry(int i)
{
    const uint64_t total = c0_history_count_fwd;
    const uint64_t kept = total < uint64_t(kC0Entries) ? total : uint64_t(kC0Entries);
    if (i < 0 || uint64_t(i) >= kept)
        return nullptr;
    // Once the ring has wrapped, the slot due to be overwritten next is the oldest. With 300
    // read-backs noted, i = 0 gives 300 % 256 = 44, which holds read-back 44, and i = 255 gives
    // slot 43, which holds read-back 299.
    const uint64_t index = total <= uint64_t(kC0Entries) ? uint64_t(i) : (total + uint64_t(i)) % kC0Entries;
    return &c0_history_fwd[index];
}

const A0Entry* a0_entry(int i) { return i >= 0 && i < a0_history_count ? &a0_history[i] : nullptr; }

// T is deduced from both arguments and must agree, which is why callers convert the 16-bit
// rectangle fields to int and write 0u for a uint32_t output.
template <typename T>
inline void put(T* out, T v)
{
    if (out)
        *out = v;
}

}  // namespace

extern "C" {

void gpu_a0_history_note_start(int x, int y, int w, int h)
{
    // Closed before the full check, so that words of an upload that gets no record are not added
    // to the last one kept.
    a0_capture_slot = -1;
    if (a0_history_count >= kA0Entries)
        return;
    A0Entry& e = a0_history[a0_history_count];
    // Clears the word count as well; the registers and stack words stay 0 when there is no CPU
    // context.
    e = A0Entry{};
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.w = uint16_t(w);
    e.h = uint16_t(h);
    e.func = g_debug_current_func_addr;
    e.frame = frame_now();
    if (const CPUState* ctx = debug_cpu_ptr) {
        e.sp = ctx->gpr[kRegSp];
        e.ra = ctx->gpr[kRegRa];
        e.s1 = ctx->gpr[kRegS1];
        e.s2 = ctx->gpr[kRegS2];
        e.a0 = ctx->gpr[kRegA0];
        e.a1 = ctx->gpr[kRegA1];
        for (int i = 0; i < kStackWords; ++i)
            e.stack[i] = stack_word(e.sp + uint32_t(4 * i));
    }
    // The count moves last, after the record is filled in, because a0_entry uses it as the limit
    // of what can be read.
    a0_capture_slot = a0_history_count++;
}

void gpu_a0_history_note_word(uint32_t word)
{
    if (a0_capture_slot < 0)
        return;
    A0Entry& e = a0_history[a0_capture_slot];
    capture(e.data, &e.words, word);
}

void gpu_c0_history_note_start(int x, int y, int w, int h)
{
    // The slot comes from the total before it is raised, so the 257th read-back lands in slot 0
    // and replaces the oldest.
    const int slot = int(c0_history_count_fwd % kC0Entries);
    ++c0_history_count_fwd;
    C0Entry& e = c0_history_fwd[slot];
    e = C0Entry{};
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.w = uint16_t(w);
    e.h = uint16_t(h);
    e.func = g_debug_current_func_addr;
    if (const CPUState* ctx = debug_cpu_ptr) {
        e.sp = ctx->gpr[kRegSp];
        e.s1 = ctx->gpr[kRegS1];
    }
    e.frame = frame_now();
    c0_capture_slot_fwd = slot;
}

void gpu_c0_history_note_read(uint32_t word, int transfer_ended)
{
    if (c0_capture_slot_fwd < 0)
        return;
    C0Entry& e = c0_history_fwd[c0_capture_slot_fwd];
    capture(e.data, &e.words, word);
    // The final word is captured before the record closes; later words are ignored until the next
    // start call.
    if (transfer_ended)
        c0_capture_slot_fwd = -1;
}

uint64_t gpu_get_gp0_count(void) { return gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy)
{
    put(nop, gp0_nop_count);
    put(fill, gp0_fill_count);
    put(draw, gp0_draw_count);
    put(env, gp0_env_count);
    put(copy, gp0_copy_count);
}

uint32_t gpu_get_opcode_count(uint32_t opcode) { return gp0_opcode_count[opcode & 0xFF]; }

int gpu_get_a0_count(void) { return a0_history_count; }

int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, uint32_t* word0, uint32_t* word1, uint32_t* words)
{
    const A0Entry* e = a0_entry(i);
    if (!e)
        return 0;
    put(x, int(e->x));
    put(y, int(e->y));
    put(w, int(e->w));
    put(h, int(e->h));
    put(word0, e->data[0]);
    put(word1, e->data[1]);
    put(words, e->words);
    return 1;
}

// A non-null stack must have room for all ten saved words, as the whole array is copied.
int gpu_get_a0_extra(int i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t* stack)
{
    const A0Entry* e = a0_entry(i);
    if (!e)
        return 0;
    put(func, e->func);
    put(sp, e->sp);
    put(ra, e->ra);
    put(s1, e->s1);
    if (stack)
        std::memcpy(stack, e->stack, sizeof e->stack);
    return 1;
}

int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame)
{
    const A0Entry* e = a0_entry(i);
    if (!e)
        return 0;
    put(s2, e->s2);
    put(a0, e->a0);
    put(a1, e->a1);
    put(frame, e->frame);
    return 1;
}

uint64_t gpu_get_c0_total(void) { return c0_history_count_fwd; }

int gpu_get_c0_count(void)
{
    return c0_history_count_fwd < uint64_t(kC0Entries) ? int(c0_history_count_fwd) : kC0Entries;
}

int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, uint32_t* func, uint32_t* sp, uint32_t* s1,
                       uint32_t* word0, uint32_t* word1, uint32_t* words)
{
    const C0Entry* e = c0_entry(i);
    if (!e)
        return 0;
    put(x, int(e->x));
    put(y, int(e->y));
    put(w, int(e->w));
    put(h, int(e->h));
    put(func, e->func);
    put(sp, e->sp);
    put(s1, e->s1);
    put(word0, e->data[0]);
    put(word1, e->data[1]);
    put(words, e->words);
    return 1;
}

// A result of 0 can mean either frame 0 or an index with no record.
uint32_t gpu_get_c0_frame(int i)
{
    const C0Entry* e = c0_entry(i);
    return e ? e->frame : 0;
}

void gpu_arm_shaded_quad_capture(void)
{
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const GpuShadedQuad** out)
{
    // Reading the capture also stops it. The caller gets a pointer to the live buffer, not a copy,
    // so its contents hold until a newly armed capture writes there.
    sq_cap_armed = 0;
    if (out)
        *out = sq_cap_buf;
    return sq_cap_count < kShadedQuads ? sq_cap_count : kShadedQuads;
}

int psx_mod_texture_banks_supported(void)
{
    // The backend test comes first, so the renderer is asked about texture banks only when OpenGL
    // is in use.
    return gr_backend() == GR_KIND_OPENGL && g_psx_renderer_upcalls.texture_banks_supported() ? 1 : 0;
}

// With no ring kept, these answer as an empty one: total, capacity and dump length are 0 and
// freezing does nothing. The word limit per entry is still reported as 12.
void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total(void) { return 0; }
uint32_t gpu_gp0_ring_capacity(void) { return 0; }
uint32_t gpu_gp0_ring_max_words(void) { return kGp0RingMaxWords; }
int gpu_gp0_ring_dump_frame(uint32_t, char*, int) { return 0; }

void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last)
{
    put(first, 0u);
    put(last, 0u);
}

}  // extern "C"
