// Render-pass transactions: a mod re-draws the current frame (another camera phase, an eye, the
// local player's view) and the renderer is put back exactly as it was. At the begin everything a
// pass may change is backed up (the pass rectangle of the high-resolution, raw, widescreen and CPU
// VRAM, and the coherence state); writes outside the rectangle are journaled first or refused; the
// end restores. Ordinary passes add their picture to a generation of in-between images that
// temporal blending shows; a local view may keep its picture on screen.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "gl_rth.h"
#include "gl_state.h"
#include "pass_state.h"
#include "psx/cycles.h"
#include "psx/frame_count.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/mod_upcalls.h"
#include "psx/render_pass_plan.h"
#include "psx/render_pass.h"

// The rectangle of the running pass in VRAM pixels. It keeps its values after the end, which the
// verification in transaction_restore_ex relies on.
int32_t s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;

namespace {

constexpr uint64_t kImageBytesCap = 268435456;  // 256 MiB over three slots of RGBA8 images
constexpr int kJournalMax = RENDER_PASS_JOURNAL_MAX;

// --- pass state ------------------------------------------------------------------------------------
uint8_t s_pass_local = 0;
uint64_t s_local_commits = 0;
// -1 means the environment variable has not been read yet; s_pass_verify and s_pass_budget_pct use
// the same mark.
int s_pass_force_refuse = -1;
uint32_t s_pass_leaks = 0;
uint64_t s_pj_total = 0;
// The count of GL allocations and its value when the pass began. A difference tells
// gl_renderer_pass_note_cost that the measured time includes allocation.
uint32_t s_pass_allocs = 0, s_pass_allocs_begin = 0;
int s_pgen_write = 0;
uint64_t s_pgen_order = 0;
int s_pass_flip_shown = 0;
// The first s_pgen_alloc_n names of a slot are live textures, all of the size in s_pgen_alloc_w
// and s_pgen_alloc_h.
uint32_t s_pgen_alloc_n[3] = {};
int32_t s_pgen_alloc_w[3] = {}, s_pgen_alloc_h[3] = {};

// --- backup set --------------------------------------------------------------------------------------
GLuint s_pb_hr_tex = 0, s_pb_hr_rb = 0, s_pb_hr_fbo = 0;
int32_t s_pb_hr_w = 0, s_pb_hr_h = 0;
GLuint s_pb_raw_tex = 0, s_pb_raw_fbo = 0;
int32_t s_pb_raw_w = 0, s_pb_raw_h = 0;
// s_pb_wide_src is the framebuffer the wide backup was copied from, 0 when there was none. The
// restore writes back only if the same framebuffer still serves the pass.
GLuint s_pb_wide_src = 0, s_pb_wide_tex = 0, s_pb_wide_rb = 0, s_pb_wide_fbo = 0;
int32_t s_pb_wide_w = 0, s_pb_wide_h = 0;
uint16_t* s_pb_cpu = nullptr;
uint64_t s_pb_cpu_cap = 0;
GlRect s_pb_cpu_dirty = {}, s_pb_pack_dirty = {};
GlRect s_pb_up_rects[kMaxUploadRects] = {};
int s_pb_up_n = 0;
int s_pb_gpu_dirty = 0, s_pb_stencil_valid = 0;
uint64_t s_pb_present_dirty[32] = {};
int s_pb_force_present = 0, s_pb_last_path = -1;
int s_pb_last_dx = 0, s_pb_last_dy = 0, s_pb_last_dw = 0, s_pb_last_dh = 0;
int32_t s_pb_x = 0, s_pb_y = 0, s_pb_w = 0, s_pb_h = 0, s_pb_scale = 0;
// Set while the backup can serve another pass of the same rectangle, scale and wide source. A
// committed local view clears it, because the picture on screen then differs from the backup.
int s_pb_valid = 0;
uint64_t s_pb_reused = 0;

// --- VRAM write journal ------------------------------------------------------------------------------
RenderPassJournal s_pj_cpu = {};
// The GPU half of a journal entry. Entry k holds the pictures of rectangle k in s_pj_cpu, so both
// halves must be filled under the same index.
struct GlJournalEntry {
    GLuint hr_tex, hr_rb, hr_fbo, raw_tex, raw_fbo;
    int32_t hr_w, hr_h, raw_w, raw_h;
};
static_assert(sizeof(GlJournalEntry) == 9 * sizeof(uint32_t));
GlJournalEntry s_pj[kJournalMax] = {};

// --- verification ------------------------------------------------------------------------------------
int s_pass_verify = -1;
uint8_t *s_pv_hr = nullptr, *s_pv_raw = nullptr, *s_pv_hr_after = nullptr, *s_pv_raw_after = nullptr;
uint64_t s_pv_hr_cap = 0, s_pv_raw_cap = 0, s_pv_hr_after_cap = 0, s_pv_raw_after_cap = 0;
uint64_t s_pv_cpu_hash = 0;
int s_pv_ok = 0;

// --- cost and planning -------------------------------------------------------------------------------
RenderPassCostModel s_pass_cost = {};
// The picture size the cost model was measured at. Costs of another size are not used for
// planning.
int32_t s_pass_cost_w = 0, s_pass_cost_h = 0;
uint64_t s_pass_cost_rewarms = 0;
uint64_t s_pass_ticks_accum = 0;
uint64_t s_idle_ticks_last = 0, s_pass_ticks_last = 0, s_present_ticks_last = 0;
int s_pass_budget_pct = -1;
PassPlanDiag s_pass_plan_diag = {};
PassBeginDiag s_pass_begin_diag = {};

// Test seam: the allocation step of this name fails.
char s_test_fail_stage[32] = {};

bool has_context(void) { return s_ctx != nullptr; }

// With no stage name set, nothing is made to fail.
bool test_fails(const char* stage) { return s_test_fail_stage[0] && stage && !std::strcmp(s_test_fail_stage, stage); }

// Returns the oldest pending error and clears the others, so a later glGetError reports on the
// calls that follow.
GLenum first_error(void)
{
    const GLenum e = glGetError();
    gl_drain_errors();
    return e;
}

// The capture size cap of a slot whose images are w x h: at most 17, and three slots within 256 MiB.
uint32_t image_cap(int64_t w, int64_t h)
{
    // Four bytes a pixel times three slots. At 1920x1080 that is 24883200 bytes for one image in
    // each slot, so 10 images fit; at 3840x2160 only 2 do.
    const int64_t x = w * h * 4 * 3;
    if (x <= 0)
        return uint32_t(kGenImages);
    return uint32_t(std::min<int64_t>(kGenImages, int64_t(kImageBytesCap) / x));
}

GLuint pass_wide_fbo_for(int32_t x)
{
    if (g_wide_w <= 0)
        return 0;
    const int slot = wide_slot_of_base(x);
    return slot >= 0 ? s_wide_fbo[slot] : 0;
}

// Copies without scaling between two framebuffers. The scissor test would clip a blit, so it is
// switched off and stays off, and both framebuffer bindings end at 0. GL_NEAREST is required once
// the mask includes stencil.
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask)
{
    hiw_flush_queue();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    glDisable(GL_SCISSOR_TEST);
    if (mask & GL_STENCIL_BUFFER_BIT)
        s_stencil_marked = 1;
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Buffers grow but do not shrink. If realloc fails, the old buffer and its capacity stay valid.
bool grow(uint8_t** buf, uint64_t* cap, uint64_t need)
{
    if (*cap >= need)
        return true;
    auto* p = static_cast<uint8_t*>(std::realloc(*buf, size_t(need)));
    if (!p)
        return false;
    *buf = p;
    *cap = need;
    return true;
}

// Reads the pass rectangle of the high-resolution and raw targets; false when a buffer is missing.
bool pass_verify_read(uint8_t** hr_buf, uint64_t* hr_cap, uint8_t** raw_buf, uint64_t* raw_cap)
{
    const int64_t hr = s_hr_scale;
    // A 320x240 pass at scale 4 needs 16 * 76800 * 4 = 4915200 bytes here and 153600 for the raw
    // pixels.
    const uint64_t hr_bytes = uint64_t(hr * hr) * uint64_t(s_pass_w) * uint64_t(s_pass_h) * 4;
    const uint64_t raw_bytes = uint64_t(s_pass_w) * uint64_t(s_pass_h) * 2;
    if (!grow(hr_buf, hr_cap, hr_bytes) || !grow(raw_buf, raw_cap, raw_bytes))
        return false;
    hiw_flush_queue();
    GLint align = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    // The buffers are sized without row padding. With an alignment of 4, a raw row of 321 pixels,
    // 642 bytes, would be written as 644 and run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(int(s_pass_x * hr), int(s_pass_y * hr), int(s_pass_w * hr), int(s_pass_h * hr), GL_RGBA,
                 GL_UNSIGNED_BYTE, *hr_buf);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *raw_buf);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    return true;
}

// FNV-style hash over the 1 MiB CPU VRAM as 131072 little-endian 64-bit words.
uint64_t cpu_vram_hash(void)
{
    if (!s_vram)
        return 0;
    uint64_t h = 0xCBF29CE484222325ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s_vram);
    for (size_t i = 0; i < 131072; ++i) {
        // The word is built from its highest byte down, so the hash does not depend on the byte
        // order of the host.
        uint64_t v = 0;
        for (int b = 7; b >= 0; --b)
            v = v << 8 | bytes[i * 8 + size_t(b)];
        h = (h ^ v) * 1099511628211ull;
    }
    return h;
}

bool verify_on(void)
{
    // Read once and kept. Unset, empty or starting with 0 means off.
    if (s_pass_verify < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_pass_verify = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_pass_verify == 1;
}

int budget_pct(void)
{
    if (s_pass_budget_pct < 0)
        s_pass_budget_pct = pass_budget_pct_from(std::getenv("PSX_RENDER_PASS_BUDGET"));
    return s_pass_budget_pct;
}

// Generation slot textures: count textures of w x h in the slot.
bool pass_gen_reserve(int slot, uint32_t count, int32_t w, int32_t h)
{
    if (slot < 0 || slot > 2)
        return false;
    if (count > uint32_t(kGenImages) || count > image_cap(w, h)) {
        s_pass_begin_diag.stage = "generation_slot_cap";
        return false;
    }
    // A slot holds images of one size, so a new size drops all its textures. Otherwise textures
    // stay allocated between generations and the loop below adds just the missing ones.
    if (s_pgen_alloc_w[slot] != w || s_pgen_alloc_h[slot] != h) {
        if (has_context())
            for (GLuint& t : s_pgen_tex[slot])
                if (t)
                    glDeleteTextures(1, &t);
        std::memset(s_pgen_tex[slot], 0, sizeof s_pgen_tex[slot]);
        s_pgen_alloc_n[slot] = 0;
        s_pgen_alloc_w[slot] = w;
        s_pgen_alloc_h[slot] = h;
    }
    while (s_pgen_alloc_n[slot] < count) {
        // Older errors are cleared first, so gl_error_after belongs to this texture.
        s_pass_begin_diag.gl_error_before = first_error();
        s_pass_begin_diag.stage = "generation_texture";
        GLuint t = 0;
        if (!test_fails("generation_texture"))
            glGenTextures(1, &t);
        if (!t) {
            s_pass_begin_diag.gl_error_after = glGetError();
            return false;
        }
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_pass_begin_diag.gl_error_after = glGetError();
        s_pgen_tex[slot][s_pgen_alloc_n[slot]++] = t;
        ++s_pass_allocs;
    }
    return true;
}

// --- availability ----------------------------------------------------------------------------------------

int pass_unavailable_code(void)
{
    const int refused = pass_force_refused();
    if (!s_ctx || !(s_raster_ok & 1) || !s_interp_enabled || s_interp_suspended || s_interp_source != 1 ||
        !(s_interp_source_hz > 0))
        return 1;
    if (s_hd_native_authority || (s_cpu_auth_dual && !g_psx_mod_video_upcalls.render_pass_netplay_enabled()) || refused || s_hiw)
        return 2;
    if (s_interp_valid <= 0)
        return 6;
    return 0;
}

// Same codes as for ordinary passes. A local view depends on s_cpu_auth_dual, a mode in which an
// ordinary pass also needs the netplay upcall's consent, and it is not offered on a 24-bit
// display.
int local_view_unavailable_code(void)
{
    const int refused = pass_force_refused();
    if (!s_ctx || !(s_raster_ok & 1) || !s_hr_fbo || gpu_display_is_depth24())
        return 1;
    if (refused || !s_cpu_auth_dual || s_hiw)
        return 2;
    return 0;
}

// --- the VRAM write check ----------------------------------------------------------------------------------

// One clipped write rectangle: 0 proceed (journaled when needed), 1 refused.
int check_write(const char* op, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The policy clips the rectangle through the pointers, so from here on x, y, w and h are the
    // clipped values.
    const int verdict = render_pass_vram_policy(&s_pj_cpu, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1, &x,
                                                &y, &w, &h);
    if (verdict == 0)
        return 0;
    const int k = s_pj_cpu.count;
    if (verdict == 1 && k < kJournalMax && !test_fails("journal")) {
        const int hr = s_hr_scale;
        GlJournalEntry& e = s_pj[k];
        // The images are created before anything is recorded: if one fails, the CPU journal is
        // untouched and the write is refused. An entry keeps its images after the pass and reuses
        // them when the size matches.
        if (pass_make_color_fbo(&e.hr_tex, &e.hr_rb, &e.hr_fbo, &e.hr_w, &e.hr_h, w * hr, h * hr, GL_RGBA8, GL_RGBA,
                                GL_UNSIGNED_BYTE) &&
            pass_make_color_fbo(&e.raw_tex, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, w, h, GL_R16UI,
                                GL_RED_INTEGER, GL_UNSIGNED_SHORT)) {
            // Draws still waiting must land first, or the saved copies would lack them.
            pass_flush_pending(kSitePassJournal);
            // Both halves of the journal must agree on the index; a result other than k refuses
            // the write.
            if (render_pass_journal_add(&s_pj_cpu, s_vram, 1024, x, y, w, h) == k) {
                pass_blit(s_hr_fbo, e.hr_fbo, x * hr, y * hr, 0, 0, w * hr, h * hr,
                          GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                pass_blit(s_raw_fbo, e.raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
                ++s_pj_total;
                return 0;
            }
        }
    }
    // The first eight refusals are printed, later ones are just counted.
    if (s_pass_leaks <= 7)
        std::fprintf(stderr, "velmora: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", op, x, y, w, h,
                     s_pass_x, s_pass_y, s_pass_w, s_pass_h);
    ++s_pass_leaks;
    return 1;
}

// --- backups -------------------------------------------------------------------------------------------------

// Refuses with the name (the stage is already recorded); 0 for the caller to return.
int refuse(const char* name)
{
    // The 0 returned serves as a failed begin in transaction_begin and as false in make_backup.
    s_pass_begin_diag.refusal = name;
    return 0;
}

// Copies everything the restore needs and returns false at the first failure. By then some parts
// may already be overwritten, so the caller clears s_pb_valid beforehand.
bool make_backup(int32_t x, int32_t y, int32_t w, int32_t h, int hr)
{
    // The stage is set before each allocation, because pass_make_color_fbo compares it with the
    // test's failing stage and the diagnostics report it.
    s_pass_begin_diag.stage = "backup_hr";
    if (!pass_make_color_fbo(&s_pb_hr_tex, &s_pb_hr_rb, &s_pb_hr_fbo, &s_pb_hr_w, &s_pb_hr_h, w * hr, h * hr,
                             GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
        return refuse("backup_hr");
    s_pass_begin_diag.stage = "backup_raw";
    if (!pass_make_color_fbo(&s_pb_raw_tex, nullptr, &s_pb_raw_fbo, &s_pb_raw_w, &s_pb_raw_h, w, h, GL_R16UI,
                             GL_RED_INTEGER, GL_UNSIGNED_SHORT))
        return refuse("backup_raw");
    pass_blit(s_hr_fbo, s_pb_hr_fbo, x * hr, y * hr, 0, 0, w * hr, h * hr,
              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_raw_fbo, s_pb_raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    // The wide surface is saved over its full width, but only in the rows of the pass.
    s_pb_wide_src = g_wide_w < 1 ? 0 : pass_wide_fbo_for(x);
    if (s_pb_wide_src) {
        s_pass_begin_diag.stage = "backup_wide";
        if (!pass_make_color_fbo(&s_pb_wide_tex, &s_pb_wide_rb, &s_pb_wide_fbo, &s_pb_wide_w, &s_pb_wide_h,
                                 hr * g_wide_w, h * hr, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
            return refuse("backup_wide");
        pass_blit(s_pb_wide_src, s_pb_wide_fbo, 0, y * hr, 0, 0, hr * g_wide_w, h * hr,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    const uint64_t need = uint64_t(w) * uint64_t(h);
    if (s_pb_cpu_cap < need) {
        auto* p = test_fails("backup_cpu")
                      ? nullptr
                      : static_cast<uint16_t*>(std::realloc(s_pb_cpu, size_t(need) * sizeof(uint16_t)));
        if (!p)
            return refuse("backup_cpu");
        s_pb_cpu = p;
        s_pb_cpu_cap = need;
    }
    // Rows are packed: the backup has a stride of w pixels, VRAM one of 1024.
    // transaction_restore_ex reads it back with the same w.
    for (int32_t r = 0; s_vram && r < h; ++r)
        std::memcpy(s_pb_cpu + size_t(r) * size_t(w), s_vram + size_t(y + r) * 1024 + size_t(x),
                    size_t(w) * sizeof(uint16_t));
    // The coherence state describes which copies of VRAM are current. It has to go back together
    // with the pixels, or the restored contents would be taken for changed or stale ones.
    s_pb_cpu_dirty = s_cpu_dirty;
    s_pb_pack_dirty = s_pack_dirty;
    s_pb_up_n = up_rects_get(s_pb_up_rects);
    s_pb_gpu_dirty = s_gpu_dirty;
    s_pb_stencil_valid = s_stencil_valid;
    std::memcpy(s_pb_present_dirty, s_present_dirty, sizeof s_pb_present_dirty);
    s_pb_force_present = s_force_present_remaining;
    s_pb_last_path = s_last_present_path;
    s_pb_last_dx = s_last_dx;
    s_pb_last_dy = s_last_dy;
    s_pb_last_dw = s_last_dw;
    s_pb_last_dh = s_last_dh;
    s_pb_x = x;
    s_pb_y = y;
    s_pb_w = w;
    s_pb_h = h;
    s_pb_scale = hr;
    return true;
}

}  // namespace

// --- shared with blending and the stereo pairs ------------------------------------------------------------------

int pass_budget_pct_from(const char* text)
{
    if (!text || !*text)
        return 80;
    char* end = nullptr;
    const long p = std::strtol(text, &end, 10);
    return end && *end == '\0' && p >= 5 && p <= 100 ? int(p) : 80;
}

int pass_force_refused(void)
{
    // The variable is read at the first call, unless gl_renderer_pass_force_refuse has set the
    // value before.
    if (s_pass_force_refuse < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_REFUSE");
        s_pass_force_refuse = v && v[0] && v[0] != '0' ? 1 : 0;
        if (s_pass_force_refuse)
            std::fprintf(stderr, "velmora: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return s_pass_force_refuse;
}

void pass_flush_pending(uint32_t site)
{
    if (!has_context() || s_raster_ok != 1)
        return;
    flush_batches(site);
    flush_cpu_upload();
}

// Without a context the names are only forgotten, not deleted. rb may be null for a surface that
// has no depth and stencil buffer.
void pass_delete_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int32_t* w, int32_t* h, int with_context)
{
    GLuint none = 0;
    if (with_context && has_context())
        delete_surface(tex, rb ? rb : &none, fbo);
    *tex = *fbo = 0;
    if (rb)
        *rb = 0;
    *w = *h = 0;
}

int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int32_t* w, int32_t* h, int width, int height,
                        GLint internal_format, GLenum format, GLenum type)
{
    // An existing surface of the right size is returned as it is. The format is not compared, so
    // one set of names must keep being used with one format.
    if (*fbo && *w == width && *h == height)
        return 1;
    s_pass_begin_diag.gl_error_before = first_error();
    pass_delete_fbo(tex, rb, fbo, w, h, 1);
    ++s_pass_allocs;
    glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    // Integer textures such as the raw GL_R16UI copy are incomplete with linear filtering, so
    // nearest is used throughout.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (rb) {
        p_glGenRenderbuffers(1, rb);
        p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    if (rb)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
    GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A staged failure replaces the real status, so the code below handles it like a genuine one.
    if (test_fails(s_pass_begin_diag.stage))
        status = GL_FRAMEBUFFER_UNSUPPORTED;
    s_pass_begin_diag.fbo_status = status;
    s_pass_begin_diag.gl_error_after = glGetError();
    // With the size set to 0 the next call cannot take the broken surface for a finished one; it
    // deletes it and tries again.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("velmora: GL FBO incomplete (0x%X)\n", unsigned(status));
        *w = *h = 0;
        return 0;
    }
    *w = width;
    *h = height;
    return 1;
}

// Copies the displayed picture into an existing texture, which must already have the capture size.
// When the source is missing it returns early and the texture keeps its old contents.
void pass_capture_into(GLuint tex, const PassGeneration* where)
{
    if (!tex || !where)
        return;
    const int hr = s_hr_scale;
    hiw_flush_queue();
    GLuint src = s_hr_fbo;
    int sx = where->origin_x * hr, sy = where->origin_y * hr, sw = where->disp_w * hr, sh = where->disp_h * hr;
    if (where->path == 1) {
        const int slot = g_wide_w > 0 ? wide_slot_of_base(where->origin_x) : -1;
        if (slot < 0 || !s_wide_fbo[slot])
            return;
        src = s_wide_fbo[slot];
        // The middle of the wide picture, without the two side strips: a width of 428 with an
        // offset of 54 leaves 320. On the fast path this part is first copied over from the
        // high-resolution target, since the capture below reads the wide surface alone.
        const int d = g_wide_w - 2 * g_wide_off;
        if (wide_fast_applies() && d > 0) {
            wst_add(slot, g_wide_off, std::max(where->origin_y, 0), g_wide_off + d,
                    std::min(where->origin_y + where->disp_h, 512));
            pass_blit(s_hr_fbo, src, where->origin_x * hr, where->origin_y * hr, g_wide_off * hr,
                      where->origin_y * hr, d * hr, where->disp_h * hr, GL_COLOR_BUFFER_BIT);
        }
        sx = 0;
        sw = g_wide_w * hr;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, sw, sh);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Opens a pass of kind 0, an ordinary one, 1, a stereo pair, or 2, a local view. It checks,
// flushes, captures the real frame if a generation starts, backs up, and only then marks the pass
// active. Returns 0 with the reason in s_pass_begin_diag, so a refused pass needs no end call.
int transaction_begin(int32_t x, int32_t y, int32_t w, int32_t h, int generation, int frames, int reuse, int kind)
{
    const int hr = s_hr_scale;
    PassBeginDiag& d = s_pass_begin_diag;
    d = PassBeginDiag{};
    const int code = kind == 1   ? gl_renderer_stereo_unavailable()
                     : kind == 2 ? local_view_unavailable_code()
                                 : pass_unavailable_code();
    d.unavailable = code;
    d.pass_active = s_pass_active;
    d.generation = generation;
    d.hr_scale = hr;
    d.out_scale = s_out_scale;
    d.interp_source_path = s_interp_source_path;
    d.interp_w = s_interp_w;
    d.interp_h = s_interp_h;
    // A non-zero generation picks a slot for a new set of images. With 0, an ordinary pass adds to
    // the slot chosen earlier.
    if (generation && kind != 1) {
        uint32_t mask = 0;
        uint64_t orders[3];
        for (int k = 0; k < 3; ++k) {
            orders[k] = s_pgen[k].order;
            mask |= s_pgen[k].valid ? 1u << k : 0u;
        }
        s_pgen_write = render_pass_generation_write(s_pgen_cur, mask, orders, 3);
    }
    d.write_slot = s_pgen_write;
    PassGeneration* slot = s_pgen_write >= 0 && s_pgen_write < 3 ? &s_pgen[s_pgen_write] : nullptr;
    if (slot) {
        d.slot_valid = slot->valid;
        d.slot_promoted = slot->promoted;
        d.slot_origin_x = slot->origin_x;
        d.slot_origin_y = slot->origin_y;
        d.slot_disp_w = slot->disp_w;
        d.slot_disp_h = slot->disp_h;
    }
    if (code != 0)
        return refuse("gl_status");
    if (s_pass_active)
        return refuse("gl_active");
    // The sums are made in 64 bits, so a huge width cannot wrap around and pass the test.
    if (w < 1 || h < 1 || x < 0 || y < 0 || int64_t(x) + w > 1024 || int64_t(y) + h > 512)
        return refuse("rect_range");
    // Taken before the capture and the backup, so that their allocations count as part of this
    // pass.
    s_pass_allocs_begin = s_pass_allocs;
    // Waiting draws and uploads belong to the real frame. They must be in VRAM before it is
    // captured and backed up.
    pass_flush_pending(kSitePassBegin);

    const int wide = s_interp_source_path == 1 && g_wide_w > 0 && pass_wide_fbo_for(x) != 0;
    d.wide_source = wide;
    int32_t dx = x, dy = y, dw = w, dh = h;
    // The captured picture follows the crop in use on screen. A 320x240 pass with a crop of
    // 320x224 at offset 0,8 captures 224 rows starting at y + 8. A crop that leaves the pass
    // rectangle is refused.
    if (kind == 0 && !wide && s_present_crop_w >= 1 && s_present_crop_h >= 1) {
        dx = x + s_present_crop_dx;
        dy = y + s_present_crop_dy;
        dw = s_present_crop_w;
        dh = s_present_crop_h;
        if (s_present_crop_dx < 0 || s_present_crop_dy < 0 || int64_t(dx) + dw > int64_t(x) + w ||
            int64_t(dy) + dh > int64_t(y) + h)
            return refuse("present_crop");
    }
    const int64_t cw = int64_t(hr) * (wide ? g_wide_w : dw), ch = int64_t(hr) * dh;
    d.capture_w = int32_t(cw);
    d.capture_h = int32_t(ch);

    bool slot_reset = false;
    if (kind == 1) {
        stereo_stage_rect(x, y, w, h);
    } else if (kind == 0 && generation) {
        // Blending works on pictures of one size, so the capture must have as many pixels as the
        // interpolation images.
        if (cw * ch != int64_t(s_interp_w) * s_interp_h)
            return refuse("capture_size");
        if (!slot || !pass_gen_reserve(s_pgen_write, 1, int32_t(cw), int32_t(ch)))
            return refuse("generation_reserve");
        PassGeneration& g = *slot;
        g = PassGeneration{};
        g.order = ++s_pgen_order;
        g.cycle = psx_cycle_count;
        g.origin_x = dx;
        g.origin_y = dy;
        g.disp_w = dw;
        g.disp_h = dh;
        g.rect_x = x;
        g.rect_y = y;
        g.rect_w = w;
        g.rect_h = h;
        g.img_w = int32_t(cw);
        g.img_h = int32_t(ch);
        g.path = wide;
        g.frames = uint32_t(std::max(frames, 1));
        g.flip = uint32_t(s_pass_flip_shown);
        // Image 0 of a generation is the real frame. It is copied now, before the pass draws over
        // it, and the slot becomes valid only afterwards.
        pass_capture_into(s_pgen_tex[s_pgen_write][0], &g);
        g.count = 1;
        g.valid = 1;
        slot_reset = true;
    } else if (kind == 0) {
        // A further pass may only join a generation that is still open, not yet promoted, and made
        // for exactly this rectangle.
        if (!slot || !slot->valid || slot->promoted || slot->rect_x != x || slot->rect_y != y || slot->rect_w != w ||
            slot->rect_h != h)
            return refuse("generation_state");
    }

    const GLuint wide_now = g_wide_w < 1 ? 0 : pass_wide_fbo_for(x);
    // The match of position, size, scale and wide source shows that the backup fits, not that VRAM
    // is unchanged since. By setting reuse the caller vouches for that.
    if (reuse && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h && s_pb_scale == hr &&
        s_pb_wide_src == wide_now) {
        ++s_pb_reused;
    } else {
        // Cleared before the copy starts, so a backup that fails halfway cannot be reused by a
        // later pass.
        s_pb_valid = 0;
        if (!make_backup(x, y, w, h, hr)) {
            // A generation opened for this pass holds only the real frame: drop it with the pass.
            if (slot_reset)
                slot->valid = 0;
            return 0;
        }
    }
    // Must be set before the verification read below, which takes the rectangle from these
    // variables.
    s_pass_x = x;
    s_pass_y = y;
    s_pass_w = w;
    s_pass_h = h;
    if (verify_on()) {
        pass_verify_read(&s_pv_hr, &s_pv_hr_cap, &s_pv_raw, &s_pv_raw_cap);
        s_pv_cpu_hash = cpu_vram_hash();
    }
    // Only the count is reset; the images of the entries stay for the next journaled write.
    s_pj_cpu.count = 0;
    // From here on pass_refuse_write checks writes, so this comes after the backup is complete.
    s_pass_active = 1;
    s_pass_local = kind == 2;
    return 1;
}

// Ends the pass. Without commit all saved contents and state return. With commit the colour of the
// high-resolution and wide pictures stays, while stencil, raw pixels, CPU VRAM and journaled areas
// still go back.
int transaction_restore_ex(int commit)
{
    // With no pass open, a plain restore has nothing to do and succeeds, while a commit reports
    // failure.
    if (!s_pass_active)
        return !commit;
    const int hr = s_hr_scale;
    const int32_t x = s_pass_x, y = s_pass_y, w = s_pass_w, h = s_pass_h;
    // Journaled writes, newest first, so that overlapping entries leave the oldest contents.
    for (int k = std::min(s_pj_cpu.count, kJournalMax) - 1; k >= 0; --k) {
        const GlJournalEntry& e = s_pj[k];
        const int jx = s_pj_cpu.x[k], jy = s_pj_cpu.y[k], jw = s_pj_cpu.w[k], jh = s_pj_cpu.h[k];
        pass_blit(e.hr_fbo, s_hr_fbo, 0, 0, jx * hr, jy * hr, jw * hr, jh * hr,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(e.raw_fbo, s_raw_fbo, 0, 0, jx, jy, jw, jh, GL_COLOR_BUFFER_BIT);
    }
    render_pass_journal_rollback(&s_pj_cpu, s_vram, 1024);

    const GLbitfield mask = commit ? GLbitfield(GL_STENCIL_BUFFER_BIT) : GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    pass_blit(s_pb_hr_fbo, s_hr_fbo, 0, 0, x * hr, y * hr, w * hr, h * hr, mask);
    pass_blit(s_pb_raw_fbo, s_raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
    if (s_pb_wide_src && g_wide_w > 0 && pass_wide_fbo_for(x) == s_pb_wide_src) {
        pass_blit(s_pb_wide_fbo, s_pb_wide_src, 0, 0, 0, y * hr, hr * g_wide_w, h * hr, mask);
        wst_add(wide_slot_of_fbo(s_pb_wide_src), 0, std::max(y, 0), g_wide_w, std::min(y + h, 512));
    }
    // CPU rows go back before the dirty state below, which describes exactly these contents.
    for (int32_t r = 0; s_vram && r < h; ++r)
        std::memcpy(s_vram + size_t(y + r) * 1024 + size_t(x), s_pb_cpu + size_t(r) * size_t(w),
                    size_t(w) * sizeof(uint16_t));
    s_cpu_dirty = s_pb_cpu_dirty;
    s_pack_dirty = s_pb_pack_dirty;
    up_rects_put(s_pb_up_rects, s_pb_up_n);
    s_gpu_dirty = s_pb_gpu_dirty;
    s_stencil_valid = s_pb_stencil_valid;
    std::memcpy(s_present_dirty, s_pb_present_dirty, sizeof s_present_dirty);
    s_force_present_remaining = s_pb_force_present;
    s_last_present_path = s_pb_last_path;
    s_last_dx = s_pb_last_dx;
    s_last_dy = s_pb_last_dy;
    s_last_dw = s_pb_last_dw;
    s_last_dh = s_pb_last_dh;

    s_pass_active = 0;
    s_pass_local = 0;
    // After a plain restore VRAM equals the backup, so the next pass may reuse it.
    s_pb_valid = !commit;
    if (commit) {
        // The tiles must be marked after the saved dirty map is put back, or that copy would wipe
        // the marks and the kept picture might not be presented. The corners are inclusive.
        present_tiles_mark(x, y, x + w - 1, y + h - 1);
        // A commit leaves a changed picture on purpose, so nothing is compared.
        s_pv_ok = 1;
        return 1;
    }
    // Reads the rectangle again and compares it with the copy taken at the begin. The hash covers
    // the whole CPU VRAM, so it also reveals a change outside the rectangle. A missing buffer
    // counts as a failure.
    if (verify_on()) {
        const bool read = s_pv_hr && s_pv_raw &&
                          pass_verify_read(&s_pv_hr_after, &s_pv_hr_after_cap, &s_pv_raw_after, &s_pv_raw_after_cap);
        const size_t hr_bytes = size_t(hr) * size_t(hr) * size_t(w) * size_t(h) * 4;
        const size_t raw_bytes = size_t(w) * size_t(h) * 2;
        s_pv_ok = read && !std::memcmp(s_pv_hr, s_pv_hr_after, hr_bytes) &&
                          !std::memcmp(s_pv_raw, s_pv_raw_after, raw_bytes) && cpu_vram_hash() == s_pv_cpu_hash
                      ? 1
                      : 0;
    }
    return 1;
}

// Returns 0 when a write may go ahead and non-zero when it must be dropped. Outside a pass nothing
// is checked.
int pass_refuse_write(const char* op, int x, int y, int w, int h)
{
    if (!s_pass_active)
        return 0;
    // Fills and uploads wrap around the VRAM edges: every wrapped part is checked.
    const bool wraps = !std::strcmp(op, "fill") || !std::strcmp(op, "upload");
    if (!wraps || w < 1 || h < 1)
        return check_write(op, x, y, w, h);
    // The masks also bring negative positions into range: -16 becomes 1008.
    const int x0 = x & 1023, y0 = y & 511;
    const int ww = std::min(w, 1024), hh = std::min(h, 512);
    // wa and ha are the parts before the edge, wb and hb what wraps to the other side. A fill at x
    // 1000 with width 64 splits into 24 pixels at 1000 and 40 at 0; zero or negative leftovers are
    // skipped.
    const int wa = std::min(x0 + ww, 1024) - x0, ha = std::min(y0 + hh, 512) - y0;
    const int wb = x0 + ww - 1024, hb = y0 + hh - 512;
    // Later parts are checked even after a refusal. A part journaled for a write that is then
    // dropped does no harm, as the restore puts back what was there.
    int refused = check_write(op, x0, y0, wa, ha);
    if (wb > 0)
        refused |= check_write(op, 0, y0, wb, ha);
    if (hb > 0)
        refused |= check_write(op, x0, 0, wa, hb);
    if (wb > 0 && hb > 0)
        refused |= check_write(op, 0, 0, wb, hb);
    return refused;
}

// Frees everything this code holds. Call it with with_context 0 when the GL context is already
// gone; the names are then only zeroed. An open pass is abandoned, not restored.
void render_pass_release(int with_context)
{
    const int gl = with_context && has_context();
    pass_delete_fbo(&s_pb_hr_tex, &s_pb_hr_rb, &s_pb_hr_fbo, &s_pb_hr_w, &s_pb_hr_h, gl);
    pass_delete_fbo(&s_pb_raw_tex, nullptr, &s_pb_raw_fbo, &s_pb_raw_w, &s_pb_raw_h, gl);
    pass_delete_fbo(&s_pb_wide_tex, &s_pb_wide_rb, &s_pb_wide_fbo, &s_pb_wide_w, &s_pb_wide_h, gl);
    s_pb_wide_src = 0;
    for (GlJournalEntry& e : s_pj) {
        pass_delete_fbo(&e.hr_tex, &e.hr_rb, &e.hr_fbo, &e.hr_w, &e.hr_h, gl);
        pass_delete_fbo(&e.raw_tex, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, gl);
    }
    for (int k = 0; k < 3; ++k) {
        if (gl)
            for (GLuint& t : s_pgen_tex[k])
                if (t)
                    glDeleteTextures(1, &t);
        std::memset(s_pgen_tex[k], 0, sizeof s_pgen_tex[k]);
        s_pgen_alloc_n[k] = 0;
        s_pgen_alloc_w[k] = s_pgen_alloc_h[k] = 0;
    }
    render_pass_journal_free(&s_pj_cpu);
    std::free(s_pb_cpu);
    s_pb_cpu = nullptr;
    s_pb_cpu_cap = 0;
    for (auto [buf, cap] : {std::pair{&s_pv_hr, &s_pv_hr_cap}, std::pair{&s_pv_raw, &s_pv_raw_cap},
                            std::pair{&s_pv_hr_after, &s_pv_hr_after_cap}, std::pair{&s_pv_raw_after, &s_pv_raw_after_cap}}) {
        std::free(*buf);
        *buf = nullptr;
        *cap = 0;
    }
    // The backup images no longer exist, so a later begin must not reuse them.
    s_pb_valid = 0;
    s_pass_active = 0;
    s_pass_local = 0;
    stereo_release(with_context);
}

// --- entry points ---------------------------------------------------------------------------------------------

extern "C" uint64_t gl_renderer_perf_ticks(void) { return SDL_GetPerformanceCounter(); }
extern "C" uint64_t gl_renderer_perf_frequency(void) { return SDL_GetPerformanceFrequency(); }

extern "C" int gl_renderer_pass_unavailable(void)
{
    gl_rth_acquire("pass_unavailable");
    return pass_unavailable_code();
}

extern "C" int gl_renderer_pass_ready(void)
{
    gl_rth_acquire("pass_ready");
    return pass_unavailable_code() == 0;
}

extern "C" int gl_renderer_local_view_unavailable(void) { return local_view_unavailable_code(); }

extern "C" int gl_renderer_pass_force_refuse(int on)
{
    gl_rth_acquire("pass_force_refuse");
    s_pass_force_refuse = on != 0;
    return s_pass_force_refuse;
}

// Plans the phases at which passes should draw in-between pictures and returns how many fit the
// time budget. candidates receives how many were found before the budget was applied.
extern "C" uint32_t gl_renderer_pass_plan(uint32_t frames, uint32_t lead, uint32_t* phases, uint32_t max,
                                          uint32_t* candidates)
{
    gl_rth_acquire("pass_plan");
    uint32_t found = 0;
    if (candidates)
        *candidates = 0;
    // Each call closes one measuring span and opens the next, even if it returns 0 afterwards.
    // Calling it twice for a frame would split the measured times.
    s_idle_ticks_last = s_idle_ticks_accum;
    s_pass_ticks_last = s_pass_ticks_accum;
    s_present_ticks_last = s_present_ticks_accum;
    s_idle_ticks_accum = s_pass_ticks_accum = s_present_ticks_accum = 0;
    const uint64_t intervals = s_intervals_since_plan;
    s_intervals_since_plan = 0;
    if (max == 0 || !phases || pass_unavailable_code() != 0 || intervals == 0 || !(s_interp_schedule.step > 0) ||
        !(s_interp_schedule.anchor > 0))
        return 0;
    const double pct = budget_pct();
    const uint32_t cap = image_cap(s_interp_w, s_interp_h);
    // Image 0 is taken by the real frame, so a slot with room for one image has no place for an
    // in-between picture.
    if (cap < 2)
        return 0;
    const double freq = double(SDL_GetPerformanceFrequency());
    const double period = freq / s_interp_source_hz;
    const bool size_matches = s_pass_cost_w == s_interp_w && s_pass_cost_h == s_interp_h;
    // Time spent idle and presenting, less the cost of two average presents. With 10 ms idle, 4 ms
    // presenting and an average of 1.5 ms, 11 ms are free; a negative result counts as 0.
    const double free_ticks = std::max(0.0, double(s_idle_ticks_last) + double(s_present_ticks_last) -
                                                2.0 * s_present_cost_ema);
    RenderPassPlan plan;
    plan.next_due = s_interp_schedule.next_due;
    plan.step = s_interp_schedule.step;
    // The plan starts lead source frames after the anchor and spans the given number of them. For
    // a 30 Hz source, 2 frames are a span of about 66.7 ms.
    plan.start = s_interp_schedule.anchor + double(lead) * period;
    plan.span = double(frames) * period;
    plan.cost = size_matches ? render_pass_cost_estimate(&s_pass_cost) : 0.0;
    plan.budget = render_pass_budget(free_ticks, double(s_pass_ticks_last), plan.span, pct / 100.0);
    // One less than the cap, since the real frame uses an image as well.
    plan.maximum = std::min(max, cap - 1);
    uint32_t planned = render_pass_plan_phases(&plan, phases, &found);
    // When the cost model asks for it, the plan is made again at cost 0. Passes then run once more
    // and deliver new measurements, where an old high estimate could have kept them out.
    if (found > 0 && size_matches && render_pass_cost_note_plan(&s_pass_cost)) {
        ++s_pass_cost_rewarms;
        plan.cost = 0;
        planned = render_pass_plan_phases(&plan, phases, nullptr);
    }
    if (candidates)
        *candidates = found;
    const double ms = freq > 0 ? 1000.0 / freq : 0.0;
    PassPlanDiag& d = s_pass_plan_diag;
    ++d.plans;
    d.frame = s_frame_count;
    d.idle_ms = double(s_idle_ticks_last) * ms;
    d.present_ms = double(s_present_ticks_last) * ms;
    d.pass_ms = double(s_pass_ticks_last) * ms;
    d.present_cost2_ms = 2.0 * s_present_cost_ema * ms;
    d.free_ms = free_ticks * ms;
    d.span_ms = plan.span * ms;
    d.cost_ms = plan.cost * ms;
    d.budget_ms = plan.budget * ms;
    d.candidates = found;
    d.planned = planned;
    // Counts plans that had candidates but no budget at all.
    if (found > 0 && planned == 0 && !(plan.budget > 0))
        ++d.budget_refusals;
    return planned;
}

// Feeds the measured time of a pass into the cost model. A new picture size starts the model
// afresh, since times of another size say little about it.
extern "C" void gl_renderer_pass_note_cost(uint64_t ticks)
{
    gl_rth_acquire("pass_note_cost");
    if (s_interp_w != s_pass_cost_w || s_interp_h != s_pass_cost_h) {
        s_pass_cost = RenderPassCostModel{};
        s_pass_cost_w = s_interp_w;
        s_pass_cost_h = s_interp_h;
    }
    render_pass_cost_add(&s_pass_cost, double(ticks), s_pass_allocs != s_pass_allocs_begin);
    s_pass_ticks_accum += ticks;
    if (s_dyn_on)
        dyn_ledger_note_pass(ticks);
}

extern "C" int gl_renderer_pass_begin(int32_t x, int32_t y, int32_t w, int32_t h, int generation, int frames,
                                      int reuse)
{
    gl_rth_acquire("pass_begin");
    return transaction_begin(x, y, w, h, generation, frames, reuse, 0);
}

// Ends an ordinary pass. With keep set and a phase other than 0 its picture joins the open
// generation; if there is no room or no texture it is dropped, and VRAM is restored in either
// case.
extern "C" void gl_renderer_pass_end(uint32_t phase, int keep)
{
    gl_rth_acquire("pass_end");
    if (!s_pass_active)
        return;
    // The last draws of the pass must reach the picture before it is captured, and the capture
    // must come before the restore that overwrites it.
    pass_flush_pending(kSitePassEnd);
    const int slot = s_pgen_write;
    if (keep && phase && slot >= 0 && slot < 3) {
        PassGeneration& g = s_pgen[slot];
        const uint32_t n = g.count;
        if (g.valid && !g.promoted && n <= 16 && n < image_cap(g.img_w, g.img_h) &&
            pass_gen_reserve(slot, n + 1, g.img_w, g.img_h)) {
            // The picture goes into the first unused texture, n. Sorting it in then moves texture
            // names and copies no pixels.
            GLuint* tex = s_pgen_tex[slot];
            const GLuint picture = tex[n];
            pass_capture_into(picture, &g);
            // After the last image (back to image 1) whose phase is at most this one; image 0, the
            // real frame, stays first.
            uint32_t at = n == 0 ? 0 : 1;
            // With phases 20, 40 and 60 in images 1 to 3, a new 40 gets place 3 and 60 moves to 4.
            // Equal phases keep their order of arrival; if none is small enough, the new one takes
            // place 1.
            for (uint32_t i = n; i-- > 1;)
                if (g.phase[i] <= phase) {
                    at = i + 1;
                    break;
                }
            // Runs from the end downwards, so that no entry is overwritten before it has been
            // moved.
            for (uint32_t i = n; i > at; --i) {
                tex[i] = tex[i - 1];
                g.phase[i] = g.phase[i - 1];
            }
            tex[at] = picture;
            g.phase[at] = phase;
            g.count = n + 1;
        }
    }
    transaction_restore_ex(0);
}

extern "C" int gl_renderer_local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h)
{
    gl_rth_acquire("local_view_begin");
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

// Closes a pass opened by gl_renderer_local_view_begin and refuses one of another kind. keep
// leaves its picture on screen.
extern "C" int gl_renderer_local_view_end(int keep)
{
    gl_rth_acquire("local_view_end");
    if (!s_pass_active || !s_pass_local)
        return 0;
    pass_flush_pending(kSiteLocalViewEnd);
    transaction_restore_ex(keep != 0);
    if (keep)
        ++s_local_commits;
    return 1;
}

extern "C" void gl_renderer_pass_begin_diag(PassBeginDiag* out)
{
    gl_rth_acquire("pass_begin_diag");
    if (out)
        *out = s_pass_begin_diag;
}

extern "C" void gl_renderer_pass_plan_diag(PassPlanDiag* out)
{
    if (out)
        *out = s_pass_plan_diag;
}

// Fills ten counters in a fixed order that readers depend on.
extern "C" void gl_renderer_pass_diag(uint64_t out[10])
{
    gl_rth_acquire("pass_diag");
    if (!out)
        return;
    const double freq = double(SDL_GetPerformanceFrequency());
    const double est = render_pass_cost_estimate(&s_pass_cost);
    out[0] = s_pgen_promotions;
    out[1] = s_pgen_presents;
    out[2] = s_pgen_blends;
    out[3] = s_pgen_expired;
    out[4] = s_pgen_unmatched;
    out[5] = s_pgen_early;
    // The estimate converted from performance ticks to microseconds: 24000 ticks at 24000000 per
    // second are 1000.
    out[6] = freq > 0 ? uint64_t(est * 1e6 / freq) : 0;
    out[7] = s_pgen[s_pgen_cur].count;
    out[8] = s_pgen_late;
    out[9] = s_pass_cost_rewarms;
}

extern "C" uint32_t gl_renderer_pass_leaks(void)
{
    gl_rth_acquire("pass_leaks");
    return s_pass_leaks;
}

extern "C" uint64_t gl_renderer_pass_journaled(void)
{
    gl_rth_acquire("pass_journaled");
    return s_pj_total;
}

extern "C" uint64_t gl_renderer_pass_backups_reused(void)
{
    gl_rth_acquire("pass_backups_reused");
    return s_pb_reused;
}

// The outcome of the last comparison or commit. With verification off, a plain restore leaves the
// value as it was.
extern "C" int gl_renderer_pass_verify_vram(void)
{
    gl_rth_acquire("pass_verify_vram");
    return s_pv_ok;
}

extern "C" int gl_renderer_pass_image_textures(uint64_t* bytes)
{
    gl_rth_acquire("pass_image_textures");
    uint64_t n = 0, b = 0;
    for (int k = 0; k < 3; ++k) {
        n += s_pgen_alloc_n[k];
        // Four bytes a pixel: three textures of 1280x960 report 14745600 bytes.
        b += uint64_t(s_pgen_alloc_n[k]) * uint64_t(std::max(s_pgen_alloc_w[k], 0)) *
             uint64_t(std::max(s_pgen_alloc_h[k], 0)) * 4;
    }
    if (bytes)
        *bytes = b;
    return int(n);
}

extern "C" int gl_renderer_pass_set_flip_shown(int on)
{
    gl_rth_acquire("pass_set_flip_shown");
    // Copied into a generation when it is opened, so a change does not affect one that already
    // exists.
    s_pass_flip_shown = on != 0;
    return s_pass_flip_shown;
}

// Null clears the stage. Names longer than 31 characters are cut and would no longer match.
extern "C" void gl_test_pass_fail_stage(const char* stage)
{
    std::snprintf(s_test_fail_stage, sizeof s_test_fail_stage, "%s", stage ? stage : "");
}
