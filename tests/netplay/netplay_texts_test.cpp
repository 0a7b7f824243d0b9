// BIOS agreement between players and the texts a match shows its user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx/netplay_texts.h"

namespace {

// The texts below name these two dumps SCPH-1001 and SCPH-5501.
constexpr uint32_t k1001 = 0x37157331u, k5501 = 0x8D8CB7E4u;

// A crc of 0 makes a player without a dump, as the has-dump field is derived from it. The
// initializer is positional and must follow the order of the struct's fields, where host comes
// last although it is the first parameter here.
NetplayBiosOffer offer(bool host, uint32_t crc, bool can_openbios = true, bool prefers_openbios = false)
{
    return {1, can_openbios, crc != 0, prefers_openbios, crc, host};
}

// Kind 0 settles on OpenBIOS, 1 on a common dump whose CRC is returned, and 2 is a refusal. Only a
// refusal sets first and second, which are indices into the offers; otherwise both are -1.
TEST(NetplayBios, Settlement)
{
    struct Case {
        const char* what;
        std::vector<NetplayBiosOffer> offers;
        NetplayBiosSettled want;
    };
    const NetplayBiosOffer absent{};
    // A preference for OpenBIOS counts only from the host, and only if everyone can run it. A
    // refusal names either the two players whose dumps differ, {2, 0, 0, 1}, or the one without a
    // dump, with second at -1. In "first problem kept", player 1 has no dump and player 2 a
    // different one; the answer is first = 1, so the later mismatch doesn't replace it.
    const std::vector<Case> cases = {
        {"one common dump", {offer(true, k1001), offer(false, k1001)}, {1, k1001, -1, -1}},
        {"host prefers OpenBIOS", {offer(true, k1001, true, true), offer(false, k1001)}, {0, 0, -1, -1}},
        {"only the guest prefers OpenBIOS", {offer(true, k1001), offer(false, k1001, true, true)}, {1, k1001, -1, -1}},
        {"a preference without OpenBIOS everywhere", {offer(true, k1001, false, true), offer(false, k1001, true, true)},
         {1, k1001, -1, -1}},
        {"host without a dump", {offer(true, 0), offer(false, k1001)}, {0, 0, -1, -1}},
        {"different dumps, one without OpenBIOS", {offer(true, k1001), offer(false, k5501, false)}, {2, 0, 0, 1}},
        {"different dumps, all with OpenBIOS", {offer(true, k1001), offer(false, k5501)}, {0, 0, -1, -1}},
        {"absent second offer, no OpenBIOS", {offer(true, k1001, false), absent}, {2, 0, 1, -1}},
        {"absent second offer, OpenBIOS everywhere", {offer(true, k1001), absent}, {0, 0, -1, -1}},
        {"first problem kept", {offer(true, k1001, false), offer(false, 0), offer(false, k5501)}, {2, 0, 1, -1}},
        {"three alike", {offer(true, k5501), offer(false, k5501), offer(false, k5501)}, {1, k5501, -1, -1}},
    };
    for (const Case& k : cases) {
        // No outcome has 9 in any field, so each field must be written for a row to pass.
        NetplayBiosSettled s{9, 9, 9, 9};
        netplay_bios_settle(&s, k.offers.data(), int(k.offers.size()));
        EXPECT_EQ(s.kind, k.want.kind) << k.what;
        EXPECT_EQ(s.crc, k.want.crc) << k.what;
        EXPECT_EQ(s.first, k.want.first) << k.what;
        EXPECT_EQ(s.second, k.want.second) << k.what;
    }
    // Null offers settle as OpenBIOS even with a count of 2, rather than being read.
    NetplayBiosSettled s{9, 9, 9, 9};
    netplay_bios_settle(&s, nullptr, 2);
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(s.first, -1);
    // Nothing to compare: the call only has to return.
    netplay_bios_settle(nullptr, nullptr, 0);
}

// The description looks players up by the indices in the settlement, so it gets the same offers
// that were settled.
TEST(NetplayBios, RefusalTexts)
{
    const NetplayBiosOffer differ[] = {offer(true, k1001), offer(false, k5501, false)};
    NetplayBiosSettled s;
    netplay_bios_settle(&s, differ, 2);
    char buf[256];
    netplay_bios_describe_refusal(&s, differ, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "Players use different BIOS images (SCPH-1001 and SCPH-5501), and not everyone has OpenBIOS. "
                      "Use the same BIOS dump.");

    // Settles with second at -1, which selects the text that names no images.
    const NetplayBiosOffer missing[] = {offer(true, k1001, false), NetplayBiosOffer{}};
    netplay_bios_settle(&s, missing, 2);
    netplay_bios_describe_refusal(&s, missing, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");

    // An agreement has nothing to refuse. The buffer still holds the previous text, so the empty
    // string shows that it was overwritten.
    const NetplayBiosSettled agreed{1, k1001, -1, -1};
    netplay_bios_describe_refusal(&agreed, differ, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    // Eight bytes hold the seven letters of "Players" and the terminator.
    char tiny[8];
    const NetplayBiosSettled refused{2, 0, 0, 1};
    netplay_bios_describe_refusal(&refused, differ, 2, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Players");  // cut, still terminated
}

// Zero stands for "no CRC" both ways: the parser returns it for bad text, and the formatter turns
// it into an empty string.
TEST(NetplayBios, CrcTexts)
{
    struct Parse {
        const char* text;
        uint32_t want;
    };
    // Exactly eight hex digits in either case are accepted, with white space around them but not
    // between them. Seven or nine digits give 0 rather than a shortened value.
    const Parse parses[] = {
        {"  37157331\r\n", k1001}, {"\t8d8cb7E4", k5501}, {"3715733", 0},   {"371573311", 0},
        {"37157331x", 0},          {"00000000", 0},       {"x37157331", 0}, {"", 0},
        {"37157331 \t", k1001},    {"3715 7331", 0},
    };
    for (const Parse& p : parses)
        EXPECT_EQ(netplay_bios_parse_crc(p.text), p.want) << '"' << p.text << '"';
    EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);

    char buf[32];
    // A CRC without a known model is shown as its digits; a known one is shown by model name.
    netplay_bios_describe_crc(0x12345678u, buf, sizeof buf);
    EXPECT_STREQ(buf, "BIOS 12345678");
    netplay_bios_describe_crc(0xFF3EEB8Cu, buf, sizeof buf);
    EXPECT_STREQ(buf, "SCPH-5500");
    netplay_bios_format_crc(0xFF3EEB8Cu, buf, sizeof buf);
    EXPECT_STREQ(buf, "ff3eeb8c");
    netplay_bios_format_crc(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    netplay_bios_format_crc(1, nullptr, 0);
    // A number without a token gives an empty string, not null, which EXPECT_STREQ would tell
    // apart.
    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayTexts, StartFailure)
{
    // With answer -3, stage selects the sentence: 1 for opening the port, 2 for reading the listen
    // address, 3 for the socket, 4 for the other player's address, 0 for none of these.
    struct Case {
        int answer, has_netplay;
        const char *bind, *peer;
        int stage, err;
        const char* sys;
        const char* want;
    };
    const Case cases[] = {
        {-3, 1, ":7777", "", 1, 10048, "",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 10048). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {-3, 1, "127.0.0.1:7000", "", 1, 98, "Address already in use",
         "Netplay could not open UDP port 7000 on 127.0.0.1 (system error 98). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {-3, 1, "0.0.0.0:80", "", 1, 13, "",
         "Netplay could not open UDP port 80 on 0.0.0.0 (system error 13). The operating system does not allow this "
         "port. Choose another port and start again."},
        {-3, 1, "10.1.2.3:7777", "", 1, 99, "",
         "Netplay could not listen on 10.1.2.3 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, "127.0.0.1:7000", "", 1, 22, "Invalid argument",
         "Netplay could not open UDP port 7000 on 127.0.0.1 (system error 22: Invalid argument)."},
        {-3, 1, "127.0.0.1:7000", "", 1, 22, "bad\ttext", "Netplay could not open UDP port 7000 on 127.0.0.1 (system error 22)."},
        {-3, 1, "nocolon", "", 1, 22, "", "Netplay could not open UDP port  on  (system error 22)."},
        {-3, 1, "x", "", 3, 24, "Too many open files",
         "Netplay could not open a network socket (system error 24: Too many open files)."},
        {-3, 1, "x", "", 2, 0, "", "Netplay could not start: \"x\" is not an address and a port to listen on."},
        {-3, 1, "x", nullptr, 4, 0, "", "Netplay could not start: the other player's address \"\" could not be used."},
        {-3, 1, nullptr, "", 0, 0, "", "Netplay could not start its connection on ."},
        {-4, 1, "", "", 0, 0, "", "Netplay could not start the online connection."},
        {-2, 1, "", "", 0, 0, "", "Netplay could not start (code -2)."},
        {-3, 0, "", "", 1, 98, "", "This build has no netplay: it was built without the netplay library."},
    };
    for (const Case& k : cases) {
        char buf[320];
        netplay_start_failure_text(k.answer, k.has_netplay, k.bind, k.peer, k.stage, k.err, k.sys, buf, sizeof buf);
        EXPECT_STREQ(buf, k.want);
    }
    // Texts are cut to what the caller gives: the bind text at 60 characters, a long system text left out.
    const std::string long_bind(100, 'b');
    char buf[320];
    netplay_start_failure_text(-3, 1, long_bind.c_str(), "", 2, 0, "", buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "Netplay could not start: \"" + long_bind.substr(0, 60) +
                                    "\" is not an address and a port to listen on.");
    const std::string long_sys(81, 's');
    // The 81-character system text is dropped whole, not cut, and the error number stays.
    netplay_start_failure_text(-3, 1, "", "", 3, 5, long_sys.c_str(), buf, sizeof buf);
    EXPECT_STREQ(buf, "Netplay could not open a network socket (system error 5).");
    // With no buffer there is nowhere to write, and the call must simply return.
    netplay_start_failure_text(-4, 1, "", "", 0, 0, "", nullptr, 0);
}

TEST(NetplayTexts, Classifiers)
{
    // Kind 1 is an address in use, 2 a permission refused, 3 an address this computer doesn't
    // have, 0 anything else. The codes of several systems are recognized side by side, the
    // five-digit ones being those of Windows sockets.
    const std::pair<int, int> kinds[] = {{48, 1}, {98, 1}, {10048, 1}, {13, 2}, {10013, 2}, {49, 3},
                                         {99, 3}, {10049, 3}, {0, 0},   {22, 0}, {111, 0}};
    for (auto [err, kind] : kinds)
        EXPECT_EQ(bind_error_kind(err), kind) << err;

    // The arguments are the start of the mismatch, the time now and the wait. A start of 0 means
    // none is running, so 5000 against 3000 is still not final. The limit is inclusive: 4000 -
    // 1000 is exactly 3000 and counts, 2999 does not.
    EXPECT_EQ(netplay_boot_mismatch_final(0, 5000, 3000), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 4000, 3000), 1);
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 3999, 3000), 0);
    // Unsigned subtraction gives 256 + 3000 = 3256, which is past the wait although now is the
    // smaller number.
    EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFF00u, 3000, 3000), 1);  // across the wrap

    EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
                 "The match ended: the players' games stopped running in step.");
    // An unknown reason gives null, so a caller has to test the result before printing it.
    EXPECT_EQ(netplay_exit_reason_text("netplay_other"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);

    EXPECT_STREQ(psx_ice_hub_map_error_text(3), "two connections for one seat");
    // Unlike the exit reasons, codes outside the known ones get a printable word on either side of
    // the range.
    EXPECT_STREQ(psx_ice_hub_map_error_text(5), "unknown");
    EXPECT_STREQ(psx_ice_hub_map_error_text(-1), "unknown");
}

}  // namespace
