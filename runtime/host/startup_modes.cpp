/*
 * Handles two command-line jobs that report success as 0 and failure as 1: checking registered mod
 * plugin ids against manifests, and answering a query about joining or settling a netplay lobby.
 * The lobby path starts in answer_lobby_query, which reads the query text, passes through
 * build_lobby_query_answer, which assembles one JSON object, and ends with that object published
 * beside the query file. Free text goes into the JSON through lobby_answer_string, while the
 * lobby's ready and start messages are inserted unquoted as values.
 */
#include "host/startup_modes.h"

#include "psx/host_fs.h"
#include "host/launcher_adapter.h"
#include "host/launcher_netplay.h"
#include "psx/lobby.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int run_plugin_audit(int argc, char** argv)
{
    std::vector<std::string> paths;
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "--audit-mod-plugins") != 0)
        ++i;
    // The first ++i steps over the flag itself. With "--audit-mod-plugins a b --x" the list
    // becomes a and b; without the flag, i ends past argc and the list stays empty.
    for (++i; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i)
        paths.emplace_back(argv[i]);
    const VelmoraV4::ModPluginAudit audit = VelmoraV4::mod_audit_registered_plugins(paths);
    const std::vector<std::string> registered = VelmoraV4::mod_registered_plugin_ids();
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                audit.manifests_read, audit.declared.size(), registered.size());
    for (const std::string& e : audit.errors)
        std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string& id : audit.undeclared)
        std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    // An empty path list fails, so an audit that looked at nothing cannot pass.
    const bool pass = !paths.empty() && audit.errors.empty() && audit.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

// Returns the text as a quoted JSON string. A quote or backslash gets a backslash in front, and
// each byte below 33 becomes a space, so a newline in the input cannot split the answer. The cast
// to unsigned lets bytes from 128 up, such as UTF-8 sequences, through unchanged.
std::string lobby_answer_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 33) {
            out += ' ';
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string build_lobby_query_answer(const std::string& query_text, const std::string& launcher_disc,
                                     const RecompLauncherCSettings& settings)
{
    char query[32];
    char disc[1024];
    psx_lobby_json_str(query_text.c_str(), "handoff_query", query, sizeof query);
    psx_lobby_json_str(query_text.c_str(), "handoff_disc", disc, sizeof disc);
    ae_np_refresh_bios_offer(settings.bios_path[0] ? settings.bios_path : nullptr);

    std::string out = "{\"v\":1,\"engine\":\"velmora\",\"handoff\":1";
    char msg[1024];
    if (std::strcmp(query, "identity") == 0) {
        const std::string path = disc[0] ? std::string(disc) : launcher_disc;
        // Zeroed, so with no disc path the verdict is 0 and disc_ok comes out false.
        RecompLauncherCDiscVerify verify{};
        if (!path.empty())
            ae_disc_verify(path.c_str(), &verify);
        out += ",\"join_fields\":{\"disc_fp\":" + lobby_answer_string(verify.fingerprint) + "}";
        out += std::string(",\"disc_ok\":") + (verify.verdict == 1 || verify.verdict == 2 ? "true" : "false");
        out += ",\"disc_detail\":" + lobby_answer_string(verify.netplay_note);
        // A message that cannot be built is left out, so a reader must expect "ready" or "start"
        // to be absent.
        if (psx_lobby_ready_message(1, msg, sizeof msg) == 0)
            out += std::string(",\"ready\":") + msg;
        const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(&settings);
        if (psx_lobby_start_message(&caps, msg, sizeof msg) == 0)
            out += std::string(",\"start\":") + msg;
    } else if (std::strcmp(query, "settle") == 0) {
        char err[256] = "";
        PsxLobbyMatchCaps caps{};
        const bool replayed = psx_lobby_replay_room(query_text.c_str(), err, sizeof err) == 0;
        // This process has no launcher session of its own: the replayed room's caps are its
        // preferences, and the room's language stands.
        const PsxLobbyMatchCaps room = *psx_lobby_match_caps();
        if (replayed && room.valid)
            ae_np_adopt_room_preferences(room);
        // The replay has to come first. If it failed, the settle call is skipped and err still
        // holds what the replay reported.
        if (!replayed || ae_np_settle_start_caps(&settings, &caps, err, sizeof err) != 0) {
            out += ",\"error\":" + lobby_answer_string(err[0] ? err : "the match cannot be settled");
        } else {
            if (room.valid && room.language[0])
                std::memcpy(caps.language, room.language, sizeof caps.language);
            if (psx_lobby_start_message(&caps, msg, sizeof msg) == 0)
                out += std::string(",\"start\":") + msg;
        }
    } else {
        out += ",\"error\":\"unknown query\"";
    }
    out += "}\n";
    return out;
}

// The return value tells whether the answer was published, not whether it is a good one: an answer
// that carries an "error" key still gives 0.
int answer_lobby_query(const std::string& query_file, const std::string& launcher_disc,
                       const RecompLauncherCSettings& settings)
{
    // Only a regular file is read, and a read that fails midway counts as no text at all.
    std::string text;
    if (host_fs_is_regular(query_file.c_str())) {
        try {
            if (std::ifstream in{query_file, std::ios::binary})
                text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            text.clear();
        }
    }
    const std::string answer = build_lobby_query_answer(text, launcher_disc, settings);
    const std::string path = query_file + ".answer";
    return host_fs_publish(path.c_str(), answer.data(), answer.size(), nullptr, 0) == 1 ? 0 : 1;
}
