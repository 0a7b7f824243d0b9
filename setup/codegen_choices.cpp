// The user's setup choices: the one-line choice files, the game's disc set and the BIOS handed to
// the generator, with the search for a retail image near the project.
#include "psx/codegen_host.h"
#include "psx/hash.h"
#include "psx/host_fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace codegen {

namespace {

constexpr size_t kRetailBiosBytes = 524288;
constexpr uint32_t kRetailBiosCrc = 0x37157331;
constexpr size_t kDiscCfgLimit = 8239;

const char* const kBiosSubfolders[] = {"bios", "", "system", "firmware", "velmora/bios", "velmora-v4/bios"};
const char* const kBiosNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};

bool exe_folder(char* out, size_t size) { return g_exe_path[0] && path_parent(out, size, g_exe_path); }

// The choice file name in one folder; false when the folder is unknown or the path does not fit.
bool place(char* out, size_t size, const char* folder, const char* name)
{
    return folder && *folder && join_path(out, size, folder, name);
}

// Writes the choice file in the project root, the working directory, beside the product and in
// the build folder; with_build false leaves out the last.
void write_choice_everywhere(const char* name, const char* value, bool with_build)
{
    char path[1200], exe_dir[1100];
    if (place(path, sizeof path, g_project_root, name))
        write_line_file(path, value);
    write_line_file(name, value);
    if (exe_folder(exe_dir, sizeof exe_dir) && place(path, sizeof path, exe_dir, name))
        write_line_file(path, value);
    if (with_build && place(path, sizeof path, g_build_dir, name))
        write_line_file(path, value);
}

void persist_bios(const char* bios)
{
    if (!bios)
        return;
    g_wizard_bios_explicit = 1;
    char full[1100];
    if (*bios && absolutize_existing_file(full, bios))
        std::memcpy(g_wizard_bios, full, sizeof g_wizard_bios);
    else
        g_wizard_bios[0] = '\0';
    write_choice_everywhere("bios.cfg", g_wizard_bios, true);
}

bool is_relative_entry(const char* p)
{
    if (p[0] == '/' || p[0] == '\\')
        return false;
    const bool letter = (p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z');
    return !(letter && p[1] == ':');
}

// The game config's path: the one discovery recorded, else the project root's.
bool game_toml_path(char* out, size_t size)
{
    if (g_game_toml[0] && std::strlen(g_game_toml) < size) {
        std::memcpy(out, g_game_toml, std::strlen(g_game_toml) + 1);
        return true;
    }
    return g_project_root[0] && join_path(out, size, g_project_root, cfg_game_toml());
}

bool retail_bios_match(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != kRetailBiosBytes)
        return false;
    const int fd = host_fs_open_regular(path);
    if (fd < 0)
        return false;
    std::unique_ptr<uint8_t[]> image(new uint8_t[kRetailBiosBytes]);
    size_t total = 0;
    while (total < kRetailBiosBytes) {
        const ssize_t got = ::read(fd, image.get() + total, kRetailBiosBytes - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += size_t(got);
    }
    // A file that grew meanwhile is not the image that was measured.
    char extra = 0;
    const bool longer = total == kRetailBiosBytes && ::read(fd, &extra, 1) > 0;
    ::close(fd);
    return total == kRetailBiosBytes && !longer && crc32_compute(image.get(), kRetailBiosBytes) == kRetailBiosCrc;
}

// The first non-blank bios.cfg of the root, beside the product and in the working directory that
// resolves; any_seen tells whether such a file existed at all.
bool bios_from_choice_files(char* out, bool* any_seen)
{
    char exe_dir[1100], path[1200], line[1100];
    const char* folders[3] = {g_project_root[0] ? g_project_root : nullptr,
                              exe_folder(exe_dir, sizeof exe_dir) ? exe_dir : nullptr, nullptr};
    *any_seen = false;
    for (int i = 0; i < 3; ++i) {
        const char* file = "bios.cfg";
        if (i < 2) {
            if (!place(path, sizeof path, folders[i], "bios.cfg"))
                continue;
            file = path;
        }
        if (!path_is_file(file))
            continue;
        *any_seen = true;
        if (read_line_file(file, line, sizeof line) && line[0] && absolutize_existing_file(out, line))
            return true;
    }
    return false;
}

}  // namespace

int load_disc_set(RecompLauncherCGameInfo* info)
{
    g_num_discs = 0;
    std::memset(g_disc_paths, 0, sizeof g_disc_paths);
    std::memset(g_disc_roster, 0, sizeof g_disc_roster);
    char toml[1100];
    if (!game_toml_path(toml, sizeof toml) || !host_fs_is_regular(toml))
        return 0;
    FILE* f = std::fopen(toml, "r");
    if (!f)
        return 0;
    char line[1600];
    bool in_game = false, in_array = false, finished = false;
    int count = 0;
    while (!finished && std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!in_array) {
            if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#')
                continue;
            if (*p == '[') {
                in_game = std::strncmp(p, "[game]", 6) == 0;
                continue;
            }
            if (!in_game || std::strncmp(p, "discs", 5) != 0)
                continue;
            const char* q = p + 5;
            while (*q == ' ' || *q == '\t')
                ++q;
            if (*q != '=')
                continue;
            in_array = true;
            p = q + 1;
        }
        while (*p && *p != '\n') {
            if (*p == '"') {
                const char* close = std::strchr(p + 1, '"');
                const char* eol = std::strchr(p + 1, '\n');
                if (!close || (eol && close > eol))
                    break;  // unclosed on its line: dropped
                const size_t len = size_t(close - (p + 1));
                if (count < kMaxDiscs && len < 1024) {
                    std::memcpy(g_disc_paths[count], p + 1, len);
                    g_disc_paths[count][len] = '\0';
                    ++count;
                }
                p = close + 1;
            } else if (*p == '#') {
                break;
            } else if (*p == ']') {
                finished = true;
                break;
            } else {
                ++p;
            }
        }
    }
    std::fclose(f);
    for (int i = 0; i < count; ++i) {
        char joined[1024];
        if (g_project_root[0] && g_disc_paths[i][0] && is_relative_entry(g_disc_paths[i]) &&
            join_path(joined, sizeof joined, g_project_root, g_disc_paths[i]))
            std::memcpy(g_disc_paths[i], joined, sizeof joined);
    }
    if (count < 2) {
        std::memset(g_disc_paths, 0, sizeof g_disc_paths);
        return 0;
    }
    g_num_discs = count;
    for (int i = 0; i < count; ++i)
        g_disc_roster[i] = RecompLauncherCDisc{i + 1, nullptr, g_disc_paths[i]};
    if (info) {
        info->discs = g_disc_roster;
        info->disc_count = count;
        info->persist_setup_discs = host_persist_setup_discs;
    }
    return count;
}

void host_update_disc_set(SetupProgressFn progress, void* user)
{
    if (g_wizard_disc_count < 2 || !g_python[0] || !g_cli_path[0] || !g_game_toml[0])
        return;
    const char* cut = std::strrchr(g_cli_path, '/');
    const char* back = std::strrchr(g_cli_path, '\\');
    if (back && (!cut || back > cut))
        cut = back;
    const size_t folder_len = cut ? size_t(cut - g_cli_path) : 0;
    if (!cut || folder_len > 1199)
        return;
    const std::string tool = std::string(g_cli_path, folder_len) + "/tools/new_project_layout/update_disc_set.py";
    if (tool.size() >= 1200 || !path_is_file(tool.c_str()))
        return;
    std::vector<const char*> argv = {g_python, tool.c_str(), "--game-toml", g_game_toml};
    // The command line as the generator sees it: each argument quoted, joined by blanks.
    size_t line_len = 0;
    for (const char* a : argv)
        line_len += std::strlen(a) + 3;
    for (int i = 0; i < g_wizard_disc_count; ++i) {
        if (!g_wizard_discs[i][0])
            return;
        line_len += std::strlen(g_wizard_discs[i]) + 3;
        if (line_len > 4095)
            return;
        argv.push_back(g_wizard_discs[i]);
    }
    argv.push_back(nullptr);
    if (progress)
        progress(user, 0.03f, "Recording the disc set\u2026");
    int code = 1;
    if (!run_cmdline_wait(argv.data(), &code) || code != 0) {
        if (progress)
            progress(user, 0.03f, "Could not record every disc \u2014 continuing with the boot disc.");
    }
}

int discover_retail_bios_c(const char* base, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    if (!base || !*base || std::strlen(base) >= 1100)
        return 0;
    char dir[1100], parent[1100], sub[1200], file[1300];
    std::snprintf(dir, sizeof dir, "%s", base);
    for (int level = 0; level < 6; ++level) {
        for (const char* subfolder : kBiosSubfolders) {
            if (!join_path(sub, sizeof sub, dir, subfolder))
                continue;
            for (const char* name : kBiosNames)
                if (join_path(file, sizeof file, sub, name) && retail_bios_match(file)) {
                    if (std::strlen(file) >= size)
                        return 0;
                    std::memcpy(out, file, std::strlen(file) + 1);
                    return 1;
                }
        }
        if (!path_parent(parent, sizeof parent, dir) || std::strcmp(parent, dir) == 0)
            break;
        std::memcpy(dir, parent, sizeof dir);
    }
    return 0;
}

int resolve_bios_arg(char* out)
{
    out[0] = '\0';
    char full[1100];
    if (g_wizard_bios[0] && absolutize_existing_file(full, g_wizard_bios)) {
        std::memcpy(g_wizard_bios, full, sizeof g_wizard_bios);
        std::memcpy(out, full, sizeof full);
        return 1;
    }
    bool any_choice_file = false;
    if (bios_from_choice_files(out, &any_choice_file))
        return 1;
    out[0] = '\0';
    if (g_wizard_bios_explicit || any_choice_file)
        return 0;
    char exe_dir[1100], found[1300];
    const char* bases[2] = {g_project_root[0] ? g_project_root : nullptr,
                            exe_folder(exe_dir, sizeof exe_dir) ? exe_dir : nullptr};
    for (const char* base : bases) {
        if (!base || !discover_retail_bios_c(base, found, sizeof found))
            continue;
        if (!absolutize_existing_file(full, found))
            continue;
        std::memcpy(g_wizard_bios, full, sizeof g_wizard_bios);
        write_choice_everywhere("bios.cfg", full, false);
        std::fprintf(stderr, "velmora-codegen: setup adopted retail BIOS %s\n", full);
        std::memcpy(out, full, sizeof full);
        return 1;
    }
    return 0;
}

}  // namespace codegen

extern "C" int host_persist_setup(void*, const char* disc, const char* bios)
{
    codegen::persist_bios(bios);
    if (!disc || !*disc)
        return 0;
    codegen::write_choice_everywhere("disc.cfg", disc, true);
    return 0;
}

extern "C" int host_persist_setup_discs(void*, const char* const* discs, int count, const char* bios)
{
    using namespace codegen;
    persist_bios(bios);
    if (!discs || count <= 0)
        return 0;
    const int n = count < kMaxDiscs ? count : kMaxDiscs;
    std::memset(g_wizard_discs, 0, sizeof g_wizard_discs);
    g_wizard_disc_count = 0;
    std::string joined;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const char* d = discs[i] ? discs[i] : "";
        // An entry that does not fit its slot would be recorded cut: it is left empty instead.
        if (std::strlen(d) < sizeof g_wizard_discs[i])
            std::snprintf(g_wizard_discs[i], sizeof g_wizard_discs[i], "%s", d);
        if (g_wizard_discs[i][0])
            g_wizard_disc_count = i + 1;
        if (i)
            joined += '\n';
        joined += d;
        any = any || *d;
    }
    if (!any || joined.size() + 2 > kDiscCfgLimit)
        return 0;
    write_choice_everywhere("disc.cfg", joined.c_str(), true);
    return 0;
}
