// The presentation-side debug commands end to end: the runner with a guest program that leaves
// known RAM words and edge-of-VRAM pixels, asked over real loopback sockets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "debug_client.h"

namespace {

using velmora::test::debug_request;

// Gives the first bare integer that follows the key, or -1 if there is none. Because -1 also
// stands for "not found", the tests below check a value with a lower bound before they build on
// it, as with mark_frame and depth.
long long number_of(const std::string& reply, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")))
        return -1;
    return std::stoll(m[1].str());
}

// The complete error line, with the single newline that ends it. The text goes in unescaped, so it
// must not hold quotes or backslashes.
std::string error_of(int id, const std::string& text)
{
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// The reply with its "frame" member (the running frame counter) cut out.
std::string without_frame(const std::string& reply)
{
    // The pattern needs the closing brace right after the number, so it removes the member only at
    // the end of an object, and the replacement puts the brace back. "mark_frame" stays, because
    // the match starts at the comma and quote before "frame". A reply ending in [0,0],"frame":412}
    // becomes one ending in [0,0]}.
    return std::regex_replace(reply, std::regex(",\"frame\":[0-9]+\\}"), "}");
}

// Starts the runner on the named fixture program. The constructor can't report a failed start
// through an assertion, so whoever creates one checks that port is not 0.
struct Runner : velmora::test::DebugRunner {
    explicit Runner(const std::string& exe)
    {
        start({PSX_CORE_RUN, "--exe", std::string(VELMORA_FIXTURE_DIR) + "/" + exe, "--debug-port", "auto"});
    }
};

// One runner process serves the whole suite, so what a test changes in it is still changed for the
// next one. Tests that freeze, pause or switch something therefore put it back before they end,
// and a new test has to do the same or leave a state the others don't look at.
class DebugPresentRun : public ::testing::Test {
protected:
    // Starts the shared runner, then waits for two separate conditions: the guest's data is in
    // place, and enough frames have gone by. Neither wait fails by itself; after a timeout the
    // tests run anyway and their comparisons show what is absent.
    static void SetUpTestSuite()
    {
        s_runner = new Runner("vram_edge.exe");
        ASSERT_NE(s_runner->port, 0);
        // The guest has written its words and pixels once the last RAM word is there.
        for (int i = 0; i < 300; ++i) {
            // Word 15 lies at 0x80100000 + 15 * 4 = 0x8010003C and holds 0xA5000000 + 15 =
            // 0xA500000F.
            if (s_runner->ask("{\"cmd\":\"mem_words\",\"addr\":\"8010003C\",\"count\":1}").find("0xA500000F") !=
                std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The timeline test reads frames 0 to 5, recorded before any capture freezes the ring.
        for (int i = 0; i < 300 && number_of(s_runner->ask("{\"cmd\":\"frame\"}"), "frame") < 8; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Deleting the runner ends its life with the suite, and the null pointer keeps a stale address
    // from being used if the suite is set up again.
    static void TearDownTestSuite()
    {
        delete s_runner;
        s_runner = nullptr;
    }
    static std::string ask(const std::string& line) { return s_runner->ask(line); }
    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. Between the
    // two it is valid for every test.
    static inline Runner* s_runner = nullptr;
};

// The inside of a "words" array as the server prints it, for n of the guest's words from index
// first on. words(2, 2) gives "0xA5000002","0xA5000003", quotes included and without the brackets.
std::string words(unsigned first, unsigned n)
{
    std::string out;
    char b[16];
    for (unsigned i = 0; i < n; ++i) {
        // The comma goes before every word but the first, so the list has no trailing one. The
        // longest piece is 13 characters and the terminator, which fits the 16 bytes.
        std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? "," : "", 0xA5000000u + first + i);
        out += b;
    }
    return out;
}

TEST_F(DebugPresentRun, MemWordsReadThroughTheGuestBus)
{
    struct Case {
        const char* request;
        std::string reply;
    };
    // Each expected list follows from the address: 0xA0100008 is 8 bytes in and starts at word 2,
    // 0x00100010 is 16 bytes in and starts at word 4. A count of 0 or -3 still reads one word. An
    // address that is no hexadecimal number is answered like one that was not given.
    const Case cases[] = {
        {"{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"80100000\",\"count\":3}",
         "{\"id\":2,\"ok\":true,\"addr\":\"0x80100000\",\"words\":[" + words(0, 3) + "]}\n"},
        // KSEG1 and the physical address reach the same RAM; a quoted count is a number.
        {"{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"0xA0100008\",\"count\":\"2\"}",
         "{\"id\":2,\"ok\":true,\"addr\":\"0xA0100008\",\"words\":[" + words(2, 2) + "]}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"00100010\",\"count\":0}",
         "{\"id\":2,\"ok\":true,\"addr\":\"0x00100010\",\"words\":[" + words(4, 1) + "]}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"80100000\",\"count\":-3}",
         "{\"id\":2,\"ok\":true,\"addr\":\"0x80100000\",\"words\":[" + words(0, 1) + "]}\n"},
        // A bare number is decimal: 1048576 is 0x100000.
        {"{\"cmd\":\"mem_words\",\"id\":2,\"addr\":1048576,\"count\":1}",
         "{\"id\":2,\"ok\":true,\"addr\":\"0x00100000\",\"words\":[" + words(0, 1) + "]}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":2,\"count\":1}", error_of(2, "missing addr")},
        {"{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"zz\"}", error_of(2, "missing addr")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), c.reply);
    }
    // The default is 16 words, the most 256.
    const std::string def = ask("{\"cmd\":\"mem_words\",\"addr\":\"80100000\"}");
    // The brackets belong to the searched text, so a seventeenth word would make this fail just as
    // a missing one would.
    EXPECT_NE(def.find("[" + words(0, 16) + "]"), std::string::npos) << def;
    const std::string most = ask("{\"cmd\":\"mem_words\",\"addr\":\"80100000\",\"count\":1000}");
    // Counts words by the x of their 0x prefix: 256 words and the address make 257. No member name
    // in this reply has an x in it.
    EXPECT_EQ(std::count(most.begin(), most.end(), 'x'), 257) << most.substr(0, 200);
}

TEST_F(DebugPresentRun, VramPeekEdgesGiveZeroOutsideVram)
{
    struct Case {
        const char* request;
        const char* reply;
    };
    // A pixel takes four hex digits, and the guest's pixels 1001 to 1004 sit in columns 1020 to
    // 1023 of row 10. Coordinates outside give zero and don't wrap: x = -1 would otherwise show
    // the 1004 of column 1023. The reply repeats the requested position but the clamped size, and
    // h is 1 if it is not given.
    const Case cases[] = {
        // Four pixels the guest uploaded, then four beyond the right edge.
        {"{\"cmd\":\"vram_peek\",\"id\":5,\"x\":1020,\"y\":10,\"w\":8}",
         "{\"id\":5,\"ok\":true,\"x\":1020,\"y\":10,\"w\":8,\"h\":1,\"hex\":\"10011002100310040000000000000000\"}\n"},
        // Rows top to bottom: row 10 then row 11 (not written).
        {"{\"cmd\":\"vram_peek\",\"id\":5,\"x\":1022,\"y\":10,\"w\":2,\"h\":2}",
         "{\"id\":5,\"ok\":true,\"x\":1022,\"y\":10,\"w\":2,\"h\":2,\"hex\":\"1003100400000000\"}\n"},
        // w and h are clamped to 1..128.
        {"{\"cmd\":\"vram_peek\",\"id\":5,\"x\":\"1023\",\"y\":10,\"w\":0,\"h\":-4}",
         "{\"id\":5,\"ok\":true,\"x\":1023,\"y\":10,\"w\":1,\"h\":1,\"hex\":\"1004\"}\n"},
        {"{\"cmd\":\"vram_peek\",\"id\":5,\"x\":-1,\"y\":10,\"w\":1}",
         "{\"id\":5,\"ok\":true,\"x\":-1,\"y\":10,\"w\":1,\"h\":1,\"hex\":\"0000\"}\n"},
        {"{\"cmd\":\"vram_peek\",\"id\":5,\"x\":1020,\"y\":600,\"w\":2}",
         "{\"id\":5,\"ok\":true,\"x\":1020,\"y\":600,\"w\":2,\"h\":1,\"hex\":\"00000000\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), c.reply);
    }
    const std::string big = ask("{\"cmd\":\"vram_peek\",\"x\":0,\"y\":0,\"w\":999,\"h\":999}");
    EXPECT_NE(big.find("\"w\":128,\"h\":128,\"hex\":\""), std::string::npos);
    // From the start of the hex member the reply holds 7 characters of "hex":", then 128 * 128 * 4
    // = 65536 digits, then a quote, a brace and the newline. The exact length shows that the
    // largest peek is not cut short.
    EXPECT_EQ(big.size(), big.find("\"hex\":\"") + 7 + 128 * 128 * 4 + 3);
}

// Walks the capture through its states: idle, marked, marked again, released, marked anew. The
// first check expects count 0, and a release does not reset the count, so no other test of this
// suite may set a mark before this one.
TEST_F(DebugPresentRun, CaptureMarkFreezesOnceAndReleases)
{
    // Without an op the command only reports, the same as "status".
    const std::string idle = ask("{\"cmd\":\"capture_mark\",\"id\":1}");
    // The display ring keeps the frames the run has shown so far.
    EXPECT_TRUE(std::regex_match(without_frame(idle),
                                 std::regex("\\{\"id\":1,\"ok\":true,\"frozen\":0,\"mark_frame\":0,\"count\":0,\"wide_path\":\"\","
                                            "\"wide_ok\":0,\"display_ring\":\\[[0-9]+,[0-9]+\\],\"gp0_ring\":\\[0,0\\]\\}\n")))
        << idle;
    // The op has to match as a whole; a word that merely begins with "mark" is refused and must
    // not freeze anything.
    EXPECT_EQ(ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"marks\"}"),
              error_of(1, "op must be status|mark|release"));

    const std::string mark = ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}");
    const long long at = number_of(mark, "mark_frame");
    // Both failures are caught here: 0 is the value before any mark, and -1 means that the member
    // is missing. The comparisons below need a real frame number.
    ASSERT_GT(at, 0) << mark;
    EXPECT_EQ(number_of(mark, "frozen"), 1);
    EXPECT_EQ(number_of(mark, "count"), 1);
    EXPECT_NE(mark.find("\"wide_path\":\"capture_mark_" + std::to_string(at) + "_wide.png\""), std::string::npos);
    // The mark also freezes the ring of presented images, which reports it through a command of
    // its own. The release below has to free that ring too.
    EXPECT_EQ(number_of(ask("{\"cmd\":\"present_image_ring_stats\"}"), "frozen"), 1);

    // A second mark while frozen changes nothing; status reads the same state.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause before this lets the frame counter run on. If the second request did set a new
    // mark, mark_frame and count would differ from the first reply.
    const std::string again = ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}");
    // The running frame differs between any two replies and is cut out; everything else has to be
    // the same text, the ring positions included.
    EXPECT_EQ(without_frame(again), without_frame(mark));
    EXPECT_EQ(without_frame(ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"status\"}")), without_frame(mark));

    const std::string released = ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"release\"}");
    // A release clears only the frozen state. The frame of the last mark and the number of marks
    // stay readable afterwards.
    EXPECT_EQ(number_of(released, "frozen"), 0);
    EXPECT_EQ(number_of(released, "mark_frame"), at);
    EXPECT_EQ(number_of(released, "count"), 1);
    EXPECT_EQ(number_of(ask("{\"cmd\":\"present_image_ring_stats\"}"), "frozen"), 0);

    // After a release the next mark is a new one.
    const std::string second = ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}");
    EXPECT_EQ(number_of(second, "count"), 2);
    EXPECT_GT(number_of(second, "mark_frame"), at);
    // Leaves the shared runner unfrozen, so that its rings go on recording for the tests that
    // follow.
    ask("{\"cmd\":\"capture_mark\",\"op\":\"release\"}");
}

// Asks for images in ways that have to be refused, and then checks that none of the requests left
// a file behind.
TEST_F(DebugPresentRun, PresentedImageRingRefusals)
{
    const std::string stats = ask("{\"cmd\":\"present_image_ring_stats\",\"id\":3}");
    EXPECT_NE(stats.find("\"capacity\":600,\"height\":120}"), std::string::npos) << stats;
    const std::string path = s_runner->dir + "/shot.png";
    struct Case {
        std::string request;
        std::string error;
    };
    // Negative frame and sequence numbers count as not given, and a missing path gets the same
    // text, so one message covers every incomplete request. The last two rows are complete, by
    // frame and by a quoted sequence, and get as far as the search in the empty ring.
    const Case cases[] = {
        {"{\"cmd\":\"present_image_ring_get\",\"id\":3,\"path\":\"" + path + "\"}", "need frame or sequence and path"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":-2,\"sequence\":-5,\"path\":\"" + path + "\"}",
         "need frame or sequence and path"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":4}", "need frame or sequence and path"},
        // The headless runner presents nothing, so no image is held.
        {"{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":4,\"path\":\"" + path + "\"}",
         "image not in presented-image ring"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":3,\"sequence\":\"7\",\"path\":\"" + path + "\"}",
         "image not in presented-image ring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), error_of(3, c.error));
    }
    struct stat st;
    // A refused request must not even create an empty file at the path it was given.
    EXPECT_NE(::stat(path.c_str(), &st), 0);
}

TEST_F(DebugPresentRun, HostPauseDepthAndHostRefusals)
{
    // The depth is read first and everything below is relative to it, so the test does not depend
    // on the runner starting with no pause held.
    const long long base = number_of(ask("{\"cmd\":\"host_pause\"}"), "depth");
    // A missing depth would read as -1 and shift all the sums below.
    ASSERT_GE(base, 0);
    struct Case {
        const char* request;
        const char* ok;
        long long depth;  // relative to base
    };
    // The rows run in order on one counter. A 1, quoted or not, pushes a holder and a 0 pops one;
    // a 2 or no value at all only reports. The depth above base therefore goes 1, 2, 2, 2, 1, 0
    // and ends where it began.
    const Case cases[] = {
        {"{\"cmd\":\"host_pause\",\"id\":6,\"on\":1}", "true", 1},
        {"{\"cmd\":\"host_pause\",\"id\":6,\"on\":\"1\"}", "true", 2},
        {"{\"cmd\":\"host_pause\",\"id\":6,\"on\":2}", "true", 2},
        {"{\"cmd\":\"host_pause\",\"id\":6}", "true", 2},
        {"{\"cmd\":\"host_pause\",\"id\":6,\"on\":0}", "true", 1},
        {"{\"cmd\":\"host_pause\",\"id\":6,\"on\":0}", "true", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), "{\"id\":6,\"ok\":" + std::string(c.ok) +
                                      ",\"depth\":" + std::to_string(base + c.depth) + "}\n");
    }
    // The holder stack is bounded: a push beyond it reports ok false and leaves the depth.
    int pushed = 0;
    std::string last;
    // Twelve tries are more than the stack takes, so the loop ends even if no push is ever
    // refused. The break comes before the increment, so pushed counts only the pushes that
    // succeeded.
    for (; pushed < 12; ++pushed) {
        last = ask("{\"cmd\":\"host_pause\",\"id\":6,\"on\":1}");
        if (last.find("\"ok\":false") != std::string::npos)
            break;
    }
    // Holders from before the test take up room as well: with base 0 eight pushes succeed and the
    // ninth is refused, with base 1 it is seven and the eighth.
    EXPECT_EQ(base + pushed, 8) << last;
    EXPECT_EQ(number_of(last, "depth"), 8);
    // Takes back exactly the pushes that succeeded. One too few would leave the shared runner
    // paused, one too many would drop a holder that the test did not create.
    for (int i = 0; i < pushed; ++i)
        ask("{\"cmd\":\"host_pause\",\"on\":0}");
    EXPECT_EQ(number_of(ask("{\"cmd\":\"host_pause\"}"), "depth"), base);

    const std::string aspect = "invalid display aspect (4:3 or wider, terms 1..99)";
    const std::string window = "need a window and 64<=w,h<=16384";
    // Each row breaks one limit: 3:4 is narrower than 4:3, 100 is above the largest term, 63 and
    // 16385 lie just outside the window sizes. Members that are not given count as invalid too.
    // For window_size one text covers both a bad size and a missing window.
    const struct {
        const char* request;
        std::string error;
    } refusals[] = {
        {"{\"cmd\":\"display_aspect\",\"id\":7,\"num\":3,\"den\":4}", aspect},
        {"{\"cmd\":\"display_aspect\",\"id\":7,\"num\":100,\"den\":9}", aspect},
        {"{\"cmd\":\"display_aspect\",\"id\":7}", aspect},
        {"{\"cmd\":\"window_size\",\"id\":7,\"w\":63,\"h\":480}", window},
        {"{\"cmd\":\"window_size\",\"id\":7,\"w\":640,\"h\":16385}", window},
        // A valid size still needs a window, which the headless runner has not.
        {"{\"cmd\":\"window_size\",\"id\":7,\"w\":640,\"h\":480}", window},
        {"{\"cmd\":\"ws_aspect\",\"id\":7,\"num\":16}", "need num>0 den>0 (4 3 = squash off)"},
        {"{\"cmd\":\"ws_aspect\",\"id\":7,\"num\":0,\"den\":9}", "need num>0 den>0 (4 3 = squash off)"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), error_of(7, c.error));
    }
    // The accepted case uses 4:3, the ratio that the refusal text names as switching the squash
    // off, so no widescreen setting is left for later tests. The quoted 4 is read as a number.
    EXPECT_EQ(ask("{\"cmd\":\"ws_aspect\",\"id\":7,\"num\":\"4\",\"den\":3}"), "{\"id\":7,\"ok\":true,\"num\":4,\"den\":3}\n");
}

// Checks the event window twice, with bounds that the request gives and with the default ones.
// Both parts take the rows apart with the same expression.
TEST_F(DebugPresentRun, GpuTimelineWindow)
{
    EXPECT_EQ(ask("{\"cmd\":\"gpu_timeline\",\"id\":8,\"from\":10,\"to\":5}"), error_of(8, "to < from"));
    // A negative from is raised to 0: the window holds the vblanks of frames 0 to 5, oldest first.
    const std::string early = ask("{\"cmd\":\"gpu_timeline\",\"id\":8,\"from\":-20,\"to\":5}");
    ASSERT_EQ(early.rfind("{\"id\":8,\"ok\":true,\"total\":", 0), 0u) << early;
    std::smatch m;
    // The upper bound is left open, while "truncated":false is required: the checks on the first
    // and last frame mean something only if no row was dropped.
    ASSERT_TRUE(std::regex_search(early, m, std::regex("\"frames\":\\[0,[0-9]+\\],\"events\":\\[(.*)\\],\"truncated\":false\\}\n$")))
        << early;
    // A copy, because m holds positions inside the reply and is used again for the second window.
    const std::string rows = m[1].str();
    std::vector<long long> frames;
    // A row has six fields: three numbers, the quoted kind and two more numbers. The second group
    // is the third field, the frame, and both loops below read that one.
    const std::regex row("\\[([0-9]+),[0-9]+,([0-9]+),\"([a-z_?]+)\",[0-9]+,[0-9]+\\]");
    for (auto it = std::sregex_iterator(rows.begin(), rows.end(), row); it != std::sregex_iterator(); ++it)
        frames.push_back(std::stoll((*it)[2].str()));
    ASSERT_FALSE(frames.empty()) << rows;
    // The first and last rows show that both ends of the window are included: frames 0 and 5 each
    // have an event.
    EXPECT_EQ(frames.front(), 0);
    EXPECT_EQ(frames.back(), 5);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    EXPECT_NE(rows.find("\"vblank\""), std::string::npos);

    // The default window ends at the newest record's frame and spans eight frames.
    const std::string recent = ask("{\"cmd\":\"gpu_timeline\",\"id\":8}");
    ASSERT_TRUE(std::regex_search(recent, m, std::regex("\"frames\":\\[[0-9]+,([0-9]+)\\]"))) << recent.substr(0, 200);
    const long long newest = std::stoll(m[1].str());
    // The search eats its way through this copy, so the full reply stays as it was.
    std::string rest = recent;
    // -1 means that no row has been seen yet; the first frame found replaces it.
    long long lowest = -1;
    // The suffix points into rest itself. It is turned into a new string before it replaces rest,
    // and r is filled again by the next search, so its old positions are not used.
    for (std::smatch r; std::regex_search(rest, r, row); rest = r.suffix()) {
        const long long f = std::stoll(r[2].str());
        lowest = lowest < 0 || f < lowest ? f : lowest;
        EXPECT_LE(f, newest);
    }
    // Both ends count, so eight frames reach back seven: with the newest at 20 the window runs
    // from 13 to 20.
    EXPECT_GE(lowest, newest - 7);
}

TEST_F(DebugPresentRun, NclipStatsAndSilentCommand)
{
    // The 0 sent here is what the next call reports, so that check rests on a value the test has
    // set. This reply still shows the older state, which is why the pattern takes 0 or 1 for
    // exact.
    const std::string first = ask("{\"cmd\":\"nclip_stats\",\"id\":4,\"exact\":0}");
    ASSERT_TRUE(std::regex_match(first, std::regex("\\{\"id\":4,\"ok\":true,\"enabled\":[01],\"exact\":[01],\"hits\":[0-9]+,"
                                                   "\"fallbacks\":[0-9]+,\"disagreements\":[0-9]+,\"funcs\":\\[.*\\],"
                                                   "\"sites\":\\[.*\\]\\}\n")))
        << first;
    // The exact switch is applied after the reply: the next call shows it.
    EXPECT_EQ(number_of(ask("{\"cmd\":\"nclip_stats\",\"exact\":1}"), "exact"), 0);
    // A request without exact leaves the switch alone, so it now shows the 1 that the call before
    // it set.
    EXPECT_EQ(number_of(ask("{\"cmd\":\"nclip_stats\"}"), "exact"), 1);
    // The command without a reply: the connection closes with nothing sent.
    EXPECT_EQ(ask("{\"cmd\":\"synth_recurse\",\"id\":4}"), "");
}

TEST_F(DebugPresentRun, HostServicesAnswerWithoutAHost)
{
    // The headless runner links no window, video settings or input host: injection and debug keys
    // report failure, the menu host and scanlines their neutral values, never an error line.
    struct Case {
        const char* request;
        const char* reply;
    };
    // The requests differ in their arguments on purpose: known and missing keys, down given or
    // not, a quoted number. Without a host none of that changes the answer. The scanline row asks
    // for on and 150 percent and still reads back 0 and 0.
    const Case cases[] = {
        {"{\"cmd\":\"debug_key\",\"id\":2,\"key\":111}", "{\"id\":2,\"ok\":false,\"state\":\"\"}\n"},
        {"{\"cmd\":\"debug_key\",\"id\":2,\"key\":10}", "{\"id\":2,\"ok\":false,\"state\":\"\"}\n"},
        {"{\"cmd\":\"debug_key\",\"id\":2}", "{\"id\":2,\"ok\":false,\"state\":\"\"}\n"},
        {"{\"cmd\":\"host_key\",\"id\":2,\"name\":\"F1\"}", "{\"id\":2,\"ok\":false}\n"},
        {"{\"cmd\":\"host_key\",\"id\":2,\"name\":\"F1\",\"down\":0}", "{\"id\":2,\"ok\":false}\n"},
        {"{\"cmd\":\"host_button\",\"id\":2,\"name\":\"cross\",\"down\":\"1\"}", "{\"id\":2,\"ok\":false}\n"},
        {"{\"cmd\":\"host_mouse\",\"id\":2,\"x\":10,\"y\":20,\"wheel\":-1}", "{\"id\":2,\"ok\":false}\n"},
        {"{\"cmd\":\"menu_host\",\"id\":2}", "{\"id\":2,\"ok\":true,\"active\":0}\n"},
        {"{\"cmd\":\"scanline\",\"id\":2,\"on\":1,\"pct\":150}",
         "{\"id\":2,\"ok\":true,\"scanlines\":0,\"strength_pct\":0}\n"},        // Nothing presents without a window: a shot is refused, not staged for a present that never comes.
        {"{\"cmd\":\"present_shot\",\"id\":2,\"path\":\"never.png\"}",
         "{\"id\":2,\"ok\":false,\"error\":\"present_shot unavailable (headless, or the Vulkan backend which has "
         "no present readback)\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), c.reply);
    }
    // The renderer's own texts join the reply as members.
    EXPECT_EQ(ask("{\"cmd\":\"render_thread\",\"id\":2}").rfind("{\"id\":2,\"ok\":true,\"active\":0,", 0), 0u);
    // rfind with position 0 tests only the start of the reply, so members that come later are free
    // to vary.
    EXPECT_EQ(ask("{\"cmd\":\"frame_gen\",\"id\":2}").rfind("{\"id\":2,\"ok\":true,\"enabled\":0,", 0), 0u);
    // This switch works without a window. It is turned on, read back and turned off again, which
    // leaves the runner as it was for the tests that follow.
    const std::string nw = ask("{\"cmd\":\"ws_nw\",\"id\":2,\"projection_correction\":1}");
    EXPECT_NE(nw.find("\"projection_correction\":1,"), std::string::npos) << nw;
    EXPECT_NE(ask("{\"cmd\":\"ws_nw\",\"id\":2,\"projection_correction\":0}").find("\"projection_correction\":0,"),
              std::string::npos);
}

TEST_F(DebugPresentRun, WidescreenTuningSequence)
{
    // In order: each row's state carries into the next.
    struct Case {
        const char* request;
        std::string reply;
    };
    // What a value means depends on the command. For ws_margin -1 clears the override and -2 is
    // refused; for ws_backdrop_margin -2, -1, 0 and a positive number are four modes. The rows
    // with -123456789 or a text that is no number expect the value of the row before them, so rows
    // can't be moved or removed one by one.
    const Case cases[] = {
        {R"({"cmd":"ws_aspect_cone_site","id":3})", error_of(3, "missing address")},
        {R"({"cmd":"ws_aspect_cone_site","id":3,"address":"80010000"})", error_of(3, "aspect-cone site not configured")},
        {R"({"cmd":"ws_margin","id":3})", error_of(3, "missing value (>=0 to force, -1 to clear)")},
        {R"({"cmd":"ws_margin","id":3,"value":-2})", error_of(3, "missing value (>=0 to force, -1 to clear)")},
        {R"({"cmd":"ws_margin","id":3,"value":"5"})",
         R"({"id":3,"ok":true,"override":5,"x_margin":5,"activation_margin":5,"active":0})" "\n"},
        {R"({"cmd":"ws_margin","id":3,"value":-1})",
         R"({"id":3,"ok":true,"override":-1,"x_margin":0,"activation_margin":0,"active":0})" "\n"},
        {R"({"cmd":"ws_hud_mode","id":3})", error_of(3, "missing tag_rects (0|1)")},
        {R"({"cmd":"ws_hud_mode","id":3,"tag_rects":-1})", error_of(3, "missing tag_rects (0|1)")},
        {R"({"cmd":"ws_hud_mode","id":3,"tag_rects":3})", R"({"id":3,"ok":true,"tag_rects":1})" "\n"},
        {R"({"cmd":"ws_hud_mode","id":3,"tag_rects":0})", R"({"id":3,"ok":true,"tag_rects":0})" "\n"},
        {R"({"cmd":"ws_backdrop_margin","id":3,"m":-2})", R"({"id":3,"ok":true,"margin":-2,"mode":"adaptive"})" "\n"},
        {R"({"cmd":"ws_backdrop_margin","id":3,"m":-123456789})",
         R"({"id":3,"ok":true,"margin":-2,"mode":"adaptive"})" "\n"},
        {R"({"cmd":"ws_backdrop_margin","id":3,"m":"x"})", R"({"id":3,"ok":true,"margin":-2,"mode":"adaptive"})" "\n"},
        {R"({"cmd":"ws_backdrop_margin","id":3,"m":-1})", R"({"id":3,"ok":true,"margin":-1,"mode":"whole-row"})" "\n"},
        {R"({"cmd":"ws_backdrop_margin","id":3,"m":"4"})", R"({"id":3,"ok":true,"margin":4,"mode":"widen-cols"})" "\n"},
        {R"({"cmd":"ws_backdrop_margin","id":3,"m":0})", R"({"id":3,"ok":true,"margin":0,"mode":"off"})" "\n"},
        {R"({"cmd":"ws_far_threshold","id":3,"t":100})",
         R"({"id":3,"ok":true,"threshold":100,"sz_min":0,"sz_max":0,"sz_n":0,"sz_far":0})" "\n"},
        {R"({"cmd":"ws_far_threshold","id":3,"t":-123456789})",
         R"({"id":3,"ok":true,"threshold":100,"sz_min":0,"sz_max":0,"sz_n":0,"sz_far":0})" "\n"},
        {R"({"cmd":"ws_dome","id":3,"on":0})", R"({"id":3,"ok":true,"on":0,"num":16,"den":9})" "\n"},
        {R"({"cmd":"ws_dome","id":3,"on":5,"num":21,"den":"9"})", R"({"id":3,"ok":true,"on":1,"num":21,"den":9})" "\n"},
        {R"({"cmd":"ws_dome_probe","id":3,"on":1,"thr":5})", R"({"id":3,"ok":true,"n":0,"funcs":[]})" "\n"},
        {R"({"cmd":"ws_backdrop_ring","id":3})", R"({"id":3,"ok":true,"seq":0,"n":0,"ents":[]})" "\n"},
    };
    // On a failure the trace names the request, but the cause may be an earlier row, since the
    // state carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), c.reply);
    }
    // The table leaves the dome on at 21:9; this turns it off for the rest of the suite.
    ask(R"({"cmd":"ws_dome","on":0})");
    const std::string tags = ask(R"({"cmd":"ws_tag_stats","id":3})");
    // The state of a tag group that has counted nothing, written as plain JSON. It becomes part of
    // an expression below, so its braces are escaped there.
    const std::string zero =
        R"({"tag_calls":0,"tag_rejected":0,"hit":0,"stale":0,"guard_mismatch":0,"last_tag_frame":0,"last_hit_frame":0})";
    // In the replacement text $& stands for the matched character, so each brace gets a backslash
    // in front. Only the "hud" group has to be all zeros; "background" may hold anything.
    EXPECT_TRUE(std::regex_match(tags, std::regex(R"(\{"id":3,"ok":true,"frame":[0-9]+,"hud":)" +
                                                  std::regex_replace(zero, std::regex(R"([{}])"), R"(\$&)") +
                                                  R"(,"background":.*\}\n)")))
        << tags;
}

TEST_F(DebugPresentRun, RendererDumpsPeeksAndTuning)
{
    // The headless runner has no GL pipeline: the peeks are refused, the switches read back.
    const std::string dir = s_runner->dir;
    struct Case {
        std::string request;
        std::string reply;
    };
    // The first row has a bad count and no path, and gets the path error: the path is checked
    // first. The counts 0 and 101 lie just outside the range, and without a count one is taken.
    // render_pass_dump has no such range and repeats the -4 it was given.
    const Case cases[] = {
        {R"({"cmd":"stereo_dump","id":5,"count":500})", error_of(5, "missing path")},
        {R"({"cmd":"stereo_dump","id":5,"count":0,"path":")" + dir + R"("})", error_of(5, "count must be 1..100")},
        {R"({"cmd":"stereo_dump","id":5,"count":101,"path":")" + dir + R"("})", error_of(5, "count must be 1..100")},
        {R"({"cmd":"stereo_dump","id":5,"path":")" + dir + R"("})", R"({"id":5,"ok":true,"count":1})" "\n"},
        {R"({"cmd":"render_pass_dump","id":5,"count":3})", error_of(5, "missing path")},
        {R"({"cmd":"render_pass_dump","id":5,"count":-4,"path":")" + dir + R"("})", R"({"id":5,"ok":true,"count":-4})" "\n"},
        {R"({"cmd":"gl_fbo_peek","id":5})", error_of(5, "GL pipeline inactive or rect out of range")},
        {R"({"cmd":"gl_fbo_peek","id":5,"x":1020,"w":8})", error_of(5, "GL pipeline inactive or rect out of range")},
        {R"({"cmd":"gl_vram_diff","id":5})", error_of(5, "GL pipeline inactive")},
        // Only aniso given: the mode stays and the anisotropy is clamped to 16.
        {R"({"cmd":"texture_lod","id":5,"aniso":64})", R"({"id":5,"ok":true,"mode":0,"aniso":16})" "\n"},
        {R"({"cmd":"texture_lod","id":5,"aniso":1})", R"({"id":5,"ok":true,"mode":0,"aniso":1})" "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), c.reply);
    }
    // Refusal switched on without keys; the status is the renderer's unavailability (no pipeline).
    EXPECT_EQ(ask(R"({"cmd":"render_pass_refuse","id":5})"), R"({"id":5,"ok":true,"on":1,"status":1})" "\n");
    // Switches the refusal off again, so that it does not outlive this test in the shared runner.
    EXPECT_EQ(ask(R"({"cmd":"render_pass_refuse","id":5,"on":0})"), R"({"id":5,"ok":true,"on":0,"status":1})" "\n");

    // Bloom: a strength above 2 and a threshold of 0 leave both as they are.
    const std::string before = ask(R"({"cmd":"bloom","id":5})");
    // The whole reply has to equal the one from before, so a value that was clamped or stored in
    // spite of its range would show.
    EXPECT_EQ(ask(R"({"cmd":"bloom","id":5,"strength":3,"threshold":0})"), before);
    // The blank after the colon is deliberate: the number has to be found behind white space too.
    const std::string set = ask(R"({"cmd":"bloom","id":5,"strength": 1.5,"threshold":0.25})");
    // The values come back with three decimals. Both numbers used here are exact in binary, so
    // rounding can't change the text. The passes are left open.
    EXPECT_EQ(set.rfind(R"({"id":5,"ok":true,"strength":1.500,"threshold":0.250,"passes":)", 0), 0u) << set;
}

// Takes the statistics once and uses that text as the reference for the control requests below,
// which have to answer with exactly the same line.
TEST_F(DebugPresentRun, OpenXrStateWithoutARuntime)
{
    const std::string stats = ask(R"({"cmd":"openxr_stats","id":6})");
    EXPECT_EQ(stats.rfind(R"({"id":6,"ok":true,"compiled":0,"enabled":0,"initialized":0,"running":0,"state":0,)", 0), 0u)
        << stats;
    EXPECT_NE(stats.find(R"("stage":"not_compiled","runtime":"","last_failure":"",)"), std::string::npos) << stats;
    // The compared ending is 22 characters long, newline included, so it also fixes which member
    // comes last.
    EXPECT_EQ(stats.substr(stats.size() - 22), "\"surface_failures\":0}\n");
    // Enabling is refused; disabling and a bare query answer with the statistics.
    EXPECT_EQ(ask(R"({"cmd":"openxr_control","id":6,"enable":1,"recenter":1})"),
              error_of(6, "OpenXR enable refused (not compiled or rendering)"));
    // The reference was taken before the refused enable, so equality shows as well that the
    // refusal left no mark in the statistics. Both requests use id 6, since the id is part of the
    // compared text.
    EXPECT_EQ(ask(R"({"cmd":"openxr_control","id":6,"enable":0})"), stats);
    EXPECT_EQ(ask(R"({"cmd":"openxr_control","id":6})"), stats);
}

// Compares whole replies with expressions: members with a known neutral value are spelled out, and
// the others are held only to their form. A member that is added, renamed or moved in a
// spelled-out part makes the match fail.
TEST_F(DebugPresentRun, RendererStatisticsWithoutPassesOrHeadset)
{
    // No GL frames, no render passes, no OpenXR runtime: every statistic is at its neutral value, and a
    // local view refuses outside a match.
    const std::string z6 = "0.000000", z9 = "0.000000000";
    // A hand pose with nothing in it, as plain JSON. It is full of brackets and braces, so both
    // places that put it into a pattern escape it first.
    const std::string pose = R"~({"active":0,"flags":0,"position_m":[)~" + z9 + "," + z9 + "," + z9 +
                             R"~(],"orientation_xyzw":[)~" + z9 + "," + z9 + "," + z9 + "," + z9 + "]}";
    struct Case {
        std::string request;
        std::string pattern;  // the whole reply, as a regular expression
    };
    // The raw strings use ~ as a delimiter because some patterns hold a parenthesis followed by a
    // quote, which would end a plain raw string. A dot does not match a newline in these
    // expressions, so the openxr_views pattern writes out the line breaks of its reply. The hands'
    // sequence is left open, as a recentre moves it.
    const Case cases[] = {
        {R"~({"cmd":"frame_perf","id":8})~",
         R"~(\{"id":8,"ok":false,"error":"no frame_perf samples \(GL timer queries unavailable, or no GL frames yet\)"\}\n)~"},
        {R"~({"cmd":"openxr_input","id":8})~",
         R"~(\{"id":8,"ok":true,"sequence":[0-9]+,"synthetic":0,"focused":0,"active":\[0,0\],"stick":\[\[)~" + z6 +
             "," + z6 + R"~(\],\[)~" + z6 + "," + z6 + R"~(\]\],"trigger":\[)~" + z6 + "," + z6 + R"~(\],"squeeze":\[)~" +
             z6 + "," + z6 +
             R"~(\],"trigger_active":\[0,0\],"squeeze_active":\[0,0\],"buttons":\[0,0\],"buttons_active":\[0,0\],)~"
             R"~("p1_source":0\}\n)~"},
        {R"~({"cmd":"openxr_hands","id":8})~",
         R"~(\{"id":8,"ok":true,"sequence":[0-9]+,"synthetic":0,"focused":0,"origin_valid":0,"predicted_time":0,)~"
         R"~("age_ms":4294967295,"origin_position_m":\[)~" + z9 + "," + z9 + "," + z9 +
             R"~(\],"origin_orientation_xyzw":\[)~" + z9 + "," + z9 + "," + z9 + "," + z9 + R"~(\],"pose":\[\[)~" +
             std::regex_replace(pose, std::regex(R"~([\[\]{}])~"), R"~(\$&)~") + "," +
             std::regex_replace(pose, std::regex(R"~([\[\]{}])~"), R"~(\$&)~") + R"~(\],\[.*\]\]\}\n)~"},
        {R"~({"cmd":"openxr_views","id":8})~",
         R"~(\{"id":8,"ok":true,"predicted_time":0,"submitted_pair_id":0,"submitted_guest_cycle":0,)~"
         R"~("submitted_predicted_time":0,"eyes":\[\n\{"eye":0,"position_m":\[[-0-9.,]+\],)~"
         R"~("orientation_xyzw":\[[-0-9.,]+\],"fov_lrud":\[[-0-9.,]+\],"rotation_q12":\[(-?[0-9]+,){8}-?[0-9]+\],)~"
         R"~("translation":\[-?[0-9]+,-?[0-9]+,-?[0-9]+\],"projection_q16":\[(-?[0-9]+,){3}-?[0-9]+\]\}\n)~"
         R"~(,\{"eye":1,[^\n]*\}\n\]\}\n)~"},
        {R"~({"cmd":"render_pass_stats","id":8})~",
         R"~(\{"id":8,"ok":true,"plans":0,"planned":0,"wanted":0,"refused":0,"passes":0,.*,"status":1,.*)~"
         R"~("local_views":0,"local_attempts":0,"local_status":4,"admission":\{"plans":[0-9]+,.*\},)~"
         R"~("last_failure":null,"last_abort_detail":"","span_fail":\{"reason":[0-9]+,"pc":"[0-9a-f]{8}",)~"
         R"~("start":"[0-9a-f]{8}","stop":"[0-9a-f]{8}","ra":"[0-9a-f]{8}","after":"[0-9a-f]{8}","insns":[0-9]+\}\}\n)~"},
        {R"~({"cmd":"stereo_stats","id":8})~",
         R"~(\{"id":8,"ok":true,"attempts":0,"pairs":0,"refused":0,"failed":0,"shed":0,"status":[1-9][0-9]*,)~"
         R"~(.*"eye_hashes":\["0000000000000000","0000000000000000"\],"eye_view":\[\[0,0,0\],\[0,0,0\]\],)~"
         R"~("last_eye":-1,"last_failure":"",.*"published":\{"valid":0,.*\},"captures":\[\]\}\n)~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string reply = ask(c.request);
        // regex_match has to cover the reply from its first to its last character, so text after
        // the expected end fails too.
        EXPECT_TRUE(std::regex_match(reply, std::regex(c.pattern))) << reply;
    }
    // Hands come out of a record the runner presets to the full size: recentring counts on.
    const long long before = number_of(ask(R"~({"cmd":"openxr_hands","id":8})~"), "sequence");
    ask(R"~({"cmd":"openxr_control","id":8,"recenter":1})~");
    // Only a rise is required, not a step of one, so the check does not depend on how often the
    // record is renewed between the two requests.
    EXPECT_GT(number_of(ask(R"~({"cmd":"openxr_hands","id":8})~"), "sequence"), before);
}

}  // namespace
