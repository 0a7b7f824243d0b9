// The moderation list in moderation.ini: entries keyed by the lobby's opaque account id, with the
// player's last name beside it only as a label (never matched on).
#include "launcher/moderation.h"

#include "psx/host_fs.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxEntries = 512;
constexpr size_t kIdMax = 39;
constexpr size_t kLabelMax = 63;
constexpr size_t kLineMax = 511;

struct Entry {
    char id[kIdMax + 1];
    char label[kLabelMax + 1];
    int level;
};

Entry g_entries[kMaxEntries];
int g_count = 0;
char g_path[1100];
// Set by load even when no file exists yet, so a first save can create one. Until then g_path is
// empty and save refuses.
bool g_loaded = false;

constexpr char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n#\n# The key on the left is an opaque account id "
    "from the lobby server.\n# The name on the right is only a LABEL, so this file is readable --\n# it is never "
    "matched on, and it is whatever the player was last\n# called. Renaming does not escape this list, and nobody "
    "inherits an\n# entry by taking a name.\n#\n#   [ignored]  their chat is hidden\n#   [blocked]  hidden "
    "everywhere, and the matchmaker is asked not to\n#              pair you\n#\n# Written by the launcher; safe to "
    "edit by hand while it is closed.\n";

// Copies at most max bytes of src, backing off to a UTF-8 code point boundary when cut.
void copy_cut(char* dst, const char* src, size_t max)
{
    size_t n = std::strlen(src);
    if (n > max) {
        n = max;
        // src[n] is the first byte left out. If it is a continuation byte, the cut falls inside a
        // character, so n backs up to that character's first byte and the whole character goes.
        // With max 63 and a two-byte character at 62 and 63, n ends at 62.
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Trims leading spaces and tabs and trailing spaces, tabs, carriage returns and line feeds.
char* trim(char* s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    size_t n = std::strlen(s);
    while (n > 0 && std::strchr(" \t\r\n", s[n - 1]))
        s[--n] = '\0';
    return s;
}

int find(const char* id)
{
    for (int i = 0; i < g_count; ++i)
        if (std::strcmp(g_entries[i].id, id) == 0)
            return i;
    return -1;
}

// One line of the file; false once the table is full (reading stops).
bool take_line(char* raw, int* section)
{
    char* line = trim(raw);
    if (!line[0] || line[0] == '#' || line[0] == ';')
        return true;
    // An unknown heading sets the section to none, so the lines under it are passed over until a
    // known heading comes.
    if (line[0] == '[') {
        *section = std::strcmp(line, "[ignored]") == 0   ? RECOMP_MODERATION_IGNORED
                   : std::strcmp(line, "[blocked]") == 0 ? RECOMP_MODERATION_BLOCKED
                                                         : RECOMP_MODERATION_NONE;
        return true;
    }
    if (*section == RECOMP_MODERATION_NONE)
        return true;
    if (g_count >= kMaxEntries)
        return false;
    // The first = splits the line, so "abc = x=y" gives the id abc and the label x=y. Without an =
    // the whole line is the id and the label stays empty.
    char* eq = std::strchr(line, '=');
    const char* label = "";
    if (eq) {
        *eq = '\0';
        label = trim(eq + 1);
    }
    const char* id = trim(line);
    // An id of 40 bytes or more is dropped rather than cut, since a shortened id would be a
    // different key.
    if (!id[0] || std::strlen(id) > kIdMax)
        return true;
    Entry& e = g_entries[g_count++];
    copy_cut(e.id, id, kIdMax);
    copy_cut(e.label, label, kLabelMax);
    e.level = *section;
    return true;
}

void read_file(FILE* f)
{
    char buf[kLineMax + 2];
    int section = RECOMP_MODERATION_NONE;
    bool overlong = false;
    while (std::fgets(buf, sizeof buf, f)) {
        const size_t n = std::strlen(buf);
        const bool whole = (n > 0 && buf[n - 1] == '\n') || std::feof(f);
        // A line longer than the limit is skipped whole rather than read as several lines.
        if (overlong || n > kLineMax || !whole) {
            // Stays set until the piece that ends the long line has been passed, so its tail is
            // not taken for an entry.
            overlong = !whole;
            continue;
        }
        if (!take_line(buf, &section))
            return;
    }
}

// Writes the form take_line reads back. The heading waits for the first entry of that level, so an
// empty section leaves nothing in the file.
void append_section(std::string& out, int level, const char* name)
{
    bool any = false;
    for (int i = 0; i < g_count; ++i) {
        if (g_entries[i].level != level)
            continue;
        if (!any) {
            out += "\n";
            out += name;
            out += "\n";
            any = true;
        }
        out += g_entries[i].id;
        out += " = ";
        out += g_entries[i].label;
        out += "\n";
    }
}

}  // namespace

extern "C" {

// Replaces the table in memory. If the file can't be opened the list is empty, and later saves go
// to the path built here.
void recomp_moderation_load(const char* dir)
{
    g_count = 0;
    g_loaded = true;
    std::string folder = dir && dir[0] ? dir : ".";
    if (folder.size() > 1023)
        folder.resize(1023);
    std::snprintf(g_path, sizeof g_path, "%s/moderation.ini", folder.c_str());
    const int fd = host_fs_open_regular(g_path);
    if (fd < 0)
        return;
    // On success the stream owns fd and fclose closes it; on failure fd still has to be closed
    // here.
    FILE* f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return;
    }
    read_file(f);
    std::fclose(f);
}

// Rebuilds the whole file from the header and the table, so lines that take_line passed over are
// not carried across.
int recomp_moderation_save(void)
{
    if (!g_loaded)
        return -1;
    std::string text = kHeader;
    append_section(text, RECOMP_MODERATION_IGNORED, "[ignored]");
    append_section(text, RECOMP_MODERATION_BLOCKED, "[blocked]");
    return host_fs_publish(g_path, text.data(), text.size(), nullptr, 0) == 1 ? 0 : -1;
}

int recomp_moderation_level(const char* account_id)
{
    if (!account_id || !account_id[0])
        return RECOMP_MODERATION_NONE;
    const int i = find(account_id);
    return i < 0 ? RECOMP_MODERATION_NONE : g_entries[i].level;
}

// True at both levels, so a blocked player counts as ignored too.
int recomp_moderation_is_ignored(const char* account_id)
{
    return recomp_moderation_level(account_id) != RECOMP_MODERATION_NONE;
}

int recomp_moderation_is_blocked(const char* account_id)
{
    return recomp_moderation_level(account_id) == RECOMP_MODERATION_BLOCKED;
}

// The range test relies on none being the lowest level and blocked the highest.
void recomp_moderation_set(const char* account_id, const char* label, int level)
{
    if (!account_id || !account_id[0] || level < RECOMP_MODERATION_NONE || level > RECOMP_MODERATION_BLOCKED)
        return;
    // Looked up as it is stored, so a long id set twice stays one entry.
    char id[kIdMax + 1];
    copy_cut(id, account_id, kIdMax);
    int i = find(id);
    if (level == RECOMP_MODERATION_NONE) {
        if (i < 0)
            return;
        // The last entry fills the gap: removing index 0 of 3 moves entry 2 to index 0 and leaves
        // 2 entries. An index obtained before a removal may therefore name another player
        // afterwards.
        g_entries[i] = g_entries[--g_count];
        recomp_moderation_save();
        return;
    }
    if (i < 0) {
        if (g_count >= kMaxEntries)
            return;
        i = g_count++;
        // A slot freed by an earlier removal can still hold its old label, so it is cleared before
        // reuse.
        g_entries[i] = Entry{};
        std::memcpy(g_entries[i].id, id, sizeof id);
    }
    if (label && label[0])
        copy_cut(g_entries[i].label, label, kLabelMax);
    g_entries[i].level = level;
    recomp_moderation_save();
}

int recomp_moderation_count(void) { return g_count; }

int recomp_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level)
{
    if (index < 0 || index >= g_count)
        return 0;
    const Entry& e = g_entries[index];
    if (id && id_size)
        std::snprintf(id, id_size, "%s", e.id);
    if (label && label_size)
        std::snprintf(label, label_size, "%s", e.label);
    if (level)
        *level = e.level;
    return 1;
}

// Returns the length of the full list without the terminator, however much fitted, so a result of
// capacity or more means ids were left out. For abc and defg it returns 8 and 9 bytes are needed;
// with a capacity of 8 the buffer gets just abc.
size_t recomp_moderation_blocked_list(char* buf, size_t capacity)
{
    if (buf && capacity)
        buf[0] = '\0';
    size_t total = 0, written = 0;
    bool stopped = !buf || capacity == 0;
    for (int i = 0; i < g_count; ++i) {
        if (g_entries[i].level != RECOMP_MODERATION_BLOCKED)
            continue;
        const size_t sep = total ? 1 : 0;
        const size_t n = std::strlen(g_entries[i].id);
        if (!stopped && written + sep + n + 1 <= capacity) {
            if (sep)
                buf[written++] = ';';
            std::memcpy(buf + written, g_entries[i].id, n + 1);
            written += n;
        } else {
            // Once one id doesn't fit, later ones are counted but not written, even if shorter, so
            // buf holds an unbroken run from the front.
            stopped = true;
        }
        total += sep + n;
    }
    return total;
}

}  // extern "C"
