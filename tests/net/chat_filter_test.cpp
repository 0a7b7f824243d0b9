// The chat word filter over the built-in list, and the chat report builder.
#include "psx/rnet_chat_filter.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Runs the chat filter and the chat report builder on fixed inputs and compares the exact bytes,
// counts and lengths they give back. The table tests reach the in-place filter through one helper
// that also watches for writes beyond the stated capacity, while the boundary tests call it
// directly on small arrays. The on/off switch can't be retried inside one process, so its test
// starts its own executable again with a changed environment and judges each run by its exit
// status. The report tests compare complete JSON strings, so member order and escaping count as
// part of the format.
extern char** environ;

namespace {

// spans is the expected return value, which counts masked stretches rather than characters: "ass
// and bastard" gives 2, although ten characters are masked.
struct FilterCase {
    const char* text;
    const char* want;
    int spans;
};

// Returns the text as the filter left it, with the filter's return value in *spans. At most
// capacity bytes are copied in, so text that fills the capacity arrives without a terminator.
std::string filtered(const std::string& text, size_t capacity, int* spans)
{
    // The extra byte past the capacity is a guard. It holds 0x7f, and the filter is told only
    // about the bytes before it, so any change there means an overrun.
    std::vector<char> buf(capacity + 1, '\x7f');
    std::memcpy(buf.data(), text.c_str(), std::min(text.size() + 1, capacity));
    *spans = rnet_chat_filter_apply(buf.data(), capacity);
    EXPECT_EQ(buf[capacity], '\x7f') << "wrote past the capacity";
    // Masking can shorten the text: "b\xc3\xa4st\xc3\xa0rd!" goes in as 10 bytes and comes out as
    // 8. The length is therefore measured again, bounded by the capacity in case no terminator is
    // left.
    return std::string(buf.data(), strnlen(buf.data(), capacity));
}

TEST(ChatFilter, MasksListedWordsHoweverTheyAreWritten)
{
    // The cases below need the filter on, so the test stops here if the environment has switched
    // it off, for instance with RNET_CHAT_FILTER=0.
    ASSERT_TRUE(rnet_chat_filter_enabled());
    EXPECT_GT(rnet_chat_filter_word_count(), 100);
    EXPECT_LE(rnet_chat_filter_word_count(), 1024);
    const FilterCase cases[] = {
        {"you bastard", "you *******", 1},
        {"BASTARD", "*******", 1},
        {"b\xc3\xa4st\xc3\xa0rd!", "*******!", 1},         // accents, one asterisk per code point
        {"b4st4rd", "*******", 1},                          // look-alike digits
        {"baaasstttard", "************", 1},                // repeats swallowed and masked
        {"b.a.s.t.a.r.d", "*************", 1},              // fillers inside a long word
        {"b a-s_t'a,r*d", "*************", 1},
        {"b\xe2\x80\x99" "astard", "********", 1},          // right single quotation mark
        {"a.s.s", "a.s.s", 0},                              // no fillers inside a short word
        {"asss", "****", 1},
        {"class passes", "class passes", 0},                // not marked anywhere
        {"clusterfucked", "cluster****ed", 1},              // marked anywhere
        {"fuuuuck", "*******", 1},
        {"xbastard", "xbastard", 0},                        // small letter before
        {"\xc3\xa9" "bastard", "\xc3\xa9" "bastard", 0},    // accented letter before
        {"Xbastard9", "X*******9", 1},                      // capitals and digits are separators
        {"bastardo", "bastardo", 0},
        {"bastards", "********", 1},                        // the longest word wins
        {"bolocks", "bolocks", 0},                          // a doubled letter needs both copies
        {"bollllocks", "**********", 1},
        {"ass and bastard", "*** and *******", 2},
        {"ba\xc5\xbftard", "*******", 1},                   // long s folds to s
        {"\xc5\x83" "azi", "****", 1},                      // N with acute folds to n
        {"m\xe2\x82\xacrd\xe2\x82\xac", "*****", 1},        // euro sign as e
        {"\xef\xbd\x82\xef\xbd\x81\xef\xbd\x93\xef\xbd\x94\xef\xbd\x81\xef\xbd\x92\xef\xbd\x84", "*******", 1},
        {"\xd0\xa1\xd1\x83\xd0\xba\xd0\xb0!", "****!", 1},  // Cyrillic capital
        {"\xce\x9c\xce\x91\xce\x9b\xce\x86\xce\x9a\xce\x91", "******", 1},  // Greek capitals, tonos
        {"\xe4\xbd\xa0\xe5\x82\xbb\xe9\x80\xbc\xe5\x90\x97", "\xe4\xbd\xa0**\xe5\x90\x97", 1},  // inside CJK text
        {"hello there", "hello there", 0},
        {"", "", 0},
    };
    for (const FilterCase& c : cases) {
        int spans = -1;
        EXPECT_EQ(filtered(c.text, 256, &spans), c.want) << c.text;
        EXPECT_EQ(spans, c.spans) << c.text;
    }
}

// Every text here starts with a listed word, so an unchanged result shows that the whole text was
// passed over, not that nothing matched.
TEST(ChatFilter, MalformedOrOverlongTextStaysUnchanged)
{
    const std::string cases[] = {
        "bastard \xff",               // invalid lead byte
        "bastard \xc3",               // truncated sequence
        "bastard \xc0\xaf",           // overlong form
        "bastard \xed\xa0\x80",       // surrogate
        "bastard " + std::string(1017, 'x'),  // 1,025 code points
    };
    // A capacity of size + 1 holds the text and its terminator exactly, so nothing is cut before
    // the filter sees it.
    for (const std::string& text : cases) {
        int spans = -1;
        EXPECT_EQ(filtered(text, text.size() + 1, &spans), text);
        EXPECT_EQ(spans, 0);
    }
    std::string big = "bastard " + std::string(64 * 1024, 'y');
    int spans = -1;
    EXPECT_EQ(filtered(big, big.size() + 1, &spans), big);
    EXPECT_EQ(spans, 0);
    // 1,024 code points are still filtered.
    const std::string most = "bastard " + std::string(1016, 'x');
    EXPECT_EQ(filtered(most, most.size() + 1, &spans), "******* " + std::string(1016, 'x'));
    EXPECT_EQ(spans, 1);
    EXPECT_EQ(rnet_chat_filter_apply(nullptr, 10), 0);
    char one[] = "ass";
    EXPECT_EQ(rnet_chat_filter_apply(one, 0), 0);
    EXPECT_STREQ(one, "ass");
}

TEST(ChatFilter, TextWithoutTerminatorIsReadToTheCapacityAndEndsInside)
{
    char buf[8] = {'b', 'a', 's', 't', 'a', 'r', 'd', '#'};
    EXPECT_EQ(rnet_chat_filter_apply(buf, 7), 1);
    EXPECT_STREQ(buf, "******");  // the last asterisk gives way to the terminator
    EXPECT_EQ(buf[7], '#');
}

TEST(ChatFilter, CopyCutsAndFilters)
{
    char dst[16];
    EXPECT_EQ(rnet_chat_filter_copy("oh bastard!", dst, sizeof dst), 1);
    EXPECT_STREQ(dst, "oh *******!");
    // The cut comes before the filtering: 8 bytes hold "you bas" and the terminator, and the
    // shortened word no longer matches.
    EXPECT_EQ(rnet_chat_filter_copy("you bastard", dst, 8), 0);
    EXPECT_STREQ(dst, "you bas");
    // Old content makes the next check meaningful: a null source has to empty the buffer, not
    // leave it as it was.
    std::strcpy(dst, "old");
    EXPECT_EQ(rnet_chat_filter_copy(nullptr, dst, sizeof dst), 0);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(rnet_chat_filter_copy("bastard", nullptr, 8), 0);
    EXPECT_EQ(rnet_chat_filter_copy("bastard", dst, 0), 0);
}

// RNET_CHAT_FILTER is read once, when the list first loads: the switch is tried in a child.
TEST(ChatFilter, SwitchTurnsTheFilterOffButKeepsTheList)
{
    // Only the spawned child has this variable set. It holds the state the child should find,
    // "off" or "on".
    if (const char* v = std::getenv("CHAT_FILTER_TEST_CHILD")) {
        const bool off = std::strcmp(v, "off") == 0;
        EXPECT_EQ(rnet_chat_filter_enabled(), off ? 0 : 1);
        EXPECT_GT(rnet_chat_filter_word_count(), 100);
        char text[] = "bastard";
        EXPECT_EQ(rnet_chat_filter_apply(text, sizeof text), off ? 0 : 1);
        EXPECT_STREQ(text, off ? "bastard" : "*******");
        // Without this return the child would go on to spawn children of its own.
        return;
    }
    struct Run {
        const char* value;
        const char* mode;
    } runs[] = {{"no", "off"}, {"0", "off"}, {"False", "off"}, {"N", "off"}, {"1", "on"}, {"yes", "on"}, {"", "on"}};
    for (const Run& r : runs) {
        std::vector<std::string> env;
        // Earlier RNET_CHAT_FILTER entries are dropped because getenv could find one of them
        // before the value added below. GTEST_ settings are dropped so that the parent's sharding
        // or report output doesn't carry over into the child.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "RNET_CHAT_FILTER=", 17) != 0 && std::strncmp(*e, "GTEST_", 6) != 0)
                env.emplace_back(*e);
        env.push_back(std::string("RNET_CHAT_FILTER=") + r.value);
        env.push_back(std::string("CHAT_FILTER_TEST_CHILD=") + r.mode);
        // The pointers lead into the strings of env, so they are taken only once env is complete;
        // a later push_back could move the strings.
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // Must repeat this test's full name. After a rename the filter would select nothing, and
        // such a run can still exit with 0.
        std::string filter = "--gtest_filter=ChatFilter.SwitchTurnsTheFilterOffButKeepsTheList";
        char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A failed expectation in the child gives a nonzero exit status, and a crash makes
        // WIFEXITED false, so both show up here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "RNET_CHAT_FILTER=" << r.value;
    }
}

TEST(ChatReport, MembersInOrderWithEscapes)
{
    // Empty and null ids are skipped without leaving a gap: four entries go in, two come out.
    const char* mids[] = {"m1", "", "m\"3", nullptr};
    // The order is fixed: game, game version, platform, server, lobby, scope.
    const char* info[] = {"Fight", "1.0", "psx", "127.0.0.1", "L1", "lobby"};
    char out[2048];
    const size_t n = rnet_chat_report_build(out, sizeof out, mids, 4, "spam", "line\tone\nx\x01\\", info);
    const std::string want = R"({"op":"chat_report","v":1,"reason":"spam","note":"line\tone\nx\u0001\\",)"
                             R"("game":"Fight","game_version":"1.0","platform":"psx","server":"127.0.0.1",)"
                             R"("lobby":"L1","scope":"lobby","mids":["m1","m\"3"]})";
    EXPECT_EQ(std::string(out), want);
    EXPECT_EQ(n, want.size());

    // Defaults: no reason, no note, no game texts.
    const char* one[] = {"m9"};
    ASSERT_GT(rnet_chat_report_build(out, sizeof out, one, 1, nullptr, nullptr, nullptr), 0u);
    EXPECT_STREQ(out, R"({"op":"chat_report","v":1,"reason":"other","note":"","game":"","game_version":"",)"
                      R"("platform":"","server":"","lobby":"","scope":"","mids":["m9"]})");
}

TEST(ChatReport, LimitsAndRefusals)
{
    char out[2048];
    std::vector<std::string> ids;
    std::vector<const char*> ptrs;
    for (int i = 0; i < 20; ++i)
        ids.push_back("m" + std::to_string(i));
    // A second loop, because growing ids can move its strings and leave earlier c_str() pointers
    // dangling.
    for (const std::string& id : ids)
        ptrs.push_back(id.c_str());
    ASSERT_GT(rnet_chat_report_build(out, sizeof out, ptrs.data(), 20, "x", "", nullptr), 0u);
    EXPECT_NE(std::strstr(out, "\"m15\"]}"), nullptr);  // the first 16 only
    EXPECT_EQ(std::strstr(out, "\"m16\""), nullptr);

    const std::string note(600, 'n');
    ASSERT_GT(rnet_chat_report_build(out, sizeof out, ptrs.data(), 1, "x", note.c_str(), nullptr), 0u);
    // The closing quote in the pattern proves that the 600-character note was cut to exactly 500.
    EXPECT_NE(std::strstr(out, ("\"note\":\"" + std::string(500, 'n') + "\",").c_str()), nullptr);

    // With no usable id left, the builder returns 0, just as it does for a count of 0.
    const char* empty[] = {"", nullptr};
    EXPECT_EQ(rnet_chat_report_build(out, sizeof out, empty, 2, "x", "", nullptr), 0u);
    EXPECT_EQ(rnet_chat_report_build(out, sizeof out, ptrs.data(), 0, "x", "", nullptr), 0u);
    EXPECT_EQ(rnet_chat_report_build(out, sizeof out, nullptr, 1, "x", "", nullptr), 0u);
    EXPECT_EQ(rnet_chat_report_build(nullptr, sizeof out, ptrs.data(), 1, "x", "", nullptr), 0u);
    EXPECT_EQ(rnet_chat_report_build(out, 63, ptrs.data(), 1, "x", "", nullptr), 0u);
    // The whole text fits only in a big enough buffer; one byte less is refused, not cut.
    const size_t n = rnet_chat_report_build(out, sizeof out, ptrs.data(), 2, "x", "", nullptr);
    ASSERT_GT(n, 64u);
    char small[200];
    // n leaves out the terminator. Here the text is 144 characters, so 145 bytes are enough and
    // 144 are refused.
    EXPECT_EQ(rnet_chat_report_build(small, n + 1, ptrs.data(), 2, "x", "", nullptr), n);
    EXPECT_EQ(rnet_chat_report_build(small, n, ptrs.data(), 2, "x", "", nullptr), 0u);
}

}  // namespace
