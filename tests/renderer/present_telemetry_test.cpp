// The presentation rings: sequence boundaries, first records, freezing, the JSON writers' buffer
// rules and the picture ring's thumbnails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx/present_telemetry.h"

namespace {

// Runs body in a fresh process (the rings are process-wide and never cleared); it passes when the
// body returns true.
template <typename F>
void in_fresh_process(F body)
{
    // The threadsafe style starts the test program anew for the child instead of only forking it,
    // so the body begins with rings that earlier tests have not filled. A plain fork would copy
    // the parent's memory, records included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in the child, so its verdict has to travel back as the exit code: true becomes
    // 0 and true is the only pass. This is why the bodies below return a bool instead of using
    // EXPECT macros.
    EXPECT_EXIT(std::exit(body() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// The number after "key": inside the object named metric.
double json_number(const std::string& json, const std::string& metric, const std::string& key)
{
    // The match includes the opening brace, so a metric name that appears as a plain value is
    // passed over. The key is then searched from there to the end of the text, which means it must
    // exist inside the metric for the answer to belong to it.
    const size_t m = json.find("\"" + metric + "\":{");
    if (m == std::string::npos)
        return -1e300;
    const size_t k = json.find("\"" + key + "\":", m);
    // The 3 covers the two quotes and the colon: for the key n, four characters are skipped and
    // atof reads up to the next comma or brace. A missing key gives -1e300, which cannot equal an
    // expected count or time.
    return k == std::string::npos ? -1e300 : std::atof(json.c_str() + k + key.size() + 3);
}

// Overfills each ring by ten and probes both ends of the range that is still readable. The rings
// may already hold records of other tests in this process, so the limits are worked out from the
// totals and not from the loop counts.
TEST(PresentTelemetry, SequenceRingsHoldExactlyTheirCapacity)
{
    for (int i = 0; i < PRESENT_RING_SIZE + 10; ++i)
        present_ring_commit(uint8_t(i & 3), 320, 240, 320);
    // Kinds stay within 1 to 9, the ones that have names, and the second argument carries the loop
    // index so that the newest event can be recognised at the end.
    for (int i = 0; i < GPU_TIMELINE_SIZE + 10; ++i)
        gpu_timeline_note(uint8_t(1 + i % 9), uint32_t(i), 0);
    // The read flag alternates because a note equal to the previous state adds no record. With a
    // constant flag the total would stay far below the capacity and the boundary checks could not
    // run.
    for (int i = 0; i < LOAD_TRANSITION_RING_SIZE + 10; ++i)
        load_transition_note(i & 1, 0, 0, i);

    struct Ring {
        const char* name;
        uint64_t total;
        uint64_t capacity;
        // The lambdas below capture nothing, so they convert to this plain function pointer and
        // one loop can check three rings with different record types.
        int (*get)(uint64_t);
    };
    const Ring rings[] = {
        {"present", present_ring_total(), PRESENT_RING_SIZE,
         [](uint64_t s) {
             PresentRingRecord r;
             return present_ring_get(s, &r);
         }},
        {"timeline", gpu_timeline_total(), GPU_TIMELINE_SIZE,
         [](uint64_t s) {
             GpuTimelineEvent e;
             return gpu_timeline_get(s, &e);
         }},
        {"load", load_transition_total(), LOAD_TRANSITION_RING_SIZE,
         [](uint64_t s) {
             LoadTransitionRecord r;
             return load_transition_get(s, &r);
         }},
    };
    for (const Ring& r : rings) {
        SCOPED_TRACE(r.name);
        ASSERT_GT(r.total, r.capacity);
        // Sequences count from 0, so the total is the number of the next record, not yet written.
        // Readable are total - capacity up to total - 1; the checks take both ends and the
        // neighbour just outside each.
        EXPECT_EQ(r.get(r.total), 0);
        EXPECT_EQ(r.get(r.total - 1), 1);
        EXPECT_EQ(r.get(r.total - r.capacity), 1);
        EXPECT_EQ(r.get(r.total - r.capacity - 1), 0);
        // The largest 64-bit value is tried because a range check that adds to the sequence would
        // wrap round to a small number and accept it.
        EXPECT_EQ(r.get(~0ull), 0);
    }

    PresentRingRecord p{};
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &p), 1);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.rows, 240);
    GpuTimelineEvent e{};
    ASSERT_EQ(gpu_timeline_get(gpu_timeline_total() - 1, &e), 1);
    // The loop's last index is GPU_TIMELINE_SIZE + 9, so this shows that the newest sequence
    // really returns the newest event.
    EXPECT_EQ(e.a, uint32_t(GPU_TIMELINE_SIZE + 9));
}

TEST(PresentTelemetry, PresentRecordCanBeAmendedInItsFrame)
{
    // The returned pointer leads into the ring itself: fields set through it after the commit are
    // seen by the later get, which fills a separate record.
    PresentRingRecord* r = present_ring_commit(2, 368, 240, 400);
    r->kind = 3;
    r->flags = 1;
    r->present_w = 368;
    PresentRingRecord got{};
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &got), 1);
    EXPECT_EQ(got.kind, 3);
    EXPECT_EQ(got.flags, 1);
    EXPECT_EQ(got.present_w, 368);
}

TEST(PresentTelemetry, FirstLoadNoteRecordsAndRepeatsDoNot)
{
    // Five notes make three records. The first is kept although all its values are zero, the
    // second and fourth differ from their predecessors only in the run length, and the third and
    // fifth change read and load.
    in_fresh_process([] {
        load_transition_note(0, 0, 0, 0);
        load_transition_note(0, 0, 0, 5);
        load_transition_note(7, 0, 0, 6);  // read counts as 1
        load_transition_note(1, 0, 0, 7);
        load_transition_note(1, 1, 0, 70000);
        LoadTransitionRecord r{};
        // The run length saturates in its 16-bit field: 70000 is stored as 65535, where a plain
        // cut would leave 4464.
        return load_transition_total() == 3 && load_transition_get(2, &r) && r.read == 1 && r.load == 1 &&
               r.load_run == 0xFFFF;
    });
}

TEST(PresentTelemetry, FrozenTimelineTakesNothing)
{
    gpu_timeline_note(1, 0, 0);
    // The ring is shared with other tests in this process, so the checks compare against this
    // total instead of a fixed number.
    const uint64_t before = gpu_timeline_total();
    gpu_timeline_set_frozen(1);
    for (int i = 0; i < 100; ++i)
        gpu_timeline_note(9, 1, 2);
    EXPECT_EQ(gpu_timeline_total(), before);
    // The frozen state belongs to the process. Left on, it would make the notes of tests that run
    // later in it vanish.
    gpu_timeline_set_frozen(0);
    gpu_timeline_note(6, 3, 0);
    EXPECT_EQ(gpu_timeline_total(), before + 1);
}

TEST(PresentTelemetry, TimelineKindNames)
{
    const std::pair<int, const char*> cases[] = {{1, "vblank"},   {2, "disp_start"},   {3, "draw_area"},
                                                 {4, "ll_start"}, {5, "ll_end"},       {6, "present"},
                                                 {7, "present_skip"}, {8, "disp_capture"}, {9, "fill"},
                                                 {0, "?"},        {10, "?"},           {-1, "?"}};
    for (const auto& [kind, name] : cases)
        EXPECT_STREQ(gpu_timeline_kind_name(kind), name) << kind;
}

TEST(PresentTelemetry, StackProfileKeepsEveryStrideAndClosesInAnyBuffer)
{
    in_fresh_process([] {
        // The depth is the second argument minus the third. Frame 127 is no multiple of the stride
        // of 128, so it enters no sample; 128 and 256 do, with 8192 and 2048 bytes shown as 8 and
        // 2 kb. The last call alone sets "now", so frame 257 shows there with 0 while the maximum
        // stays 8.
        host_stack_sample_at(127, 0x10000, 0x10000 - 4096);
        host_stack_sample_at(128, 0x10000, 0x10000 - 8192);
        host_stack_sample_at(256, 0x10000, 0x10000 - 2048);
        host_stack_sample_at(257, 0x10000, 0x10000 + 64);  // above the base: 0
        char big[512];
        const int n = stack_profile_json(big, sizeof big);
        const std::string want =
            "{\"now\":{\"f\":257,\"kb\":0},\"max_kb\":8,\"stride\":128,\"count\":2,\"samples\":[{\"f\":128,\"kb\":8},"
            "{\"f\":256,\"kb\":2}]}";
        if (big != want || n != int(want.size()))
            return false;
        // A buffer of under 48 characters more than the header: no samples, still closed.
        const std::string header = want.substr(0, want.find('[') + 1);
        // The vector is eight bytes longer than the size passed on. Those bytes keep their '#', so
        // a write past the limit can be seen below.
        std::vector<char> small(header.size() + 47 + 8, '#');
        const int m = stack_profile_json(small.data(), int(header.size() + 47));
        if (std::string(small.data()) != header + "]}" || m != int(header.size() + 2))
            return false;
        if (small[header.size() + 47] != '#')
            return false;
        // Too small for the header: cut and terminated, the full length returned, nothing past size.
        char tiny[17];
        std::memset(tiny, '#', sizeof tiny);
        const int t = stack_profile_json(tiny, 16);
        // A null buffer of size 0 works as a length query. The length is that of the text without
        // samples, since none fits, and so it is smaller than what the big buffer received.
        return t == int(header.size() + 2) && std::strlen(tiny) == 15 && tiny[16] == '#' &&
               stack_profile_json(nullptr, 0) == t;
    });
}

TEST(PresentTelemetry, LatencyMarksNeedAFrameAndAKnownStage)
{
    in_fresh_process([] {
        // This must come before the first frame_begin of the process: a mark has no record to go
        // into yet and returns 0.
        if (latency_ring_mark(1) != 0)
            return false;
        char buf[1024];
        latency_ring_summary_json(buf, sizeof buf, 0);
        if (!std::strstr(buf, "\"frames\":0,"))
            return false;
        latency_ring_frame_begin();
        // Stages run from 1 to 3; the values on either side are refused and leave the open frame
        // without any interval, as the two counts of 0 confirm.
        const bool refused = latency_ring_mark(0) == 0 && latency_ring_mark(4) == 0;
        latency_ring_summary_json(buf, sizeof buf, 0);
        const std::string s = buf;
        return refused && json_number(s, "input_to_swap", "n") == 0 && json_number(s, "input_to_paced", "n") == 0;
    });
}

TEST(PresentTelemetry, SummaryOverOneRecord)
{
    in_fresh_process([] {
        latency_ring_set_backend("software-presenter-long-name");
        latency_ring_set_present_mode(0);
        latency_ring_frame_begin();
        latency_ring_mark(1);
        latency_ring_mark(2);
        latency_ring_mark(3);
        char buf[2048];
        const int n = latency_ring_summary_json(buf, sizeof buf, 0);
        const std::string s = buf;
        // The backend name is cut to 15 characters, which turns the long name into
        // "software-presen". Only the start of the text is compared, because the measured times
        // differ from run to run.
        if (n != int(s.size()) || s.rfind("{\"backend\":\"software-presen\",\"present_mode\":0,\"frames\":1,", 0) != 0)
            return false;
        // A period needs two frame starts. With one frame the metric is still written, with zeros,
        // and is not left out.
        if (json_number(s, "frame_period", "n") != 0 || json_number(s, "frame_period", "p50_us") != 0)
            return false;
        for (const char* m : {"input_to_swap", "swap_block", "input_to_paced"}) {
            // With a single sample the percentiles, the extremes and the mean must all be that
            // sample. The test for v < 0 also catches a metric that is missing, since json_number
            // then gives -1e300.
            const double v = json_number(s, m, "p50_us");
            if (json_number(s, m, "n") != 1 || json_number(s, m, "p95_us") != v || json_number(s, m, "min_us") != v ||
                json_number(s, m, "max_us") != v || json_number(s, m, "mean_us") != v || v < 0)
                return false;
        }
        return s.back() == '}';
    });
}

TEST(PresentTelemetry, SummaryCountsFramePeriodsAndSortsTheWindow)
{
    for (int i = 0; i < 300; ++i) {
        latency_ring_frame_begin();
        // Stage 1 is left unmarked, yet input_to_swap counts every frame in the window below, so
        // that interval does not depend on it.
        latency_ring_mark(2);
        latency_ring_mark(3);
    }
    char buf[2048];
    latency_ring_summary_json(buf, sizeof buf, 100);
    const std::string s = buf;
    // A hundred periods need 101 frame starts, so the first one reaches back to a frame before the
    // window. That works because 300 frames were made.
    EXPECT_EQ(json_number(s, "frame_period", "n"), 100);
    EXPECT_EQ(json_number(s, "input_to_swap", "n"), 100);
    EXPECT_LE(json_number(s, "swap_block", "min_us"), json_number(s, "swap_block", "p50_us"));
    EXPECT_LE(json_number(s, "swap_block", "p50_us"), json_number(s, "swap_block", "p95_us"));
    EXPECT_LE(json_number(s, "swap_block", "p95_us"), json_number(s, "swap_block", "max_us"));
    // A short buffer gets a cut, terminated text and the length the whole would take.
    char small[40];
    const int n = latency_ring_summary_json(small, sizeof small, 100);
    // No frame is added between the two calls, so both describe the same window and the lengths
    // can be compared exactly.
    EXPECT_EQ(n, int(s.size()));
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

TEST(PresentTelemetry, DumpIsRelativeToTheFirstRecordAndKeepsRoomToClose)
{
    for (int i = 0; i < 10; ++i) {
        latency_ring_frame_begin();
        latency_ring_mark(1);
    }
    char buf[4096];
    latency_ring_dump_json(buf, sizeof buf, 3);
    const std::string s = buf;
    EXPECT_EQ(s.front(), '[');
    EXPECT_EQ(s.back(), ']');
    // The first record listed is the zero point of the times, so its input reads 0.0. A stage that
    // was not marked reads -1.0, which keeps it apart from a time of zero.
    EXPECT_NE(s.find("\"input\":0.0,"), std::string::npos);
    EXPECT_NE(s.find("\"swap_begin\":-1.0"), std::string::npos);
    size_t records = 0;
    for (size_t p = s.find("{\"f\":"); p != std::string::npos; p = s.find("{\"f\":", p + 1))
        ++records;
    EXPECT_EQ(records, 3u);
    // Fewer than 128 characters of room stop the list, so the text closes uncut.
    char small[200];
    const int n = latency_ring_dump_json(small, sizeof small, 10);
    const std::string t = small;
    // Unlike the summary, the dump returns the length actually written here: it leaves out whole
    // records instead of cutting the text.
    EXPECT_EQ(n, int(t.size()));
    EXPECT_EQ(t.back(), ']');
    size_t kept = 0;
    for (size_t p = t.find("{\"f\":"); p != std::string::npos; p = t.find("{\"f\":", p + 1))
        ++kept;
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 10u);
}

TEST(PresentTelemetry, ThumbnailWidths)
{
    // The width keeps the proportions at 120 rows: 368 * 120 / 240 = 184. Results are held between
    // 1 and 720, so 1x480 gives 1 instead of 0 and 8000x100 gives 720 instead of 9600; a zero side
    // gives 0.
    const struct {
        unsigned w, h;
        int want;
    } cases[] = {{640, 480, 160}, {1, 480, 1}, {8000, 100, 720}, {320, 240, 160}, {0, 480, 0}, {640, 0, 0},
                 {368, 240, 184}};
    for (const auto& c : cases)
        EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(PresentTelemetry, PicturesAreAveragedIntoThumbnailsAndFoundBySequence)
{
    in_fresh_process([] {
        // 4x2 ARGB: left half red, right half blue; the thumbnail is 240 wide.
        const uint32_t argb[8] = {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF,
                                  0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF};
        if (!present_image_ring_accepting())
            return false;
        present_image_ring_push_argb(42, argb, 4, 2, 4);
        present_image_ring_set_frozen(1);
        // This push falls into the frozen time and must leave no trace: the count stays 1 and the
        // lookup of frame 43 at the end fails.
        present_image_ring_push_argb(43, argb, 4, 2, 4);
        const bool frozen_refused = !present_image_ring_accepting();
        present_image_ring_set_frozen(0);
        uint32_t lo = 0, hi = 0, count = 0;
        present_image_ring_span(&lo, &hi, &count);
        int32_t min_seq = -1;
        uint32_t max_seq = 0;
        present_image_ring_sequence_span(&min_seq, &max_seq);
        uint8_t* rgb = nullptr;
        int32_t w = 0, h = 0, frame = 0;
        // Picture sequences start at 1, unlike those of the record rings, and are separate from
        // the frame number 42, which comes back through the last argument.
        if (!present_image_ring_get_sequence_rgb(1, &rgb, &w, &h, &frame))
            return false;
        // Full red and blue come back as 0xF8 because five bits of each are kept. The offsets pick
        // the first and last pixel of the top row and the first pixel of the bottom row.
        const bool ok = frozen_refused && count == 1 && lo == 42 && hi == 42 && min_seq == 1 && max_seq == 1 &&
                        w == 240 && h == 120 && frame == 42 && rgb[0] == 0xF8 && rgb[1] == 0 && rgb[2] == 0 &&
                        rgb[(239) * 3 + 2] == 0xF8 && rgb[(239) * 3] == 0 && rgb[(119 * 240) * 3] == 0xF8;
        // The picture is handed over in a malloc buffer that the caller must free. A failed lookup
        // leaves the pointer as it was, so there is nothing to free for frame 43.
        std::free(rgb);
        uint8_t* none = nullptr;
        return ok && present_image_ring_get_rgb(43, &none, &w, &h) == 0 && none == nullptr;
    });
}

TEST(PresentTelemetry, RgbaPicturesAreTakenBottomUpWhenAsked)
{
    in_fresh_process([] {
        std::vector<uint8_t> rgba(size_t(2) * 4 * PRESENT_IMAGE_ROWS, 0);
        for (int x = 0; x < 2; ++x) {
            rgba[size_t(x) * 4 + 1] = 0xFF;                                 // top row green
            rgba[size_t(PRESENT_IMAGE_ROWS - 1) * 8 + size_t(x) * 4] = 0xFF;  // bottom row red
        }
        // The 8 is the row length in bytes, two pixels of four. The final 1 asks for the flip, so
        // the red bottom row must come out on top and the green one at the bottom.
        present_image_ring_push(7, rgba.data(), 2, 8, 1);
        present_image_ring_push(8, rgba.data(), 0, 8, 0);    // refused: no width
        present_image_ring_push(9, rgba.data(), 721, 8, 0);  // refused: too wide
        uint8_t* rgb = nullptr;
        int32_t w = 0, h = 0;
        if (!present_image_ring_get_rgb(7, &rgb, &w, &h))
            return false;
        // Green reads 0xFC and red 0xF8, as green keeps six bits and red five.
        const bool ok = w == 2 && h == 120 && rgb[0] == 0xF8 && rgb[1] == 0 && rgb[(119 * 2) * 3 + 1] == 0xFC;
        std::free(rgb);
        uint32_t count = 0;
        // The span takes null for values that are not wanted. A count of 1 shows that neither
        // refused push was stored.
        present_image_ring_span(nullptr, nullptr, &count);
        return ok && count == 1;
    });
}

}  // namespace
