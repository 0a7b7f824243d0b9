// One LAN lobby player driven by commands on standard input, for multi-process LAN lobby tests. It
// pumps the lobby and the browse window every few milliseconds and prints, on standard output, the
// lobby whenever it changes, each new chat line, and swap requests and results:
//   lan host=H joined=J remote=R my=SLOT started=S plan=P count=C hostslot=HS seats=SEAT:ID:NAME,...
//   chat SEQ system=S name=NAME text=TEXT
//   swap pending=P from=NAME seat=N result=R
// Commands (one per line): dir PATH (this player's executable folder) | name TEXT... | negotiation 0|1
// | settings DELAY PREDICTION ROLLBACK | host ENDPOINT NAME SEATS [PASSWORD] | close | browse MS | list
// (prints "list N ENDPOINT:NAME:PLAYERS/MAX:PASSWORD:LATENCY:DELAY,...") | join ENDPOINT [PASSWORD]
// | leave | kick SEAT | chat TEXT... | seat N | answer 0|1 | memcard HAS SHARE | start DELAY [BIOS CRC]
// (host: caps with that input delay) | startinfo (prints "startinfo delay=D prediction=P rollback=R
// bios=TOKEN crc=HEX plan=N caps_delay=D") | key (prints "key gen=N key=HEX", "-" for an unsealed
// match) | id | quit
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"
#include "psx/lobby.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

std::string g_last_state;
uint32_t g_last_chat_seq = 0;
std::string g_last_swap;

std::string state_line()
{
    AeLanLobbyState s;
    const bool read = (g_lnch_hosting_lan || g_lnch_joined_lan) && ae_np_read_lan_state(s);
    std::string seats;
    for (int i = 0; read && i < s.slot_count; ++i)
        seats += (i ? "," : "") + std::to_string(i) + ":" + s.slot_ids[i].substr(0, 8) + ":" + s.slot_names[i];
    char head[256];
    std::snprintf(head, sizeof head, "lan host=%d joined=%d remote=%d my=%d started=%d plan=%u count=%d hostslot=%d",
                  g_lnch_hosting_lan ? 1 : 0, g_lnch_joined_lan ? 1 : 0, g_lnch_remote_lan ? 1 : 0, g_lnch_lan_my_slot,
                  read && s.started ? 1 : 0, read ? s.plan_session : 0u, read ? s.slot_count : 0, read ? s.host_slot : -1);
    return std::string(head) + " seats=" + seats;
}

void report()
{
    const std::string now = state_line();
    if (now != g_last_state) {
        g_last_state = now;
        std::printf("%s\n", now.c_str());
    }
    while (g_last_chat_seq < g_lnch_lan_chat_seq) {
        ++g_last_chat_seq;
        const uint32_t index = g_last_chat_seq - 1 - g_lnch_lan_chat_seq_base;
        if (index >= uint32_t(g_lnch_lan_chat_count))
            continue;
        const AeLanChatEntry& e = g_lnch_lan_chat[(g_lnch_lan_chat_head + int(index)) % AE_LAN_CHAT_LINES];
        std::printf("chat %u system=%d name=%s text=%s\n", g_last_chat_seq, e.system, e.name, e.text);
    }
    char swap[200];
    std::snprintf(swap, sizeof swap, "swap pending=%d from=%s seat=%d result=%d", g_lnch_lan_swap.pending,
                  g_lnch_lan_swap.from_name, g_lnch_lan_swap.from_seat, g_lnch_lan_swap.result);
    if (g_last_swap != swap) {
        g_last_swap = swap;
        std::printf("%s\n", swap);
    }
    std::fflush(stdout);
}

std::string rest_after(const std::string& line, int words)
{
    size_t at = 0;
    for (int i = 0; i < words && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos)
            ++at;
    }
    return at == std::string::npos ? std::string() : line.substr(at);
}

bool run(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    int rc = 0;
    if (cmd == "dir") {
        host_paths_override_exe_dir(a);
    } else if (cmd == "name") {
        psx_lobby_set_display_name(rest_after(line, 1).c_str());
    } else if (cmd == "negotiation") {
        g_netplay_content_negotiation = std::atoi(a.c_str());
    } else if (cmd == "settings") {
        g_lnch_lobby_input_delay = std::atoi(a.c_str());
        g_lnch_lobby_input_prediction = std::atoi(b.c_str());
        g_lnch_rollback = std::atoi(c.c_str());
    } else if (cmd == "host") {
        std::string password;
        in >> password;
        rc = ae_np_lan_host_create(b.c_str(), "Fight", a.c_str(), password.c_str(), psx_lobby_display_name(),
                                   std::atoi(c.c_str()))
                 ? 0
                 : -1;
    } else if (cmd == "close") {
        ae_np_lan_host_close();
    } else if (cmd == "browse") {
        ae_np_lan_browse_start(std::atoi(a.c_str()));
    } else if (cmd == "list") {
        std::printf("list %d", g_lnch_lan_discovered_n);
        for (int i = 0; i < g_lnch_lan_discovered_n; ++i) {
            const AeLanDiscoveredLobby& e = g_lnch_lan_discovered[i];
            std::printf("%s%s:%s:%d/%d:%d:%d:%d", i ? "," : " ", e.endpoint, e.name, e.players, e.max_players,
                        e.has_password, e.latency_ms, e.input_delay);
        }
        std::printf("\n");
    } else if (cmd == "join") {
        rc = ae_np_lan_join(a.c_str(), b.c_str());
    } else if (cmd == "leave") {
        ae_np_lan_leave();
    } else if (cmd == "kick") {
        rc = ae_np_lan_kick(std::atoi(a.c_str())) ? 0 : -1;
    } else if (cmd == "chat") {
        ae_np_lan_send_chat(rest_after(line, 1).c_str());
    } else if (cmd == "seat") {
        ae_np_lan_request_seat(std::atoi(a.c_str()));
    } else if (cmd == "answer") {
        ae_np_lan_answer_swap(std::atoi(a.c_str()));
    } else if (cmd == "memcard") {
        ae_np_lan_set_memcard_offer(std::atoi(a.c_str()), std::atoi(b.c_str()));
    } else if (cmd == "start") {
        PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
        caps.valid = 1;
        caps.input_delay = std::atoi(a.c_str());
        std::snprintf(caps.session_bios, sizeof caps.session_bios, "%s", b.empty() ? "" : b.c_str());
        char text[4096];
        psx_lobby_encode_match_caps(text, sizeof text, &caps);
        rc = ae_np_lan_host_start(text, b.c_str(), uint32_t(std::strtoul(c.c_str(), nullptr, 16))) ? 0 : -1;
    } else if (cmd == "startinfo") {
        const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
        std::printf("startinfo delay=%d prediction=%d rollback=%d bios=%s crc=%08x plan=%u caps_delay=%d\n",
                    g_lnch_lobby_input_delay, g_lnch_lobby_input_prediction, g_lnch_rollback, g_lnch_lan_session_bios,
                    g_lnch_lan_session_bios_crc, g_lnch_lan_start_plan_session, caps->valid ? caps->input_delay : -1);
    } else if (cmd == "key") {
        std::printf("key gen=%u key=%s\n", g_lnch_lan_key_generation,
                    g_lnch_lan_session_key.empty() ? "-" : g_lnch_lan_session_key.c_str());
    } else if (cmd == "id") {
        std::printf("id %s\n", ae_np_lan_local_player_id());
    } else if (cmd == "quit") {
        return false;
    } else if (!cmd.empty()) {
        rc = -99;
    }
    if (!cmd.empty()) {
        std::printf("done %s %d\n", cmd.c_str(), rc);
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int main()
{
    std::string pending;
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char buf[4096];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0)
                break;
            pending.append(buf, size_t(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!run(line)) {
                    ae_np_lan_leave();
                    ae_np_lan_host_close();
                    return 0;
                }
            }
        }
        ae_np_lan_browse_pump();
        ae_np_lan_udp_pump();
        report();
    }
    ae_np_lan_leave();
    ae_np_lan_host_close();
    return 0;
}
