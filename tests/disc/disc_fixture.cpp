/*
 * Makes the input files the disc tests read: temporary folders, raw and cooked track images, and
 * ISO9660 images built by running xorriso. The write helpers are the base for the rest, and raw
 * images are built one sector at a time by raw_sector, whatever fills the user data. Failures are
 * reported through GoogleTest, except for a folder that cannot be made, which throws.
 */
#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace velmora::test {

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in place, so it needs a writable string, and tmpl holds
    // the final name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "velmora-disc-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_bytes(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // ASSERT_TRUE only returns from this function; the calling test is marked failed but goes on.
    ASSERT_TRUE(out.good()) << path;
}

void write_text(const fs::path& path, const std::string& text)
{
    write_bytes(path, Bytes(text.begin(), text.end()));
}

namespace {

uint8_t bcd(uint32_t v)
{
    return uint8_t(((v / 10 % 10) << 4) | (v % 10));
}

}  // namespace

Bytes raw_sector(uint32_t lba, const uint8_t* user)
{
    Bytes s(2352, 0);
    for (int i = 1; i <= 10; ++i)
        s[size_t(i)] = 0xFF;
    // Disc addresses count from two seconds before LBA 0: LBA 0 gives 150, stored as 00 02 00, and
    // LBA 16 gives 166, stored as 00 02 16.
    const uint32_t abs = lba + 150;
    s[12] = bcd(abs / 4500);
    s[13] = bcd(abs / 75 % 60);
    s[14] = bcd(abs % 75);
    s[15] = 2;
    s[18] = s[22] = 0x08;  // submode: data
    std::memcpy(s.data() + 24, user, 2048);
    return s;
}

Bytes wrap_raw(const Bytes& cooked)
{
    Bytes out;
    out.reserve(cooked.size() / 2048 * 2352);
    // A tail shorter than 2048 bytes is dropped.
    for (size_t i = 0; i + 2048 <= cooked.size(); i += 2048) {
        const Bytes s = raw_sector(uint32_t(i / 2048), cooked.data() + i);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

namespace {

void stamp(uint8_t* user, uint8_t file_id, uint32_t sector)
{
    // File 3, sector 18 fills with 0x32 and starts 3, 18, 0, 0. The fill repeats every 16 sectors,
    // so the number in bytes 1 to 3 is what tells sectors 2 and 18 apart.
    std::memset(user, (file_id << 4) | (sector & 15), 2048);
    user[0] = file_id;
    user[1] = uint8_t(sector);
    user[2] = uint8_t(sector >> 8);
    user[3] = uint8_t(sector >> 16);
}

}  // namespace

Bytes stamped_file(uint8_t file_id, uint32_t sectors, bool raw)
{
    Bytes out;
    uint8_t user[2048];
    for (uint32_t i = 0; i < sectors; ++i) {
        stamp(user, file_id, i);
        if (raw) {
            const Bytes s = raw_sector(i, user);
            out.insert(out.end(), s.begin(), s.end());
        } else {
            out.insert(out.end(), user, user + 2048);
        }
    }
    return out;
}

bool has_stamp(const uint8_t* data, uint8_t file_id, uint32_t sector)
{
    uint8_t want[2048];
    stamp(want, file_id, sector);
    return std::memcmp(data, want, sizeof(want)) == 0;
}

uint16_t crc16_xmodem(const uint8_t* p, size_t n)
{
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            // c is wider than 16 bits and collects the bits shifted out; only bit 15 is tested and
            // the final cast cuts the rest. Entry 1 ends as 0x1021.
            uint32_t c = i << 8;
            for (int k = 0; k < 8; ++k)
                c = (c << 1) ^ ((c & 0x8000) ? 0x1021 : 0);
            t[i] = uint16_t(c);
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

Bytes make_iso(const std::map<std::string, std::string>& files, const std::string& volume_id)
{
    TempDir work;
    const fs::path root = work / "root";
    fs::create_directories(root);
    for (const auto& [name, content] : files)
        write_text(root / name, content);
    const std::string out = (work / "disc.iso").string();

    std::vector<std::string> args = {"xorriso", "-as", "mkisofs", "-quiet", "-V", volume_id, "-o", out, root.string()};
    // argv points into the strings of args, so args must not change until the spawn is done.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so 0 means that the child was started.
    const int rc = posix_spawnp(&pid, "xorriso", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot run xorriso (is it installed? scripts/setup.sh installs it)";
        return {};
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "xorriso failed";
        return {};
    }
    // The image is copied into memory before work is destroyed and its folder removed.
    std::ifstream in(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace velmora::test
