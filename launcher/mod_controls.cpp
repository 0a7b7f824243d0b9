// Controls the mods screens share: reading the provider safely, the status line's error rule, the
// install action, the search match, the option editors and the author line with its links.
#include <imgui.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_screens.h"
#include "launcher/file_pick.h"

namespace {

// Taking the array by reference deduces its size and rejects plain pointers. Text that fills the
// whole array loses its last character.
template <size_t N>
void term(char (&text)[N])
{
    text[N - 1] = '\0';
}

// Ends all eight entries whatever the count says, then forces the count into 0 to 8, so later
// loops over the links stay inside the array.
void term_links(RecompLauncherCModAuthorLink* links, int32_t* count)
{
    for (int i = 0; i < 8; ++i) {
        term(links[i].name);
        term(links[i].url);
    }
    if (*count < 0)
        *count = 0;
    if (*count > 8)
        *count = 8;
}

// Each record type read through read_record needs an overload like this one, and a text field
// added to a record must be added to its overload too, or a provider could hand over text without
// an end.
void terminate(RecompLauncherCModPackage* r)
{
    term(r->id);
    term(r->version);
    term(r->name);
    term(r->author);
    term_links(r->author_links, &r->author_link_count);
    term(r->description);
    term(r->license);
    term(r->source_name);
    term(r->source_url);
}

void terminate(RecompLauncherCModFeature* r)
{
    term(r->id);
    term(r->package_id);
    term(r->package_version);
    term(r->package_name);
    term(r->name);
    term(r->author);
    term_links(r->author_links, &r->author_link_count);
    term(r->description);
    term(r->source_name);
    term(r->source_url);
    term(r->group);
    term(r->diagnostic);
}

void terminate(RecompLauncherCModOption* r)
{
    term(r->id);
    term(r->label);
    term(r->description);
    term(r->group);
    term(r->value);
    term(r->default_value);
}

void terminate(RecompLauncherCModChoice* r)
{
    term(r->value);
    term(r->label);
}

void terminate(RecompLauncherCModVersion* r) { term(r->version); }

void terminate(RecompLauncherCModResource* r)
{
    term(r->id);
    term(r->label);
    term(r->description);
    term(r->path);
    term(r->status);
    term(r->file_patterns);
    term(r->file_description);
    term(r->format);
}

void terminate(RecompLauncherCModDiagnostic* r)
{
    term(r->subject);
    term(r->message);
    term(r->related_package);
    term(r->related_feature);
}

// Common path of the record readers: clear, let the provider fill, then end every text. The
// overload of terminate is picked by the record type. On false the texts have not been terminated,
// so callers must not use the record.
template <typename R, typename Read>
bool read_record(R* out, Read read)
{
    // Fields the provider leaves alone read as zero or empty instead of keeping data from an
    // earlier read into the same record. The byte-wise clear requires plain records without
    // constructors.
    std::memset(out, 0, sizeof *out);
    if (!read())
        return false;
    terminate(out);
    return true;
}

// Process-wide editing aids: integer editors keyed by their ImGui id, one text buffer shared by
// every text option with the id of the field that owns it.
struct ModIntegerEditState {
    // Number shown in the editor; while typing it may lie outside the range or between steps,
    // until the commit snaps it.
    int64_t value = 0;
    // Option text the number was last read from or committed as. A difference from the option's
    // current text tells the editor to reload.
    std::string source_text;
};
std::unordered_map<ImGuiID, ModIntegerEditState> edits;
char edit[128];
// Zero means no field holds the buffer.
ImGuiID owner = 0;

// Starts a row with the label on the left and sets the width of the next item, so the control must
// be drawn directly after this call.
void label_column(const char* label)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(260.0f);
    ImGui::SetNextItemWidth(230.0f);
}

}  // namespace

// Treats the theme's colours as a run starting at bg and counts from there. The index is not
// checked, so it must stay within that run. Without a theme the current ImGui text colour is used,
// whatever the index.
ImVec4 mod_colour(const LauncherTheme* t, int index)
{
    if (!t)
        return ImGui::GetStyleColorVec4(ImGuiCol_Text);
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Like the readers after it, returns false without touching the output when the provider or its
// callback is absent. The output is cleared only once the callback is known to exist.
bool mod_read_package(const RecompLauncherCModProvider* p, int index, RecompLauncherCModPackage* out)
{
    return p && p->package_get && read_record(out, [&] { return p->package_get(p->context, index, out) != 0; });
}

bool mod_read_feature(const RecompLauncherCModProvider* p, int index, RecompLauncherCModFeature* out)
{
    return p && p->feature_get && read_record(out, [&] { return p->feature_get(p->context, index, out) != 0; });
}

bool mod_read_package_option(const RecompLauncherCModProvider* p, const char* package_id, int index,
                             RecompLauncherCModOption* out)
{
    return p && p->option_get &&
           read_record(out, [&] { return p->option_get(p->context, package_id, index, out) != 0; });
}

bool mod_read_feature_option(const RecompLauncherCModProvider* p, const char* package_id, const char* feature_id,
                             int index, RecompLauncherCModOption* out)
{
    return p && p->feature_option_get &&
           read_record(out, [&] { return p->feature_option_get(p->context, package_id, feature_id, index, out) != 0; });
}

bool mod_read_version(const RecompLauncherCModProvider* p, const char* package_id, int index,
                      RecompLauncherCModVersion* out)
{
    return p && p->version_get &&
           read_record(out, [&] { return p->version_get(p->context, package_id, index, out) != 0; });
}

bool mod_read_resource(const RecompLauncherCModProvider* p, const char* package_id, const char* feature_id,
                       int index, RecompLauncherCModResource* out)
{
    return p && p->feature_resource_get && read_record(out, [&] {
               return p->feature_resource_get(p->context, package_id, feature_id, index, out) != 0;
           });
}

bool mod_read_diagnostic(const RecompLauncherCModProvider* p, const char* package_id, const char* feature_id,
                         int index, RecompLauncherCModDiagnostic* out)
{
    return p && p->diagnostic_get &&
           read_record(out, [&] { return p->diagnostic_get(p->context, package_id, feature_id, index, out) != 0; });
}

// The slots after the resource operations hold the failed-package operations (count, then reader);
// the shared table names them as reserved words, so they are called through their known signatures.
using InvalidCountFn = int (*)(void*);
using InvalidGetFn = int (*)(void*, int, RecompLauncherCModDiagnostic*);

// Needs the reader as well as the counter, so a provider that could count failed packages but not
// describe them reports none. Negative counts become 0.
int mod_invalid_package_count(const RecompLauncherCModProvider* p)
{
    if (!p || !p->reserved_a || !p->reserved_b)
        return 0;
    const int n = reinterpret_cast<InvalidCountFn>(p->reserved_a)(p->context);
    return n > 0 ? n : 0;
}

bool mod_read_invalid_package(const RecompLauncherCModProvider* p, int index, RecompLauncherCModDiagnostic* out)
{
    return p && p->reserved_b && read_record(out, [&] {
               return reinterpret_cast<InvalidGetFn>(p->reserved_b)(p->context, index, out) != 0;
           });
}

namespace {

// With a feature given, its own package id is used and the package_id argument is ignored. A
// provider lacking the feature reader yields false; there is no fallback to the package reader.
bool read_choice(const RecompLauncherCModProvider* p, const RecompLauncherCModFeature* feature,
                 const char* package_id, const char* option_id, int index, RecompLauncherCModChoice* out)
{
    if (!p)
        return false;
    if (feature)
        return p->feature_choice_get && read_record(out, [&] {
                   return p->feature_choice_get(p->context, feature->package_id, feature->id, option_id, index,
                                                out) != 0;
               });
    return p->choice_get &&
           read_record(out, [&] { return p->choice_get(p->context, package_id, option_id, index, out) != 0; });
}

}  // namespace

// Puts the provider's last error in the status line, or a general sentence when there is no
// provider, no error callback or an empty text. Call it right after the failed operation, before
// another provider call can replace the error.
void mod_note_error(LauncherModel* m)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    const char* text = p && p->error ? p->error(p->context) : nullptr;
    std::snprintf(m->mod_status, sizeof m->mod_status, "%s",
                  text && text[0] ? text : "The mod operation failed.");
}

void mod_refresh_bios(LauncherModel* m)
{
    if (m->bios_offered == 1 && m->bios_status)
        launcher_model_refresh_bios_status(m);
}

// Case-insensitive search; an empty or null query matches everything. Both strings are copied
// because they are lowered in place.
bool mod_text_contains(const std::string& haystack, const char* query)
{
    if (!query || !query[0])
        return true;
    std::string h = haystack, q = query;
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
    // non-ASCII text give where char is signed.
    for (char& c : h)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : q)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h.find(q) != std::string::npos;
}

// The empty query is tested before the package, so it matches even a null package.
bool mod_text_matches(const char* query, const RecompLauncherCModPackage* pkg)
{
    if (!query || !query[0])
        return true;
    if (!pkg)
        return false;
    // The fields are joined with single spaces and searched as one text, so a query may run across
    // a boundary, such as the end of the name and the start of the id.
    std::string h;
    h.reserve(1024);
    h.append(pkg->name).append(" ").append(pkg->id).append(" ").append(pkg->author).append(" ").append(pkg->description);
    return mod_text_contains(h, query);
}

// A package is a ZIP archive under either name: the launcher's own extension or the plain one.
const char* mod_package_extension(const RecompLauncherCModProvider* p)
{
    return p && p->archive_extension && p->archive_extension[0] ? p->archive_extension : ".vidode / .zip";
}

const char* mod_package_filter_label(const RecompLauncherCModProvider* p)
{
    return p && p->archive_label && p->archive_label[0] ? p->archive_label : "Mod package (.vidode .zip)";
}

std::vector<std::string> mod_package_patterns(const RecompLauncherCModProvider* p)
{
    // The extension is expected to carry its own dot: ".abc" gives the pattern "*.abc".
    if (p && p->archive_extension && p->archive_extension[0])
        return {std::string("*") + p->archive_extension};
    return {"*.vidode", "*.zip"};
}

// A null path changes nothing, not even the status line. Otherwise the status always ends up
// holding either the success text or the error.
void mod_install_picked(LauncherModel* m, const char* path)
{
    if (!m || !path)
        return;
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (p && p->install && p->install(p->context, path))
        std::snprintf(m->mod_status, sizeof m->mod_status, "%s",
                      launcher_i18n_text("Package installed. Changes apply when you press PLAY."));
    else
        mod_note_error(m);
}

void mod_install_action(LauncherModel* m)
{
    // The callback keeps the bare model pointer, so the model must still exist when the picker
    // reports a file.
    ui_pick_file(m, launcher_i18n_text("Install Mod Package"), mod_package_patterns(m->mod_provider),
                 mod_package_filter_label(m->mod_provider),
                 [m](const char* path) { mod_install_picked(m, path); });
}

// Empty text gives 0, while text that is not wholly a decimal number or does not fit gives min:
// "12" gives 12 and "12x" gives min. The result is not clamped here.
int64_t mod_integer_parse(const char* text, int64_t min)
{
    if (!text || !text[0])
        return 0;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || end == text || *end != '\0')
        return min;
    return static_cast<int64_t>(v);
}

// The lower bound is applied last and so wins if the bounds are crossed: with min 5 and max 3, the
// value 9 becomes 3 and then 5.
int64_t mod_integer_clamp(int64_t value, int64_t min, int64_t max)
{
    if (value > max)
        value = max;
    if (value < min)
        value = min;
    return value;
}

// Rounds down to a step counted from min, not from zero. With min -5, max 20 and step 5, the value
// 7 lies 12 above min, the remainder is 2, and the result is 5. A max off the grid cannot be
// reached: from 0 to 10 in steps of 4, the value 10 becomes 8.
int64_t mod_integer_snap(int64_t value, int64_t min, int64_t max, int64_t step)
{
    value = mod_integer_clamp(value, min, max);
    // Steps below 2, including zero and negative ones, count as 1, which also keeps the remainder
    // below from dividing by zero.
    const uint64_t s = step < 2 ? 1u : static_cast<uint64_t>(step);
    // Unsigned arithmetic holds the distance even when the range spans most of the 64-bit numbers,
    // where a signed subtraction would overflow.
    const uint64_t diff = static_cast<uint64_t>(value) - static_cast<uint64_t>(min);
    return static_cast<int64_t>(static_cast<uint64_t>(value) - diff % s);
}

bool draw_mod_text_option(const RecompLauncherCModOption* o, char* out, size_t out_size)
{
    label_column(o->label);
    const ImGuiID id = ImGui::GetID("##text");
    // A field that does not own the shared buffer loads its option's value each frame before
    // drawing, cut to 127 characters. Claiming the buffer on activation stops this reload from the
    // next frame on.
    if (id != owner)
        std::snprintf(edit, sizeof edit, "%s", o->value);
    ImGui::InputText("##text", edit, sizeof edit);
    if (ImGui::IsItemActivated())
        owner = id;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        std::snprintf(out, out_size, "%s", edit);
        return true;
    }
    // Leaving the field without an edit gives up the buffer, so the next frame shows the option's
    // value again.
    if (ImGui::IsItemDeactivated() && owner == id)
        owner = 0;
    return false;
}

// Returns true only on the frame a value is committed, with the snapped number written to out as
// decimal text. Until then the number lives in the per-field state and the option is untouched.
bool draw_mod_integer_option(const RecompLauncherCModOption* o, char* out, size_t out_size)
{
    label_column(o->label);
    ModIntegerEditState& st = edits[ImGui::GetID("##integer")];
    // Reloads when the option's text differs from what the editor last saw. This picks up outside
    // changes, and also restores the old number if the provider refuses a committed one.
    if (st.source_text != o->value) {
        st.value = mod_integer_clamp(mod_integer_parse(o->value, o->min), o->min, o->max);
        st.source_text = o->value;
    }
    const int64_t step = o->step < 2 ? 1 : o->step;
    const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &st.value, &step, nullptr);
    // Typed digits wait until the field is left, so half-entered numbers are not sent. A change
    // that arrives while the item is not active is committed at once.
    const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    if (!commit)
        return false;
    st.value = mod_integer_snap(st.value, o->min, o->max, o->step);
    std::snprintf(out, out_size, "%" PRId64, st.value);
    // Remembers the committed text, so a provider that stores exactly this text causes no reload
    // on the next frame.
    st.source_text = out;
    return true;
}

namespace {

// One option control over a copy of its value; true when the copy changed. Choices come from the
// feature's reader when a feature is given, else from the package's.
bool option_control(const RecompLauncherCModProvider* p, const RecompLauncherCModFeature* feature,
                    const char* package_id, const RecompLauncherCModOption& o, char (&value)[128])
{
    switch (o.type) {
    case 3:
        return draw_mod_text_option(&o, value, sizeof value);
    case 1: {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(o.label);
        ImGui::SameLine(260.0f);
        ImGui::SetNextItemWidth(230.0f);
        const int count = o.choice_count > 0 ? o.choice_count : 0;
        // Starts as the raw value, so a value that matches none of the choices is still shown. A
        // match replaces it with the label, or with the choice's value if the label is empty.
        std::string preview = o.value;
        RecompLauncherCModChoice c;
        for (int i = 0; i < count; ++i) {
            if (read_choice(p, feature, package_id, o.id, i, &c) && std::strcmp(c.value, o.value) == 0) {
                preview = c.label[0] ? c.label : c.value;
                break;
            }
        }
        bool changed = false;
        if (ImGui::BeginCombo("##choice", preview.c_str())) {
            for (int i = 0; i < count; ++i) {
                if (!read_choice(p, feature, package_id, o.id, i, &c))
                    continue;
                // The index keeps entries with equal labels apart, as ImGui derives an item's id
                // from its label.
                ImGui::PushID(i);
                const bool current = std::strcmp(c.value, o.value) == 0;
                if (ImGui::Selectable(c.label[0] ? c.label : c.value, current)) {
                    std::snprintf(value, sizeof value, "%s", c.value);
                    changed = true;
                }
                if (current)
                    ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        return changed;
    }
    case 0: {
        // Only the exact text "true" is on; anything else, such as "1" or "True", shows as off. A
        // click writes "true" or "false".
        bool on = std::strcmp(o.value, "true") == 0;
        if (ImGui::Checkbox(o.label, &on)) {
            std::snprintf(value, sizeof value, "%s", on ? "true" : "false");
            return true;
        }
        return false;
    }
    // Every type other than 0, 1 and 3 is edited as an integer.
    default:
        return draw_mod_integer_option(&o, value, sizeof value);
    }
}

void description_tip(bool hovered, const char* description)
{
    if (!hovered || !description[0])
        return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420.0f);
    ImGui::TextUnformatted(description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace

// Draws one option and sends a change straight to the provider. The option record is not updated
// here, so the new value shows once the caller reads the option again.
void draw_mod_feature_option(LauncherModel* m, const RecompLauncherCModFeature* f, const RecompLauncherCModOption* o)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    // The controls use fixed ids such as "##text"; the option's id scopes them, so rows do not
    // share an ImGui id and with it their edit state.
    ImGui::PushID(o->id);
    char value[128];
    std::snprintf(value, sizeof value, "%s", o->value);
    const bool disabled = o->disabled != 0;
    if (disabled)
        ImGui::BeginDisabled();
    const bool changed = option_control(p, f, f->package_id, *o, value);
    // Must directly follow the control, since it asks about the last item. The flag lets a
    // disabled option still show its description.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (disabled)
        ImGui::EndDisabled();
    description_tip(hovered, o->description);
    if (!disabled && changed) {
        if (!(p && p->feature_set_option && p->feature_set_option(p->context, f->package_id, f->id, o->id, value)))
            mod_note_error(m);
        // Runs after a refused change too, not just after a successful one.
        mod_refresh_bios(m);
    }
    ImGui::PopID();
}

// A package option row of the installed-packages page (the package's own choice reader and setter).
void draw_mod_package_option(LauncherModel* m, const RecompLauncherCModPackage* pkg, const RecompLauncherCModOption* o)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    // Scopes the fixed control ids by option, as in the feature row.
    ImGui::PushID(o->id);
    char value[128];
    std::snprintf(value, sizeof value, "%s", o->value);
    const bool changed = option_control(p, nullptr, pkg->id, *o, value);
    description_tip(ImGui::IsItemHovered(), o->description);
    if (changed) {
        if (!(p && p->set_option && p->set_option(p->context, pkg->id, o->id, value)))
            mod_note_error(m);
        mod_refresh_bios(m);
    }
    ImGui::PopID();
}

bool mod_url_openable(const char* url)
{
    if (!url)
        return false;
    auto has_scheme = [url](const char* scheme) {
        // The scheme must be passed in lower case, as only the address is lowered. The loop stops
        // at the address's end, so a short address is not read past its terminator.
        const size_t n = std::strlen(scheme);
        for (size_t i = 0; i < n; ++i)
            if (!url[i] || std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
                return false;
        return url[n] != '\0';
    };
    return has_scheme("http://") || has_scheme("https://");
}

// An address that cannot be opened leaves the label as plain text, so callers need not test it
// first. Hovering a real link shows its full address.
void mod_link(const char* label, const char* url, const LauncherTheme* theme)
{
    if (!mod_url_openable(url)) {
        ImGui::TextColored(mod_colour(theme, 12), "%s", label);
        return;
    }
    launcher_imgui::link(label, url, ImGui::GetColorU32(mod_colour(theme, 7)));
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", url);
}

// Splits the author line into plain and linked pieces that together give back the whole text. For
// "Ann and Bob" with links for Bob and Ann, the pieces are "Ann" linked, " and " plain and "Bob"
// linked. Linked pieces point at the addresses inside links, so that array must outlive the
// result.
std::vector<ModAuthorSegment> mod_author_segments(const char* author, const RecompLauncherCModAuthorLink* links,
                                                  int link_count)
{
    std::vector<ModAuthorSegment> out;
    if (!author || !author[0])
        return out;
    const std::string text = author;
    if (!links || link_count < 0)
        link_count = 0;
    if (link_count > 8)
        link_count = 8;
    size_t pos = 0;
    while (pos < text.size()) {
        // Each round picks the link name found earliest from pos on, so the order of links does
        // not matter, except that the lower index wins when two names start at the same place.
        size_t best = std::string::npos;
        int which = -1;
        for (int i = 0; i < link_count; ++i) {
            const RecompLauncherCModAuthorLink& l = links[i];
            // An empty name would be found at pos with length 0 and the outer loop would never
            // advance, so it is skipped. Names with an unusable address stay in the plain text.
            if (!l.name[0] || !mod_url_openable(l.url))
                continue;
            const size_t at = text.find(std::string(l.name, strnlen(l.name, sizeof l.name)), pos);
            if (at != std::string::npos && at < best) {
                best = at;
                which = i;
            }
        }
        if (which < 0) {
            out.push_back({text.substr(pos), nullptr});
            break;
        }
        if (best > pos)
            out.push_back({text.substr(pos, best - pos), nullptr});
        const size_t len = strnlen(links[which].name, sizeof links[which].name);
        out.push_back({text.substr(best, len), links[which].url});
        // Searching resumes after the linked name, so pieces never overlap and a name that occurs
        // twice is linked twice.
        pos = best + len;
    }
    return out;
}

void draw_linkified_mod_author(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme* theme)
{
    if (!author || !author[0])
        return;
    ImGui::TextColored(mod_colour(theme, 12), "%s", "by: ");
    for (const ModAuthorSegment& s : mod_author_segments(author, links, link_count)) {
        // Zero spacing joins the pieces seamlessly, since the blanks between names are already
        // part of the plain ones.
        ImGui::SameLine(0.0f, 0.0f);
        if (s.url)
            mod_link(s.text.c_str(), s.url, theme);
        else
            ImGui::TextColored(mod_colour(theme, 12), "%s", s.text.c_str());
    }
}
