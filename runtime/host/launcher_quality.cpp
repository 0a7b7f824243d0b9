// Graphics presets between the launcher and the host: a preset written into the launcher's settings,
// a fresh detection, and the user's choice taken back into the host's video state after a visit.
#include "host/launcher_adapter.h"

#include "host/host_state.h"
#include "host/session.h"
#include "host/video_settings.h"

#include <cstdio>

// Looks up a graphics preset by position, turns its runtime values into rows, and carries those
// rows between the launcher's record and the host's video globals. The other paths rely on
// quality_preset_for, which finds entries of this shared list by name. Positions run from 0 to 3
// here, while the launcher's calls count from 1 and use 0 for failure. Detection stores its
// decision in g_quality before the texts are published, and after a visit quality_take_launcher
// classifies the edit and may apply a whole preset.
std::vector<VelmoraV4::QualityPreset> g_quality_presets;

namespace {

void write_rows(const psxq::Rows& r, RecompLauncherCSettings& s)
{
    s.texture_filter = r.texture_filtering;
    s.fmv_filter = r.fmv_filter;
    s.antialiasing = r.antialiasing;
    s.dynamic_resolution = r.dynamic_resolution;
    s.dynamic_resolution_min = r.dynamic_resolution_min;
    s.render_thread = r.render_thread;
    s.present_thread = r.present_thread;
    s.frame_generation = r.frame_generation;
    s.geometry_correction = r.geometry_correction;
    s.perspective_textures = r.perspective_texturing;
    s.frame_interp = r.frame_interpolation;
    s.interp_fps = r.frame_interpolation_fps;
}

}  // namespace

const VelmoraV4::QualityPreset* quality_preset_for(int index)
{
    // The name may be null for an unknown index, so it is only used after the test below; only 0
    // to 3 can succeed.
    const char* name = psx_quality_name(index);
    if (!name || index < 0 || index > 3)
        return nullptr;
    // Matching by name makes the order of the list irrelevant. The result points into the vector,
    // so it must not be kept across a change to the list.
    for (const VelmoraV4::QualityPreset& p : g_quality_presets)
        if (p.name == name)
            return &p;
    return nullptr;
}

bool quality_preset_rows(int index, psxq::Rows* out)
{
    // The dynamic resolution overrides go along as pairs of "is set" and "value": a negative
    // g_video_dynres_env means not set, 0 forces off and a positive value forces on. For the
    // minimum, 0 means not set.
    const VelmoraV4::QualityPreset* p = quality_preset_for(index);
    if (!p || !out)
        return false;
    *out = psxq::rows_from_runtime(p->runtime, g_video_dynres_env >= 0, g_video_dynres_env > 0,
                                   g_video_dynres_min_env != 0, g_video_dynres_min_env);
    return true;
}

extern "C" int quality_launcher_apply(int preset, RecompLauncherCSettings* settings)
{
    // The launcher counts from 1, so 3 looks up index 2, and 0 becomes -1, which the lookup
    // rejects.
    const VelmoraV4::QualityPreset* p = quality_preset_for(preset - 1);
    psxq::Rows rows;
    if (!p || !settings || !quality_preset_rows(preset - 1, &rows))
        return 0;
    write_rows(rows, *settings);
    const VelmoraV4::RuntimeConfig& rc = p->runtime;
    // A preset with an internal resolution of 0 defines only a scale, so the launcher is given the
    // line count derived from it.
    settings->internal_resolution = rc.internal_resolution != 0 ? rc.internal_resolution
                                                                 : ir_lines_from_scale(rc.supersampling);
    settings->supersampling = rc.supersampling;
    return g_quality_display_h;
}

extern "C" int quality_launcher_redetect(void)
{
    PsxHostInfo host{};
    psx_quality_probe_host(&host);
    const VelmoraV4::UserSettings defaults{};
    // Default settings stand in for the user's own, so saved choices do not enter the decision
    // through this argument.
    const psxq::Decision d = psxq::decide(g_quality_offered, defaults, host, nullptr, true, quality_gl_probe, false);
    // An undecided result leaves the previous detection in g_quality untouched.
    if (d.preset < 0 || d.preset > 3)
        return 0;
    g_quality.detected = d.preset;
    g_quality.detected_now = true;
    g_quality.fingerprint = d.fingerprint;
    g_quality.summary = d.summary;
    g_quality.classification = d.classification;
    quality_launcher_publish_texts();
    return d.preset + 1;
}

void quality_apply_preset_to_host(const VelmoraV4::QualityPreset& preset)
{
    const VelmoraV4::RuntimeConfig& rc = preset.runtime;
    g_video_internal_res = rc.internal_resolution;
    g_video_scale = rc.supersampling;
    g_video_aa = rc.antialiasing ? 1 : 0;
    g_video_texfilter = rc.texture_filtering;
    g_video_fmv_filter = rc.fmv_filter;
    g_video_geometry_correction = rc.geometry_correction ? 1 : 0;
    g_video_perspective_texturing = rc.perspective_texturing ? 1 : 0;
    // These two PGXP values are not part of the rows or the launcher snapshot, so after a visit
    // they reach the host only through this function.
    g_video_pgxp_cpu_mode = rc.pgxp_cpu_mode ? 1 : 0;
    g_video_pgxp_depth_buffer = rc.pgxp_depth_buffer ? 1 : 0;
    g_video_dynres = rc.dynamic_resolution ? 1 : 0;
    g_video_dynres_min = rc.dynamic_resolution_min;
    g_render_thread = rc.render_thread ? 1 : 0;
    g_present_thread = rc.present_thread ? 1 : 0;
    g_frame_generation = rc.frame_generation ? 1 : 0;
    g_frame_interpolation = rc.frame_interpolation ? 1 : 0;
    g_frame_interpolation_fps = rc.frame_interpolation_fps;
}

void quality_take_launcher(const RecompLauncherCSettings* settings, VelmoraV4::UserSettings*, bool apply)
{
    if (!g_quality_offered || !settings)
        return;
    const auto preset_rows = [](int index, psxq::Rows& rows) { return quality_preset_rows(index, &rows); };
    const psxq::LauncherClassification c =
        psxq::classify_launcher(settings->quality_preset, settings->quality_base_preset, psxq::rows_from_launcher(*settings),
                                g_quality.preset, g_quality.base, g_quality_keys, preset_rows);
    // A visit without an edit keeps the kind of edit recorded earlier.
    if (c.edit != psxq::kNoEdit)
        g_quality_edit = c.edit;
    if (c.edit == psxq::kPresetChosen) {
        // The pick is recorded even when apply is false; only the host's video state waits for
        // apply.
        g_quality_picked = c.preset;
        const VelmoraV4::QualityPreset* p = quality_preset_for(c.preset);
        if (apply && p) {
            quality_apply_preset_to_host(*p);
            if (settings->quality_preset != 5)
                std::printf("velmora: graphics preset %s\n", p->name.c_str());
        }
        return;
    }
    if (c.edit == psxq::kCustomEdit && c.has_base) {
        g_quality.base = c.base;
        // The new base is written whole, which overwrites individual values. The caller must copy
        // the user's own edits over it afterwards, as adopt does from the snapshot.
        if (apply && c.base_changed)
            if (const VelmoraV4::QualityPreset* p = quality_preset_for(c.base))
                quality_apply_preset_to_host(*p);
    }
}
