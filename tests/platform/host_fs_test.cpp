#include "psx/crash_file.h"
#include "psx/host_fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class HostFsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("velmora_fs_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

    fs::path dir_;
};

// Only regular files open: a FIFO would block the reader and a device node must not be touched.
TEST_F(HostFsTest, OpenRegularRefusesEverythingButRegularFiles)
{
    std::ofstream(dir_ / "file.bin") << "data";
    fs::create_symlink(dir_ / "file.bin", dir_ / "link.bin");
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    const std::pair<const char*, bool> cases[] = {
        {"file.bin", true}, {"link.bin", true}, {"folder", false}, {"pipe", false}, {"missing", false},
    };
    for (const auto& [name, regular] : cases) {
        const std::string path = (dir_ / name).string();
        EXPECT_EQ(host_fs_is_regular(path.c_str()), regular ? 1 : 0) << name;
        const int fd = host_fs_open_regular(path.c_str());
        EXPECT_EQ(fd >= 0, regular) << name;
        if (fd >= 0) {
            char buf[8] = {};
            EXPECT_EQ(::read(fd, buf, sizeof(buf)), 4) << name;
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << name;
            ::close(fd);
        }
    }
    EXPECT_EQ(host_fs_open_regular("/dev/null"), -1);
    EXPECT_EQ(host_fs_open_regular(nullptr), -1);
    EXPECT_EQ(host_fs_is_regular(nullptr), 0);
}

TEST_F(HostFsTest, PublishCreatesAndReplacesWithoutLeftovers)
{
    const fs::path target = dir_ / "settings.toml";
    ASSERT_EQ(host_fs_publish(target.c_str(), "first", 5, nullptr, 0), 1);
    EXPECT_EQ(slurp(target), "first");
    ASSERT_EQ(host_fs_publish(target.c_str(), "second version", 14, nullptr, 0), 1);
    EXPECT_EQ(slurp(target), "second version");
    ASSERT_EQ(host_fs_publish(target.c_str(), "", 0, nullptr, 0), 1);
    EXPECT_EQ(slurp(target), "");
    EXPECT_EQ(entries(), 1u);
}

// A failed publication reports why and leaves the old file and no temporary behind.
TEST_F(HostFsTest, FailureLeavesTargetAndNoTemporary)
{
    const fs::path target = dir_ / "card1.mcd";
    fs::create_directory(target);  // a folder cannot be replaced by a file
    fs::create_directory(target / "keep");
    char err[256] = {};
    EXPECT_EQ(host_fs_publish(target.c_str(), "data", 4, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("cannot replace"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(target / "keep"));
    EXPECT_EQ(entries(), 1u);

    const fs::path missing = dir_ / "no_such_folder" / "x.bin";
    EXPECT_EQ(host_fs_publish(missing.c_str(), "data", 4, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("cannot create"), std::string::npos) << err;
}

// A killed process can leave temporaries behind, and a later process may get the same id: their
// names are stepped over, and left alone.
TEST_F(HostFsTest, PublishStepsOverStaleTemporaries)
{
    const fs::path target = dir_ / "card1.mcd";
    char err[512] = {};
    // A create that fails names the temporary it tried, which gives the next serial number.
    const std::string missing = (dir_ / "none" / "card1.mcd").string();
    ASSERT_EQ(host_fs_publish(missing.c_str(), "x", 1, err, sizeof err), 0);
    const std::string tried = std::string(err).substr(std::string(err).find(".tmp-"));
    const std::string prefix = tried.substr(0, tried.rfind('-') + 1);
    const unsigned next = unsigned(std::stoul(tried.substr(prefix.size()))) + 1;
    for (unsigned n = next; n < next + 8; ++n)
        std::ofstream(target.string() + prefix + std::to_string(n)) << "stale";
    ASSERT_EQ(host_fs_publish(target.c_str(), "card", 4, err, sizeof err), 1) << err;
    EXPECT_EQ(slurp(target), "card");
    EXPECT_EQ(entries(), 9u);
    EXPECT_EQ(slurp(target.string() + prefix + std::to_string(next)), "stale");
}

TEST_F(HostFsTest, CrashFileHoldsOneLineReplacedEachTime)
{
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir_);
    ASSERT_EQ(psx_crash_file_write("BREAK @ PC=0x80010000, code=0x00000"), 1);
    ASSERT_EQ(psx_crash_file_write("OVERFLOW @ PC=0x80010004"), 1);
    fs::current_path(old_cwd);
    EXPECT_EQ(slurp(dir_ / PSX_CRASH_FILE), "OVERFLOW @ PC=0x80010004\n");
}

}  // namespace
