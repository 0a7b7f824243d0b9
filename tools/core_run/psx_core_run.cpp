// Headless runner for guest test programs: loads a PS-X EXE (and optionally a BIOS image), runs it
// in the interpreter until it returns to address 0, then prints the guest's unfinished console line
// and the final state.
//
//   psx_core_run --exe PROGRAM.exe [--bios BIOS.bin | --zero-bios] [--max-cycles N] [--print-state]
//                [--vram-png PATH] [--renderer opengl|software --window WxH [--shot PATH] [--audio]
//                [--render-thread [--present-thread]]] [--save-state FILE --at-frame N] [--load-state FILE] [--digest]
//                [--state-dir DIR [--save-slot N --at-frame F] [--load-slot N]] [--frames N]
//                [--debug-port N|auto] [--hd-textures DIR [--hd-dump]] [--mods DIR] [--disc IMAGE]
//   psx_core_run --netplay [--net-slot N] [--net-bind ADDR:PORT] [--net-peer ADDR:PORT] [--net-delay N]
//                [--net-session-id N] [--net-pads SEED|FILE] [--net-ticks N] [--net-content-fp HEX64]
//                [--exe PROGRAM.exe [--net-record FILE] [--pace N]]
//                [--net-lobby URL --net-lobby-room NAME [--net-lobby-host] [--net-lobby-relay-ice]
//                 [--net-lobby-force-turn]]
//   psx_core_run --exe PROGRAM.exe --replay-pads FILE [--state-dir DIR [--replay-save SLOT:LINE]
//                [--replay-load SLOT:LINE]]
//
// A run that survived a dispatch to an address without code (PSX_FAIL_FAST_UNKNOWN_DISPATCH=0)
// names it and ends with status 1.
//
// The program starts at once, with or without --bios: a BIOS image given is mapped but never runs,
// so its kernel (calls, interrupt handlers, events) is not set up; the usage text says so.
//
// --disc puts a disc image (ISO, BIN/CUE, CHD) in the drive with its shell closed; without it the
// drive is empty and its shell open.
//
// --save-state writes a savestate at the first safe point once N frames have run; --load-state
// restores one at the first safe point and continues from it; --digest prints the state digests
// at the end.
//
// --state-dir keeps the savestate slots of the program in DIR; --save-slot asks for a save into a
// slot after frame F, --load-slot for a load at the start. --frames ends the run after N vblanks;
// frames are counted from the start, or from a load when the run loads a state (the vblank after
// the load is frame 1), for --frames and --at-frame alike. A save or load that the run never
// performed (it ended first, or never came to a safe point) is reported and the exit status is 1.
// With PSX_RB_SELFCHECK set the determinism self-check runs its windows, with the masher on port
// 0 when PSX_RB_SELFCHECK_MASH asks for it.
//
// With --window the run presents every vblank in a shown window (a person can watch the guest
// program) and --shot writes a screenshot of the last picture; --audio plays the SPU's output on the
// host's audio device and holds the run to the console's speed, so that it sounds right;
// --render-thread draws on the render thread and --present-thread swaps on a present thread.
// --debug-port starts the debug server on 127.0.0.1 ("auto": a free port, printed in its LISTENING
// line). --hd-textures opens a texture pack session on DIR with replacements on (--hd-dump dumps
// the program's textures into it), ended at the end of the run so that every dump is written.
// --mods starts the mod runtime over DIR (as the mods folder beside the program) and commits its
// selection before the run: the plan's writes to the executable apply at the program's entry.
//
// --netplay plays a match with another runner instead of running a program: the record is filled
// from the defaults, then the PSX_NET* environment, then these options; each tick stages a pad from
// the seed or the file (hex button words, one per line), waits for every seat's pad, and the pads the
// serial ports then hold are folded into the hash printed at the end. With --exe the guest program
// runs headless meanwhile: at every vblank the runner finishes the tick that ran, admits the next
// one and leaves the admitted port buttons in the program's RAM mailbox (the pad-folding fixture
// folds them into a hash); --net-record writes them down, one tick a line, and --pace holds the
// match to N ticks a second. --replay-pads feeds the same program such a record offline;
// --replay-save saves SLOT once record line LINE (from 0) was delivered, and --replay-load loads SLOT
// at line LINE and feeds the lines from there to the loaded machine as ticks from 0 again: the
// offline form of a match's coordinated save at its target tick and load.
// --memcard-dir binds the memory cards to DIR/card1.mcd and DIR/card2.mcd (created formatted when
// missing); in a match the guests' cards become the host's before the first tick, and with
// --net-guest-memcard the card of the guest on port 2 first becomes the host's card 2. --net-save has
// the host coordinate a save into SLOT on every peer once the match reaches TICK (with --state-dir);
// --net-load has it coordinate a load of SLOT once TICK ticks have run. --net-flip-ram TICK flips a
// byte of guest RAM when this machine first runs TICK, forking it from its peer (for tests).
// --net-late-realign-admit puts off the runner's own admission of the tick after each live realign
// for 100 ms, as when a remote input's grace ends just after it asked (for tests). --net-realign-at
// TICK has the machine realign live onto a snapshot a few ticks back once the match reaches TICK.
// --net-lobby takes the match from a room of that lobby server, as the launcher would: the host
// (--net-lobby-host) creates room NAME and starts it once a guest is in and ready, a guest joins the
// room of that name; the launch decides seat, session and path (--net-lobby-relay-ice: the host
// relays over ICE, its waiting room connecting the guest first; --net-lobby-force-turn: TURN only).
//
// Like the program, the runner leaves psx_last_run_report.json in the working folder at every end
// of the process, and its freeze watchdog keeps psx_freeze_heartbeat.json there.
#include "core_session.h"
#include "netplay_run.h"
#include "vram_png.h"
#include "window_present.h"
#include "psx/debug_server.h"

#include "psx/audio_pump.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/crash_report.h"
#include "psx/cycles.h"
#include "psx/host_shell.h"
#include "psx/interrupts.h"
#include "psx/fntrace.h"
#include "psx/hd_textures.h"
#include "psx/memory.h"
#include "psx/memcard.h"
#include "psx/netplay_config.h"
#include "psx/present_shot.h"
#include "psx/savestate.h"
#include "psx/state_digest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: psx_core_run --exe PROGRAM.exe [--bios BIOS.bin | --zero-bios] [--max-cycles N] [--print-state]\n"
                 "                    [--vram-png PATH] [--renderer opengl|software --window WxH [--shot PATH] [--audio]\n"
                 "                    [--render-thread [--present-thread]]]\n"
                 "                    [--save-state FILE --at-frame N] [--load-state FILE] [--digest]\n"
                 "                    [--state-dir DIR [--save-slot N --at-frame F] [--load-slot N]] [--frames N]\n"
                 "                    [--debug-port N|auto] [--hd-textures DIR [--hd-dump]] [--mods DIR]\n"
                 "                    [--disc IMAGE]\n"
                 "       psx_core_run --netplay [--net-slot N] [--net-bind ADDR:PORT] [--net-peer ADDR:PORT]\n"
                 "                    [--net-delay N] [--net-session-id N] [--net-pads SEED|FILE] [--net-ticks N]\n"
                 "                    [--net-content-fp HEX64] [--exe PROGRAM.exe [--net-record FILE] [--pace N]]\n"
                 "                    [--net-save SLOT:TICK] [--net-load SLOT:TICK] [--net-flip-ram TICK]\n"
                 "                    [--net-late-realign-admit] [--net-realign-at TICK]\n"
                 "                    [--net-lobby URL --net-lobby-room NAME [--net-lobby-host]\n"
                 "                     [--net-lobby-relay-ice] [--net-lobby-force-turn]]\n"
                 "                    [--memcard-dir DIR] [--net-guest-memcard]\n"
                 "       psx_core_run --exe PROGRAM.exe --replay-pads FILE\n"
                 "                    [--state-dir DIR [--replay-save SLOT:LINE] [--replay-load SLOT:LINE]]\n"
                 "The program starts at once, also with --bios: the BIOS image is mapped but has not run, so a\n"
                 "program that needs its kernel (kernel calls, interrupt handlers, events) stops or shows a blank\n"
                 "picture; start such a program from a disc in velmora. While the kernel vectors are empty, the\n"
                 "runner answers putchar and puts itself.\n");
    return 2;
}

// --audio: the SPU's rate, and the program's default output buffer.
constexpr int kAudioRate = 44100;
constexpr int kAudioBufferMs = 180;

const char* s_save_path = nullptr;
uint64_t s_save_frame = 0;
const char* s_load_path = nullptr;
std::vector<uint8_t> s_load_data;
int s_save_slot = -1;

bool s_count_from_load = false;

// A slot load restarts the frame count (the vblank after it is the first); the slot save is posted
// once the runner has counted its frame, and the next safe point performs it.
void slot_frame_hook(void)
{
    if (s_count_from_load && savestate_take_load_completed()) {
        s_count_from_load = false;
        velmora::tools::core_session_set_frames_run(1);
    }
    if (s_save_slot >= 0 && velmora::tools::core_session_frames_run() >= s_save_frame) {
        const int slot = s_save_slot;
        s_save_slot = -1;
        if (!savestate_request_save(slot))
            std::fprintf(stderr, "velmora: the save into slot %d was refused\n", slot);
    }
}

bool parse_slot(const char* text, int& slot)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < 0 || v >= SAVESTATE_SLOTS)
        return false;
    slot = int(v);
    return true;
}

// SLOT:N with a slot of 0..11 and N a 32-bit count.
bool parse_slot_at(const char* text, velmora::tools::ReplayState& at)
{
    char* end = nullptr;
    const long slot = std::strtol(text, &end, 10);
    if (end == text || *end != ':' || slot < 0 || slot >= SAVESTATE_SLOTS)
        return false;
    const char* n = end + 1;
    const unsigned long long v = std::strtoull(n, &end, 10);
    if (end == n || *end || *n == '-' || v > 0xFFFFFFFFull)
        return false;
    at.slot = int(slot);
    at.line = uint32_t(v);
    return true;
}

// Saves or loads at the interrupt check's host poll, where the guest can resume at pc.
void state_poll(CPUState* ctx, uint32_t pc)
{
    if (!velmora::tools::core_session_snapshot_point(pc))
        return;
    if (s_load_path) {
        s_load_path = nullptr;
        velmora::tools::core_session_set_frames_run(0);
        if (!velmora::tools::core_session_load_and_resume(ctx, s_load_data.data(), s_load_data.size())) {
            std::fprintf(stderr, "velmora: cannot load the savestate\n");
            std::exit(1);
        }
    }
    if (s_save_path && velmora::tools::core_session_frames_run() >= s_save_frame) {
        CPUState copy = *ctx;
        copy.pc = pc;
        const char* path = s_save_path;
        s_save_path = nullptr;
        if (!boot_state_save(&copy, memory_get_bios_checksum(), velmora::tools::core_session_entry_pc(), path)) {
            std::fprintf(stderr, "velmora: %s: cannot write the savestate\n", path);
            std::exit(1);
        }
        std::fprintf(stderr, "velmora: saved state at frame %llu to %s\n",
                     static_cast<unsigned long long>(velmora::tools::core_session_frames_run()), path);
    }
    if (!s_save_path && !s_load_path)
        g_psx_host_poll_hook = nullptr;
}

// Saves and loads asked for on the command line that the run ended without performing: each is
// reported, and the run then fails.
bool requests_performed(void)
{
    bool performed = true;
    const auto report = [&performed](const char* what) {
        std::fprintf(stderr, "velmora: the run ended before it came to a safe point to %s\n", what);
        performed = false;
    };
    if (s_load_path)
        report("load the savestate");
    if (s_save_path || s_save_slot >= 0)
        report("save the state at the frame asked for");
    if (savestate_pending())
        report("perform the slot request");
    if (savestate_take_save_failed()) {
        std::fprintf(stderr, "velmora: the save into the slot failed\n");
        performed = false;
    }
    return performed;
}

bool read_file(const char* path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (out.size() + n > BOOT_STATE_MAX_BYTES) {
            std::fclose(f);
            return false;
        }
        out.insert(out.end(), buf, buf + n);
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// A loopback port nobody holds right now (another program may take it before we bind again).
int free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Starts the debug server: "auto" retries with fresh ports while the bind fails.
void start_debug_server(const char* value)
{
    if (std::strcmp(value, "auto") == 0) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const int port = free_loopback_port();
            if (port <= 0)
                continue;
            debug_server_init(port);
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                return;
        }
        return;
    }
    char* end = nullptr;
    const long port = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || port < 1 || port > 65535) {
        std::fprintf(stderr, "velmora: --debug-port needs a port number 1..65535\n");
        return;
    }
    debug_server_init(int(port));
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any other thread exists, so that every thread leaves the termination signals to the
    // signal thread.
    psx_crash_trace_install_handlers();
    const char* exe_path = nullptr;
    const char* bios_path = nullptr;
    const char* png_path = nullptr;
    const char* shot_path = nullptr;
    const char* renderer = nullptr;
    const char* debug_port = nullptr;
    int win_w = 0, win_h = 0;
    bool print_state = false;
    bool print_digest = false;
    bool render_thread = false, present_thread = false;
    bool audio = false;
    const char* hd_textures = nullptr;
    bool hd_dump = false;
    bool have_save_frame = false;
    uint64_t max_cycles = 0;
    uint64_t frames = 0;
    const char* state_dir = nullptr;
    int load_slot = -1;
    velmora::tools::NetplayRun netplay;
    const char* replay_pads = nullptr;
    velmora::tools::ReplayState replay_save, replay_load;
    const char* memcard_dir = nullptr;
    const char* mods_dir = nullptr;
    const char* disc_path = nullptr;
    psx_netplay_config_defaults(&netplay.config);
    psx_netplay_apply_env(&netplay.config);
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--exe") == 0 && i + 1 < argc)
            exe_path = argv[++i];
        else if (std::strcmp(argv[i], "--netplay") == 0)
            netplay.config.enabled = 1;
        else if (std::strcmp(argv[i], "--net-lobby") == 0 && has_value) {
            netplay.config.enabled = 1;
            netplay.lobby.url = argv[++i];
        } else if (std::strcmp(argv[i], "--net-lobby-room") == 0 && has_value)
            netplay.lobby.room = argv[++i];
        else if (std::strcmp(argv[i], "--net-lobby-host") == 0)
            netplay.lobby.host = true;
        else if (std::strcmp(argv[i], "--net-lobby-relay-ice") == 0)
            netplay.lobby.relay_ice = true;
        else if (std::strcmp(argv[i], "--net-lobby-force-turn") == 0)
            netplay.lobby.force_turn = true;
        else if (std::strcmp(argv[i], "--net-slot") == 0 && has_value) {
            netplay.config.enabled = 1;
            netplay.config.local_slot = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--net-bind") == 0 && has_value) {
            netplay.config.enabled = 1;
            netplay::copy_text(netplay.config.bind, sizeof netplay.config.bind, argv[++i]);
        } else if (std::strcmp(argv[i], "--net-peer") == 0 && has_value) {
            netplay.config.enabled = 1;
            netplay::copy_text(netplay.config.peer, sizeof netplay.config.peer, argv[++i]);
        } else if (std::strcmp(argv[i], "--net-delay") == 0 && has_value) {
            netplay.config.enabled = 1;
            netplay.config.input_delay = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--net-session-id") == 0 && has_value) {
            netplay.config.enabled = 1;
            netplay.config.session_id = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--net-content-fp") == 0 && has_value) {
            netplay.config.enabled = 1;
            std::snprintf(netplay.config.content_fp, sizeof netplay.config.content_fp, "%s", argv[++i]);
        } else if (std::strcmp(argv[i], "--net-record") == 0 && has_value)
            netplay.record = argv[++i];
        else if (std::strcmp(argv[i], "--replay-pads") == 0 && has_value)
            replay_pads = argv[++i];
        else if (std::strcmp(argv[i], "--memcard-dir") == 0 && has_value)
            memcard_dir = argv[++i];
        else if (std::strcmp(argv[i], "--net-guest-memcard") == 0)
            netplay.config.guest_memcard = 1;
        else if ((std::strcmp(argv[i], "--net-save") == 0 || std::strcmp(argv[i], "--net-load") == 0) && has_value) {
            const bool save = argv[i][6] == 's';
            velmora::tools::ReplayState at;
            if (!parse_slot_at(argv[++i], at))
                return usage();
            (save ? netplay.save_slot : netplay.load_slot) = at.slot;
            (save ? netplay.save_tick : netplay.load_tick) = at.line;
        } else if ((std::strcmp(argv[i], "--replay-save") == 0 || std::strcmp(argv[i], "--replay-load") == 0) &&
                   has_value) {
            const bool save = argv[i][9] == 's';
            if (!parse_slot_at(argv[++i], save ? replay_save : replay_load))
                return usage();
        }
        else if (std::strcmp(argv[i], "--pace") == 0 && has_value) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (!end || *end || n == 0 || n > 1000)
                return usage();
            netplay.pace = uint32_t(n);
        } else if (std::strcmp(argv[i], "--net-flip-ram") == 0 && has_value) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (!end || *end || n == 0 || n > 0xFFFFFFFFul)
                return usage();
            netplay.flip_ram_tick = uint32_t(n);
        } else if (std::strcmp(argv[i], "--net-late-realign-admit") == 0) {
            netplay.late_realign_admit = true;
        } else if (std::strcmp(argv[i], "--net-realign-at") == 0 && has_value) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (!end || *end || n == 0 || n > 0xFFFFFFFFul)
                return usage();
            netplay.realign_at_tick = uint32_t(n);
        } else if (std::strcmp(argv[i], "--net-pads") == 0 && has_value)
            netplay.pads = argv[++i];
        else if (std::strcmp(argv[i], "--net-ticks") == 0 && has_value) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(argv[++i], &end, 10);
            if (!end || *end || n > 0xFFFFFFFFull)
                return usage();
            netplay.ticks = uint32_t(n);
        }
        else if (std::strcmp(argv[i], "--bios") == 0 && i + 1 < argc)
            bios_path = argv[++i];
        else if (std::strcmp(argv[i], "--zero-bios") == 0)
            bios_path = nullptr;
        else if (std::strcmp(argv[i], "--max-cycles") == 0 && i + 1 < argc)
            max_cycles = std::strtoull(argv[++i], nullptr, 0);
        else if (std::strcmp(argv[i], "--vram-png") == 0 && i + 1 < argc)
            png_path = argv[++i];
        else if (std::strcmp(argv[i], "--renderer") == 0 && i + 1 < argc)
            renderer = argv[++i];
        else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &win_w, &win_h) != 2 || win_w <= 0 || win_h <= 0 || win_w > 16384 ||
                win_h > 16384)
                return usage();
        } else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc)
            shot_path = argv[++i];
        else if (std::strcmp(argv[i], "--debug-port") == 0 && i + 1 < argc)
            debug_port = argv[++i];
        else if (std::strcmp(argv[i], "--print-state") == 0)
            print_state = true;
        else if (std::strcmp(argv[i], "--save-state") == 0 && i + 1 < argc)
            s_save_path = argv[++i];
        else if (std::strcmp(argv[i], "--at-frame") == 0 && i + 1 < argc) {
            char* end = nullptr;
            s_save_frame = std::strtoull(argv[++i], &end, 10);
            if (!end || *end)
                return usage();
            have_save_frame = true;
        } else if (std::strcmp(argv[i], "--load-state") == 0 && i + 1 < argc)
            s_load_path = argv[++i];
        else if (std::strcmp(argv[i], "--digest") == 0)
            print_digest = true;
        else if (std::strcmp(argv[i], "--state-dir") == 0 && i + 1 < argc)
            state_dir = argv[++i];
        else if (std::strcmp(argv[i], "--save-slot") == 0 && i + 1 < argc) {
            if (!parse_slot(argv[++i], s_save_slot))
                return usage();
        } else if (std::strcmp(argv[i], "--load-slot") == 0 && i + 1 < argc) {
            if (!parse_slot(argv[++i], load_slot))
                return usage();
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            char* end = nullptr;
            frames = std::strtoull(argv[++i], &end, 10);
            if (!end || *end)
                return usage();
        } else if (std::strcmp(argv[i], "--hd-textures") == 0 && i + 1 < argc)
            hd_textures = argv[++i];
        else if (std::strcmp(argv[i], "--mods") == 0 && has_value)
            mods_dir = argv[++i];
        else if (std::strcmp(argv[i], "--disc") == 0 && has_value)
            disc_path = argv[++i];
        else if (std::strcmp(argv[i], "--hd-dump") == 0)
            hd_dump = true;
        else if (std::strcmp(argv[i], "--render-thread") == 0)
            render_thread = true;
        else if (std::strcmp(argv[i], "--present-thread") == 0)
            present_thread = true;
        else if (std::strcmp(argv[i], "--audio") == 0)
            audio = true;
        else
            return usage();
    }
    if (netplay.config.enabled && !exe_path) {
        if (!netplay.lobby.url.empty())
            return usage();
        return velmora::tools::netplay_run(netplay);
    }
    if ((netplay.config.enabled && replay_pads) || ((replay_save.slot >= 0 || replay_load.slot >= 0) && !replay_pads))
        return usage();
    if (!exe_path || (renderer && std::strcmp(renderer, "opengl") != 0 && std::strcmp(renderer, "software") != 0) ||
        (shot_path && !win_w) || (s_save_path != nullptr && s_save_slot >= 0) ||
        (s_save_path != nullptr || s_save_slot >= 0) != have_save_frame ||
        ((s_save_slot >= 0 || load_slot >= 0 || netplay.save_slot >= 0 || netplay.load_slot >= 0 ||
          replay_save.slot >= 0 || replay_load.slot >= 0) &&
         !state_dir) ||
        (render_thread && !win_w) || (audio && !win_w) ||
        (present_thread && !render_thread) || (hd_dump && !hd_textures))
        return usage();
    if (s_load_path && !read_file(s_load_path, s_load_data)) {
        std::fprintf(stderr, "velmora: %s: cannot read the savestate\n", s_load_path);
        return 1;
    }

    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(exe_path, error);
    if (!exe) {
        std::fprintf(stderr, "velmora: %s\n", error.c_str());
        return 1;
    }

    static CPUState ctx;
    std::vector<uint8_t> bios;
    if (bios_path) {
        // memory_init reports an image it cannot use (missing, not a regular file, not 512 KiB) and ends
        // the process itself.
        memory_init(bios_path);
        bios.assign(memory_get_bios_ptr(), memory_get_bios_ptr() + PSX_BIOS_ROM_SIZE);
    }
    velmora::tools::core_session_reset(&ctx, bios);
    if (disc_path) {
        cdrom_init(disc_path);
        if (!cdrom_has_disc()) {
            std::fprintf(stderr, "velmora: %s: the disc image cannot be read\n", disc_path);
            return 1;
        }
    }
    if (memcard_dir)
        memcard_init(memcard_dir);
    diag_arm_traces_from_env();
    if (!velmora::tools::core_session_load_exe(&ctx, *exe, error)) {
        std::fprintf(stderr, "velmora: %s: %s\n", exe_path, error.c_str());
        return 1;
    }
    if (mods_dir && !velmora::tools::core_session_commit_mods(mods_dir, exe_path, exe->header.pc0, error)) {
        std::fprintf(stderr, "velmora: %s\n", error.c_str());
        return 1;
    }
    if (win_w) {
        const bool opengl = !renderer || std::strcmp(renderer, "opengl") == 0;
        if (!velmora::tools::window_present_open(win_w, win_h, opengl, error, render_thread, present_thread, audio)) {
            std::fprintf(stderr, "velmora: %s\n", error.c_str());
            return 1;
        }
        // Without a device the run goes on silent, with one log line.
        if (audio)
            sdl_audio_open(kAudioRate, kAudioBufferMs);
    }
    if (hd_textures) {
        char hd_error[512];
        if (!gpu_hd_textures_configure(hd_textures, 1, hd_dump ? 1 : 0, hd_error, sizeof hd_error)) {
            std::fprintf(stderr, "velmora: %s\n", hd_error);
            return 1;
        }
    }
    // Without a window nothing presents, so a shot asked over the debug server is refused.
    present_shot_set_headless(win_w == 0);
    if (debug_port)
        start_debug_server(debug_port);
    psx_selfcheck_init(&ctx, memory_get_bios_checksum(), exe->header.pc0);
    if (state_dir || psx_selfcheck_enabled())
        fntrace_set_game_range(exe->header.pc0, uint32_t(exe->code.size()));
    if (state_dir) {
        savestate_configure(state_dir, memory_get_bios_checksum(), exe->header.pc0, bios_path ? "scph1001" : "openbios",
                            bios_path ? 0 : memory_get_bios_checksum());
        if (load_slot >= 0 && !savestate_request_load(load_slot))
            return 1;
        s_count_from_load = load_slot >= 0;
    }
    velmora::tools::core_session_set_frame_limit(frames);
    if (s_save_slot >= 0 || load_slot >= 0)
        velmora::tools::core_session_set_frame_hook(slot_frame_hook);
    freeze_heartbeat_start("psx-runtime");
    velmora::tools::core_session_set_cycle_budget(max_cycles);
    if (s_save_path || s_load_path)
        g_psx_host_poll_hook = state_poll;
    if (netplay.config.enabled && !netplay.lobby.url.empty() &&
        !velmora::tools::lobby_launch(netplay.lobby, netplay.config))
        return 1;
    if (netplay.config.enabled && !velmora::tools::netplay_guest_begin(netplay, &ctx))
        return 1;
    if (replay_pads && !velmora::tools::netplay_replay_begin(replay_pads, replay_save, replay_load))
        return 1;
    velmora::tools::core_session_run(&ctx);
    int match_status = 0;
    if (netplay.config.enabled)
        match_status = velmora::tools::netplay_guest_end();
    else if (replay_pads)
        match_status = velmora::tools::netplay_replay_end();
    debug_server_shutdown();
    if (hd_textures)
        gpu_hd_textures_shutdown();
    int status = match_status;
    if (load_slot >= 0 && savestate_take_load_failed()) {
        std::fprintf(stderr, "velmora: cannot load slot %d\n", load_slot);
        status = 1;
    }
    if (!requests_performed())
        status = 1;
    if (audio)
        sdl_audio_close();
    // A program that went where no code is did not run to its end, whatever it did after.
    if (char stray[160]; psx_unknown_dispatch_describe(stray, sizeof stray)) {
        std::fprintf(stderr, "velmora: ERROR: the program made %s\n", stray);
        status = 1;
    }
    if (win_w) {
        if (shot_path && !velmora::tools::window_present_shot(shot_path, error)) {
            std::fprintf(stderr, "velmora: %s: %s\n", shot_path, error.c_str());
            status = 1;
        }
        velmora::tools::window_present_close();
    }

    char tail[300];
    uint64_t total = 0;
    const uint32_t n = psx_guest_tty_snapshot(tail, sizeof tail - 1, &total);
    tail[n] = '\0';
    const char* last_line = std::strrchr(tail, '\n');
    const char* pending = last_line ? last_line + 1 : tail;
    if (*pending)
        std::fprintf(stderr, "tty: %s\n", pending);
    if (print_state) {
        std::printf("state: v0=0x%08X cycles=%llu vblanks=%llu crc=0x%08X\n", ctx.gpr[2],
                    static_cast<unsigned long long>(psx_get_cycle_count()),
                    static_cast<unsigned long long>(g_vblank_raise_count), velmora::tools::core_session_state_crc(&ctx));
    }
    if (print_digest) {
        std::printf("digest: core=%08X av=%08X aux=%08X cdrom=%08X spad=%08X dma=%08X sio=%08X ext=%08X master=%08X\n",
                    netplay_core_digest(&ctx), netplay_av_digest(), netplay_aux_digest(), netplay_cdrom_digest(),
                    netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), netplay_baseline_ext_digest(),
                    netplay_master_digest(&ctx));
    }
    if (png_path && !velmora::tools::vram_png_write(png_path, error)) {
        std::fprintf(stderr, "velmora: %s: %s\n", png_path, error.c_str());
        return 1;
    }
    return status;
}
