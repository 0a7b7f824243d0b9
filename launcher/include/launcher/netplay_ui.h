// The netplay screens' shared pieces: the lobby operations behind the browser and room footers, the
// per-frame lobby snapshot, and the netplay dialogs the frame draws in its fixed dialog order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_model.h"
#include "psx/launcher_mod_provider.h"

struct LauncherTheme;

#ifdef __cplusplus
extern "C" {
#endif

// One frame's picture of the lobby room, rebuilt from the netplay table by np_lobby_snapshot.
typedef struct LobbySnapshot {
    RecompLauncherCNetplayMember seats[8];
    uint8_t seat_occupied[8];
    RecompLauncherCNetplayMember spectators[4];
    uint8_t spectator_occupied[4];
    int32_t seat_count;
    int32_t spectator_count;
    int32_t spectator_base;
    int32_t seated;
    int32_t waiting_count;
    char waiting_names[160];
    int32_t files_waiting_count;
    char files_waiting[256];
    int32_t local_missing_count;
    char local_missing_names[160];
    uint8_t local_needs_rom;
    uint8_t is_host;
    uint8_t link_mode;
} LobbySnapshot;

// Fills out completely: seats 2..8, at most 4 spectator rows (none without a positive base), members
// placed by seat (the first record of a row keeps it), the players holding the match up and the
// files still to select.
void np_lobby_snapshot(LauncherModel* model, const RecompLauncherCNetplayCallbacks* table, LobbySnapshot* out);

// Lobby operations of the browser and the room.
void np_refresh_lobby_list(LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
void np_try_launch(LauncherModel* model);
void lobby_pick_game_rom(LauncherModel* model);
// Connects to the lobby server unless connected or connecting, and asks for the list.
void np_connect_and_list(LauncherModel* model);
// Joins the lobby at lobby_selected (a password lobby opens the password prompt instead).
void np_join_selected(LauncherModel* model);
// The room just joined: a "lan:" id makes it a direct room at the address after the prefix; the
// seats are the lobby's maximum, or the game's own count when the lobby gives fewer than two.
void np_joined_room(LauncherModel* model, const char* lobby_id, int max_players);
// Shows the lobby's last error code as its text and clears it.
void np_ingest_last_error(LauncherModel* model, const RecompLauncherCNetplayCallbacks* table);
// 1 when the text is a port number: digits only, 1..65535.
int np_port_text_ok(const char* text);
// The Host Lobby dialog's Create Lobby: 1 when the lobby was created (the dialog's flag cleared).
int np_create_lobby(LauncherModel* model);
// The Join Lobby prompt's Join with join_password, and Join Direct to join_address:join_port; 1 when
// joined, else the reason is in netplay_status.
int np_join_with_password(LauncherModel* model);
int np_join_direct(LauncherModel* model);
// The 200-wide "Your display" combo over the host's display sizes, when it offers two or more.
void np_display_size_combo(LauncherModel* model);
// One clickable 150-high mode card at the cursor; 1 when clicked.
int np_mode_card(const struct LauncherTheme* theme, const char* id, const char* title, const char* description,
                 float width, int selected);
// View 8, the choice between LAN / direct address and online play, and view 9, the sign-in page.
void draw_netplay_mode_view(LauncherModel* model, const struct LauncherTheme* theme);
void draw_sign_in_view(LauncherModel* model, const struct LauncherTheme* theme);
// View 3: the lobby list, the players online and the server chat's place.
void draw_netplay_browser(LauncherModel* model, const struct LauncherTheme* theme);

// View 7, the lobby room: drawn each frame while the player sits in a lobby.
void draw_lobby(LauncherModel* model, const struct LauncherTheme* theme);
// The room's "Game ROM needed" prompt was put aside by the player; leaving the lobby brings it back.
extern uint8_t s_lobby_rom_dismissed;
// ImGui time until which the room declines seat-swap requests without asking; a new room forgets it.
extern double s_swap_decline_until;
// The room's settings dialog has copied the lobby's current settings since it opened.
extern uint8_t g_lobby_settings_synced;

// The netplay dialogs, each open while its model flag is set.
void draw_player_name_dialog(LauncherModel* model, const struct LauncherTheme* theme);
void draw_network_settings_dialog(LauncherModel* model, const struct LauncherTheme* theme);
// "Host Lobby", "Join Lobby" and "Join Direct".
void draw_room_dialogs(LauncherModel* model, const struct LauncherTheme* theme);
// "Automatch" and "Match found"; drawn only when netplay is offered with a table.
void draw_automatch_dialogs(LauncherModel* model, const struct LauncherTheme* theme);
// "Ignored & Blocked" and "Report Message".
void draw_moderation_dialogs(LauncherModel* model, const struct LauncherTheme* theme);

// The player chose to play as a guest in this run (signing in clears it).
int np_guest_session(void);
void np_guest_session_set(int on);
// 1 when text is well-formed UTF-8 without control characters (a name other players may see).
int np_name_text_ok(const char* text);
// Copies src into dst (size bytes, always terminated), dropping a character the cut would split.
void np_copy_utf8(char* dst, size_t size, const char* src);

// The network settings file, "saves/netplay/network settings" under the working directory: the
// lobby URL, the preferred address and port. Loading fills the model from it (1 when it was read);
// saving publishes it whole, ignoring failures.
int np_load_network_settings(LauncherModel* model);
void np_save_network_settings(const LauncherModel* model);

// The name the player is known by: the signed-in account's handle, else the settings' player name
// (empty when neither is set).
const char* launcher_netplay_player_name(const LauncherModel* model);
// Opens the Player Name dialog on that name, with no refusal shown.
void launcher_open_player_name_dialog(LauncherModel* model);
// The lobby browser's footer: the compact "Actions" menu replaces the row of buttons below this
// content width.
int launcher_browser_footer_compact(float content_width);
// The host's match start from the room footer: rollback flag, input delay and prediction from the
// highest peer ping, ready, then the start request.
void launcher_lobby_start_match(LauncherModel* model);

// The room's settings dialog, drawn by the room view after its panels while lobby_settings_open is
// set: the room's address and the match settings, edited by the host and shown to guests.
void draw_lobby_settings_dialog(LauncherModel* model, const struct LauncherTheme* theme);
// A LAN endpoint (its first 64 bytes) split at the last ':'; without one the port is 7777.
void lobby_endpoint_split(const char* endpoint, char* address, size_t address_size, char* port, size_t port_size);
// An online room's server: the table's default URL, else the model's lobby URL, else "lobby server".
void lobby_server_text(LauncherModel* model, const RecompLauncherCNetplayCallbacks* table, char* out, size_t size);
// The match settings' ranges: input delay 2..20 frames, prediction 2..16.
int lobby_clamp_input_delay(int frames);
int lobby_clamp_prediction(int frames);
// Asks the netplay side for the public address once per run; "Unavailable" when it cannot tell.
void lobby_query_public_ip(LauncherModel* model);
// Reads delay, prediction (both clamped) and the rollback flag from the table's getters.
void lobby_settings_sync(LauncherModel* model, const RecompLauncherCNetplayCallbacks* table);
// A read-only text field whose text can be selected and copied.
void np_copyable_readonly_input(const char* id, char* text, size_t size, const struct LauncherTheme* theme);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

// One file of the lobby's mods that the local player has not selected yet.
struct LobbyMissingFile {
    std::string package_id;
    std::string feature_id;
    std::string mod_name;
    RecompLauncherCModResource resource;
};

// One table section of the room: the player seats or the spectator rows of the snapshot. Row r is
// member slot base_slot + r, shown as prefix and r + 1.
struct SeatSection {
    const RecompLauncherCNetplayMember* members;
    const uint8_t* occupied;
    int32_t row_count;
    int32_t base_slot;
    bool spectator;
    const char* prefix;
};

// A row can be dragged when occupied: by the host when members can be moved (or it is his own row
// and he can move himself), by a guest only his own row and only when he can move himself.
bool lobby_row_draggable(const LobbySnapshot* snap, const RecompLauncherCNetplayCallbacks* table,
                         const RecompLauncherCNetplayMember* member, bool occupied);
// The member at slot dragged dropped on row of sections[target]: a move, a seat change or a swap
// request through the table; a refusal is written to netplay_status.
void lobby_seat_drop(LauncherModel* model, const RecompLauncherCNetplayCallbacks* table, const SeatSection* sections,
                     int section_count, const LobbySnapshot* snap, int dragged, int target, int row);

// The labels of the required files named by a ';'-separated list of "package/feature" pairs, each
// once, joined with ", "; a pair without labels (or without a mod provider) stands as its feature id.
std::string lobby_files_labels(const LauncherModel* model, const char* files_needed);
// The required files of the lobby's installed mods that have no path yet, one per label.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* model,
                                                        const RecompLauncherCNetplayCallbacks* table);
#endif
