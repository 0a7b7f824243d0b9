// The [video] table of the runtime block.
#include "config/video_values.h"
#include "game_tables.h"

#include "psx/host_path.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

using Words = std::initializer_list<std::pair<const char*, int32_t>>;

// An integer key within lo..hi; the message gets the value as written.
void ranged_int(const toml::value& t, const char* key, int64_t lo, int64_t hi, const char* message, int32_t& member)
{
    // The bounds are tested on the 64-bit value before it is narrowed, so for supersampling
    // 4294967297 is refused instead of wrapping to 1. When key_int yields no value the member
    // keeps what it held.
    if (const auto v = key_int(t, key)) {
        if (*v < lo || *v > hi)
            throw std::runtime_error(fmt::format(fmt::runtime(message), *v));
        member = int32_t(*v);
    }
}

// A string key that must be one of words, exactly; message carries the text when it has a {}.
void word_key(const toml::value& t, const char* key, Words words, const char* message, int32_t& member)
{
    // The words list refers to a temporary array that lives only as long as the call, so it must
    // not be stored. When no string comes back the member stays as it was.
    const auto v = key_string(t, key);
    if (!v)
        return;
    // The comparison is case-sensitive: "fxaa" gives 1 while "FXAA" is refused. Several words may
    // carry one code, which makes them synonyms.
    for (const auto& [word, code] : words)
        if (*v == word) {
            member = code;
            return;
        }
    // fmt ignores surplus arguments, so a message without {} works here as well. fmt::runtime is
    // needed because the format string is a parameter and not a compile-time constant.
    throw std::runtime_error(fmt::format(fmt::runtime(message), *v));
}

// An integer 2..8640 (0 and 1 are written as words) or a resolution word; anything else, whatever
// its TOML type, gets the key's own message.
void resolution_key(const toml::value& t, const char* key, int32_t& member)
{
    if (!t.contains(key))
        return;
    const toml::value& v = toml::find(t, key);
    int lines = 0;
    // Stays false for a boolean, a float, an array and so on, which sends those types to the same
    // message as a bad number.
    bool ok = false;
    if (v.is_integer()) {
        ok = v.as_integer() >= 2 && v.as_integer() <= 8640;
        // For an integer outside the range this may narrow to a meaningless number, but ok is then
        // false and lines is not stored.
        lines = int(v.as_integer());
    } else if (v.is_string()) {
        // psx_ir_parse takes digits as well as words, so the string "720" gives 720 just as the
        // integer does. "native" gives 1 and "display" gives -1, values the integer form refuses.
        ok = psx_ir_parse(v.as_string().str.c_str(), &lines);
    }
    if (!ok)
        throw std::runtime_error(fmt::format(
            "[video] {} must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines", key));
    member = lines;
}

// The contains test comes first because toml_number looks the key up with toml::find, which throws
// when it is missing. An integer is accepted too, so bloom = 1 reads as 1.0.
std::optional<double> number_key(const toml::value& t, const char* key)
{
    if (!t.contains(key))
        return std::nullopt;
    return toml_number(t, key);
}

// Keeps the low 32 bits without a range check, so addresses with the top bit set fit: 0x80010000
// is stored unchanged, and -1 becomes 0xFFFFFFFF.
void low_bits(const toml::value& t, const char* key, uint32_t& member)
{
    if (const auto v = key_int(t, key))
        member = uint32_t(uint64_t(*v));
}

}  // namespace

// Fills rc key by key and throws at the first bad value. Members for keys read before that point
// have already changed, so after an exception rc is a mix of old and new settings.
void read_video_table(const toml::value& t, const fs::path& project_root, RuntimeConfig& rc)
{
    ranged_int(t, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", rc.supersampling);
    ranged_int(t, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
               rc.depth24_trailing_margin);
    resolution_key(t, "internal_resolution", rc.internal_resolution);
    take_bool(t, "dynamic_resolution", rc.dynamic_resolution);
    resolution_key(t, "dynamic_resolution_min", rc.dynamic_resolution_min);
    ranged_int(t, "resolution_reference_lines", 120, 1024,
               "[video] resolution_reference_lines out of range (120..1024): {}", rc.resolution_reference_lines);
    // Not a ranged_int, because the allowed values have a gap: 0 passes, 1..239 is refused, and
    // 240 passes again.
    if (const auto v = key_int(t, "match_display_max_lines")) {
        if (*v != 0 && (*v < 240 || *v > 8640))
            throw std::runtime_error(
                fmt::format("[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}", *v));
        rc.match_display_max_lines = int32_t(*v);
    }
    ranged_int(t, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", rc.window_width);
    take_bool(t, "antialiasing", rc.antialiasing);
    word_key(t, "antialiasing_mode", {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}},
             "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", rc.antialiasing_mode);
    if (const auto v = number_key(t, "bloom")) {
        if (!(*v >= 0.0 && *v <= 2.0))  // NaN fails too
            throw std::runtime_error(fmt::format("[video] bloom out of range (0.0..2.0): {}", *v));
        rc.bloom = float(*v);
    }
    // An empty string leaves post_shader unchanged; other text is resolved against project_root.
    if (const auto v = key_string(t, "post_shader"); v && !v->empty())
        rc.post_shader = host_resolve(project_root, *v);
    if (const auto v = number_key(t, "supersample")) {
        if (!(*v >= 1.0 && *v <= 4.0))  // NaN fails too: it has no integer to round to
            throw std::runtime_error(fmt::format("[video] supersample out of range (1.0..4.0): {}", *v));
        // Stored in thousandths, rounded to the nearest: 1.5 becomes 1500 and 4.0 becomes 4000.
        // The range check has to come first, since converting a double that does not fit int32_t
        // is undefined behaviour.
        rc.supersample = int32_t(*v * 1000.0 + 0.5);
    }
    // Codes have a meaning only within their own key: 3 is xbr here but bicubic for fmv_filter,
    // and this key does not produce 2.
    word_key(t, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}},
             "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", rc.texture_filtering);
    word_key(t, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}},
             "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", rc.fmv_filter);
    word_key(t, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
             "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", rc.renderer);
    take_bool(t, "offer_vulkan", rc.offer_vulkan);
    take_bool(t, "geometry_correction", rc.geometry_correction);
    take_bool(t, "perspective_texturing", rc.perspective_texturing);
    take_bool(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    // The flag records that the configuration supplied a number, which the value alone could not
    // tell apart from a default. Set both together.
    if (const auto v = number_key(t, "pgxp_tolerance")) {
        rc.pgxp_tolerance = *v;
        rc.has_pgxp_tolerance = true;
    }
    if (const auto v = key_bool(t, "pgxp_position_fallback")) {
        rc.pgxp_position_fallback = *v;
        rc.has_pgxp_position_fallback = true;
    }
    take_bool(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
    take_bool(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    word_key(t, "texture_lod", {{"off", 0}, {"mipmap", 1}}, "[video] texture_lod must be \"off\" or \"mipmap\": {}",
             rc.texture_lod);
    ranged_int(t, "anisotropic_filtering", 1, 16, "[video] anisotropic_filtering must be 1..16: {}",
               rc.anisotropic_filtering);
    take_bool(t, "accurate_blending", rc.accurate_blending);
    // "on" and "scaled" are synonyms, both stored as 1.
    word_key(t, "dithering", {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}},
             "[video] dithering must be \"on\", \"fine\" or \"off\": {}", rc.dithering);
    take_bool(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
    take_bool(t, "pgxp_color_correction", rc.pgxp_color_correction);
    if (const auto v = number_key(t, "pgxp_depth_threshold"))
        rc.pgxp_depth_threshold = *v;
    word_key(t, "pgxp_seam", {{"off", 0}, {"fine", 1}, {"wide", 2}},
             "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", rc.pgxp_seam);
    take_bool(t, "pgxp_mod_only", rc.pgxp_mod_only);
    word_key(t, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
             "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", rc.crt_filter);
    take_bool(t, "scanlines", rc.scanlines);
    // Clamped silently; NaN has no place in 0..1 and leaves the value as it was.
    if (const auto v = number_key(t, "scanline_strength"); v && !std::isnan(*v))
        rc.scanline_strength = std::clamp(*v, 0.0, 1.0);
    take_bool(t, "auto_skip_fmv", rc.auto_skip_fmv);
    take_bool(t, "offer_skip_fmv", rc.offer_skip_fmv);
    low_bits(t, "fmv_skip_total_table", rc.fmv_skip_total_table);
    low_bits(t, "fmv_skip_movie_id", rc.fmv_skip_movie_id);
    low_bits(t, "fmv_skip_end_total", rc.fmv_skip_end_total);
    take_bool(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (const auto v = key_int(t, "fmv_skip_no_xa_hold")) {
        if (*v < 4 || *v > 3600)
            throw std::runtime_error("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = int32_t(*v);
    }
    take_bool(t, "low_latency_input", rc.low_latency_input);
    take_bool(t, "texture_window_batching", rc.texture_window_batching);
    take_bool(t, "render_thread", rc.render_thread);
    take_bool(t, "present_thread", rc.present_thread);
    take_bool(t, "frame_generation", rc.frame_generation);
    word_key(t, "frame_generation_method", {{"redraw", 0}, {"reprojection", 1}},
             "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", rc.frame_generation_method);
    // There are two pairs of synonyms: off and immediate give 0, on and vsync give 1. Adaptive is
    // stored as -1, so the member has to stay signed.
    word_key(t, "vsync", {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}},
             "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}", rc.vsync);
    take_bool(t, "frame_interpolation", rc.frame_interpolation);
    if (const auto v = key_int(t, "frame_interpolation_fps")) {
        // A rate that does not fit the member is refused like any other bad rate.
        if (*v != 0 && (*v < 90 || *v > INT32_MAX))
            throw std::runtime_error("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = int32_t(*v);
    }
    take_bool(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
    // aspect_w and aspect_h change only together, once the whole text has passed: "16:9" stores 16
    // and 9, while "5:4" throws and leaves both alone.
    if (const auto v = key_string(t, "aspect_ratio")) {
        if (!parse_aspect_ratio(*v, rc.aspect_w, rc.aspect_h))
            throw std::runtime_error(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no "
                                                 "wider than 32:9 (e.g. \"4:3\", \"16:9\"): {}",
                                                 *v));
    }
}

}  // namespace VelmoraV4
