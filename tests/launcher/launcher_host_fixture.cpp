// A host program for the launcher's tests: fills the records as the PlayStation host does, with a
// netplay table whose answers the environment chooses (FIXTURE_NETPLAY), runs the launcher and prints
// the result code, the start image and the settings as key=value lines.
#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "psx/launcher.h"
#include "psx/launcher_mod_provider.h"
#include "launcher/launcher_ui.h"

namespace {

std::string g_mode;

int ingest(void*, const char* record, char* error, size_t size)
{
    std::printf("ingest=%zu\n", std::strlen(record));
    if (g_mode == "refuse") {
        const char* why = std::getenv("FIXTURE_REFUSAL");
        std::snprintf(error, size, "%s", why ? why : "the record names another game");
        return 1;
    }
    if (g_mode == "refuse_silent")
        return 1;
    return 0;
}

int fill(void*, RecompLauncherCNetplayLaunch* out)
{
    if (g_mode == "fill_fail")
        return 0;
    out->valid = 1;
    out->session_id = 4242;
    out->local_slot = 1;
    out->input_delay = 3;
    return 1;
}

const char* last_error(void*) { return "no seat for this machine"; }

int g_cleared = 0;
void clear_pending(void*) { ++g_cleared; }

// The mod table's match commit, answering as FIXTURE_MOD_COMMIT says ("ok" or "fail").
std::string g_mod_commit;
std::string g_mod_commit_disc = "none";
int mod_commit_netplay(void*, const char* disc)
{
    g_mod_commit_disc = disc ? disc : "(null)";
    return g_mod_commit == "ok" ? 1 : 0;
}

// The launch commit of the mod table, answering as FIXTURE_MOD_COMMIT says; with
// FIXTURE_MOD_PREPARE=background the table offers background preparation and the commit takes a
// while on the launcher's worker thread.
void note_enabled_features();
std::atomic<int> g_commits{0};
std::string g_commit_disc = "none";
bool g_background = false;
int mod_commit(void*, const char* disc)
{
    if (g_background)
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    g_commit_disc = disc ? disc : "(null)";
    note_enabled_features();
    ++g_commits;
    std::fprintf(stderr, "fixture: mod commit done\n");
    return g_mod_commit == "ok" ? 1 : 0;
}
const char* mod_error(void*) { return "the fixture's mods do not fit this disc"; }

// With FIXTURE_MODS=features the table also lists one package with two features, both off, and the
// launch commit notes which were enabled when it ran.
struct FixtureFeature {
    const char* id;
    const char* name;
    bool enabled;
};
FixtureFeature g_features[] = {{"widescreen", "Widescreen", false}, {"music", "Remixed music", false}};
std::string g_commit_enabled = "none";
int mod_package_count(void*) { return 1; }
int mod_package_get(void*, int index, RecompLauncherCModPackage* out)
{
    if (index != 0)
        return 0;
    std::snprintf(out->id, sizeof out->id, "%s", "fixture.pack");
    std::snprintf(out->version, sizeof out->version, "%s", "1.0.0");
    std::snprintf(out->name, sizeof out->name, "%s", "Fixture Pack");
    out->has_enabled_feature = g_features[0].enabled || g_features[1].enabled;
    return 1;
}
int mod_feature_count(void*) { return 2; }
int mod_feature_get(void*, int index, RecompLauncherCModFeature* out)
{
    if (index < 0 || index > 1)
        return 0;
    std::snprintf(out->id, sizeof out->id, "%s", g_features[index].id);
    std::snprintf(out->name, sizeof out->name, "%s", g_features[index].name);
    std::snprintf(out->package_id, sizeof out->package_id, "%s", "fixture.pack");
    std::snprintf(out->package_name, sizeof out->package_name, "%s", "Fixture Pack");
    std::snprintf(out->package_version, sizeof out->package_version, "%s", "1.0.0");
    out->enabled = g_features[index].enabled;
    return 1;
}
int mod_feature_option_get(void*, const char*, const char*, int, RecompLauncherCModOption*) { return 0; }
int mod_feature_enable(void*, const char*, const char* feature, int on)
{
    for (FixtureFeature& f : g_features)
        if (std::strcmp(f.id, feature) == 0) {
            f.enabled = on != 0;
            return 1;
        }
    return 0;
}
int mod_feature_set_option(void*, const char*, const char*, const char*, const char*) { return 0; }
void note_enabled_features()
{
    g_commit_enabled.clear();
    for (const FixtureFeature& f : g_features)
        if (f.enabled)
            g_commit_enabled += std::string(g_commit_enabled.empty() ? "" : ",") + f.id;
}
int mod_preparation_status(void*, const char*) { return g_commits.load() > 0 ? 1 : 0; }
uint64_t mod_selection_revision(void*) { return 7; }

// Every disc that opens is the game; BIOS files are answered as FIXTURE_BIOS says.
int disc_verify(const char* path, RecompLauncherCDiscVerify* out)
{
    out->verdict = access(path, R_OK) == 0 ? 1 : 3;
    return 1;
}
std::string g_bios;
int bios_verify(const char* path, RecompLauncherCBiosVerify* out)
{
    out->ok = g_bios == "ok" || !path[0];
    out->needs_prepare = g_bios == "needs_prepare" && path[0];
    return 1;
}

// FIXTURE_NETPLAY=room_host: this machine hosts a room with one guest 34 ms away, and the table
// notes the match-start calls it receives.
std::string g_room_calls;
void room_call(const std::string& call) { g_room_calls += (g_room_calls.empty() ? "" : ",") + call; }
int room_member_get(void*, int index, RecompLauncherCNetplayMember* out)
{
    if (index < 0 || index > 1)
        return 0;
    *out = RecompLauncherCNetplayMember{};
    std::snprintf(out->name, sizeof out->name, "%s", index == 0 ? "Host" : "Guest");
    out->is_self = index == 0;
    out->is_host = index == 0;
    out->ready = 1;
    out->latency_ms = index == 0 ? 0 : 34;
    out->seat = index;
    return 1;
}
void host_room(RecompLauncherCNetplayCallbacks& t)
{
    t.in_lobby = [](void*) { return 1; };
    t.is_host = [](void*) { return 1; };
    t.member_count = [](void*) { return 2; };
    t.member_get = room_member_get;
    t.rollback_set = [](void*, int on) {
        room_call("rollback_set " + std::to_string(on));
        return 1;
    };
    t.input_delay_set = [](void*, int frames) {
        room_call("input_delay_set " + std::to_string(frames));
        return 1;
    };
    t.input_prediction_set = [](void*, int frames) {
        room_call("input_prediction_set " + std::to_string(frames));
        return 1;
    };
    t.set_ready = [](void*, int ready) {
        room_call("set_ready " + std::to_string(ready));
        return 1;
    };
    t.request_start = [](void*, const RecompLauncherCSettings*) {
        room_call("request_start");
        return 0;
    };
    // The settings dialog reads the match settings back and asks for the public address: a fixed
    // documentation address, so nothing leaves the machine.
    t.external_ip = [](void*, char* out, size_t size) {
        std::snprintf(out, size, "%s", "198.51.100.20");
        return 1;
    };
    t.input_delay_get = [](void*) { return 6; };
    t.input_prediction_get = [](void*) { return 10; };
    t.rollback_get = [](void*) { return 1; };
}

// FIXTURE_NETPLAY=room_guest_mods: this machine is the guest of a direct-address room whose host
// plays two mods; the first is installed, the second targets another dump of the game.
int guest_mod_get(void*, int index, RecompLauncherCNetplayLobbyMod* out)
{
    if (index < 0 || index > 1)
        return 0;
    std::snprintf(out->id, sizeof out->id, "%s", index == 0 ? "hud.pack" : "music.pack");
    std::snprintf(out->name, sizeof out->name, "%s", index == 0 ? "Big HUD" : "Music Swap");
    std::snprintf(out->version, sizeof out->version, "%s", index == 0 ? "1.0.2" : "2.1.0");
    std::snprintf(out->status, sizeof out->status, "%s", index == 0 ? "" : "does not match your game image");
    std::snprintf(out->features, sizeof out->features, "%s", index == 0 ? "hud" : "music");
    out->installed = index == 0;
    return 1;
}
void guest_room(RecompLauncherCNetplayCallbacks& t)
{
    host_room(t);
    t.last_error = nullptr;
    t.is_host = [](void*) { return 0; };
    t.lobby_mods_count = [](void*) { return 2; };
    t.lobby_mods_get = guest_mod_get;
    t.lobby_mods_missing = [](void*) { return 1; };
    t.lobby_mods_can_download = [](void*) { return 1; };
    t.mod_xfer_progress = [](void*) { return -1; };
    t.lobby_mods_download = [](void*) {
        room_call("lobby_mods_download");
        return 0;
    };
}

// FIXTURE_NETPLAY=room_full: a four-seat room with a spectator table, players from three countries
// (one name with an emoji), P2 bringing a memory card, a guest still choosing his copy, and a chat.
struct FullMember {
    const char* name;
    const char* country;
    int seat, self, host, ready, latency, spectator, retail;
};
const FullMember kFullRoom[] = {
    {"Hana", "JP", 0, 1, 1, 1, 0, 0, 1},
    {"Ivo \xF0\x9F\x8E\xAE", "BR", 1, 0, 0, 1, 34, 0, 1},
    {"Mika", "FI", 2, 0, 0, 0, 61, 0, 0},
    {"Watcher", "CA", 64, 0, 0, 1, 120, 1, 1},
};
int full_member_get(void*, int index, RecompLauncherCNetplayMember* out)
{
    if (index < 0 || index >= int(sizeof kFullRoom / sizeof kFullRoom[0]))
        return 0;
    const FullMember& f = kFullRoom[index];
    *out = RecompLauncherCNetplayMember{};
    std::snprintf(out->name, sizeof out->name, "%s", f.name);
    std::snprintf(out->country, sizeof out->country, "%s", f.country);
    out->seat = f.seat;
    out->is_self = f.self;
    out->is_host = f.host;
    out->ready = f.ready;
    out->latency_ms = f.latency;
    out->spectator = f.spectator;
    out->bios_offer_valid = 1;
    out->can_scph1001 = f.retail;
    out->memcard_offer_valid = 1;
    out->has_card = index == 1;
    out->share_card = index == 1;
    return 1;
}
const char* const kFullChat[][2] = {
    {"Hana", "Welcome in! \xF0\x9F\x91\x8B"},
    {"Ivo \xF0\x9F\x8E\xAE", "Ready when you are \xF0\x9F\x98\x80\xF0\x9F\x8F\x81"},
    {"Mika", "Picking my disc, one moment"},
};
int full_chat_get(void*, int index, RecompLauncherCNetplayChatMessage* out)
{
    if (index < 0 || index >= int(sizeof kFullChat / sizeof kFullChat[0]))
        return 0;
    *out = RecompLauncherCNetplayChatMessage{};
    std::snprintf(out->sender, sizeof out->sender, "%s", kFullChat[index][0]);
    std::snprintf(out->text, sizeof out->text, "%s", kFullChat[index][1]);
    std::snprintf(out->sender_id, sizeof out->sender_id, "p%d", index);
    out->mine = index == 0;
    out->seq = index + 1;
    return 1;
}
void full_room(RecompLauncherCNetplayCallbacks& t)
{
    host_room(t);
    t.last_error = nullptr;
    t.member_count = [](void*) { return int(sizeof kFullRoom / sizeof kFullRoom[0]); };
    t.member_get = full_member_get;
    t.lobby_max_slots = [](void*) { return 4; };
    t.lobby_allow_spectators = [](void*) { return 1; };
    t.lobby_max_spectators = [](void*) { return 2; };
    t.spectator_slot = [](void*, int row) { return 64 + row; };
    t.move_member = [](void*, int from, int to) {
        room_call("move_member " + std::to_string(from) + " " + std::to_string(to));
        return 0;
    };
    t.kick_member = [](void*, int slot) {
        room_call("kick_member " + std::to_string(slot));
        return 0;
    };
    t.memcard_offer_set = [](void*, int, int) { return 0; };
    t.guest_memcard_get = [](void*) { return 1; };
    t.chat_send = [](void*, const char*) { return 0; };
    t.chat_count = [](void*) { return int(sizeof kFullChat / sizeof kFullChat[0]); };
    t.chat_get = full_chat_get;
}

// FIXTURE_NETPLAY=server_chat: connected to an online lobby server, with two lobbies, three players
// online and a server chat whose lines carry colour emoji and a flag; lines sent are added as the
// local player's and printed at exit.
struct FixtureChatLine {
    const char* sender;
    const char* id;
    std::string text;
    int mine;
    int system;
};
std::vector<FixtureChatLine> g_chat = {
    {"", "", "Mika joined the server chat", 0, 1},
    {"Mika \U0001F3AE", "p-mika", "anyone up for a race? \U0001F3CE\uFE0F\U0001F525", 0, 0},
    {"Jo", "p-jo", "gg \U0001F44D\U0001F3FD from \U0001F1EB\U0001F1F7 \u2764\uFE0F", 0, 0},
    {"Sam", "p-sam", "\U0001F468\u200D\U0001F4BB brb, 5\uFE0F\u20E3 min", 0, 0},
};
std::string g_chat_sent;
int chat_send(void*, const char* text)
{
    g_chat_sent += (g_chat_sent.empty() ? "" : "|") + std::string(text);
    g_chat.push_back({"Me", "p-me", text, 1, 0});
    return 0;
}
int chat_count(void*) { return int(g_chat.size()); }
int chat_get(void*, int index, RecompLauncherCNetplayChatMessage* out)
{
    if (index < 0 || index >= int(g_chat.size()))
        return 0;
    const FixtureChatLine& l = g_chat[size_t(index)];
    *out = RecompLauncherCNetplayChatMessage{};
    std::snprintf(out->sender, sizeof out->sender, "%s", l.sender);
    std::snprintf(out->sender_id, sizeof out->sender_id, "%s", l.id);
    std::snprintf(out->text, sizeof out->text, "%s", l.text.c_str());
    std::snprintf(out->message_id, sizeof out->message_id, "m%d", index);
    out->mine = l.mine;
    out->system = l.system;
    out->seq = index + 1;
    return 1;
}
int chat_lobby_get(void*, int index, RecompLauncherCNetplayLobby* out)
{
    if (index < 0 || index > 1)
        return 0;
    *out = RecompLauncherCNetplayLobby{};
    std::snprintf(out->id, sizeof out->id, "l%d", index);
    std::snprintf(out->name, sizeof out->name, "%s", index == 0 ? "Friday races" : "Time trials");
    std::snprintf(out->host_country, sizeof out->host_country, "%s", index == 0 ? "jp" : "BR");
    out->player_count = 1;
    out->max_slots = 2;
    out->rtt_ms = index == 0 ? 42 : 120;
    return 1;
}
int chat_online_get(void*, int index, RecompLauncherCNetplayOnlinePlayer* out)
{
    static const char* const kNames[] = {"Me", "Mika \U0001F3AE", "Jo"};
    static const char* const kCountries[] = {"de", "JP", "fr"};
    if (index < 0 || index > 2)
        return 0;
    *out = RecompLauncherCNetplayOnlinePlayer{};
    std::snprintf(out->name, sizeof out->name, "%s", kNames[index]);
    std::snprintf(out->account, sizeof out->account, "p-%d", index);
    std::snprintf(out->country, sizeof out->country, "%s", kCountries[index]);
    out->is_self = index == 0;
    return 1;
}
void server_chat(RecompLauncherCNetplayCallbacks& t)
{
    t.last_error = [](void*) -> const char* { return ""; };
    t.connected = [](void*) { return 1; };
    t.list_count = [](void*) { return 2; };
    t.list_get = chat_lobby_get;
    t.online_count = [](void*) { return 3; };
    t.online_get = chat_online_get;
    t.server_chat_send = chat_send;
    t.server_chat_count = chat_count;
    t.server_chat_get = chat_get;
}

// FIXTURE_VIRTUAL_PAD: player 1 plays on an SDL virtual gamepad that a thread drives through a
// PlayStation Map All once the script's screenshot named by the variable exists. Each step presses
// one input until input.ini is rewritten, then lets go; one step first presses its input while the
// previous one is still held, which must not count before the pad has been at rest.
struct PadStep {
    int button;  // SDL gamepad button, or -1 for an axis
    int axis;
    int value;
};
// By map-all step: the d-pad, the left stick steps on the right stick, the face buttons swapped,
// the right stick steps on the left stick, then L1 R1 L2 R2 crossed, Start/Select and L3/R3 swapped.
const PadStep kMapAllInputs[24] = {
    {11, 0, 0}, {12, 0, 0}, {13, 0, 0}, {14, 0, 0},
    {-1, 3, -32768}, {-1, 3, 32767}, {-1, 2, -32768}, {-1, 2, 32767},
    {1, 0, 0}, {0, 0, 0}, {3, 0, 0}, {2, 0, 0},
    {-1, 1, -32768}, {-1, 1, 32767}, {-1, 0, -32768}, {-1, 0, 32767},
    {10, 0, 0}, {-1, 5, 32767}, {9, 0, 0}, {-1, 4, 32767},
    {4, 0, 0}, {6, 0, 0}, {8, 0, 0}, {7, 0, 0},
};
constexpr int kHeldOverStep = 9;  // Circle is pressed while Cross's input is still held

std::atomic<int> g_pad_steps{0};
std::atomic<int> g_rest_broken{0};

struct FileStamp {
    ino_t ino = 0;
    long sec = 0, nsec = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stamp(const char* path)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return {};
    return {st.st_ino, long(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// The pad is looked up by instance each time: the launcher opens and closes its own handles.
void set_input(SDL_JoystickID pad, const PadStep& in, bool down)
{
    SDL_Joystick* js = SDL_JoystickFromInstanceID(pad);
    if (!js)
        return;
    if (in.button >= 0)
        SDL_JoystickSetVirtualButton(js, in.button, down ? 1 : 0);
    else
        // A virtual trigger rests at the axis minimum; the sticks at 0.
        SDL_JoystickSetVirtualAxis(js, in.axis, Sint16(down ? in.value : in.axis >= 4 ? -32768 : 0));
}

bool changed_within(const char* path, const FileStamp& before, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (!(stamp(path) == before))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void drive_map_all(SDL_JoystickID js, std::string ready)
{
    using namespace std::chrono_literals;
    int waited = 0;
    for (; access(ready.c_str(), F_OK) != 0 && waited < 60000; waited += 20)
        std::this_thread::sleep_for(20ms);
    const char* ini = "input.ini";
    for (int k = 0; k < 24 && waited < 60000; ++k) {
        const PadStep& in = kMapAllInputs[k];
        if (k == kHeldOverStep) {
            // The previous step's input is still held: this press must wait for the pad to rest.
            const FileStamp before = stamp(ini);
            set_input(js, in, true);
            if (changed_within(ini, before, 400))
                g_rest_broken = 1;
            set_input(js, in, false);
            set_input(js, kMapAllInputs[k - 1], false);
            std::this_thread::sleep_for(150ms);
        }
        bool taken = false;
        for (int attempt = 0; attempt < 8 && !taken; ++attempt) {
            const FileStamp before = stamp(ini);
            set_input(js, in, true);
            taken = changed_within(ini, before, 1500);
            std::this_thread::sleep_for(60ms);
            if (taken && k == kHeldOverStep - 1)
                break;
            set_input(js, in, false);
            std::this_thread::sleep_for(150ms);
        }
        std::fprintf(stderr, "fixture: map-all step %d %s\n", k, taken ? "taken" : "not taken");
        if (!taken)
            break;
        ++g_pad_steps;
    }
    std::this_thread::sleep_for(300ms);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

// FIXTURE_SETUP=build: a setup host whose generate job, on the launcher's worker thread, writes
// game.cue into FIXTURE_SETUP_DIR while reporting progress, and whose rebuild reports the built
// executable's path there. With FIXTURE_SETUP_HOLD the job stays at its first progress step until
// that file exists (a screenshot of the progress screen), however slowly the frames come.
std::string g_setup_dir;
std::string g_setup_hold;

int setup_generate(const char*, char* out, size_t out_size, char* err, size_t err_size,
                   RecompLauncherCProgressFn progress, void* ctx)
{
    const std::string cue = g_setup_dir + "/game.cue";
    for (int i = 1; i <= 4; ++i) {
        if (progress)
            progress(ctx, 0.25f * static_cast<float>(i), "Generating sources from the disc\xe2\x80\xa6");
        for (int waited = 0; i == 1 && !g_setup_hold.empty() && access(g_setup_hold.c_str(), F_OK) != 0 &&
                             waited < 60000;
             waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    FILE* f = std::fopen(cue.c_str(), "wb");
    if (!f) {
        std::snprintf(err, err_size, "cannot write %s", cue.c_str());
        return 0;
    }
    std::fputs("FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", f);
    std::fclose(f);
    std::snprintf(out, out_size, "%s", cue.c_str());
    std::fprintf(stderr, "fixture: generated %s\n", cue.c_str());
    return 1;
}

int setup_rebuild(const char*, char* out, size_t out_size, char*, size_t, RecompLauncherCProgressFn progress, void* ctx)
{
    if (progress)
        progress(ctx, -1.0f, "Rebuilding\xe2\x80\xa6");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::snprintf(out, out_size, "%s/velmora-built", g_setup_dir.c_str());
    return 1;
}

}  // namespace


int main(int argc, char** argv)
{
    // As in the game's own host, SDL outlives the launcher: the libraries it loads (D-Bus among them)
    // stay mapped until exit, so the leak checker can name their process-lifetime allocations.
    launcher_platform_set_quit_sdl(0);
    // The game stands installed in the test's working folder: the sidecars it keeps beside its
    // executable go there, not beside this program, where every test binary run at the same time
    // would read the image another test proposed.
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
        launcher_exe_dir_override(cwd);
    const char* mode = std::getenv("FIXTURE_NETPLAY");
    g_mode = mode ? mode : "";
    RecompLauncherCNetplayCallbacks table{};
    if (g_mode != "none") {
        table.ingest_launch = ingest;
        table.fill_launch = fill;
        table.last_error = last_error;
        table.clear_launch_pending = clear_pending;
    }
    if (g_mode == "room_host")
        host_room(table);
    if (g_mode == "server_chat")
        server_chat(table);
    if (g_mode == "room_full")
        full_room(table);
    if (g_mode == "room_guest_mods")
        guest_room(table);
    const char* config = argc > 1 ? argv[1] : "config.ini";
    RecompLauncherCGameInfo info{};
    info.platform = "psx";
    info.title = "Fixture Game";
    info.subtitle = "NTSC-U";
    info.media_noun = "Disc";
    info.players = 2;
    info.config_ini_path = config;
    info.netplay_available = 1;
    info.netplay = &table;
    // FIXTURE_LAN_ENDPOINT makes the room a LAN / direct-address one at that address and port.
    if (const char* endpoint = std::getenv("FIXTURE_LAN_ENDPOINT")) {
        info.lan_mode = 1;
        info.lan_endpoint = endpoint;
    }
    info.disc_verify = disc_verify;
    RecompLauncherCModProvider mods{};
    if (const char* commit = std::getenv("FIXTURE_MOD_COMMIT")) {
        g_mod_commit = commit;
        mods.commit_netplay = mod_commit_netplay;
        mods.commit = mod_commit;
        mods.error = mod_error;
        if (const char* prep = std::getenv("FIXTURE_MOD_PREPARE"); prep && std::strcmp(prep, "background") == 0) {
            g_background = true;
            mods.supports_preparation = 1;
            mods.preparation_status = mod_preparation_status;
            mods.selection_revision = mod_selection_revision;
        }
        if (const char* list = std::getenv("FIXTURE_MODS"); list && std::strcmp(list, "features") == 0) {
            mods.package_count = mod_package_count;
            mods.package_get = mod_package_get;
            mods.feature_count = mod_feature_count;
            mods.feature_get = mod_feature_get;
            mods.feature_option_get = mod_feature_option_get;
            mods.feature_enable = mod_feature_enable;
            mods.feature_set_option = mod_feature_set_option;
        }
        info.mod_provider = &mods;
    }
    // FIXTURE_PAGES offers the Assist Tools and Credits pages with four host shortcuts.
    static const char* const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    if (std::getenv("FIXTURE_PAGES")) {
        info.assist_available = 1;
        info.credits_text = "Fixture Game was made by the fixture team.\nThanks for playing.";
        info.fast_forward_min = 2;
        info.fast_forward_max = 8;
        info.bindings_in_settings = 1;
        info.shortcut_labels = kShortcuts;
        info.shortcut_count = 4;
        // Panels that only the profiles listing them show (FIXTURE_SYSTEM picks one).
        info.solar_offered = 1;
        info.identity_offered = 1;
        info.identity_text = "Shown to the other players in online rooms.";
        info.tpak_offered = 1;
        info.tpak_ports = 2;
    }
    info.window_size_offered = 1;
    info.vsync_offered = 1;
    info.system_name = std::getenv("FIXTURE_SYSTEM");
    // An empty FIXTURE_PLATFORM lets the system name choose the console profile.
    if (const char* platform = std::getenv("FIXTURE_PLATFORM"))
        info.platform = platform[0] ? platform : nullptr;
    if (const char* setup = std::getenv("FIXTURE_SETUP"); setup && std::strcmp(setup, "build") == 0) {
        const char* dir = std::getenv("FIXTURE_SETUP_DIR");
        g_setup_dir = dir ? dir : ".";
        if (const char* hold = std::getenv("FIXTURE_SETUP_HOLD"))
            g_setup_hold = hold;
        info.setup_host_present = 1;
        info.prepare_generate = setup_generate;
        info.rebuild_game = setup_rebuild;
        info.generate_offered = 1;
        info.rebuild_offered = 1;
        info.relaunch_after_build = 1;
        info.sources_missing = 1;
        info.setup_needed = 1;
    }
    RecompLauncherCSettings settings{};
    settings.window_width = 1000;
    settings.vsync = 0;
    settings.rewind_depth = 50;
    settings.rewind_interval = 15;
    settings.netplay_launch.valid = 9;  // a stale record is cleared unless a hand-off fills it
    if (g_mode == "server_chat")
        std::snprintf(settings.player_name, sizeof settings.player_name, "%s", "Me");
    if (std::getenv("FIXTURE_PAGES")) {
        settings.tpak_mode[0] = 1;
        std::snprintf(settings.tpak_rom_path[1], sizeof settings.tpak_rom_path[1], "%s", "/carts/Pocket Monsters.gb");
    }
    if (const char* bios = std::getenv("FIXTURE_BIOS")) {
        g_bios = bios;
        info.bios_offered = 1;
        info.bios_verify = bios_verify;
        std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", "scph.bin");
    }

    // Restore Defaults brings back these values.
    RecompLauncherCSettings defaults = settings;
    defaults.volume = 70;
    info.default_settings = &defaults;

    SDL_Joystick* virtual_pad = nullptr;
    std::thread pad_driver;
    if (const char* ready = std::getenv("FIXTURE_VIRTUAL_PAD")) {
        if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0)
            return 3;
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.vendor_id = 0x1234;
        d.product_id = 0x0042;
        d.name = "Fixture Pad";
        const int index = SDL_JoystickAttachVirtualEx(&d);
        virtual_pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        if (!virtual_pad)
            return 3;
        char guid[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(virtual_pad), guid, sizeof guid);
        std::printf("pad_guid=%s\n", guid);
        std::printf("pad_instance=%d\n", int(SDL_JoystickInstanceID(virtual_pad)));
        settings.player_source[0] = 2;
        pad_driver = std::thread(drive_map_all, SDL_JoystickInstanceID(virtual_pad), std::string(ready));
    }

    char chosen[1024] = "unchanged";
    const int result =
        recomp_launcher_run_window("Fixture Game - Launcher", &settings, &info, nullptr, "game.cue", chosen, sizeof chosen);
    if (pad_driver.joinable()) {
        pad_driver.join();
        std::printf("pad_steps=%d\n", g_pad_steps.load());
        std::printf("pad_rest_broken=%d\n", g_rest_broken.load());
    }
    char relaunch[512] = {};
    std::printf("result=%d\n", result);
    std::printf("out_path=%s\n", chosen);
    std::printf("relaunch=%d\n", recomp_launcher_relaunch_exe(relaunch, sizeof relaunch));
    std::printf("relaunch_path=%s\n", relaunch);
    std::printf("cleared_pending=%d\n", g_cleared);
    std::printf("mod_commit_disc=%s\n", g_mod_commit_disc.c_str());
    std::printf("mod_launch_commits=%d\n", g_commits.load());
    std::printf("mod_launch_disc=%s\n", g_commit_disc.c_str());
    std::printf("mod_launch_enabled=%s\n", g_commit_enabled.c_str());
    std::printf("bios_path=%s\n", settings.bios_path);
    std::printf("memcard_path0=%s\n", settings.memcard_path[0]);
    std::printf("memcard_path1=%s\n", settings.memcard_path[1]);
    std::printf("window_width=%d\n", settings.window_width);
    std::printf("vsync=%d\n", settings.vsync);
    std::printf("volume=%d\n", settings.volume);
    std::printf("skip_launcher=%d\n", settings.skip_launcher);
    std::printf("assist_enabled=%d\n", settings.assist_enabled);
    std::printf("fast_forward_speed=%d\n", settings.fast_forward_speed);
    std::printf("solar_source=%d\n", settings.solar_source);
    std::printf("solar_zip=%s\n", settings.solar_zip);
    std::printf("identity_name=%s\n", settings.identity_name);
    if (g_mode == "server_chat")
        std::printf("chat_sent=%s\n", g_chat_sent.c_str());
    std::printf("netplay_launch.valid=%d\n", settings.netplay_launch.valid);
    std::printf("netplay_launch.session_id=%d\n", settings.netplay_launch.session_id);
    std::printf("netplay_launch.local_slot=%d\n", settings.netplay_launch.local_slot);
    std::printf("room_calls=%s\n", g_room_calls.c_str());
    return 0;
}
