// The lobby room's picture for one frame, gathered from the netplay table: seats, spectator rows, who
// holds the match up, and the lobby mods' files each player still has to select.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/mod_screens.h"
#include "launcher/netplay_ui.h"

namespace {

// Rooms never report more members than the seats and spectator rows they have; the cap only bounds
// the calls a broken table can make us do.
constexpr int kMaxMembers = 64;

// Takes the array by reference so that N is its real size; a plain pointer does not compile here.
template <size_t N> void terminate(char (&text)[N]) { text[N - 1] = '\0'; }

void terminate_member(RecompLauncherCNetplayMember& m)
{
    terminate(m.name);
    terminate(m.account);
    terminate(m.country);
    terminate(m.files_needed);
}

// Appends sep and text to a fixed field, cut at its size without splitting a character.
void append_entry(char* field, size_t size, const char* text)
{
    const size_t used = strnlen(field, size);
    if (used + 1 >= size)
        return;
    if (used > 0) {
        np_copy_utf8(field + used, size - used, ", ");
        // Measured again because the separator may have been cut short. For "Ann" plus "Bob", used
        // is 3 and now is 5, giving "Ann, Bob".
        const size_t now = strnlen(field, size);
        if (now + 1 >= size)
            return;
        np_copy_utf8(field + now, size - now, text);
        return;
    }
    np_copy_utf8(field, size, text);
}

bool provider_reads_resources(const RecompLauncherCModProvider* p)
{
    return p && p->feature_resource_count && p->feature_resource_get;
}

// The caller must have checked provider_reads_resources, as the callback is used untested. A
// negative count becomes 0 and a huge one 1024.
int resource_count(const RecompLauncherCModProvider* p, const char* package_id, const char* feature_id)
{
    const int n = p->feature_resource_count(p->context, package_id, feature_id);
    return std::clamp(n, 0, 1024);
}

void add_unique(std::vector<std::string>& list, std::string text)
{
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(std::move(text));
}

// A callback the table lacks answers 0, which callers read as no or none. t itself must not be
// null.
int slot_answer(const RecompLauncherCNetplayCallbacks* t, int (*fn)(void*))
{
    return fn ? fn(t->ctx) : 0;
}

}  // namespace

// files_needed is a list such as "packA/video;packB/audio". Each piece becomes the labels of that
// feature's required resources, and the result is one line without repeats, in the order first
// met.
std::string lobby_files_labels(const LauncherModel* m, const char* files_needed)
{
    if (!files_needed)
        return {};
    const RecompLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    std::vector<std::string> labels;
    const std::string text(files_needed);
    size_t start = 0;
    // start reaches size + 1 after the last piece, which ends the loop; an empty piece, as after a
    // trailing semicolon, is skipped.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        const size_t slash = piece.find('/');
        if (piece.empty() || slash == std::string::npos)
            continue;
        const std::string package = piece.substr(0, slash);
        const std::string feature = piece.substr(slash + 1);
        std::vector<std::string> found;
        if (provider_reads_resources(p)) {
            const int count = resource_count(p, package.c_str(), feature.c_str());
            RecompLauncherCModResource r;
            for (int i = 0; i < count; ++i)
                if (mod_read_resource(p, package.c_str(), feature.c_str(), i, &r) && r.required && r.label[0])
                    found.emplace_back(r.label);
        }
        // Without a provider or a labelled required resource the feature id stands in, so the
        // entry still names something.
        if (found.empty())
            found.push_back(feature);
        for (std::string& label : found)
            add_unique(labels, std::move(label));
    }
    std::string out;
    for (const std::string& label : labels)
        out += (out.empty() ? "" : ", ") + label;
    return out;
}

std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t)
{
    std::vector<LobbyMissingFile> out;
    const RecompLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!t || !t->lobby_mods_count || !t->lobby_mods_get || !provider_reads_resources(p))
        return out;
    const int mods = std::clamp(t->lobby_mods_count(t->ctx), 0, 256);
    for (int i = 0; i < mods; ++i) {
        RecompLauncherCNetplayLobbyMod mod;
        std::memset(&mod, 0, sizeof mod);
        if (!t->lobby_mods_get(t->ctx, i, &mod))
            continue;
        terminate(mod.id);
        terminate(mod.name);
        terminate(mod.features);
        if (!mod.installed)
            continue;
        const std::string features(mod.features);
        size_t start = 0;
        while (start <= features.size()) {
            size_t end = features.find(',', start);
            if (end == std::string::npos)
                end = features.size();
            const std::string feature = features.substr(start, end - start);
            start = end + 1;
            if (feature.empty())
                continue;
            const int count = resource_count(p, mod.id, feature.c_str());
            RecompLauncherCModResource r;
            for (int k = 0; k < count; ++k) {
                // A file is missing when its resource is required and the path is still empty.
                if (!mod_read_resource(p, mod.id, feature.c_str(), k, &r) || !r.required || r.path[0])
                    continue;
                // Compared by label over all mods, so two mods that ask for a file with the same
                // label yield one entry, which belongs to the first.
                const bool listed = std::any_of(out.begin(), out.end(), [&](const LobbyMissingFile& f) {
                    return std::strcmp(f.resource.label, r.label) == 0;
                });
                if (!listed)
                    out.push_back(LobbyMissingFile{mod.id, feature, mod.name, r});
            }
        }
    }
    return out;
}

extern "C" void np_lobby_snapshot(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, LobbySnapshot* out)
{
    if (!out)
        return;
    // Clears the whole picture first, so flags and counts not set below read as 0. The defaults
    // that follow come before the test of t, so a null table still gives a two-seat room.
    std::memset(out, 0, sizeof *out);
    out->seat_count = 2;
    out->local_needs_rom = !launcher_model_can_launch(m);
    if (!t)
        return;
    out->is_host = slot_answer(t, t->is_host) != 0;
    const int count = std::clamp(slot_answer(t, t->member_count), 0, kMaxMembers);

    const int reported = slot_answer(t, t->lobby_max_slots);
    int raw_seats = 0;
    // A report of 2 or more is kept in m->room_seats, which serves later frames whose report is
    // below 2; the launch room's maximum is used only when neither exists. raw_seats stays
    // unclamped for the link_mode test at the end.
    if (reported >= 2) {
        raw_seats = reported;
        if (m)
            m->room_seats = reported;
    } else if (m && m->room_seats > 0) {
        raw_seats = m->room_seats;
    } else if (m) {
        raw_seats = launcher_model_netplay_room_max_players(m, m->netplay_launch_room);
    }
    out->seat_count = std::clamp(raw_seats, 2, 8);

    if (slot_answer(t, t->lobby_allow_spectators) != 0) {
        out->spectator_count = std::clamp(slot_answer(t, t->lobby_max_spectators), 0, 4);
        out->spectator_base = t->spectator_slot ? t->spectator_slot(t->ctx, 0) : 0;
        // spectator_base is the seat number of the first spectator row; without a positive one the
        // spectator rows are dropped.
        if (out->spectator_base <= 0)
            out->spectator_count = 0;
    }

    for (int i = 0; i < count && t->member_get; ++i) {
        RecompLauncherCNetplayMember member;
        std::memset(&member, 0, sizeof member);
        if (!t->member_get(t->ctx, i, &member))
            continue;
        terminate_member(member);
        RecompLauncherCNetplayMember* row = nullptr;
        // A row counts as occupied only if its member has a name, so a nameless record can still
        // be replaced by a later one.
        uint8_t* occupied = nullptr;
        if (member.spectator) {
            // With spectator_base 8, seat 9 is row 1. The 64-bit difference cannot overflow, even
            // for extreme seat numbers.
            const int64_t r = int64_t(member.seat) - out->spectator_base;
            if (r >= 0 && r < out->spectator_count) {
                row = &out->spectators[r];
                occupied = &out->spectator_occupied[r];
            }
        } else if (member.seat >= 0 && member.seat < 8) {
            row = &out->seats[member.seat];
            occupied = &out->seat_occupied[member.seat];
        }
        // A second record for a taken row is a stale or forged one: the first occupant keeps it.
        if (!row || *occupied)
            continue;
        *row = member;
        *occupied = member.name[0] != '\0';
    }

    for (int s = 0; s < out->seat_count; ++s) {
        if (!out->seat_occupied[s])
            continue;
        // Counted before the host is skipped, so the host is among the seated but not among those
        // waited for.
        ++out->seated;
        const RecompLauncherCNetplayMember& member = out->seats[s];
        if (member.is_host)
            continue;
        // The two lists can overlap: a ready player who lacks only files appears just here, while
        // an unready one is also added to waiting_names below.
        if (member.content_known && !member.is_self && member.missing_mods == 0 && member.missing_files > 0) {
            ++out->files_waiting_count;
            const std::string entry = std::string(member.name) + " (" + lobby_files_labels(m, member.files_needed) + ")";
            append_entry(out->files_waiting, sizeof out->files_waiting, entry.c_str());
        }
        if (!member.ready || (member.content_known && member.missing_mods > 0)) {
            ++out->waiting_count;
            append_entry(out->waiting_names, sizeof out->waiting_names, member.name);
        }
    }

    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m, t);
    // The count covers the full list even when the names are cut to fit their field.
    out->local_missing_count = int32_t(missing.size());
    for (const LobbyMissingFile& f : missing)
        append_entry(out->local_missing_names, sizeof out->local_missing_names, f.resource.label);

    // Up to 3 seats link_mode stays 0 from the clearing above. Beyond that, lobby kind 1 sets it
    // outright and other kinds depend on link_mode_available.
    if (raw_seats > 3) {
        if (t->lobby_kind_get && t->lobby_kind_get(t->ctx) == 1)
            out->link_mode = 1;
        else
            out->link_mode = slot_answer(t, t->link_mode_available) != 0;
    }
}
