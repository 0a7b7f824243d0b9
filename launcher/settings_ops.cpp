// Settings operations of the launcher model: toggles, cycles through fixed value tables, clamped
// setters and the labels the settings rows show, the renderer choice, graphics presets with their
// custom tracking, restore-defaults, the skip-launcher confirmation and the BIOS status.
#include "launcher/launcher_model.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

#include "psx/host_fs.h"

namespace {

// In this and the next four tables the order of the entries is the order in which a cycle steps
// through them, and the last one wraps to the first.
constexpr int kWindowWidths[] = {960, 1280, 1600, 1920};
constexpr int kFreqTable[] = {32040, 32000, 44100, 48000};
// 0 stands for following the display's refresh rate, as the label function shows.
constexpr int kInterpFpsTable[] = {0, 90, 120, 144, 165, 240};
constexpr int kRewindDepths[] = {50, 100, 150, 200};
constexpr int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
// Indexed by aspect_index. Index 1 is offered by bit 2u of aspect_mask and index 2 by bit 4u;
// index 0 needs no bit.
const char* const kAspectLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kFullscreenNames[] = {"Off", "Borderless", "Exclusive"};
const char* const kScreenKindNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
// The empty first entry lets preset numbers 1 to 4 index the table directly, with 5 for Custom.
const char* const kQualityLabels[] = {"", "Low", "Medium", "High", "Ultra", "Custom"};
constexpr int kQualityCustom = 5;
// Given to scanlines that are switched on with strength 0, and reported when the stored strength
// is outside 1 to 100.
constexpr int kScanlineDefault = 50;

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Any nonzero value turns into 0, so the result is 0 or 1 even for an odd stored value.
int flip(int v) { return v == 0 ? 1 : 0; }

// The entry after v in a wrapping table, or fallback when v is not in it.
template <size_t N>
int next_in(const int (&table)[N], int v, int fallback)
{
    // The modulo wraps the last entry: 1920 in kWindowWidths is followed by 960.
    for (size_t i = 0; i < N; ++i)
        if (table[i] == v)
            return table[(i + 1) % N];
    return fallback;
}

template <size_t N>
bool in_table(const int (&table)[N], int v)
{
    for (int x : table)
        if (x == v)
            return true;
    return false;
}

// Where the host supplies a list of labels, it takes precedence over aspect_mask and the
// widescreen switch.
bool has_aspect_list(const LauncherModel* m) { return m->aspect_labels && m->aspect_count > 0; }

// A stored adaptive_view counts only while the host offers it, so a leftover value has no effect
// on the cycles.
bool adaptive_on(const LauncherModel* m) { return m->adaptive_view_offered && m->settings.adaptive_view; }

bool has_ir_list(const LauncherModel* m)
{
    return m->ir_offered && m->ir_labels && m->ir_values && m->ir_count > 0;
}

// Tests only the pointer. A host with an id list of zero entries thus has no renderers, and does
// not fall back to the built-in pair.
bool has_renderer_ids(const LauncherModel* m) { return m->renderer_ids != nullptr; }

bool has_renderer_labels(const LauncherModel* m) { return m->renderer_labels && m->renderer_count > 0; }

// The low four bits of the mask stand for presets 1 to 4. Without the callback no preset can be
// applied, so the row is not offered either.
bool quality_row(const LauncherModel* m) { return (m->quality_mask & 0xFu) && m->quality_apply; }

// Keeps renderer_id in step with the index. The id is cleared when the host has no ids or the
// index is outside the list.
void set_renderer_id_from_list(LauncherModel* m, int index)
{
    RecompLauncherCSettings& s = m->settings;
    const char* id = has_renderer_ids(m) && index >= 0 && index < m->renderer_count ? m->renderer_ids[index] : "";
    lm_copy_text(s.renderer_id, sizeof s.renderer_id, id);
}

// The order matters: the callback changes the settings first, then the preset numbers are set, and
// the baseline is copied last, so launcher_model_quality_track() sees no difference right after a
// preset.
void quality_apply_preset(LauncherModel* m, int n)
{
    m->quality_apply(n, &m->settings);
    m->settings.quality_preset = n;
    m->settings.quality_base_preset = n;
    std::memcpy(&m->quality_baseline, &m->settings, sizeof m->quality_baseline);
    m->quality_baseline_valid = 1;
}

// The preset-governed fields, compared with the baseline the last preset left.
bool quality_fields_differ(const RecompLauncherCSettings& a, const RecompLauncherCSettings& b)
{
    // Only these fields turn a preset into Custom; a change of volume or window size does not. A
    // field that a preset governs has to be listed here to be noticed.
    return a.internal_resolution != b.internal_resolution || a.supersampling != b.supersampling ||
           a.dynamic_resolution != b.dynamic_resolution || a.dynamic_resolution_min != b.dynamic_resolution_min ||
           a.render_thread != b.render_thread || a.present_thread != b.present_thread ||
           a.frame_generation != b.frame_generation || a.antialiasing != b.antialiasing ||
           a.texture_filter != b.texture_filter || a.fmv_filter != b.fmv_filter ||
           a.geometry_correction != b.geometry_correction || a.perspective_textures != b.perspective_textures ||
           a.frame_interp != b.frame_interp || a.interp_fps != b.interp_fps;
}

// Returns -1 both for a value missing from the list and for a host without a list.
int texture_filter_position(const LauncherModel* m, int value)
{
    if (!m->texture_filter_values || m->texture_filter_count <= 0)
        return -1;
    for (int i = 0; i < m->texture_filter_count; ++i)
        if (m->texture_filter_values[i] == value)
            return i;
    return -1;
}

}  // namespace

extern "C" {

// ---- window and picture ---------------------------------------------------------------------

void launcher_model_cycle_scale(LauncherModel* m)
{
    if (!m)
        return;
    int& v = m->settings.scale;
    // Steps 1 to 6 and wraps. A value outside that range, such as an 8 read from the settings
    // file, goes to 1.
    v = v >= 1 && v <= 5 ? v + 1 : 1;
}

void launcher_model_set_scale(LauncherModel* m, int n)
{
    if (m)
        m->settings.scale = clamp_int(n, 1, 6);
}

// The text lives in a static buffer that the next call overwrites, so a caller that keeps it must
// copy it. The other label functions with a static buffer work the same way.
const char* launcher_model_scale_label(const LauncherModel* m)
{
    static char label[16];
    // Values below 2 show as 1x, but there is no upper limit: a loaded 8 shows as 8x.
    const int v = m && m->settings.scale >= 2 ? m->settings.scale : 1;
    std::snprintf(label, sizeof label, "%dx", v);
    return label;
}

void launcher_model_cycle_fullscreen(LauncherModel* m)
{
    if (!m)
        return;
    int& v = m->settings.fullscreen;
    // Off, Borderless, Exclusive, then Off again. A negative value counts as Off and moves to
    // Borderless.
    v = v < 0 ? 1 : (v >= 2 ? 0 : v + 1);
}

void launcher_model_set_fullscreen(LauncherModel* m, int v)
{
    if (m)
        m->settings.fullscreen = clamp_int(v, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel* m)
{
    // Either fullscreen mode goes to Off, and switching on again gives Borderless, so Exclusive is
    // not remembered.
    if (m)
        m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m)
{
    // The clamp keeps a bad stored value from indexing past the table.
    return kFullscreenNames[m ? clamp_int(m->settings.fullscreen, 0, 2) : 0];
}

void launcher_model_toggle_filter(LauncherModel* m)
{
    if (!m)
        return;
    RecompLauncherCSettings& s = m->settings;
    s.linear_filter = flip(s.linear_filter);
    // Linear and sharp fractional exclude each other where the scaling filter is offered, so
    // switching linear on clears the other.
    if (s.linear_filter && m->scaling_filter_offered)
        s.sharp_fractional = 0;
}

// Goes from Nearest to Linear to Sharp fractional and back. Testing sharp_fractional first means
// that settings with both flags set are treated as sharp and end at Nearest with both cleared.
void launcher_model_cycle_scaling_filter(LauncherModel* m)
{
    if (!m || !m->scaling_filter_offered)
        return;
    RecompLauncherCSettings& s = m->settings;
    if (s.sharp_fractional) {
        s.sharp_fractional = 0;
        s.linear_filter = 0;
    } else if (s.linear_filter) {
        s.linear_filter = 0;
        s.sharp_fractional = 1;
    } else {
        s.linear_filter = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m)
{
    // Tested before linear_filter, in the same precedence as the cycle.
    if (m && m->settings.sharp_fractional)
        return "Sharp fractional";
    if (m && m->settings.linear_filter)
        return "Linear";
    return "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m)
{
    if (m && m->affine_smoothing_offered)
        m->settings.affine_smoothing = flip(m->settings.affine_smoothing);
}

void launcher_model_toggle_frame_blend(LauncherModel* m)
{
    if (m && m->frame_blend_offered)
        m->settings.frame_blend = flip(m->settings.frame_blend);
}

void launcher_model_set_run_ahead(LauncherModel* m, int n)
{
    // The range matches the RunAhead row of the settings file, so a value set here can be saved.
    if (m && m->run_ahead_offered)
        m->settings.run_ahead = clamp_int(n, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* m)
{
    if (m && m->widescreen_offered)
        m->settings.widescreen = flip(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m)
{
    if (m && m->adaptive_view_offered)
        m->settings.adaptive_view = flip(m->settings.adaptive_view);
}

// Steps through the fixed views and then Adaptive, if offered, as the last stop. The fixed views
// come from the host's list, from aspect_mask, or from the single widescreen switch, in that order
// of preference.
void launcher_model_cycle_view_mode(LauncherModel* m)
{
    if (!m)
        return;
    RecompLauncherCSettings& s = m->settings;
    const bool list = has_aspect_list(m);
    // With neither a list nor a mask, the only fixed views are native and widescreen.
    const bool simple = !list && m->aspect_mask == 0;
    // Leaving Adaptive must also reset the fixed view, because aspect_index kept its last value
    // while Adaptive was on.
    if (adaptive_on(m)) {
        s.adaptive_view = 0;
        if (simple)
            s.widescreen = 0;
        else
            s.aspect_index = 0;
        return;
    }
    if (simple) {
        // With both offered the steps are native, 16:9, Adaptive, native. Where widescreen is not
        // offered, native goes straight to Adaptive.
        if (m->widescreen_offered && !s.widescreen) {
            s.widescreen = 1;
        } else {
            s.widescreen = 0;
            if (m->adaptive_view_offered)
                s.adaptive_view = 1;
        }
        return;
    }
    if (list) {
        const int next = s.aspect_index < 0 ? 0 : s.aspect_index + 1;
        // With three labels, index 2 gives next 3, which is past the end: Adaptive is switched on
        // and aspect_index stays 2, or the index returns to 0 when Adaptive is not offered.
        if (next < m->aspect_count)
            s.aspect_index = next;
        else if (m->adaptive_view_offered)
            s.adaptive_view = 1;
        else
            s.aspect_index = 0;
        return;
    }
    const uint32_t mask = m->aspect_mask;
    const int index = s.aspect_index < 0 ? 0 : s.aspect_index;
    int next = -1;
    // Finds the next offered shape, or leaves -1 at the end. With only bit 4u set, index 0 skips 1
    // and goes to 2; from index 2 there is no next.
    if (index == 0)
        next = (mask & 2u) ? 1 : ((mask & 4u) ? 2 : -1);
    else if (index == 1)
        next = (mask & 4u) ? 2 : -1;
    if (next >= 0) {
        s.aspect_index = next;
        return;
    }
    if (m->adaptive_view_offered) {
        // Stores the corrected index, so a negative one becomes 0 before Adaptive takes over.
        s.aspect_index = index;
        s.adaptive_view = 1;
    } else {
        s.aspect_index = 0;
    }
}

const char* launcher_model_aspect_label(const LauncherModel* m)
{
    if (!m)
        return kAspectLabels[0];
    if (has_aspect_list(m)) {
        // has_aspect_list() has made sure of at least one entry, which the clamp needs for a valid
        // upper bound.
        const char* label = m->aspect_labels[clamp_int(m->settings.aspect_index, 0, m->aspect_count - 1)];
        return label ? label : "";
    }
    return kAspectLabels[clamp_int(m->settings.aspect_index, 0, 2)];
}

const char* launcher_model_view_mode_label(const LauncherModel* m)
{
    if (!m)
        return "Native";
    // Must come first: while Adaptive is on, aspect_index still holds the last fixed view and
    // would give the wrong label.
    if (adaptive_on(m))
        return "Adaptive";
    if (has_aspect_list(m))
        return launcher_model_aspect_label(m);
    if (m->aspect_mask == 0)
        return m->settings.widescreen ? "16:9 fixed" : "Native";
    return kAspectLabels[clamp_int(m->settings.aspect_index, 0, 2)];
}

// Answers for the three built-in shapes from aspect_mask and takes no notice of a host list. Kind
// 0 is offered even without a model.
int launcher_model_aspect_offered(const LauncherModel* m, int kind)
{
    if (!m)
        return kind == 0;
    switch (kind) {
    case 0:
        return 1;
    case 1:
        return (m->aspect_mask & 2u) != 0;
    case 2:
        return (m->aspect_mask & 4u) != 0;
    default:
        return 0;
    }
}

void launcher_model_cycle_aspect(LauncherModel* m)
{
    if (!m)
        return;
    RecompLauncherCSettings& s = m->settings;
    // In fullscreen the adaptive view makes the choice inactive; in a window the aspect can still
    // be changed.
    if (adaptive_on(m) && s.fullscreen != 0)
        return;
    if (has_aspect_list(m)) {
        // A negative index counts as 0, so the step leads to 1; the modulo brings it back to 0
        // when the list has one entry.
        const int next = s.aspect_index < 0 ? 1 : s.aspect_index + 1;
        s.aspect_index = next % m->aspect_count;
        return;
    }
    const uint32_t mask = m->aspect_mask & 6u;
    if (m->aspect_mask == 0)
        return;
    const int index = s.aspect_index < 0 ? 0 : s.aspect_index;
    // Takes the plain step first and then corrects it for shapes that are not offered. With only
    // 4u set, index 0 gives 1, corrected to 2; with only 2u set, index 1 gives 2, corrected to 0.
    int next = index < 2 ? index + 1 : 0;
    if (mask == 4u && next == 1)
        next = 2;  // 16:9 not offered
    else if (mask == 2u && next == 2)
        next = 0;  // 21:9 not offered
    else if (mask == 0)
        next = 0;
    s.aspect_index = next;
}

void launcher_model_cycle_display_layout(LauncherModel* m)
{
    if (!m || !m->display_layout_labels || m->display_layout_count <= 0)
        return;
    int& v = m->settings.display_layout;
    v = v < 0 ? 1 : (v + 1) % m->display_layout_count;
}

const char* launcher_model_display_layout_label(const LauncherModel* m)
{
    if (!m || !m->display_layout_labels || m->display_layout_count <= 0)
        return "Default";
    // The clamp makes an index left over from a longer list show the last entry.
    const char* label = m->display_layout_labels[clamp_int(m->settings.display_layout, 0, m->display_layout_count - 1)];
    return label ? label : "";
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta)
{
    if (!m || !m->profile || !m->profile->ws_cells)
        return;
    int& v = m->settings.ws_cells;
    // 0 means the default of 8, so a first step of +1 gives 9 and not 1. After a step the value is
    // between 1 and 16 and does not return to 0.
    v = clamp_int((v == 0 ? 8 : v) + delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m)
{
    static char label[16];
    const int v = m ? m->settings.ws_cells : 0;
    std::snprintf(label, sizeof label, "%d cells", v == 0 ? 8 : clamp_int(v, 1, 16));
    return label;
}

void launcher_model_cycle_window_size(LauncherModel* m)
{
    // An unknown width goes to 1280, the entry after 960. The label shows an unset width as 960,
    // so the step follows what the user saw.
    if (m)
        m->settings.window_width = next_in(kWindowWidths, m->settings.window_width, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* m)
{
    static char label[32];
    const int w = m && m->settings.window_width > 0 ? m->settings.window_width : 960;
    const int aspect = m ? clamp_int(m->settings.aspect_index, 0, 2) : 0;
    // Multiplies before dividing to keep precision, and the division drops the fraction: a width
    // of 1280 gives 960 at 4:3, 720 at 16:9 and 548 at 21:9.
    const int h = aspect == 2 ? w * 9 / 21 : (aspect == 1 ? w * 9 / 16 : w * 3 / 4);
    std::snprintf(label, sizeof label, "%d \u00d7 %d", w, h);
    return label;
}

// ---- audio ----------------------------------------------------------------------------------

void launcher_model_cycle_freq(LauncherModel* m)
{
    // A rate that is not in the table, such as 22050, becomes 32000.
    if (m)
        m->settings.audio_rate = next_in(kFreqTable, m->settings.audio_rate, 32000);
}

const char* launcher_model_freq_label(const LauncherModel* m)
{
    static char label[24];
    std::snprintf(label, sizeof label, "%d Hz", m ? m->settings.audio_rate : 0);
    return label;
}

void launcher_model_volume_delta(LauncherModel* m, int delta)
{
    // Steps stop at the ends: 95 plus 10 gives 100.
    if (m)
        m->settings.volume = clamp_int(m->settings.volume + delta, 0, 100);
}

void launcher_model_toggle_spu_hq(LauncherModel* m)
{
    if (m)
        m->settings.spu_hq = flip(m->settings.spu_hq);
}

// ---- renderer -------------------------------------------------------------------------------

int launcher_model_renderer_count(const LauncherModel* m)
{
    // Without a model or a host list the answer is 2, for the built-in pair "Software" and
    // "OpenGL". With an id list the host's count stands, even if it is zero.
    if (!m)
        return 2;
    if (has_renderer_ids(m))
        return m->renderer_count > 0 ? m->renderer_count : 0;
    return m->renderer_count > 0 ? m->renderer_count : 2;
}

// Brings the stored choice in line with what the host offers, so that index and id name the same
// entry. Repeating it changes nothing further.
void launcher_model_apply_renderer_settings(LauncherModel* m)
{
    if (!m || !m->renderer_offered)
        return;
    RecompLauncherCSettings& s = m->settings;
    if (has_renderer_ids(m)) {
        // With ids, the stored id decides and the stored index is ignored. An empty or unknown id
        // selects entry 0, whose id is then written back.
        int index = 0;
        if (s.renderer_id[0])
            for (int i = 0; i < m->renderer_count; ++i)
                if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer_id) == 0) {
                    index = i;
                    break;
                }
        s.renderer_index = index;
        set_renderer_id_from_list(m, index);
    } else if (has_renderer_labels(m)) {
        // Without ids a valid index is kept. Otherwise the first label containing "OpenGL" is
        // chosen, or entry 0 when there is none.
        if (s.renderer_index >= 0 && s.renderer_index < m->renderer_count)
            return;
        s.renderer_index = 0;
        for (int i = 0; i < m->renderer_count; ++i)
            if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
                s.renderer_index = i;
                break;
            }
    } else {
        // The built-in pair knows only 0 and 1; other values become 0.
        s.renderer_index = s.renderer_index == 1 ? 1 : 0;
    }
}

void launcher_model_toggle_renderer(LauncherModel* m)
{
    if (!m)
        return;
    RecompLauncherCSettings& s = m->settings;
    if (has_renderer_ids(m) && m->renderer_count > 0) {
        // A negative index counts as 0, so the first step selects entry 1 where there is one. The
        // id is rewritten at once, because launcher_model_apply_renderer_settings() goes by the
        // id.
        s.renderer_index = ((s.renderer_index < 0 ? 0 : s.renderer_index) + 1) % m->renderer_count;
        set_renderer_id_from_list(m, s.renderer_index);
    } else if (has_renderer_labels(m)) {
        s.renderer_index = ((s.renderer_index < 0 ? 0 : s.renderer_index) + 1) % m->renderer_count;
    } else {
        s.renderer_index = s.renderer_index == 0 ? 1 : 0;
    }
}

void launcher_model_set_renderer(LauncherModel* m, int index)
{
    if (!m || !m->renderer_offered)
        return;
    const int count = launcher_model_renderer_count(m);
    if (count <= 0)
        return;
    // Too large an index selects the last entry. The count was tested first, since a count of zero
    // would give the clamp an upper bound of -1.
    m->settings.renderer_index = clamp_int(index, 0, count - 1);
    set_renderer_id_from_list(m, m->settings.renderer_index);
}

// An id that is not in the list leaves the present choice alone, unlike
// launcher_model_apply_renderer_settings(), which falls back to entry 0.
void launcher_model_set_renderer_id(LauncherModel* m, const char* id)
{
    if (!m || !m->renderer_offered || !has_renderer_ids(m) || !id || !id[0])
        return;
    for (int i = 0; i < m->renderer_count; ++i)
        if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
            m->settings.renderer_index = i;
            set_renderer_id_from_list(m, i);
            return;
        }
}

int launcher_model_renderer_offered(const LauncherModel* m)
{
    // An id list without entries hides the setting, as there would be nothing to choose.
    return m && m->renderer_offered && (!has_renderer_ids(m) || m->renderer_count > 0);
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer_id : ""; }

const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

// Looks for a name in a fixed order: the host's label, the id itself when that label is missing or
// empty, the profile's pair, then the built-in pair. With a host list, an index outside it gives
// an empty text.
const char* launcher_model_renderer_label_at(const LauncherModel* m, int index)
{
    if (!m)
        return index == 0 ? "Software" : "OpenGL";
    if (has_renderer_ids(m)) {
        if (index < 0 || index >= m->renderer_count)
            return "";
        if (m->renderer_labels && m->renderer_labels[index] && m->renderer_labels[index][0])
            return m->renderer_labels[index];
        return m->renderer_ids[index] ? m->renderer_ids[index] : "";
    }
    if (has_renderer_labels(m)) {
        if (index < 0 || index >= m->renderer_count)
            return "";
        return m->renderer_labels[index] ? m->renderer_labels[index] : "";
    }
    if (m->profile && m->profile->renderer_labels)
        return m->profile->renderer_labels[index == 0 ? 0 : 1];
    return index == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m)
{
    if (!m)
        return "Software";
    int index = m->settings.renderer_index;
    // Only a list without ids is clamped. With ids, an index outside the list reaches the lookup
    // unchanged and shows an empty label.
    if (!has_renderer_ids(m) && has_renderer_labels(m))
        index = clamp_int(index, 0, m->renderer_count - 1);
    return launcher_model_renderer_label_at(m, index);
}

int launcher_model_render_pipeline_offered(const LauncherModel* m)
{
    // These options belong to renderer index 1, the entry named "OpenGL" in the built-in pair, and
    // disappear when another index is chosen.
    return m && m->render_pipeline_offered && m->settings.renderer_index == 1;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel* m)
{
    // The dependent options need the render thread switched on as well as the pipeline itself.
    return launcher_model_render_pipeline_offered(m) && m->settings.render_thread != 0;
}

// ---- resolution and picture quality ---------------------------------------------------------

void launcher_model_cycle_supersampling(LauncherModel* m)
{
    if (!m)
        return;
    int& v = m->settings.supersampling;
    // Values below 1 count as 1, so an unset field steps to 2; at 4 or above it returns to 1.
    const int cur = v < 1 ? 1 : v;
    v = cur >= 4 ? 1 : cur + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m)
{
    static char label[16];
    const int v = m ? m->settings.supersampling : 1;
    std::snprintf(label, sizeof label, "%dx", v <= 1 ? 1 : (v > 4 ? 4 : v));
    return label;
}

int launcher_model_internal_resolution_offered(const LauncherModel* m) { return m && has_ir_list(m); }

int launcher_model_internal_resolution_count(const LauncherModel* m) { return m && has_ir_list(m) ? m->ir_count : 0; }

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i)
{
    if (!m || !has_ir_list(m) || i < 0 || i >= m->ir_count || !m->ir_labels[i])
        return "";
    return m->ir_labels[i];
}

// The settings hold the host's value, not a list position, so the position is searched for each
// time. A value that is no longer in the list gives -1.
int launcher_model_internal_resolution_index(const LauncherModel* m)
{
    if (!m || !has_ir_list(m))
        return -1;
    for (int i = 0; i < m->ir_count; ++i)
        if (m->ir_values[i] == m->settings.internal_resolution)
            return i;
    return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m)
{
    // An index of -1 passes through here, and the lookup answers it with an empty text.
    return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

void launcher_model_set_internal_resolution(LauncherModel* m, int i)
{
    // A position outside the list is ignored, not clamped, and the value behind the position is
    // what gets stored.
    if (m && has_ir_list(m) && i >= 0 && i < m->ir_count)
        m->settings.internal_resolution = m->ir_values[i];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m)
{
    return m && has_ir_list(m) ? m->ir_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m)
{
    // Replaces the stored value only when the host's list does not contain it, and then with the
    // first entry.
    if (m && has_ir_list(m) && launcher_model_internal_resolution_index(m) < 0)
        m->settings.internal_resolution = m->ir_values[0];
}

void launcher_model_cycle_aa(LauncherModel* m)
{
    if (!m)
        return;
    int& v = m->settings.antialiasing;
    // Steps through 0, 2, 4 and 8 and back. A value outside this series goes to 0.
    v = v == 0 ? 2 : (v == 2 ? 4 : (v == 4 ? 8 : 0));
}

const char* launcher_model_aa_label(const LauncherModel* m)
{
    switch (m ? m->settings.antialiasing : 0) {
    case 0:
        return "Off";
    case 2:
        return "2x";
    case 4:
        return "4x";
    case 8:
        return "8x";
    // Other nonzero values, such as 1, show as "On" because no sample count fits them.
    default:
        return "On";
    }
}

// Returns a value the host knows without storing it; the caller has to assign the result. Without
// a list, any nonzero value becomes 1.
int launcher_model_normalize_texture_filter(const LauncherModel* m, int value)
{
    if (!m || !m->texture_filter_values || m->texture_filter_count <= 0)
        return value != 0 ? 1 : 0;
    return texture_filter_position(m, value) >= 0 ? value : m->texture_filter_values[0];
}

void launcher_model_toggle_texture_filter(LauncherModel* m)
{
    if (!m)
        return;
    int& v = m->settings.texture_filter;
    if (!m->texture_filter_values || m->texture_filter_count <= 0) {
        v = flip(v);
        return;
    }
    const int pos = texture_filter_position(m, v);
    // An unknown value goes to the first entry, not to the second; a known one moves on and wraps.
    v = m->texture_filter_values[pos < 0 ? 0 : (pos + 1) % m->texture_filter_count];
}

const char* launcher_model_texture_filter_label(const LauncherModel* m)
{
    if (m && m->texture_filter_labels && m->texture_filter_count > 0) {
        const int pos = texture_filter_position(m, m->settings.texture_filter);
        // Labels and values are parallel arrays, so a position found among the values also indexes
        // the labels.
        const char* label = m->texture_filter_labels[pos < 0 ? 0 : pos];
        return label ? label : "";
    }
    return m && m->settings.texture_filter != 0 ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m)
{
    if (!m || !m->fmv_filter_offered)
        return;
    int& v = m->settings.fmv_filter;
    // Goes from 1 to 4 and back to 1. An unset 0 has the same label as 4, Bicubic, and likewise
    // moves to 1.
    v = v >= 1 && v <= 3 ? v + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m)
{
    switch (m ? m->settings.fmv_filter : 0) {
    case 1:
        return "Nearest";
    case 2:
        return "Bilinear";
    case 3:
        return "Sharp";
    default:
        return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path)
{
    if (!m || !m->shader_presets_offered)
        return;
    RecompLauncherCSettings& s = m->settings;
    lm_copy_text(s.shader_path, sizeof s.shader_path, path);
    // An empty path selects no preset, so the renderer choice stays as it was.
    if (!s.shader_path[0])
        return;
    // Shader presets run only on the accelerated renderer.
    s.output_method = 2;
    s.renderer_index = 1;
    // The id has to follow the index: launcher_model_apply_renderer_settings() goes by the id and
    // would bring back the former renderer if the old id stayed.
    const bool second_id = has_renderer_ids(m) && m->renderer_count >= 2;
    lm_copy_text(s.renderer_id, sizeof s.renderer_id, second_id ? m->renderer_ids[1] : "");
}

void launcher_model_clear_shader_path(LauncherModel* m)
{
    if (m && m->shader_presets_offered)
        m->settings.shader_path[0] = '\0';
}

void launcher_model_toggle_geometry_correction(LauncherModel* m)
{
    if (m)
        m->settings.geometry_correction = flip(m->settings.geometry_correction);
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m)
{
    if (m)
        m->settings.perspective_textures = flip(m->settings.perspective_textures);
}

// True when the correction is on but the picture is still at its base resolution: an internal
// resolution of 1 where the host has a list, otherwise supersampling below 2.
int launcher_model_geometry_correction_inert(const LauncherModel* m)
{
    if (!m || !m->settings.geometry_correction)
        return 0;
    if (has_ir_list(m))
        return m->settings.internal_resolution == 1;
    return m->settings.supersampling < 2;
}

void launcher_model_cycle_screen_kind(LauncherModel* m)
{
    if (!m)
        return;
    const bool kinds = m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0;
    const int n = kinds ? m->profile->screen_kind_count : 4;
    int v = m->settings.screen_model < 0 ? 0 : m->settings.screen_model;
    // Brings the index into range before stepping: with four kinds, a stored 9 counts as 3 and
    // moves to 0.
    v = v > n - 1 ? n - 1 : v;
    m->settings.screen_model = (v + 1) % n;
}

const char* launcher_model_screen_kind_label(const LauncherModel* m)
{
    const int v = m ? m->settings.screen_model : 0;
    if (m && m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0) {
        const char* name = m->profile->screen_kinds[clamp_int(v, 0, m->profile->screen_kind_count - 1)];
        return name ? name : "";
    }
    return kScreenKindNames[clamp_int(v, 0, 3)];
}

void launcher_model_toggle_scanlines(LauncherModel* m)
{
    if (!m || !m->scanlines_offered)
        return;
    RecompLauncherCSettings& s = m->settings;
    s.scanlines = flip(s.scanlines);
    // A strength of 0 counts as unset and gets the default on switching on. Another strength
    // survives being switched off and on again.
    if (s.scanlines && s.scanline_strength == 0)
        s.scanline_strength = kScanlineDefault;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct)
{
    // The lower bound is 1, since 0 is read as unset and would come back as the default.
    if (m && m->scanlines_offered)
        m->settings.scanline_strength = clamp_int(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m)
{
    const int v = m ? m->settings.scanline_strength : 0;
    return v >= 1 && v <= 100 ? v : kScanlineDefault;
}

void launcher_model_toggle_frame_interp(LauncherModel* m)
{
    if (m)
        m->settings.frame_interp = flip(m->settings.frame_interp);
}

void launcher_model_cycle_interp_fps(LauncherModel* m)
{
    // An unknown rate goes to 90, the entry after 0, as if it had been the display's own rate.
    if (m)
        m->settings.interp_fps = next_in(kInterpFpsTable, m->settings.interp_fps, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m)
{
    static char label[24];
    const int v = m ? m->settings.interp_fps : 0;
    if (v == 0)
        return "Display refresh";
    std::snprintf(label, sizeof label, "%d fps", v);
    return label;
}

void launcher_model_set_vsync(LauncherModel* m, int v)
{
    // Values outside 1 to 3 are ignored, so a wrong call keeps the present mode.
    if (m && m->vsync_offered && v >= 1 && v <= 3)
        m->settings.vsync = v;
}

void launcher_model_cycle_vsync(LauncherModel* m)
{
    if (!m || !m->vsync_offered)
        return;
    int& v = m->settings.vsync;
    // 1 is On, 2 Off and 3 Adaptive. An unknown value shows as On and so moves to Off, like 1.
    v = v == 1 ? 2 : (v == 2 ? 3 : (v == 3 ? 1 : 2));
}

void launcher_model_toggle_vsync(LauncherModel* m)
{
    // Both On and Adaptive go to Off, but switching on again gives On, so Adaptive is lost.
    if (m && m->vsync_offered)
        m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m)
{
    const int v = m ? m->settings.vsync : 1;
    return v == 2 ? "Off" : (v == 3 ? "Adaptive" : "On");
}

// ---- system ---------------------------------------------------------------------------------

void launcher_model_toggle_rewind_enabled(LauncherModel* m)
{
    if (m && m->rewind_offered)
        m->settings.rewind_enabled = flip(m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m)
{
    // The fallback is the entry after 50, the depth the label shows for values outside the table.
    // A stored 600 therefore shows as 50 and steps to 100.
    if (m && m->rewind_offered)
        m->settings.rewind_depth = next_in(kRewindDepths, m->settings.rewind_depth, 100);
}

void launcher_model_cycle_rewind_interval(LauncherModel* m)
{
    // Likewise, an unknown interval shows as 15 and steps to 30.
    if (m && m->rewind_offered)
        m->settings.rewind_interval = next_in(kRewindIntervals, m->settings.rewind_interval, 30);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m)
{
    static char label[16];
    const int v = m ? m->settings.rewind_depth : 0;
    std::snprintf(label, sizeof label, "%d", in_table(kRewindDepths, v) ? v : 50);
    return label;
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m)
{
    static char label[16];
    const int v = m ? m->settings.rewind_interval : 0;
    std::snprintf(label, sizeof label, "%d", in_table(kRewindIntervals, v) ? v : 15);
    return label;
}

void launcher_model_toggle_skip_fmv(LauncherModel* m)
{
    if (m)
        m->settings.skip_fmv = flip(m->settings.skip_fmv);
}

void launcher_model_toggle_turbo_loads(LauncherModel* m)
{
    if (m)
        m->settings.turbo_loads = flip(m->settings.turbo_loads);
}

void launcher_model_cycle_language(LauncherModel* m)
{
    if (!m || m->language_count <= 0)
        return;
    // A negative index counts as 0. The count was tested above because a modulo by zero is
    // undefined.
    const int v = m->settings.language_index < 0 ? 0 : m->settings.language_index;
    m->settings.language_index = (v + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m)
{
    if (!m || !m->language_labels || m->language_count <= 0)
        return "";
    const char* label = m->language_labels[clamp_int(m->settings.language_index, 0, m->language_count - 1)];
    return label ? label : "";
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m)
{
    if (!m)
        return;
    // The integer division rounds down to a multiple of 5, so 37 counts as 35 and steps to 40. A
    // loaded 80 is first clamped to 50 and then wraps to 0.
    int v = clamp_int(m->settings.deadzone_pct[0], 0, 50) / 5 * 5;
    v = v >= 50 ? 0 : v + 5;
    // Both players get the same value, which replaces a separate one for player two.
    m->settings.deadzone_pct[0] = v;
    m->settings.deadzone_pct[1] = v;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m)
{
    static char label[16];
    std::snprintf(label, sizeof label, "%d%%", m ? clamp_int(m->settings.deadzone_pct[0], 0, 50) : 0);
    return label;
}

// Switching the launcher back on takes effect at once, while skipping it only opens the
// confirmation; the setting changes in launcher_model_skip_confirm().
void launcher_model_request_skip_toggle(LauncherModel* m)
{
    if (!m)
        return;
    if (m->settings.skip_launcher)
        m->settings.skip_launcher = 0;
    else
        m->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel* m)
{
    if (!m)
        return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* m)
{
    if (m)
        m->skip_confirm_open = 0;
}

// These answers depend on the flags of the last launcher_model_refresh_bios_status(), so that has
// to run again after the BIOS path changes.
int launcher_model_bios_applies(const LauncherModel* m) { return m && m->bios_offered && !m->bios_not_needed; }

int launcher_model_bios_missing(const LauncherModel* m) { return launcher_model_bios_applies(m) && !m->bios_ok; }

void launcher_model_refresh_bios_status(LauncherModel* m)
{
    if (!m)
        return;
    // All results are cleared first, so an early return below cannot leave flags or text from an
    // earlier check.
    m->bios_not_needed = 0;
    m->bios_rejected = 0;
    m->bios_ok = 0;
    m->bios_mismatch = 0;
    m->bios_needs_prepare = 0;
    m->bios_status_text[0] = '\0';
    if (!m->bios_offered) {
        // Without a BIOS option nothing can be missing, so the state counts as good.
        m->bios_ok = 1;
        return;
    }
    const char* bios = m->settings.bios_path;
    RecompLauncherCBiosVerify record;
    // Zeroed so that fields the host does not fill in read as no.
    std::memset(&record, 0, sizeof record);
    int result;
    // The host's status hook takes precedence over the verify hook and also receives the ROM path,
    // so its answer can depend on the game.
    if (m->bios_status) {
        result = m->bios_status(m->bios_status_ctx, bios, m->rom_path, &record);
    } else if (m->bios_verify) {
        result = m->bios_verify(bios, &record);
    } else {
        // Without a hook the only test is whether the path opens as a regular file; its content is
        // not looked at. An empty path counts as good and means OpenBIOS.
        if (bios[0]) {
            const int fd = host_fs_open_regular(bios);
            if (fd >= 0) {
                // The file was opened only as a test, and the descriptor would leak if it stayed
                // open.
                close(fd);
                m->bios_ok = 1;
            } else {
                lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, "BIOS file not found.");
            }
        } else {
            m->bios_ok = 1;
            lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, "Using OpenBIOS.");
        }
        return;
    }
    // A result of 0 means that the check itself failed, so the record is not used and bios_ok
    // stays 0.
    if (result == 0) {
        lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, "BIOS verification failed.");
        return;
    }
    // The host's record has no not-needed answer, so bios_not_needed stays 0.
    record.message[sizeof record.message - 1] = '\0';
    // The comparisons reduce any nonzero answer to 1.
    m->bios_ok = record.ok != 0;
    m->bios_mismatch = record.mismatch != 0;
    // With a chosen file the host's message is shown as it is, even if empty, and only then does
    // needs_prepare count.
    if (bios[0]) {
        m->bios_needs_prepare = record.needs_prepare != 0;
        lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, record.message);
    } else if (record.message[0]) {
        lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, record.message);
    } else if (m->bios_ok && !(m->bios_requirement && m->bios_requirement[0])) {
        lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, "Using OpenBIOS.");
    }
}

// ---- restore defaults -----------------------------------------------------------------------

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_defaults; }

void launcher_model_request_restore_defaults(LauncherModel* m)
{
    // Only opens the confirmation; the settings stay until launcher_model_restore_defaults() runs.
    if (m && m->has_defaults)
        m->restore_defaults_open = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m)
{
    if (m)
        m->restore_defaults_open = 0;
}

void launcher_model_restore_defaults(LauncherModel* m)
{
    if (!m || !m->has_defaults)
        return;
    RecompLauncherCSettings& s = m->settings;
    // Replaces the whole settings block, including paths and controller choices. The corrections
    // below must follow the copy, which would overwrite them.
    std::memcpy(&s, &m->defaults, sizeof s);
    // A default that is not among the depths offered becomes 50, the number the label would show
    // for it.
    if (!in_table(kRewindDepths, s.rewind_depth))
        s.rewind_depth = 50;
    // An interval of 30 is also replaced by 15 here, although the cycle still offers 30.
    if (!in_table(kRewindIntervals, s.rewind_interval) || s.rewind_interval == 30)
        s.rewind_interval = 15;
    s.run_ahead = clamp_int(s.run_ahead, 0, 4);
    m->restore_defaults_open = 0;
}

// ---- quality presets ------------------------------------------------------------------------

int launcher_model_quality_offered(const LauncherModel* m) { return m && quality_row(m); }

const char* launcher_model_quality_label(int n) { return n >= 0 && n <= 5 ? kQualityLabels[n] : ""; }

void launcher_model_quality_select(LauncherModel* m, int n)
{
    // The range of n is tested before the shift, because shifting by a negative count is
    // undefined. Preset 3 needs bit 4u of the mask.
    if (!m || !quality_row(m) || n < 1 || n > 4 || !(m->quality_mask & (1u << (n - 1))))
        return;
    quality_apply_preset(m, n);
}

void launcher_model_quality_redetect(LauncherModel* m)
{
    if (!m || !quality_row(m) || !m->quality_redetect_fn)
        return;
    const int n = m->quality_redetect_fn();
    if (n < 1 || n > 4)
        return;
    // The detected preset is recorded even when the host does not offer it; only an offered one is
    // applied.
    m->quality_detected = n;
    if (m->quality_mask & (1u << (n - 1)))
        quality_apply_preset(m, n);
}

// Switches a preset to Custom once a field it governs has been changed by hand. It has to be
// called after such changes, as the setters in this group do not do so themselves.
void launcher_model_quality_track(LauncherModel* m)
{
    if (!m || !quality_row(m))
        return;
    RecompLauncherCSettings& s = m->settings;
    // Custom is 5 and ends here, so undoing the change by hand does not bring the preset back; it
    // has to be selected again.
    if (s.quality_preset < 1 || s.quality_preset > 4)
        return;
    // Without a baseline there is nothing to compare with, so the present settings become it, and
    // changes count from the next call on.
    if (!m->quality_baseline_valid) {
        std::memcpy(&m->quality_baseline, &s, sizeof m->quality_baseline);
        m->quality_baseline_valid = 1;
        return;
    }
    // Remembers the origin before replacing it: with preset 3 and a changed antialiasing,
    // quality_base_preset becomes 3 and quality_preset 5. The reverse order would lose the 3.
    if (quality_fields_differ(s, m->quality_baseline)) {
        s.quality_base_preset = s.quality_preset;
        s.quality_preset = kQualityCustom;
    }
}

}  // extern "C"
