// Texture dumping of the content-hashed pack, draw side: which rectangle of which tracked source a
// draw sampled with which palette, and the turning of those observations into named RGBA8 pictures
// queued for the worker. Everything here runs on the thread that drives the GPU.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "duck_texture_pack_internal.h"

namespace duck {

namespace {

// Turns draws into texture dumps in two stages. A draw's rectangle is matched with tracked uploads
// or a captured page and kept as an observation with a copy of its palette; repeats only grow the
// rectangle. A checkpoint, a flush or a lack of room then finalizes sources: observations are
// filtered, named from content hashes, checked against the names already queued, and handed to the
// worker as pictures. The worker's queue and error are shared under its mutex, while the pack's
// own lists are used without a lock and rely on staying on one thread.
constexpr uint64_t kMaxPendingObservations = 8192;
constexpr uint32_t kCheckpointCalls = 256;  // a checkpoint is considered every 256th offered draw
constexpr int64_t kCheckpointIntervalNs = 1000000000;
// Widths in halfwords by mode. At 4, 2 and 1 texels per halfword each comes to 256 texels.
constexpr uint32_t kPageWidth[3] = {64, 128, 256};

void copy_text(char* text, size_t text_size, const std::string& value)
{
    if (text && text_size != 0) std::snprintf(text, text_size, "%s", value.c_str());
}

int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The rectangles must overlap: for disjoint ones the unsigned subtraction wraps to a huge size.
// Callers test overlaps first.
Rect intersection(const Rect& a, const Rect& b)
{
    uint32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    uint32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Covers the gap as well: spans 0 to 16 and 32 to 48 become 0 to 48, so a grown observation can
// hold texels no draw sampled.
Rect bounding(const Rect& a, const Rect& b)
{
    uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    uint32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool same_rect(const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Finalizes this pack's sources that hold observations, oldest first, until fewer than the limit are
// pending. False when one fails or the sources run out first.
bool make_observation_room(DuckTexturePack& pack)
{
    for (size_t i = 0; i < pack.sources.size() && pack.pending_observations >= kMaxPendingObservations; i++) {
        // The copied pointer keeps the source alive while it is finalized. Sources of another
        // owner are passed over, since finalizing them would free nothing here.
        std::shared_ptr<Source> s = pack.sources[i];
        if (s->owner != &pack || s->observations.empty()) continue;
        // Passing false drops the observations once queued, which is what lowers the pending
        // count.
        if (!finalize_source(pack, *s, false)) return false;
    }
    if (pack.pending_observations >= kMaxPendingObservations) {
        pack.error = "palette record budget exhausted";
        return false;
    }
    return true;
}

// Records that a draw sampled v (VRAM halfwords) of source with the query's palette: 1 when the
// observation is new or grew (or became semi-transparent), else 0.
int record_usage(DuckTexturePack& pack, Source& source, const Rect& v, const HdTextureDrawQuery& q, int semi)
{
    // Set before the palette checks, so a draw with an unusable CLUT still marks the source as
    // used.
    source.used_by_draw = 1;
    // Relative to the source, so that it can index the pixel snapshot later. v must lie within the
    // source's rectangle or the subtraction wraps.
    const Rect rel{v.x - source.rect.x, v.y - source.rect.y, v.w, v.h};
    Observation candidate;
    candidate.rect = rel;
    candidate.mode = q.mode;
    candidate.semi = semi ? 1 : 0;
    if (q.mode <= 1) {
        // A CLUT has to start on a multiple of 16 and inside the 1024 by 512 VRAM; otherwise
        // nothing is recorded.
        if (q.clut_x % 16 != 0 || q.clut_x > 1023 || q.clut_y > 511) return 0;
        candidate.clut_x = q.clut_x;
        candidate.clut_y = q.clut_y;
        // Stops at the right edge of VRAM: a 256-colour CLUT at x 1008 yields 16 entries.
        candidate.palette_count = uint16_t(std::min<uint32_t>(q.mode == 0 ? 16 : 256, 1024u - q.clut_x));
        // Copied now, because VRAM may hold other colours by the time the observation is dumped.
        std::copy_n(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, candidate.palette_count, candidate.palette.begin());
        candidate.palette_hash = duck_texture_hash_words_le(candidate.palette.data(), candidate.palette_count);
    }
    for (Observation& o : source.observations) {
        // The hash is a quick first test and the full palette comparison keeps a collision from
        // merging two textures. Equal colours at another CLUT position still make a separate
        // observation. Direct-colour draws have no palette, so one observation serves them all.
        const bool same = q.mode == 2 ? o.mode == 2 && o.palette_hash == 0 && o.palette == candidate.palette
                                      : o.mode == q.mode && o.palette_hash == candidate.palette_hash &&
                                            o.palette == candidate.palette && o.clut_x == q.clut_x &&
                                            o.clut_y == q.clut_y;
        if (!same) continue;
        const Rect grown = o.rect.w && o.rect.h ? bounding(o.rect, rel) : rel;
        int result = same_rect(grown, o.rect) ? 0 : 1;
        if (candidate.semi && !o.semi) result = 1;
        o.rect = grown;
        o.semi |= candidate.semi;
        // Growth after a checkpoint makes the source pending again, so the larger rectangle gets
        // its own dump.
        source.pending_dump |= uint8_t(result);
        return result;
    }
    // Making room may clear this very source's observations, so it has to come after the search
    // above and before the append. A failure returns 0 here but leaves pack.error set, which
    // dump_draw turns into -1.
    if (pack.pending_observations >= kMaxPendingObservations && !make_observation_room(pack)) return 0;
    source.observations.push_back(candidate);
    pack.pending_observations++;
    source.pending_dump = 1;
    return 1;
}

// The page source of the query's page and palette, captured from VRAM when there is none yet.
std::shared_ptr<Source> page_source(DuckTexturePack& pack, const HdTextureDrawQuery& q)
{
    for (const PageSource& p : pack.page_sources) {
        if (p.mode != q.mode || p.source->rect.x != q.page_x || p.source->rect.y != q.page_y) continue;
        // Direct colour has no CLUT, so the page alone decides. For indexed modes each palette
        // gets its own captured page.
        if (q.mode == 2 || (p.clut_x == q.clut_x && p.clut_y == q.clut_y)) return p.source;
    }
    const Rect page{q.page_x, q.page_y, kPageWidth[q.mode], 256};
    std::shared_ptr<Source> source = capture_source(pack, page, q.vram, 1);
    if (!source) return nullptr;
    pack.page_sources.push_back(PageSource{source, q.mode, q.clut_x, q.clut_y});
    return source;
}

// A pack author who sees no dump of a 15-bit texture learns why, once, and which switch dumps them.
void tell_c16_skipped(DuckTexturePack& pack)
{
    if (pack.c16_skip_told) return;
    pack.c16_skip_told = 1;
    // The config file is looked for beside the dumps folder: "pack/dumps" leads to
    // "pack/config.yaml".
    const std::string config = (std::filesystem::path(pack.dumps_dir).parent_path() / "config.yaml").string();
    std::printf("velmora: texture dump: 15-bit textures are not dumped; add \"DumpC16Textures: true\" to %s to "
                "dump them\n",
                config.c_str());
    std::fflush(stdout);
}

// Returns 1 when an observation is new or grew, 0 when there is nothing new and -1 on failure,
// with the reason in text.
int dump_draw(DuckTexturePack& pack, const HdTextureDrawQuery& q, int semi, char* text, size_t text_size)
{
    Rect r;
    if (!query_rect(q, r)) return 0;
    {
        // The lock must end with this block: recording or a checkpoint further down may queue a
        // picture, which takes the same mutex and would deadlock.
        std::lock_guard<std::mutex> lock(pack.worker.mutex);
        if (!pack.worker.error.empty()) {
            copy_text(text, text_size, pack.worker.error);
            return -1;
        }
    }
    // Runs before the 15-bit check, so uploads count as used even when their dumps are switched
    // off.
    for (const Upload& u : pack.uploads)
        if (overlaps(u.rect, r)) u.source->used_by_draw = 1;
    if (q.mode == 2 && !pack.config.dump_c16_textures) {
        tell_c16_skipped(pack);
        return 0;
    }

    int result = 0;
    if (pack.config.dump_texture_pages) {
        if (std::shared_ptr<Source> source = page_source(pack, q)) result = record_usage(pack, *source, r, q, semi);
    } else {
        // Indexed: recording may finalize sources, which never changes the upload list.
        for (size_t i = 0; i < pack.uploads.size(); i++) {
            const Upload& u = pack.uploads[i];
            if (!overlaps(u.rect, r)) continue;
            // Own reference, because recording can finalize sources while this one is in use.
            std::shared_ptr<Source> source = u.source;
            if (record_usage(pack, *source, intersection(r, u.rect), q, semi) == 1) result = 1;
        }
    }
    if (!pack.error.empty()) {
        copy_text(text, text_size, pack.error);
        return -1;
    }
    // Both conditions must hold: a 256th call and a second since the last checkpoint. The clock is
    // thus read only once in 256 calls.
    if (++pack.draw_dump_calls % kCheckpointCalls == 0) {
        const int64_t now = steady_ns();
        if (now >= pack.next_checkpoint_ns) {
            if (duck_texture_pack_checkpoint_dumps(&pack, text, text_size) < 0) return -1;
            pack.next_checkpoint_ns = now + kCheckpointIntervalNs;
        }
    }
    return result;
}

// Texels of the area (halfwords relative to the source) as RGBA8 through the observation's palette.
std::shared_ptr<Image> build_image(const DuckTexturePack& pack, const Source& source, const Observation& o,
                                   const Rect& area, uint32_t t)
{
    // The area must lie inside the source, which dump_observation checks before coming here; t is
    // the number of texels per halfword.
    auto image = std::make_shared<Image>();
    image->width = area.w * t;
    image->height = area.h;
    image->rgba.resize(size_t(image->width) * image->height * 4);
    const bool force_alpha = pack.config.dump_texture_force_alpha_channel != 0;
    uint8_t* out = image->rgba.data();
    for (uint32_t r = 0; r < area.h; r++) {
        const uint16_t* row = source.pixels.data() + size_t(area.y + r) * source.rect.w + area.x;
        for (uint32_t c = 0; c < image->width; c++) {
            const uint16_t word = row[c / t];
            uint16_t colour;
            // The lowest bits hold the leftmost texel: 0x4321 gives indices 1, 2, 3, 4 from left
            // to right.
            if (o.mode == 0) colour = o.palette[(word >> (4 * (c % 4))) & 15];
            else if (o.mode == 1) colour = o.palette[(word >> (8 * (c % 2))) & 255];
            else colour = word;
            // 5-bit channels widened with rounding: 31 gives 255.
            out[0] = uint8_t(((colour & 31) * 255 + 15) / 31);
            // A channel value of 16 gives 4095 / 31, which is 132.
            out[1] = uint8_t((((colour >> 5) & 31) * 255 + 15) / 31);
            out[2] = uint8_t((((colour >> 10) & 31) * 255 + 15) / 31);
            // Order matters: forced alpha wins over everything, then colour 0 is fully
            // transparent. 0x8000 is not 0, so it becomes black with alpha 0x8F if a
            // semi-transparent draw used it and opaque black if not.
            if (force_alpha) out[3] = 255;
            else if (colour == 0) out[3] = 0;
            else if ((colour & 0x8000) && o.semi) out[3] = 0x8F;
            else out[3] = 255;
            out += 4;
        }
    }
    return image;
}

// Smallest and largest palette index any texel of the area uses.
void palette_range(const Source& source, const Rect& area, uint8_t mode, uint32_t& lo, uint32_t& hi)
{
    // Starts reversed, so lo stays above hi only when no texel was read; the end then turns that
    // into 0 and 0.
    lo = 255;
    hi = 0;
    const uint32_t per = mode == 0 ? 4 : 2, bits = mode == 0 ? 4 : 8, mask = mode == 0 ? 15 : 255;
    for (uint32_t r = 0; r < area.h; r++) {
        const uint16_t* row = source.pixels.data() + size_t(area.y + r) * source.rect.w + area.x;
        for (uint32_t c = 0; c < area.w; c++)
            for (uint32_t k = 0; k < per; k++) {
                uint32_t index = (row[c] >> (bits * k)) & mask;
                lo = std::min(lo, index);
                hi = std::max(hi, index);
            }
    }
    if (lo > hi) lo = hi = 0;
}

// Hands the picture to the worker, waiting while the queue is full. False when dumping has failed.
bool queue_dump(DuckTexturePack& pack, const std::string& name, std::shared_ptr<Image> image)
{
    // Taken before the image is moved into the queue.
    const uint64_t bytes = image->rgba.size();
    Worker& w = pack.worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    w.start_locked();
    // Blocks the drawing thread while the queue is full by count or by bytes. An error also ends
    // the wait, or a worker that has failed would leave this thread stuck.
    w.wake.wait(lock, [&] {
        return !w.error.empty() || (w.dump_queue.size() < kMaxWaitingDumps && w.dump_bytes + bytes <= kMaxDumpBytes);
    });
    if (!w.error.empty()) {
        pack.error = w.error;
        return false;
    }
    DumpHistory& history = *pack.dump_history;
    // The set answers lookups and the queue remembers age, so both must change together. A name
    // pushed out by the limit can be dumped again.
    if (history.order.size() >= kDumpHistoryLimit) {
        history.names.erase(history.order.front());
        history.order.pop_front();
    }
    // Entered when queued, not when written, so a texture seen again while its picture waits is
    // not queued twice.
    history.names.insert(name);
    history.order.push_back(name);
    w.dump_bytes += bytes;
    w.dump_queue.push_back(Dump{pack.dumps_dir + "/" + name + ".png", std::move(image)});
    pack.dumps_queued++;
    w.wake.notify_one();
    return true;
}

// One observation into a queued dump; true also when nothing is to be dumped for it.
bool dump_observation(DuckTexturePack& pack, const Source& source, const Observation& o)
{
    const DuckTextureConfig& c = pack.config;
    // With full pages on, a page source is dumped whole and the sampled rectangle is ignored.
    const Rect area = source.kind == 1 && c.dump_full_texture_pages ? Rect{0, 0, source.rect.w, source.rect.h} : o.rect;
    const uint32_t t = kTexelsPerHalfword[o.mode > 2 ? 2 : o.mode];
    const uint32_t tw = area.w * t;
    if ((o.mode == 2 && !c.dump_c16_textures) || tw < c.dump_texture_width_threshold ||
        area.h < c.dump_texture_height_threshold)
        return true;
    // The key stores sizes in 16 bits, and an area outside the source would read past its pixels.
    // Skipping such an observation is not a failure.
    if (tw == 0 || area.h == 0 || tw > 0xFFFF || area.x + area.w > source.rect.w || area.y + area.h > source.rect.h)
        return true;

    DuckTextureKey key{};
    key.texpage = source.kind;
    key.format = o.mode;
    // Forced alpha makes the semi-transparent and opaque pictures identical, so the flag is left
    // out and they share one name.
    key.semi = o.semi && !c.dump_texture_force_alpha_channel ? 1 : 0;
    key.source_width = uint16_t(source.rect.w);
    key.source_height = uint16_t(source.rect.h);
    key.offset_x = uint16_t(area.x * t);
    key.offset_y = uint16_t(area.y);
    key.width = uint16_t(tw);
    key.height = uint16_t(area.h);
    // An upload is identified by its whole content, a page only by the dumped area, so changes
    // elsewhere on the page do not alter the name.
    key.hash = source.kind == 0
                   ? source.hash
                   : hash_rows(source.pixels.data() + size_t(area.y) * source.rect.w + area.x, source.rect.w, area.w,
                               area.h);
    if (o.mode <= 1) {
        uint32_t lo = 0, hi = o.mode == 0 ? 15 : 255;
        if (c.reduce_palette_range) palette_range(source, area, o.mode, lo, hi);
        // Keeps the range within the entries actually copied: a CLUT cut to 16 entries lowers hi
        // from 255 to 15.
        const uint32_t last = o.palette_count ? o.palette_count - 1u : 0u;
        lo = std::min(lo, last);
        hi = std::min(hi, last);
        key.palette_min = uint8_t(lo);
        key.palette_max = uint8_t(hi);
        // Like the lookup: the hash covers the entries from the CLUT's first one, not from lo.
        key.palette_hash = duck_texture_hash_words_le(o.palette.data(), hi - lo + 1);
    }

    char name[kMaxNameLength];
    if (!duck_texture_format_name(&key, name, sizeof name) || !name[0]) return true;
    // Checked before the picture is built, so a repeated texture costs only its hashes.
    if (pack.dump_history->names.count(name)) return true;
    return queue_dump(pack, name, build_image(pack, source, o, area, t));
}

}  // namespace

// Queues the source's observations. With keep set they stay, so later draws can still grow them,
// and the name history stops unchanged ones from being queued again. After a failure the
// observations and the pending mark remain, so a later call tries again.
bool finalize_source(DuckTexturePack& pack, Source& source, bool keep)
{
    if (source.owner != &pack) return true;
    if (source.observations.empty()) {
        source.pending_dump = 0;
        return true;
    }
    bool ok = true;
    try {
        for (const Observation& o : source.observations)
            if (!dump_observation(pack, source, o)) ok = false;
    } catch (const std::bad_alloc&) {
        // Passed on rather than stored as the pack's error; the C entry points here turn it into
        // their own message.
        throw;
    } catch (const std::exception& e) {
        // The worker could not be started: dumping has failed, as a write error would.
        pack.error = *e.what() ? e.what() : "texture dump allocation failed";
        return false;
    }
    if (!ok) return false;
    source.pending_dump = 0;
    if (!keep) {
        // The minimum keeps the unsigned count from wrapping below 0.
        pack.pending_observations -= std::min<uint64_t>(pack.pending_observations, source.observations.size());
        source.observations.clear();
    }
    return true;
}

}  // namespace duck

// Every exception ends here as -1 with a message, since none may cross the C boundary.
extern "C" int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                           char* text, size_t text_size)
{
    if (!pack || !query) return -1;
    try {
        return duck::dump_draw(*pack, *query, semi, text, text_size);
    } catch (const std::bad_alloc&) {
        duck::copy_text(text, text_size, "texture dump allocation failed");
    } catch (const std::exception& e) {
        duck::copy_text(text, text_size, e.what());
    } catch (...) {
        duck::copy_text(text, text_size, "texture dump allocation failed");
    }
    return -1;
}

// Finalizes pending sources but keeps their observations, and does not wait for the files to be
// written. One failing source does not stop the others.
extern "C" int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* text, size_t text_size)
{
    if (!pack) return -1;
    try {
        bool ok = true;
        for (size_t i = 0; i < pack->sources.size(); i++) {
            std::shared_ptr<duck::Source> s = pack->sources[i];
            if (s->pending_dump && !duck::finalize_source(*pack, *s, true)) ok = false;
        }
        if (ok) return 1;
        duck::copy_text(text, text_size, pack->error);
    } catch (const std::bad_alloc&) {
        duck::copy_text(text, text_size, "texture dump checkpoint allocation failed");
    } catch (const std::exception& e) {
        duck::copy_text(text, text_size, e.what());
    } catch (...) {
        duck::copy_text(text, text_size, "texture dump checkpoint allocation failed");
    }
    return -1;
}

// Finalizes all of the pack's sources, drops their observations and then waits for the worker to
// go idle, even if a source failed.
extern "C" int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* text, size_t text_size)
{
    if (!pack) return -1;
    bool ok = true;
    try {
        for (size_t i = 0; i < pack->sources.size(); i++) {
            std::shared_ptr<duck::Source> s = pack->sources[i];
            if (!duck::finalize_source(*pack, *s, false)) ok = false;
        }
    } catch (const std::bad_alloc&) {
        duck::copy_text(text, text_size, "texture dump finalization allocation failed");
        return -1;
    } catch (const std::exception& e) {
        duck::copy_text(text, text_size, e.what());
        return -1;
    } catch (...) {
        duck::copy_text(text, text_size, "texture dump finalization allocation failed");
        return -1;
    }
    duck::Worker& w = pack->worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    // An empty queue alone is not enough, as the last picture may have left it and still be on its
    // way to disk.
    w.wake.wait(lock, [&] { return w.dump_queue.empty() && !w.writing; });
    if (!w.error.empty()) {
        duck::copy_text(text, text_size, w.error);
        return -1;
    }
    if (!ok) {
        duck::copy_text(text, text_size, pack->error);
        return -1;
    }
    return 1;
}

extern "C" void duck_texture_pack_reset_dump(DuckTexturePack* pack)
{
    if (!pack) return;
    // Comes first, so old observations are judged against the old history, and before the lock
    // below, because flushing takes that mutex itself. Its result can be ignored: both errors are
    // cleared next.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    try {
        pack->dump_history = std::make_shared<duck::DumpHistory>();
    } catch (const std::bad_alloc&) {
        // The old history stays: names are then not dumped again, which loses nothing.
    }
    pack->error.clear();
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.error.clear();
}

extern "C" void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* out)
{
    if (!out) return;
    *out = DuckTexturePackInfo{};
    if (!pack) return;
    uint64_t pending_sources = 0, pending_observations = 0;
    for (const std::shared_ptr<duck::Source>& s : pack->sources) {
        // Observations kept by a checkpoint and unchanged since are left out, so this can be lower
        // than the pack's own pending count.
        if (s->owner != pack || !s->pending_dump || s->observations.empty()) continue;
        pending_sources++;
        pending_observations += s->observations.size();
    }
    std::string worker_error;
    {
        // The error is copied under the lock and the text is put together after it is released.
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        worker_error = pack->worker.error;
        out->decoded_images = pack->worker.decoded_images;
        out->decode_evictions = pack->worker.decode_evictions;
        out->decoded_bytes = pack->worker.decode_bytes;
    }
    try {
        std::string text = pack->notes;
        if (!pack->error.empty()) text += "; " + pack->error;
        if (!worker_error.empty()) text += "; " + worker_error;
        pack->info_text = std::move(text);
    } catch (const std::bad_alloc&) {
        // Without memory for the text, the numbers are still reported.
        pack->info_text.clear();
    }
    out->root = pack->root.c_str();
    // Both strings point into the pack: this one holds until the next call rebuilds info_text, and
    // neither outlives the pack.
    out->text = pack->info_text.c_str();
    out->replacements = pack->entries.size();
    out->ambiguous_count = pack->ambiguous_count;
    out->note_count = pack->note_count;
    out->dumps_queued = pack->dumps_queued;
    out->pending_sources = pending_sources;
    out->pending_observations = pending_observations;
    out->snapshot_bytes = pack->snapshot_bytes;
}
