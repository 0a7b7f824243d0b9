#include "psx/crash_file.h"
#include "psx/host_fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    size_t entries() const { return entries_in(dir_); }
    static size_t entries_in(const fs::path& d)
    {
        return size_t(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
    }
    static mode_t mode_of(const fs::path& p)
    {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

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

// A file without write permission is the user's way of saying "keep this": it is not replaced even
// though the folder would let a rename through (and even for root, who may write anything).
TEST_F(HostFsTest, ReadOnlyTargetIsNotReplaced)
{
    const fs::path target = dir_ / "card1.mcd";
    std::ofstream(target) << "kept";
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    char err[512] = {};
    EXPECT_EQ(host_fs_publish(target.c_str(), "new", 3, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("cannot replace " + target.string() + ": the file is read-only"),
              std::string::npos)
        << err;
    EXPECT_EQ(slurp(target), "kept");
    EXPECT_EQ(mode_of(target), 0444u);
    EXPECT_EQ(entries(), 1u);
}

// Another user's file in a folder everyone may write: the permission decides, not the folder. Needs
// root to make the two users; elsewhere only the read-only case above applies.
TEST_F(HostFsTest, FileOfAnotherUserIsNotReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    const fs::path target = dir_ / "settings.toml";
    std::ofstream(target) << "root's";
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        char err[512] = {};
        const int ok = host_fs_publish(target.c_str(), "mine", 4, err, sizeof err);
        ::_exit(ok ? 1 : std::string(err).find("Permission denied") != std::string::npos ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(target), "root's");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(HostFsTest, ReplacedFileKeepsItsModeAndNewOnesFollowTheUmask)
{
    const fs::path kept = dir_ / "keybinds.ini";
    std::ofstream(kept) << "old";
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_EQ(host_fs_publish(kept.c_str(), "new", 3, nullptr, 0), 1);
    EXPECT_EQ(slurp(kept), "new");
    EXPECT_EQ(mode_of(kept), 0640u);

    const mode_t mask = ::umask(022);
    ::umask(mask);
    const fs::path fresh = dir_ / "input.ini";
    ASSERT_EQ(host_fs_publish(fresh.c_str(), "x", 1, nullptr, 0), 1);
    EXPECT_EQ(mode_of(fresh), 0666u & ~mask);
}

// A private file is 0600 whether it is new or replaces a wider one, and whatever the umask.
TEST_F(HostFsTest, PublishWithAModeGivesThatModeToNewAndReplacedFiles)
{
    const mode_t mask = ::umask(0);
    const fs::path fresh = dir_ / "netplay_secret";
    ASSERT_EQ(host_fs_publish_mode(fresh.c_str(), "id secret\n", 10, 0600, nullptr, 0), 1);
    EXPECT_EQ(mode_of(fresh), 0600u);
    EXPECT_EQ(slurp(fresh), "id secret\n");
    ::umask(mask);

    const fs::path wide = dir_ / "old_secret";
    std::ofstream(wide) << "old";
    ASSERT_EQ(::chmod(wide.c_str(), 0644), 0);
    ASSERT_EQ(host_fs_publish_mode(wide.c_str(), "new", 3, 0600, nullptr, 0), 1);
    EXPECT_EQ(mode_of(wide), 0600u);
    EXPECT_EQ(slurp(wide), "new");
    EXPECT_EQ(entries(), 2u);

    ASSERT_EQ(::chmod(wide.c_str(), 0444), 0);
    char err[256] = {};
    EXPECT_EQ(host_fs_publish_mode(wide.c_str(), "x", 1, 0600, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("read-only"), std::string::npos) << err;
    EXPECT_EQ(slurp(wide), "new");
}

// A link (say into a synced folder) stays a link and the file it names gets the bytes, its
// temporary made beside that file; a dangling link creates the file it names; a cycle is an error.
TEST_F(HostFsTest, PublishThroughSymbolicLinksReplacesTheFileTheyName)
{
    const fs::path synced = dir_ / "synced";
    const fs::path cards = dir_ / "cards";
    fs::create_directories(synced);
    fs::create_directories(cards);
    std::ofstream(synced / "real.mcd") << "old";
    fs::create_symlink("../synced/real.mcd", cards / "hop.mcd");  // relative, resolved from its folder
    fs::create_symlink(cards / "hop.mcd", cards / "card1.mcd");    // a chain of two
    char err[512] = {};
    ASSERT_EQ(host_fs_publish((cards / "card1.mcd").c_str(), "saved", 5, err, sizeof err), 1) << err;
    EXPECT_TRUE(fs::is_symlink(cards / "card1.mcd"));
    EXPECT_TRUE(fs::is_symlink(cards / "hop.mcd"));
    EXPECT_EQ(slurp(synced / "real.mcd"), "saved");
    EXPECT_EQ(entries_in(cards), 2u);
    EXPECT_EQ(entries_in(synced), 1u);

    fs::create_symlink(synced / "later.toml", dir_ / "settings.toml");
    ASSERT_EQ(host_fs_publish((dir_ / "settings.toml").c_str(), "made", 4, err, sizeof err), 1) << err;
    EXPECT_EQ(slurp(synced / "later.toml"), "made");
    EXPECT_TRUE(fs::is_symlink(dir_ / "settings.toml"));

    fs::create_symlink(dir_ / "loop_b", dir_ / "loop_a");
    fs::create_symlink(dir_ / "loop_a", dir_ / "loop_b");
    EXPECT_EQ(host_fs_publish((dir_ / "loop_a").c_str(), "x", 1, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("cannot replace"), std::string::npos) << err;

    // A read-only file behind a link is refused like one named directly.
    ASSERT_EQ(::chmod((synced / "real.mcd").c_str(), 0444), 0);
    EXPECT_EQ(host_fs_publish((cards / "card1.mcd").c_str(), "again", 5, err, sizeof err), 0);
    EXPECT_EQ(slurp(synced / "real.mcd"), "saved");
}

// Temporaries of a killed process go at the next start; those of a live process and every other
// name stay.
TEST_F(HostFsTest, StaleTemporariesOfGoneProcessesAreRemoved)
{
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string card = (dir_ / "card1.mcd").string();
    const std::string dead = std::to_string(gone), live = std::to_string(::getppid());
    const std::string names[] = {
        "card1.mcd.tmp-" + dead + "-0", "card1.mcd.tmp-" + dead + "-17",       // removed
        "card1.mcd.tmp-" + live + "-3", "card1.mcd.tmp-" + std::to_string(::getpid()) + "-1",
        "card2.mcd.tmp-" + dead + "-0", "card1.mcd.tmp-" + dead + "-x", "card1.mcd.tmp-" + dead,
        "card1.mcd",
    };
    for (const std::string& n : names)
        std::ofstream(dir_ / n) << "t";
    fs::create_directory(dir_ / ("card1.mcd.tmp-" + dead + "-9"));
    EXPECT_EQ(host_fs_remove_stale_temporaries(card.c_str()), 2);
    EXPECT_FALSE(fs::exists(dir_ / names[0]));
    EXPECT_FALSE(fs::exists(dir_ / names[1]));
    EXPECT_EQ(entries(), std::size(names) - 2 + 1);
    EXPECT_EQ(host_fs_remove_stale_temporaries(nullptr), 0);
    EXPECT_EQ(host_fs_remove_stale_temporaries((dir_ / "none" / "x").c_str()), 0);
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
