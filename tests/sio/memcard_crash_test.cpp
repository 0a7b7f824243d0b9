// A process that saves to the card through the port is killed at arbitrary moments: every sector
// it was told 'G' for is in the file, the file is always a whole card, and the sector in flight is
// either all old or all new.
#include "memcard_files.h"
#include "sio_harness.h"

#include <csignal>
#include <random>

#include <sys/wait.h>

namespace velmora::test {
namespace {

constexpr uint16_t kFirstSector = 64;
constexpr uint32_t kSectorsPerRun = 200;

Bytes sector_data(uint32_t k)
{
    Bytes d(128);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = uint8_t(k * 31 + i);
    return d;
}

Bytes write_cmd(uint16_t sector, const Bytes& data)
{
    Bytes tx = {0x81, 'W', 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
    tx.reserve(138);
    uint8_t chk = uint8_t((sector >> 8) ^ sector);
    for (uint8_t b : data)
        chk ^= b;
    tx.insert(tx.end(), data.begin(), data.end());
    tx.push_back(chk);
    tx.insert(tx.end(), {0, 0, 0});
    return tx;
}

// The saving process: each sector written through the port, its index reported once 'G' came back.
[[noreturn]] void save_until_killed(const std::filesystem::path& dir, int report_fd)
{
    g_sio.reset();
    memcard_init(dir.c_str());
    for (uint32_t k = 0; k < kSectorsPerRun; ++k) {
        const std::vector<PadByte> got = exchange(0, write_cmd(uint16_t(kFirstSector + k), sector_data(k)));
        if (got.back().rx != 'G')
            ::_exit(2);
        if (::write(report_fd, &k, sizeof k) != ssize_t(sizeof k))
            ::_exit(3);
    }
    ::_exit(0);
}

using MemcardCrashTest = CardFolder;

TEST_F(MemcardCrashTest, KilledSaveKeepsEveryAcknowledgedSector)
{
    const Bytes formatted = formatted_image();
    std::mt19937 rng(1234);
    for (int round = 0; round < 8; ++round) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            save_until_killed(dir_, fds[1]);
        }
        ::close(fds[1]);
        // Kill after a few acknowledged sectors, at a random point of the next one.
        const uint32_t wait_for = 2 + rng() % 10;
        uint32_t k = 0, reports = 0;
        int64_t last = -1;
        while (reports < wait_for && ::read(fds[0], &k, sizeof k) == ssize_t(sizeof k)) {
            last = k;
            ++reports;
        }
        ::usleep(rng() % 3000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        while (::read(fds[0], &k, sizeof k) == ssize_t(sizeof k))
            last = k;
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << round;
        ASSERT_GE(last, int64_t(wait_for) - 1) << round;

        const Bytes f = read_file(card(1));
        ASSERT_EQ(f.size(), MEMCARD_SIZE) << round;
        for (uint32_t s = 0; s < MEMCARD_SECTORS; ++s) {
            const int64_t j = int64_t(s) - kFirstSector;
            const Bytes got = sector_of(f, s);
            if (j >= 0 && j <= last) {
                EXPECT_EQ(got, sector_data(uint32_t(j))) << "round " << round << " sector " << s;
            } else if (j == last + 1) {
                EXPECT_TRUE(got == sector_data(uint32_t(j)) || got == sector_of(formatted, s)) << round;
            } else {
                EXPECT_EQ(got, sector_of(formatted, s)) << "round " << round << " sector " << s;
            }
        }
        // The card loads as it was left.
        memcard_init(dir_.c_str());
        EXPECT_EQ(memcard_is_present(0), 1) << round;
    }
}

}  // namespace
}  // namespace velmora::test
