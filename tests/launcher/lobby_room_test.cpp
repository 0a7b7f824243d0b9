// The lobby room drawn on a headless ImGui context against the scripted netplay table: layout, the
// notes, the swap question, the game copy prompt, drag and drop between rows with the mouse, kick,
// the drop rules as a table, and hostile member records drawn under every room shape.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/netplay_ui.h"
#include "headless_imgui.h"
#include "netplay_script.h"

namespace {

using launcher_test::joined;
using launcher_test::member;
using launcher_test::Script;
using launcher_test::scripted_table;

// Note the order: seat comes before self here, while member takes them the other way round.
// Members are made ready, and a test that needs another state changes the returned copy.
RecompLauncherCNetplayMember at(const char* name, int seat, int self = 0, int host = 0)
{
    RecompLauncherCNetplayMember m = member(name, 25, self, seat);
    m.ready = 1;
    m.is_host = host;
    return m;
}

// The slot is the number in the whole room, not the row in the spectator table: with a spectator
// base of 64, the first watcher is slot 64.
RecompLauncherCNetplayMember watching(const char* name, int slot, int self = 0, int host = 0)
{
    RecompLauncherCNetplayMember m = at(name, slot, self, host);
    m.spectator = 1;
    return m;
}

// Draws the whole room through draw_lobby. A test sets up script_, which table_ answers from,
// draws frames, and then reads the logged text, the windows ImGui holds or the calls the script
// recorded. Input is given either by item id or by moving the mouse.
class LobbyRoom : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher_test::start_headless_imgui();
        launcher_theme_by_name(&theme_, "psx");
        g_th = &theme_;
        gi_.platform = "psx";
        gi_.title = "Test Game";
        gi_.media_noun = "Disc";
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
        table_ = scripted_table(&script_);
        // The room polls for a pending launch in each frame. Keeping that poll out of the log lets
        // the tests compare calls exactly; the test about per-frame calls turns it back on.
        script_.log_launch_pending = false;
        m_->netplay_available = 1;
        m_->netplay = &table_;
        // Without an accepted copy the game copy prompt would open over the room in each test.
        verified_copy(true);
        // These two live outside the model and so outlast a fixture. Left over from an earlier
        // test, they would keep the copy prompt closed or decline a swap unasked.
        s_lobby_rom_dismissed = 0;
        s_swap_decline_until = 0.0;
        script_.max_slots = 4;
        script_.members = {at("Hana", 0, 1, 1), at("Ivo", 1)};
    }
    void TearDown() override
    {
        g_th = nullptr;
        ImGui::DestroyContext();
    }

    void verified_copy(bool on)
    {
        // Only the selection and its size text follow the argument; the verdict and the
        // fingerprint are good either way. A test can thus set rom_set back to 1 and get a chosen
        // file whose size is still "--", which the room does not accept.
        m_->rom_set = on ? 1 : 0;
        std::snprintf(m_->rom_size_text, sizeof m_->rom_size_text, "%s", on ? "700 MB" : "--");
        m_->disc_verdict.verdict = 1;
        m_->disc_verdict.netplay_match = 1;
        std::snprintf(m_->disc_verdict.fingerprint, sizeof m_->disc_verdict.fingerprint, "%s", "f00d");
    }

    // One frame of the room alone in a window whose content is width wide; the text it drew.
    std::string frame(float width = 1000.0f, float dt = 1.0f / 60.0f)
    {
        ImGuiIO& io = ImGui::GetIO();
        // The display is a little wider than the window, so the room's own width is set by the
        // window alone.
        io.DisplaySize = ImVec2(width + 40.0f, 900.0f);
        io.DeltaTime = dt;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(width, 880.0f));
        // With no padding the content is exactly as wide as asked, which the layout test needs to
        // hit 920 and 919. The style is popped right after Begin, so windows drawn inside the room
        // keep their normal padding.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::Begin("room", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        // ImGui's text log ends with the first top-level window that ends (a popup or tooltip), and a
        // log to a file keeps what was written until then; the room's popups come last.
        std::fclose(std::fopen(log_path_.c_str(), "wb"));
        // ImGui appends to the log file, which is why it was emptied just before; otherwise the
        // text of earlier frames would be returned too.
        ImGui::LogToFile(-1, log_path_.c_str());
        draw_lobby(m_.get(), &theme_);
        ImGui::End();
        // The log has to be finished before the file is read below, as this is what closes it and
        // puts the last text on disk.
        ImGui::LogFinish();
        ImGui::EndFrame();
        std::string text;
        if (FILE* f = std::fopen(log_path_.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

    static ImGuiWindow* child(const char* name)
    {
        // ImGui keeps windows in its list after they stop being drawn. The Active test leaves
        // those out, so a layout change makes an old child disappear from this search.
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::strstr(w->Name, name) && w->Active)
                return w;
        return nullptr;
    }
    static bool popup_open(const char* title)
    {
        const ImGuiWindow* w = ImGui::FindWindowByName(title);
        return w && w->Active;
    }
    // An item of a seats table row, by its table and the row's member slot.
    static ImGuiID row_item(const char* table, int slot, const char* item)
    {
        ImGuiWindow* seats = child("lobby_seats");
        // The table's id is the seed for its rows, and each row pushes its member slot as an
        // integer. The seats window has to be drawn already, since its id is where the chain
        // starts.
        const ImGuiID table_id = seats->GetIDNoKeepAlive(table);
        return ImHashStr(item, 0, ImHashData(&slot, sizeof slot, table_id));
    }
    void press(ImGuiID id)
    {
        // The queued activation takes effect in the first frame and its consequences are drawn in
        // the second. An item that is not there is not pressed, so tests can also use this to show
        // that a control is missing.
        ImGui::ActivateItem(id);
        frame();
        frame();
    }
    void press_in(const char* window, const char* label)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        // A fatal check inside a helper ends only the helper. The calling test goes on, and its
        // next expectation fails as well.
        ASSERT_NE(w, nullptr) << window;
        press(w->GetIDNoKeepAlive(label));
    }

    // Moves the mouse down the drag-handle column until it hovers the item; its position.
    bool find(ImGuiID id, ImVec2* at)
    {
        ImGuiWindow* seats = child("lobby_seats");
        // The handle is looked for by hovering, because the position of a row is not known from
        // its id. Steps of 7 pixels over 600 cover the table, and a frame is needed at each one
        // since ImGui works out what is hovered while drawing.
        for (float y = seats->Pos.y; y < seats->Pos.y + 600.0f; y += 7.0f) {
            ImGui::GetIO().MousePos = ImVec2(seats->Pos.x + 14.0f, y);
            frame();
            if (GImGui->HoveredId == id) {
                *at = ImGui::GetIO().MousePos;
                return true;
            }
        }
        return false;
    }
    void drag(ImVec2 from, ImVec2 to)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        io.MouseDown[0] = true;
        // The button goes down in a frame where the mouse is still at the start, so the handle
        // becomes the active item before anything moves.
        frame();
        // Moving in eight steps gives ImGui frames in which the drag has begun and the target row
        // is hovered. A single jump would leave too few frames for the drop target to be accepted.
        for (int i = 1; i <= 8; ++i) {
            io.MousePos = ImVec2(from.x + (to.x - from.x) * float(i) / 8.0f, from.y + (to.y - from.y) * float(i) / 8.0f);
            frame();
        }
        // The release frame delivers the drop, and the one after it draws the room with the
        // result.
        io.MouseDown[0] = false;
        frame();
        frame();
    }

    std::string log_path_ = ::testing::TempDir() + "lobby_room_text.log";
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    Script script_;
    RecompLauncherCNetplayCallbacks table_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST_F(LobbyRoom, PanelsSitSideBySideFrom920)
{
    // Drawn twice so that sizes which depend on the previous frame have settled.
    frame(920.0f);
    frame(920.0f);
    ImGuiWindow* side = child("lobby_side");
    ImGuiWindow* seats = child("lobby_seats");
    ASSERT_NE(side, nullptr);
    ASSERT_NE(seats, nullptr);
    // The numbers add up to the width: 520 for the seats, a gap of 20 and 380 for the side panel
    // make 920, and the side panel starts at 520 + 20 = 540. One pixel less and the panels are
    // stacked, each using the full width.
    EXPECT_FLOAT_EQ(side->Size.x, 380.0f);
    EXPECT_FLOAT_EQ(seats->Size.x, 520.0f);
    EXPECT_FLOAT_EQ(side->Pos.x, 540.0f);

    frame(919.0f);
    frame(919.0f);
    side = child("lobby_side");
    ASSERT_NE(side, nullptr);
    EXPECT_FLOAT_EQ(side->Size.x, 919.0f);
    EXPECT_FLOAT_EQ(side->Size.y, 320.0f);
    EXPECT_FLOAT_EQ(side->Pos.x, 0.0f);
    EXPECT_EQ(child("lobby_seats"), nullptr);  // stacked, the seats are no child of their own
}

// Every frame: pump, the card offer, whether this player could launch, and a pending launch; out of
// the lobby only the leaving line.
TEST_F(LobbyRoom, EveryFrameKeepsTheNetplaySideCurrent)
{
    // These replacements write to the same log as the rest of the script, so one string checks
    // both which calls a frame makes and their order.
    table_.pump = [](void* c) { launcher_test::S(c)->calls.push_back("pump"); };
    table_.memcard_offer_set = [](void* c, int usable, int guest) {
        launcher_test::S(c)->calls.push_back("memcard_offer_set " + std::to_string(usable) + " " + std::to_string(guest));
        return 0;
    };
    table_.local_can_launch_set = [](void* c, int can) {
        launcher_test::S(c)->calls.push_back("local_can_launch_set " + std::to_string(can));
    };
    script_.log_launch_pending = true;
    m_->settings.memcard_enabled[0] = 1;
    frame();
    // The pump comes first so that the rest of the frame works with current data. The -1 is what
    // the regular offer passes as its second value; a click on the card icon passes a real choice.
    EXPECT_EQ(joined(script_.calls), "pump; memcard_offer_set 1 -1; local_can_launch_set 1; launch_pending");

    // An inspected card without its header is not offered; nor a card that is switched off.
    std::snprintf(m_->settings.memcard_path[0], sizeof m_->settings.memcard_path[0], "%s", "/cards/a.mcd");
    // Inspected but not formatted is what makes the card unusable here, though it is still
    // switched on. With the copy taken away as well, both per-frame values drop to 0.
    m_->memcard_inspected[0] = 1;
    m_->memcard_formatted[0] = 0;
    verified_copy(false);
    script_.calls.clear();
    frame();
    EXPECT_EQ(joined(script_.calls), "pump; memcard_offer_set 0 -1; local_can_launch_set 0; launch_pending");

    // Finding the line at position 0 shows that nothing is drawn ahead of it, and the missing
    // heading shows that the rest of the room is skipped.
    script_.in_lobby = 0;
    const std::string text = frame();
    EXPECT_EQ(text.find("Leaving lobby"), 0u) << text;
    EXPECT_EQ(text.find("PLAYERS"), std::string::npos);
}

TEST_F(LobbyRoom, NotesFollowTheRoom)
{
    struct Case {
        const char* name;
        int max_slots, kind;
        std::vector<RecompLauncherCNetplayMember> members;
        std::vector<const char*> shown, hidden;
    };
    auto bios = [](RecompLauncherCNetplayMember m, int valid, int retail) {
        m.bios_offer_valid = valid;
        m.can_scph1001 = retail;
        return m;
    };
    const char* kConsoleB = "Console B is empty";
    const char* kOpen = "Host has selected OpenBIOS";
    const char* kRetail = "All users agree on the retail BIOS";
    const char* kLacks = "1 or more users lacks proprietary BIOS";
    // "Console B" is also the start of "Console B is empty", so the second case needs its hidden
    // text to tell a used console from an empty one. In the fourth case the host could use the
    // retail BIOS but has made no valid offer, and that alone selects OpenBIOS. Without a host in
    // a seat there is no BIOS note at all.
    const Case cases[] = {
        {"link room, seats 3 and 4 free", 4, 1, {at("Hana", 0, 1, 1), at("Ivo", 1)}, {kConsoleB, "Console A"}, {}},
        {"link room, seat 3 taken", 4, 1, {at("Hana", 0, 1, 1), at("Ivo", 1), at("Jo", 2)}, {"Console B"}, {kConsoleB}},
        {"standard room", 4, 0, {at("Hana", 0, 1, 1), at("Ivo", 1)}, {"2 / 4 seated"}, {"Console A", kConsoleB}},
        {"host without an offer", 2, 0, {bios(at("Hana", 0, 1, 1), 0, 1), bios(at("Ivo", 1), 1, 1)}, {kOpen}, {kRetail}},
        {"everyone retail", 2, 0, {bios(at("Hana", 0, 1, 1), 1, 1), bios(at("Ivo", 1), 1, 1)}, {kRetail}, {kLacks}},
        {"a guest lacks it", 2, 0, {bios(at("Hana", 0, 1, 1), 1, 1), bios(at("Ivo", 1), 1, 0)}, {kLacks}, {kRetail}},
        {"no host in a seat", 2, 0, {bios(at("Ivo", 1), 1, 1)}, {}, {kOpen, kRetail, kLacks}},
    };
    // Each case replaces the members, the slot count and the room kind together, so nothing is
    // left from the previous one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_.max_slots = c.max_slots;
        script_.lobby_kind = c.kind;
        script_.members = c.members;
        const std::string text = frame();
        for (const char* s : c.shown)
            EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
        for (const char* s : c.hidden)
            EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    }

    // Chat slots give the chat panel; without them the side panel says so.
    EXPECT_NE(frame().find("This build does not have lobby chat."), std::string::npos);
    // The three slots are set before the next frame is drawn, and the table is read afresh there,
    // so the panel changes without a new model.
    table_.chat_send = [](void*, const char*) { return 0; };
    table_.chat_count = [](void*) { return 0; };
    table_.chat_get = [](void*, int, RecompLauncherCNetplayChatMessage*) { return 0; };
    EXPECT_EQ(frame().find("This build does not have lobby chat."), std::string::npos);
}

// "Keep my seat" declines the next requests for 30 seconds without asking, with a countdown; a
// withdrawn request closes the question.
TEST_F(LobbyRoom, SwapQuestionAndTheDeclineWindow)
{
    // The asker's seat 65 lies one past the base of 64, the second spectator row, and is therefore
    // written as S2. Seat 1 further down is below the base and reads P2.
    script_.spectator_base = 64;
    script_.allow_spectators = 1;
    script_.max_spectators = 2;
    script_.swap_incoming = 1;
    script_.swap_asker = "Ivo";
    script_.swap_asker_seat = 65;
    std::string text = frame();
    text += frame();
    ASSERT_TRUE(popup_open("Swap seats?"));
    EXPECT_NE(text.find("Ivo wants to swap seats with you."), std::string::npos) << text;
    EXPECT_NE(text.find("They are watching from S2; you would move there and they would take your seat."),
              std::string::npos);

    press_in("Swap seats?", "Keep my seat");
    EXPECT_EQ(joined(script_.calls), "seat_swap_respond 0");
    EXPECT_FALSE(popup_open("Swap seats?"));

    script_.calls.clear();
    script_.swap_incoming = 1;
    // The 30 seconds start in the frame that handled the press. One frame of 1/60 s and this one
    // of 10 s have passed since, so a little under 20 s remain, shown as 20.
    text = frame(1000.0f, 10.0f);
    EXPECT_EQ(joined(script_.calls), "seat_swap_respond 0") << "answered at once";
    EXPECT_FALSE(popup_open("Swap seats?"));
    EXPECT_NE(text.find("Declining seat requests for another 20 s."), std::string::npos) << text;

    // Another 21 seconds bring the total to just over 31, past the end of the window. The log is
    // cleared after this frame so that the next request starts from nothing.
    frame(1000.0f, 21.0f);
    script_.calls.clear();
    script_.swap_incoming = 1;
    script_.swap_asker = "";
    script_.swap_asker_seat = 1;
    text = frame();
    text += frame();
    EXPECT_TRUE(popup_open("Swap seats?"));
    // The question is open and no answer has been sent: outside the decline window the room waits
    // for the player.
    EXPECT_TRUE(script_.calls.empty());
    EXPECT_NE(text.find("Another player wants to swap seats with you."), std::string::npos);
    EXPECT_NE(text.find("They are in P2; you would move there."), std::string::npos);
    EXPECT_EQ(text.find("Declining seat requests"), std::string::npos);
    script_.swap_incoming = 0;
    frame();
    frame();
    EXPECT_FALSE(popup_open("Swap seats?"));

    script_.swap_incoming = 1;
    frame();
    frame();
    press_in("Swap seats?", "Swap");
    EXPECT_EQ(joined(script_.calls), "seat_swap_respond 1");
}

TEST_F(LobbyRoom, OutgoingSwapAnswers)
{
    script_.swap_outgoing = -1;
    std::string text = frame();
    EXPECT_NE(text.find("That player kept their seat."), std::string::npos);
    // The refusal is still shown in a second frame and nothing has been cleared, so it stays until
    // the player presses OK.
    text = frame();
    EXPECT_NE(text.find("That player kept their seat."), std::string::npos);
    EXPECT_TRUE(script_.calls.empty());
    press(child("lobby_seats")->GetIDNoKeepAlive("OK##swapres"));
    EXPECT_EQ(joined(script_.calls), "seat_swap_clear");
    EXPECT_EQ(frame().find("That player kept their seat."), std::string::npos);

    script_.calls.clear();
    script_.swap_outgoing = 1;
    EXPECT_NE(frame().find("Waiting for the other player to accept the seat swap"), std::string::npos);
    // An accepted swap needs no note: the room clears the answer by itself in one frame. A refusal
    // is -1 and a request still waiting is 1.
    script_.swap_outgoing = 2;
    frame();
    EXPECT_EQ(joined(script_.calls), "seat_swap_clear");
}

// "Later" keeps the prompt closed while the copy is missing; an accepted copy forgets that, so losing
// it again brings the prompt back.
TEST_F(LobbyRoom, GameCopyPrompt)
{
    verified_copy(false);
    // A file is selected but not accepted, which gives the text about the unrecognised file. With
    // rom_set at 0 there would be no file name to complain about.
    m_->rom_set = 1;
    std::snprintf(m_->rom_file_name, sizeof m_->rom_file_name, "%s", "other.cue");
    std::string text = frame();
    text += frame();
    ASSERT_TRUE(popup_open("Game ROM needed"));
    EXPECT_NE(text.find("Every player runs the match from their own copy of Test Game. Select your Disc so the match "
                        "can start."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("other.cue is not a recognized copy of Test Game."), std::string::npos);

    press_in("Game ROM needed", "Later");
    EXPECT_EQ(s_lobby_rom_dismissed, 1);
    frame();
    frame();
    EXPECT_FALSE(popup_open("Game ROM needed"));

    verified_copy(true);
    frame();
    EXPECT_EQ(s_lobby_rom_dismissed, 0);
    verified_copy(false);
    frame();
    frame();
    EXPECT_TRUE(popup_open("Game ROM needed"));
    // The copy arrives while the prompt is open, and the prompt must close without a press.
    verified_copy(true);
    frame();
    frame();
    EXPECT_FALSE(popup_open("Game ROM needed"));
}

// The host drags the guest from P2 onto the empty P3 with the mouse: one move with the two slots.
TEST_F(LobbyRoom, DragAndDropMovesThroughTheTable)
{
    frame();
    ImVec2 p2, p3;
    // The empty P3 row has a handle item too, so its position can be found in the same way as that
    // of a taken row.
    ASSERT_TRUE(find(row_item("lobby_players", 1, "##member_drag_handle"), &p2));
    ASSERT_TRUE(find(row_item("lobby_players", 2, "##member_drag_handle"), &p3));
    // The drop lands 120 pixels to the right of the handle, so the row takes a drop beyond its
    // handle column.
    drag(p2, ImVec2(p3.x + 120.0f, p3.y));
    EXPECT_EQ(joined(script_.calls), "move_member 1 2");

    // A guest's handle on another member's row starts no drag.
    script_.is_host = 0;
    script_.members = {at("Hana", 0, 0, 1), at("Ivo", 1, 1)};
    script_.calls.clear();
    frame();
    ImVec2 p1;
    ASSERT_TRUE(find(row_item("lobby_players", 0, "##member_drag_handle"), &p1));
    // The earlier position of P3 is used again, since the rows have not moved. The same gesture
    // that worked for the host must now leave the log empty.
    drag(p1, ImVec2(p3.x + 120.0f, p3.y));
    EXPECT_TRUE(script_.calls.empty()) << joined(script_.calls);
    ASSERT_TRUE(find(row_item("lobby_players", 1, "##member_drag_handle"), &p2));
    drag(p2, ImVec2(p3.x + 120.0f, p3.y));
    // A guest who moves himself goes through seat_move_self with the target slot alone, where the
    // host's drag used move_member with both slots.
    EXPECT_EQ(joined(script_.calls), "seat_move_self 2");
}

TEST_F(LobbyRoom, KickOnlyByTheHostOnOthers)
{
    script_.members = {at("Hana", 0, 1, 1), at("Ivo", 1)};
    frame();
    // The host's own row offers no kick control, so the queued id finds no item and nothing is
    // called.
    press(row_item("lobby_players", 0, "##kick"));
    EXPECT_TRUE(script_.calls.empty());
    press(row_item("lobby_players", 1, "##kick"));
    EXPECT_EQ(joined(script_.calls), "kick_member 1");

    script_.calls.clear();
    script_.is_host = 0;
    // A third member is needed here: pressing on slot 2 shows that a guest cannot kick another
    // guest, not merely that he cannot kick the host or himself.
    script_.members = {at("Hana", 0, 0, 1), at("Ivo", 1, 1), at("Jo", 2)};
    frame();
    press(row_item("lobby_players", 2, "##kick"));
    EXPECT_TRUE(script_.calls.empty());
}

// P2's memory-card icon: the guest offers his card, the host turns guest cards on and off; never on
// another seat or another console.
TEST_F(LobbyRoom, MemoryCardIconOnP2)
{
    table_.memcard_offer_set = [](void* c, int usable, int share) {
        // The room makes its regular offer in each frame with -1. Leaving those out keeps the log
        // to the calls caused by a click.
        if (share != -1)
            launcher_test::S(c)->calls.push_back("memcard_offer_set " + std::to_string(usable) + " " +
                                                 std::to_string(share));
        return 0;
    };
    m_->settings.memcard_enabled[0] = 1;
    RecompLauncherCNetplayMember ivo = at("Ivo", 1, 1);
    ivo.memcard_offer_valid = 1;
    ivo.has_card = 1;
    script_.is_host = 0;
    script_.members = {at("Hana", 0, 0, 1), ivo};
    frame();
    press(row_item("lobby_players", 1, "##p2_memcard"));
    EXPECT_EQ(joined(script_.calls), "memcard_offer_set 1 1");

    script_.calls.clear();
    // The same two members are now seen from the host's side, with the guest's card already
    // shared. That is why the click below sends 0 and switches it off.
    script_.members[1].share_card = 1;
    script_.members[1].is_self = 0;
    script_.members[0].is_self = 1;
    script_.is_host = 1;
    std::string text = frame();
    EXPECT_NE(text.find("P2 (Ivo) brings their memory card"), std::string::npos) << text;
    press(row_item("lobby_players", 1, "##p2_memcard"));
    EXPECT_EQ(joined(script_.calls), "guest_memcard_set 0");

    script_.calls.clear();
    press(row_item("lobby_players", 0, "##p2_memcard"));
    RecompLauncherCGameInfo nes{};
    nes.platform = "nes";
    m_->profile = launcher_profile_choose(&nes);
    // This makes sure that the profile really changed. If it were still the first one, the empty
    // log below would fail for the wrong reason, or pass without testing another console.
    ASSERT_STRNE(m_->profile->system_id, "psx");
    frame();
    press(row_item("lobby_players", 1, "##p2_memcard"));
    EXPECT_TRUE(script_.calls.empty()) << joined(script_.calls);
}

// One line of the drop table. Target picks the section, 0 for seats and 1 for spectators, and row
// counts from 0 within it. The first three flags say whether the matching callback exists, and the
// three results are what those callbacks answer, with 0 meaning accepted. Empty calls and status
// mean that the drop does nothing at all.
struct DropCase {
    const char* name;
    int is_host;
    int dragged;       // member slot
    int target, row;   // section and row
    bool move, self_move, swap, can_spectate;
    int move_result, self_result, swap_result;
    const char* calls;
    const char* status;
};

// The drop rules over a room of four seats and two spectator rows at 64: the host Hana in P1, Ivo in
// P2, Jo watching from S1; the local player is Hana for host cases and Ivo or Jo for guest cases.
TEST(LobbySeatDrop, RulesTable)
{
    // A slot is the section's base plus the row: target 1, row 1 is 64 + 1 = 65 and is called S2.
    // The host goes to the spectators through move_member, or through seat_move_self when that
    // slot is null, while moves among the seats use seat_move_self. A taken target turns into a
    // swap request, which is held back if it would make a host watch who may not.
    const DropCase cases[] = {
        {"onto itself", 1, 1, 0, 1, true, true, true, true, 0, 0, 0, "", ""},
        {"a slot no section holds", 1, 9, 0, 2, true, true, true, true, 0, 0, 0, "", ""},
        {"host moves a guest", 1, 1, 0, 3, true, true, true, false, 0, 0, 0, "move_member 1 3", ""},
        {"host moves a guest out of play though he may not spectate", 1, 1, 1, 1, true, true, true, false, 0, 0, 0,
         "move_member 1 65", ""},
        {"a refused move", 1, 1, 0, 2, true, true, true, false, 1, 0, 0, "move_member 1 2", "Could not move Ivo to P3."},
        {"host to the spectators, allowed", 1, 0, 1, 1, true, true, true, true, 0, 0, 0, "move_member 0 65", ""},
        {"host to the spectators, not allowed", 1, 0, 1, 1, true, true, true, false, 0, 0, 0, "",
         "This room cannot run the match with the host in the spectator table."},
        {"host within the seats", 1, 0, 0, 2, true, true, true, false, 0, 0, 0, "seat_move_self 2", ""},
        {"host onto a taken seat", 1, 0, 0, 1, true, true, true, false, 0, 0, 0, "seat_swap_request 1", ""},
        {"host without moves cannot move others", 1, 1, 0, 2, false, true, true, true, 0, 0, 0, "", ""},
        {"host without moves, himself to the spectators", 1, 0, 1, 1, false, true, true, true, 0, 0, 0,
         "seat_move_self 65", ""},
        {"guest to an empty seat", 0, 1, 0, 2, true, true, true, false, 0, 0, 0, "seat_move_self 2", ""},
        {"guest seat refused", 0, 1, 1, 1, true, true, true, false, 0, 1, 0, "seat_move_self 65",
         "Could not move to S2 (seat refused by the host)."},
        {"guest without seat moves", 0, 1, 0, 2, true, false, true, false, 0, 0, 0, "",
         "Could not move to P3 (seat refused by the host)."},
        {"guest onto a taken seat", 0, 1, 0, 0, true, true, true, false, 0, 0, 0, "seat_swap_request 0", ""},
        {"guest swap without the slot", 0, 64, 0, 1, true, true, false, false, 0, 0, 0, "", "P2 is taken."},
        {"guest swap refused", 0, 1, 0, 0, true, true, true, false, 0, 0, 1, "seat_swap_request 0",
         "Could not ask Hana to swap seats."},
        {"spectator onto the host's seat, host may not spectate", 0, 64, 0, 0, true, true, true, false, 0, 0, 0, "",
         "This room cannot run the match with the host in the spectator table."},
        {"spectator onto the host's seat, host may spectate", 0, 64, 0, 0, true, true, true, true, 0, 0, 0,
         "seat_swap_request 0", ""},
        {"guest drags another member", 0, 0, 0, 2, true, true, true, true, 0, 0, 0, "", ""},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        // Built anew for each case, so a slot set to null or a result scripted for one case cannot
        // affect the next.
        RecompLauncherCNetplayCallbacks t = scripted_table(&script);
        script.host_can_spectate = c.can_spectate;
        script.move_result = c.move_result;
        script.seat_move_result = c.self_result;
        script.swap_request_result = c.swap_result;
        if (!c.move)
            t.move_member = nullptr;
        if (!c.self_move)
            t.seat_move_self = nullptr;
        if (!c.swap)
            t.seat_swap_request = nullptr;
        LobbySnapshot s{};
        s.is_host = uint8_t(c.is_host);
        s.seat_count = 4;
        s.spectator_count = 2;
        s.spectator_base = 64;
        // For guest cases the member being dragged is also the local player. In the last case slot
        // 0 is dragged by a guest, so no member is marked as self and the drop must be ignored.
        s.seats[0] = at("Hana", 0, c.is_host, 1);
        s.seats[1] = at("Ivo", 1, !c.is_host && c.dragged == 1);
        s.spectators[0] = watching("Jo", 64, !c.is_host && c.dragged == 64);
        // Whether a row is taken is kept apart from the member records. The other rows hold zeroed
        // records and count as empty only because their flags stay 0.
        s.seat_occupied[0] = s.seat_occupied[1] = 1;
        s.spectator_occupied[0] = 1;
        const SeatSection sections[2] = {{s.seats, s.seat_occupied, 4, 0, false, "P"},
                                         {s.spectators, s.spectator_occupied, 2, 64, true, "S"}};
        // A new model per case starts with an empty status line, so a case that expects "" shows
        // that nothing was written.
        auto m = std::make_unique<LauncherModel>();
        lobby_seat_drop(m.get(), &t, sections, 2, &s, c.dragged, c.target, c.row);
        EXPECT_EQ(joined(script.calls), c.calls);
        EXPECT_STREQ(m->netplay_status, c.status);
    }
}

// The host may drag any taken row if he has move_member, and his own through the self operations
// when he has not. A guest may drag only his own row and needs the self operations for it. An
// empty row is never draggable, even when all callbacks exist.
TEST(LobbySeatDrop, WhoMayDrag)
{
    Script script;
    RecompLauncherCNetplayCallbacks t = scripted_table(&script);
    LobbySnapshot s{};
    const RecompLauncherCNetplayMember own = at("Me", 1, 1), other = at("Ann", 0);
    struct Case {
        int host;
        bool move, self_ops, own_row, occupied;
        bool draggable;
    } cases[] = {
        {0, true, true, true, true, true},   {0, true, false, true, true, false}, {0, true, true, false, true, false},
        {0, true, true, true, false, false}, {1, true, false, false, true, true}, {1, false, true, true, true, true},
        {1, false, true, false, true, false}, {1, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        t = scripted_table(&script);
        if (!c.move)
            t.move_member = nullptr;
        if (!c.self_ops)
            t.seat_move_self = t.seat_swap_request = nullptr;
        s.is_host = uint8_t(c.host);
        // The cases carry no names, so the flags are printed in table order to show which one
        // failed.
        EXPECT_EQ(lobby_row_draggable(&s, &t, c.own_row ? &own : &other, c.occupied), c.draggable)
            << c.host << c.move << c.self_ops << c.own_row << c.occupied;
    }
}

// Member records full of noise, in rooms of every shape, for host and guest, narrow and wide.
TEST_F(LobbyRoom, HostileRecordsDrawSafely)
{
    // The fixed seed makes each run draw the same noise, so a failing round can be repeated.
    std::mt19937 rng(148);
    table_.memcard_offer_set = [](void*, int, int) { return 0; };
    table_.chat_send = [](void*, const char*) { return 0; };
    table_.chat_count = [](void*) { return 3; };
    table_.chat_get = [](void*, int, RecompLauncherCNetplayChatMessage* out) {
        // All bits set leaves the text without a terminator, and the bytes are not valid UTF-8
        // either.
        std::memset(out, 0xff, sizeof *out);
        return 1;
    };
    for (int round = 0; round < 24; ++round) {
        script_.members.clear();
        const int n = int(rng() % 14);
        for (int i = 0; i < n; ++i) {
            RecompLauncherCNetplayMember m;
            unsigned char* bytes = reinterpret_cast<unsigned char*>(&m);
            // The record is left uninitialised on purpose of this loop, which then fills each byte
            // of it, so the flags, numbers and texts are all noise.
            for (size_t k = 0; k < sizeof m; ++k)
                bytes[k] = static_cast<unsigned char>(rng());
            // One seat in three is any 32-bit value, negative ones included. The others fall
            // between 0 and 71, so enough of them hit real seats or spectator rows and get drawn,
            // and several members can claim the same slot.
            m.seat = int(rng() % 3 == 0 ? rng() : rng() % 72);
            m.spectator = int(rng() % 3 == 0);
            script_.members.push_back(m);
        }
        // Mixed in the same way: mostly 0 to 9 slots, now and then an arbitrary number. The member
        // count above is chosen apart from this, so a room can hold more members than it has
        // slots.
        script_.max_slots = int(rng() % 3 == 0 ? rng() : rng() % 10);
        script_.allow_spectators = int(rng() % 2);
        script_.max_spectators = int(rng() % 8) - 1;
        // This gives -8 to 71, so the spectator range may start below zero or overlap the ordinary
        // seats.
        script_.spectator_base = int(rng() % 80) - 8;
        script_.lobby_kind = int(rng() % 3);
        script_.link_available = int(rng() % 2);
        script_.is_host = int(rng() % 2);
        script_.swap_incoming = int(rng() % 2);
        // The byte 0xC3 opens a two-byte UTF-8 character, and here it is never followed by a valid
        // second byte.
        script_.swap_asker = std::string(70, char(0xc3));
        script_.swap_asker_seat = int(rng());
        script_.swap_outgoing = int(rng() % 4) - 1;
        // The last byte is left out of the fill, so the line is as long as its field allows while
        // keeping its terminator.
        std::memset(m_->netplay_status, 'e', sizeof m_->netplay_status - 1);
        // The widths lie on either side of 920, so odd rounds draw the stacked layout and even
        // rounds the panels side by side. The second frame draws popups that the first one opened.
        frame(round % 2 ? 700.0f : 1200.0f);
        frame(round % 2 ? 700.0f : 1200.0f);
    }
}

}  // namespace
