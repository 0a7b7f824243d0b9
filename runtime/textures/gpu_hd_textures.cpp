// The texture-pack session: at most one at a time, over a CRC-keyed pack (when the folder holds
// that layout) and a content-hashed pack (always). Every VRAM event of the GPU goes to both packs;
// lookups ask the CRC-keyed pack when it exists, else the content-hashed one; dumps always go through
// the content-hashed pack. The session also keeps the residency record that savestates carry.
//
// The per-event entry points take no lock: the session is only ever entered from the thread that
// drives the GPU backend, and whole-session changes park the render thread first.
#include "psx/hd_textures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gpu_hd_textures_internal.h"
#include "psx/duck_texture_pack.h"
#include "psx/gl_renderer.h"
#include "psx/gr_upcalls.h"
#include "psx/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace hdsession {

// Null while no session is active; the entry points test it first. configure replaces it only once
// the new session is complete.
std::unique_ptr<Session> session;
// Borrowed, never freed here. It is kept apart from the session, so a binding made before
// configure or across a reload still holds.
const uint16_t* native_vram = nullptr;
bool dumps_suppressed = false;
// Goes up whenever the session is replaced or shut down, so state kept from an earlier session can
// be told apart.
uint64_t generation = 0;
uint64_t composition_serial = 0;

Session::~Session()
{
    hd_texture_pack_destroy(beetle);
    duck_texture_pack_destroy(duck);
}

// Forgets everything derived from VRAM contents, for when a change cannot be followed rectangle by
// rectangle. texture_rects is left alone on purpose: gpu_hd_textures_restage calls this first and
// then rebuilds from that list. Clearing copy_pending turns a later end_copy into a no-op.
void full_reset(Session& s)
{
    gl_renderer_clear_hd_texture_cache();
    s.compositions.clear();
    s.composition_bytes = 0;
    s.copy_pending = 0;
    hd_texture_pack_reset_tracking(s.beetle);
    duck_texture_pack_reset_tracking(s.duck);
}

namespace {

constexpr uint64_t kVramWords = 1024 * 512;
constexpr size_t kMaxTextureRects = 256;
// As many words as the whole VRAM holds, 1024 * 512, which bounds the hashing work of one restage.
constexpr uint64_t kMaxTextureRectArea = 524288;
constexpr size_t kTextSize = 256;

void put_text(char* buffer, size_t size, const std::string& text)
{
    // Cuts a text that is too long and always ends it with a zero; a missing or empty buffer is
    // ignored.
    if (buffer && size != 0) std::snprintf(buffer, size, "%s", text.c_str());
}

// Any file-system entry, links included, dangling or not.
bool entry_exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The folder without trailing separators, so that its last component and parent are the user's.
fs::path folder_path(const char* folder)
{
    // "packs/game/" would otherwise have an empty last component. A lone "/" is kept.
    std::string text(folder);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

// Tells whether the folder is plainly meant as a CRC-keyed pack, by an index file in it or its
// parent, or by its name. configure then reports a failure to open that pack instead of falling
// back to the content-hashed one alone.
bool is_beetle_folder(const fs::path& folder)
{
    if (entry_exists(folder / "Hashes.ini")) return true;
    if (folder.has_parent_path() && entry_exists(folder.parent_path() / "Hashes.ini")) return true;
    return folder.filename().string().ends_with("-texture-replacements");
}

// Rows of the rectangle out of VRAM, wrapping at its edges; null when memory runs out.
std::unique_ptr<uint16_t[]> stage(const uint16_t* vram, int x, int y, int w, int h)
{
    std::unique_ptr<uint16_t[]> words(new (std::nothrow) uint16_t[size_t(w) * size_t(h)]);
    if (!words) return nullptr;
    for (int i = 0; i < h; i++) {
        // The masks wrap each coordinate by itself: with x = 1020 and w = 8, a row takes columns
        // 1020 to 1023 and then 0 to 3. Negative coordinates wrap too.
        const uint16_t* row = vram + size_t((y + i) & 511) * 1024;
        for (int j = 0; j < w; j++) words[size_t(i) * size_t(w) + size_t(j)] = row[(x + j) & 1023];
    }
    return words;
}

// Keeps the rectangles of known textures, oldest first and without exact duplicates, for
// gpu_hd_textures_restage. A repeated rectangle keeps its old place.
void remember_texture_rect(Session& s, uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    const std::array<uint16_t, 4> rect{x, y, w, h};
    for (const auto& r : s.texture_rects)
        if (r == rect) return;
    s.texture_rects.push_back(rect);
    for (;;) {
        if (s.texture_rects.size() < 2) return;
        uint64_t area = 0;
        // Two uploads of 1024 by 300 cover 307200 words each; their sum of 614400 is over the
        // limit, so the older one goes. Overlaps count twice, and the newest rectangle always
        // stays.
        for (const auto& r : s.texture_rects) area += uint64_t(r[2]) * r[3];
        if (s.texture_rects.size() <= kMaxTextureRects && area <= kMaxTextureRectArea) return;
        s.texture_rects.erase(s.texture_rects.begin());
    }
}

// Carries the old session's tracking into the new one; an empty text on success.
std::string carry_over(Session& from, Session& to)
{
    if (!duck_texture_pack_copy_tracking(to.duck, from.duck))
        return "Could not preserve texture-upload tracking during reload.";
    // The CRC-keyed records can move only between two such packs. Otherwise the content-hashed
    // tracking copied above is all that carries over.
    if (!from.beetle || !to.beetle) return {};
    void* blob = nullptr;
    size_t size = 0;
    if (!hd_texture_pack_tracking_state_save(from.beetle, &blob, &size)) {
        // The blob belongs to this function on every path, so it is freed after a failed save as
        // well as after the load.
        std::free(blob);
        return "Could not save Beetle texture-upload tracking during reload.";
    }
    const int loaded = hd_texture_pack_tracking_state_load(to.beetle, blob, size);
    std::free(blob);
    if (!loaded) return "Could not restore Beetle texture-upload tracking during reload.";
    to.texture_rects = from.texture_rects;
    return {};
}

// Builds the new session completely before the global one is replaced, so an error return or an
// exception leaves the old session in place and frees the new one. Returns 1 on success, or 0 with
// a text in error.
int configure(const char* folder, int replacements, int dump, char* error, size_t error_size)
{
    auto fail = [&](const std::string& text) {
        put_text(error, error_size, text);
        return 0;
    };
    auto fresh = std::make_unique<Session>();
    Session& s = *fresh;
    s.root = folder;
    s.replacements = replacements ? 1 : 0;
    s.dump = dump ? 1 : 0;

    const fs::path path = folder_path(folder);
    if (is_beetle_folder(path)) {
        if (!hd_texture_pack_create(folder, &s.beetle, error, error_size)) return 0;
    } else {
        char quiet[kTextSize];
        // Here the CRC-keyed pack is only a probe: a failure is normal, its text is dropped, and
        // the session runs on the content-hashed pack alone.
        if (!hd_texture_pack_create(folder, &s.beetle, quiet, sizeof quiet)) s.beetle = nullptr;
    }
    if (!s.beetle) {
        // A user may pick either the pack folder or its "replacements" subfolder; both lead to the
        // same pair of directories. A failure throws, and gpu_hd_textures_configure turns that
        // into the error text.
        const fs::path root = path.filename() == "replacements" ? path.parent_path() : path;
        fs::create_directories(root / "replacements");
        fs::create_directories(root / "dumps");
    }
    if (!duck_texture_pack_create(folder, &s.duck, error, error_size)) return 0;

    if (Session* old = session.get()) {
        gl_renderer_clear_hd_texture_cache();
        char text[kTextSize] = {};
        // Queued dumps of the old session must be on disk before it is replaced; if that fails,
        // the switch is refused and the old session keeps the message.
        if (duck_texture_pack_flush_dumps(old->duck, text, sizeof text) < 0) {
            old->message = text;
            return fail(text);
        }
        // Tracking is worth keeping only for the same folder and only if the old session was in
        // use; otherwise the new one starts empty.
        if ((old->replacements || old->dump) && old->root == s.root) {
            std::string why = carry_over(*old, s);
            if (!why.empty()) return fail(why);
        }
    }

    gl_renderer_set_hd_texture_mode(s.replacements ? 1 : s.dump);
    gl_renderer_clear_hd_texture_cache();
    // Destroys the old session and its packs, so texts that gpu_hd_textures_get_diag handed out
    // from it end here.
    session = std::move(fresh);
    generation++;

    Session& now = *session;
    DuckTexturePackInfo duck{};
    duck_texture_pack_get_info(now.duck, &duck);
    size_t count = size_t(duck.replacements), ambiguous = size_t(duck.ambiguous_count);
    if (now.beetle) {
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(now.beetle, &info);
        // Lookups go to the CRC-keyed pack when there is one, so its counts are the ones to
        // report.
        count = size_t(info.unique_keys);
        ambiguous = size_t(info.ambiguous_keys);
    }
    std::printf("velmora: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", now.root.c_str(),
                count, ambiguous, size_t(duck.note_count));
    std::fflush(stdout);
    if (duck.text && *duck.text) std::fprintf(stderr, "velmora: texture pack: %s\n", duck.text);
    return 1;
}

}  // namespace

}  // namespace hdsession

using namespace hdsession;

namespace {

// Registered at the first configure with a folder, so it runs before the destructors of statics
// built earlier and the packs close while those still exist.
void teardown_at_exit() { session.reset(); }

}  // namespace

extern "C" {

// With no folder and both switches off this is a shutdown and succeeds; with either switch on it
// is an error. Exceptions stop here, because the callers use the C interface.
int gpu_hd_textures_configure(const char* folder, int replacements, int dump, char* error, size_t error_size)
{
    if (error && error_size) error[0] = 0;
    if (!folder || !*folder) {
        if (!replacements && !dump) {
            gpu_hd_textures_shutdown();
            return 1;
        }
        put_text(error, error_size, "Select an external texture-pack directory.");
        return 0;
    }
    // A static local, so the handler is registered once however often the folder changes.
    static const bool registered = std::atexit(teardown_at_exit) == 0;
    (void)registered;
    try {
        return hdsession::configure(folder, replacements, dump, error, error_size);
    } catch (const std::bad_alloc&) {
        put_text(error, error_size, "texture pack allocation failed");
    } catch (const std::exception& e) {
        put_text(error, error_size, e.what());
    }
    return 0;
}

int gpu_hd_textures_reload(char* error, size_t error_size)
{
    if (!session) {
        put_text(error, error_size, "No texture-pack session is active.");
        return 0;
    }
    std::string root;
    try {
        // The name is copied because configure destroys the session that owns the string while it
        // works with the folder it was given.
        root = session->root;
    } catch (const std::bad_alloc&) {
        put_text(error, error_size, "texture pack allocation failed");
        return 0;
    }
    return gpu_hd_textures_configure(root.c_str(), session->replacements, session->dump, error, error_size);
}

void gpu_hd_textures_shutdown(void)
{
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_clear_hd_texture_cache();
    session.reset();
    generation++;
}

void gpu_hd_textures_set_dump_enabled(int on)
{
    if (!session) return;
    Session& s = *session;
    const uint8_t want = on ? 1 : 0;
    if (s.dump == want) return;
    // The render thread must be idle before the flush, the reset or the mode change touches what
    // it shares.
    gl_renderer_render_thread_sync("hd_set_dump");
    if (!want) {
        char text[kTextSize] = {};
        // When the flush fails, dumping stays switched on and the message is kept for the
        // diagnostics, so a later call to switch it off tries the flush again.
        if (duck_texture_pack_flush_dumps(s.duck, text, sizeof text) < 0) {
            s.message = text;
            s.dump_failed = 1;
            return;
        }
    } else if (!s.replacements) {
        // With replacements off as well, the session counted as inactive until now, so older
        // tracking may not match VRAM and is dropped before dumping begins.
        full_reset(s);
    }
    gl_renderer_set_hd_texture_mode(want || s.replacements);
    s.dump = want;
    s.dump_failed = 0;
}

void gpu_hd_textures_reset_tracking(void)
{
    if (session) full_reset(*session);
}

int gpu_hd_textures_replacements_enabled(void) { return session ? session->replacements : 0; }
int gpu_hd_textures_dump_enabled(void) { return session ? session->dump : 0; }
int gpu_hd_textures_active(void) { return session ? (session->replacements ? 1 : session->dump) : 0; }

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out)
{
    if (!out) return;
    *out = GpuHdTextureDiag{};
    // The two texts are never null, even without a session, so a caller can print them unchecked.
    out->root = "";
    out->diagnostic = "";
    if (!session) return;
    // Waits for the render thread, so the counters are read while it is not changing them.
    gl_renderer_render_thread_sync("hd_diag");
    Session& s = *session;
    *out = s.diag;
    out->root = s.root.c_str();
    out->active = s.replacements ? 1 : s.dump;
    out->replacements = s.replacements;
    out->dump = s.dump && !s.dump_failed ? 1 : 0;
    // 1 means that lookups use the CRC-keyed pack, 2 the content-hashed one.
    out->format = s.beetle ? 1 : 2;
    DuckTexturePackInfo duck{};
    duck_texture_pack_get_info(s.duck, &duck);
    out->dumped_textures = duck.dumps_queued;
    out->replacement_count = duck.replacements;
    if (s.beetle) {
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(s.beetle, &info);
        out->replacement_count = info.unique_keys;
    }
    out->pending_dump_sources = duck.pending_sources;
    out->decoded_images = duck.decoded_images;
    out->decode_evictions = duck.decode_evictions;
    out->decoded_bytes = duck.decoded_bytes;
    out->diagnostic = "";
    try {
        std::string text = duck.text ? duck.text : "";
        if (!s.message.empty()) {
            if (!text.empty()) text += "; ";
            text += s.message;
        }
        // A changed text is appended instead of overwriting the last one, to which an earlier
        // caller may still hold a pointer; an unchanged text adds nothing.
        if (s.diagnostic_texts.empty() || s.diagnostic_texts.back() != text) s.diagnostic_texts.push_back(text);
        out->diagnostic = s.diagnostic_texts.back().c_str();
    } catch (const std::bad_alloc&) {
        // Without memory for a new text the last one is shown again, or the empty one set above.
        if (!s.diagnostic_texts.empty()) out->diagnostic = s.diagnostic_texts.back().c_str();
    }
}

void gpu_hd_textures_note_applied(void)
{
    if (session) session->diag.applied_draws++;
}

void gpu_hd_textures_note_gl_cache(int kind)
{
    if (!session) return;
    if (kind) session->diag.gl_evictions++;
    else session->diag.gl_uploads++;
}

// Only changes the pointer and keeps all tracking, unlike gpu_hd_textures_set_vram, which also
// resets it. Use it when the contents stay the same.
void gpu_hd_textures_bind_vram(uint16_t* vram) { native_vram = vram; }
void gpu_hd_textures_suppress_dumps(int on) { dumps_suppressed = on != 0; }

void gpu_hd_textures_set_vram(uint16_t* vram)
{
    native_vram = vram;
    if (session) full_reset(*session);
}

void gpu_hd_textures_invalidate(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0 || !session) return;
    Session& s = *session;
    // A rectangle larger than VRAM would overlap itself after wrapping, so everything is dropped
    // instead.
    if (w > 1024 || h > 512) {
        full_reset(s);
        return;
    }
    // Positions wrap and sizes do not: x = 1030 becomes 6 and y = -1 becomes 511.
    hd_texture_pack_invalidate(s.beetle, uint16_t(x & 1023), uint16_t(y & 511), uint16_t(w), uint16_t(h));
    duck_texture_pack_invalidate(s.duck, uint32_t(x & 1023), uint32_t(y & 511), uint32_t(w), uint32_t(h));
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

// Must run before the GPU moves the words, because the content-hashed pack gets VRAM as it stands
// before the copy. gpu_hd_textures_end_copy finishes the pair once the words have moved.
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    if (!session || !native_vram) return;
    Session& s = *session;
    s.copy_pending = 0;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        full_reset(s);
        return;
    }
    const uint32_t dx = uint32_t(dst_x & 1023), dy = uint32_t(dst_y & 511);
    // The CRC-keyed pack does not follow copies; what it knew about the destination is simply
    // forgotten.
    hd_texture_pack_invalidate(s.beetle, uint16_t(dx), uint16_t(dy), uint16_t(w), uint16_t(h));
    if (duck_texture_pack_begin_copy(s.duck, uint32_t(src_x & 1023), uint32_t(src_y & 511), dx, dy, uint32_t(w),
                                     uint32_t(h), native_vram, kVramWords) > 0)
        s.copy_pending = 1;
    else
        duck_texture_pack_invalidate(s.duck, dx, dy, uint32_t(w), uint32_t(h));
}

void gpu_hd_textures_end_copy(void)
{
    // copy_pending is set only when begin_copy was accepted, so a copy that was merely invalidated
    // has nothing to finish.
    if (!session || !session->copy_pending) return;
    Session& s = *session;
    s.copy_pending = 0;
    // A copy that was begun but cannot be completed leaves the tracking in doubt, so all of it is
    // dropped.
    if (!native_vram || duck_texture_pack_end_copy(s.duck, native_vram, kVramWords) <= 0) full_reset(s);
}

// Call it after the pixels are in VRAM. Each pack records the rectangle in its own way, and one
// that matches a CRC-keyed texture is also remembered for gpu_hd_textures_restage.
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels)
{
    (void)pixels;  // the upload already stands in the bound VRAM, which is what the packs must see
    if (h < 1 || h > 512 || w < 1 || w > 1024 || !session || !native_vram) return;
    Session& s = *session;
    // An upload of the whole VRAM replaces everything and is treated as a reset, not as one huge
    // texture.
    if (w == 1024 && h == 512) {
        full_reset(s);
        return;
    }
    const uint16_t ux = uint16_t(x & 1023), uy = uint16_t(y & 511);
    uint32_t crc = 0;
    if (s.beetle) {
        // The CRC-keyed pack needs the rectangle as one unbroken run of words, so wrapped rows are
        // gathered first. stage wraps x and y itself, so the raw values are passed.
        std::unique_ptr<uint16_t[]> words = stage(native_vram, x, y, w, h);
        if (!words) {
            full_reset(s);
            return;
        }
        hd_texture_pack_track_upload(s.beetle, ux, uy, uint16_t(w), uint16_t(h), words.get(), size_t(w) * size_t(h),
                                     &crc);
    }
    duck_texture_pack_track_upload(s.duck, ux, uy, uint32_t(w), uint32_t(h), native_vram, kVramWords);
    if (s.beetle && hd_texture_pack_has_texture(s.beetle, crc)) {
        try {
            remember_texture_rect(s, ux, uy, uint16_t(w), uint16_t(h));
        } catch (const std::bad_alloc&) {
            // Only restage after a savestate load misses this upload.
        }
    }
}

// Rebuilds the CRC-keyed tracking from the VRAM contents alone, for when no saved record fits.
// Rectangles are tried oldest first, in the order in which they were first uploaded.
void gpu_hd_textures_restage(void)
{
    if (!session) return;
    Session& s = *session;
    full_reset(s);
    if (!s.beetle || !native_vram) return;
    for (const auto& r : s.texture_rects) {
        std::unique_ptr<uint16_t[]> words = stage(native_vram, r[0], r[1], r[2], r[3]);
        if (!words) return;
        const size_t count = size_t(r[2]) * r[3];
        // VRAM may hold something else at that place by now, so a rectangle counts only if its
        // present words still hash to a texture of the pack.
        if (hd_texture_pack_has_texture(s.beetle, hd_texture_crc32_words_le(words.get(), count)))
            hd_texture_pack_track_upload(s.beetle, r[0], r[1], r[2], r[3], words.get(), count, nullptr);
    }
}

// Writes a 16-byte header and then the tracking blob. The header holds the tag at 0, the layout
// number at 4, the CRC of all VRAM at 8 and the pack identity at 12. On success the malloc block
// passes to the caller; on failure the outputs stay null and zero.
int gpu_hd_textures_residency_save(void** out, size_t* size)
{
    if (size) *size = 0;
    if (out) *out = nullptr;
    if (!out || !size || !session || !session->beetle || !native_vram) return 0;
    void* blob = nullptr;
    size_t blob_size = 0;
    if (!hd_texture_pack_tracking_state_save(session->beetle, &blob, &blob_size)) {
        std::free(blob);
        return 0;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(16 + blob_size));
    if (!block) {
        std::free(blob);
        return 0;
    }
    auto put32 = [&](size_t at, uint32_t v) {
        // Lowest byte first on any host: 0x12345678 is stored as 78 56 34 12.
        for (int i = 0; i < 4; i++) block[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::memcpy(block, "PHDR", 4);
    put32(4, 2);
    put32(8, hd_texture_crc32_words_le(native_vram, kVramWords));
    put32(12, hd_texture_pack_identity(session->beetle));
    if (blob_size) std::memcpy(block + 16, blob, blob_size);
    std::free(blob);
    *out = block;
    *size = 16 + blob_size;
    return 1;
}

// VRAM must already hold the restored contents, as its CRC is compared with the saved one. Returns
// 0, with the tracking untouched, when the header or the blob check does not fit.
int gpu_hd_textures_residency_load(const void* data, size_t size)
{
    // The size test comes first, since the header reads below reach up to byte 15.
    if (!data || size < 16 || !session || !session->beetle || !native_vram) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    auto get32 = [&](size_t at) {
        return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
    };
    // The comparisons stop at the first mismatch, so hashing all of VRAM comes last and runs only
    // for a block of the right kind and pack.
    if (std::memcmp(p, "PHDR", 4) != 0 || get32(4) != 2 || get32(12) != hd_texture_pack_identity(session->beetle) ||
        get32(8) != hd_texture_crc32_words_le(native_vram, kVramWords))
        return 0;
    if (!hd_texture_pack_tracking_state_check(p + 16, size - 16)) return 0;
    return hd_texture_pack_tracking_state_load(session->beetle, p + 16, size - 16) ? 1 : 0;
}

}  // extern "C"

namespace {

// The GPU reports VRAM changes and offers draws here.
[[maybe_unused]] const bool s_gpu_upcalls_filled = [] {
    // Filled by position: the order must follow the fields of PsxHdTextureUpcalls, and swapping
    // two functions of the same signature would still compile.
    const PsxHdTextureUpcalls upcalls = {gpu_hd_textures_active,       gpu_hd_textures_dump_enabled,
                                         gpu_hd_textures_set_vram,     gpu_hd_textures_invalidate,
                                         gpu_hd_textures_begin_upload, gpu_hd_textures_track_upload,
                                         gpu_hd_textures_begin_copy,   gpu_hd_textures_end_copy,
                                         gpu_hd_textures_observe_draw};
    // Runs during static initialisation, before any session exists.
    psx_gpu_set_hd_texture_upcalls(&upcalls);
    return true;
}();

}  // namespace
