// A guest program hands a Shift-JIS string to a print-like function: with a table entry the
// function reads the translated full-width copy, and capture lists the string.
#include "core_session.h"
#include "psx/memory.h"
#include "psx/scheduler.h"
#include "psx/text_xlate.h"
#include "temp_dir.h"

#include "config/ps1_exe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

CPUState s_guest_ctx;

const Bytes kSource = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD};

Bytes guest_bytes(uint32_t addr, size_t n)
{
    const uint8_t* ram = memory_get_ram_ptr();
    return Bytes(ram + (addr & 0x1FFFFF), ram + (addr & 0x1FFFFF) + n);
}

// The NUL-terminated bytes the guest's function read, from the mailbox slot.
Bytes read_back(uint32_t addr)
{
    Bytes out;
    const uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 256 && ram[(addr & 0x1FFFFF) + i]; ++i)
        out.push_back(ram[(addr & 0x1FFFFF) + i]);
    return out;
}

std::string debug(const char* what)
{
    std::string out(1 << 16, '\0');
    const int n = text_xlate_debug_json(what, out.data(), int(out.size()));
    out.resize(size_t(std::min<int>(n, int(out.size()) - 1)));
    return out;
}

// Redirects so far (the counter lives as long as the process).
uint64_t hits()
{
    const std::string s = debug("stats");
    const size_t at = s.find("\"hits\":");
    return at == std::string::npos ? 0 : std::strtoull(s.c_str() + at + 7, nullptr, 10);
}

class XlateGuest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PSX_LANG");
        std::filesystem::create_directory(root.path / "translations");
    }
    void TearDown() override
    {
        setenv("PSX_XLATE_CAPTURE", "0", 1);
        TempDir none;
        testing::internal::CaptureStderr();
        text_xlate_init(none.path.c_str(), "en");
        testing::internal::GetCapturedStderr();
        unsetenv("PSX_XLATE_CAPTURE");
    }
    void load(const std::string& toml, bool capture)
    {
        std::ofstream(root.path / "translations" / "t.toml") << toml;
        setenv("PSX_XLATE_CAPTURE", capture ? "1" : "0", 1);
        testing::internal::CaptureStderr();
        text_xlate_init(root.path.c_str(), "en");
        testing::internal::GetCapturedStderr();
    }
    void run()
    {
        std::string error;
        const auto exe =
            Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/xlate_print.exe", error);
        ASSERT_TRUE(exe) << error;
        velmora::tools::core_session_reset(&ctx, {});
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
        testing::internal::CaptureStderr();
        velmora::tools::core_session_run(&ctx);
        testing::internal::GetCapturedStderr();
        psx_clear_return_to_lobby();
        std::memcpy(&source, memory_get_ram_ptr() + 0x100000, 4);
    }
    TempDir root;
    // The machine keeps the context it was reset with, so it outlives every test.
    CPUState& ctx = s_guest_ctx;
    uint32_t source = 0;
};

TEST_F(XlateGuest, FunctionReadsTheTranslatedCopy)
{
    load("[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hello!\"\n", true);
    const uint64_t hits_before = hits();
    run();
    EXPECT_EQ(read_back(0x80100010), (Bytes{0x82, 0x67, 0x82, 0x85, 0x82, 0x8C, 0x82, 0x8C, 0x82, 0x8F, 0x81, 0x49}));
    EXPECT_EQ(guest_bytes(source, kSource.size()), kSource);
    // The pointer into the middle has no entry of its own: it reads the game's bytes.
    EXPECT_EQ(read_back(0x80100110), Bytes(kSource.begin() + 2, kSource.end()));
    const std::string all = debug("all");
    EXPECT_NE(all.find("\"xl\":true,\"hex\":\"82b182f182c982bf82cd\""), std::string::npos) << all;
    EXPECT_EQ(hits() - hits_before, 1u) << debug("stats");
}

TEST_F(XlateGuest, CaptureListsUntranslatedStringsFromTheirStart)
{
    // A table that arms application without knowing this string.
    load("[[entry]]\nsrc_hex = \"8140814081408140\"\nen = \"x\"\n", true);
    run();
    EXPECT_EQ(read_back(0x80100010), kSource);
    const std::string todo = debug("todo");
    EXPECT_NE(todo.find("\"len\":10,"), std::string::npos) << todo;
    EXPECT_NE(todo.find("\"xl\":false,\"hex\":\"82b182f182c982bf82cd\""), std::string::npos) << todo;
    // The middle pointer's bytes are never captured.
    EXPECT_EQ(todo.find("\"hex\":\"82f182c982bf82cd\""), std::string::npos) << todo;
}

}  // namespace
