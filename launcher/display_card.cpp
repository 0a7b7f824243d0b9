// The display card of the settings page: the graphics preset and one labelled row per picture option
// the host offers. Hosts with any of the large options get the full layout, the others a compact one.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/file_pick.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/shader_presets.h"

namespace {

// In these tables the first value is what the settings store and the second is what is shown. The
// rows pass the entry counts as plain numbers (6, 3 and 5), so adding an entry means changing the
// matching call as well.
const SettingsChoice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const SettingsChoice kRunAheadChoices[] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

const char* const kVsyncCheckTip =
    "On: the swap waits for the panel \u2014 no tearing.\nOff: swap immediately \u2014 lowest display latency, may "
    "tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";
const char* const kVsyncComboTip =
    "On: the swap waits for the panel \u2014 no tearing.\nOff: swap immediately \u2014 lowest display latency, may "
    "tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\nThe runtime "
    "still paces frames to the console's own rate either way, so Off does not run the game fast.";
const char* const kRunAheadTip =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\ncosts "
    "one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere a peer's "
    "input cannot be predicted.";

// Reads the theme's colours as an array that starts at bg, so index is a position among the colour
// members. Reordering them, or putting something else between them, changes what 12 (labels) and
// 14 (the experimental mark) select.
ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Refers to the item submitted last, so it must directly follow the control it explains. The "%s"
// keeps percent signs in the text from being read as a format.
void tip(const char* text)
{
    if (launcher_imgui::item_hovered_for())
        ImGui::SetTooltip("%s", text);
}

// ImGui reports a disabled item as not hovered unless this flag is given; with it, a greyed-out
// control can still explain itself.
void tip_disabled(const char* text)
{
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", text);
}

// The row rule: the label in the label colour, the control pushed right to the larger of the label
// gap and the room left beside it.
void label(const char* text, const LauncherTheme* t, float control_width)
{
    // Moves the text down to the baseline of the framed control that shares its line.
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text(text));
    ImGui::SameLine();
    const float avail = ImGui::GetContentRegionAvail().x;
    // With 400 pixels left and a 150 pixel control the cursor moves by 250, which ends the control
    // at the right edge. With 160 left and a gap of 24 it moves by 24, so the control keeps clear
    // of the label even if it then overruns the edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(t->space_l, avail - control_width));
}

// A row whose button shows the current value; returns true in the frame it is clicked, and the
// caller then changes the setting.
bool button_row(const char* text, const LauncherTheme* t, const char* value, float width, const char* scope = nullptr)
{
    label(text, t, width);
    if (scope)
        ImGui::PushID(scope);
    // ImGui derives a button's identity from its caption, and here the caption is a value that
    // several rows may share, such as "Off". Pushing the row text, and the scope if given, keeps
    // those buttons apart.
    ImGui::PushID(text);
    const bool clicked = ImGui::Button(value ? value : "", ImVec2(width, 30.0f));
    ImGui::PopID();
    if (scope)
        ImGui::PopID();
    return clicked;
}

// Returns true on a click and changes nothing itself: on is a copy, so the box flips for this
// frame only unless the caller stores the new state. Passing a width places the box at the left
// edge of controls that wide.
bool check_row(const char* text, const LauncherTheme* t, const char* id, bool on, float control_width = 0.0f)
{
    // A checkbox is a square as high as a frame, so that height is also its default width.
    label(text, t, control_width > 0.0f ? control_width : ImGui::GetFrameHeight());
    return ImGui::Checkbox(id, &on);
}

void scale_row(LauncherModel* m, const LauncherTheme* t)
{
    // Stored scales below 2, zero and negative ones included, are shown as "1x". The setter is
    // called whenever the row is drawn, so such a value is handed back to it as 1.
    const int shown = m->settings.scale < 2 ? 1 : m->settings.scale;
    launcher_model_set_scale(m, settings_combo_row("Window scale", t, "##window_scale", kScaleChoices, 6, shown));
}

void fullscreen_row(LauncherModel* m, const LauncherTheme* t)
{
    const int v = settings_combo_row("Fullscreen", t, "##fullscreen", kFullscreenChoices, 3, m->settings.fullscreen);
    // settings_combo_row returns the stored value when nothing is picked, so one outside the table
    // would come back here; the test keeps it from the setter.
    if (v >= 0 && v <= 2)
        launcher_model_set_fullscreen(m, v);
}

void run_ahead_row(LauncherModel* m, const LauncherTheme* t)
{
    // The setter runs in each frame the row is drawn, mostly with the value already stored.
    launcher_model_set_run_ahead(m, settings_combo_row("Run-ahead", t, "##run_ahead", kRunAheadChoices, 5,
                                                       m->settings.run_ahead));
    tip(kRunAheadTip);
}

// Draws nothing when the host has no layouts. The row is part of the condition, so the order of
// the two tests matters.
void layout_row(LauncherModel* m, const LauncherTheme* t)
{
    if (m->display_layout_count > 0 &&
        button_row("Screen layout", t, launcher_model_display_layout_label(m), 180.0f, "screen_layout"))
        launcher_model_cycle_display_layout(m);
}

void quality_block(LauncherModel* m, const LauncherTheme* t)
{
    if (!launcher_model_quality_offered(m))
        return;
    // Runs before the preset is read below, so the row shows the state after this call.
    launcher_model_quality_track(m);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Graphics preset"));
    ImGui::SameLine();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Reserves room for the combo (110), the gap and the button (92). With 500 pixels left and a
    // gap of 8 the cursor moves by 290, and the button ends at the right edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(t->space_l, ImGui::GetContentRegionAvail().x - spacing - 110.0f - 92.0f));
    ImGui::SetNextItemWidth(110.0f);
    const int preset = m->settings.quality_preset;
    // 0 stands for a preset not chosen yet.
    const char* preview = preset == 0 ? "Detected" : launcher_model_quality_label(preset);
    if (ImGui::BeginCombo("##quality_preset", preview ? preview : "")) {
        for (int n = 1; n <= 4; ++n) {
            // Bit n - 1 of the mask belongs to preset n: a mask of 5, binary 101, offers presets 1
            // and 3.
            if (!(m->quality_mask & (1u << (n - 1))))
                continue;
            char item[64];
            const char* name = launcher_model_quality_label(n);
            std::snprintf(item, sizeof item, n == m->quality_detected ? "%s (detected)" : "%s", name ? name : "");
            if (ImGui::Selectable(item, n == preset))
                launcher_model_quality_select(m, n);
        }
        // Custom cannot be picked; it comes from changing single options. It is listed while
        // current so that the open list still has a marked row.
        if (preset == 5)
            ImGui::Selectable("Custom", true, ImGuiSelectableFlags_Disabled);
        ImGui::EndCombo();
    }
    tip("Sets every graphics option below for your hardware.\nChange any of them and the preset becomes Custom;\nyour "
        "choices are then kept until you pick a preset again.\nDynamic resolution still steps down if a frame runs "
        "late.");
    ImGui::SameLine();
    // Without a callback for detection the button stays visible but greyed out.
    ImGui::BeginDisabled(!m->quality_redetect_fn);
    if (ImGui::Button("Re-detect", ImVec2(92.0f, 0.0f)))
        launcher_model_quality_redetect(m);
    ImGui::EndDisabled();
    // Follows EndDisabled, yet still refers to the button, which remains the last item.
    tip_disabled("Detect this computer again and apply the preset it suits.");
    // Ends the block early: without a summary, the line naming the base of a custom preset is left
    // out as well.
    if (!(m->quality_summary && m->quality_summary[0]))
        return;
    // A position of 0 wraps at the right edge of the content area. The matching pop is at the end
    // of the function, so a return added in between would leave the wrapping on for later widgets.
    ImGui::PushTextWrapPos(0.0f);
    const char* detected = m->quality_detected >= 1 && m->quality_detected <= 4
                               ? launcher_model_quality_label(m->quality_detected)
                               : nullptr;
    if (detected)
        ImGui::TextColored(colour(t, 12), "%s %s: %s", launcher_i18n_text("Detected"), detected, m->quality_summary);
    else
        ImGui::TextColored(colour(t, 12), "%s", m->quality_summary);
    const int base = m->settings.quality_base_preset;
    // The base is shown only while the preset is custom and the stored number is one of the four
    // real presets.
    if (preset == 5 && base >= 1 && base <= 4)
        ImGui::TextColored(colour(t, 12), "%s %s", launcher_i18n_text("Custom, based on"),
                           launcher_model_quality_label(base));
    ImGui::PopTextWrapPos();
}

// The layout for hosts that offer none of the options listed in draw_display_controls. The order
// of the calls is the order on screen, and most rows appear only if the host offers them.
void compact(LauncherModel* m, const LauncherTheme* t)
{
    scale_row(m, t);
    if (launcher_model_render_pipeline_offered(m)) {
        bool on = m->settings.render_thread != 0;
        // A true result means a click, so the opposite of the state just drawn is stored.
        if (check_row("Render thread", t, "##render_thread", on, 150.0f))
            m->settings.render_thread = !on;
        tip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter "
            "or glitches. Applies at next launch.");
        // Asked after the render thread row has stored its click, so the two dependent rows are
        // enabled or greyed out in the same frame. Greying them leaves their stored values alone.
        const bool children = launcher_model_render_pipeline_children_enabled(m) != 0;
        ImGui::BeginDisabled(!children);
        on = m->settings.present_thread != 0;
        if (check_row("Present thread", t, "##present_thread", on, 150.0f))
            m->settings.present_thread = !on;
        ImGui::EndDisabled();
        tip_disabled("Shows finished frames from another thread so waiting for the display never stalls drawing.\n"
                     "Needs Render thread. Applies at next launch.");
        ImGui::BeginDisabled(!children);
        on = m->settings.frame_generation != 0;
        if (check_row("Smooth motion", t, "##frame_generation", on, 150.0f))
            m->settings.frame_generation = !on;
        ImGui::EndDisabled();
        tip_disabled("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up "
                     "to one frame of delay. Needs Render thread. Applies at next launch.");
    }
    fullscreen_row(m, t);
    layout_row(m, t);
    draw_aspect_row(m, t);
    // The offer is tested before the row is drawn: && then skips the drawing, and a hidden option
    // takes no space. The other rows of this form rely on the same order.
    if (m->integer_scaling_offered && check_row("Integer scaling", t, "##intscale", m->settings.integer_scaling != 0))
        launcher_model_toggle_integer_scale(m);
    // A host with the multi-step scaling filter gets that row in place of the plain linear
    // checkbox; the two are not shown together.
    if (m->scaling_filter_offered) {
        if (button_row("Scaling filter", t, launcher_model_scaling_filter_label(m), 180.0f))
            launcher_model_cycle_scaling_filter(m);
    } else if (check_row("Linear filtering", t, "##filter", m->settings.linear_filter != 0)) {
        launcher_model_toggle_filter(m);
    }
    if (m->affine_smoothing_offered &&
        check_row("Affine background smoothing", t, "##affine_filter", m->settings.affine_smoothing != 0))
        launcher_model_toggle_affine_filter(m);
    if (m->frame_blend_offered && check_row("Frame blending", t, "##frame_blend", m->settings.frame_blend != 0))
        launcher_model_toggle_frame_blend(m);
    if (m->run_ahead_offered)
        run_ahead_row(m, t);
    if (m->vsync_offered) {
        // 2 is the stored value for off, so the box is ticked for any other value, adaptive (3)
        // included.
        if (check_row("VSync", t, "##vsync", m->settings.vsync != 2))
            launcher_model_toggle_vsync(m);
        tip(kVsyncCheckTip);
    }
    draw_shader_row(m, *t, 0.0f);
    if (m->hd_pack_offered) {
        bool on = m->settings.hd_pack != 0;
        if (ImGui::Checkbox(launcher_i18n_text("HD texture pack"), &on))
            launcher_model_toggle_hdpack(m);
        ImGui::SameLine(0.0f, 14.0f);
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const char* dir = m->settings.hd_pack_dir[0] ? m->settings.hd_pack_dir : "(not set)";
        // The path may use what the button (78) and the gap leave, but at least 50 pixels: 400
        // free with a gap of 8 gives 314, while 100 free would give 14 and is raised to 50.
        const std::string cut =
            launcher_elide_left(dir, std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - spacing));
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour(t, 12), "%s", cut.c_str());
        ImGui::SameLine();
        // Placed from the window's right edge and not from the text, so the button stays put
        // whatever the length of the path.
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 78.0f);
        if (ImGui::Button("Browse", ImVec2(78.0f, 30.0f)))
            ui_pick_folder(m, "Select HD pack folder (contains hires.txt)", [m](const char* path) {
                // A null, empty or too long result leaves the current folder in place; the strict
                // comparison reserves the byte for the terminator. The lambda holds the bare model
                // pointer, so the model must still exist when the picker answers.
                if (path && path[0] && std::strlen(path) < sizeof m->settings.hd_pack_dir)
                    launcher_model_set_hdpack_dir(m, path);
            });
    }
}

// The last non-empty component of a folder path.
std::string last_component(const char* dir)
{
    std::string s = dir;
    // Trailing separators go first, so "/packs/hires/" gives "hires" and not an empty name. A path
    // made of separators alone gives an empty string.
    while (!s.empty() && (s.back() == '/' || s.back() == '\\'))
        s.pop_back();
    const size_t at = s.find_last_of("/\\");
    return at == std::string::npos ? s : s.substr(at + 1);
}

// The layout for hosts with at least one of the larger options. As ImGui redraws it each frame,
// showing or hiding a dependent row takes no more than testing the setting it depends on.
void full(LauncherModel* m, const LauncherTheme* t)
{
    // A reference, not a copy: a change made by one row is seen by the rows below it in the same
    // frame.
    RecompLauncherCSettings& s = m->settings;
    // A host that offers window sizes gets that row instead of the scale factors.
    if (m->window_size_offered) {
        if (button_row("Window size", t, launcher_model_window_size_label(m), 150.0f))
            launcher_model_cycle_window_size(m);
    } else {
        scale_row(m, t);
    }
    if (m->integer_scaling_offered && check_row("Integer scaling", t, "##intscale", s.integer_scaling != 0))
        launcher_model_toggle_integer_scale(m);
    if (launcher_model_renderer_offered(m)) {
        label("Renderer", t, 150.0f);
        ImGui::SetNextItemWidth(150.0f);
        const char* current = launcher_model_renderer_label(m);
        if (ImGui::BeginCombo("##renderer", current ? current : "")) {
            for (int i = 0; i < launcher_model_renderer_count(m); ++i) {
                const char* name = launcher_model_renderer_label_at(m, i);
                // Entries without a name are skipped, yet the others keep their own index, which
                // is the one stored.
                if (name && name[0] && ImGui::Selectable(name, i == s.renderer_index))
                    launcher_model_set_renderer(m, i);
            }
            ImGui::EndCombo();
        }
        tip(current ? current : "");
        const char* note = launcher_model_renderer_note(m);
        if (note && note[0])
            ImGui::TextColored(colour(t, 12), "%s", note);
    }
    // Internal resolution takes the place of supersampling: the older row is drawn only if this
    // one is not offered.
    const bool ir_row = launcher_model_internal_resolution_offered(m) != 0;
    if (ir_row) {
        label("Internal resolution", t, 150.0f);
        ImGui::SetNextItemWidth(150.0f);
        const char* current = launcher_model_internal_resolution_label(m);
        if (ImGui::BeginCombo("##internal_resolution", current ? current : "")) {
            const int selected = launcher_model_internal_resolution_index(m);
            for (int i = 0; i < launcher_model_internal_resolution_count(m); ++i) {
                const char* name = launcher_model_internal_resolution_label_at(m, i);
                if (name && name[0] && ImGui::Selectable(name, i == selected))
                    launcher_model_set_internal_resolution(m, i);
            }
            ImGui::EndCombo();
        }
        tip("Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
            "uses your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view only; other "
            "players are unaffected.");
        const char* note = launcher_model_internal_resolution_note(m);
        if (note && note[0]) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(colour(t, 12), "%s", note);
            ImGui::PopTextWrapPos();
        }
    } else if (m->ir_offered) {
        if (button_row("Supersampling", t, launcher_model_supersampling_label(m), 150.0f, "supersampling"))
            launcher_model_cycle_supersampling(m);
        tip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality "
            "via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
    }
    // Beyond the offer, the row needs renderer 1 and an internal resolution setting other than 1.
    // Both are read after their rows above, so a change there shows or hides this one at once; the
    // stored settings are kept while it is hidden.
    if (m->dynamic_resolution_offered && s.renderer_index == 1 && s.internal_resolution != 1) {
        const bool on = s.dynamic_resolution != 0;
        if (check_row("Dynamic resolution", t, "##dynamic_resolution", on, 150.0f))
            s.dynamic_resolution = !on;
        tip("Steps down when the game misses frame budgets, then returns to full resolution when there is room.");
        if (s.dynamic_resolution) {
            const int v = s.dynamic_resolution_min;
            // A stored value outside the list is shown as "720p" but not rewritten.
            const char* preview = v == 1 ? "Native" : v == 1080 ? "1080p" : v == 1440 ? "1440p" : "720p";
            label("Lowest resolution", t, 150.0f);
            ImGui::SetNextItemWidth(150.0f);
            if (ImGui::BeginCombo("##dynamic_resolution_min", preview)) {
                const SettingsChoice items[] = {{1, "Native"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"}};
                for (const SettingsChoice& c : items)
                    if (ImGui::Selectable(c.label, std::strcmp(c.label, preview) == 0))
                        s.dynamic_resolution_min = c.value;
                ImGui::EndCombo();
            }
        }
    }
    fullscreen_row(m, t);
    layout_row(m, t);
    draw_aspect_row(m, t);
    // One filter row at most is drawn, the most specific the host offers: scaling filter, then
    // texture filtering, then the plain linear checkbox.
    if (m->scaling_filter_offered) {
        if (button_row("Scaling filter", t, launcher_model_scaling_filter_label(m), 150.0f))
            launcher_model_cycle_scaling_filter(m);
    } else if (m->texture_filter_offered) {
        if (button_row("Texture filtering", t, launcher_model_texture_filter_label(m), 150.0f))
            launcher_model_toggle_texture_filter(m);
    } else if (check_row("Linear filtering", t, "##filter", s.linear_filter != 0)) {
        launcher_model_toggle_filter(m);
    }
    if (m->frame_blend_offered) {
        if (check_row("Frame blending", t, "##frame_blend", s.frame_blend != 0))
            launcher_model_toggle_frame_blend(m);
        tip("Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
            "explosions) as a CRT would; costs a\nlittle motion ghosting.");
    }
    if (m->antialiasing_offered && button_row("Antialiasing", t, launcher_model_aa_label(m), 150.0f, "antialiasing"))
        launcher_model_cycle_aa(m);
    if (m->fmv_filter_offered) {
        // With antialiasing offered and set to 0, the row shows "Nearest" greyed out. That is
        // display only; the stored video filter returns once antialiasing is on again.
        const bool hard = m->antialiasing_offered && s.antialiasing == 0;
        ImGui::BeginDisabled(hard);
        if (button_row("FMV filtering", t, hard ? "Nearest" : launcher_model_fmv_filter_label(m), 150.0f,
                       "fmv_filter"))
            launcher_model_cycle_fmv_filter(m);
        ImGui::EndDisabled();
        // Added only in the greyed-out state, where it gives the reason.
        if (hard)
            tip_disabled("Antialiasing is off, so video is presented with hard pixels.");
    }
    if (m->affine_smoothing_offered &&
        check_row("Affine background smoothing", t, "##affine_filter", s.affine_smoothing != 0))
        launcher_model_toggle_affine_filter(m);
    draw_shader_row(m, *t, 0.0f);
    if (m->perspective_textures_offered) {
        if (check_row("Perspective textures", t, "##persptex", s.perspective_textures != 0))
            launcher_model_toggle_perspective_texturing(m);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", "Interpolates textures with perspective, which stops large floors and walls from "
                                    "warping as the camera moves.\n\nApplied only to polygons the runtime can prove "
                                    "came from the 3D pipeline, so 2D art and menus are left alone.");
    }
    if (m->screen_model_offered && button_row("Screen model", t, launcher_model_screen_kind_label(m), 220.0f))
        launcher_model_cycle_screen_kind(m);
    if (m->scanlines_offered) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Scanlines"));
        // This row and the strength below keep the control right after the label instead of
        // pushing it to the right edge as label does.
        ImGui::SameLine(0.0f, t->space_l);
        bool on = s.scanlines != 0;
        if (ImGui::Checkbox("##scanlines", &on))
            launcher_model_toggle_scanlines(m);
        tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
            "cleanest when the\nwindow is at least twice the console's line count tall.");
        // Tested after the toggle has run, so the slider appears or vanishes with the click.
        if (s.scanlines) {
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Scanline strength"));
            ImGui::SameLine(0.0f, t->space_l);
            ImGui::PushID("scanline_strength");
            // The slider edits a local copy, and the setter runs only when it reports a change;
            // drawing alone leaves the stored strength untouched.
            int pct = launcher_model_scanline_strength_pct(m);
            if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(m, pct);
            ImGui::PopID();
        }
    }
    // Hidden for renderer 0; the stored choice is kept and counts again when another renderer is
    // picked.
    if (m->interp_offered && s.renderer_index != 0) {
        if (check_row("Frame interpolation", t, "##fi", s.frame_interp != 0))
            launcher_model_toggle_frame_interp(m);
        // The target matters only while interpolation is on, so its row depends on the setting the
        // toggle above may just have changed.
        if (s.frame_interp && button_row("Presentation target", t, launcher_model_interp_fps_label(m), 150.0f))
            launcher_model_cycle_interp_fps(m);
    }
    if (m->vsync_offered) {
        label("VSync", t, 150.0f);
        ImGui::SetNextItemWidth(150.0f);
        const char* current = launcher_model_vsync_label(m);
        if (ImGui::BeginCombo("##vsync_mode", current ? current : "")) {
            // Listed in reading order, not by value: off is stored as 2, on as 1 and adaptive as
            // 3. A stored value outside these marks no row.
            const SettingsChoice modes[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
            for (const SettingsChoice& c : modes)
                if (ImGui::Selectable(c.label, s.vsync == c.value))
                    launcher_model_set_vsync(m, c.value);
            ImGui::EndCombo();
        }
        tip(kVsyncComboTip);
    }
    if (m->skip_fmv_offered && check_row("Skip FMVs", t, "##skipfmv", s.skip_fmv != 0))
        launcher_model_toggle_skip_fmv(m);
    if (m->rewind_offered) {
        if (check_row("Rewind", t, "##rewind_enabled", s.rewind_enabled != 0))
            launcher_model_toggle_rewind_enabled(m);
        tip("Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored "
            "history.");
        // Depth and interval stay visible but greyed out while rewind is off. Begin and end must
        // stay paired around both rows, whatever is added between them.
        ImGui::BeginDisabled(!s.rewind_enabled);
        if (button_row("Rewind buffer", t, launcher_model_rewind_depth_label(m), 150.0f))
            launcher_model_cycle_rewind_depth(m);
        tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
            "memory.\nTakes effect on the next launch.");
        if (button_row("Rewind interval", t, launcher_model_rewind_interval_label(m), 150.0f))
            launcher_model_cycle_rewind_interval(m);
        tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control when "
            "choosing a moment.\nTakes effect on the next launch.");
        ImGui::EndDisabled();
    }
    if (m->run_ahead_offered)
        run_ahead_row(m, t);
    if (m->hd_pack_offered) {
        bool on = s.hd_pack != 0;
        if (ImGui::Checkbox(launcher_i18n_text("HD textures"), &on))
            launcher_model_toggle_hdpack(m);
        ImGui::SameLine(0.0f, 14.0f);
        // Shows the folder's own name to save room, cut from the left if it is still too long;
        // hovering gives the full path.
        const std::string name = s.hd_pack_dir[0] ? last_component(s.hd_pack_dir) : "(none selected)";
        ImGui::TextColored(colour(t, 12), "%s",
                           launcher_elide_left(name.c_str(), ImGui::GetContentRegionAvail().x).c_str());
        if (s.hd_pack_dir[0] && ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", s.hd_pack_dir);
    }
}

}  // namespace

// Draws a labelled drop-down and returns the picked value, or current in the frames without a
// pick. It stores nothing, so the caller decides what to do with the result; passing it straight
// to a setter means calling that setter in each frame.
int settings_combo_row(const char* text, const LauncherTheme* theme, const char* id, const SettingsChoice* choices,
                       int count, int current)
{
    // Stays empty if current is not among the choices, so an unknown stored value shows a blank
    // box and is still returned unchanged.
    const char* preview = "";
    for (int i = 0; choices && i < count; ++i)
        if (choices[i].value == current) {
            preview = choices[i].label;
            break;
        }
    label(text, theme, 150.0f);
    ImGui::SetNextItemWidth(150.0f);
    int result = current;
    if (ImGui::BeginCombo(id, preview)) {
        for (int i = 0; choices && i < count; ++i)
            if (ImGui::Selectable(choices[i].label, choices[i].value == current))
                result = choices[i].value;
        ImGui::EndCombo();
    }
    return result;
}

// Tells whether the card holds any of the listed optional rows. It is broader than the layout test
// in draw_display_controls: with vsync alone it returns 1, although that host gets the compact
// layout. A new optional row that should count has to be added to this list.
extern "C" int video_card_grows(const LauncherModel* m)
{
    if (!m)
        return 0;
    return m->window_size_offered || launcher_model_renderer_offered(m) || m->ir_offered || m->antialiasing_offered ||
           m->texture_filter_offered || m->screen_model_offered || m->scanlines_offered || m->fmv_filter_offered ||
           m->interp_offered || m->skip_fmv_offered || m->perspective_textures_offered || m->rewind_offered ||
           (m->aspect_labels && m->aspect_count > 0) || m->aspect_mask || m->shader_presets_offered ||
           m->scaling_filter_offered || m->affine_smoothing_offered || m->frame_blend_offered || m->vsync_offered ||
           m->run_ahead_offered || m->display_layout_count > 0 || m->integer_scaling_offered || m->hd_pack_offered;
}

extern "C" void draw_aspect_row(LauncherModel* m, const LauncherTheme* t)
{
    // The row is drawn if the host gives either a list of aspect names or a mask; with neither
    // there is nothing to cycle through.
    if (!m || !((m->aspect_labels && m->aspect_count > 0) || m->aspect_mask))
        return;
    const char* mark = launcher_i18n_text("EXPERIMENTAL");
    // The mark and its gap of 8 count as part of the control, so both stay inside the right edge:
    // a mark 100 pixels wide makes 288.
    const float width = m->aspect_flag ? 180.0f + 8.0f + ImGui::CalcTextSize(mark).x : 180.0f;
    const char* override_label = m->aspect_texts[0];
    const char* tooltip = m->aspect_texts[1];
    // Repeats the placing done by label, because the host's own text is printed as given, without
    // the translation that label applies.
    if (override_label && override_label[0]) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour(t, 12), "%s", override_label);
        ImGui::SameLine();
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(t->space_l, ImGui::GetContentRegionAvail().x - width));
    } else {
        label("Aspect ratio", t, width);
    }
    // The button's caption is the current aspect, so the pushed name gives it an identity that
    // does not change when the value does.
    ImGui::PushID("aspect_ratio");
    const char* current = launcher_model_aspect_label(m);
    if (ImGui::Button(current ? current : "", ImVec2(180.0f, 30.0f)))
        launcher_model_cycle_aspect(m);
    ImGui::PopID();
    if (m->aspect_flag) {
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour(t, 14), "%s", mark);
    }
    if (tooltip && tooltip[0] && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tooltip);
}

// Draws the whole card: heading, preset block, then one of two layouts. The preset block comes
// first, so a preset picked there is already in the settings when the rows below are drawn.
extern "C" void draw_display_controls(LauncherModel* m, const LauncherTheme* t)
{
    if (!m || !t)
        return;
    eyebrow_tracked(launcher_i18n_text("DISPLAY"), t);
    quality_block(m, t);
    // These options have their rows in full alone. An option added only to full must also be
    // listed here, or a host that offers nothing else from the list gets the compact layout and
    // does not see it. The render thread rows are the reverse case, drawn by compact alone.
    const bool large = m->window_size_offered || launcher_model_renderer_offered(m) || m->ir_offered ||
                       m->antialiasing_offered || m->texture_filter_offered || m->screen_model_offered ||
                       m->scanlines_offered || m->fmv_filter_offered || m->interp_offered || m->skip_fmv_offered ||
                       m->perspective_textures_offered || m->rewind_offered;
    if (large)
        full(m, t);
    else
        compact(m, t);
}
