// The LAN lobby's state file, names and seats, chat ring and text forms over canned texts, and the
// host engine against raw UDP sockets acting as guests (inside the test's network namespace).
#include "host/host_paths.h"
#include "host/lan_lobby.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string seats(const AeLanLobbyState& s)
{
    std::string out;
    for (int i = 0; i < s.slot_count; ++i)
        out += (i ? "," : "") + s.slot_names[i] + "/" + s.slot_ids[i];
    return out;
}

AeLanLobbyState from_text(const std::string& text)
{
    AeLanLobbyState s;
    ae_np_lan_state_from_text(text, s);
    return s;
}

TEST(LanLobbyFile, ReadingRulesTable)
{
    struct Case {
        const char* text;
        int slot_count, host_slot;
        uint32_t plan;
        const char* seats;
    } cases[] = {
        // The older nine-line form: seat 0 takes line 5 when the host sits in seat 1.
        {"L\nG\n1.2.3.4:7777\nHost\nGuest\n0\n1\n\n4\n", 2, 1, 4, "Guest/,Host/"},
        {"L\nG\n1.2.3.4:7777\nHost\nGuest\n0\n0\npw\n0\n", 2, 0, 1, "Host/,Guest/"},
        // A slot count of 12 reads as 2 and takes the next two lines as names.
        {"L\nG\nE:1\nH\n\n0\n0\n\n3\n12\nA\nB\nid-a\nid-b\n", 2, 0, 3, "A/id-a,B/id-b"},
        {"L\nG\nE:1\nH\n\n1\n2\n\n7\n3\nA\nB\nC\nia\nib\n", 3, 2, 7, "A/ia,B/ib,C/"},  // an id line missing
        {"L\nG\nE:1\nH\n\n0\nx9\n\nzz\n4\nA\n", 4, 0, 1, "A/,/,/,/"},  // garbage integers, names cut short
    };
    for (const Case& c : cases) {
        const AeLanLobbyState s = from_text(c.text);
        EXPECT_EQ(s.slot_count, c.slot_count) << c.text;
        EXPECT_EQ(s.host_slot, c.host_slot) << c.text;
        EXPECT_EQ(s.plan_session, c.plan) << c.text;
        EXPECT_EQ(seats(s), c.seats) << c.text;
    }
    AeLanLobbyState partial;
    EXPECT_FALSE(ae_np_lan_state_from_text("Only\nTwo\n", partial));
    EXPECT_EQ(partial.slot_count, 2);
    AeLanLobbyState started;
    ae_np_lan_state_from_text("L\nG\nE:1\nH\n\n1\n0\n\n1\n", started);
    EXPECT_TRUE(started.started);
    ae_np_lan_state_from_text("L\nG\nE:1\nH\n\n1 \n0\n\n1\n", started);
    EXPECT_FALSE(started.started);
}

TEST(LanLobbyFile, WritingNormalisesAndRoundTrips)
{
    AeLanLobbyState s;
    s.lobby_name = "Arena";
    s.host_endpoint = "10.0.0.1:7777";
    s.slot_count = 9;
    s.host_slot = 5;
    s.plan_session = 0;
    s.slot_names[5] = "Hana";
    s.slot_names[2] = "Gus";
    s.slot_ids[2] = "g";
    s.match_caps_text = "{\"v\":1}";
    const std::string text = ae_np_lan_state_text(s);
    EXPECT_EQ(text, "Arena\n\n10.0.0.1:7777\nHana\nGus\n0\n5\n\n1\n8\n\n\nGus\n\n\nHana\n\n\n\n\ng\n\n\n\n\n\n{\"v\":1}\n");
    const AeLanLobbyState back = from_text(text);
    EXPECT_EQ(back.slot_count, 8);
    EXPECT_EQ(back.match_caps_text, "{\"v\":1}");
    EXPECT_EQ(ae_np_lan_state_text(back), text);
    s.host_slot = 9;
    EXPECT_NE(ae_np_lan_state_text(s).find("\nGus\n0\n0\n\n1\n8\n"), std::string::npos);  // host seat 0
}

TEST(LanLobbySeats, UniqueNamesAndSeating)
{
    AeLanLobbyState s;
    s.slot_count = 4;
    s.slot_names[0] = "Ann";
    s.slot_ids[0] = "host";
    s.slot_names[1] = "Ann (2)";
    s.slot_ids[1] = "x";
    EXPECT_EQ(ae_np_lan_seat_guest(s, "y", "Ann"), 2);
    EXPECT_EQ(s.slot_names[2], "Ann (3)");
    EXPECT_EQ(ae_np_lan_seat_guest(s, "z", ""), 3);
    EXPECT_EQ(s.slot_names[3], "Player");
    EXPECT_EQ(ae_np_lan_seat_guest(s, "w", "Bob"), -1);     // full
    EXPECT_EQ(ae_np_lan_seat_guest(s, "host", "Ann"), -1);  // the host's own id
    EXPECT_EQ(ae_np_lan_seat_guest(s, "", "Ann"), -1);
    // A seated id keeps its seat, and its own name does not count as taken.
    EXPECT_EQ(ae_np_lan_seat_guest(s, "y", "Ann (3)"), 2);
    EXPECT_EQ(s.slot_names[2], "Ann (3)");
    EXPECT_EQ(ae_np_lan_unique_display_name(s, "Player", -1), "Player (2)");
    EXPECT_EQ(ae_np_lan_find_guest_slot_by_name(s, "Ann"), -1);  // the host seat is left out
    EXPECT_EQ(ae_np_lan_find_slot_by_id(s, "x"), 1);
    // Every candidate taken: the base and the start of the local id.
    AeLanLobbyState full;
    full.slot_count = 8;
    for (int i = 0; i < 8; ++i)
        full.slot_names[i] = i ? "P (" + std::to_string(i + 1) + ")" : "P";
    std::string many = ae_np_lan_unique_display_name(full, "P", -1);
    EXPECT_EQ(many, "P (9)");
    const std::string id = ae_np_lan_local_player_id();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id, ae_np_lan_local_player_id());
}

TEST(LanLobbyChat, RingFiltersPlayersNotNotices)
{
    const uint32_t base = g_lnch_lan_chat_seq_base, seq = g_lnch_lan_chat_seq;
    for (int i = 0; i < 65; ++i)
        ae_np_lan_chat_push("id", "Gus", ("line " + std::to_string(i)).c_str(), 0);
    EXPECT_EQ(g_lnch_lan_chat_count, 64);
    EXPECT_EQ(g_lnch_lan_chat_seq, seq + 65);
    EXPECT_GE(g_lnch_lan_chat_seq_base, base + 1);
    const AeLanChatEntry& newest = g_lnch_lan_chat[(g_lnch_lan_chat_head + 63) % 64];
    EXPECT_STREQ(newest.text, "line 64");
    ae_np_lan_chat_push(nullptr, nullptr, "", 0);  // empty: nothing
    EXPECT_EQ(g_lnch_lan_chat_seq, seq + 65);
    ae_np_lan_chat_push("id", "Gus", "you bastard", 0);
    ae_np_lan_chat_push("", "", "bastard has left.", 1);
    const AeLanChatEntry& line = g_lnch_lan_chat[(g_lnch_lan_chat_head + 62) % 64];
    const AeLanChatEntry& notice = g_lnch_lan_chat[(g_lnch_lan_chat_head + 63) % 64];
    EXPECT_STREQ(line.text, "you *******");
    EXPECT_STREQ(notice.text, "bastard has left.");
    EXPECT_EQ(notice.system, 1);
    EXPECT_STREQ(notice.name, "");
    char clean[256];
    ae_np_lan_clean_chat("a\nb\rc\x01\x7f\xc3\xa4", 9, clean, sizeof clean);
    EXPECT_STREQ(clean, "a b c\x7f\xc3\xa4");
    const std::string longer(300, 'x');
    ae_np_lan_clean_chat(longer.c_str(), longer.size(), clean, sizeof clean);
    EXPECT_EQ(std::strlen(clean), 255u);
}

TEST(LanLobbyText, UpdatesOfEachRevision)
{
    struct Case {
        int revision;
        const char* body;
        int rc;
        const char* seats;
    } cases[] = {
        {3, "3\n1\n0\n5\nida\nA\nidb\nB\nidc\nC", 0, "A/ida,B/idb,C/idc"},  // the last name may end it
        {3, "2\n0\n0\n5\nida\nA\nidb", -1, ""},
        {3, "2\n0\n0\n", -1, ""},                                        // header cut
        {4, "2\n0\n0\n5\nida\nA\n1\n0\n0\n1\nidb\nB\n0\n1\n1\n0\n", 0, "A/ida,B/idb"},
        {4, "2\n0\n0\n5\nida\nA\n1\n0\n0\n1\nidb\nB\n0\n1\n1\n0", -1, ""},  // last line feed missing
        {5, "2\n0\n1\n0\n1\nida\nA\n1\n1\n1\n0\n1\n1\n0\nidb\nB\n0\n0\n0\n0\n0\n0\n0\n", 0, "A/ida,B/idb"},
        {2, "3\n0\n0\n2\nA\nB", 0, "A/,B/,/"},                           // ends early, no final line feed
        {2, "12\n7\n0\n0\nA\n", 0, "A/,/,/,/,/,/,/,/"},                   // clamped to 8 seats
    };
    for (const Case& c : cases) {
        AeLanLobbyState s;
        s.slot_names[0] = "old";
        std::string body = c.body;
        const int rc = c.revision == 5   ? ae_np_lan_parse_vexa5_update(body.data(), s)
                       : c.revision == 4 ? ae_np_lan_parse_vexa4_update(body.data(), s)
                       : c.revision == 3 ? ae_np_lan_parse_vexa3_update(body.data(), s)
                                         : ae_np_lan_parse_vexa2_update(body.data(), s);
        EXPECT_EQ(rc, c.rc) << c.body;
        if (rc == 0)
            EXPECT_EQ(seats(s), c.seats) << c.body;
        else
            EXPECT_EQ(s.slot_names[0], "old") << c.body;  // a dropped update changes nothing
    }
    // Revision 5 fills the seat tables: a valid entry that can run neither BIOS runs the open one.
    AeLanLobbyState s;
    std::string body = "2\n9\n1\n0\n1\nida\nA\n1\n0\n0\n0\n1\n1\n0\nidb\nB\n0\n1\n1\n1\n0\n1\n1\n";
    ASSERT_EQ(ae_np_lan_parse_vexa5_update(body.data(), s), 0);
    EXPECT_EQ(s.host_slot, 0);
    EXPECT_EQ(s.plan_session, 1u);
    EXPECT_TRUE(s.started);
    EXPECT_EQ(g_lnch_lan_slot_bios[0].valid, 1);
    EXPECT_EQ(g_lnch_lan_slot_bios[0].can_openbios, 1);
    EXPECT_EQ(g_lnch_lan_slot_bios[1].valid, 0);  // not valid: the default entry
    EXPECT_EQ(g_lnch_lan_slot_memcard[0].has_card, 1);
    EXPECT_EQ(g_lnch_lan_slot_memcard[1].valid, 0);
    EXPECT_EQ(g_lnch_lan_guest_memcard_allow, 1);

    // Format, then parse back.
    AeLanLobbyState out;
    out.slot_count = 3;
    out.slot_names[0] = "H";
    out.slot_ids[0] = "h";
    out.slot_names[2] = "G";
    out.slot_ids[2] = "g";
    out.plan_session = 0;
    char buf[2304];
    const size_t n3 = ae_np_lan_format_update(3, buf, sizeof buf, out);
    EXPECT_EQ(std::string(buf, n3), "VEXA3 UPDATE\n3\n0\n0\n1\nh\nH\n\n\ng\nG\n");
    AeLanLobbyState in;
    std::string again(buf + 13, n3 - 13);
    ASSERT_EQ(ae_np_lan_parse_vexa3_update(again.data(), in), 0);
    EXPECT_EQ(seats(in), "H/h,/,G/g");
    // Long names: whole seat records only, within the buffer.
    AeLanLobbyState big;
    big.slot_count = 8;
    for (int i = 0; i < 8; ++i) {
        big.slot_names[i] = std::string(300, char('a' + i));
        big.slot_ids[i] = std::string(36, '0');
    }
    const size_t cut = ae_np_lan_format_update(3, buf, 1536, big);
    EXPECT_LE(cut, 1535u);
    EXPECT_EQ(buf[cut - 1], '\n');
}

TEST(LanLobbyText, BeaconAndJoinTail)
{
    AeLanLobbyState s;
    s.host_endpoint = "10.0.0.1:7800";
    s.slot_names[0] = "H";
    s.password = "pw";
    g_lnch_lobby_input_delay = 30;
    g_lnch_lobby_input_prediction = 1;
    g_lnch_rollback = 0;
    char beacon[768];
    const int n = ae_np_lan_format_beacon(beacon, sizeof beacon, s);
    EXPECT_EQ(std::string(beacon, size_t(n)), "VEXA1 BEACON\nLAN Lobby\nPSX\n10.0.0.1:7800\n1\n2\n1\n1\n20\n2\n0\n");
    AeLanDiscoveredLobby e{};
    char field[64];
    ASSERT_TRUE(ae_np_lan_parse_beacon(beacon + 13, e, field, sizeof field));
    EXPECT_STREQ(field, "10.0.0.1:7800");
    EXPECT_EQ(e.input_delay, 20);
    EXPECT_EQ(e.rollback, 0);
    ASSERT_TRUE(ae_np_lan_parse_beacon("N\nG\nE:1\n1\n9\n0\n0", e, field, sizeof field));  // seven fields
    EXPECT_EQ(e.input_delay, 6);
    EXPECT_EQ(e.input_prediction, 10);
    EXPECT_EQ(e.rollback, 1);
    EXPECT_EQ(e.max_players, 8);
    EXPECT_EQ(e.plan_session, 1u);
    EXPECT_FALSE(ae_np_lan_parse_beacon("N\nG\nE:1\n1\n2\n0", e, field, sizeof field));
    EXPECT_FALSE(ae_np_lan_parse_beacon("N\nG\nE:1\n1\n2\n0\n", e, field, sizeof field));

    struct Tail {
        const char* text;
        bool bios;
        int prefer, can, retail;
        bool card;
        int has, share;
        uint32_t crc;
    } tails[] = {
        {"scph1001\n0\n1\n1\n0\n1a2b3c4d\n", true, 0, 0, 1, true, 1, 0, 0x1a2b3c4d},
        {"openbios\n1\n0\n0\n1", true, 1, 1, 0, true, 0, 1, 0},
        {"other\n1\n0\n1\n1\n\n", false, 1, 1, 0, true, 1, 1, 0},
        {"openbios\n1\n", false, 1, 1, 0, false, 0, 0, 0},
        {"openbios\n1\n0\nx\n1\n", true, 1, 1, 0, false, 0, 0, 0},
        {"", false, 1, 1, 0, false, 0, 0, 0},
    };
    for (const Tail& t : tails) {
        int prefer = 1, can = 1, retail = 0;
        EXPECT_EQ(ae_np_parse_lan_bios_tail(t.text, &prefer, &can, &retail), t.bios) << t.text;
        EXPECT_EQ(prefer, t.prefer) << t.text;
        EXPECT_EQ(can, t.can) << t.text;
        EXPECT_EQ(retail, t.retail) << t.text;
        AeLanSlotMemcard card;
        EXPECT_EQ(ae_np_parse_lan_memcard_tail(t.text, &card), t.card) << t.text;
        EXPECT_EQ(card.has_card, t.has) << t.text;
        EXPECT_EQ(card.share, t.share) << t.text;
        EXPECT_EQ(ae_np_parse_lan_bios_crc_tail(t.text), t.crc) << t.text;
    }
    g_lnch_lobby_input_delay = 6;
    g_lnch_lobby_input_prediction = 10;
    g_lnch_rollback = 1;
}

// A raw UDP socket standing in for a guest program.
struct RawGuest {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ~RawGuest() { close(fd); }
    void send(const std::string& text, uint16_t port) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Pumps the host until a datagram arrives (or 1 s); its text, or empty.
    std::string reply() const
    {
        for (int i = 0; i < 200; ++i) {
            ae_np_lan_udp_pump();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                char buf[9000];
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                return n > 0 ? std::string(buf, size_t(n)) : std::string();
            }
        }
        return {};
    }
    // Every datagram waiting after a few pumps.
    std::string drain() const
    {
        std::string all;
        for (int i = 0; i < 20; ++i) {
            ae_np_lan_udp_pump();
            usleep(2000);
        }
        char buf[9000];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            all += std::string(buf, size_t(n)) + "|";
        return all;
    }
};

class LanLobbyHost : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        host_paths_override_exe_dir(dir.path);
        ASSERT_TRUE(ae_np_lan_host_create("Arena", "Fight", "127.0.0.1:7791", "", "Hana", 3));
        ae_np_lan_udp_pump();
    }
    void TearDown() override
    {
        ae_np_lan_host_close();
        host_paths_override_exe_dir({});
    }
    AeLanLobbyState state()
    {
        AeLanLobbyState s;
        ae_np_read_lan_state(s);
        return s;
    }
};

TEST_F(LanLobbyHost, JoinsRefusalsAndRepeats)
{
    RawGuest a, b, c;
    a.send("VEXA1 PING\n", 7791);
    EXPECT_EQ(a.reply(), "VEXA1 PONG\n");
    a.send("VEXA3 JOIN\nida\nAnn\nsecret\n", 7791);
    EXPECT_EQ(a.reply(), "VEXA1 ERR\nbad_password\n");  // any text against a lobby without one
    a.send(std::string("VEXA3 JOIN\n") + ae_np_lan_local_player_id() + "\nMe\n\n", 7791);
    EXPECT_EQ(a.reply(), "VEXA1 ERR\nfull\n");  // the host's own id
    a.send("VEXA3 JOIN\nida\nAnn\n\nscph1001\n0\n1\n1\n1\n00c0ffee\n", 7791);
    const std::string first = a.drain();
    EXPECT_NE(first.find("VEXA5 UPDATE\n3\n0\n0\n1\n0\n"), std::string::npos) << first;
    EXPECT_NE(first.find("VEXA5 CHAT\n\n\nAnn has joined.\n"), std::string::npos) << first;
    EXPECT_EQ(g_lnch_lan_slot_bios[1].can_scph1001, 1);
    EXPECT_EQ(g_lnch_lan_slot_bios[1].retail_crc, 0x00c0ffeeu);
    EXPECT_EQ(g_lnch_lan_slot_memcard[1].share, 1);
    // The pulse repeats the JOIN: updates again, no second notice, and the seat stays.
    a.send("VEXA3 JOIN\nida\nAnn\n\n", 7791);
    const std::string again = a.drain();
    EXPECT_NE(again.find("VEXA3 UPDATE"), std::string::npos);
    EXPECT_EQ(again.find("has joined"), std::string::npos);
    EXPECT_EQ(state().slot_ids[1], "ida");
    b.send("VEXA1 JOIN\nBob\n\n", 7791);  // the oldest form: an id made from the address
    b.drain();
    EXPECT_EQ(state().slot_ids[2].rfind("vexa1-7f000001-", 0), 0u);
    c.send("VEXA3 JOIN\nidc\nCy\n\n", 7791);
    EXPECT_EQ(c.reply(), "VEXA1 ERR\nfull\n");
    // A truncated JOIN, an unknown verb and an oversized datagram get no answer.
    c.send("VEXA3 JOIN\nidc", 7791);
    c.send("VEXA9 JOIN\nidc\nCy\n\n", 7791);
    c.send("VEXA1 PING\n" + std::string(8500, 'x'), 7791);
    EXPECT_EQ(c.drain(), "");
}

TEST_F(LanLobbyHost, GuestMessagesCountOnlyFromTheirSeatsAddress)
{
    RawGuest a, spoof;
    a.send("VEXA3 JOIN\nida\nAnn\n\n", 7791);
    a.drain();
    const std::string before = ae_np_lan_state_text(state());
    spoof.send("VEXA3 LEAVE\nida\n", 7791);
    spoof.send("VEXA5 CHATREQ\nida\nforged\n", 7791);
    spoof.send("VEXA5 SEATMOVE\nida\n2\n", 7791);
    spoof.send("VEXA3 LEAVE\n\n", 7791);
    EXPECT_EQ(spoof.drain(), "");
    EXPECT_EQ(a.drain().find("forged"), std::string::npos);
    EXPECT_EQ(ae_np_lan_state_text(state()), before);
    // From the seat's own address they count.
    a.send("VEXA5 SEATMOVE\nida\n1\n", 7791);  // its own seat: nothing
    a.send("VEXA5 SEATMOVE\nida\n3\n", 7791);  // beyond the seats: nothing
    a.drain();
    EXPECT_EQ(ae_np_lan_state_text(state()), before);
    a.send("VEXA5 SEATMOVE\nida\n2\n", 7791);
    a.drain();
    EXPECT_EQ(state().slot_ids[2], "ida");
    a.send("VEXA3 LEAVE\nida\n", 7791);
    a.drain();
    EXPECT_EQ(state().slot_ids[2], "");
    EXPECT_FALSE(g_lnch_lan_peer_ok[2]);
}

// Every update carries every seat's id, so anyone can name Bert's; only Bert's own guest holds its
// seat's secret. A JOIN with Bert's id from another address neither moves the seat nor lets a LEAVE
// or chat through; with the secret, from a new address, the seat moves there.
TEST_F(LanLobbyHost, ASeatMovesToANewAddressOnlyWithItsSecret)
{
    RawGuest bert, mallory, bert_moved;
    bert.send("VEXA3 JOIN\nidb\nBert\n\n", 7791);
    const std::string joined = bert.drain();
    const size_t at = joined.find("VEXA7 SEAT\nidb\n");
    ASSERT_NE(at, std::string::npos) << joined;
    const std::string secret = joined.substr(at + 15, joined.find('\n', at + 15) - at - 15);
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_LT(joined.find("VEXA5 UPDATE"), at) << "the secret follows the updates";
    for (const std::string& claim : {std::string("VEXA3 JOIN\nidb\nBert\n\n"),
                                     "VEXA7 JOIN\nidb\n" + std::string(32, '0') + "\nBert\n\n"}) {
        mallory.send(claim, 7791);
        mallory.send("VEXA3 LEAVE\nidb\n", 7791);
        mallory.send("VEXA5 CHATREQ\nidb\nforged\n", 7791);
        EXPECT_EQ(mallory.drain(), "");
    }
    EXPECT_EQ(state().slot_ids[1], "idb");
    const std::string heard = bert.drain();
    EXPECT_EQ(heard.find("has left"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("forged"), std::string::npos) << heard;
    // Bert's own pulse shows the secret once it has it: the seat is proven, no second SEAT.
    bert.send("VEXA7 JOIN\nidb\n" + secret + "\nBert\n\n", 7791);
    EXPECT_EQ(bert.drain().find("VEXA7 SEAT"), std::string::npos);
    EXPECT_TRUE(g_lnch_lan_seat_proven[1]);
    bert_moved.send("VEXA7 JOIN\nidb\n" + secret + "\nBert\n\n", 7791);
    EXPECT_NE(bert_moved.drain().find("VEXA5 UPDATE"), std::string::npos);
    bert_moved.send("VEXA5 CHATREQ\nidb\nmoved\n", 7791);
    EXPECT_NE(bert_moved.drain().find("VEXA5 CHAT\nidb\nBert\nmoved\n"), std::string::npos);
    // A freed seat forgets its secret.
    bert_moved.send("VEXA3 LEAVE\nidb\n", 7791);
    bert_moved.drain();
    EXPECT_TRUE(g_lnch_lan_seat_secret[1].empty());
}

// Ids and names reach the lobby without control bytes; the lobby file, which holds the password,
// is its owner's alone.
TEST_F(LanLobbyHost, ControlBytesAreDroppedAndTheFileIsTheOwnersAlone)
{
    RawGuest a;
    a.send("VEXA3 JOIN\n\x1b[2Jid-a\nA\x1b]0;x\x07nn\r\n\n", 7791);
    a.drain();
    EXPECT_EQ(state().slot_ids[1], "[2Jid-a");
    EXPECT_EQ(state().slot_names[1], "A]0;xnn");
    struct stat st {};
    ASSERT_EQ(stat(ae_np_lan_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The match is sealed when every seated guest has shown its seat secret, and unsealed otherwise
// (a guest of an older program never shows one); either way each guest hears the choice.
TEST_F(LanLobbyHost, TheMatchIsSealedOnlyWhenEverySeatedGuestShowedItsSecret)
{
    RawGuest old_guest, new_guest;
    old_guest.send("VEXA3 JOIN\nido\nOld\n\n", 7791);
    old_guest.drain();
    ASSERT_TRUE(ae_np_lan_host_start("", "openbios", 0));
    const std::string unsealed = old_guest.drain();
    EXPECT_NE(unsealed.find("VEXA7 KEY\n" + std::to_string(state().plan_session) + "\n\n"), std::string::npos)
        << unsealed;
    EXPECT_TRUE(g_lnch_lan_session_key.empty());

    ASSERT_TRUE(ae_np_lan_kick(1));
    old_guest.drain();
    new_guest.send("VEXA3 JOIN\nidn\nNew\n\n", 7791);
    const std::string joined = new_guest.drain();
    const size_t at = joined.find("VEXA7 SEAT\nidn\n");
    ASSERT_NE(at, std::string::npos);
    new_guest.send("VEXA7 JOIN\nidn\n" + joined.substr(at + 15, 32) + "\nNew\n\n", 7791);
    new_guest.drain();
    ASSERT_TRUE(ae_np_lan_host_start("", "openbios", 0));
    const std::string sealed = new_guest.drain();
    ASSERT_EQ(g_lnch_lan_session_key.size(), 64u);
    EXPECT_EQ(g_lnch_lan_key_generation, state().plan_session);
    EXPECT_NE(sealed.find("VEXA7 KEY\n" + std::to_string(state().plan_session) + "\n" + g_lnch_lan_session_key + "\n"),
              std::string::npos)
        << sealed;
    EXPECT_EQ(old_guest.drain().find("VEXA7 KEY"), std::string::npos) << "a kicked guest hears nothing";
}

TEST_F(LanLobbyHost, HostSwapMovesTheGuestsEntriesWithIt)
{
    RawGuest a;
    a.send("VEXA3 JOIN\nida\nAnn\n\nopenbios\n1\n0\n1\n0\n\n", 7791);
    a.drain();
    ASSERT_TRUE(ae_np_lan_swap_seats(0, 1));
    const AeLanLobbyState s = state();
    EXPECT_EQ(s.host_slot, 1);
    EXPECT_EQ(s.slot_ids[0], "ida");
    EXPECT_TRUE(g_lnch_lan_peer_ok[0]);
    EXPECT_FALSE(g_lnch_lan_peer_ok[1]);
    EXPECT_EQ(g_lnch_lan_slot_memcard[0].has_card, 1);
    // A refused swap exchanges nothing and tells the requester 0.
    g_lnch_lan_swap = AeLanSwapState{};
    a.send("VEXA5 SEATMOVE\nida\n1\n", 7791);  // asks for the host's seat
    a.drain();
    EXPECT_EQ(g_lnch_lan_swap.pending, 1);
    ae_np_lan_answer_swap(0);
    EXPECT_NE(a.drain().find("VEXA5 SWAPRES\n0\n"), std::string::npos);
    EXPECT_EQ(state().host_slot, 1);
}

}  // namespace
