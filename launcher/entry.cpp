// The one call a host makes to show the launcher: the netplay hand-off that needs no window, or the
// window with the model and the screen loop, the settings written back and the choice returned.
// Beside it: the relaunch path, the SDL shut-down policy, boot-timing marks, the hand-off status
// file, the window size file and the text hooks.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "psx/host_fs.h"
#include "psx/launcher.h"
#include "psx/launcher_mod_provider.h"

namespace {

// Inclusive limit of 4194304 bytes: a record of exactly that size is still read, and one byte more
// is refused before anything is allocated.
constexpr size_t kLaunchRecordMax = 4u << 20;
// The default pair stands unless the size file yields both values; a stored width is never mixed
// with a default height.
constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 880;

// Empty means there is nothing to relaunch. It is cleared at the start of every window run and
// filled only on the way to return value 3.
char s_relaunch_path[512];

// The monotonic clock is not moved by changes to the wall clock, so differences stay true; a
// single value has no meaning as a time of day.
double monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// A size line's value: 200..16384 in base 10 followed by blanks only.
bool parse_size_value(const char* text, int* out)
{
    // strtol would itself skip leading blanks and take a sign, so " 900" and "+900" have to be
    // turned away here.
    if (*text < '0' || *text > '9')
        return false;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would otherwise spoil a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno || v < 200 || v > 16384)
        return false;
    // "1100\r\n" passes, while "1100px" and "1100.5" fail on the first character after the digits.
    // The caller's value is written only once the whole text is accepted.
    for (; *end; ++end)
        if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n')
            return false;
    *out = int(v);
    return true;
}

// Borrowed pointers bundled for one hand-off. Nothing here is owned, and game, settings and
// game_path are each tested for null before use.
struct Handoff {
    const RecompLauncherCGameInfo* game;
    RecompLauncherCSettings* settings;
    const char* game_path;
    char* out_path;
    size_t out_size;
};

void copy_out(char* out, size_t size, const char* text)
{
    if (out && size)
        lm_copy_text(out, size, text ? text : "");
}

// Reads the launch record whole; on failure why holds the reason and the result is empty.
std::unique_ptr<char[]> read_launch_record(const char* path, std::string& why)
{
    char msg[1200];
    const int fd = host_fs_open_regular(path);
    if (fd < 0) {
        std::snprintf(msg, sizeof msg, "cannot read the launch record %s", path);
        why = msg;
        return nullptr;
    }
    struct stat st {};
    // The sign is tested before the cast, because a negative size turned into size_t would become
    // huge. Every return after the open has to close the descriptor itself.
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || size_t(st.st_size) > kLaunchRecordMax) {
        close(fd);
        std::snprintf(msg, sizeof msg, "the launch record %s is empty or too large", path);
        why = msg;
        return nullptr;
    }
    const size_t size = size_t(st.st_size);
    // The extra byte holds the terminator: ingest_launch gets a bare pointer with no length, so
    // the text must end by itself.
    auto buf = std::make_unique<char[]>(size + 1);
    size_t got = 0;
    // One read may deliver only part of the file, so the loop goes on from what it has and retries
    // after a signal. A file that shrank since fstat gives 0 early and is then refused by the size
    // comparison.
    while (got < size) {
        const ssize_t n = read(fd, buf.get() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    if (got != size) {
        std::snprintf(msg, sizeof msg, "cannot read the launch record %s", path);
        why = msg;
        return nullptr;
    }
    buf[size] = '\0';
    return buf;
}

// The order matters: the game takes the record, settles the match, and clears its mods before the
// caller's settings or out_path are touched. A failure at any of these steps therefore leaves both
// as they were and puts the reason in why.
bool run_handoff(const Handoff& h, const char* record_path, std::string& why)
{
    const RecompLauncherCNetplayCallbacks* np = h.game ? h.game->netplay : nullptr;
    if (!np || !np->ingest_launch || !np->fill_launch) {
        why = "this build of the game cannot start a match it did not negotiate itself; update the game";
        return false;
    }
    std::unique_ptr<char[]> record = read_launch_record(record_path, why);
    if (!record)
        return false;
    char message[512] = {};
    // This callback reports success as 0, whereas fill_launch and commit_netplay below use 0 for
    // failure. The buffer starts zeroed and is terminated again afterwards, so it can be read as
    // text whatever the game wrote.
    if (np->ingest_launch(np->ctx, record.get(), message, sizeof message) != 0) {
        message[sizeof message - 1] = '\0';
        why = message[0] ? message : "the game refused the launch record";
        return false;
    }
    // The record's memory is gone from here on, so the later callbacks cannot rely on pointers
    // into it.
    record.reset();
    RecompLauncherCNetplayLaunch launch;
    // Zeroing keeps valid at 0 if the callback reports success without filling the structure, and
    // the next test then refuses the match.
    std::memset(&launch, 0, sizeof launch);
    if (np->fill_launch(np->ctx, &launch) == 0 || launch.valid == 0) {
        const char* err = np->last_error ? np->last_error(np->ctx) : nullptr;
        why = "the game could not settle the match";
        if (err && err[0])
            why += std::string(": ") + err;
        return false;
    }
    // A game without a mod provider or without this callback goes straight on; only an explicit 0
    // stops the match.
    const RecompLauncherCModProvider* mods = h.game->mod_provider;
    if (mods && mods->commit_netplay && mods->commit_netplay(mods->context, h.game_path ? h.game_path : "") == 0) {
        why = "the game's mods could not be cleared for the match";
        return false;
    }
    if (np->clear_launch_pending)
        np->clear_launch_pending(np->ctx);
    if (h.settings)
        std::memcpy(&h.settings->netplay_launch, &launch, sizeof launch);
    copy_out(h.out_path, h.out_size, h.game_path);
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, unsigned(launch.session_id),
                 launch.local_slot);
    return true;
}

// Returns 0 to start the game and 1 to give up, the same meanings these values have after the
// window. The status file is published on both paths, so whoever waits on the record gets an
// answer either way.
int netplay_handoff(const Handoff& h, const char* record_path)
{
    std::string why;
    if (run_handoff(h, record_path, why)) {
        handoff_status(record_path, 1, nullptr);
        return 0;
    }
    std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
    handoff_status(record_path, 0, why.c_str());
    return 1;
}

}  // namespace

// The first call reads the environment and fixes the choice for the process. Each line shows the
// time since the previous mark and since the first: marks at 0, 12.5 and 20 ms end with +7.5 and a
// total of 20.0.
extern "C" void launcher_boot_timing_mark(const char* label)
{
    static std::atomic<int> state{0};  // 0 undecided, 1 off, 2 on
    static double first = 0.0;
    static double previous = 0.0;
    if (state.load(std::memory_order_acquire) == 0) {
        const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
        if (!v || !v[0])
            v = std::getenv("LNG_BOOT_TIMING");
        // A value beginning with 0 means off. The second variable is consulted only when the first
        // is unset or empty, so a first variable of "0" wins over a second of "1".
        const bool on = v && v[0] && v[0] != '0';
        first = previous = monotonic_ms();
        state.store(on ? 2 : 1, std::memory_order_release);
    }
    if (state.load(std::memory_order_acquire) != 2)
        return;
    const double now = monotonic_ms();
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", now - previous, now - first,
                 label && label[0] ? label : "?");
    std::fflush(stderr);
    previous = now;
}

// Returns 1 with the path after a window run that ended in 3 and had a built program; otherwise
// returns 0 and leaves buf alone.
extern "C" int recomp_launcher_relaunch_exe(char* buf, size_t size)
{
    if (!buf || !size || !s_relaunch_path[0])
        return 0;
    lm_copy_text(buf, size, s_relaunch_path);
    return 1;
}

// The sense is inverted on the way through: a nonzero preserve tells the platform not to quit SDL.
extern "C" void recomp_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(!preserve); }

extern "C" const char* launcher_i18n_language(void) { return "en"; }

// Hands back the caller's own pointer, so the result lives only as long as the argument does.
extern "C" const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

// Publishes one line of JSON next to the record, under its name plus ".status". The reason bad "x"
// becomes {"ok":false,"why":"bad \"x\""}.
extern "C" void handoff_status(const char* record_path, int ok, const char* why)
{
    if (!record_path || !record_path[0])
        return;
    std::string text = ok ? "{\"ok\":true}" : "{\"ok\":false,\"why\":\"";
    if (!ok) {
        for (const char* p = why ? why : ""; *p; ++p) {
            // Without the unsigned cast, UTF-8 bytes would be negative where char is signed, and
            // the test for 32 and below would blank them out. Newlines and tabs do become blanks,
            // which keeps the answer on one line.
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\\' || c == '"') {
                text += '\\';
                text += char(c);
            } else if (c <= 32) {
                text += ' ';
            } else {
                text += char(c);
            }
        }
        text += "\"}";
    }
    text += '\n';
    const std::string path = std::string(record_path) + ".status";
    host_fs_publish(path.c_str(), text.data(), text.size(), nullptr, 0);
}

// "/a/game.ini" gives "/a/launcher-window.ini"; a null path or one without a slash gives the bare
// name, which is relative to the working directory.
extern "C" void launcher_window_size_path(const char* config_ini_path, char* out, size_t size)
{
    if (!out || !size)
        return;
    const char* name = "launcher-window.ini";
    const char* slash = config_ini_path ? std::strrchr(config_ini_path, '/') : nullptr;
    if (!slash) {
        lm_copy_text(out, size, name);
        return;
    }
    // The count includes the slash. For "/a/game.ini" it is 3, and with the 19-character name and
    // the terminator the buffer needs 23 bytes.
    const size_t dir = size_t(slash - config_ini_path) + 1;
    if (dir + std::strlen(name) + 1 > size) {
        out[0] = '\0';  // never a cut path
        return;
    }
    std::memcpy(out, config_ini_path, dir);
    std::strcpy(out + dir, name);
}

// Returns 1 only when both values are good; otherwise both outputs are 0. The last line for a key
// wins, even a bad one, which resets that value to 0.
extern "C" int launcher_window_size_read(const char* path, int* width, int* height)
{
    *width = *height = 0;
    const int fd = path && path[0] ? host_fs_open_regular(path) : -1;
    if (fd < 0)
        return 0;
    // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
    // is still ours to close.
    FILE* f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return 0;
    }
    int w = 0, h = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        // A missing newline means either a cut line or the last line of a file that does not end
        // in one; feof tells them apart.
        const bool whole = std::strchr(line, '\n') || std::feof(f);
        if (!whole) {
            // A line longer than the buffer counts as junk: skip the rest of it.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        int v = 0;
        // 14 and 15 are the lengths of the two keys including the equals sign, so parsing starts
        // right at the digits.
        if (std::strncmp(line, "logical_width=", 14) == 0)
            w = parse_size_value(line + 14, &v) ? v : 0;
        else if (std::strncmp(line, "logical_height=", 15) == 0)
            h = parse_size_value(line + 15, &v) ? v : 0;
    }
    std::fclose(f);
    if (!w || !h)
        return 0;
    *width = w;
    *height = h;
    return 1;
}

// Writes whatever it is given; the range of 200 to 16384 is enforced by the caller below and again
// on reading.
extern "C" int launcher_window_size_write(const char* path, int width, int height)
{
    if (!path || !path[0])
        return 0;
    char text[160];
    const int n = std::snprintf(text, sizeof text,
                                "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                                width, height);
    return host_fs_publish(path, text, size_t(n), nullptr, 0);
}

// Returns 0 to start the game, 1 to leave without starting, 2 when the window cannot open or the
// picker self-test reports nonzero, and 3 to relaunch. A hand-off returns before any window or
// settings work.
extern "C" int recomp_launcher_run_window(const char* window_title, RecompLauncherCSettings* settings,
                                          RecompLauncherCGameInfo* game, const char* reserved, const char* game_path,
                                          char* out_path, size_t out_size)
{
    (void)reserved;
    s_relaunch_path[0] = '\0';
    if (launcher_file_picker_selftest())
        return 2;

    // The record is taken once per process and the environment is never written (other threads may
    // read it); the spawn helpers leave the variable out of every child's environment.
    static std::atomic<bool> record_taken{false};
    // The exchange stands last, so the flag is used up only by a record that is really present. A
    // second call in the same process skips the hand-off and opens the window.
    if (const char* record = std::getenv("RECOMP_NETPLAY_LAUNCH");
        record && record[0] && !record_taken.exchange(true)) {
        char path[1024];
        lm_copy_text(path, sizeof path, record);
        return netplay_handoff(Handoff{game, settings, game_path, out_path, out_size}, path);
    }

    launcher_boot_timing_mark("rui:run_window:enter");
    char size_path[1024];
    launcher_window_size_path(game ? game->config_ini_path : nullptr, size_path, sizeof size_path);
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    int stored_w = 0, stored_h = 0;
    if (launcher_window_size_read(size_path, &stored_w, &stored_h)) {
        width = stored_w;
        height = stored_h;
    }

    LauncherPlatform platform;
    if (!launcher_platform_open(&platform, window_title ? window_title : "Launcher", width, height))
        return 2;
    launcher_platform_set_icon(&platform, game ? game->window_icon_path : nullptr);

    // When opened from inside the running game, the caller's settings are taken as they stand
    // instead of being loaded first.
    if (!game || !game->opened_in_game)
        launcher_settings_load(settings, game);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), settings, game, game_path);
    launcher_binds_load(model.get(), game ? game->config_ini_path : nullptr, game ? game->keybinds_path : nullptr);
    // Copied after the model and bindings are loaded and before the screen loop, so the save can
    // be given the state from both sides of the loop.
    const auto baseline = std::make_unique<RecompLauncherCSettings>(model->settings);
    launcher_boot_timing_mark("rui:model+binds_ready");

    LauncherTheme theme{};
    launcher_theme_by_name(&theme, game ? game->platform : nullptr);
    const int action = launcher_backend_run(&platform, model.get(), &theme);

    // These are the limits the reader applies, so a size that would be refused on the next start
    // is not stored. An empty size_path means the path did not fit its buffer.
    if (size_path[0] && platform.logical_width >= 200 && platform.logical_width <= 16384 &&
        platform.logical_height >= 200 && platform.logical_height <= 16384)
        launcher_window_size_write(size_path, platform.logical_width, platform.logical_height);
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("rui:platform_closed");

    // A setup job still running owns model fields; it ends before the model goes.
    launcher_model_join_setup_job();
    // Commit and save run before the action is looked at, so changes are handed over even when the
    // user leaves without starting.
    launcher_model_commit(model.get(), settings);
    launcher_settings_save(&model->settings, baseline.get(), game);

    // Actions 1 and 3 go on to a start or a relaunch; any other value returns 1. Clearing
    // netplay_launch keeps a match left there earlier from being taken for a current one.
    if (action != 1 && action != 3) {
        if (settings)
            std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
        return 1;
    }
    if (out_path && out_size) {
        const char* image = launcher_model_effective_rom_path(model.get());
        if (!image || !image[0])
            image = game_path;
        copy_out(out_path, out_size, image);
    }
    if (action == 1)
        return 0;
    // With no built program the path stays empty and 3 is still returned, so the host has to check
    // the result of recomp_launcher_relaunch_exe.
    if (model->built_exe_path[0])
        lm_copy_text(s_relaunch_path, sizeof s_relaunch_path, model->built_exe_path);
    return 3;
}
