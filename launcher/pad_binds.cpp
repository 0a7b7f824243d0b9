// The launcher's gamepad binding store (input.ini). Its reader keeps only the first source of a
// row, heals swapped cardinal directions, and rewrites older files that lack the stick rows; its
// writer keeps every section it does not own.
#include "launcher/pad_binds.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx/host_fs.h"

namespace {

// These sizes include the terminator, so a row holds 47 characters of text, a GUID 39 and a name
// 63. Longer input is cut, not refused.
constexpr int kRowLen = 48;
constexpr int kGuidLen = 40;
constexpr int kNameLen = 64;

// What is remembered for one pad. A zeroed profile is a free slot, since used is what marks it
// taken. An empty row means unbound and is written to the file as "none". name_custom marks a name
// the player chose, which automatic updates must not replace.
struct PadBindProfile {
    char guid[kGuidLen];
    char display_name[kNameLen];
    int name_custom;
    int deadzone;
    char rows[RUI_PAD_MAX_ROWS][kRowLen];
    int used;
};

// One binding file in memory. base_rows mirrors the [mapping] section and applies where a pad has
// no profile of its own. path is kept to notice when a caller asks for another file, and spec,
// once set, claims the slot.
struct PadBindStore {
    const PadBindSpec* spec;
    char base_rows[RUI_PAD_MAX_ROWS][kRowLen];
    PadBindProfile profiles[RUI_PAD_MAX_PROFILES];
    int loaded;
    std::string path;
};

PadBindStore s_stores[RUI_PAD_MAX_STORES];

// Copies with truncation to the field.
void copy_field(char* dst, size_t cap, const char* src)
{
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// The cast to unsigned char matters because tolower is undefined for negative values, which plain
// char can hold for non-ASCII bytes.
std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Bounds the spec's row count by the fixed arrays. Loops over rows go through this so that a
// larger count cannot run past them.
int rows_of(const PadBindSpec* spec) { return std::clamp(spec->count, 0, RUI_PAD_MAX_ROWS); }

// Never returns null: a missing table, a row out of range or a missing entry all give an empty
// string, so callers can compare and copy the result directly.
const char* default_of(const PadBindSpec* spec, int row)
{
    return (spec->defaults && row >= 0 && row < rows_of(spec) && spec->defaults[row]) ? spec->defaults[row] : "";
}

const char* path_or_default(const char* path) { return path ? path : "input.ini"; }

// Returns null for an unknown pad and creates nothing. The comparison is case-sensitive and
// load_store lowercases the GUIDs it reads, so callers need to pass lower-case GUIDs to find a
// reloaded profile.
PadBindProfile* find_map(PadBindStore& st, const char* guid)
{
    if (!guid)
        return nullptr;
    // Stored GUIDs are cut to their field; an overlong one is found by the part that was kept.
    for (PadBindProfile& p : st.profiles)
        if (p.used && std::strncmp(p.guid, guid, kGuidLen - 1) == 0 && std::strlen(guid) >= std::strlen(p.guid))
            return &p;
    return nullptr;
}

// Finds the pad's profile or sets one up in the first free slot. Null means that the GUID was null
// or that all slots are taken, and callers then leave the file alone. The new profile exists only
// in memory until write_ini runs.
PadBindProfile* alloc_map(PadBindStore& st, const char* guid)
{
    if (!guid)
        return nullptr;
    if (PadBindProfile* p = find_map(st, guid))
        return p;
    for (PadBindProfile& p : st.profiles) {
        if (p.used)
            continue;
        p = PadBindProfile{};
        p.used = 1;
        p.deadzone = st.spec->default_deadzone;
        copy_field(p.guid, sizeof p.guid, guid);
        // A new profile starts from the spec's defaults, with each nonempty base row laid over
        // them. This is a copy taken once: later changes to the base rows do not reach the
        // profile.
        for (int r = 0; r < rows_of(st.spec); ++r) {
            copy_field(p.rows[r], kRowLen, default_of(st.spec, r));
            if (st.base_rows[r][0])
                copy_field(p.rows[r], kRowLen, st.base_rows[r]);
        }
        return &p;
    }
    return nullptr;
}

// Repairs a direction that duplicates another. If the up and down rows both hold "dpdown", up goes
// back to "dpup". A full exchange, with up on "dpdown" and down on "dpup", is left as it is,
// because the down row no longer holds its own default. Returns true if any row changed, which
// makes load_store save the file.
bool heal_cardinals(const PadBindSpec* spec, char (*rows)[kRowLen])
{
    const int first = std::max(spec->first_cardinal, 0);
    const int end = std::min({first + spec->cardinal_count, rows_of(spec), RUI_PAD_MAX_ROWS});
    bool changed = false;
    for (int r = first; r < end; ++r) {
        const char* own = default_of(spec, r);
        // Empty rows are passed over, so a direction the player unbound stays unbound.
        if (!rows[r][0] || std::strcmp(rows[r], own) == 0)
            continue;
        for (int o = first; o < end; ++o) {
            if (o == r)
                continue;
            const char* other = default_of(spec, o);
            // A row holding another row's default while that row still has it: the two were swapped.
            if (std::strcmp(rows[r], other) == 0 && std::strcmp(rows[o], other) == 0) {
                copy_field(rows[r], kRowLen, own);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

void parse_mapping_line(const PadBindSpec* spec, char (*rows)[kRowLen], const std::string& key,
                        const std::string& value)
{
    // Only the file's key is lowercased, so the spec's key names must be lower case to match. A
    // key that matches no row is ignored.
    const std::string k = lower(key);
    for (int r = 0; r < rows_of(spec); ++r) {
        if (!spec->key_names[r] || k != spec->key_names[r])
            continue;
        std::string v = value.substr(0, kRowLen - 1);
        // Only the text before the first comma is kept: "A, dpup" is stored as "a". The words
        // "none" and "disabled" become an empty row, the unbound form used in memory.
        v = lower(trim(v.substr(0, v.find(','))));
        if (v == "none" || v == "disabled")
            v.clear();
        copy_field(rows[r], kRowLen, v.c_str());
        return;
    }
}

// The counterpart of the reader's "none" rule: an unbound row is written as a word, and reading it
// back clears the row again.
std::string row_text(const char* text) { return text[0] ? text : "none"; }

// "%-*s = %s\n"
std::string key_line(int width, const char* key, const std::string& value)
{
    std::string k = key;
    // Pads short keys and never cuts long ones. With a width of 9, "up" gets seven spaces before
    // the equals sign.
    if (int(k.size()) < width)
        k.append(size_t(width) - k.size(), ' ');
    return k + " = " + value + "\n";
}

// Builds the whole file anew: first the lines of sections owned by others, then the pad names, the
// base mapping and one section per profile. The old file is read here and not at load time, so
// changes made meanwhile to the other sections are kept, while the owned sections are replaced
// from memory.
void write_ini(PadBindStore& st)
{
    const PadBindSpec* spec = st.spec;
    int width = spec->key_width;
    if (width <= 0) {
        // Without a width from the spec, the longest key decides. The floor of 11 fits
        // "name_custom", the longer of the two fixed keys written into each profile.
        width = 11;
        for (int r = 0; r < rows_of(spec); ++r)
            width = std::max(width, int(std::strlen(spec->key_names[r])));
    }
    // Keep every line of the sections this store does not own.
    std::string out;
    bool kept_any = false;
    if (FILE* f = std::fopen(st.path.c_str(), "rb")) {
        std::string whole;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            whole.append(buf, n);
        std::fclose(f);
        bool dropping = false;
        size_t start = 0;
        while (start < whole.size()) {
            size_t nl = whole.find('\n', start);
            if (nl == std::string::npos)
                nl = whole.size();
            const std::string line = whole.substr(start, nl - start);
            start = nl + 1;
            // Empty lines are dropped because the writer adds its own after each section; keeping
            // them would make the file grow with every save.
            if (line.empty())
                continue;
            const size_t b = line.find_first_not_of(" \t");
            if (b != std::string::npos && line[b] == '[') {
                const size_t close = line.find(']', b);
                const std::string name =
                    lower(line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1));
                // A header decides for all lines up to the next header. "[Mapping.03ab]" is
                // lowercased and dropped with its contents, including comments inside it, while
                // "[controller]" switches back to keeping. Lines before the first header are kept.
                dropping = name == "mapping" || name == "gamepads" || name.compare(0, 8, "mapping.") == 0;
            }
            if (dropping)
                continue;
            out += line;
            out += '\n';
            kept_any = true;
        }
    }
    // The seed is used for a missing file and also for one that held nothing but this store's own
    // sections.
    if (!kept_any)
        out = spec->seed ? spec->seed : "";

    bool any_named = false;
    // The [gamepads] header is written only if at least one pad has a name, so no empty section is
    // left in the file.
    for (const PadBindProfile& p : st.profiles)
        any_named = any_named || (p.used && p.display_name[0]);
    if (any_named) {
        out += "[gamepads]\n";
        for (const PadBindProfile& p : st.profiles)
            if (p.used && p.display_name[0]) {
                out += std::string(p.guid) + " = " + p.display_name + "\n";
            }
        out += '\n';
    }
    out += "[mapping]\n";
    for (int r = 0; r < rows_of(spec); ++r) {
        out += key_line(width, spec->key_names[r], row_text(st.base_rows[r]));
    }
    out += '\n';
    for (const PadBindProfile& p : st.profiles) {
        if (!p.used)
            continue;
        out += std::string("[mapping.") + p.guid + "]\n";
        out += key_line(width, "deadzone", std::to_string(std::clamp(p.deadzone, 0, 100)));
        out += key_line(width, "name_custom", p.name_custom ? "1" : "0");
        for (int r = 0; r < rows_of(spec); ++r) {
            out += key_line(width, spec->key_names[r], row_text(p.rows[r]));
        }
        out += '\n';
    }
    char err[256];
    host_fs_publish(st.path.c_str(), out.data(), out.size(), err, sizeof err);
}

// The probe list ends with a null pointer. The match is a case-sensitive prefix test: "ls_up =
// lefty-" matches the probe "ls_".
bool starts_with_probe(const PadBindSpec* spec, const char* text)
{
    if (!spec->legacy_probes)
        return false;
    for (const char* const* p = spec->legacy_probes; *p; ++p)
        if (std::strncmp(text, *p, std::strlen(*p)) == 0)
            return true;
    return false;
}

// Replaces everything in the store with the contents of path. Defaults go in first so that rows
// the file does not mention keep a value. The healing runs after the whole file is parsed, because
// it compares rows with each other.
void load_store(PadBindStore& st, const char* path)
{
    const PadBindSpec* spec = st.spec;
    st.path = path;
    for (int r = 0; r < RUI_PAD_MAX_ROWS; ++r)
        copy_field(st.base_rows[r], kRowLen, default_of(spec, r));
    for (PadBindProfile& p : st.profiles)
        p = PadBindProfile{};

    const int fd = host_fs_open_regular(st.path.c_str());
    // errno is read straight after the open, before another call can change it. Only a file that
    // does not exist counts as missing; other failures must not lead to a write.
    const bool missing = fd < 0 && errno == ENOENT;
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    bool saw_probe = false;
    if (f) {
        char buf[256];
        std::string section;
        while (std::fgets(buf, sizeof buf, f)) {
            size_t n = std::strlen(buf);
            // Trims the newline and also a carriage return, so files with Windows line ends give
            // the same values.
            while (n > 0 && std::isspace(static_cast<unsigned char>(buf[n - 1])))
                buf[--n] = '\0';
            const char* s = buf;
            while (*s == ' ' || *s == '\t')
                ++s;
            if (starts_with_probe(spec, s))
                saw_probe = true;
            if (!*s || *s == '#' || *s == ';')
                continue;
            if (*s == '[') {
                const char* close = std::strchr(s + 1, ']');
                // A header without its closing bracket takes the rest of the line as its name. The
                // name is lowercased, so section names and the GUIDs in them compare in one form.
                section = lower(std::string(s + 1, close ? size_t(close - s - 1) : std::strlen(s + 1))).substr(0, 95);
                // The length test demands at least one character after "mapping.", so a profile
                // never gets an empty GUID here. The profile is created by the header itself, even
                // if no keys follow.
                if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0)
                    alloc_map(st, section.c_str() + 8);
                continue;
            }
            const char* eq = std::strchr(s, '=');
            if (!eq)
                continue;
            std::string key(s, size_t(eq - s));
            while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
                key.pop_back();
            const char* v = eq + 1;
            while (*v == ' ' || *v == '\t')
                ++v;
            const std::string value(v);
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                PadBindProfile* p = find_map(st, section.c_str() + 8);
                if (!p)
                    continue;  // no free slot was left for it
                const std::string k = lower(key.substr(0, 31));
                if (k == "deadzone")
                    p->deadzone = std::clamp(std::atoi(value.c_str()), 0, 100);
                else if (k == "name_custom")
                    p->name_custom = std::atoi(value.c_str()) != 0;
                else if (k == "name") {
                    // A name inside a profile section only fills a gap, whereas an entry in
                    // [gamepads] overwrites. The [gamepads] name therefore wins in either order.
                    // write_ini puts names only in [gamepads].
                    if (!p->display_name[0])
                        copy_field(p->display_name, sizeof p->display_name, value.c_str());
                } else
                    parse_mapping_line(spec, p->rows, key, value);
            } else if (section == "mapping") {
                parse_mapping_line(spec, st.base_rows, key, value);
            } else if (section == "gamepads") {
                // The key is cut to the field's length, just as the stored GUID is.
                const std::string guid = lower(key).substr(0, kGuidLen - 1);
                if (PadBindProfile* p = alloc_map(st, guid.c_str()))
                    copy_field(p->display_name, sizeof p->display_name, value.c_str());
            }
        }
        // fclose also closes the descriptor that fdopen took over. The branch below covers the
        // case where the file was opened but no stream could be made for it.
        std::fclose(f);
    } else if (fd >= 0) {
        ::close(fd);
    }
    // In the loop the call stands to the left of the "or", so each profile is repaired even after
    // an earlier one has set the flag.
    bool healed = heal_cardinals(spec, st.base_rows);
    for (PadBindProfile& p : st.profiles)
        if (p.used)
            healed = heal_cardinals(spec, p.rows) || healed;
    // A file that exists but cannot be read is never replaced.
    const bool legacy = f && spec->legacy_probes && spec->legacy_probes[0] && !saw_probe;
    // The file is written on loading in three cases: it does not exist yet, a row was repaired, or
    // no line began with one of the spec's probes. In the last case the rewrite adds the rows the
    // older file lacked. After fclose, f serves only as a mark that the file was read.
    if (missing || (f && healed) || legacy)
        write_ini(st);
    st.loaded = 1;
}

// Stores are matched by the address of the spec, not by its contents, so a spec must stay in place
// for the whole run. An unknown spec claims the first free slot and keeps it; null means a null
// spec or a full table.
PadBindStore* store_for(const PadBindSpec* spec)
{
    if (!spec)
        return nullptr;
    for (PadBindStore& st : s_stores)
        if (st.spec == spec)
            return &st;
    for (PadBindStore& st : s_stores)
        if (!st.spec) {
            st = PadBindStore{};
            st.spec = spec;
            return &st;
        }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise RUI_PAD_MAX_STORES\n",
                 static_cast<const void*>(spec));
    return nullptr;
}

// Every public call except init and sibling_path comes through here, so the file is loaded on
// first use. A different path reloads the store from that file and replaces the profiles in
// memory. With an unchanged path the file is not read again, so outside edits to the mappings are
// seen only after rui_pad_binds_init.
PadBindStore* ensure_init(const PadBindSpec* spec, const char* path)
{
    PadBindStore* st = store_for(spec);
    if (!st)
        return nullptr;
    const char* p = path_or_default(path);
    if (!st->loaded || st->path != p)
        load_store(*st, p);
    return st;
}

bool valid_row(const PadBindSpec* spec, int row) { return row >= 0 && row < rows_of(spec); }

}  // namespace

extern "C" {

void rui_pad_binds_init(const PadBindSpec* spec, const char* path)
{
    PadBindStore* st = store_for(spec);
    if (!st)
        return;
    // Forces a fresh read even when the same path is already loaded.
    st->loaded = 0;
    load_store(*st, path_or_default(path));
}

void rui_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone)
{
    PadBindStore* st = ensure_init(spec, path);
    // This has to be asked before alloc_map, which would create the profile and make every pad
    // look known.
    const bool known = st && guid && find_map(*st, guid);
    PadBindProfile* p = st ? alloc_map(*st, guid) : nullptr;
    if (!p)
        return;
    const std::string old_name = p->display_name;
    const int old_deadzone = p->deadzone;
    // The generic name "Gamepad" never replaces a stored one, and a name chosen by the player is
    // replaced only if it is empty.
    if (name && name[0] && std::strcmp(name, "Gamepad") != 0 && (!p->name_custom || !p->display_name[0]))
        copy_field(p->display_name, sizeof p->display_name, name);
    // A negative deadzone means "leave it as it is"; larger values stop at 100.
    if (deadzone >= 0)
        p->deadzone = std::min(deadzone, 100);
    // Every bound button remembers its pad: a pad already known by this name is not published (and
    // synced to disk) a second time for the one change.
    if (known && old_name == p->display_name && old_deadzone == p->deadzone)
        return;
    write_ini(*st);
}

// Stores the player's explicit choices and always writes the file. An empty name keeps the old
// one. Unlike in rui_pad_binds_remember, a negative deadzone selects the spec's default here
// instead of leaving the stored value.
void rui_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone)
{
    PadBindStore* st = ensure_init(spec, path);
    PadBindProfile* p = st ? alloc_map(*st, guid) : nullptr;
    if (!p)
        return;
    if (name && name[0])
        copy_field(p->display_name, sizeof p->display_name, name);
    p->name_custom = custom ? 1 : 0;
    p->deadzone = std::clamp(deadzone < 0 ? spec->default_deadzone : deadzone, 0, 100);
    write_ini(*st);
}

void rui_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* guid, const char* name)
{
    if (!guid || !guid[0] || !name || !name[0])
        return;
    PadBindStore* st = ensure_init(spec, path);
    PadBindProfile* p = st ? alloc_map(*st, guid) : nullptr;
    if (!p)
        return;
    copy_field(p->display_name, sizeof p->display_name, name);
    // Marks the name as the player's own, so that rui_pad_binds_remember does not put the device's
    // name back the next time the pad is used.
    p->name_custom = 1;
    write_ini(*st);
}

void rui_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* guid)
{
    PadBindStore* st = ensure_init(spec, path);
    // Uses find_map so that deleting an unknown pad neither creates a profile nor writes the file.
    // Clearing the profile frees its slot, and the pad then falls back to the base rows.
    PadBindProfile* p = st ? find_map(*st, guid) : nullptr;
    if (!p)
        return;
    *p = PadBindProfile{};
    write_ini(*st);
}

void rui_pad_binds_label(const PadBindSpec* spec, const char* path, const char* guid, int row, char* dst,
                         int dst_len)
{
    if (!dst || dst_len <= 0)
        return;
    PadBindStore* st = ensure_init(spec, path);
    // The first nonempty text wins: the pad's own row, then the base row, then the spec's default.
    // "(unbound)" appears only when all three are empty or when the row or the store is not valid.
    const char* text = "";
    if (st && valid_row(spec, row)) {
        const PadBindProfile* p = find_map(*st, guid);
        if (p && p->rows[row][0])
            text = p->rows[row];
        else if (st->base_rows[row][0])
            text = st->base_rows[row];
        else
            text = default_of(spec, row);
    }
    copy_field(dst, size_t(dst_len), text[0] ? text : "(unbound)");
}

// Type 1 stores a button and type 2 an axis with its direction; any other type leaves the text
// empty, which unbinds the row. An index SDL has no name for does the same. The change is written
// to the file at once.
void rui_pad_binds_set(const PadBindSpec* spec, const char* path, const char* guid, int row, int type, int index,
                       int sign)
{
    PadBindStore* st = ensure_init(spec, path);
    PadBindProfile* p = st ? alloc_map(*st, guid) : nullptr;
    if (!p || !valid_row(spec, row))
        return;
    std::string text;
    if (type == 1) {
        const char* b = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(index));
        text = b ? b : "";
    } else if (type == 2) {
        const char* a = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(index));
        // The left stick's vertical axis with sign -1 gives "lefty-", the same spelling as the
        // default of the ls_up row. A sign of 0 counts as positive.
        if (a)
            text = std::string(a) + (sign < 0 ? "-" : "+");
    }
    copy_field(p->rows[row], kRowLen, text.c_str());
    write_ini(*st);
}

// Goes back to the spec's defaults, not to the base rows a new profile starts from. The pad's name
// and deadzone stay.
void rui_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* guid)
{
    PadBindStore* st = ensure_init(spec, path);
    PadBindProfile* p = st ? alloc_map(*st, guid) : nullptr;
    if (!p)
        return;
    for (int r = 0; r < rows_of(spec); ++r)
        copy_field(p->rows[r], kRowLen, default_of(spec, r));
    write_ini(*st);
}

int rui_pad_binds_known_count(const PadBindSpec* spec, const char* path)
{
    PadBindStore* st = ensure_init(spec, path);
    if (!st)
        return 0;
    int n = 0;
    for (const PadBindProfile& p : st->profiles)
        n += p.used ? 1 : 0;
    return n;
}

// Lists the pads by position among the used slots, so i runs from 0 up to known_count - 1 and a
// return of 0 ends the list. Positions shift when a pad is deleted; keep the GUID, not the index.
int rui_pad_binds_known_at(const PadBindSpec* spec, const char* path, int i, char* guid_out, int guid_cap,
                           char* name_out, int name_cap)
{
    PadBindStore* st = ensure_init(spec, path);
    if (!st || i < 0)
        return 0;
    for (const PadBindProfile& p : st->profiles) {
        // i goes down only on used slots, because the "or" stops early on free ones. With slots 0
        // and 2 used and i = 1, slot 0 takes i to 0, slot 1 is skipped and slot 2 is returned.
        if (!p.used || i-- > 0)
            continue;
        if (guid_out && guid_cap > 0)
            copy_field(guid_out, size_t(guid_cap), p.guid);
        if (name_out && name_cap > 0) {
            // Pads without a real name are told apart by the last eight characters of their GUID.
            // The length test keeps the pointer inside the string, and a shorter GUID gives plain
            // "Controller".
            const size_t glen = std::strlen(p.guid);
            if (p.display_name[0] && std::strcmp(p.display_name, "Gamepad") != 0)
                copy_field(name_out, size_t(name_cap), p.display_name);
            else if (glen > 7)
                std::snprintf(name_out, size_t(name_cap), "Controller \xE2\x80\xA6%s", p.guid + glen - 8);
            else
                copy_field(name_out, size_t(name_cap), "Controller");
        }
        return 1;
    }
    return 0;
}

void rui_pad_binds_name(const PadBindSpec* spec, const char* path, const char* guid, char* dst, int len)
{
    if (!dst || len <= 0)
        return;
    PadBindStore* st = ensure_init(spec, path);
    const PadBindProfile* p = st ? find_map(*st, guid) : nullptr;
    copy_field(dst, size_t(len), p ? p->display_name : "");
}

int rui_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* guid)
{
    PadBindStore* st = ensure_init(spec, path);
    const PadBindProfile* p = st ? find_map(*st, guid) : nullptr;
    return p && p->name_custom ? 1 : 0;
}

// An unknown pad gets the spec's default, and a null spec gives 0. Asking does not create a
// profile.
int rui_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* guid)
{
    PadBindStore* st = ensure_init(spec, path);
    const PadBindProfile* p = st ? find_map(*st, guid) : nullptr;
    return p ? std::clamp(p->deadzone, 0, 100) : (spec ? spec->default_deadzone : 0);
}

// Puts name into the directory of base: "cfg/settings.ini" and "input.ini" give "cfg/input.ini".
// Either kind of slash counts, and the last one decides. A base without a slash, or a null base,
// gives name alone; an empty name gives an empty result.
void rui_pad_binds_sibling_path(const char* base, const char* name, char* dst, int dst_len)
{
    if (!dst || dst_len <= 0)
        return;
    if (!name || !name[0]) {
        dst[0] = '\0';
        return;
    }
    const std::string b = base ? base : "";
    const size_t sep = b.find_last_of("/\\");
    const std::string out = sep == std::string::npos ? std::string(name) : b.substr(0, sep + 1) + name;
    copy_field(dst, size_t(dst_len), out.c_str());
}

}  // extern "C"

// ---- The PSX profile ----

namespace {
// The row number ties this table to the defaults below: row 4 is "triangle" with "y", row 16 is
// "ls_up" with "lefty-". The two must change together. The names are also the keys in the file, so
// renaming one makes existing files lose that binding.
const char* const kPsxPadKeyName[RUI_PAD_MAX_ROWS] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",
    "rs_right"};
const char* const kPsxPadDefaults[RUI_PAD_MAX_ROWS] = {
    "dpup", "dpdown", "dpleft", "dpright", "y", "b", "a", "x", "leftshoulder", "lefttrigger", "rightshoulder",
    "righttrigger", "leftstick", "rightstick", "start", "back", "lefty-", "lefty+", "leftx-", "leftx+",
    "righty-", "righty+", "rightx-", "rightx+"};
// A file with no line starting with either prefix predates the stick rows and is rewritten once
// with them. The null pointer ends the list.
const char* const kPsxLegacyProbe[] = {"ls_", "rs_", nullptr};
}  // namespace

// Opens a new file. Its [controller] section is not one this store owns: load_store ignores the
// keys in it, and write_ini carries them over unchanged from then on.
extern "C" const char kPsxSeed[] =
    "; Controller input mapping. Game buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

// The address of this object is what selects the store, so all the wrappers below share one set of
// profiles. The 24 matches the number of entries in both tables above.
extern "C" const PadBindSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed,
                                            kPsxLegacyProbe, 0};

extern "C" {
void rui_psx_pad_binds_init(const char* path) { rui_pad_binds_init(&kPsxPadSpec, path); }
void rui_psx_pad_binds_label(const char* path, const char* guid, int row, char* dst, int dst_len)
{
    rui_pad_binds_label(&kPsxPadSpec, path, guid, row, dst, dst_len);
}
// row is an index into kPsxPadKeyName, 0 for "up" through 23 for "rs_right"; other values change
// no binding.
void rui_psx_pad_binds_set(const char* path, const char* guid, int row, int type, int index, int sign)
{
    rui_pad_binds_set(&kPsxPadSpec, path, guid, row, type, index, sign);
}
void rui_psx_pad_binds_reset(const char* path, const char* guid) { rui_pad_binds_reset(&kPsxPadSpec, path, guid); }
void rui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone)
{
    rui_pad_binds_remember(&kPsxPadSpec, path, guid, name, deadzone);
}
void rui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone)
{
    rui_pad_binds_save_profile(&kPsxPadSpec, path, guid, name, custom, deadzone);
}
void rui_psx_pad_binds_rename(const char* path, const char* guid, const char* name)
{
    rui_pad_binds_rename(&kPsxPadSpec, path, guid, name);
}
void rui_psx_pad_binds_delete(const char* path, const char* guid) { rui_pad_binds_delete(&kPsxPadSpec, path, guid); }
int rui_psx_pad_binds_known_count(const char* path) { return rui_pad_binds_known_count(&kPsxPadSpec, path); }
// To list the pads, start with i at 0 and go on until the result is 0.
int rui_psx_pad_binds_known_at(const char* path, int i, char* guid_out, int guid_cap, char* name_out, int name_cap)
{
    return rui_pad_binds_known_at(&kPsxPadSpec, path, i, guid_out, guid_cap, name_out, name_cap);
}
void rui_psx_pad_binds_name(const char* path, const char* guid, char* dst, int len)
{
    rui_pad_binds_name(&kPsxPadSpec, path, guid, dst, len);
}
int rui_psx_pad_binds_name_is_custom(const char* path, const char* guid)
{
    return rui_pad_binds_name_is_custom(&kPsxPadSpec, path, guid);
}
int rui_psx_pad_binds_deadzone(const char* path, const char* guid)
{
    return rui_pad_binds_deadzone(&kPsxPadSpec, path, guid);
}
}
