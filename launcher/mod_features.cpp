// The features page of the mods view: every listed feature of every package in one grouped,
// searchable list, the selected feature's detail with its files, diagnostics and options, and
// Disable all. The list is rebuilt from the provider every frame, so nothing needs invalidating.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "input/runtime_ui.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_screens.h"

namespace {

// A provider's count beyond this is not walked: a hostile count cannot stall the frame.
constexpr int kMaxModItems = 10000;

const char kExperimentalNote[] =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char kDeveloperNote[] =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

// Negative counts from the provider become 0 and large ones stop at the limit: -3 gives 0, 250
// stays 250 and 50000 gives 10000. The package, feature, option and diagnostic loops here all take
// their bound from it.
int capped(int n) { return n < 0 ? 0 : std::min(n, kMaxModItems); }

// Null for a channel other than 1 or 2, which callers take as "draw no tag". This function,
// channel_note and mod_channel_long_name must return text for the same channels: once feature_row
// has a tag, it passes the other two results on without a test.
const char* channel_tag(int channel) { return channel == 1 ? "EXP" : channel == 2 ? "DEV" : nullptr; }
const char* channel_note(int channel)
{
    return channel == 1 ? kExperimentalNote : channel == 2 ? kDeveloperNote : nullptr;
}
// Callers reach this only after a tag, name or note came back non-null, so in practice 14 stands
// for channel 1 alone.
int channel_colour(int channel) { return channel == 2 ? 10 : 14; }

const char* package_label(const RecompLauncherCModFeature& f) { return f.package_name[0] ? f.package_name : f.package_id; }

// A missing provider or hook counts as a refusal, so callers need just one failure path.
bool set_enabled(LauncherModel* m, const RecompLauncherCModFeature& f, bool on)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    return p && p->feature_enable && p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0) != 0;
}

// The description the feature's package gives in its manifest; empty when it gives none or the
// feature already shows the same text (a package without features has one carrying it).
std::string package_description(const RecompLauncherCModProvider* p, const RecompLauncherCModFeature& f)
{
    const int count = capped(p && p->package_count ? p->package_count(p->context) : 0);
    RecompLauncherCModPackage pkg;
    for (int k = 0; k < count; ++k) {
        // Unreadable records and other packages are passed over. The first package with the
        // matching id settles the result, because both outcomes of the comparison below return.
        if (!mod_read_package(p, k, &pkg) || std::strcmp(pkg.id, f.package_id) != 0)
            continue;
        return std::strcmp(pkg.description, f.description) == 0 ? std::string() : std::string(pkg.description);
    }
    return {};
}

// Call it straight after the widget it belongs to: ImGui's hover test looks at the last submitted
// item. Going through "%s" keeps percent signs in the text from being read as format directives.
void hover_tip(const char* text)
{
    if (ImGui::IsItemHovered() && text && text[0])
        ImGui::SetTooltip("%s", text);
}

void toolbar(LauncherModel* m, const LauncherTheme* theme)
{
    char install[97];
    std::snprintf(install, sizeof install, "Install %s", mod_package_extension(m->mod_provider));
    if (ImGui::Button(install))
        mod_install_action(m);
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Disable all")))
        mod_features_disable_all(m);
    hover_tip(launcher_i18n_text("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    ImGui::InputTextWithHint("##mod_search", launcher_i18n_text("Search features, groups, packages..."), m->mod_search,
                             sizeof m->mod_search);
    // One shared message line: installing, toggling, Disable all and the file pickers report
    // through mod_status, and it stays on screen until something overwrites or empties it. The
    // wrap position of 0 wraps long messages at the edge of the content region.
    if (m->mod_status[0]) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(mod_colour(theme, 14), "%s", m->mod_status);
        ImGui::PopTextWrapPos();
    }
    ImGui::Spacing();
}

void feature_row(LauncherModel* m, const LauncherTheme* theme, const ModFeatureListItem& item)
{
    const RecompLauncherCModFeature& f = item.feature;
    // Both ids are pushed because two packages may use the same feature id. Without them the
    // "##enabled" checkboxes of different rows would share one ImGui id. The two PopID calls at
    // the end must stay matched with these.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // The checkbox edits a local copy. The tick drawn next frame comes from the rebuilt list, so
    // it shows what the provider reports and not merely what was clicked.
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##enabled", &on)) {
        // A successful enable starts the file prompts at resource 0; a refusal only notes the
        // error, and disabling asks for nothing.
        if (!set_enabled(m, f, on))
            mod_note_error(m);
        else if (on)
            prompt_missing_mod_resources(m, f.package_id, f.id, 0);
        mod_refresh_bios(m);
    }
    // Uses f.enabled and not the local copy, so the tooltip names the action that fits the state
    // the list was built with.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s %s", launcher_i18n_text(f.enabled ? "Disable" : "Enable"), f.name);
    if (f.has_diagnostic) {
        ImGui::SameLine();
        ImGui::TextColored(mod_colour(theme, 14), "!");
        hover_tip(f.diagnostic);
    }
    if (const char* tag = channel_tag(f.channel)) {
        ImGui::SameLine();
        ImGui::TextColored(mod_colour(theme, channel_colour(f.channel)), "%s", launcher_i18n_text(tag));
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s\n%s", launcher_i18n_text(mod_channel_long_name(f.channel)),
                              launcher_i18n_text(channel_note(f.channel)));
    }
    ImGui::SameLine();
    char label[321];
    // Two lines in one label: the name, then the package and version, such as "Wide View",
    // newline, "Core Pack  1.2". The two spaces are dropped along with an empty version. snprintf
    // cuts the label at 320 characters, and the row height of 44 makes room for both lines.
    std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, package_label(f), f.package_version[0] ? "  " : "",
                  f.package_version);
    // The selection is the provider's index and not the row's position, so sorting and searching
    // can reorder rows without changing which feature is selected.
    if (ImGui::Selectable(label, item.index == m->mod_feature_selected, 0, ImVec2(0.0f, 44.0f)))
        m->mod_feature_selected = item.index;
    ImGui::PopID();
    ImGui::PopID();
}

void feature_list(LauncherModel* m, const LauncherTheme* theme, const ModFeatureList& list)
{
    ImGui::BeginChild("##mod_feature_list", ImVec2(330.0f, 0.0f), true);
    const bool searching = m->mod_search[0] != '\0';
    // Relies on the list being sorted by group, so that equal groups are neighbours. Each pass
    // finds one run [i, end): groups "", "", "Video" give [0, 2) and then [2, 3). In an unsorted
    // list the same group would get several headers with the same id.
    for (size_t i = 0; i < list.items.size();) {
        const char* group = list.items[i].feature.group;
        size_t end = i + 1;
        while (end < list.items.size() && std::strcmp(list.items[end].feature.group, group) == 0)
            ++end;
        // The unnamed group gets its own id, which keeps its open state apart from that of a
        // package group really called "General", whose header can carry the same text.
        ImGui::PushID(group[0] ? group : "##general");
        // Set again on each frame of a search, so that matches inside a group the user had
        // collapsed are still visible.
        if (searching)
            ImGui::SetNextItemOpen(true);
        const bool open = ImGui::CollapsingHeader(group[0] ? group : launcher_i18n_text("General"),
                                                  ImGuiTreeNodeFlags_DefaultOpen);
        // A collapsed group fails the loop condition at once and draws no rows, while i still
        // moves past the whole run below.
        for (size_t k = i; open && k < end; ++k)
            feature_row(m, theme, list.items[k]);
        ImGui::PopID();
        i = end;
    }
    // listed is counted before the search filter, which is what tells an empty installation from a
    // search that matches nothing.
    if (list.items.empty())
        ImGui::TextColored(mod_colour(theme, 12), "%s",
                           launcher_i18n_text(list.listed == 0 ? "No mod features installed." : "No matching features."));
    ImGui::EndChild();
}

void feature_detail(LauncherModel* m, const LauncherTheme* theme, const RecompLauncherCModFeature& f)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    ImGui::TextColored(mod_colour(theme, 10), "%s", f.name);
    if (const char* name = mod_channel_long_name(f.channel)) {
        ImGui::SameLine();
        ImGui::TextColored(mod_colour(theme, channel_colour(f.channel)), "%s", launcher_i18n_text(name));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        ImGui::TextColored(mod_colour(theme, 12), "%s", f.group);
    }
    ImGui::TextColored(mod_colour(theme, 12), "%s %s%s%s", launcher_i18n_text("From"), package_label(f),
                       f.package_version[0] ? " " : "", f.package_version);
    draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, theme);
    if (f.source_url[0]) {
        ImGui::TextColored(mod_colour(theme, 12), "%s", "Source: ");
        ImGui::SameLine(0.0f, 0.0f);
        mod_link(f.source_name[0] ? f.source_name : "Project page", f.source_url, theme);
    }
    // This wrap setting covers the package text, channel note, description and camera section.
    // Nothing between here and the matching pop may return early, or the ImGui stack would be left
    // unbalanced.
    ImGui::PushTextWrapPos(0.0f);
    if (const std::string about = package_description(p, f); !about.empty()) {
        ImGui::TextColored(mod_colour(theme, 12), "%s", about.c_str());
        ImGui::Spacing();
    }
    if (const char* note = channel_note(f.channel)) {
        ImGui::TextColored(mod_colour(theme, channel_colour(f.channel)), "%s", launcher_i18n_text(note));
        ImGui::Spacing();
    }
    if (f.description[0]) {
        // TextUnformatted prints the text as it stands, so a percent sign in a description is
        // shown literally.
        ImGui::TextUnformatted(f.description);
        ImGui::Spacing();
    }
    // The record's reserved word carries the feature's camera-controls flag.
    if (f.reserved) {
        ImGui::Separator();
        ImGui::Spacing();
        ImGui::TextColored(mod_colour(theme, 7), "%s", launcher_i18n_text("3D camera controls"));
        if (f.enabled) {
            ImGui::TextUnformatted(launcher_i18n_text("This mod adds live camera input. Review the current right-stick "
                                                      "and keyboard bindings before playing."));
            if (ImGui::Button(launcher_i18n_text("Review Camera Bindings")))
                launcher_model_open_config(m, 0);
        } else {
            ImGui::TextUnformatted(
                launcher_i18n_text("Enable this feature to expose its camera bindings on the Controller page."));
        }
        ImGui::Spacing();
    }
    ImGui::PopTextWrapPos();

    draw_mod_feature_resources(m, theme, &f);
    draw_mod_feature_diagnostics(p, theme, &f);
    const int options = capped(f.option_count);
    if (options > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string group;
        RecompLauncherCModOption o;
        for (int i = 0; i < options; ++i) {
            if (!mod_read_feature_option(p, f.package_id, f.id, i, &o))
                continue;
            // A heading appears whenever the group differs from that of the previous readable
            // option. Options keep the provider's order and are not sorted, so groups A, A, B, A
            // draw three headings.
            if (group != o.group) {
                group = o.group;
                ImGui::Spacing();
                ImGui::TextColored(mod_colour(theme, 7), "%s", o.group[0] ? o.group : launcher_i18n_text("Configuration"));
                ImGui::Separator();
            }
            draw_mod_feature_option(m, &f, &o);
        }
    }
}

}  // namespace

// Null means the channel has no label to draw. mod_feature_list_build also adds the translated
// name to the searched text, so a search can find features by channel.
const char* mod_channel_long_name(int channel)
{
    return channel == 1 ? "EXPERIMENTAL" : channel == 2 ? "DEVELOPER" : nullptr;
}

// Orders by group, then name, package id and feature id. feature_list depends on the group being
// the first key. strcmp compares bytes, so an empty group comes first and "Zoom" sorts before
// "audio".
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b)
{
    const RecompLauncherCModFeature& x = a.feature;
    const RecompLauncherCModFeature& y = b.feature;
    if (int c = std::strcmp(x.group, y.group))
        return c < 0;
    if (int c = std::strcmp(x.name, y.name))
        return c < 0;
    if (int c = std::strcmp(x.package_id, y.package_id))
        return c < 0;
    return std::strcmp(x.id, y.id) < 0;
}

// The page needs all five hooks. Diagnostic and resource hooks are not demanded here because the
// functions that draw those sections test for them and simply leave the section out.
int mod_features_offered(const RecompLauncherCModProvider* p)
{
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
                   p->feature_set_option
               ? 1
               : 0;
}

// Refills out completely and corrects *selected, which must not be null and holds a provider
// index. items receives the sorted matches, listed counts the listable features before the search,
// and first_listed is the lowest provider index among them, or -1.
void mod_feature_list_build(const RecompLauncherCModProvider* p, const char* search, int32_t* selected,
                            ModFeatureList* out)
{
    out->items.clear();
    out->unsorted.clear();
    out->listed = 0;
    out->first_listed = -1;
    const int count = p && p->feature_count && p->feature_get ? capped(p->feature_count(p->context)) : 0;
    if (count < 1) {
        *selected = 0;
        return;
    }
    // The provider may return fewer features than last time: with 4 left, a selection of 9 becomes
    // 3. A negative selection passes through here, but it matches no index and is replaced at the
    // end if any feature is listed.
    if (*selected >= count)
        *selected = count - 1;
    const bool searching = search && search[0];
    bool selected_listed = false;
    std::string hay;
    for (int i = 0; i < count; ++i) {
        // Read in place; a feature that is not kept gives its slot back.
        out->unsorted.emplace_back();
        ModFeatureListItem& item = out->unsorted.back();
        RecompLauncherCModFeature& f = item.feature;
        item.index = i;
        // The short circuit matters: a record that could not be read is never handed to the
        // listing test.
        bool keep = mod_read_feature(p, i, &f) && launcher_mod_feature_listed(p, &f);
        if (keep) {
            ++out->listed;
            if (out->first_listed < 0)
                out->first_listed = i;
            // Noted before the search filter, so a selected feature that the search hides stays
            // selected and its detail remains on screen.
            selected_listed = selected_listed || i == *selected;
        }
        if (keep && searching) {
            // The spaces keep the end of one field and the start of the next from forming a false
            // match: "HD" followed by "pack" must not match "HDpack".
            hay.assign(f.name);
            for (const char* part : {f.id, f.group, f.author, f.description, f.package_name, f.package_id, f.diagnostic})
                hay.append(" ").append(part);
            if (const char* channel = mod_channel_long_name(f.channel))
                hay.append(" ").append(launcher_i18n_text(channel));
            keep = mod_text_contains(hay, search);
        }
        if (!keep)
            out->unsorted.pop_back();
    }
    // The records are large: sort their positions, then copy each once.
    out->order.resize(out->unsorted.size());
    for (uint32_t k = 0; k < out->order.size(); ++k)
        out->order[k] = k;
    // Records that are equal in all four keys keep the provider's order, so their rows do not swap
    // places from one frame to the next.
    std::stable_sort(out->order.begin(), out->order.end(),
                     [&](uint32_t a, uint32_t b) { return mod_feature_less(out->unsorted[a], out->unsorted[b]); });
    out->items.resize(out->unsorted.size());
    // After the sort, order[k] is the unsorted slot that belongs at position k: an order of 2, 0,
    // 1 puts unsorted[2] first.
    for (size_t k = 0; k < out->order.size(); ++k)
        out->items[k] = out->unsorted[out->order[k]];
    // Replaces a selection that can no longer be listed, first by the top row on screen and, if
    // the search leaves no rows, by the first listed feature. With nothing listed the selection
    // stays as clamped above.
    if (out->listed > 0 && !selected_listed)
        *selected = out->items.empty() ? out->first_listed : out->items.front().index;
}

// Works as all or nothing: the targets are collected first, then disabled in order, and the first
// refusal turns the ones already disabled back on. With nothing to disable it still succeeds.
bool mod_features_disable_all(LauncherModel* m)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) {
        mod_note_error(m);
        return false;
    }
    const int count = capped(p->feature_count(p->context));
    // The ids are copied before anything is switched off, so the later calls depend neither on
    // provider indices nor on the reused record. An unreadable feature aborts during this pass,
    // while nothing has been changed yet.
    std::vector<std::pair<std::string, std::string>> targets;  // package id, feature id
    RecompLauncherCModFeature f;
    for (int i = 0; i < count; ++i) {
        if (!mod_read_feature(p, i, &f)) {
            mod_note_error(m);
            return false;
        }
        // Features the provider conceals stay as they are. A hidden feature is still a target when
        // the provider does not conceal.
        if (f.enabled && !launcher_mod_feature_concealed(p, &f))
            targets.emplace_back(f.package_id, f.id);
    }
    size_t done = 0;
    for (; done < targets.size(); ++done)
        if (!p->feature_enable(p->context, targets[done].first.c_str(), targets[done].second.c_str(), 0))
            break;
    // done is the position of the refused target. With three targets and the second refusing, done
    // is 1, and the loop below turns target 0 back on and leaves the other two alone.
    if (done < targets.size()) {
        // The reason is copied before the rollback, because the enable calls that follow may
        // replace the provider's error text.
        const char* text = p->error ? p->error(p->context) : nullptr;
        const std::string kept = text ? text : "";
        while (done > 0) {
            --done;
            p->feature_enable(p->context, targets[done].first.c_str(), targets[done].second.c_str(), 1);
        }
        if (!kept.empty())
            std::snprintf(m->mod_status, sizeof m->mod_status, "%s", kept.c_str());
        else
            mod_note_error(m);
        return false;
    }
    mod_refresh_bios(m);
    std::snprintf(m->mod_status, sizeof m->mod_status, "%s",
                  launcher_i18n_text("All mod features disabled. Changes apply on PLAY."));
    return true;
}

void draw_mod_feature_diagnostics(const RecompLauncherCModProvider* p, const LauncherTheme* theme,
                                  const RecompLauncherCModFeature* f)
{
    if (f->diagnostic[0]) {
        ImGui::Spacing();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(mod_colour(theme, f->has_diagnostic ? 14 : 12), "%s", f->diagnostic);
        ImGui::PopTextWrapPos();
    }
    // The feature's own diagnostic above needs no provider, so it is drawn before this test for
    // the optional hooks.
    if (!p || !p->diagnostic_count || !p->diagnostic_get)
        return;
    const int count = capped(p->diagnostic_count(p->context, f->package_id, f->id));
    if (count <= 0)
        return;
    ImGui::Spacing();
    ImGui::TextColored(mod_colour(theme, 7), "%s", "Validation");
    ImGui::Separator();
    RecompLauncherCModDiagnostic d;
    ImGui::PushTextWrapPos(0.0f);
    for (int i = 0; i < count; ++i) {
        if (!mod_read_diagnostic(p, f->package_id, f->id, i, &d))
            continue;
        ImGui::PushID(i);
        ImGui::TextColored(mod_colour(theme, d.severity == 2 ? 14 : 12), "%s", d.message);
        if (d.subject[0])
            ImGui::TextColored(mod_colour(theme, 12), "Resource: %s", d.subject);
        // Reads "Also involved: pack / feature", or just the feature when no related package is
        // given.
        if (d.related_feature[0])
            ImGui::TextColored(mod_colour(theme, 12), "Also involved: %s%s%s", d.related_package,
                               d.related_package[0] ? " / " : "", d.related_feature);
        ImGui::PopID();
    }
    ImGui::PopTextWrapPos();
}

void draw_mod_features(LauncherModel* m, const LauncherTheme* theme)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (!mod_features_offered(p))
        return;
    // Drawn before the list is built, so a changed search text or Disable all already takes effect
    // in this frame's list.
    toolbar(m, theme);
    static ModFeatureList list;  // its storage is reused from frame to frame
    mod_feature_list_build(p, m->mod_search, &m->mod_feature_selected, &list);
    feature_list(m, theme, list);
    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0.0f, 0.0f), true);
    RecompLauncherCModFeature f;
    // The record is read again because a click in feature_list may have moved the selection or
    // toggled the feature since the list was built. The listing test is repeated for the same
    // reason: a hidden feature that was just disabled may no longer be shown.
    if (list.listed > 0 && mod_read_feature(p, m->mod_feature_selected, &f) && launcher_mod_feature_listed(p, &f))
        feature_detail(m, theme, f);
    else
        ImGui::TextColored(mod_colour(theme, 12), "%s", launcher_i18n_text("Install or select a feature to configure it."));
    ImGui::EndChild();
}
