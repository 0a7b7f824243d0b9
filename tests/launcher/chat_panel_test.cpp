// The chat panel, the player menu and country flags on a headless ImGui context. Which lines were
// drawn shows in the sprite cache: every shown text goes through the display conversion, and each
// line carries an emoji of its own that gets a sprite entry the first time it is shown.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "input/runtime_ui.h"
#include "launcher/chat_panel.h"
#include "launcher/emoji.h"
#include "launcher/emoji_sprites.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/moderation.h"
#include "launcher/netplay_ui.h"
#include "headless_imgui.h"
#include "launcher_test_util.h"
#include "utf8_text.h"

namespace {

using launcher_test::utf8;

// The emoji that marks line i.
std::string mark(int i) { return utf8(0x1F400 + uint32_t(i)); }

// Entries stay in the lookup until reset_sprites, so a false result after several frames means the
// sequence was shown in none of them.
bool shown(const std::string& sequence) { return g_emoji_lookup.count(sequence) != 0; }

// The lookup stores indexes into g_emoji_sprites, so the two have to be emptied together; a lookup
// that outlived its sprites would point past the end of the list. The byte count and the dirty
// flag describe the same list and go back to their empty values with it.
void reset_sprites()
{
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
}

// A sprite standing for sequence, as if the font build had rendered it.
uint32_t seed_sprite(const std::string& sequence)
{
    EmojiSprite s;
    s.sequence = sequence;
    // The code point is the base plus the index the sprite is about to get: the first sprite after
    // a reset gets kEmojiFirstCodePoint itself, the second one more. This and the lookup entry
    // below read size() before push_back; after it, both would be one too high.
    s.code_point = int32_t(kEmojiFirstCodePoint + g_emoji_sprites.size());
    s.width = s.height = 1;
    s.pixels.assign(4, 255);
    s.rendered = true;
    // emplace keeps an entry that is already there, so seed a sequence once per reset, or the
    // lookup stays on the earlier sprite while the newer code point is returned.
    g_emoji_lookup.emplace(sequence, int(g_emoji_sprites.size()));
    g_emoji_sprites.push_back(s);
    return uint32_t(s.code_point);
}

// The fake behind the panel's callbacks. They hold a plain pointer to it, so it has to live as
// long as the ChatPanelIo made from it. send_result is what send returns, and the text is recorded
// in sent whatever that value is, so a test can look at a refused line too.
struct ChatSource {
    std::vector<RecompLauncherCNetplayChatMessage> lines;
    std::vector<std::string> sent;
    int send_result = 0;
    // The index counts from zero, unlike the sequence numbers the tests give their lines. The
    // default -1 refuses nothing extra, since get turns negative indexes away anyway.
    int fail_index = -1;  // get refuses this line
    bool hostile = false;  // get fills every byte, unterminated
};

ChatSource* C(void* ctx) { return static_cast<ChatSource*>(ctx); }

// The lambdas capture nothing and find their source through the context pointer, which C casts
// back. Everything is read at call time, so a test may change the lines, send_result or hostile
// between frames without building the io again.
ChatPanelIo io_of(ChatSource* s)
{
    ChatPanelIo io{};
    io.context = s;
    io.send = [](void* c, const char* text) {
        C(c)->sent.emplace_back(text);
        return C(c)->send_result;
    };
    io.count = [](void* c) { return int(C(c)->lines.size()); };
    io.get = [](void* c, int i, RecompLauncherCNetplayChatMessage* out) {
        ChatSource* src = C(c);
        // A refused line returns 0 with the output record untouched, so whatever the caller had in
        // it is still there.
        if (i < 0 || i >= int(src->lines.size()) || i == src->fail_index)
            return 0;
        *out = src->lines[size_t(i)];
        if (src->hostile) {
            // 0xF0 opens a four-byte UTF-8 sequence and cannot continue one, so a run of it is
            // broken text at every position. The message id is filled after this, so it ends up as
            // a full field of 'A' with no terminator.
            std::memset(out, 0xF0, offsetof(RecompLauncherCNetplayChatMessage, mine));
            std::memset(out->message_id, 'A', sizeof out->message_id);
            // Odd lines hold no zero byte anywhere, so only the record's own end stops a read.
            out->mine = out->system = i % 2 ? -1 : 0;
            out->seq = i % 2 ? -1 : INT_MIN + i;
        }
        return 1;
    };
    return io;
}

RecompLauncherCNetplayChatMessage line(int seq, const char* sender, const char* id, const std::string& text,
                                       int mine = 0, int system = 0)
{
    // Zeroing first leaves any field not set below empty. snprintf then cuts each string to its
    // field and terminates it, so an overlong argument is shortened rather than spilling into the
    // next field.
    RecompLauncherCNetplayChatMessage m{};
    std::snprintf(m.sender, sizeof m.sender, "%s", sender);
    std::snprintf(m.sender_id, sizeof m.sender_id, "%s", id);
    std::snprintf(m.text, sizeof m.text, "%s", text.c_str());
    std::snprintf(m.message_id, sizeof m.message_id, "mid-%d", seq);
    m.mine = mine;
    m.system = system;
    m.seq = seq;
    return m;
}

// Each test gets its own ImGui context, model and temporary folder, but the theme pointer, the
// sprites and the moderation list are globals. SetUp and TearDown therefore both put them into a
// known state, or one test's hidden senders and sprite entries would decide what the next one
// sees.
class ChatPanel : public ::testing::Test {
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
        // The player menu is there in scope 2 and gone in scope 1, which the end of
        // PlayerMenuIgnoresBlocksAndReports relies on.
        m_->netplay_scope = 2;
        recomp_moderation_load(tree_.cwd().c_str());
        reset_sprites();
        g_emoji_px = 16;
        io_ = io_of(&source_);
    }
    void TearDown() override
    {
        char id[40];
        // Setting a level of NONE removes the entry and the next one moves up to index 0, so
        // asking for index 0 until get returns 0 empties the list. Counting the index upwards
        // would skip every second entry.
        while (recomp_moderation_get(0, id, sizeof id, nullptr, 0, nullptr))
            recomp_moderation_set(id, nullptr, RECOMP_MODERATION_NONE);
        reset_sprites();
        g_emoji_px = 0;
        // theme_ is a member and dies with the fixture, so the global must not keep its address.
        g_th = nullptr;
        ImGui::DestroyContext();
    }

    // One frame with the panel in a 600 x 400 window; extra runs inside that window after the panel.
    template <typename Extra>
    void frame(Extra extra)
    {
        // Size and time step have to be set before NewFrame, which reads them. There is no
        // platform backend here to supply them.
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600.0f, 400.0f));
        ImGui::Begin("chat_host", nullptr, ImGuiWindowFlags_NoDecoration);
        // The input buffer, the last seen sequence and the refocus flag belong to the fixture, so
        // they carry over from frame to frame. The id "lobby_chat" and the window name "chat_host"
        // are both part of the hash in press_send and have to change together with it.
        draw_chat_panel(m_.get(), &theme_, &io_, "lobby_chat", "CHAT", "Say hello", "Message the lobby",
                        "Chat is not available in this room.", input_, &seen_, &refocus_);
        // Running before End puts the extra items into chat_host, on its id stack and after the
        // panel's last item.
        extra();
        ImGui::End();
        ImGui::Render();
    }
    void frame()
    {
        frame([] {});
    }

    // ImGui builds a child window's full name from its parent's name, its own and an id, so the
    // search is for a part of the name. The first match in the context's window list wins.
    static ImGuiWindow* window_named(const char* part)
    {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(w->Name, part))
                return w;
        return nullptr;
    }

    // Presses the panel's button without a mouse by rebuilding its id: the window id seeds
    // "lobby_chat", and that hash seeds "Send". The window has to exist, so a frame must have been
    // drawn before. If the label or the id nesting in the panel changes, the request matches no
    // item and the tests see it as a missing sent line.
    void press_send()
    {
        ImGuiWindow* w = ImGui::FindWindowByName("chat_host");
        ASSERT_NE(w, nullptr);
        ImGui::ActivateItem(ImHashStr("Send", 0, ImHashStr("lobby_chat", 0, w->ID)));
        // ActivateItem just stores a request, which the next NewFrame takes up, so the button
        // reacts while a later frame is drawn and not here.
        frame();
        frame();
    }

    launcher_test::TempTree tree_;
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
    ChatSource source_;
    ChatPanelIo io_{};
    char input_[256] = {};
    uint32_t seen_ = 0;
    bool refocus_ = false;
};

// Trimming works in place. Trailing blanks are cut from the buffer, while leading ones stay and
// are skipped by the returned pointer: "   hi  " returns "hi" and leaves "   hi". A line of blanks
// returns null and leaves an empty buffer.
TEST(ChatTrim, DropsBlanksAroundTheLine)
{
    struct Case {
        const char* line;
        const char* sent;  // null: nothing to send
        const char* left;  // the buffer afterwards
    } cases[] = {
        {"   hi  ", "hi", "   hi"}, {"hi", "hi", "hi"},        {"\thi\t ", "hi", "\thi"}, {"a  b ", "a  b", "a  b"},
        {"   ", nullptr, ""},      {" \t ", nullptr, ""},     {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        char buf[256];
        // The function writes into its argument, so each literal is first copied to a writable
        // buffer.
        std::snprintf(buf, sizeof buf, "%s", c.line);
        const char* sent = chat_trim_line(buf);
        if (c.sent)
            EXPECT_STREQ(sent, c.sent) << '"' << c.line << '"';
        else
            EXPECT_EQ(sent, nullptr) << '"' << c.line << '"';
        EXPECT_STREQ(buf, c.left) << '"' << c.line << '"';
    }
    EXPECT_EQ(chat_trim_line(nullptr), nullptr);
}

// Ignored and blocked senders are hidden, their own lines and system lines never; a line the source
// cannot give is skipped.
TEST_F(ChatPanel, HidesIgnoredAndBlockedSenders)
{
    recomp_moderation_set("p-ign", "Ign", RECOMP_MODERATION_IGNORED);
    recomp_moderation_set("p-blk", "Blk", RECOMP_MODERATION_BLOCKED);
    source_.lines = {line(1, "Ana", "p-ana", "hi " + mark(0)),
                     line(2, "Ign", "p-ign", "psst " + mark(1)),
                     line(3, "Blk", "p-blk", "hey " + mark(2)),
                     line(4, "Me", "p-ign", "mine " + mark(3), 1),
                     line(5, "", "p-blk", "joined " + mark(4), 0, 1),
                     line(6, "Bob", "p-bob", "gone " + mark(5)),
                     line(7, "", "p-eve", "anon " + mark(6))};
    // Zero-based, so this refuses the line with sequence 6 and mark(5). The line after it still
    // has to be drawn, and its 7 becomes the last seen sequence.
    source_.fail_index = 5;
    frame();
    EXPECT_TRUE(shown(mark(0)));
    EXPECT_FALSE(shown(mark(1))) << "ignored";
    EXPECT_FALSE(shown(mark(2))) << "blocked";
    EXPECT_TRUE(shown(mark(3))) << "a player's own lines stay whatever the list holds";
    EXPECT_TRUE(shown(mark(4))) << "system line";
    EXPECT_FALSE(shown(mark(5))) << "get failed";
    EXPECT_TRUE(shown(mark(6)));
    EXPECT_EQ(seen_, 7u);
}

// A new last sequence scrolls the log to its bottom once; without one the player's scroll stays.
TEST_F(ChatPanel, ScrollsToTheBottomOnANewSequence)
{
    frame();
    EXPECT_EQ(seen_, 0u) << "an empty log";
    // Sequences 100 to 139, enough lines to overflow the log so that there is something to scroll.
    for (int i = 0; i < 40; ++i)
        source_.lines.push_back(line(100 + i, "Ana", "p-ana", "line " + std::to_string(i)));
    // ImGui works out the scroll range from the content of the previous frame and applies a scroll
    // request at the next Begin. One frame draws the lines, the second shows the resulting
    // position.
    frame();
    frame();
    EXPECT_EQ(seen_, 139u);
    ImGuiWindow* log = window_named("##chat_log");
    ASSERT_NE(log, nullptr);
    ASSERT_GT(log->ScrollMax.y, 0.0f);
    EXPECT_EQ(log->Scroll.y, log->ScrollMax.y);

    // Stands in for the player scrolling up. The last sequence is still 139 in the two frames that
    // follow, so the panel has no reason to move the log.
    ImGui::SetScrollY(log, 0.0f);
    frame();
    frame();
    EXPECT_EQ(log->Scroll.y, 0.0f) << "no new line: the player's place stays";

    source_.lines.push_back(line(140, "Ana", "p-ana", "new"));
    frame();
    frame();
    EXPECT_EQ(seen_, 140u);
    EXPECT_EQ(log->Scroll.y, log->ScrollMax.y);
}

// Send trims, restores emoji to their plain bytes, and clears the line only when the send worked.
TEST_F(ChatPanel, SendsTheTrimmedPlainLine)
{
    // Two code points, a heart and the selector that asks for its emoji form. The sprite stands
    // for the pair, so sending has to bring back both and not the heart alone.
    const std::string heart = utf8(0x2764) + utf8(0xFE0F);
    const std::string sprite = utf8(seed_sprite(heart));
    frame();
    // The field holds the one-code-point display form, as it would after typing. Trimming and
    // conversion both show in the result: blanks gone on either side, heart restored.
    std::snprintf(input_, sizeof input_, "   hi %s  ", sprite.c_str());
    press_send();
    ASSERT_EQ(source_.sent.size(), 1u);
    EXPECT_EQ(source_.sent[0], "hi " + heart);
    EXPECT_STREQ(input_, "");

    // The fake still records the text of a failed send, so sent grows to 2 while the buffer is
    // kept for another try. It keeps its leading blanks because trimming cuts only the tail in
    // place.
    source_.send_result = -1;
    std::snprintf(input_, sizeof input_, "%s", "  again  ");
    press_send();
    ASSERT_EQ(source_.sent.size(), 2u);
    EXPECT_EQ(source_.sent[1], "again");
    EXPECT_STREQ(input_, "  again") << "kept without its trailing blanks";
    EXPECT_STREQ(m_->netplay_status, "Chat is not available in this room.");

    std::snprintf(input_, sizeof input_, "%s", "   ");
    press_send();
    EXPECT_EQ(source_.sent.size(), 2u) << "blanks only send nothing";
}

// Lines from a source that writes every byte (no terminators, broken UTF-8, any sequence number)
// draw within their records.
TEST_F(ChatPanel, HostileRecordsDrawSafely)
{
    for (int i = 0; i < 6; ++i)
        source_.lines.push_back(line(i, "x", "y", "z"));
    source_.hostile = true;
    frame();
    frame();
    EXPECT_EQ(seen_, 0xFFFFFFFFu);
    // With every function null, the frame just has to finish; there is nothing else to expect of
    // it.
    ChatPanelIo empty{};
    io_ = empty;
    frame();  // no functions at all
}

TEST_F(ChatPanel, PlayerMenuIgnoresBlocksAndReports)
{
    RecompLauncherCNetplayCallbacks table{};
    table.chat_report = [](void*, const char* const*, int, const char*, const char*) { return 0; };
    m_->netplay = &table;
    m_->netplay_available = 1;
    const char* account = "acct-1";
    const char* message = "mid-9";
    bool open_now = false;
    // Captures by reference, so later changes to account, message and open_now take effect in the
    // next frame. The popup has to be opened on the same id stack on which np_player_menu begins
    // it, which is why both calls sit side by side.
    auto menu = [&] {
        ImGui::TextUnformatted("Ana");
        if (open_now)
            ImGui::OpenPopup("##player_menu");
        np_player_menu(m_.get(), &theme_, account, "Ana", message);
    };
    // Opens the menu and chooses the item.
    auto choose = [&](const char* item) {
        // The popup is requested for a single frame and then stays open by itself. The ASSERT
        // lines below leave just this lambda when they fail; the test goes on with its next
        // expectation.
        open_now = true;
        frame(menu);
        open_now = false;
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ASSERT_FALSE(g.OpenPopupStack.empty());
        ImGuiWindow* popup = g.OpenPopupStack.back().Window;
        ASSERT_NE(popup, nullptr);
        // The id comes from the item's label hashed on the popup's own id stack, so the text
        // passed to choose has to match the menu's label exactly, dots included.
        ImGui::ActivateItem(popup->GetIDNoKeepAlive(item));
        frame(menu);
        frame(menu);
        // Clears whatever popup is still open, so the next choose starts from a closed menu
        // whether or not the item closed it.
        ImGui::ClosePopupsOverWindow(nullptr, false);
    };
    // The level goes none, ignored, blocked, blocked, none, and then through ignored back to none.
    // Each choice depends on the level the one before left behind, so the order of these calls
    // matters.
    choose("Ignore Player");
    EXPECT_EQ(recomp_moderation_level(account), RECOMP_MODERATION_IGNORED);
    choose("Block Player");
    EXPECT_EQ(recomp_moderation_level(account), RECOMP_MODERATION_BLOCKED) << "blocking an ignored player";
    choose("Ignore Player");
    EXPECT_EQ(recomp_moderation_level(account), RECOMP_MODERATION_BLOCKED) << "no un-ignoring while blocked";
    choose("Block Player");
    EXPECT_EQ(recomp_moderation_level(account), RECOMP_MODERATION_NONE);
    choose("Ignore Player");
    choose("Ignore Player");
    EXPECT_EQ(recomp_moderation_level(account), RECOMP_MODERATION_NONE) << "a second choice removes the entry";

    // Leftovers of an earlier report. Opening a new one has to reset both the note and the reason,
    // or they would be sent along with another player's message.
    std::snprintf(m_->report_note, sizeof m_->report_note, "%s", "old note");
    m_->report_reason = 4;
    choose("Report Message...");
    EXPECT_EQ(m_->report_open, 1);
    EXPECT_STREQ(m_->report_message_id, "mid-9");
    EXPECT_STREQ(m_->report_player_name, "Ana");
    EXPECT_EQ(m_->report_reason, 0);
    EXPECT_STREQ(m_->report_note, "");
    choose("Moderation list...");
    EXPECT_EQ(m_->moderation_list_open, 1);

    // Without an account there is nothing to remember; off the online scope there is no menu.
    account = "";
    // choose asserts that the popup window exists, so the menu opens even with an empty account;
    // the choice just stores nothing.
    choose("Ignore Player");
    EXPECT_EQ(recomp_moderation_count(), 0);
    account = "acct-2";
    m_->netplay_scope = 1;
    open_now = true;
    frame(menu);
    frame(menu);
    // OpenPopup puts an entry on the stack even if no one begins that popup, so an entry alone
    // does not mean a menu was drawn. An entry without a window, or with an inactive one, counts
    // as no menu.
    EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty() ||
                !ImGui::GetCurrentContext()->OpenPopupStack.back().Window ||
                !ImGui::GetCurrentContext()->OpenPopupStack.back().Window->Active);
}

TEST_F(ChatPanel, CountryFlagsTakeTwoLettersOnly)
{
    struct Case {
        const char* code;
        bool drawn;
    } cases[] = {{"us", true}, {"US", true}, {"u1", false}, {"U", false}, {"", false}, {nullptr, false}, {"1u", false}};
    for (const Case& c : cases) {
        float before = 0.0f, after = 0.0f;
        frame([&] {
            // Starts a fresh line so that before is the line's left edge. A drawn flag leaves the
            // cursor further right on that line; a refused code leaves it where it was.
            ImGui::NewLine();
            before = ImGui::GetCursorPosX();
            np_draw_country_flag(&theme_, c.code);
            after = ImGui::GetCursorPosX();
        });
        EXPECT_EQ(after > before, c.drawn) << (c.code ? c.code : "(null)");
    }
    // A flag picture goes through the sprites as the pair of regional indicators for "US".
    if (recomp_emoji_flags_has('U', 'S') || recomp_emoji_backend_available()) {
        EXPECT_TRUE(shown(utf8(0x1F1FA) + utf8(0x1F1F8)));
    }
}

// Typed text with an emoji reaches the active field on the next frame at the cursor, over a
// selection; text nobody took by then is dropped.
TEST_F(ChatPanel, TypedEmojiGoesToTheActiveFieldOnce)
{
    const std::string grin = utf8(0x1F600);
    const std::string sprite = utf8(seed_sprite(grin));
    // Calls the callback as an active text field does in each frame, with a cursor and selection
    // given in bytes, and returns the cursor it leaves.
    auto always = [](char* buf, int size, int cursor, int sel_a, int sel_b) {
        ImGuiInputTextCallbackData d{};
        d.EventFlag = ImGuiInputTextFlags_CallbackAlways;
        d.Buf = buf;
        d.BufTextLen = int(std::strlen(buf));
        d.BufSize = size;
        d.CursorPos = cursor;
        d.SelectionStart = sel_a;
        d.SelectionEnd = sel_b;
        emoji_input_callback(&d);
        return d.CursorPos;
    };
    frame();
    emoji_input_typed(("x" + grin).c_str());
    frame([&] {
        char buf[256] = "abcd";
        // The selection 1 to 3 covers "bc". What remains is "a" (1 byte), then the typed "x" (1)
        // and the sprite (3), so the cursor lands at 5, just before "d".
        EXPECT_EQ(always(buf, sizeof buf, 2, 1, 3), 1 + 1 + 3) << "the selection is replaced";
        EXPECT_EQ(std::string(buf), "ax" + sprite + "d");
        EXPECT_EQ(always(buf, sizeof buf, 0, 0, 0), 0) << "taken once";
    });
    emoji_input_typed(grin.c_str());
    // This frame passes with no active field to take the text. The next one must find it gone, or
    // an emoji typed earlier would appear in a field the player opens later.
    frame();
    frame([&] {
        char buf[256] = "ab";
        always(buf, sizeof buf, 2, 2, 2);
        EXPECT_STREQ(buf, "ab") << "a frame later nobody takes it";
    });
}

// The edited line stays in display form and the cursor follows what was typed.
TEST_F(ChatPanel, TypingKeepsDisplayFormAndTheCursor)
{
    const std::string grin = utf8(0x1F600);
    const std::string sprite = utf8(seed_sprite(grin));
    struct Case {
        const char* what;
        std::string before;
        int cursor;
        int size;
        std::string after;
        int cursor_after;
    };
    // Cursors are byte offsets. The plain emoji takes 4 bytes and its display form 3, so a cursor
    // behind it moves back by one, from 6 to 5, and one before it stays. Out-of-range cursors are
    // clamped first: 999 in the 5-byte line counts as 5 and ends at 4, and -3 counts as 0.
    const Case cases[] = {
        {"typed in the middle", "ab" + grin + "cd", 6, 256, "ab" + sprite + "cd", 5},
        {"typed at the end", "ab" + grin, 6, 256, "ab" + sprite, 5},
        {"before a typed emoji", "a" + grin + "b", 1, 256, "a" + sprite + "b", 1},
        {"already display form", "ab" + sprite, 5, 256, "ab" + sprite, 5},
        {"cursor past the end", grin + "x", 999, 256, sprite + "x", 4},
        {"cursor before the start", "x" + grin, -3, 256, "x" + sprite, 0},
    };
    for (const Case& c : cases) {
        // One byte more than the text at the least, and zero-filled, so the copy below needs no
        // terminator of its own.
        std::vector<char> buf(size_t(std::max(c.size, int(c.before.size()) + 1)), '\0');
        std::memcpy(buf.data(), c.before.data(), c.before.size());
        ImGuiInputTextCallbackData d{};
        d.EventFlag = ImGuiInputTextFlags_CallbackEdit;
        d.Buf = buf.data();
        d.BufTextLen = int(c.before.size());
        d.BufSize = c.size;
        d.CursorPos = d.SelectionStart = d.SelectionEnd = c.cursor;
        EXPECT_EQ(emoji_input_callback(&d), 0);
        EXPECT_EQ(std::string(buf.data()), c.after) << c.what;
        EXPECT_EQ(d.CursorPos, c.cursor_after) << c.what;
        // The selection has to move with the cursor; left at its old offset, it would mark text or
        // point into the middle of the sprite's bytes.
        EXPECT_EQ(d.SelectionStart, c.cursor_after) << c.what;
    }
}

}  // namespace
