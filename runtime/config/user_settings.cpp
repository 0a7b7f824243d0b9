#include "config/user_settings.h"

#include "config/pad_modes.h"
#include "config/video_values.h"
#include "psx/host_fs.h"
#include "psx/host_path.h"
#include "psx/toml_document.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

const char* const kDevKeys[kSettingsPlayers] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
const char* const kModeKeys[kSettingsPlayers] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[kSettingsPlayers] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone",
                                               "p5_deadzone"};
const char* const kAnalogKeys[kSettingsPlayers] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};

constexpr int64_t kMaxPadHotkey = 2098151;
constexpr int64_t kMaxDeadzone = 32767;

using Words = std::initializer_list<std::pair<const char*, int32_t>>;

// Lookups that give nothing for an absent key or a value of another type: one key never fails
// the read.
const toml::value* find_key(const toml::value& t, const char* key)
{
    const toml::table& table = t.as_table();
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

std::optional<bool> get_bool(const toml::value& t, const char* key)
{
    const toml::value* v = find_key(t, key);
    return v && v->is_boolean() ? std::optional<bool>(v->as_boolean()) : std::nullopt;
}

std::optional<int64_t> get_int(const toml::value& t, const char* key)
{
    const toml::value* v = find_key(t, key);
    return v && v->is_integer() ? std::optional<int64_t>(v->as_integer()) : std::nullopt;
}

std::optional<std::string> get_string(const toml::value& t, const char* key)
{
    const toml::value* v = find_key(t, key);
    return v && v->is_string() ? std::optional<std::string>(v->as_string().str) : std::nullopt;
}

std::optional<std::string> get_nonempty(const toml::value& t, const char* key)
{
    std::optional<std::string> s = get_string(t, key);
    return s && !s->empty() ? s : std::nullopt;
}

std::optional<double> get_number(const toml::value& t, const char* key)
{
    const toml::value* v = find_key(t, key);
    if (!v || !(v->is_integer() || v->is_floating()))
        return std::nullopt;
    return toml_number(t, key);
}

void take_bool(const toml::value& t, const char* key, bool& has, bool& member)
{
    if (const auto v = get_bool(t, key)) {
        member = *v;
        has = true;
    }
}

// Ranges compare as unsigned, so a negative value is never inside one.
void take_ranged(const toml::value& t, const char* key, uint64_t lo, uint64_t hi, bool& has, int32_t& member)
{
    if (const auto v = get_int(t, key); v && uint64_t(*v) >= lo && uint64_t(*v) <= hi) {
        member = int32_t(*v);
        has = true;
    }
}

void take_word(const toml::value& t, const char* key, Words words, bool& has, int32_t& member)
{
    const auto v = get_string(t, key);
    if (!v)
        return;
    for (const auto& [word, code] : words)
        if (*v == word) {
            member = code;
            has = true;
            return;
        }
}

void take_resolution(const toml::value& t, const char* key, bool& has, int32_t& member)
{
    const toml::value* v = find_key(t, key);
    if (!v)
        return;
    int lines = 0;
    if (v->is_integer() && v->as_integer() >= 2 && v->as_integer() <= 8640)
        lines = int(v->as_integer());
    else if (!v->is_string() || !psx_ir_parse(v->as_string().str.c_str(), &lines))
        return;
    member = lines;
    has = true;
}

// The nearest candidate; on a tie the smaller one (candidates ascend).
void take_nearest(const toml::value& t, const char* key, std::initializer_list<int32_t> candidates, bool& has,
                  int32_t& member)
{
    const auto v = get_int(t, key);
    if (!v)
        return;
    int32_t best = *candidates.begin();
    uint64_t best_gap = std::numeric_limits<uint64_t>::max();
    for (int32_t c : candidates) {
        const uint64_t gap = *v >= c ? uint64_t(*v) - uint64_t(int64_t(c)) : uint64_t(int64_t(c)) - uint64_t(*v);
        if (gap < best_gap) {
            best = c;
            best_gap = gap;
        }
    }
    member = best;
    has = true;
}

void take_string(const toml::value& t, const char* key, bool& has, std::string& member)
{
    if (auto v = get_nonempty(t, key)) {
        member = std::move(*v);
        has = true;
    }
}

void take_path(const toml::value& t, const char* key, bool& has, fs::path& member)
{
    if (const auto v = get_nonempty(t, key)) {
        member = fs::path(*v);
        has = true;
    }
}

void read_video(const toml::value& t, UserSettings& s)
{
    take_word(t, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}}, s.has_renderer, s.renderer);
    take_ranged(t, "supersampling", 1, 32, s.has_supersampling, s.supersampling);
    take_resolution(t, "internal_resolution", s.has_internal_resolution, s.internal_resolution);
    take_bool(t, "dynamic_resolution", s.has_dynamic_resolution, s.dynamic_resolution);
    take_resolution(t, "dynamic_resolution_min", s.has_dynamic_resolution_min, s.dynamic_resolution_min);
    take_ranged(t, "window_width", 640, 7680, s.has_window_width, s.window_width);
    take_bool(t, "antialiasing", s.has_antialiasing, s.antialiasing);
    take_word(t, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}}, s.has_texture_filtering,
              s.texture_filtering);
    take_word(t, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}}, s.has_fmv_filter,
              s.fmv_filter);
    take_bool(t, "geometry_correction", s.has_geometry_correction, s.geometry_correction);
    take_bool(t, "perspective_texturing", s.has_perspective_texturing, s.perspective_texturing);
    take_word(t, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}}, s.has_crt_filter,
              s.crt_filter);
    take_bool(t, "scanlines", s.has_scanlines, s.scanlines);
    // NaN cannot be clamped into 0..1; it is ignored like any other unusable value.
    if (const auto v = get_number(t, "scanline_strength"); v && !std::isnan(*v)) {
        s.scanline_strength = std::clamp(*v, 0.0, 1.0);
        s.has_scanline_strength = true;
    }
    if (const auto v = get_number(t, "fov_scale")) {
        s.fov_scale = *v;
        s.has_fov_scale = true;
    }
    take_bool(t, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    take_bool(t, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    take_bool(t, "fast_boot", s.has_fast_boot, s.fast_boot);
    take_bool(t, "bios_hle", s.has_bios_hle, s.bios_hle);
    if (const auto v = get_int(t, "fullscreen")) {
        s.fullscreen = *v >= 0 && *v <= 2 ? int32_t(*v) : 0;
        s.has_fullscreen = true;
    } else if (const auto b = get_bool(t, "fullscreen")) {
        s.fullscreen = *b ? 1 : 0;
        s.has_fullscreen = true;
    }
    take_bool(t, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    take_bool(t, "render_thread", s.has_render_thread, s.render_thread);
    take_bool(t, "present_thread", s.has_present_thread, s.present_thread);
    take_bool(t, "frame_generation", s.has_frame_generation, s.frame_generation);
    take_word(t, "vsync", {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}},
              s.has_vsync, s.vsync);
    take_bool(t, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    // The rate is kept even when it does not count as set; one that does not fit is no rate at all.
    if (const auto v = get_int(t, "frame_interpolation_fps");
        v && *v >= std::numeric_limits<int32_t>::min() && *v <= std::numeric_limits<int32_t>::max()) {
        s.frame_interpolation_fps = int32_t(*v);
        s.has_frame_interpolation_fps = *v == 0 || *v >= 90;
    }
    const std::pair<const char*, std::pair<bool*, std::string*>> quality[] = {
        {"quality_preset", {&s.has_quality_preset, &s.quality_preset}},
        {"quality_base", {&s.has_quality_base, &s.quality_base}},
        {"quality_hardware", {&s.has_quality_hardware, &s.quality_hardware}},
        {"quality_detected", {&s.has_quality_detected, &s.quality_detected}},
    };
    for (const auto& [key, member] : quality)
        if (auto v = get_string(t, key)) {
            *member.second = std::move(*v);
            *member.first = !member.second->empty();
        }
    if (const auto v = get_string(t, "aspect_ratio"); v && parse_aspect_ratio(*v, s.aspect_w, s.aspect_h))
        s.has_aspect_ratio = true;
    take_bool(t, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
    take_bool(t, "rewind", s.has_rewind, s.rewind);
    take_nearest(t, "rewind_depth", {50, 100, 150, 200}, s.has_rewind_depth, s.rewind_depth);
    take_nearest(t, "rewind_interval", {1, 4, 8, 12, 15}, s.has_rewind_interval, s.rewind_interval);
}

void read_audio(const toml::value& t, UserSettings& s)
{
    if (const auto v = get_int(t, "frequency"); v && (*v == 32000 || *v == 32040 || *v == 44100 || *v == 48000)) {
        s.frequency = int32_t(*v);
        s.has_frequency = true;
    }
    take_bool(t, "spu_hq", s.has_spu_hq, s.spu_hq);
    take_ranged(t, "volume", 0, 100, s.has_volume, s.volume);
}

void read_hotkeys(const toml::value& t, UserSettings& s)
{
    take_ranged(t, "rewind_pad", 0, kMaxPadHotkey, s.has_rewind_pad, s.rewind_pad);
    take_ranged(t, "save_state_menu_pad", 0, kMaxPadHotkey, s.has_save_state_menu_pad, s.save_state_menu_pad);
    take_ranged(t, "fast_forward_pad", 0, kMaxPadHotkey, s.has_fast_forward_pad, s.fast_forward_pad);
    take_ranged(t, "fast_forward_toggle_pad", 0, kMaxPadHotkey, s.has_fast_forward_toggle_pad,
                s.fast_forward_toggle_pad);
}

void read_disc(const toml::value& t, UserSettings& s)
{
    take_path(t, "path", s.has_disc_path, s.disc_path);
    if (const auto v = get_int(t, "selected"); v && *v <= std::numeric_limits<int32_t>::max()) {
        s.disc_selected = *v < 2 ? 1 : int32_t(*v);
        s.has_disc_selected = true;
    }
}

void read_memcard(const toml::value& t, UserSettings& s)
{
    take_path(t, "dir", s.has_memcard_dir, s.memcard_dir);
    take_path(t, "card1", s.has_card1, s.card1);
    take_path(t, "card2", s.has_card2, s.card2);
    take_bool(t, "enable1", s.has_enable1, s.enable1);
    take_bool(t, "enable2", s.has_enable2, s.enable2);
}

void read_tavolin_timing(const toml::value& t, UserSettings& s)
{
    if (auto v = get_string(t, "mode")) {
        for (char& c : *v)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        for (const char* mode : {"off", "easy", "stock", "medium", "custom", "permissive"})
            if (*v == mode) {
                s.tavolin_timing_mode = std::move(*v);
                s.has_tavolin_timing_mode = true;
                break;
            }
    }
    take_ranged(t, "extra_early", 0, 60, s.has_extra_early, s.extra_early);
    take_ranged(t, "extra_late", 0, 60, s.has_extra_late, s.extra_late);
}

void read_controller(const toml::value& t, UserSettings& s)
{
    for (int p = 0; p < kSettingsPlayers; ++p) {
        take_string(t, kDevKeys[p], s.has_pad_device[p], s.pad_device[p]);
        if (const auto v = get_bool(t, kAnalogKeys[p])) {
            s.pad_mode[p] = *v ? kPadModeAnalog : kPadModeDigital;
            s.has_pad_mode[p] = true;
        }
        if (const auto v = get_string(t, kModeKeys[p])) {
            s.pad_mode[p] = pad_mode_from_settings_string(*v, kPadModeAnalog);
            s.has_pad_mode[p] = true;
        }
        take_ranged(t, kDzKeys[p], 0, kMaxDeadzone, s.has_pad_deadzone[p], s.pad_deadzone[p]);
    }
    take_bool(t, "multitap", s.has_multitap, s.multitap);
    take_bool(t, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    take_bool(t, "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    take_ranged(t, "deadzone", 0, kMaxDeadzone, s.has_deadzone, s.deadzone);
    if (s.has_deadzone)
        for (int p = 0; p < kSettingsPlayers; ++p)
            if (!s.has_pad_deadzone[p]) {
                s.pad_deadzone[p] = s.deadzone;
                s.has_pad_deadzone[p] = true;
            }
}

// ---- writing ----

bool valid_utf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size())
            return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const uint32_t min = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// A TOML basic string that reads back as exactly s.
std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                static const char hex[] = "0123456789ABCDEF";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

class Writer {
public:
    Writer() { out_.imbue(std::locale::classic()); }

    void section(const char* name, bool always)
    {
        name_ = name;
        pending_ = !always;
        if (always)
            open();
    }
    void line(const char* lead, const std::string& value)
    {
        if (pending_) {
            pending_ = false;
            open();
        }
        out_ << lead << value << '\n';
    }
    void boolean(const char* lead, bool has, bool v)
    {
        if (has)
            line(lead, v ? "true" : "false");
    }
    void integer(const char* lead, bool has, int64_t v)
    {
        if (has)
            line(lead, std::to_string(v));
    }
    void number(const char* lead, bool has, double v)
    {
        if (!has)
            return;
        std::ostringstream s;
        s.imbue(std::locale::classic());
        s << v;
        line(lead, s.str());
    }
    // TOML holds only UTF-8: a text that is not would make the whole file unreadable, so its line
    // is left out.
    void text(const char* lead, bool has, const std::string& v)
    {
        if (has && valid_utf8(v))
            line(lead, quoted(v));
    }
    std::string header_and_body() const { return out_.str(); }

private:
    void open()
    {
        if (opened_any_)
            out_ << '\n';
        opened_any_ = true;
        out_ << '[' << name_ << "]\n";
    }

    std::ostringstream out_;
    const char* name_ = "";
    bool pending_ = false;
    bool opened_any_ = false;
};

const char* word_of(int32_t v, Words words, const char* other)
{
    for (const auto& [word, code] : words)
        if (v == code)
            return word;
    return other;
}

std::string resolution_text(int32_t lines)
{
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.lines == lines)
            return quoted(p.key);
    return std::to_string(lines);
}

bool resolution_writable(int32_t v)
{
    return v == 1 || v == -1 || (v >= 2 && v <= 8640);
}

std::string stored_path(const fs::path& p, const fs::path& folder)
{
    // Backslashes are ordinary file-name characters here and stay as they are.
    return relative_to_folder(p, folder).string();
}

}  // namespace

UserSettings load_user_settings(const fs::path& path)
{
    UserSettings s;
    if (path.empty())
        return s;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return s;
    // A file we cannot even look at is reported like one we cannot read, so callers that skip
    // saving over a broken file skip this one too.
    if (ec) {
        s.syntax_error = true;
        return s;
    }
    toml::value root;
    try {
        root = toml_parse_file(path);
    } catch (const TomlFileTooLarge& e) {
        s.syntax_error = true;
        s.too_large_bytes = e.bytes;
        return s;
    } catch (const std::exception&) {
        s.syntax_error = true;
        return s;
    }
    if (!root.is_table())
        return s;
    // A section bound to something other than a table is skipped; the others still count.
    const std::pair<const char*, void (*)(const toml::value&, UserSettings&)> sections[] = {
        {"video", read_video},
        {"audio", read_audio},
        {"hotkeys", read_hotkeys},
        {"launcher", [](const toml::value& t, UserSettings& u) { take_bool(t, "skip_launcher", u.has_skip_launcher, u.skip_launcher); }},
        {"netplay",
         [](const toml::value& t, UserSettings& u) {
             take_string(t, "player_name", u.has_player_name, u.player_name);
             take_string(t, "lobby_url", u.has_lobby_url, u.lobby_url);
         }},
        {"bios", [](const toml::value& t, UserSettings& u) { take_path(t, "path", u.has_bios_path, u.bios_path); }},
        {"disc", read_disc},
        {"memcard", read_memcard},
        {"localization", [](const toml::value& t, UserSettings& u) { take_string(t, "language", u.has_language, u.language); }},
        {"tavolin_timing", read_tavolin_timing},
        {"controller", read_controller},
    };
    for (const auto& [name, read] : sections) {
        const toml::value* table = find_key(root, name);
        if (table && table->is_table())
            read(*table, s);
    }
    return s;
}

bool save_user_settings(const fs::path& path, const UserSettings& s)
{
    std::error_code ec;
    const fs::path target = host_absolute(path, ec);
    if (ec || target.empty())
        return false;
    const fs::path folder = target.parent_path();
    fs::create_directories(folder, ec);  // a failure shows when the file is written

    Writer w;
    w.section("video", true);
    if (s.has_renderer)
        w.line("renderer          = ", quoted(word_of(s.renderer, {{"opengl", 1}, {"vulkan", 2}}, "software")));
    w.integer("supersampling     = ", s.has_supersampling, s.supersampling);
    if (s.has_internal_resolution && resolution_writable(s.internal_resolution))
        w.line("internal_resolution = ", resolution_text(s.internal_resolution));
    w.boolean("dynamic_resolution = ", s.has_dynamic_resolution, s.dynamic_resolution);
    if (s.has_dynamic_resolution_min && resolution_writable(s.dynamic_resolution_min))
        w.line("dynamic_resolution_min = ", resolution_text(s.dynamic_resolution_min));
    w.integer("window_width      = ", s.has_window_width, s.window_width);
    w.boolean("antialiasing      = ", s.has_antialiasing, s.antialiasing);
    if (s.has_texture_filtering)
        w.line("texture_filtering = ", quoted(word_of(s.texture_filtering, {{"nearest", 0}, {"xbr", 3}}, "bilinear")));
    if (s.has_fmv_filter)
        w.line("fmv_filter        = ",
               quoted(word_of(s.fmv_filter, {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}}, "bicubic")));
    w.boolean("geometry_correction   = ", s.has_geometry_correction, s.geometry_correction);
    w.boolean("perspective_texturing = ", s.has_perspective_texturing, s.perspective_texturing);
    if (s.has_crt_filter)
        w.line("crt_filter        = ",
               quoted(word_of(s.crt_filter, {{"crt", 1}, {"composite", 2}, {"trinitron", 3}}, "raw")));
    w.boolean("scanlines         = ", s.has_scanlines, s.scanlines);
    w.number("scanline_strength = ", s.has_scanline_strength, s.scanline_strength);
    w.number("fov_scale         = ", s.has_fov_scale, s.fov_scale);
    w.boolean("auto_skip_fmv     = ", s.has_auto_skip_fmv, s.auto_skip_fmv);
    w.boolean("fast_boot         = ", s.has_fast_boot, s.fast_boot);
    w.boolean("bios_hle          = ", s.has_bios_hle, s.bios_hle);
    w.integer("fullscreen        = ", s.has_fullscreen, s.fullscreen);
    w.boolean("low_latency_input = ", s.has_low_latency_input, s.low_latency_input);
    w.boolean("render_thread = ", s.has_render_thread, s.render_thread);
    w.boolean("present_thread = ", s.has_present_thread, s.present_thread);
    w.boolean("frame_generation = ", s.has_frame_generation, s.frame_generation);
    if (s.has_vsync)
        w.line("vsync             = ",
               quoted(s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on"));
    w.boolean("frame_interpolation = ", s.has_frame_interpolation, s.frame_interpolation);
    w.integer("frame_interpolation_fps = ", s.has_frame_interpolation_fps, s.frame_interpolation_fps);
    w.text("quality_preset    = ", s.has_quality_preset, s.quality_preset);
    w.text("quality_base      = ", s.has_quality_base, s.quality_base);
    w.text("quality_hardware  = ", s.has_quality_hardware, s.quality_hardware);
    w.text("quality_detected  = ", s.has_quality_detected, s.quality_detected);
    if (s.has_aspect_ratio)
        w.line("aspect_ratio      = ", quoted(std::to_string(s.aspect_w) + ":" + std::to_string(s.aspect_h)));
    w.boolean("adaptive_view     = ", s.has_adaptive_view, s.adaptive_view);
    w.boolean("rewind            = ", s.has_rewind, s.rewind);
    w.integer("rewind_depth      = ", s.has_rewind_depth, s.rewind_depth);
    w.integer("rewind_interval   = ", s.has_rewind_interval, s.rewind_interval);

    w.section("audio", true);
    w.integer("frequency = ", s.has_frequency, s.frequency);
    w.boolean("spu_hq = ", s.has_spu_hq, s.spu_hq);
    w.integer("volume = ", s.has_volume, s.volume);

    w.section("hotkeys", false);
    w.integer("rewind_pad = ", s.has_rewind_pad, s.rewind_pad);
    w.integer("save_state_menu_pad = ", s.has_save_state_menu_pad, s.save_state_menu_pad);
    w.integer("fast_forward_pad = ", s.has_fast_forward_pad, s.fast_forward_pad);
    w.integer("fast_forward_toggle_pad = ", s.has_fast_forward_toggle_pad, s.fast_forward_toggle_pad);

    w.section("launcher", false);
    w.boolean("skip_launcher = ", s.has_skip_launcher, s.skip_launcher);

    w.section("netplay", false);
    w.text("player_name = ", s.has_player_name && !s.player_name.empty(), s.player_name);
    w.text("lobby_url = ", s.has_lobby_url && !s.lobby_url.empty(), s.lobby_url);

    w.section("bios", false);
    w.text("path = ", s.has_bios_path, stored_path(s.bios_path, folder));

    w.section("disc", false);
    w.text("path = ", s.has_disc_path, stored_path(s.disc_path, folder));
    w.integer("selected = ", s.has_disc_selected, s.disc_selected);

    w.section("memcard", false);
    w.text("dir     = ", s.has_memcard_dir, stored_path(s.memcard_dir, folder));
    w.text("card1   = ", s.has_card1, stored_path(s.card1, folder));
    w.text("card2   = ", s.has_card2, stored_path(s.card2, folder));
    w.boolean("enable1 = ", s.has_enable1, s.enable1);
    w.boolean("enable2 = ", s.has_enable2, s.enable2);

    w.section("controller", false);
    for (int p = 0; p < kSettingsPlayers; ++p) {
        w.text((std::string(kDevKeys[p]) + " = ").c_str(), s.has_pad_device[p], s.pad_device[p]);
        if (s.has_pad_mode[p])
            w.line((std::string(kModeKeys[p]) + "   = ").c_str(), quoted(pad_mode_to_string(s.pad_mode[p])));
        w.integer((std::string(kDzKeys[p]) + " = ").c_str(), s.has_pad_deadzone[p], s.pad_deadzone[p]);
    }
    w.boolean("multitap  = ", s.has_multitap, s.multitap);
    w.boolean("multitap_analog = ", s.has_multitap_analog, s.multitap_analog);
    w.boolean("jogcon_force_feedback = ", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    w.integer("deadzone  = ", s.has_deadzone || s.has_pad_deadzone[0],
              s.has_pad_deadzone[0] ? s.pad_deadzone[0] : s.deadzone);

    w.section("localization", false);
    w.text("language = ", s.has_language, s.language);

    w.section("tavolin_timing", false);
    w.text("mode = ", s.has_tavolin_timing_mode, s.tavolin_timing_mode);
    w.integer("extra_early = ", s.has_extra_early, s.extra_early);
    w.integer("extra_late = ", s.has_extra_late, s.extra_late);

    const std::string text = "# velmora user settings - written by the launcher. Safe to hand-edit.\n"
                             "# Overrides the bundled game.toml; the command line overrides this file.\n\n" +
                             w.header_and_body();
    return host_fs_publish(target.c_str(), text.data(), text.size(), nullptr, 0) == 1;
}

fs::path relative_to_folder(const fs::path& path, const fs::path& folder)
{
    if (path.empty() || folder.empty() || !path.is_absolute())
        return path;
    std::error_code ec;
    const fs::path canon_folder = fs::weakly_canonical(folder, ec);
    if (ec)
        return path;
    const fs::path canon_path = fs::weakly_canonical(path, ec);
    if (ec)
        return path;
    const fs::path rel = canon_path.lexically_relative(canon_folder);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
        return path;
    return rel;
}

}  // namespace VelmoraV4
