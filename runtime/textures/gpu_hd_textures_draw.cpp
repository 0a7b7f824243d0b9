// The session's per-draw side: the query a textured draw makes, its offer for dumping, and the
// replacement image handed to the renderer: a CRC-keyed image, one content-hashed part covering the
// draw, or a composition of several parts over the game's own texels, built here and cached.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gpu_hd_textures_internal.h"
#include "psx/gl_renderer.h"

using namespace hdsession;

namespace {

// Turns a textured draw into a query over native VRAM and answers it with an image description
// plus a lease that keeps the pixels alive. acquire_draw is the common path: it builds the query,
// offers it for dumping, then asks the CRC-keyed pack if the session has one, otherwise the
// content-hashed pack. A caller that got 1 hands the image back through
// gpu_hd_textures_release_image. Compositions sit in a list in the session, identified by
// signature and parts mask, and the use clock and byte total kept beside that list decide what is
// evicted.
constexpr uint64_t kVramWords = 1024 * 512;
// Must not exceed 64: each part owns one bit of the 64-bit parts mask.
constexpr size_t kMaxParts = 64;

// Coordinates are inclusive texel bounds. Returns false, leaving q untouched, without VRAM, for
// mode 3, or for a range that is reversed or leaves 0..255.
bool build_query(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, int u0, int v0, int u1, int v1, uint32_t window,
                 HdTextureDrawQuery& q)
{
    const uint32_t mode = (tpage >> 7) & 3;
    if (!native_vram || mode == 3 || u0 < 0 || u0 > u1 || u1 > 255 || v0 < 0 || v0 > v1 || v1 > 255) return false;
    // The window packs four 5-bit fields, mask x, mask y, offset x and offset y, in units of 8
    // texels.
    const uint32_t mask_x = window & 31, mask_y = (window >> 5) & 31;
    const uint32_t off_x = (window >> 10) & 31, off_y = (window >> 15) & 31;
    auto bounds = [](int lo, int hi, uint32_t mask, uint32_t offset, uint8_t& out_min, uint8_t& out_max) {
        if (mask == 0) {
            out_min = uint8_t(lo);
            out_max = uint8_t(hi);
            return;
        }
        // Masking is not monotonic, so mapping the two ends alone would be wrong and every
        // coordinate is tried. With mask 1 and offset 1, 0..20 maps into 8..15 and 24..28, giving
        // bounds 8..28; the result may span texels the draw never samples.
        uint32_t mn = 255, mx = 0;
        for (int c = lo; c <= hi; c++) {
            const uint32_t w = (uint32_t(c) & ~(mask * 8)) | ((offset & mask) * 8);
            mn = std::min(mn, w);
            mx = std::max(mx, w);
        }
        out_min = uint8_t(mn);
        out_max = uint8_t(mx);
    };
    q = HdTextureDrawQuery{};
    q.page_x = uint16_t((tpage & 15) * 64);
    q.page_y = (tpage & 16) ? 256 : 0;
    q.mode = uint8_t(mode);
    bounds(u0, u1, mask_x, off_x, q.u_min, q.u_max);
    bounds(v0, v1, mask_y, off_y, q.v_min, q.v_max);
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = native_vram;
    q.vram_words = kVramWords;
    return true;
}

void offer_dump(Session& s, const HdTextureDrawQuery& q, int semi)
{
    // A failed dump sets dump_failed, so later draws stop here instead of repeating the error.
    if (!s.dump || s.dump_failed || dumps_suppressed) return;
    char text[256] = {};
    if (duck_texture_pack_dump_draw(s.duck, &q, semi, text, sizeof text) < 0) {
        // Set before the message is copied, so that running out of memory for the text still stops
        // further dumps.
        s.dump_failed = 1;
        try {
            s.message = text;
        } catch (const std::bad_alloc&) {
        }
    }
}

// Takes ownership of the lease. Both pixel records are released whichever lookup filled one, and
// deleting the lease drops its hold on a composition, which may already have left the session's
// list.
void release_lease(Lease* lease)
{
    if (!lease) return;
    hd_texture_pixels_release(&lease->beetle);
    duck_texture_pixels_release(&lease->duck);
    delete lease;
}

// --- compositions ---------------------------------------------------------------------------------

struct DecodedParts {
    // The destructor releases all slots, filled or not, so the decoded parts are given back on
    // every way out of composition_for, exceptions included.
    DuckTexturePixels part[kMaxParts] = {};
    ~DecodedParts()
    {
        for (DuckTexturePixels& p : part) duck_texture_pixels_release(&p);
    }
};

// Besides returning the signature, fills the palette that compose later uses to decode the game's
// texels. Anything new that changes the painted picture has to be added here, or a stale
// composition would be found.
std::vector<uint64_t> composition_signature(const Session& s, const HdTextureDrawQuery& q, const DuckTextureMatch* m,
                                            uint64_t count, uint16_t palette[256])
{
    // Converts texels to halfwords: mode 0 has four texels per halfword (shift 2), mode 1 two,
    // mode 2 one.
    const uint32_t shift = 2u - q.mode;
    std::vector<uint64_t> sig;
    sig.reserve(5 + 10 * count);
    sig.push_back(uint64_t(q.mode) << 32 | uint64_t(q.page_y) << 16 | q.page_x);
    sig.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 | uint64_t(q.v_max) << 24);
    // Hashes whole halfwords. In mode 0, u 5..18 touches columns 1..4, so the width is 4.
    sig.push_back(duck_texture_hash_rect(q.vram, q.vram_words, uint16_t(q.page_x + (q.u_min >> shift)),
                                         uint16_t(q.page_y + q.v_min),
                                         uint16_t((q.u_max >> shift) - (q.u_min >> shift) + 1),
                                         uint16_t(q.v_max - q.v_min + 1)));
    const uint32_t entries = q.mode == 0 ? 16 : q.mode == 1 ? 256 : 0;
    // The CLUT wraps at the right edge of VRAM: 16 entries from x 1020 read 1020..1023 and then
    // 0..11 of the same row.
    for (uint32_t i = 0; i < entries; i++) palette[i] = q.vram[size_t(q.clut_y & 511) * 1024 + ((q.clut_x + i) & 1023)];
    sig.push_back(duck_texture_hash_words_le(palette, entries));
    sig.push_back(duck_texture_pack_linear_filter(s.duck) ? 1 : 0);
    for (uint64_t i = 0; i < count; i++) {
        const DuckTextureMatch& p = m[i];
        for (uint64_t w : {p.decode_key, uint64_t(uint32_t(p.origin_u)), uint64_t(uint32_t(p.origin_v)),
                           uint64_t(p.span_u), uint64_t(p.span_v), uint64_t(uint32_t(p.x)), uint64_t(uint32_t(p.y)),
                           uint64_t(p.w), uint64_t(p.h), uint64_t(p.key.semi)})
            sig.push_back(w);
    }
    return sig;
}

std::shared_ptr<Composition> find_composition(Session& s, const std::vector<uint64_t>& sig, uint64_t mask)
{
    // The mask is compared apart from the signature because the same draw can have pictures built
    // from different subsets of its parts while decoding is under way.
    for (const std::shared_ptr<Composition>& c : s.compositions)
        if (c->parts_mask == mask && c->signature == sig) {
            s.diag.composition_hits++;
            c->last_use = ++s.use_clock;
            return c;
        }
    return nullptr;
}

void widen_colour(uint16_t c, uint8_t* out)
{
    // Scales 5 bits to 8 with rounding, so 31 becomes 255 and 16 becomes 132. Only the all-zero
    // word is transparent; bit 15 gives alpha 128, so 0x8000 is half-transparent black.
    out[0] = uint8_t(((c & 31) * 255 + 15) / 31);
    out[1] = uint8_t((((c >> 5) & 31) * 255 + 15) / 31);
    out[2] = uint8_t((((c >> 10) & 31) * 255 + 15) / 31);
    out[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
}

// Alpha class a neighbour of a painted pixel belongs to; -1 never counts.
int neighbour_class(const uint8_t* t, bool flagged)
{
    // Uses the same threshold as paint_part: 243 and up is opaque, below is 128. Opaque black
    // yields 0, which never matches there because pixels of alpha 0 are skipped before filtering.
    if (flagged) {
        if (t[0] == 0 && t[1] == 0 && t[2] == 0 && t[3] == 0) return -1;
        if (t[3] < 243) return 128;
        return (t[0] | t[1] | t[2]) ? 255 : 0;
    }
    return t[3] >= 128 ? 255 : -1;
}

// Maps each output pixel centre to a texel of the draw, then through the part's origin and span to
// the replacement. The nearest replacement texel alone decides alpha; linear filtering only
// changes colour.
void paint_part(Composition& c, const HdTextureDrawQuery& q, const DuckTextureMatch& m, const DuckTexturePixels& px,
                bool linear)
{
    const double cols = q.u_max - q.u_min + 1, rows = q.v_max - q.v_min + 1;
    const double out_w = c.width, out_h = c.height;
    const int W = int(px.width), H = int(px.height);
    auto clamp_to = [](double v, double hi) { return int(std::clamp(v, 0.0, hi)); };
    // These bounds are rounded outwards and clamped to the image; the centre tests inside the
    // loops make the exact decision. Being half-open, those tests give a pixel on a shared edge to
    // only one of two adjoining parts.
    const int r0 = clamp_to(std::floor((m.y - q.v_min) * out_h / rows), out_h);
    const int r1 = clamp_to(std::ceil((m.y + m.h - q.v_min) * out_h / rows), out_h);
    const int c0 = clamp_to(std::floor((m.x - q.u_min) * out_w / cols), out_w);
    const int c1 = clamp_to(std::ceil((m.x + m.w - q.u_min) * out_w / cols), out_w);
    const bool flagged = m.key.semi != 0;
    auto texel = [&](int x, int y) {
        // Clamping repeats the border texels, so filtering at the edge reads neither outside the
        // image nor from its opposite side.
        return px.pixels + size_t(std::clamp(y, 0, H - 1)) * px.stride + size_t(std::clamp(x, 0, W - 1)) * 4;
    };
    for (int r = r0; r < r1; r++) {
        const double sv = q.v_min + (r + 0.5) * rows / out_h;
        if (sv < m.y || sv >= m.y + m.h) continue;
        uint8_t* row = c.pixels.data() + size_t(r) * c.width * 4;
        for (int col = c0; col < c1; col++) {
            const double su = q.u_min + (col + 0.5) * cols / out_w;
            if (su < m.x || su >= m.x + m.w) continue;
            // With origin 0, span 64 and a 256-pixel-wide image, su 10.25 becomes ix 41.
            const double ix = (su - m.origin_u) * W / m.span_u, iy = (sv - m.origin_v) * H / m.span_v;
            const uint8_t* n = texel(int(std::floor(ix)), int(std::floor(iy)));
            uint8_t* out = row + size_t(col) * 4;
            int alpha;
            if (flagged) {
                if ((n[0] | n[1] | n[2] | n[3]) == 0) alpha = 0;
                else if (n[3] > 242) alpha = (n[0] | n[1] | n[2]) ? 255 : 0;
                else alpha = 128;
            } else {
                alpha = n[3] >= 128 ? 255 : 0;
            }
            if (alpha == 0) {
                // A transparent replacement texel erases the game's texel beneath it instead of
                // letting it show through.
                std::memset(out, 0, 4);
                continue;
            }
            out[0] = n[0];
            out[1] = n[1];
            out[2] = n[2];
            out[3] = uint8_t(alpha);
            if (!linear) continue;
            // Texel centres lie at half positions, hence the shift: ix 41 gives fx 40.5, an even
            // blend of texels 40 and 41.
            const double fx = ix - 0.5, fy = iy - 0.5;
            const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
            const double tx = fx - x0, ty = fy - y0;
            const double weight[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
            const uint8_t* t[4] = {texel(x0, y0), texel(x0 + 1, y0), texel(x0, y0 + 1), texel(x0 + 1, y0 + 1)};
            double sum[3] = {0, 0, 0}, total = 0;
            for (int k = 0; k < 4; k++) {
                // Neighbours of another alpha class are left out, so colour from transparent or
                // differently blended texels does not bleed in. Dividing by the remaining weight,
                // say 0.75 when one of four equal neighbours drops out, keeps the brightness.
                if (neighbour_class(t[k], flagged) != alpha) continue;
                for (int ch = 0; ch < 3; ch++) sum[ch] += weight[k] * t[k][ch];
                total += weight[k];
            }
            if (total <= 0) continue;
            for (int ch = 0; ch < 3; ch++) out[ch] = uint8_t(std::clamp(sum[ch] / total + 0.5, 0.0, 255.0));
        }
    }
}

// Returns a cached or newly built picture, or null if the draw passes the edge of VRAM or the
// result would be too large. Parts without pixels leave the game's texels visible.
std::shared_ptr<Composition> compose(Session& s, const HdTextureDrawQuery& q, const DuckTextureMatch* m,
                                     const DecodedParts& parts, uint64_t count, std::vector<uint64_t>&& sig,
                                     const uint16_t palette[256])
{
    const uint32_t shift = 2u - q.mode;
    // The texel loop below reads VRAM without wrapping, so a draw reaching past column 1023 or row
    // 511 must be refused here.
    if (q.page_x + (q.u_max >> shift) > 1023 || q.page_y + q.v_max > 511) return nullptr;
    uint64_t mask = 0;
    // The sharpest part sets the scale per axis, never below native size: a 256-pixel image
    // spanning 64 texels gives 4, so a 100-texel draw becomes 400 wide.
    double scale_u = 1, scale_v = 1;
    for (uint64_t i = 0; i < count; i++) {
        if (!parts.part[i].pixels) continue;
        mask |= 1ull << i;
        scale_u = std::max(scale_u, double(parts.part[i].width) / m[i].span_u);
        scale_v = std::max(scale_v, double(parts.part[i].height) / m[i].span_v);
    }
    // composition_for looked only for the picture with all parts; this finds one built earlier
    // from the same incomplete set.
    if (std::shared_ptr<Composition> hit = find_composition(s, sig, mask)) return hit;
    const uint32_t cols = q.u_max - q.u_min + 1u, rows = q.v_max - q.v_min + 1u;
    const double out_wd = std::ceil(cols * scale_u), out_hd = std::ceil(rows * scale_v);
    // Compared as doubles, before narrowing to 32 bits. An image of 8192 x 2048 is exactly 64 MiB
    // and still passes.
    if (out_wd > kMaxCompositionSide || out_hd > kMaxCompositionSide || out_wd * out_hd * 4 > double(kMaxCompositionBytes))
        return nullptr;
    const uint32_t out_w = uint32_t(out_wd), out_h = uint32_t(out_hd);
    const uint64_t bytes = uint64_t(out_w) * out_h * 4;
    // Makes room for one entry and its bytes, least recently used first. It ends because the new
    // image alone fits the limit. Evicted pictures that are still leased survive through their
    // shared pointer but no longer count towards the total.
    while (!s.compositions.empty() &&
           (s.compositions.size() > kMaxCompositions - 1 || s.composition_bytes + bytes > kMaxCompositionBytes)) {
        auto oldest = s.compositions.begin();
        for (auto it = s.compositions.begin(); it != s.compositions.end(); ++it)
            if ((*it)->last_use < (*oldest)->last_use) oldest = it;
        s.composition_bytes -= uint64_t((*oldest)->pixels.size());
        s.compositions.erase(oldest);
    }
    auto c = std::make_shared<Composition>();
    s.diag.composition_builds++;
    s.diag.composition_pixels += uint64_t(out_w) * out_h;
    c->signature = std::move(sig);
    c->width = out_w;
    c->height = out_h;
    c->parts_mask = mask;
    // May throw, but the list and the byte total do not yet include this picture; acquire_draw
    // catches the exception.
    c->pixels.assign(bytes, 0);

    for (uint32_t r = 0; r < out_h; r++) {
        // Integer form of sampling at the pixel centre: with 4 rows scaled to 8, output row 3
        // gives 4 * 7 / 16 = 1.
        const uint32_t v = q.v_min + uint32_t(uint64_t(rows) * (2 * r + 1) / (2 * uint64_t(out_h)));
        const uint16_t* vrow = q.vram + size_t(q.page_y + v) * 1024 + q.page_x;
        uint8_t* out = c->pixels.data() + size_t(r) * out_w * 4;
        for (uint32_t col = 0; col < out_w; col++, out += 4) {
            const uint32_t u = q.u_min + uint32_t(uint64_t(cols) * (2 * col + 1) / (2 * uint64_t(out_w)));
            const uint16_t word = vrow[u >> shift];
            uint16_t colour = word;
            // The lowest bits hold the leftmost texel: u 6 reads halfword 1 of the page row, bits
            // 8 to 11.
            if (q.mode == 0) colour = palette[(word >> (4 * (u & 3))) & 15];
            else if (q.mode == 1) colour = palette[(word >> (8 * (u & 1))) & 255];
            widen_colour(colour, out);
        }
    }
    const bool linear = duck_texture_pack_linear_filter(s.duck) != 0;
    // Painted over the game's texels in index order, so where parts overlap the later one wins.
    for (uint64_t i = 0; i < count; i++)
        if (parts.part[i].pixels) paint_part(*c, q, m[i], parts.part[i], linear);

    // Every build takes a new serial, so a picture rebuilt with more parts does not share a key
    // with its incomplete predecessor.
    c->key = ++composition_serial | (1ull << 63);
    c->last_use = ++s.use_clock;
    s.compositions.push_back(c);
    s.composition_bytes += bytes;
    return c;
}

// Looks for the complete picture before touching the decoder. Otherwise it builds from whatever
// parts are ready, and a later draw gets a fuller picture as more arrive; null means no part is
// ready.
std::shared_ptr<Composition> composition_for(Session& s, const HdTextureDrawQuery& q, const DuckTextureMatch* m,
                                             uint64_t count)
{
    uint16_t palette[256] = {};
    std::vector<uint64_t> sig = composition_signature(s, q, m, count, palette);
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. Three parts give 7.
    const uint64_t all = count >= 64 ? ~0ull : (1ull << count) - 1;
    if (std::shared_ptr<Composition> hit = find_composition(s, sig, all)) return hit;
    DecodedParts parts;
    bool any = false;
    for (uint64_t i = 0; i < count; i++) {
        duck_texture_pack_request_decode(s.duck, m[i].decode_key);
        if (duck_texture_pack_acquire_decoded(s.duck, m[i].decode_key, &parts.part[i]) == 1) any = true;
    }
    if (!any) return nullptr;
    return compose(s, q, m, parts, count, std::move(sig), palette);
}

// --- the lookup -----------------------------------------------------------------------------------

bool lookup_beetle(Session& s, const HdTextureDrawQuery& q, Lease& lease, GpuHdTextureImage& out)
{
    HdTexturePackMatch m{};
    // Only 1, a unique match, is usable; an ambiguous match (2) is treated like none.
    if (hd_texture_pack_match(s.beetle, &q, &m) != 1) return false;
    s.diag.matched_draws++;
    // The request only queues work, so the first draws usually get nothing and a later one picks
    // up the image.
    hd_texture_pack_request_decode(s.beetle, m.upload_crc, m.clut_crc);
    if (hd_texture_pack_acquire_decoded(s.beetle, m.upload_crc, m.clut_crc, &lease.beetle) != 1) return false;
    const int32_t t = 4 >> q.mode;
    out.pixels = lease.beetle.pixels;
    out.width = uint32_t(lease.beetle.width);
    out.height = uint32_t(lease.beetle.height);
    out.stride = lease.beetle.stride;
    out.extent_w = uint32_t(t * m.upload_width);
    out.extent_h = m.upload_height;
    // Source positions count halfwords, so u_min is first rounded down to a halfword. In mode 0,
    // u_min 10 and source_x 3 give 8 - 12 = -4: the upload starts four texels left of the page.
    out.origin_x = int32_t(q.u_min) / t * t - t * int32_t(m.source_x);
    out.origin_y = int32_t(q.v_min) - int32_t(m.source_y);
    out.key = uint64_t(m.upload_crc) << 32 | m.clut_crc;
    out.mode = 1;
    return true;
}

bool lookup_duck(Session& s, const HdTextureDrawQuery& q, int semi, bool gl, Lease& lease, GpuHdTextureImage& out)
{
    DuckTextureMatch parts[kMaxParts] = {};
    uint64_t count = 0;
    if (duck_texture_pack_match_parts(s.duck, &q, semi, parts, kMaxParts, &count) != 1 || count < 1) return false;
    s.diag.matched_draws++;
    const DuckTextureMatch& p = parts[0];
    // One part serves directly only if it covers the whole inclusive range: x 0 with w 64 covers
    // u_max 63 but not 64.
    if (count == 1 && p.x <= q.u_min && p.y <= q.v_min && p.x + p.w > q.u_max && p.y + p.h > q.v_max) {
        int w = 0, h = 0;
        // When the GL renderer already holds this texture, only size and key are returned, with no
        // pixels and no lease. Other callers need the pixels, so they skip this shortcut.
        if (gl && gl_renderer_hd_texture_cached(p.decode_key, generation, &w, &h)) {
            out.width = uint32_t(w);
            out.height = uint32_t(h);
            out.stride = uint32_t(w) * 4;
        } else {
            duck_texture_pack_request_decode(s.duck, p.decode_key);
            if (duck_texture_pack_acquire_decoded(s.duck, p.decode_key, &lease.duck) != 1) return false;
            out.pixels = lease.duck.pixels;
            out.width = lease.duck.width;
            out.height = lease.duck.height;
            out.stride = lease.duck.stride;
        }
        out.origin_x = p.origin_u;
        out.origin_y = p.origin_v;
        out.extent_w = p.span_u;
        out.extent_h = p.span_v;
        out.key = p.decode_key;
        out.mode = p.key.semi ? 3 : 2;
        return true;
    }
    std::shared_ptr<Composition> c = composition_for(s, q, parts, count);
    if (!c) return false;
    out.pixels = c->pixels.data();
    out.width = c->width;
    out.height = c->height;
    out.stride = c->width * 4;
    // A composition covers exactly the draw's rectangle, so its origin is the first texel and its
    // extent the inclusive range plus one.
    out.origin_x = q.u_min;
    out.origin_y = q.v_min;
    out.extent_w = uint32_t(q.u_max - q.u_min + 1);
    out.extent_h = uint32_t(q.v_max - q.v_min + 1);
    out.key = c->key;
    out.mode = 4;
    // The lease now shares ownership, so out.pixels stays valid even if the session evicts the
    // picture.
    lease.composition = std::move(c);
    return true;
}

// Returns 1 with a leased image the caller must release, or 0 with an emptied one. The gl flag
// tells whether an answer without pixels is acceptable.
int acquire_draw(bool gl, uint16_t page, uint16_t clut_x, uint16_t clut_y, int u0, int v0, int u1, int v1,
                 uint32_t window, int semi, GpuHdTextureImage* out)
{
    if (!out) return 0;
    *out = GpuHdTextureImage{};
    if (!session) return 0;
    Session& s = *session;
    s.diag.draw_queries++;
    HdTextureDrawQuery q;
    if (!build_query(page, clut_x, clut_y, u0, v0, u1, v1, window, q)) return 0;
    // Comes before the replacements check so that dumping works with replacements switched off.
    offer_dump(s, q, semi);
    if (!s.replacements) return 0;
    Lease* lease = new (std::nothrow) Lease;
    if (!lease) return 0;
    bool found = false;
    try {
        // Allocation failures in the lookups end here as a missing image, so the lease is still
        // released and nothing is thrown through the C interface.
        found = s.beetle ? lookup_beetle(s, q, *lease, *out) : lookup_duck(s, q, semi, gl, *lease, *out);
    } catch (const std::exception&) {
        found = false;
    }
    if (!found) {
        release_lease(lease);
        *out = GpuHdTextureImage{};
        return 0;
    }
    out->generation = generation;
    out->lease = lease;
    s.diag.ready_draws++;
    return 1;
}

}  // namespace

extern "C" {

int gpu_hd_textures_acquire_gl_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, int umin, int vmin, int umax,
                                    int vmax, uint32_t texture_window, int semi, GpuHdTextureImage* image)
{
    return acquire_draw(true, page, clut_x, clut_y, umin, vmin, umax, vmax, texture_window, semi, image);
}

int gpu_hd_textures_acquire_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, int umin, int vmin, int umax,
                                 int vmax, uint32_t texture_window, int semi, GpuHdTextureImage* image)
{
    return acquire_draw(false, page, clut_x, clut_y, umin, vmin, umax, vmax, texture_window, semi, image);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image)
{
    if (!image) return;
    release_lease(static_cast<Lease*>(image->lease));
    *image = GpuHdTextureImage{};
}

// Offers a draw for dumping without looking up a replacement, and returns 0 in every case. rect
// holds u and v minimum, then u and v maximum, all inclusive.
int gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int32_t rect[4], uint32_t texture_window,
                                 int semi)
{
    if (!session || !session->dump || session->dump_failed || !rect) return 0;
    HdTextureDrawQuery q;
    if (!build_query(uint16_t(texpage), uint16_t(clut_x), uint16_t(clut_y), rect[0], rect[1], rect[2], rect[3],
                     texture_window, q))
        return 0;
    session->diag.draw_queries++;
    offer_dump(*session, q, semi);
    return 0;
}

}  // extern "C"
