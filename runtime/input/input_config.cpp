// input.ini as the game runtime reads it: the default gamepad map, per-device maps keyed by the
// pad's GUID text, the axis deadzone and the master switch. Written only as a template when absent.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_paths.h"
#include "input/keybinds.h"
#include "input/player_input.h"
#include "psx/host_fs.h"
#include "psx/log.h"

namespace {

// Per-controller maps kept; each is a copy of the whole map, and a player has a handful of pads.
constexpr size_t kMaxDeviceMaps = 64;

PadMap make_empty_map()
{
    return PadMap{{
        {0x0010, "up", {}, 0},      {0x0040, "down", {}, 0},         {0x0080, "left", {}, 0},
        {0x0020, "right", {}, 0},   {0x4000, "cross", {}, 0},        {0x2000, "circle", {}, 0},
        {0x8000, "square", {}, 0},  {0x1000, "triangle", {}, 0},     {0x0400, "l1", {}, 0},
        {0x0800, "r1", {}, 0},      {0x0100, "l2", {}, 0},           {0x0200, "r2", {}, 0},
        {0x0002, "l3", {}, 0},      {0x0004, "r3", {}, 0},           {0x0008, "start", {}, 0},
        {0x0001, "select", {}, 0},  {0, "ls_up", {}, 0x0010},        {0, "ls_down", {}, 0x0040},
        {0, "ls_left", {}, 0x0080}, {0, "ls_right", {}, 0x0020},     {0, "rs_up", {}, 0},
        {0, "rs_down", {}, 0},      {0, "rs_left", {}, 0},           {0, "rs_right", {}, 0},
    }};
}

// The default source of each row, in the map's row order.
constexpr const char* kDefaultSources[kPadMapRows] = {
    "dpup",   "dpdown", "dpleft", "dpright", "a",      "b",       "x",      "y",
    "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-", "lefty+", "leftx-", "leftx+", "righty-", "righty+", "rightx-", "rightx+"};

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int row_index(const std::string& name)
{
    for (int i = 0; i < kPadMapRows; ++i)
        if (name == controller_map[size_t(i)].name)
            return i;
    return -1;
}

struct NamedSource {
    const char* name;
    int32_t kind;
    int32_t index;
};

constexpr int kButton = 1, kAxisPos = 2, kAxisNeg = 3;

constexpr NamedSource kButtonNames[] = {
    {"a", kButton, 0},           {"b", kButton, 1},           {"x", kButton, 2},
    {"y", kButton, 3},           {"back", kButton, 4},        {"view", kButton, 4},
    {"select", kButton, 4},      {"guide", kButton, 5},       {"start", kButton, 6},
    {"menu", kButton, 6},        {"leftstick", kButton, 7},   {"rightstick", kButton, 8},
    {"leftshoulder", kButton, 9}, {"lb", kButton, 9},         {"l1", kButton, 9},
    {"rightshoulder", kButton, 10}, {"rb", kButton, 10},      {"r1", kButton, 10},
    {"dpup", kButton, 11},       {"dpadup", kButton, 11},     {"dpdown", kButton, 12},
    {"dpaddown", kButton, 12},   {"dpleft", kButton, 13},     {"dpadleft", kButton, 13},
    {"dpright", kButton, 14},    {"dpadright", kButton, 14},
    // Stick directions by name; a suffix does not change them.
    {"lsright", kAxisPos, 0},    {"lsleft", kAxisNeg, 0},     {"lsdown", kAxisPos, 1},
    {"lsup", kAxisNeg, 1},       {"rsright", kAxisPos, 2},    {"rsleft", kAxisNeg, 2},
    {"rsdown", kAxisPos, 3},     {"rsup", kAxisNeg, 3},
};

struct NamedAxis {
    const char* name;
    int32_t index;
    bool needs_sign;  // without a suffix the source names no direction
};

constexpr NamedAxis kAxisNames[] = {
    {"lefttrigger", 4, false}, {"lt", 4, false}, {"l2", 4, false}, {"righttrigger", 5, false},
    {"rt", 5, false},          {"r2", 5, false}, {"leftx", 0, true}, {"lefty", 1, true},
    {"rightx", 2, true},       {"righty", 3, true},
};

bool parse_one_source(std::string s, ControllerSource& out)
{
    s = lower(trim(s));
    if (s.empty() || s == "none" || s == "disabled")
        return false;
    char sign = 0;
    if (s.size() >= 2 && (s.back() == '+' || s.back() == '-')) {
        const unsigned char prev = static_cast<unsigned char>(s[s.size() - 2]);
        if (std::isalnum(prev) || prev == '_') {
            sign = s.back();
            s.pop_back();
        }
    }
    for (const NamedSource& n : kButtonNames)
        if (s == n.name) {
            out = {n.kind, n.index};
            return true;
        }
    for (const NamedAxis& a : kAxisNames)
        if (s == a.name) {
            if (a.needs_sign && !sign)
                return false;
            out = {sign == '-' ? kAxisNeg : kAxisPos, a.index};
            return true;
        }
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(s.c_str());
    if (b != SDL_CONTROLLER_BUTTON_INVALID) {
        out = {kButton, int32_t(b)};
        return true;
    }
    const SDL_GameControllerAxis ax = SDL_GameControllerGetAxisFromString(s.c_str());
    if (ax != SDL_CONTROLLER_AXIS_INVALID) {
        out = {sign == '-' ? kAxisNeg : kAxisPos, int32_t(ax)};
        return true;
    }
    return false;
}

void clear_sources(PadMap& map)
{
    for (PsxButtonMap& row : map)
        row.sources.clear();
}

// On with on/yes/true/1, off with no/off/false/0; anything else leaves the switch.
void parse_enabled(const std::string& value, bool& enabled)
{
    const std::string v = lower(value);
    if (v == "on" || v == "yes" || v == "true" || v == "1")
        enabled = true;
    else if (v == "no" || v == "off" || v == "false" || v == "0")
        enabled = false;
}

void load_keybinds_beside(const std::filesystem::path& dir)
{
    // The executable's folder, so keybinds.ini lies beside input.ini whatever argv0 looks like.
    const std::string d = dir.string() + "/";
    psx_keybinds_init(d.c_str());
}

}  // namespace

PadMap controller_map = make_empty_map();
std::unordered_map<std::string, PadMap> controller_maps_by_guid = [] {
    std::unordered_map<std::string, PadMap> m;
    m.max_load_factor(1.0f);
    return m;
}();
int controller_deadzone = 3277;
int controller_anti_deadzone = 0;

const char kInputIniTemplate[] =
    "; Controller input mapping. Game buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. Console slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

std::vector<ControllerSource> parse_source_list(const std::string& text)
{
    std::vector<ControllerSource> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        ControllerSource src;
        if (parse_one_source(part, src))
            out.push_back(src);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

void apply_sources_to_map(const char* row_name, const char* text)
{
    const int row = row_name ? row_index(row_name) : -1;
    if (row >= 0)
        controller_map[size_t(row)].sources = parse_source_list(text ? text : "");
}

void load_input_config(const char* argv0)
{
    clear_sources(controller_map);
    for (int i = 0; i < kPadMapRows; ++i)
        apply_sources_to_map(controller_map[size_t(i)].name, kDefaultSources[i]);
    controller_maps_by_guid.clear();
    bool enabled = true;

    const std::filesystem::path dir = exe_dir_from_argv(argv0);
    const std::string path = (dir / "input.ini").string();
    const int fd = host_fs_open_regular(path.c_str());
    if (const long long excess = fd >= 0 ? host_fs_config_excess(fd) : 0) {
        psx_log("%s is %lld bytes, more than the %u MiB an input file may have; the default controller mapping is "
                "used and the file is left as it is",
                path.c_str(), excess, HOST_FS_CONFIG_MAX_BYTES >> 20);
        ::close(fd);
        load_keybinds_beside(dir);
        return;
    }
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd < 0 && errno == ENOENT) {
            char err[256];
            host_fs_publish(path.c_str(), kInputIniTemplate, sizeof kInputIniTemplate - 1, err, sizeof err);
        } else if (fd >= 0) {
            ::close(fd);
        }
        load_keybinds_beside(dir);
        return;
    }

    std::string section;
    PadMap* guid_map = nullptr;
    std::string line;
    char buf[512];
    bool devices_dropped = false;
    size_t taken = 0;
    // A file that grew past the limit after it was measured is read no further.
    while (taken <= HOST_FS_CONFIG_MAX_BYTES && std::fgets(buf, sizeof buf, f)) {
        taken += std::strlen(buf);
        line += buf;
        if (!line.empty() && line.back() != '\n' && !std::feof(f))
            continue;  // a long line arrives in pieces
        std::string text = line;
        line.clear();
        const size_t cut = text.find_first_of("#;");
        if (cut != std::string::npos)
            text.resize(cut);
        text = trim(text);
        if (text.empty())
            continue;
        if (text.front() == '[' && text.back() == ']') {
            section = lower(trim(text.substr(1, text.size() - 2)));
            guid_map = nullptr;
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                const std::string guid = section.substr(8);
                auto it = controller_maps_by_guid.find(guid);
                if (it == controller_maps_by_guid.end() && controller_maps_by_guid.size() >= kMaxDeviceMaps) {
                    if (!devices_dropped)
                        psx_log("%s names more than %zu controllers; the sections after that are ignored",
                                path.c_str(), kMaxDeviceMaps);
                    devices_dropped = true;
                    continue;
                }
                if (it == controller_maps_by_guid.end())
                    it = controller_maps_by_guid.emplace(guid, controller_map).first;
                guid_map = &it->second;
            }
            continue;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = lower(trim(text.substr(0, eq)));
        const std::string value = trim(text.substr(eq + 1));
        const int row = row_index(key);
        if (guid_map) {
            if (row >= 0)
                (*guid_map)[size_t(row)].sources = parse_source_list(value);
        } else if (section == "mapping") {
            if (row >= 0)
                controller_map[size_t(row)].sources = parse_source_list(value);
        } else if (section == "controller") {
            if (key == "deadzone") {
                const long v = std::strtol(value.c_str(), nullptr, 10);
                controller_deadzone = v < 1 ? 0 : v > 32767 ? 32767 : int(v);
            } else if (key == "enabled") {
                parse_enabled(value, enabled);
            }
        }
    }
    std::fclose(f);
    if (!enabled) {
        clear_sources(controller_map);
        for (auto& [guid, map] : controller_maps_by_guid)
            clear_sources(map);
    }
    load_keybinds_beside(dir);
}
