// The first-run setup wizard, its progress dialog and the disc-set frame. Every decision is the
// model's; this file lays the pages out, picks their texts and polls the worker job once per frame.
#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/runtime_ui.h"
#include "launcher/dashboard.h"
#include "launcher/file_pick.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"

namespace {

// Web addresses the pages link to; only http and https ever reach the desktop's opener.
constexpr const char* kToolchainRepoUrl = "https://github.com/AmbrelToolKit/Ambrel-Toolchains";
constexpr const char* kToolchainReleasesUrl = "https://github.com/AmbrelToolKit/Ambrel-Toolchains/releases";
constexpr const char* kDumperUrl = "https://github.com/superg/redumper";

// draw_setup_disc_frame passes this array with a literal count of 6, so adding or dropping a
// pattern means changing that number too.
constexpr const char* kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};

// The title doubles as the ImGui popup id: OpenPopup, IsPopupOpen and BeginPopupModal have to be
// given the same string or they refer to different popups.
constexpr const char* kWizardTitle = "First-run setup";
constexpr const char* kProgressTitle = "Setup progress";

// Falls back to the current theme g_th. That can be null as well, which is why colour() tests the
// result again.
const LauncherTheme* theme_or_current(const LauncherTheme* t) { return t ? t : g_th; }

// Turns a theme slot number into an ImGui colour. Slots count LauncherThemeColor entries starting
// at bg, so 0 is bg itself, and the field order in LauncherTheme decides what 7, 11, 12, 13 and 14
// look like on the pages. With no theme at all, the style's own text colour is used.
ImVec4 colour(const LauncherTheme* t, int index)
{
    t = theme_or_current(t);
    if (!t)
        return ImGui::GetStyleColorVec4(ImGuiCol_Text);
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Draws with TextUnformatted, so a percent sign in a path or job message appears as it is and is
// not read as a conversion. Null text draws as an empty item, which still counts as the last item
// for a following SameLine.
void text_in(const LauncherTheme* t, int index, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour(t, index));
    ImGui::TextUnformatted(text ? text : "");
    ImGui::PopStyleColor();
}

void wrapped_in(const LauncherTheme* t, int index, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour(t, index));
    // A wrap position of 0.0 means the right edge of the window's content area, so the text
    // follows the popup's width.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text ? text : "");
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void spacer(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

// Describes the item submitted just before it, so it has to be called straight after that item,
// ahead of SameLine or another widget. Disabled items don't report hovering unless when_disabled
// adds the flag. Null or empty text shows nothing, which lets callers pass an optional reason
// directly.
void tooltip_if_hovered(const char* text, bool when_disabled)
{
    if (text && text[0] && ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0))
        ImGui::SetTooltip("%s", text);
}

// Fills at most two %s slots and cuts the result at 1023 bytes. A template with one %s simply
// ignores b. The template is not always a literal at the call, so every candidate must use no
// conversion other than %s and take its strings in the order a, b; model text goes in as an
// argument, not as the template.
std::string format(const char* fmt, const char* a, const char* b = "")
{
    char out[1024];
    std::snprintf(out, sizeof out, fmt, a, b);
    return out;
}

// Draws a button that can be greyed out and reports a press only when enabled. The button remains
// the last item after EndDisabled, so a tooltip_if_hovered call right after it still refers to it.
bool button(const char* label, float w, float h, bool enabled = true)
{
    if (!enabled)
        ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, ImVec2(w, h));
    if (!enabled)
        ImGui::EndDisabled();
    return pressed && enabled;
}

void url_link(const LauncherTheme* t, const char* label, const char* url)
{
    const bool web = launcher_setup_link_allowed(url);
    // A refused address is handed on as null, while the tooltip below still shows the text of the
    // url that was given.
    launcher_imgui::link(label, web ? url : nullptr, ImGui::GetColorU32(colour(t, 13)));
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", url ? url : "");
}

// Null and empty both count as unset here, so the sentences built from these names never end up
// with a hole in them. The returned pointer may point into the model and is good only as long as
// that string is.
const char* noun(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }
const char* game(const LauncherModel* m) { return m->title && m->title[0] ? m->title : "this game"; }
bool disc_based(const LauncherModel* m) { return m->profile && m->profile->disc_based; }
// True when at least one of the two is set; bios_disc_page uses it to decide whether to draw the
// generate section.
bool host_generates(const LauncherModel* m) { return m->prepare_generate || m->prepare_disc; }

// Badge, then the path (elided from the left), on one line aligned to the frame padding.
void status_row(const LauncherTheme* t, bool ok, const char* value, const char* placeholder, float limit,
                bool value_colour_always)
{
    // Moves the text down by the frame padding so that it lines up with the button drawn after it
    // on the same line. Callers push their larger FramePadding first and pop it after that button,
    // so both use the same value.
    ImGui::AlignTextToFramePadding();
    text_in(t, ok ? 13 : 14, ok ? "OK" : "Needed");
    ImGui::SameLine();
    // The badge and the text are independent: ok picks the badge, value picks the text. A
    // placeholder gets the dimmer slot 12 unless value_colour_always asks for slot 11.
    const bool set = value && value[0];
    char out[220];
    elide_left(set ? value : placeholder, limit, out, sizeof out);
    text_in(t, set || value_colour_always ? 11 : 12, out);
}

// Drawn after the page's controls, so a message that a control wrote into job_text this frame,
// such as the result of "Find other discs", appears in the same frame.
void notes_and_errors(const LauncherModel* m, const LauncherTheme* t)
{
    if (m->job_text[0]) {
        spacer(8.0f);
        wrapped_in(t, 13, m->job_text);
    }
    if (m->job_error[0]) {
        spacer(6.0f);
        wrapped_in(t, 14, m->job_error);
    }
}

void quit_button(LauncherModel* m)
{
    // This only records the request in the model; the popup stays open here and the rest of the
    // frame is drawn as usual.
    if (button("Quit", 100.0f, 34.0f))
        m->action = 2;
}

// True when a toolchain is installed, a newer one was found and the user has not skipped it. Back
// on the next page resets the skip flag, so this view can come up again.
bool toolchain_update_view(const LauncherModel* m)
{
    return m->toolchain_ready == 1 && m->toolchain_update_found == 1 && m->toolchain_update_skipped == 0;
}

// Returns true when the page started a job this frame.
bool tools_page(LauncherModel* m, const LauncherTheme* t)
{
    // One page serves both the first install and the update. The choice is read once, so the texts
    // and buttons of a frame agree even when a click changes the model halfway through.
    const bool w = toolchain_update_view(m);
    text_in(t, 7, w ? "Toolchain update" : "Build tools");
    wrapped_in(t, 12,
               format(w ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                          "install for this session, or install from an offline zip."
                        : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                          "(cmake-clang-v1), or provide a matching zip for offline setup.",
                      game(m))
                   .c_str());
    spacer(12.0f);
    ImGui::TextUnformatted("1. Portable toolchain");
    wrapped_in(t, 12,
               "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
               "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
               "asset from the repo below).");
    // The version line appears as soon as either version is known, and a dash stands in for the
    // other one.
    if (w || m->toolchain_version[0] || m->toolchain_latest[0]) {
        spacer(4.0f);
        const std::string line = format("Installed: %s   Latest: %s", m->toolchain_version[0] ? m->toolchain_version : "—",
                                        m->toolchain_latest[0] ? m->toolchain_latest : "—");
        text_in(t, w ? 14 : 13, line.c_str());
    }
    spacer(4.0f);
    text_in(t, 12, "Source / manual download:");
    ImGui::SameLine();
    url_link(t, "AmbrelToolKit/Ambrel-Toolchains", kToolchainRepoUrl);
    spacer(6.0f);
    // ImGui wants a bool while the model keeps an int, so a local copy is edited and written back
    // only on the frame the box is toggled.
    bool auto_dl = m->toolchain_auto_download != 0;
    if (ImGui::Checkbox(w ? "Download toolchain update##tc" : "Download latest portable toolchain##tc", &auto_dl)) {
        m->toolchain_auto_download = auto_dl ? 1 : 0;
        // Ticking the box drops the old error. Unticking keeps it until a zip is picked, whose
        // callback clears it.
        if (auto_dl)
            m->job_error[0] = '\0';
    }
    if (!m->toolchain_auto_download) {
        spacer(8.0f);
        ImGui::TextUnformatted("Toolchain zip");
        wrapped_in(t, 12, "Select a cmake-clang-v1-*.zip from AmbrelToolKit/Ambrel-Toolchains releases.");
        url_link(t, "Open Ambrel-Toolchains releases", kToolchainReleasesUrl);
        spacer(4.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
        status_row(t, m->toolchain_zip_path[0] != '\0', m->toolchain_zip_path, "(none selected)", 320.0f, false);
        ImGui::SameLine();
        if (button("Browse zip…##tc", 128.0f, 32.0f)) {
            PickRequest r;
            r.mode = 0;
            r.title = "Select cmake-clang-v1 toolchain zip";
            r.patterns = {"*.zip"};
            r.filter_label = "Toolchain zip archives";
            r.default_path = m->toolchain_zip_path;
            // While builtin_picker_embedded() reports true, launcher_setup_page selects the
            // browser page, so the file list takes the place of this page inside the same popup.
            r.embedded = true;
            // The callback holds the bare model pointer and may run after this page has returned,
            // so the model has to outlive the request. An empty or null path leaves the earlier
            // choice untouched.
            r.on_pick = [m](const char* path) {
                if (!path || !path[0])
                    return;
                // A path is taken whole or not at all. The comparison is >= because a path exactly
                // as long as the buffer would leave no room for the terminator.
                if (std::strlen(path) >= sizeof m->toolchain_zip_path) {
                    std::fprintf(stderr, "[launcher] the chosen zip path is too long; not taken\n");
                    return;
                }
                lm_copy_text(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
                m->job_error[0] = '\0';
            };
            ui_pick(m, std::move(r));
        }
        ImGui::PopStyleVar();
    }
    notes_and_errors(m, t);
    spacer(14.0f);
    const bool can = launcher_model_can_advance_toolchain(m) != 0;
    bool started = false;
    if (button(w ? "Update##tc_next" : "Next##tc_next", 140.0f, 34.0f, can)) {
        launcher_model_start_ensure_toolchain(m);
        // The busy flag is read back because the start call may not have begun a job. When it did,
        // the caller closes the wizard popup and shows the progress dialog in this same frame.
        started = m->setup_job_busy != 0;
    }
    // Has to stay directly behind the button: once SameLine and the next button are submitted, the
    // hover test would refer to that button.
    if (!can)
        tooltip_if_hovered("Enable automatic download or select a toolchain zip", true);
    if (w) {
        ImGui::SameLine();
        if (button("Skip for now##tc_skip", 140.0f, 34.0f))
            launcher_model_skip_toolchain_update(m);
        tooltip_if_hovered("Keep the installed toolchain for this session.", false);
    }
    ImGui::SameLine();
    quit_button(m);
    return started;
}

const char* disc_family_note()
{
    return "This game needs a dump of its disc: a .cue sheet with its .bin tracks, a .chd compressed dump, or the "
           "official re-release image (.car) from the digital store edition. The number of tracks matters: "
           "multitrack discs usually come as Redump-style dumps. You can dump your own disc with redumper "
           "(https://github.com/superg/redumper). A single-track .bin or .iso cannot be turned into a multitrack "
           "dump.";
}

// Tells whether the chosen path ends in .bin or .img, and hands back the extension with its dot
// for the message. The last dot of the whole path is used, so "/a.b/game" yields ".b/game", which
// matches neither. ext is left untouched when there is no path or no dot, but is also set for
// other extensions.
bool track_image(const LauncherModel* m, std::string& ext)
{
    const char* dot = std::strrchr(m->rom_path, '.');
    if (!m->rom_path[0] || !dot)
        return false;
    ext = dot;
    return lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img");
}

// Lays out the BIOS, disc and generate sections followed by the row of final buttons, and returns
// true when a job was started this frame. Which sections appear depends on the model: the BIOS
// part needs bios_offered, the generate part needs a host that can generate and a build that is
// not merely being confirmed.
bool bios_disc_page(LauncherModel* m, const LauncherTheme* t)
{
    const int family = launcher_setup_family(m);
    const bool disc_words = family == kSetupFamilyDisc;
    const bool bios = m->bios_offered == 1;
    const bool confirm = launcher_model_setup_media_confirm_only(m) != 0;
    const bool regen = launcher_model_setup_needs_bios_regen(m) != 0;
    const bool gen = host_generates(m);

    const SetupHeader head = launcher_setup_header(m);
    text_in(t, 7, head.heading.c_str());
    wrapped_in(t, 12, head.note.c_str());
    spacer(10.0f);

    if (bios) {
        text_in(t, 7, family == kSetupFamilyGba ? "1. GBA BIOS (required)" : disc_words ? "1. BIOS (optional)" : "1. BIOS");
        wrapped_in(t, 12,
                   family == kSetupFamilyGba
                       ? "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df… — dumped from a Game Boy Advance). "
                         "Setup packages do not ship a redistributable GBA BIOS."
                   : disc_words ? "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                                : "Browse for a BIOS image required by this console.");
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
        // The badge follows bios_ok, not the presence of a path. For a disc system an empty path
        // is a valid choice and reads "OpenBIOS" instead of "(none selected)".
        status_row(t, m->bios_ok == 1, m->settings.bios_path, disc_words ? "OpenBIOS" : "(none selected)", 300.0f, false);
        ImGui::SameLine();
        if (button("Browse BIOS##setup", 120.0f, 32.0f))
            request_bios_picker(m,
                                family == kSetupFamilyGba ? "Select GBA BIOS (gba_bios.bin)"
                                : disc_words              ? "Select BIOS file (.bin)"
                                                          : "Select BIOS file",
                                true);
        if (disc_words) {
            ImGui::SameLine();
            // For disc systems an empty bios_path stands for OpenBIOS, so requesting "" switches
            // back to it, and the button is live only while some other BIOS is set.
            const bool custom = m->settings.bios_path[0] != '\0';
            if (button("Use OpenBIOS##setup", 128.0f, 32.0f, custom))
                launcher_model_request_bios_path(m, "");
            // The tooltip has to work on the greyed-out button as well, since that is when it
            // explains that OpenBIOS is already in use.
            tooltip_if_hovered(custom ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.", true);
        }
        ImGui::PopStyleVar();
        if (m->bios_status_text[0])
            wrapped_in(t, m->bios_mismatch || m->bios_needs_prepare ? 14 : 12, m->bios_status_text);
        spacer(12.0f);
    }

    // Section numbers shift with the BIOS section: with it the page runs 1 BIOS, 2 disc, 3
    // generate; without it 1 disc, 2 generate.
    const char* number = bios ? "2" : "1";
    const int discs = launcher_model_disc_count(m);
    // A count of 0 or 1 gets the single file row; from two discs on, draw_setup_disc_frame draws
    // one row per disc.
    if (discs < 2) {
        text_in(t, 7, format("%s. %s image", number, noun(m)).c_str());
        if (disc_words) {
            wrapped_in(t, 12, disc_family_note());
            url_link(t, "Open redumper", kDumperUrl);
        } else {
            wrapped_in(t, 12,
                       family == kSetupFamilyGba    ? "Select your verified Game Boy Advance ROM (.gba)."
                       : family == kSetupFamilySnes ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                    : "Select your game ROM file.");
        }
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
        // The path is shown only while rom_set holds. Otherwise null is passed and the placeholder
        // appears, in the normal value colour because the last argument is true.
        status_row(t, launcher_setup_disc_badge_ok(m), m->rom_set ? m->rom_path : nullptr, "(none selected)", 360.0f,
                   true);
        ImGui::SameLine();
        if (button(format("Browse %s##setup", noun(m)).c_str(), 128.0f, 32.0f)) {
            // Without patterns in the profile, the picker request goes out with null patterns, a
            // count of 0 and a null label.
            const char* const* patterns = nullptr;
            int count = 0;
            const char* label = nullptr;
            if (m->profile && m->profile->file_pattern_count > 0 && m->profile->file_patterns) {
                patterns = m->profile->file_patterns;
                count = m->profile->file_pattern_count;
                label = m->profile->file_kind_label;
            }
            const std::string title =
                format(disc_words ? "Select %s (.cue/.bin/.img/.iso/.car/.chd)" : "Select %s", noun(m));
            request_rom_picker(m, title.c_str(), patterns, count, label, true);
        }
        ImGui::PopStyleVar();
        if (disc_based(m))
            draw_verdict_block(m, theme_or_current(t), ImGui::GetContentRegionAvail().x);
        std::string ext;
        // This is advice only: it neither blocks the file nor changes what the buttons below
        // allow.
        if (disc_words && track_image(m, ext))
            wrapped_in(t, 14,
                       format("You picked a track image (%s). Prefer the matching .cue in the same folder so "
                              "multitrack discs are handled correctly.",
                              ext.c_str())
                           .c_str());
    } else {
        char heading[64];
        // Written with snprintf because format() takes strings only and the disc count is a
        // number.
        std::snprintf(heading, sizeof heading, "%s. Disc images (%d)", number, discs);
        text_in(t, 7, heading);
        draw_setup_disc_frame(m, t);
    }

    bool started = false;
    // Skipped when the build only needs its media confirmed, or when the host offers no way to
    // generate. The final button row relies on the exact opposite of this test to decide whether
    // it must offer the rebuild itself.
    if (!confirm && gen) {
        spacer(12.0f);
        const char* step = bios ? "3" : "2";
        if (m->generate_label && m->generate_label[0])
            text_in(t, 7, format("%s. %s", step, m->generate_label).c_str());
        else
            text_in(t, 7, format(disc_words ? "%s. Generate from disc" : "%s. Convert raw dump (optional)", step).c_str());
        if (m->setup_action_help && m->setup_action_help[0])
            wrapped_in(t, 12, m->setup_action_help);
        else
            wrapped_in(t, 12,
                       disc_words ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                                    "with the local SDK, then verifies digests against the game identity. Always point "
                                    "Generate at the .cue when one exists."
                                  : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                                    "here. Output is written next to the game.");
        const std::string label = launcher_setup_action_label(m);
        // There are two ways to start: with generate_offered the job runs on the file already
        // chosen above, so that file must be usable first. Otherwise the button is always enabled
        // and asks for a separate dump.
        if (m->generate_offered == 1) {
            const bool usable = launcher_model_setup_disc_usable(m) != 0;
            if (button(label.c_str(), 240.0f, 32.0f, usable)) {
                launcher_model_start_prepare_disc(m, m->rom_path);
                started = m->setup_job_busy != 0;
            }
            if (!usable)
                tooltip_if_hovered(format("Select a verified %s first", noun(m)).c_str(), true);
        } else if (button(label.c_str(), 240.0f, 32.0f)) {
            PickRequest r;
            r.mode = 0;
            r.embedded = true;
            if (disc_words) {
                r.title = "Select disc (.cue/.bin/.car)";
                r.patterns = {"*.cue", "*.bin", "*.car"};
                r.filter_label = "Disc image (.cue/.bin/.car)";
            } else {
                r.title = "Select raw disc dump to convert";
                r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
                r.filter_label = "Disc dump";
            }
            // A picked dump goes straight to the job and is not stored as the game's path here.
            // Cancelling, seen as a null or empty path, starts nothing.
            r.on_pick = [m](const char* path) {
                if (path && path[0])
                    launcher_model_start_prepare_disc(m, path);
            };
            ui_pick(m, std::move(r));
            // Catches a job begun while ui_pick was still running. If the pick comes on a later
            // frame, draw_setup_wizard_modal notices the busy flag by itself and switches to the
            // progress dialog.
            started = m->setup_job_busy != 0;
        }
    }

    notes_and_errors(m, t);
    spacer(14.0f);
    if (m->toolchain_offered == 1) {
        if (button("Back", 100.0f, 34.0f)) {
            // Going back also clears the skip flag, so a found update is offered again, and wipes
            // both messages so they don't show up on the tools page.
            m->setup_step = 0;
            m->toolchain_update_skipped = 0;
            m->job_error[0] = '\0';
            m->job_text[0] = '\0';
        }
        ImGui::SameLine();
    }
    bool finished = false;
    // A BIOS that needs a rebuild replaces the Continue button with a rebuild button, but only
    // when the generate section above was not drawn: "confirm || !gen" is the negation of that
    // section's condition. With the section visible, the user rebuilds from there.
    if (regen && (confirm || !gen)) {
        // Null means the rebuild may start. Any other value is the reason it may not, used both to
        // disable the button and as its tooltip.
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        const char* label =
            launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m) : "Generate & rebuild";
        if (button(label && label[0] ? label : "Generate & rebuild", 220.0f, 34.0f, blocker == nullptr)) {
            launcher_model_setup_start_bios_regen(m);
            // Keeps a start already recorded by the generate section; a plain assignment would be
            // able to lose it.
            started = started || m->setup_job_busy != 0;
        }
        tooltip_if_hovered(blocker, true);
        ImGui::SameLine();
        if (button("Use OpenBIOS", 130.0f, 34.0f))
            launcher_model_request_bios_path(m, "");
        tooltip_if_hovered("Play now with the bundled OpenBIOS (no rebuild).", false);
        ImGui::SameLine();
    } else if (!m->sources_missing) {
        const bool can = launcher_model_can_finish_setup(m) != 0;
        if (button(launcher_setup_finish_label(m).c_str(), 220.0f, 34.0f, can)) {
            launcher_model_finish_setup(m);
            finished = true;
        }
        if (!can)
            tooltip_if_hovered(launcher_setup_finish_tooltip(m).c_str(), true);
        ImGui::SameLine();
    } else if (launcher_model_can_finish_setup(m) && m->action != 3) {
        // With sources_missing set there is no Continue button. Setup finishes by itself on the
        // first frame the model allows it, unless action is already 3.
        launcher_model_finish_setup(m);
        finished = true;
    }
    quit_button(m);
    // Finishing may leave the wizard open, so the popup is closed only once the model has cleared
    // setup_wizard_open. This has to run inside the wizard popup, because CloseCurrentPopup acts
    // on the popup being drawn; the caller does the matching EndPopup.
    if (finished && !m->setup_wizard_open)
        ImGui::CloseCurrentPopup();
    return started;
}

// Closes the progress popup left open by a job that has ended.
void close_stale_progress()
{
    if (!ImGui::IsPopupOpen(kProgressTitle))
        return;
    // CloseCurrentPopup works only between Begin and End of the popup concerned, so the dialog is
    // begun once more just to be closed. EndPopup is due only when the begin call returned true.
    if (ImGui::BeginPopupModal(kProgressTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace

int launcher_setup_link_allowed(const char* url)
{
    return url && (std::strncmp(url, "https://", 8) == 0 || std::strncmp(url, "http://", 7) == 0) ? 1 : 0;
}

// Maps the profile's system_id to the family that picks wording and file kinds. A null model, a
// null profile, an empty id and an unknown id all end up as the generic family.
int launcher_setup_family(const LauncherModel* m)
{
    const char* name = m && m->profile ? m->profile->system_id : nullptr;
    if (!name || !name[0])
        return kSetupFamilyGeneric;
    for (const char* n : {"psx", "ps1", "playstation"})
        if (lps_streq_ci(name, n))
            return kSetupFamilyDisc;
    for (const char* n : {"gba", "gameboyadvance"})
        if (lps_streq_ci(name, n))
            return kSetupFamilyGba;
    for (const char* n : {"snes", "sfc", "supernintendo"})
        if (lps_streq_ci(name, n))
            return kSetupFamilySnes;
    return kSetupFamilyGeneric;
}

// Picks the page by priority: a running job outranks everything, then an open embedded picker,
// then the tools page, then the BIOS and disc page. A job shows its progress even when the wizard
// itself is closed. Null models and unavailable setup give no page.
int launcher_setup_page(const LauncherModel* m)
{
    if (!m || !m->setup_available || !(m->setup_wizard_open || m->setup_job_busy))
        return kSetupPageNone;
    if (m->setup_job_busy)
        return kSetupPageProgress;
    if (builtin_picker_embedded())
        return kSetupPageBrowser;
    // setup_step matters only when a toolchain is offered; without one the BIOS and disc page is
    // the first page even at step 0.
    return m->toolchain_offered == 1 && m->setup_step == 0 ? kSetupPageTools : kSetupPageBiosDisc;
}

// Three cases are tried in order: a BIOS that needs a rebuild, a finished build whose media must
// be confirmed, and ordinary first setup. The rebuild case comes first because both of the first
// two can hold at once, and the page then shows the rebuild buttons. The model must not be null.
SetupHeader launcher_setup_header(const LauncherModel* m)
{
    SetupHeader h;
    const int family = launcher_setup_family(m);
    const bool bios = m->bios_offered == 1;
    const bool confirm = launcher_model_setup_media_confirm_only(m) != 0;
    const bool regen = launcher_model_setup_needs_bios_regen(m) != 0;
    if (regen) {
        if (launcher_model_bios_prepare_available(m)) {
            const char* title = launcher_model_bios_prepare_title(m);
            const char* note = launcher_model_bios_prepare_note(m);
            // The model's texts may be null, and a std::string must not be built from a null
            // pointer.
            h.heading = title ? title : "";
            h.note = note ? note : "";
        } else {
            h.heading = "Rebuild required for this BIOS";
            h.note = format("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                            "rebuild to compile this one in (you need a disc image for that), or switch back to "
                            "OpenBIOS to play now.",
                            game(m));
        }
        return h;
    }
    if (confirm) {
        h.heading = format(bios ? "Confirm BIOS and %s" : "Confirm %s", noun(m));
        if (bios && family == kSetupFamilyDisc)
            h.note = format("This build is already generated. Select a BIOS file (or keep OpenBIOS) and a "
                            "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                            "picks were cleared from settings.",
                            game(m));
        else if (bios)
            h.note = format("This build is already ready. Confirm a BIOS image and a playable %s below — previous "
                            "picks were cleared from settings.",
                            noun(m));
        else
            h.note = format("This build is already ready. Confirm a playable %s below — the previous pick was "
                            "cleared from settings.",
                            noun(m));
        return h;
    }
    h.heading = "Setup required";
    const char* single = "%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                         "this dump).";
    // The single-file sentence is the fallback for combinations not listed below, for example a
    // disc or GBA system with no BIOS offered. The SNES wording is used whether or not a BIOS is
    // offered.
    const char* fmt = single;
    if (family == kSetupFamilyDisc && bios)
        fmt = "%s needs a %s to launch. You must legally own the dumps.";
    else if (family == kSetupFamilyGba && bios)
        fmt = "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you "
              "must legally own these dumps).";
    else if (family == kSetupFamilySnes)
        fmt = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
              "own this dump).";
    else if (family == kSetupFamilyGeneric && bios)
        fmt = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally own "
              "these dumps).";
    // Each template takes the game first and the media noun second. With neither set in the model,
    // the SNES one reads "this game needs a playable Super Nintendo ROM before you can launch."
    h.note = format(fmt, game(m), noun(m));
    return h;
}

// The host's own label wins, then the rebuild wording when a rebuild is both offered and possible,
// and last a default by family.
std::string launcher_setup_action_label(const LauncherModel* m)
{
    if (m->setup_action_label && m->setup_action_label[0])
        return m->setup_action_label;
    if (m->rebuild_offered && m->rebuild_game)
        return "Generate & rebuild…";
    return launcher_setup_family(m) == kSetupFamilyDisc ? "Prepare disc…" : "Convert raw dump…";
}

std::string launcher_setup_finish_label(const LauncherModel* m)
{
    if (!launcher_model_setup_media_confirm_only(m))
        return "Continue to launcher";
    // The label is cut at 63 bytes. "Confirm BIOS and " takes 17 of them, which leaves 46 for the
    // noun.
    char out[64];
    std::snprintf(out, sizeof out, m->bios_offered == 1 ? "Confirm BIOS and %s" : "Confirm %s", noun(m));
    return out;
}

// Returns the first reason that applies, starting with the most basic one, so the user is told the
// next thing to do. The page asks for it only while launcher_model_can_finish_setup says no; a
// condition known to the model but not listed here gives an empty string and therefore no tooltip.
std::string launcher_setup_finish_tooltip(const LauncherModel* m)
{
    if (!m->rom_path[0])
        return format("Select a %s first", noun(m));
    if (m->setup_job_busy)
        return "Wait for the current job to finish";
    if (m->bios_offered == 1 && m->bios_needs_prepare)
        return launcher_model_bios_prepare_available(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                        : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
    if (m->bios_offered == 1 && m->bios_ok != 1)
        return "BIOS check required";
    // Reached only with a path present, so this is the case of a file that was chosen but did not
    // become the set ROM.
    if (m->rom_set != 1)
        return format("The chosen %s cannot be opened; browse for it again", noun(m));
    // Applies to real sets only. With disc_count 3 and two discs ready, 2 < 3 holds and the user
    // is asked for the last one.
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
        return "Locate every disc of the set first";
    if (m->sources_missing && !m->setup_built)
        return format("Generate %s's sources first", game(m));
    // Verdicts 0 and 3 stop the launch with different wording; launcher_setup_disc_badge_ok treats
    // 1 and 2 as good.
    if (disc_based(m) && (m->disc_verdict.verdict == 0 || m->disc_verdict.verdict == 3))
        return m->disc_verdict.verdict == 0 ? format("This %s was not recognised; pick another", noun(m))
                                            : format("This %s was refused (see the checks above); pick another",
                                                     noun(m));
    // Only an exact 0 counts as a failed match; any other value passes on to the empty string.
    if (m->netplay_available && disc_based(m) && m->disc_verdict.netplay_match == 0)
        return "Disc mount / track layout not accepted";
    return "";
}

// A file must be usable, and for disc-based games its verdict must also be 1 or 2, before the row
// shows "OK". Other games carry no such verdict test, so being usable is enough.
bool launcher_setup_disc_badge_ok(const LauncherModel* m)
{
    if (!launcher_model_setup_disc_usable(m))
        return false;
    if (disc_based(m))
        return m->disc_verdict.verdict == 1 || m->disc_verdict.verdict == 2;
    return true;
}

// "WARNING" has to open the text, while the other two phrases may stand anywhere in it. Matching
// is case-sensitive, so "Warning: ..." alone does not count.
int launcher_setup_note_is_warning(const char* text)
{
    if (!text)
        return 0;
    return std::strncmp(text, "WARNING", 7) == 0 || std::strstr(text, "Do not close") || std::strstr(text, "DO NOT");
}

// Shortens a note until it fits the given height, ending it with an ellipsis. Measuring is left to
// the callback, so no ImGui call is made here. The search expects that longer text is never
// measured as lower than shorter text. The note is first copied into a 260-byte buffer, so at most
// 259 bytes are considered.
std::string launcher_setup_clamp_note(const char* text, float area_height,
                                      const std::function<float(const std::string&)>& height)
{
    char buf[260];
    lm_copy_text(buf, sizeof buf, text ? text : "");
    std::string note = buf;
    if (height(note) <= area_height)
        return note;
    static const std::string kEllipsis = "…";
    // Longest byte prefix that fits with the ellipsis, then back to the start of its character.
    size_t lo = 0, hi = note.size();
    // Binary search in which hi is always an upper bound and lo is 0 or a length that fitted. mid
    // is rounded up because with lo 4 and hi 5, rounding down would give 4 again and never end.
    // For 10 bytes of which 6 fit, mid goes 5, 8, 6, 7 and lo stops at 6.
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (height(note.substr(0, mid) + kEllipsis) <= area_height)
            lo = mid;
        else
            hi = mid - 1;
    }
    // UTF-8 continuation bytes have the form 10xxxxxx. If the first dropped byte is one, the cut
    // lies inside a character, so it moves back to that character's lead byte: a cut between C3
    // and A9 of "é" drops both. At lo == size() the index reads the string's terminator, which is
    // allowed.
    while (lo > 0 && (static_cast<unsigned char>(note[lo]) & 0xC0) == 0x80)
        --lo;
    // If not even one character fits, the result is the ellipsis alone, whatever its height.
    return note.substr(0, lo) + kEllipsis;
}

// Opens the progress dialog while a job is busy, redraws it each frame and closes it on the first
// call that finds the job ended. It has to be called outside any other popup, as
// draw_setup_wizard_modal does, so that the popup id is the same in each place that uses it.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* t)
{
    if (!m)
        return;
    if (m->setup_job_busy && !ImGui::IsPopupOpen(kProgressTitle))
        ImGui::OpenPopup(kProgressTitle);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Set every frame with a centred pivot, so the dialog stays in the middle when the main window
    // is resized or its own height changes.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Equal minimum and maximum fix the width at 480 while the height is free to follow the
    // content.
    ImGui::SetNextWindowSizeConstraints(ImVec2(480.0f, 0.0f), ImVec2(480.0f, FLT_MAX));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse;
    if (!ImGui::BeginPopupModal(kProgressTitle, nullptr, flags))
        return;
    if (!m->setup_job_busy) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char* heading = m->job_title[0]                                  ? m->job_title
                          : m->setup_action_label && m->setup_action_label[0] ? m->setup_action_label
                                                                              : "Setup";
    text_in(t, 7, heading);
    wrapped_in(t, 12, format("Please wait — %s is working. Do not close this window.", game(m)).c_str());
    spacer(14.0f);

    const char* note = m->job_text[0] ? m->job_text : "Working…";
    const float wrap = ImGui::GetContentRegionAvail().x;
    // Room for two lines of text plus one pixel; the note is shortened to fit this, using the same
    // wrap width it is drawn with.
    const float area = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    const std::string shown = launcher_setup_clamp_note(note, area, [wrap](const std::string& s) {
        return ImGui::CalcTextSize(s.data(), s.data() + s.size(), false, wrap).y;
    });
    const ImVec2 start = ImGui::GetCursorPos();
    // The warning test looks at the full note, so the colour stays right even when the telling
    // phrase was cut off by the ellipsis.
    wrapped_in(t, launcher_setup_note_is_warning(note) ? 14 : 7, shown.c_str());
    // The cursor goes to the end of the reserved area however many lines were drawn, so the bar
    // below does not jump when a note changes between one line and two. The empty Dummy then makes
    // ImGui count that position towards the window's size.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + area));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));

    spacer(8.0f);
    // A negative job_progress means there is no exact figure, and job_phase is shown instead: with
    // -1 and a phase of 0.3 the bar stands at 0.3.
    const float fraction = m->job_progress >= 0.0f ? m->job_progress : m->job_phase;
    // A width of -FLT_MIN stretches the bar to the right edge, and the empty overlay text
    // suppresses the percentage ImGui would otherwise print.
    ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 14.0f), "");
    if (m->job_error[0]) {
        spacer(8.0f);
        wrapped_in(t, 14, m->job_error);
    }
    ImGui::EndPopup();
}

// Draws the located count, one row per disc and the button that looks for the rest. bios_disc_page
// uses it for sets of two or more discs and prints job_text afterwards, which is how the search
// result written here reaches the user.
void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme* t)
{
    if (!m)
        return;
    const int count = launcher_model_disc_count(m);
    const int ready = launcher_model_discs_ready_count(m);
    ImGui::AlignTextToFramePadding();
    char line[64];
    std::snprintf(line, sizeof line, "%d of %d located", ready, count);
    text_in(t, ready >= count ? 13 : 14, line);
    ImGui::SameLine();
    text_in(t, 12, "- all discs are required.");
    ImGui::SameLine();
    text_in(t, 12, "(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
        ImGui::TextUnformatted(
            "This game needs a .cue + .bin dump of each disc, a .chd compressed dump, or the official re-release "
            "image (.car) from the digital store edition. A single-track .bin or .iso cannot be converted to "
            "multitrack. Redump-style dumps are the usual source; you can make your own with redumper "
            "(https://github.com/superg/redumper). Always point Generate at the .cue when one exists.");
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // Sized so that every row fits without scrolling. With 3 discs, a row height of 24 and a
    // padding of 8 this is 3 * 24 + 2 * 8 = 88.
    const float h = static_cast<float>(count) * ImGui::GetFrameHeightWithSpacing() + 2.0f * style.WindowPadding.y;
    if (ImGui::BeginChild("##setup_discs", ImVec2(0.0f, h), true, ImGuiWindowFlags_NoScrollbar)) {
        for (int i = 0; i < count; ++i) {
            // Each row has a button labelled "Browse"; the pushed index keeps their ImGui ids
            // apart.
            ImGui::PushID(i);
            ImGui::AlignTextToFramePadding();
            const char* label = launcher_model_disc_label(m, i);
            text_in(t, 11, label);
            ImGui::SameLine(72.0f);
            // Leaves 88 for the Browse button and 12 as a gap, so 500 of free width gives the path
            // 400.
            const float limit = ImGui::GetContentRegionAvail().x - 88.0f - 12.0f;
            char out[260];
            if (launcher_model_disc_ready(m, i)) {
                const char* path = launcher_model_disc_path(m, i);
                text_in(t, 11, elide_left(path ? path : "", limit, out, sizeof out));
                // The row may show a shortened path, so the tooltip carries the full one.
                tooltip_if_hovered(path, false);
            } else if (const char* want = launcher_model_disc_suggested_name(m, i); want && want[0]) {
                // With no file located yet, the expected file name is shown in the dim colour as a
                // hint of what to look for.
                text_in(t, 12, elide_left(want, limit, out, sizeof out));
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("Look for a file named:\n%s", want);
            } else {
                text_in(t, 12, "(not selected)");
            }
            ImGui::SameLine();
            const float avail = ImGui::GetContentRegionAvail().x;
            // Pushes the button to the right edge: with 100 left it moves by 12. When there is no
            // spare room it stays where it is.
            if (avail > 88.0f)
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() + avail - 88.0f);
            if (ImGui::Button("Browse", ImVec2(88.0f, 0.0f))) {
                char title[96];
                std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.img/.iso/.car/.chd)", label ? label : "");
                request_disc_slot_picker(m, i, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)",
                                         true);
            }
            ImGui::PopID();
        }
    }
    // EndChild is required even when BeginChild returned false, so it stands outside the if.
    ImGui::EndChild();
    // Searching needs at least one located disc to start from and at least one still to find; 1 of
    // 3 enables the button, 0 of 3 and 3 of 3 do not.
    const bool can = ready < count && ready >= 1;
    if (button("Find other discs", 150.0f, 28.0f, can)) {
        const int n = launcher_model_autofill_sibling_discs(m);
        if (n > 0)
            std::snprintf(m->job_text, sizeof m->job_text, "Located %d more disc image(s).", n);
        else
            lm_copy_text(m->job_text, sizeof m->job_text,
                         "No sibling disc images found next to the one you picked -- browse for them.");
    }
    // Only the case without a starting disc is explained; a complete set greys the button out with
    // no tooltip.
    if (ready < 1)
        tooltip_if_hovered("Pick one disc first, then this looks for the rest.", true);
}

// Entry point, to be called every frame even when setup is closed, because that is when a leftover
// progress popup gets cleared. Each call shows either the progress dialog or one wizard page,
// except on the frame a job starts, when the page is followed by the dialog.
extern "C" void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* t)
{
    if (!m || !m->setup_available || !(m->setup_wizard_open || m->setup_job_busy)) {
        close_stale_progress();
        return;
    }
    // Polled before the page is chosen, so if the poll clears the busy flag, the wizard page
    // returns in this same frame instead of one frame later.
    launcher_model_poll_prepare_disc(m);
    const int page = launcher_setup_page(m);
    if (page == kSetupPageProgress) {
        draw_setup_progress_modal(m, t);
        return;
    }
    // No job is running at this point, so a progress popup still open belongs to one that has
    // ended and must go before the wizard is opened.
    close_stale_progress();
    if (m->setup_wizard_open && !ImGui::IsPopupOpen(kWizardTitle))
        ImGui::OpenPopup(kWizardTitle);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float width = page == kSetupPageBrowser ? 720.0f : 640.0f;
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // The width is fixed per page and the height is capped at 92% of the work area: 920 on a work
    // height of 1000. Taller content scrolls.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, vp->WorkSize.y * 0.92f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove;
    if (!ImGui::BeginPopupModal(kWizardTitle, nullptr, flags))
        return;
    // The popup can outlive its flag, for instance when setup_wizard_open was cleared outside this
    // function, so ImGui's state is brought back in line with the model here.
    if (!m->setup_wizard_open || page == kSetupPageNone) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    bool started = false;
    if (page == kSetupPageBrowser)
        draw_builtin_rom_picker_contents(m, theme_or_current(t), false);
    else if (page == kSetupPageTools)
        started = tools_page(m, t);
    else
        started = bios_disc_page(m, t);
    // The wizard popup is closed and ended before the progress dialog is drawn. Opening the dialog
    // between Begin and End would nest it in the wizard and give it another id, one that
    // close_stale_progress would not find. Drawing it right away avoids a frame with neither
    // popup.
    if (started)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (started)
        draw_setup_progress_modal(m, t);
}
