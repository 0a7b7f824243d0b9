// The present thread: a slot queue between the thread that draws pictures and a thread that blits
// them to the window and swaps on a second, shared GL context. GPU fences order the two contexts:
// the drawing side's fence says a slot is complete, the present side's fence says its blit has
// read it, and neither thread waits for the GPU on the CPU.
#include "psx/present_thread.h"

#include <SDL.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <exception>
#include <thread>

#include "gl_rth.h"
#include "gl_state.h"
#include "psx/host_clock.h"
#include "psx/present_telemetry.h"

namespace {

// A slot goes kFree, kCurrent, kQueued, kPresenting and back to kFree. pt_submit makes the first
// two moves and present_main the last two, so between two pt_submit calls one slot belongs to the
// drawing side.
enum SlotState : int { kFree = 0, kCurrent = 1, kQueued = 2, kPresenting = 3 };

struct State {
    int slots = 0;
    int (*ctx)(void*, int) = nullptr;
    uint64_t (*present)(void*, int, uint64_t) = nullptr;
    void (*dispose)(void*, uint64_t) = nullptr;
    void* user = nullptr;
    // Guards the slot states, the ring, the payloads, the results and the statistics. Both threads
    // sleep on the one condition variable for different reasons, so wakers use notify_all and
    // sleepers test their condition again.
    std::mutex lock;
    std::condition_variable cv;
    // Made at start and deleted after the join; a process that ends with the thread running
    // does not destroy a joinable thread.
    std::thread* thread = nullptr;
    // pt_stop, pt_submit and pt_drain read running without the lock, so starting, stopping and
    // submitting belong on one thread. started means the new thread has tried to bind its context,
    // bound that it succeeded.
    int running = 0, stop = 0, started = 0, bound = 0;
    // fifo is a ring of four whatever the slot count is. A slot is queued at most once at a time,
    // so count stays within slots and the ring cannot overflow.
    int state[4] = {}, fifo[4] = {};
    // payload is the drawing side's fence on its way to the present thread. result is the fence of
    // the last blit, kept with the free slot until pt_submit hands it out.
    uint64_t payload[4] = {}, result[4] = {};
    int head = 0, count = 0, current = 0;
    PtStats stats = {};
};

State P;

void present_main(void)
{
    const int ok = P.ctx(P.user, 1);
    std::unique_lock<std::mutex> g(P.lock);
    P.started = 1;
    P.bound = ok != 0;
    P.cv.notify_all();
    if (!ok)
        return;
    for (;;) {
        // A stop with slots still queued does not end the loop: they are presented first, and the
        // thread leaves once the count is zero.
        P.cv.wait(g, [] { return P.count > 0 || P.stop; });
        if (P.count == 0)
            break;
        const int slot = P.fifo[P.head];
        P.head = (P.head + 1) % 4;
        --P.count;
        P.state[slot] = kPresenting;
        const uint64_t payload = P.payload[slot];
        P.payload[slot] = 0;
        // The lock is released during the blit and swap, which may block for a whole refresh, so
        // the drawing side can go on submitting. kPresenting keeps this slot out of its search
        // meanwhile.
        g.unlock();
        const uint64_t t0 = host_clock_ns();
        const uint64_t result = P.present(P.user, slot, payload);
        const uint64_t dt = host_clock_ns() - t0;
        g.lock();
        ++P.stats.presents;
        P.stats.present_ns += dt;
        if (dt > P.stats.present_ns_max)
            P.stats.present_ns_max = dt;
        // The result is stored before the slot turns free, under the same lock, so a slot found
        // free already carries its fence.
        P.result[slot] = result;
        P.state[slot] = kFree;
        P.cv.notify_all();
    }
    // Fences that no pt_submit collected are deleted here, while this thread still has its context
    // bound.
    for (int i = 0; i < 4; ++i) {
        if (P.result[i] && P.dispose)
            P.dispose(P.user, P.result[i]);
        P.result[i] = 0;
    }
    g.unlock();
    P.ctx(P.user, 0);
}

}  // namespace

extern "C" {

// Returns 1 only after the new thread has bound its context. On a bad configuration, a failed
// thread creation or a failed bind it returns 0, with no thread left behind.
int pt_start(const PtConfig* c)
{
    if (!c || P.running || !c->ctx || !c->present || c->slots < 2 || c->slots > 4)
        return 0;
    {
        std::lock_guard<std::mutex> g(P.lock);
        P.slots = c->slots;
        P.ctx = c->ctx;
        P.present = c->present;
        P.dispose = c->dispose;
        P.user = c->user;
        P.head = P.count = 0;
        P.current = 0;
        P.stop = P.started = P.bound = 0;
        for (int i = 0; i < 4; ++i) {
            P.state[i] = kFree;
            P.payload[i] = P.result[i] = 0;
            P.fifo[i] = 0;
        }
        P.state[0] = kCurrent;
        P.stats = PtStats{};
        P.stats.slots = c->slots;
    }
    try {
        P.thread = new std::thread([] {
            // Above-normal priority where the system allows it; otherwise the default.
            (void)setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), -2);
            present_main();
        });
    } catch (const std::exception&) {
        return 0;
    }
    std::unique_lock<std::mutex> g(P.lock);
    // started is set on failure too, so this wait ends either way and bound tells the outcome.
    P.cv.wait(g, [] { return P.started != 0; });
    if (P.bound) {
        P.running = 1;
        return 1;
    }
    // The thread may still need the lock on its way out, so it is released before the join.
    g.unlock();
    P.thread->join();
    delete P.thread;
    P.thread = nullptr;
    return 0;
}

void pt_stop(void)
{
    if (!P.running)
        return;
    {
        std::lock_guard<std::mutex> g(P.lock);
        P.stop = 1;
        P.cv.notify_all();
    }
    P.thread->join();
    delete P.thread;
    P.thread = nullptr;
    P.running = 0;
}

int pt_running(void) { return P.running; }

int pt_current(void)
{
    if (!P.running)
        return -1;
    std::lock_guard<std::mutex> g(P.lock);
    return P.current;
}

// Queues the current slot and returns the next one to draw into, or -1 when the thread is not
// running. It blocks while no slot is free. The fence returned in out_result must be waited for
// before drawing into the new slot, and then belongs to the caller.
int pt_submit(uint64_t payload, uint64_t* out_result, uint64_t* out_wait_ns)
{
    if (out_result)
        *out_result = 0;
    if (out_wait_ns)
        *out_wait_ns = 0;
    if (!P.running)
        return -1;
    std::unique_lock<std::mutex> g(P.lock);
    const int submitted = P.current;
    P.payload[submitted] = payload;
    P.state[submitted] = kQueued;
    P.fifo[(P.head + P.count) % 4] = submitted;
    ++P.count;
    ++P.stats.submits;
    if (P.count > P.stats.queued_high)
        P.stats.queued_high = P.count;
    P.cv.notify_all();
    int found = -1;
    uint64_t t0 = 0;
    bool waited = false;
    for (;;) {
        // The search starts after the submitted slot and reaches that slot last. With 3 slots and
        // slot 2 submitted the order is 0, 1, 2; slot 2 itself can win if it was presented during
        // the wait.
        for (int i = 1; i <= P.slots && found < 0; ++i) {
            const int s = (submitted + i) % P.slots;
            if (P.state[s] == kFree)
                found = s;
        }
        if (found >= 0)
            break;
        // One call counts as one wait however often it wakes up, and the time runs from the first
        // sleep.
        if (!waited) {
            waited = true;
            t0 = host_clock_ns();
            ++P.stats.waits;
        }
        P.cv.wait(g);
    }
    if (waited) {
        const uint64_t dt = host_clock_ns() - t0;
        P.stats.wait_ns += dt;
        if (out_wait_ns)
            *out_wait_ns = dt;
    }
    P.state[found] = kCurrent;
    P.current = found;
    const uint64_t result = P.result[found];
    P.result[found] = 0;
    if (out_result)
        *out_result = result;
    else if (result && P.dispose)
        P.dispose(P.user, result);
    return found;
}

// Returns when the queue is empty and no slot is being presented. The current slot is not
// affected.
void pt_drain(void)
{
    if (!P.running)
        return;
    std::unique_lock<std::mutex> g(P.lock);
    P.cv.wait(g, [] {
        for (int i = 0; i < 4; ++i)
            if (P.state[i] == kPresenting)
                return false;
        return P.count == 0;
    });
}

void pt_get_stats(PtStats* out)
{
    if (!out)
        return;
    std::lock_guard<std::mutex> g(P.lock);
    *out = P.stats;
}

}  // extern "C"

// --- the renderer's present thread ------------------------------------------------------------------

uint8_t s_pt_want = 0;
int s_pt_slots = 3;
GLenum s_pt_format = GL_RGBA8;
void* s_pt_ctx = nullptr;
// A changed value makes the present thread set the swap interval again before its next picture.
std::atomic<int> s_pt_interval_gen{0};
GLuint s_pts_fbo[4] = {};

namespace {

// Textures and renderbuffers are shared between the two contexts, framebuffer objects are not. So
// the drawing side has s_pts_fbo and the present side its own s_ptp_fbo, both over the same
// texture.
GLuint s_pts_tex[4] = {}, s_pts_rb[4] = {};
int s_pts_w[4] = {}, s_pts_h[4] = {};
std::atomic<int> s_pts_gen[4] = {};
GLuint s_ptp_fbo[4] = {};
int s_ptp_gen[4] = {};
int s_ptp_interval_gen = -1;

// Runs on the present thread, first and last. The framebuffers must be deleted before the context
// is released, because they exist in this context alone.
int pt_cb_ctx(void*, int bind)
{
    if (bind) {
        if (SDL_GL_MakeCurrent(s_win, static_cast<SDL_GLContext>(s_pt_ctx)) != 0)
            return 0;
        // No generation loaded at the start equals -1, as the counter begins at 0, so the first
        // present sets the interval.
        s_ptp_interval_gen = -1;
        return 1;
    }
    for (int i = 0; i < 4; ++i) {
        if (s_ptp_fbo[i])
            p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    glFinish();
    SDL_GL_MakeCurrent(s_win, nullptr);
    return 1;
}

uint64_t pt_cb_present(void*, int slot, uint64_t fence)
{
    if (const int gen = s_pt_interval_gen.load(); s_ptp_interval_gen != gen) {
        s_ptp_interval_gen = gen;
        // The swap interval applies to the context current on the calling thread, so it is set
        // here. A negative interval asks for adaptive sync; where that is rejected, plain sync
        // with interval 1 is used.
        if (SDL_GL_SetSwapInterval(s_swap_interval) != 0 && s_swap_interval < 0)
            SDL_GL_SetSwapInterval(1);
    }
    if (fence) {
        GLsync f = reinterpret_cast<GLsync>(fence);
        // The wait is queued on the GPU and does not block this thread. The drawing context must
        // have flushed the fence, or the wait may never be satisfied.
        p_glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(f);
    }
    const int gen = s_pts_gen[slot].load(std::memory_order_acquire);
    bool attach = false;
    if (!s_ptp_fbo[slot]) {
        p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
        attach = true;
    }
    // A new generation means pt_target_fbo replaced the slot's texture, so this side's framebuffer
    // has to be attached to the new one.
    if (attach || s_ptp_gen[slot] != gen) {
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        s_ptp_gen[slot] = gen;
    }
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(s_win, &W, &H);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    const int sw = s_pts_w[slot], sh = s_pts_h[slot];
    // The sizes differ when the window was resized after the slot was drawn. A 1280x720 picture is
    // then stretched over a 1920x1080 window with linear filtering; equal sizes copy pixel for
    // pixel.
    if (W == sw && H == sh) {
        p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // The fence follows the blit that reads the slot and precedes the swap, whose implicit flush
    // also sends the fence to the GPU.
    GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    SDL_GL_SwapWindow(s_win);
    // SDL2's swap reports nothing: count it as made.
    psx_video_telemetry_present(1);
    return reinterpret_cast<uint64_t>(done);
}

void pt_cb_dispose(void*, uint64_t fence)
{
    if (fence && p_glDeleteSync)
        p_glDeleteSync(reinterpret_cast<GLsync>(fence));
}

}  // namespace

// Only zeroes the names and deletes nothing, so objects still alive must be deleted before this
// call.
void pt_slots_forget(void)
{
    for (int i = 0; i < 4; ++i) {
        s_pts_fbo[i] = s_pts_tex[i] = s_pts_rb[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
}

// Returns the framebuffer to draw the current slot into, or 0, the window itself, when the thread
// is off. The slot's images are rebuilt when the window size has changed; the present thread does
// not touch a current slot, so they can be replaced here.
GLuint pt_target_fbo(void)
{
    const int slot = pt_current();
    if (slot < 0)
        return 0;
    int W = 1, H = 1;
    if (s_win)
        SDL_GetWindowSizeInPixels(s_win, &W, &H);
    // A window may report a zero size, which would make an incomplete framebuffer.
    W = W < 1 ? 1 : W;
    H = H < 1 ? 1 : H;
    if (s_pts_fbo[slot] && s_pts_w[slot] == W && s_pts_h[slot] == H)
        return s_pts_fbo[slot];
    GLint tex = 0, rb = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    if (s_pts_fbo[slot])
        p_glDeleteFramebuffers(1, &s_pts_fbo[slot]);
    if (s_pts_rb[slot])
        p_glDeleteRenderbuffers(1, &s_pts_rb[slot]);
    if (s_pts_tex[slot])
        glDeleteTextures(1, &s_pts_tex[slot]);
    glGenTextures(1, &s_pts_tex[slot]);
    glBindTexture(GL_TEXTURE_2D, s_pts_tex[slot]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(s_pt_format), W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glGenRenderbuffers(1, &s_pts_rb[slot]);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    p_glGenFramebuffers(1, &s_pts_fbo[slot]);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
    if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::printf("velmora: present thread: slot FBO incomplete\n");
    glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    p_glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb));
    s_pts_w[slot] = W;
    s_pts_h[slot] = H;
    // Comes after the new texture name and size are stored. The release pairs with the acquire
    // load in pt_cb_present, so whoever sees the new number sees those values too.
    s_pts_gen[slot].fetch_add(1, std::memory_order_release);
    return s_pts_fbo[slot];
}

void pt_begin_if_wanted(void)
{
    if (!s_pt_want || s_pt_on || !s_win || !s_ctx)
        return;
    if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
        std::printf("velmora: present thread: no sync objects; swaps stay on the render thread\n");
        return;
    }
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
    // Old errors are cleared so that the glGetError below speaks for the alpha query alone. A
    // failed or missing query keeps RGBA8; a window with 0 alpha bits gets RGB8.
    gl_drain_errors();
    GLint alpha = 8;
    auto query = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
        SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv"));
    if (query)
        query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
    s_pt_format = (glGetError() != GL_NO_ERROR || alpha > 0) ? GL_RGBA8 : GL_RGB8;
    // SDL2 names the share attribute itself; its number differs from other SDL versions'.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext shared = SDL_GL_CreateContext(s_win);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!shared) {
        std::printf("velmora: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    SDL_GetError());
        SDL_GL_MakeCurrent(s_win, static_cast<SDL_GLContext>(s_ctx));
        return;
    }
    s_pt_ctx = shared;
    // SDL makes a new context current on the creating thread. It must be let go here, since a
    // context can be current on one thread at a time and the present thread binds it next.
    SDL_GL_MakeCurrent(s_win, static_cast<SDL_GLContext>(s_ctx));
    pt_slots_forget();
    PtConfig cfg{s_pt_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    if (pt_start(&cfg)) {
        s_pt_on = 1;
        std::printf("velmora: present thread on (%d slots)\n", s_pt_slots);
    } else {
        std::printf("velmora: present thread: start failed; swaps stay on the render thread\n");
        SDL_GL_DeleteContext(shared);
        s_pt_ctx = nullptr;
        SDL_GL_MakeCurrent(s_win, static_cast<SDL_GLContext>(s_ctx));
    }
    std::fflush(stdout);
}

void pt_end(void)
{
    if (!s_pt_on)
        return;
    // pt_stop still presents the queued slots, and those blits wait for fences of this context, so
    // the fences must reach the GPU first.
    glFlush();
    pt_stop();
    s_pt_on = 0;
    for (int i = 0; i < 4; ++i) {
        if (!s_pts_fbo[i])
            continue;
        p_glDeleteFramebuffers(1, &s_pts_fbo[i]);
        if (s_pts_rb[i])
            p_glDeleteRenderbuffers(1, &s_pts_rb[i]);
        if (s_pts_tex[i])
            glDeleteTextures(1, &s_pts_tex[i]);
        s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
    }
    // The join in pt_stop comes first: the thread has released this context by now.
    if (s_pt_ctx)
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(s_pt_ctx));
    s_pt_ctx = nullptr;
    SDL_GL_MakeCurrent(s_win, static_cast<SDL_GLContext>(s_ctx));
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

// Takes effect at the next pt_begin_if_wanted; a running thread keeps its slot count. The count is
// clamped, so 1 becomes 2 and 9 becomes 4.
extern "C" void gl_renderer_set_present_thread(int wanted, int slots)
{
    s_pt_want = wanted != 0;
    s_pt_slots = slots < 2 ? 2 : slots > 4 ? 4 : slots;
}

extern "C" int gl_renderer_present_thread_active(void) { return s_pt_on; }

// Writes a member without outer braces, to be placed inside a larger JSON object. The return value
// is snprintf's: a value of size or more means the text was cut.
extern "C" int gl_renderer_present_thread_json(char* buf, uint64_t size)
{
    PtStats st = {};
    pt_get_stats(&st);
    // Nanoseconds per present turned into milliseconds: 4 presents in 8000000 ns give 2.0.
    const double avg = st.presents ? double(st.present_ns) / double(st.presents) / 1e6 : 0.0;
    return std::snprintf(buf, size_t(size),
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                         "\"queued_high\":%d}",
                         int(s_pt_on), st.slots, (unsigned long long)st.submits, (unsigned long long)st.presents,
                         (unsigned long long)st.waits, double(st.wait_ns) / 1e6, avg,
                         double(st.present_ns_max) / 1e6, st.queued_high);
}
