// The lobby room's mods dialogs. The host picks the lobby's mod plan from his installed features
// over the mod provider; a guest sees the plan through the netplay table, which of its mods he lacks,
// and fetches them from the host. "Mod files needed" asks for files of the player's own copies of
// other games that the plan's mods use, and comes back only when that list grows.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input/runtime_ui.h"
#include "launcher/file_pick.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_screens.h"
#include "launcher/netplay_ui.h"

namespace {

// Colours of the theme's list by role.
constexpr int kAccent = 7;
constexpr int kText = 11;
constexpr int kMuted = 12;
constexpr int kSuccess = 13;
constexpr int kWarning = 14;

// Bounds against a hostile table: the plan holds a few dozen mods, a feature a few options.
constexpr int kMaxPlanRows = 256;
constexpr int kMaxFeatures = 10000;
constexpr int kMaxOptions = 256;

// The record's text after the status carries the lines naming what the host runs; the launcher
// reads its first 192 bytes.
constexpr size_t kHostRunsSize = 192;

// The key of the missing-file list last seen, and whether the prompt is wanted; both live for the
// whole run, so a dismissed list stays dismissed until it grows.
std::string s_lobby_files_seen;
bool s_lobby_files_open = false;

// The index counts colours from bg, which is 0, so the role constants hold only while the theme's
// colour members stay in one unbroken run in that order. A colour added ahead of one of them
// shifts it. alpha_scale multiplies the theme's own alpha instead of replacing it.
ImVec4 colour(const LauncherTheme* t, int index, float alpha_scale = 1.0f)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}

// Null unless netplay_available is exactly 1, so the functions taking the table test it, and each
// optional entry, before calling.
const RecompLauncherCNetplayCallbacks* table_of(const LauncherModel* m)
{
    return m->netplay_available == 1 ? m->netplay : nullptr;
}

// Binds only to real arrays, so N is the array's size and never that of a pointer. A text that
// already ends earlier keeps its content.
template <size_t N>
void terminate(char (&text)[N])
{
    text[N - 1] = '\0';
}

// The wrap width is measured from the current cursor, so indented text keeps its full width. The
// text goes through "%s" because some callers pass strings from the lobby, where a percent sign
// must not act as a format.
void wrapped(const LauncherTheme* th, int index, const char* text, float wrap = 520.0f)
{
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextColored(colour(th, index), "%s", text);
    ImGui::PopTextWrapPos();
}

// Without a table, or without its is_host entry, the player counts as a guest.
bool is_host(const RecompLauncherCNetplayCallbacks* t) { return t && t->is_host && t->is_host(t->ctx) != 0; }

// Host view: one row per listed feature, its switch pushing the new plan to the lobby.
void host_view(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520.0f, 300.0f), true);
    const int count = p->feature_count ? std::clamp(p->feature_count(p->context), 0, kMaxFeatures) : 0;
    int drawn = 0;
    RecompLauncherCModFeature f;
    for (int i = 0; i < count; ++i) {
        if (!mod_read_feature(p, i, &f) || !launcher_mod_feature_listed(p, &f))
            continue;
        ++drawn;
        // Each row's checkbox has the same "##en" label, so the ids pushed here keep the rows
        // apart. The package id comes first because two packages may use the same feature id.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        // The checkbox edits this copy. f.enabled follows only when the provider accepts the
        // change, so a refused click shows the provider's state again on the next frame.
        bool enabled = f.enabled != 0;
        if (ImGui::Checkbox("##en", &enabled)) {
            if (p->feature_enable && p->feature_enable(p->context, f.package_id, f.id, enabled ? 1 : 0)) {
                // f was read before the click; updating it makes the options below appear or
                // vanish in this same frame.
                f.enabled = enabled ? 1 : 0;
                // Pushed only after the provider has accepted the switch, so a refused change
                // never triggers a push.
                if (t && t->push_match_caps_cb)
                    t->push_match_caps_cb(t->ctx);
                if (enabled)
                    prompt_missing_mod_resources(m, f.package_id, f.id, 0);
            } else {
                mod_note_error(m);
            }
        }
        ImGui::SameLine();
        if (f.has_diagnostic) {
            ImGui::TextColored(colour(th, kWarning), "!");
            // IsItemHovered asks about the item drawn last, so this test must stay directly behind
            // the "!" it belongs to.
            if (f.diagnostic[0] && ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", f.diagnostic);
            ImGui::SameLine();
        }
        ImGui::TextUnformatted(f.name);
        if (f.package_name[0] || f.package_version[0]) {
            ImGui::SameLine();
            ImGui::TextColored(colour(th, kMuted), "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                               f.package_version);
        }
        // Options are drawn only under an enabled feature, and the loop stops at kMaxOptions
        // whatever count the provider reports.
        if (f.enabled && f.option_count > 0 && p->feature_option_get) {
            ImGui::Indent(24.0f);
            RecompLauncherCModOption o;
            for (int k = 0; k < std::min(f.option_count, kMaxOptions); ++k)
                if (mod_read_feature_option(p, f.package_id, f.id, k, &o))
                    draw_mod_feature_option(m, &f, &o);
            ImGui::Unindent(24.0f);
        }
        ImGui::PopID();
        ImGui::PopID();
        ImGui::Separator();
    }
    if (drawn == 0)
        ImGui::TextColored(colour(th, kMuted), "%s",
                           launcher_i18n_text(launcher_mod_listed_feature_count(p) ? "No mods enabled \u2014 vanilla match."
                                                                                   : "No mod features installed."));
    // ImGui wants EndChild after every BeginChild, even one that returned false, which is why the
    // result of BeginChild is not tested.
    ImGui::EndChild();
}

// The download arrow of a plan row: a stem, a filled head and a tray, in a square of side size.
void download_arrow(ImDrawList* dl, ImVec2 min, float size, ImU32 col)
{
    // All parts scale with size. At 20 the centre is 10, l is 6 and w is 4.8: the stem runs from y
    // 4 to 12.1, the head from 10.3 to 13.72, and the tray's floor lies at 14.8 with walls up to
    // 12.52. The head starts above the stem's end, so no gap shows between them.
    const float cx = min.x + size * 0.5f;
    const float cy = min.y + size * 0.5f;
    const float l = 0.3f * size;
    const float w = 0.24f * size;
    // Below a size of about 11 the scaled thickness would drop under one pixel, hence the floor of
    // 1.
    const float thick = std::max(1.0f, 0.09f * size);
    dl->AddLine(ImVec2(cx, cy - l), ImVec2(cx, cy + 0.35f * l), col, thick);
    dl->AddTriangleFilled(ImVec2(cx - w, cy + 0.05f * l), ImVec2(cx + w, cy + 0.05f * l), ImVec2(cx, cy + 0.62f * l),
                          col);
    const float floor_y = cy + 0.8f * l;
    const float wall_top = cy + 0.42f * l;
    dl->AddLine(ImVec2(cx - 1.35f * w, floor_y), ImVec2(cx + 1.35f * w, floor_y), col, thick);
    dl->AddLine(ImVec2(cx - 1.35f * w, floor_y), ImVec2(cx - 1.35f * w, wall_top), col, thick);
    dl->AddLine(ImVec2(cx + 1.35f * w, floor_y), ImVec2(cx + 1.35f * w, wall_top), col, thick);
}

void row_download(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t,
                  const LobbyPlanRow& row, bool can_download)
{
    const RecompLauncherCNetplayLobbyMod& mod = row.mod;
    const float size = ImGui::GetTextLineHeight() + 4.0f;
    // Places the square against the right edge of the content area, still on the line of the row's
    // text.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - size);
    // A running download replaces the arrow and returns early, so the row offers nothing to click
    // until the progress leaves 0..99.
    if (lobby_progress_running(row.progress)) {
        // The empty overlay text suppresses ImGui's own percentage, which would not fit the small
        // square; the tooltip gives the number instead.
        ImGui::ProgressBar(float(row.progress) / 100.0f, ImVec2(size, size), "");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Downloading\u2026 %d%%", row.progress);
        return;
    }
    // Taken before the button or dummy is submitted, since either one moves the cursor and the
    // arrow must be painted over that same square.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    bool clicked = false;
    if (can_download)
        clicked = ImGui::InvisibleButton("##get", ImVec2(size, size));
    else
        ImGui::Dummy(ImVec2(size, size));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 col;
    if (can_download) {
        col = ImGui::GetColorU32(colour(th, hovered ? kAccent : kText));
        // The draw list paints in call order, so the highlight has to be added before the arrow or
        // it would cover it.
        if (hovered)
            dl->AddRectFilled(min, ImVec2(min.x + size, min.y + size),
                              ImGui::GetColorU32(colour(th, kAccent, 0.14f)), 0.2f * size);
    } else {
        col = ImGui::GetColorU32(colour(th, kMuted, 0.45f));
    }
    download_arrow(dl, min, size, col);
    if (hovered) {
        if (!can_download)
            ImGui::SetTooltip("%s %s cannot be downloaded from the host in this build", mod.name, mod.version);
        else if (mod.installed)
            ImGui::SetTooltip("Get %s %s from the host again (replaces your copy \u2014 use this if the mod is not "
                              "working)",
                              mod.name, mod.version);
        else
            ImGui::SetTooltip("Download %s %s from the host", mod.name, mod.version);
    }
    if (!clicked)
        return;
    // row.index is the mod's position in the table's list, not in the rows shown, which may have
    // skipped entries. A missing entry counts as -1 and ends in the general failure message; -2
    // means another download is still running.
    const int answer = t && t->lobby_mod_download_one ? t->lobby_mod_download_one(t->ctx, row.index) : -1;
    if (answer == 0)
        m->mod_status[0] = '\0';
    else if (answer == -2)
        std::snprintf(m->mod_status, sizeof m->mod_status, "Already downloading \u2014 let it finish, then get %s.",
                      mod.name);
    else
        std::snprintf(m->mod_status, sizeof m->mod_status, "Could not start the download for %s.", mod.name);
}

void host_runs_lines(const LauncherTheme* th, const char* text)
{
    ImGui::Indent(24.0f);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    // Looks at no more than 191 bytes, so the scan stays inside the part that lobby_plan_rows has
    // terminated.
    const char* end = text + strnlen(text, kHostRunsSize - 1);
    for (const char* line = text; line < end;) {
        // Without a further newline find returns end, so a last unterminated line is still drawn
        // and the step past stop ends the loop. "a\n\nb" gives two lines, "a" and "b"; the empty
        // one is skipped.
        const char* stop = std::find(line, end, '\n');
        if (stop > line)
            ImGui::TextColored(colour(th, kMuted), "host runs: %.*s", int(stop - line), line);
        line = stop + 1;
    }
    ImGui::PopTextWrapPos();
    ImGui::Unindent(24.0f);
}

void guest_view(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    // A missing entry has a quiet default: nothing missing, no transfer running (-1). The download
    // check below works the other way round, and a table without that entry counts as able to
    // download.
    const int missing = t && t->lobby_mods_missing ? t->lobby_mods_missing(t->ctx) : 0;
    const int progress = t && t->mod_xfer_progress ? t->mod_xfer_progress(t->ctx) : -1;
    const bool can_download = !(t && t->lobby_mods_can_download) || t->lobby_mods_can_download(t->ctx) != 0;
    // Uses the table's own count rather than the rows, because lobby_plan_rows leaves some
    // installed mods out and an empty list need not mean a vanilla match.
    const bool any_mods = t && t->lobby_mods_count && t->lobby_mods_count(t->ctx) > 0;
    const std::vector<LobbyPlanRow> rows = lobby_plan_rows(m, t);

    ImGui::BeginChild("##lobby_plan_list", ImVec2(520.0f, 260.0f), true);
    if (!any_mods)
        ImGui::TextColored(colour(th, kMuted), "%s",
                           launcher_i18n_text("The host has not enabled any mods \u2014 vanilla match."));
    for (const LobbyPlanRow& row : rows) {
        const RecompLauncherCNetplayLobbyMod& mod = row.mod;
        // The arrows share the label "##get"; the plan index keeps their ids distinct.
        ImGui::PushID(row.index);
        if (mod.installed)
            ImGui::TextColored(colour(th, kSuccess), "OK");
        else
            ImGui::TextColored(colour(th, kWarning), "--");
        ImGui::SameLine();
        ImGui::TextUnformatted(mod.name);
        ImGui::SameLine();
        const char* status = lobby_plan_status(row);
        ImGui::TextColored(colour(th, kMuted), "%s%s%s%s", mod.version, status[0] ? "  \u2014 " : "", status,
                           mod.builtin ? "  [built-in]" : "");
        row_download(m, th, t, row, can_download);
        if (mod.features[0])
            host_runs_lines(th, mod.features);
        ImGui::PopID();
        ImGui::Separator();
    }
    ImGui::EndChild();

    if (missing <= 0) {
        // With an empty plan the list already says that the match is vanilla, so this line is left
        // out.
        if (any_mods)
            wrapped(th, kSuccess, launcher_i18n_text("You have every mod this lobby needs."));
        return;
    }
    char line[512];
    std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
    wrapped(th, kWarning, line);
    if (lobby_plan_image_mismatch(rows))
        wrapped(th, kWarning,
                launcher_i18n_text("One or more mods target a different dump of this game than yours. Downloading "
                                   "will not help \u2014 the host and you need the same disc image."));
    if (can_download) {
        std::snprintf(line, sizeof line,
                      "Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                      "just that one. Downloading runs the host's code on your machine \u2014 only accept mods from "
                      "a host you trust.",
                      missing);
        wrapped(th, kMuted, line);
        // Only 0..99 counts as running. Once the transfer ends or fails the button returns, as
        // long as mods are still missing.
        if (!lobby_progress_running(progress)) {
            if (ImGui::Button(launcher_i18n_text(lobby_mods_download_label(missing)), ImVec2(200.0f, 0.0f))) {
                const int answer = t && t->lobby_mods_download ? t->lobby_mods_download(t->ctx) : -1;
                if (answer == 0)
                    m->mod_status[0] = '\0';
                else
                    lm_copy_text(m->mod_status, sizeof m->mod_status,
                                 "The download did not start. Leave and re-join to be offered these mods, or install "
                                 "them yourself.");
            }
        } else {
            ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320.0f, 0.0f));
            ImGui::SameLine();
            // Button stands first in the condition so that it is drawn even when the table has no
            // cancel entry; a click then does nothing.
            if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(100.0f, 0.0f)) && t && t->mod_xfer_cancel)
                t->mod_xfer_cancel(t->ctx);
        }
    } else {
        wrapped(th, kMuted,
                launcher_i18n_text("This build cannot download mods from the host yet. Install them yourself to play. "
                                   "You can stay in the lobby \u2014 the match simply will not start until every "
                                   "player has them."));
    }
    // Reached only while mods are missing, because the function returns earlier otherwise. The
    // buffer starts zeroed and is terminated again after the call, and a failure without a reason
    // shows nothing.
    if (t && t->mod_xfer_failed) {
        char why[256] = {};
        const int failed = t->mod_xfer_failed(t->ctx, why, sizeof why);
        terminate(why);
        if (failed && why[0]) {
            std::snprintf(line, sizeof line, "Transfer failed: %s", why);
            wrapped(th, kWarning, line);
        }
    }
}

void draw_lobby_mods(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    // The dialog gives way to the built-in file browser while that is open, and it needs a mod
    // provider for guests as well as hosts.
    const bool may_open = m->mod_provider && !builtin_picker_open();
    if (!launcher_begin_closable_modal("Lobby Mods", &m->lobby_mods_open, 0.0f, may_open))
        return;
    const bool host = is_host(t);
    wrapped(th, kText,
            launcher_i18n_text(host ? "Everyone in this lobby runs the mods you pick here."
                                    : "The host picks this lobby's mods. You will run this set when the match starts."));
    // host_view uses the provider without testing it, so the check must stay here. guest_view
    // accepts a null table.
    if (host && m->mod_provider)
        host_view(m, th, t);
    else if (!host)
        guest_view(m, th, t);
    m->mod_status[sizeof m->mod_status - 1] = '\0';
    if (m->mod_status[0])
        wrapped(th, kWarning, m->mod_status);
    ImGui::Spacing();
    if (ImGui::Button(launcher_i18n_text("Close"), ImVec2(120.0f, 0.0f))) {
        // The flag is handed to the modal helper again on the next frame, so closing the popup
        // alone would leave the dialog still requested.
        m->lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_files_prompt(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    // The list is rebuilt on each call, so a file the player has just selected drops out without
    // further bookkeeping, and an emptied list closes the prompt.
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, t);
    lobby_files_prompt_update(lobby_missing_files_key(files), &s_lobby_files_seen, &s_lobby_files_open);

    // The helper works on a byte flag, so the bool passes through a copy. It is written back
    // before the early return, otherwise a close made inside the helper would be lost.
    uint8_t wanted = s_lobby_files_open ? 1 : 0;
    const bool opened = launcher_begin_closable_modal("Mod files needed", &wanted, 0.0f, !builtin_picker_open());
    s_lobby_files_open = wanted != 0;
    if (!opened)
        return;
    wrapped(th, kText,
            launcher_i18n_text(is_host(t) ? "Mods enabled for this lobby use files from your own copy of other games. "
                                            "Select them before you start the match."
                                          : "The host enabled mods that use files from your own copy of other "
                                            "games. Select them so the match can start."));
    for (const LobbyMissingFile& f : files) {
        // The button labels repeat from entry to entry, and one resource id may occur under
        // several features, so the ImGui id joins all three parts.
        const std::string id = f.package_id + "/" + f.feature_id + "/" + f.resource.id;
        ImGui::PushID(id.c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        ImGui::SameLine();
        ImGui::TextColored(colour(th, kMuted), "(%s)", f.mod_name.c_str());
        if (f.resource.description[0])
            wrapped(th, kMuted, f.resource.description);
        ImGui::TextColored(colour(th, kWarning), "%s",
                           f.resource.status[0] ? f.resource.status : launcher_i18n_text("Not selected"));
        if (ImGui::Button(launcher_i18n_text(f.resource.path[0] ? "Change file" : "Select file")))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), &f.resource, {});
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button(launcher_i18n_text("Later"), ImVec2(120.0f, 0.0f))) {
        // Only hides the prompt. The seen key stays, so the same list does not open it again on
        // the next frame.
        s_lobby_files_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Rows keep the table's order, and each carries its original index, which the download calls need.
// Entries that cannot be read are skipped, and a table lacking the count or get entry gives an
// empty list.
std::vector<LobbyPlanRow> lobby_plan_rows(const LauncherModel* m, const RecompLauncherCNetplayCallbacks* t)
{
    std::vector<LobbyPlanRow> rows;
    if (!m || !t || !t->lobby_mods_count || !t->lobby_mods_get)
        return rows;
    const int count = std::clamp(t->lobby_mods_count(t->ctx), 0, kMaxPlanRows);
    for (int i = 0; i < count; ++i) {
        LobbyPlanRow row{};
        row.index = i;
        if (!t->lobby_mods_get(t->ctx, i, &row.mod))
            continue;
        RecompLauncherCNetplayLobbyMod& mod = row.mod;
        // The texts come from a callback, so they are terminated before the first use as strings,
        // which is the id lookup below.
        terminate(mod.id);
        terminate(mod.version);
        terminate(mod.name);
        terminate(mod.status);
        mod.features[kHostRunsSize - 1] = '\0';
        // Hides only mods that are installed and not listed for the player. A missing mod stays
        // visible in any case, since it holds up the start of the match.
        if (mod.installed && !launcher_mod_package_listed(m->mod_provider, mod.id))
            continue;
        // -1 stands for no download known: it is neither running nor the -2 that lobby_plan_status
        // reports as failed.
        row.progress = t->lobby_mod_download_state ? t->lobby_mod_download_state(t->ctx, i) : -1;
        rows.push_back(row);
    }
    return rows;
}

// A failed download wins over the table's own status text, which wins over the installed flag. The
// result may point into row, so it is valid only as long as the row is.
const char* lobby_plan_status(const LobbyPlanRow& row)
{
    if (row.progress == -2)
        return "download failed";
    if (row.mod.status[0])
        return row.mod.status;
    return row.mod.installed ? "" : "not installed";
}

bool lobby_plan_image_mismatch(const std::vector<LobbyPlanRow>& rows)
{
    // Recognises the mismatch by the lower-case word "image" in the status shown, so rewording
    // those status texts affects this test. Installed mods are ignored.
    return std::any_of(rows.begin(), rows.end(), [](const LobbyPlanRow& row) {
        return !row.mod.installed && std::strstr(lobby_plan_status(row), "image") != nullptr;
    });
}

// 0 is a transfer that has begun and 100 one that is complete; the negative values mean none or
// failed.
bool lobby_progress_running(int progress) { return progress >= 0 && progress <= 99; }

const char* lobby_mods_download_label(int missing) { return missing == 1 ? "Download" : "Download All"; }

// One "package/feature/resource;" part per file, in list order, so the same files in another order
// give another key. The resource id is a fixed array, and strnlen keeps the read inside it even
// without a NUL.
std::string lobby_missing_files_key(const std::vector<LobbyMissingFile>& files)
{
    std::string key;
    for (const LobbyMissingFile& f : files) {
        key += f.package_id;
        key += '/';
        key += f.feature_id;
        key += '/';
        key.append(f.resource.id, strnlen(f.resource.id, sizeof f.resource.id));
        key += ';';
    }
    return key;
}

// Growth is judged by the key's length. From "a/b/c;" (6) to "a/b/c;a/b/d;" (12) the prompt opens;
// back to 6 it only remembers the shorter key, so a later growth opens it again. An empty key
// closes the prompt and resets what was seen.
void lobby_files_prompt_update(const std::string& key, std::string* seen, bool* open)
{
    if (key != *seen) {
        if (key.size() > seen->size())
            *open = true;
        *seen = key;
    }
    if (key.empty())
        *open = false;
}

void draw_lobby_mods_dialogs(LauncherModel* m, const LauncherTheme* th, const LobbySnapshot* snap)
{
    if (!m || !th)
        return;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    draw_lobby_mods(m, th, t);
    // Tested after draw_lobby_mods, which may just have cleared the flag. The files prompt waits
    // while the mods dialog is open or the snapshot says the player still needs a ROM, so the
    // dialogs do not compete.
    if (!m->lobby_mods_open && !(snap && snap->local_needs_rom))
        draw_files_prompt(m, th, t);
}
