// The capture store: a guest program loads code from a test disc by DMA and runs it, and the store
// holds that code with its executed words; snapshot windows, guard bytes, the history directory
// and its addendum, preservation before a DMA overwrites executed code, and the autocapture step.
#include "disc_fixture.h"

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/cdrom.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/fntrace.h"
#include "psx/hash.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/overlays.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

// Returns the whole file byte for byte. A file that cannot be opened gives an empty string, so a
// missing store shows up as a failed comparison in the test, not as an error here.
std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Collects six bits per character and emits a byte as soon as eight are there. "AQI=" gives the
// values 0, 16 and 8: after the second, 16 >> 4 is byte 1, after the third, 1032 >> 2 is 258, cut
// to byte 2. Decoding ends at the first character outside the alphabet, so the '=' padding stops
// it and the leftover bits are dropped.
std::vector<uint8_t> b64_decode(const std::string& s)
{
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : s) {
        const int v = val(c);
        if (v < 0)
            break;
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

// The planes hold one bit per 32-bit word of RAM: eight words, or 32 bytes, share a plane byte.
// Offset 0x120004 is bit 1 of byte 0x9000. The offset counts from the start of RAM, so a segment
// address such as 0x80120004 must not be passed.
void mark(uint8_t* plane, uint32_t offset) { plane[offset >> 5] |= uint8_t(1u << ((offset >> 2) & 7)); }
bool marked(const uint8_t* plane, uint32_t offset) { return plane[offset >> 5] & (1u << ((offset >> 2) & 7)); }

// The part of a store entry that says which window was taken. The size includes the guard bytes:
// one page with its guard word is 4096 + 4 = 4100.
struct EntryHead {
    std::string load_addr;
    unsigned size, guard;
    bool operator==(const EntryHead&) const = default;
};

// Finds entries by their text, not by parsing the JSON: the three fields must stand in this order,
// with this spacing and with uppercase hex digits. An entry laid out differently is skipped, which
// leaves the returned list shorter. The compact lines of the addendum do not match for the same
// reason. Results keep the order of the file.
std::vector<EntryHead> entry_heads(const std::string& json)
{
    static const std::regex re("\"load_addr\": \"(0x[0-9A-F]{8})\",\n    \"size\": (\\d+),\n    \"guard_bytes\": (\\d+)");
    std::vector<EntryHead> out;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back({(*it)[1], unsigned(std::stoul((*it)[2])), unsigned(std::stoul((*it)[3]))});
    return out;
}

// Lets a failed comparison print entries as address/size/guard, since GoogleTest uses this
// operator for values it reports.
std::ostream& operator<<(std::ostream& os, const EntryHead& e)
{
    return os << e.load_addr << "/" << e.size << "/" << e.guard;
}

// Each test starts from a reset machine (2 MiB RAM, no marks), a fresh store in a temporary folder
// and capture enabled.
class CaptureTest : public ::testing::Test {
protected:
    // Leaves the game marked as not started, so DMA images are ignored until a test calls
    // activate() or runs a guest. Dirty RAM marks are cleared here because they live in globals
    // shared by the tests.
    void SetUp() override
    {
        overlay_capture_reset_for_tests();
        velmora::tools::core_session_reset(&ctx_, {});
        dirty_ram_reset_for_boot();
        fntrace_restore_game_started(0);
        store_ = dir_ / "overlay_captures.json";
        ASSERT_EQ(overlay_capture_set_path(store_.c_str()), 1);
        overlay_capture_set_enabled(1);
    }
    void TearDown() override
    {
        overlay_capture_reset_for_tests();
        fntrace_restore_game_started(0);
        // The snapshot window test moves this global floor. Without putting it back, later tests
        // would split their windows at another page.
        g_overlay_region_floor = floor_;
    }
    // Activates capture with one image (as the first DMA after the game started does).
    void activate()
    {
        // The flag has to be set before the DMA below, because an image that arrives earlier is
        // not recorded.
        fntrace_restore_game_started(1);
        const uint8_t byte = 1;
        // One byte in a page that no test marks as executed is enough to activate capture. It adds
        // no entry to the store, since entries come from executed words.
        overlay_capture_on_dma(0x1F0000, 1, &byte);
    }
    fs::path history_dir() const { return fs::path(store_.string() + ".d"); }

    // One machine state serves all tests of the fixture, which is why SetUp resets it each time.
    static inline CPUState ctx_;
    TempDir dir_;
    fs::path store_;
    // Read when the fixture object is built, before the test body can change the floor. GoogleTest
    // builds a new object for each test.
    uint32_t floor_ = g_overlay_region_floor;
};

// A routine the guest calls, h(a) = a + 1, and filler, as the file loaded from disc.
std::string overlay_file()
{
    // 4096 bytes fill exactly one RAM page and two disc sectors of 2048 bytes, so the guest's load
    // arrives as two images.
    std::string s(4096, 0);
    // The addition sits in the delay slot of the jump and still runs before the return. That is
    // why both addresses, 0x80120000 and 0x80120004, must show up as executed.
    const uint32_t code[] = {0x03E00008u /* jr ra */, 0x24820001u /* addiu v0,a0,1 */};
    std::memcpy(s.data(), code, sizeof code);
    // The filler varies with its position, so swapped or lost bytes change the CRC. It starts
    // behind the eight code bytes and leaves them as they are.
    for (size_t i = sizeof code; i < s.size(); ++i)
        s[i] = char(i * 7 + 3);
    return s;
}

// Runs the whole path once: the guest reads the routine from disc to 0x80120000, calls it, loads
// the same bytes over it and calls it again. The test then looks at the images, at the entry
// preserved by the reload and at a final snapshot of all RAM.
TEST_F(CaptureTest, GuestLoadsCodeFromDiscRunsItAndReloadsIt)
{
    const std::string file = overlay_file();
    const Bytes iso = make_iso({{"DATA.BIN", file}}, "OVERLAYS");
    ASSERT_FALSE(iso.empty());
    write_bytes(dir_ / "disc.iso", iso);
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/cd_overlay.exe", error);
    ASSERT_TRUE(exe) << error;
    cdrom_init((dir_ / "disc.iso").c_str());
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx_, *exe, error)) << error;
    fntrace_set_game_range(exe->header.pc0, 0);
    // The budget bounds a guest that gets stuck, so that the test can go on to the check of its
    // result. It is set back to 0 because it is not part of the session reset that other tests
    // rely on.
    velmora::tools::core_session_set_cycle_budget(120'000'000);
    velmora::tools::core_session_run(&ctx_);
    velmora::tools::core_session_set_cycle_budget(0);
    cdrom_init(nullptr);
    // The guest leaves 0x600D in v0 when it got through, or else the number of the step that
    // failed, which the message prints.
    ASSERT_EQ(ctx_.gpr[2], 0x600Du) << "failed at step " << int32_t(ctx_.gpr[2]);

    // Images: the sector buffer and the file's two sectors; the identical reload changed none.
    EXPECT_EQ(overlay_capture_count(), 3);
    // The region is put together from two sector images, so an equal CRC shows that both are
    // stored and in the right order next to each other.
    EXPECT_EQ(overlay_capture_get_region_crc(0x120000, 4096), crc32_compute(file.data(), file.size()));

    // The routine is called with jalr, not through the dispatcher: no dispatch marks. The reload
    // preserved the routine it overwrote (on the preserve writer), then cleared its marks,
    // so the live marks only hold the second run.
    overlay_capture_wait_pending();
    const std::string preserved = read_all(store_);
    // Only the overwritten page is preserved. The guest's own text has executed words too, but it
    // appears only in the full snapshot at the end of the test.
    ASSERT_EQ(entry_heads(preserved), (std::vector<EntryHead>{{"0x80120000", 4100, 4}})) << preserved;
    const std::string b64_key = "\"bytes_b64\": \"";
    const size_t b64_at = preserved.find(b64_key) + b64_key.size();
    // Guards against a missing key: find() then returns npos, and adding the key's length wraps
    // round to that length minus one, which is not greater than the length.
    ASSERT_GT(b64_at, b64_key.size());
    const std::string b64 = preserved.substr(b64_at, preserved.find('"', b64_at) - b64_at);
    const std::vector<uint8_t> bytes = b64_decode(b64);
    ASSERT_EQ(bytes.size(), 4100u);
    EXPECT_EQ(std::memcmp(bytes.data(), file.data(), file.size()), 0);
    // The guard is the word of RAM right behind the page. It is compared with RAM as it is now, so
    // nothing may write to 0x121000 between the snapshot and this check.
    EXPECT_EQ(std::memcmp(bytes.data() + 4096, memory_get_ram_ptr() + 0x121000, 4), 0);
    const std::string golden_tail = "\",\n"
                                    "    \"executed_pcs\": [\"0x80120000\", \"0x80120004\"],\n"
                                    "    \"dispatch_entry_pcs\": [],\n"
                                    "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [], \"kseg1\": []},\n"
                                    "    \"function_entry_pcs\": [],\n"
                                    "    \"seeds\": []\n"
                                    "  }\n]\n";
    const std::string golden_head = "[\n  {\n    \"schema\": \"velmora overlay capture v3\",\n"
                                    "    \"load_addr\": \"0x80120000\",\n    \"size\": 4100,\n"
                                    "    \"guard_bytes\": 4,\n    \"bytes_b64\": \"";
    EXPECT_EQ(preserved.substr(0, golden_head.size()), golden_head);
    // Head, base64 text and tail together make up the whole file, so any extra field, entry or
    // blank fails one of the two comparisons.
    EXPECT_EQ(preserved.substr(golden_head.size() + b64.size()), golden_tail);
    EXPECT_TRUE(fs::exists(history_dir()));

    // The final store covers all RAM: the program's own text and the routine again.
    ASSERT_NE(overlay_capture_write_json(), 0u);
    const std::vector<EntryHead> heads = entry_heads(read_all(store_));
    // Only a lower bound, because the number of windows taken by the program's own text depends on
    // where its executed words lie. The routine comes last as entries go up by address.
    ASSERT_GE(heads.size(), 2u);
    EXPECT_EQ(heads.back(), (EntryHead{"0x80120000", 4100, 4}));
}

TEST_F(CaptureTest, DmaImagesAreRecordedOnlyAfterTheGameStarted)
{
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    overlay_capture_on_dma(0x30000, 4, a);
    EXPECT_EQ(overlay_capture_count(), 0);
    EXPECT_EQ(overlay_capture_write_json(), 0u) << "nothing is written before capture is active";

    fntrace_restore_game_started(1);
    overlay_capture_on_dma(0x30000, 4, a);
    // The same bytes at the same place leave one image. Below, other bytes at that start take the
    // place of the old image instead of being added to it.
    overlay_capture_on_dma(0x30000, 4, a);
    EXPECT_EQ(overlay_capture_count(), 1);
    EXPECT_EQ(overlay_capture_get_region_crc(0x30000, 4), crc32_compute(a, 4));
    overlay_capture_on_dma(0x30000, 4, b);
    EXPECT_EQ(overlay_capture_count(), 1);
    EXPECT_EQ(overlay_capture_get_region_crc(0x30000, 4), crc32_compute(b, 4));
    // The start address alone identifies an image: two bytes replace the four stored before, and
    // the old third and fourth bytes are gone. The region check below therefore expects 1, 2 and
    // then zeros.
    overlay_capture_on_dma(0x30000, 2, b);
    EXPECT_EQ(overlay_capture_count(), 1);
    overlay_capture_on_dma(0x31000, 4, a);
    EXPECT_EQ(overlay_capture_count(), 2);
    // The region CRC holds only images starting inside it, clipped to it.
    uint8_t region[8] = {1, 2, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(overlay_capture_get_region_crc(0x30000, 8), crc32_compute(region, 8));
}

TEST_F(CaptureTest, SnapshotWindowsSplitAtPage16AndTheFloorAndGuardBytesStopAtTheEndOfRam)
{
    activate();
    g_overlay_region_floor = 0x98000;
    // Neighbouring executed pages join into one window, except at the two borders. 0xFFFC and
    // 0x10000 lie in adjoining pages but are split at page 16, as 0x97FFC and 0x98000 are at the
    // floor. 0x98000 and 0x99000 join, giving 2 * 4096 + 4 = 8196 bytes. The page at 0x1FF000 is
    // the last of the 2 MiB, so no word follows it and its guard is 0.
    for (const uint32_t off : {0xFFFCu, 0x10000u, 0x97FFCu, 0x98000u, 0x99000u, 0x150000u, 0x1FF000u})
        mark(g_dirty_ram_exec_pc_bitmap, off);
    mark(g_dirty_ram_dispatch_pc_bitmap, 0x140000);  // a page without executed words is left out
    ASSERT_NE(overlay_capture_write_json(), 0u);
    const std::string json = read_all(store_);
    EXPECT_EQ(entry_heads(json), (std::vector<EntryHead>{{"0x8000F000", 4100, 4},
                                                           {"0x80010000", 4100, 4},
                                                           {"0x80097000", 4100, 4},
                                                           {"0x80098000", 8196, 4},
                                                           {"0x80150000", 4100, 4},
                                                           {"0x801FF000", 4096, 0}}));
    EXPECT_EQ(json.substr(0, 4), "[\n  ");
    // The last entry must close without a comma, or the store would not be valid JSON.
    EXPECT_EQ(json.substr(json.size() - 7), "\n  }\n]\n");
}

TEST_F(CaptureTest, ADmaOverExecutedCodePreservesItAndClearsOnlyThatWindow)
{
    activate();
    mark(g_dirty_ram_exec_pc_bitmap, 0x60000);
    mark(g_dirty_ram_dispatch_pc_bitmap, 0x60000);
    // The segment bitmap is made of planes of one bit per word, so a page takes 4096 / 4 / 8 = 128
    // bytes in each. Skipping one plane reaches the marks for kseg0, which the entry must list as
    // 0x80060000.
    mark(g_dirty_ram_dispatch_seg_bitmap + PSX_RAM_PAGES * 128, 0x60000);
    mark(g_dirty_ram_exec_pc_bitmap, 0x80000);

    // Pages without executed words: nothing is written or cleared.
    overlay_capture_before_dma(0x80070000, 0x800);
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(store_));

    // The transfer covers 0x60800 to 0x60FFF and does not touch the marked word at 0x60000. The
    // page counts, not the word: all of it is preserved and all its marks are cleared.
    overlay_capture_before_dma(0x80060800, 0x800);
    overlay_capture_wait_pending();
    const std::string json = read_all(store_);
    EXPECT_EQ(entry_heads(json), (std::vector<EntryHead>{{"0x80060000", 4100, 4}})) << json;
    EXPECT_NE(json.find("\"kseg0\": [\"0x80060000\"]"), std::string::npos);
    EXPECT_FALSE(marked(g_dirty_ram_exec_pc_bitmap, 0x60000));
    EXPECT_FALSE(marked(g_dirty_ram_dispatch_pc_bitmap, 0x60000));
    EXPECT_FALSE(marked(g_dirty_ram_dispatch_seg_bitmap + PSX_RAM_PAGES * 128, 0x60000));
    // The mark at 0x80000 is outside the transfer, so that code is still to be captured later.
    EXPECT_TRUE(marked(g_dirty_ram_exec_pc_bitmap, 0x80000));
}

// The file name in the history is the hash of the content, so writing an unchanged state again
// adds neither a file nor an addendum line.
TEST_F(CaptureTest, HistoryIsContentAddressedAndTheAddendumHasOneLinePerNewSnapshot)
{
    overlay_capture_configure_history(1, nullptr, "SLPS 001.23");
    activate();
    mark(g_dirty_ram_exec_pc_bitmap, 0x120000);
    const uint64_t h1 = overlay_capture_write_json();
    ASSERT_NE(h1, 0u);
    EXPECT_EQ(overlay_capture_write_json(), h1);
    char name[64];
    // Sixteen uppercase digits with leading zeros, the form used in both the file name and the
    // fnv64 field.
    std::snprintf(name, sizeof name, "%016llX", (unsigned long long)h1);
    const fs::path first = history_dir() / (std::string(name) + ".json");
    EXPECT_EQ(read_all(first), read_all(store_));

    // Another file already holds the hash's name: the snapshot goes beside it with a suffix, once.
    std::ofstream(first, std::ios::binary | std::ios::trunc) << "other bytes";
    EXPECT_EQ(overlay_capture_write_json(), h1);
    EXPECT_EQ(overlay_capture_write_json(), h1);
    EXPECT_EQ(read_all(history_dir() / (std::string(name) + "-1.json")), read_all(store_));
    // The count stays at two because the second write found its own content under the "-1" name
    // and did not go on to another suffix.
    EXPECT_EQ(std::distance(fs::directory_iterator(history_dir()), fs::directory_iterator{}), 2);

    // An addendum left without its last newline gets one before the next line.
    const fs::path addendum = dir_ / "overlay_captures.addendum.jsonl";
    std::ofstream(addendum, std::ios::app) << "{\"cut\":";
    mark(g_dirty_ram_exec_pc_bitmap, 0x130000);
    const uint64_t h2 = overlay_capture_write_json();
    ASSERT_NE(h2, 0u);
    const std::string text = read_all(addendum);
    std::vector<std::string> lines;
    std::istringstream ls(text);
    for (std::string l; std::getline(ls, l);)
        lines.push_back(l);
    // The first snapshot, the cut text and the second snapshot. The four writes of the first state
    // gave one line, and the cut text was not joined to the next one.
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(text.back(), '\n');
    const std::regex line_re("\\{\"schema\":\"velmora overlay capture addendum v1\",\"game\":\"SLPS_001_23\","
                             "\"session\":\"\\d{8}T\\d{6}Z-p\\d+\",\"sequence\":(\\d),\"reason\":\"shutdown-or-manual\","
                             "\"fnv64\":\"([0-9A-F]{16})\",\"captures\":\\[\\{\"schema\":\"velmora overlay capture "
                             "v3\",\"load_addr\":\"0x80120000\",\"size\":4100,\"guard_bytes\":4,\"bytes_b64\":\"");
    // The prefix is matched on a cut (the regex engine recurses per character).
    auto head = [](const std::string& line) { return line.substr(0, line.find("bytes_b64") + 12); };
    std::smatch m;
    // The cut lines need names because the match results point into them and are read after the
    // match.
    const std::string l0 = head(lines[0]), l2 = head(lines[2]);
    ASSERT_TRUE(std::regex_match(l0, m, line_re)) << l0;
    const std::string tail = "\"function_entry_pcs\":[],\"seeds\":[]}]}";
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << "no blanks outside strings";
    EXPECT_EQ(m[1], "1");
    EXPECT_EQ(m[2], name);
    EXPECT_EQ(lines[1], "{\"cut\":");
    ASSERT_TRUE(std::regex_match(l2, m, line_re)) << l2;
    EXPECT_EQ(m[1], "2");
}

TEST_F(CaptureTest, APersistDirectoryKeepsImmutableCopiesNamedInVersion2Lines)
{
    const fs::path persist = dir_ / "keep";
    fs::create_directories(persist);
    // Without a game name the copies and the addendum use UNKNOWN.
    overlay_capture_configure_history(1, persist.c_str(), nullptr);
    activate();
    mark(g_dirty_ram_exec_pc_bitmap, 0x120000);
    const uint64_t h = overlay_capture_write_json();
    ASSERT_NE(h, 0u);
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(persist))
        copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    char suffix[32];
    // The middle of the name is the snapshot's sequence number, here the first, followed by the
    // same hash that the write returned.
    std::snprintf(suffix, sizeof suffix, "_0001_%016llX.json", (unsigned long long)h);
    const std::string copy_name = copies[0].filename().string();
    EXPECT_EQ(copy_name.rfind("UNKNOWN_", 0), 0u) << copy_name;
    EXPECT_NE(copy_name.find(suffix), std::string::npos) << copy_name;
    EXPECT_EQ(read_all(copies[0]), read_all(store_));
    const std::string line = read_all(dir_ / "overlay_captures.addendum.jsonl");
    EXPECT_NE(line.find("{\"schema\":\"velmora overlay capture addendum v2\",\"game\":\"UNKNOWN\""), std::string::npos);
    // The line must name the copy in the persist directory, not the store, since the next snapshot
    // replaces the store.
    EXPECT_NE(line.find(",\"snapshot\":\"" + copies[0].string() + "\"}\n"), std::string::npos) << line;
}

TEST_F(CaptureTest, AStorePathOf768BytesIsRefusedAndTheOldPathStays)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "velmora: overlay capture path is too long (768 bytes)\n");
    activate();
    mark(g_dirty_ram_exec_pc_bitmap, 0x120000);
    // The write still goes to the path set in SetUp, which shows that the refused path changed
    // nothing.
    EXPECT_NE(overlay_capture_write_json(), 0u);
    EXPECT_TRUE(fs::exists(store_));
}

TEST_F(CaptureTest, AnUnwritableStoreFolderCommitsNothing)
{
    // Setting a path does not look for its folder. The failure comes with the write, which returns
    // 0 and does not create the folder.
    ASSERT_EQ(overlay_capture_set_path((dir_ / "missing" / "overlay_captures.json").c_str()), 1);
    activate();
    mark(g_dirty_ram_exec_pc_bitmap, 0x120000);
    EXPECT_EQ(overlay_capture_write_json(), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Autocapture over a compiler that refuses every request (none is built in): a busy interpreter gets
// a full snapshot written on the writer thread, its marks cleared, and the request retried on the
// back-off timeline.
TEST_F(CaptureTest, AutocaptureWritesASnapshotAndRetriesTheRefusedRequest)
{
    // Order matters in this test: a tick samples activity, a later one starts the writer, and the
    // tick after the writer has finished joins it and sends the request.
    activate();
    overlay_autocapture_set_enabled(1);
    mark(g_dirty_ram_exec_pc_bitmap, 0x120000);
    const uint64_t frame0 = 5000;
    s_frame_count = frame0;
    g_dirty_window_dispatches += 10;
    overlay_autocapture_tick();  // first sample: too little activity
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_TRUE(marked(g_dirty_ram_exec_pc_bitmap, 0x120000));
    // One frame after a sample is too soon for another one, whatever the activity.
    s_frame_count = frame0 + 1;
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");

    g_dirty_window_dispatches += 500;
    s_frame_count = frame0 + 120;
    overlay_autocapture_tick();
    EXPECT_FALSE(marked(g_dirty_ram_exec_pc_bitmap, 0x120000)) << "the snapshot took the marks";
    // State 2 means that the writer has finished but has not been joined, and 0 that it is idle.
    // The start value 1 only gets the loop going. The job stays set until the join.
    int state = 1, job = 0;
    for (int i = 0; i < 2000 && state != 2; ++i) {
        overlay_autocapture_get_gates(nullptr, &state, &job, nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(state, 2);
    EXPECT_EQ(job, 1);
    EXPECT_EQ(entry_heads(read_all(store_)), (std::vector<EntryHead>{{"0x80120000", 4100, 4}}));

    // This tick joins the writer and makes the first request, still at frame0 + 120. The refusal
    // leaves the request pending, and the back-off counts from this frame.
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    int pending = 0;
    uint32_t attempts = 0;
    overlay_autocapture_get_gates(nullptr, &state, &job, nullptr, &pending, &attempts);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(job, 0);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(attempts, 1u);

    // Retries at +6, then +12 frames after each refusal.
    struct Step {
        uint64_t frame;
        uint32_t attempts;
    };
    // The first refusal was at +120, so the second attempt is due at +126 and the third at 126 +
    // 12 = +138. The frames +125 and +137 are one too early and must leave the count unchanged.
    for (const Step& s : {Step{frame0 + 125, 1}, Step{frame0 + 126, 2}, Step{frame0 + 137, 2}, Step{frame0 + 138, 3}}) {
        s_frame_count = s.frame;
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
        overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &attempts);
        EXPECT_EQ(attempts, s.attempts) << "frame " << s.frame;
    }
    // Starts at a value that cannot pass, so the call has to write it. A refused request is not
    // counted as a trigger.
    uint32_t triggers = 9;
    overlay_autocapture_get_status(&triggers, nullptr, nullptr);
    EXPECT_EQ(triggers, 0u);
}

// A snapshot taken first but written last (its first write failed and was retried) goes into the
// history but never replaces the store a newer snapshot already wrote.
TEST_F(CaptureTest, AnOlderSnapshotNeverReplacesANewerStore)
{
    // The folder is left out on purpose, so the first write of the snapshot fails and the snapshot
    // has to be kept for a retry.
    const fs::path later = dir_ / "later", store = later / "overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    activate();
    overlay_autocapture_set_enabled(1);
    mark(g_dirty_ram_exec_pc_bitmap, 0x120000);
    const uint64_t frame0 = 9000;
    s_frame_count = frame0;
    overlay_autocapture_tick();  // first sample
    g_dirty_window_dispatches += 500;
    s_frame_count = frame0 + 120;
    overlay_autocapture_tick();  // the snapshot of 0x120000, written while its folder is missing
    // Waits for the writer thread and returns its last state. The caller asserts on it, so a
    // writer that never finishes fails the test instead of hanging it.
    auto wait_writer = [] {
        int state = 1;
        for (int i = 0; i < 5000 && state != 2; ++i) {
            overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return state;
    };
    ASSERT_EQ(wait_writer(), 2);
    overlay_autocapture_tick();
    int job = 0;
    uint32_t retries = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, &retries, nullptr, nullptr);
    // The job is still held after the join, with one retry counted: the failed write did not lose
    // the snapshot.
    ASSERT_EQ(job, 1);
    ASSERT_EQ(retries, 1u);
    EXPECT_FALSE(fs::exists(store));

    fs::create_directories(later);
    // The automatic snapshot already took the mark at 0x120000, so the store written here holds
    // only the new page. That makes the two snapshots easy to tell apart.
    mark(g_dirty_ram_exec_pc_bitmap, 0x150000);
    ASSERT_NE(overlay_capture_write_json(), 0u);
    const std::string newer = read_all(store);
    ASSERT_EQ(entry_heads(newer), (std::vector<EntryHead>{{"0x80150000", 4100, 4}}));

    // The retry is due six frames after the failed write was joined. By now its folder exists, so
    // the write itself can succeed.
    s_frame_count = frame0 + 120 + 6;
    overlay_autocapture_tick();  // the retry of the older snapshot
    ASSERT_EQ(wait_writer(), 2);
    overlay_autocapture_tick();
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(job, 0) << "the retry was written";
    // Success of the retry must not change the store: it still holds 0x80150000, and the older
    // page is found only in the history.
    EXPECT_EQ(read_all(store), newer);
    size_t history_files = 0;
    bool older_kept = false;
    for (const auto& e : fs::directory_iterator(fs::path(store.string() + ".d"))) {
        ++history_files;
        older_kept = older_kept || entry_heads(read_all(e.path())) == std::vector<EntryHead>{{"0x80120000", 4100, 4}};
    }
    EXPECT_EQ(history_files, 2u);
    EXPECT_TRUE(older_kept);
}

}  // namespace
