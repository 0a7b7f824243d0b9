// The moderation list in a temporary folder: the file's reading rules, what set writes, the
// order after removals, and the blocked list's length.
#include "launcher/moderation.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program; the last but one test walks it to
// build a child's environment.
extern char** environ;

namespace {

// Compared byte for byte with the start of each saved file, so a change to the header's wording in
// the launcher has to be made here too.
const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n#\n# The key on the left is an opaque account id "
    "from the lobby server.\n# The name on the right is only a LABEL, so this file is readable --\n# it is never "
    "matched on, and it is whatever the player was last\n# called. Renaming does not escape this list, and nobody "
    "inherits an\n# entry by taking a name.\n#\n#   [ignored]  their chat is hidden\n#   [blocked]  hidden "
    "everywhere, and the matchmaker is asked not to\n#              pair you\n#\n# Written by the launcher; safe to "
    "edit by hand while it is closed.\n";

class Moderation : public ::testing::Test {
protected:
    TempDir dir;
    std::string file() const { return (dir.path / "moderation.ini").string(); }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a load reads it. Binary mode keeps "\r\n" as given.
    void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string read() const
    {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The list is global to the process and a load replaces it whole, so entries from an earlier
    // case or test are gone afterwards.
    void load(const std::string& text)
    {
        write(text);
        recomp_moderation_load(dir.path.c_str());
    }
    // Gives one entry as "id=label:level", for example "acc1=Ann:1", where 1 is ignored and 2 is
    // blocked. An index that the getter refuses gives "none".
    std::string entry(int i)
    {
        char id[64] = "", label[80] = "";
        int level = -1;
        if (!recomp_moderation_get(i, id, sizeof id, label, sizeof label, &level))
            return "none";
        return std::string(id) + "=" + label + ":" + std::to_string(level);
    }
    // Joins the entries in table order, so a comparison checks their order as well as their
    // content.
    std::string all()
    {
        std::string out;
        for (int i = 0; i < recomp_moderation_count(); ++i)
            out += (i ? "," : "") + entry(i);
        return out;
    }
};

TEST_F(Moderation, ReadsSectionsEntriesAndSkipsWhatDoesNotFit)
{
    // Section names match exactly: "[Ignored]" and "[blocked] ; note" open no section, and entries
    // outside a known section are dropped. The first "=" splits a line, so "acc2=a=b" has the
    // label "a=b"; a line without one becomes an id with an empty label. Repeated ids are both
    // kept.
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"[ignored]\nacc1=Ann\n[blocked]\nacc2 = Bob\n", "acc1=Ann:1,acc2=Bob:2"},
        {"  \t acc0=Before\n[ignored]\n \tacc1\t =  Ann B \t\r\n", "acc1=Ann B:1"},  // before a section; trims
        {"[Ignored]\nacc1=Ann\n[blocked] ; note\nacc2=Bob\n[blocked]\nacc3=Cy\n", "acc3=Cy:2"},
        {"[ignored]\n# comment\n; other\n\nacc1\n=no id\nacc2=a=b\n[other]\nacc3=x\n", "acc1=:1,acc2=a=b:1"},
        {"  [blocked]  \nacc1=A\nacc1=B\n", "acc1=A:2,acc1=B:2"},
        {"[blocked]\r\nacc1=A\r\n", "acc1=A:2"},
        {"[ignored]\nacc1=A", "acc1=A:1"},  // last line without a line feed
    };
    for (const Case& c : cases) {
        load(c.text);
        EXPECT_EQ(all(), c.want) << c.text;
    }
    // An id holds at most 39 characters and a label 63. In a file, a 40-character id drops its
    // entry, while a long label is only cut.
    const std::string id39(39, 'i'), id40(40, 'j'), label70(70, 'l');
    load("[ignored]\n" + id40 + "=long\n" + id39 + "=" + label70 + "\n");
    EXPECT_EQ(all(), id39 + "=" + std::string(63, 'l') + ":1");
    // acc1 came from the earlier cases; level 0 means the id is not in the list.
    EXPECT_EQ(recomp_moderation_level("acc1"), 0);
    EXPECT_EQ(recomp_moderation_level(id39.c_str()), 1);
}

TEST_F(Moderation, HostileFilesLoseNothingAndCrashNothing)
{
    // 10,000 lines with 600 entries: the table stops at 512.
    std::string big = "[blocked]\n";
    for (int i = 0; i < 10000; ++i)
        big += i < 600 ? "acc" + std::to_string(i) + "=n\n" : "# filler\n";
    load(big);
    EXPECT_EQ(recomp_moderation_count(), 512);
    EXPECT_EQ(entry(511), "acc511=n:2");
    // A line over 511 bytes is skipped whole, never read as several lines.
    load("[ignored]\nacc1=" + std::string(600, 'x') + "[blocked]\nacc2=B\n");
    // The overlong line ends in "[blocked]". Had its tail been read as a line of its own, acc2
    // would have level 2 instead of 1.
    EXPECT_EQ(all(), "acc2=B:1");
    // Binary garbage, NUL bytes included.
    std::string junk = "[blocked]\n";
    // 131 is odd, so each run of 256 steps yields every byte value once, line feeds and NUL
    // included; 4096 steps make 16 such runs.
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 131 + 7) & 0xFF);
    // The leading line feed ends the last garbage line, so the header starts a line and the
    // section is known again whatever the garbage did. The entry count is left unchecked because
    // garbage may form entries.
    junk += "\n[blocked]\nacc9=Z\n";
    load(junk);
    EXPECT_EQ(recomp_moderation_level("acc9"), 2);
    // No file, and a folder in its place: an empty list.
    std::filesystem::remove(file());
    recomp_moderation_load(dir.path.c_str());
    EXPECT_EQ(recomp_moderation_count(), 0);
    std::filesystem::create_directory(file());
    recomp_moderation_load(dir.path.c_str());
    EXPECT_EQ(recomp_moderation_count(), 0);
    // The file's name is taken by a folder, so the save cannot write and reports -1.
    EXPECT_EQ(recomp_moderation_save(), -1);
}

TEST_F(Moderation, SetSavesTheFileWithTheHeaderAndBothSections)
{
    // Nothing is there to read, but the load empties the list and fixes the folder that later
    // saves write to.
    recomp_moderation_load(dir.path.c_str());
    recomp_moderation_set("acc1", "Ann", RECOMP_MODERATION_IGNORED);
    // Set saves at once, and a section without entries is left out of the file.
    EXPECT_EQ(read(), std::string(kHeader) + "\n[ignored]\nacc1 = Ann\n");
    recomp_moderation_set("acc2", "Bob", RECOMP_MODERATION_BLOCKED);
    recomp_moderation_set("acc1", "", RECOMP_MODERATION_BLOCKED);  // keeps its label, changes section
    EXPECT_EQ(read(), std::string(kHeader) + "\n[blocked]\nacc1 = Ann\nacc2 = Bob\n");
    EXPECT_TRUE(recomp_moderation_is_blocked("acc1"));
    // Blocked includes ignored, so an entry at level 2 answers yes to both questions.
    EXPECT_TRUE(recomp_moderation_is_ignored("acc1"));
    recomp_moderation_set("acc2", "Robert", RECOMP_MODERATION_IGNORED);
    EXPECT_FALSE(recomp_moderation_is_blocked("acc2"));
    EXPECT_TRUE(recomp_moderation_is_ignored("acc2"));
    // The file groups by section, ignored first, though the table still holds acc1 before acc2.
    // Loading it again therefore swaps the two.
    EXPECT_EQ(read(), std::string(kHeader) + "\n[ignored]\nacc2 = Robert\n\n[blocked]\nacc1 = Ann\n");
    // The file reads back as written.
    recomp_moderation_load(dir.path.c_str());
    EXPECT_EQ(all(), "acc2=Robert:1,acc1=Ann:2");
    // A long id is cut as stored and stays one entry when set again; odd input changes nothing.
    const std::string id40(40, 'k');
    // Set cuts a 40-character id to 39 where a load would drop it. The second call must find the
    // cut id, or there would be four entries.
    recomp_moderation_set(id40.c_str(), nullptr, RECOMP_MODERATION_BLOCKED);
    recomp_moderation_set(id40.c_str(), "K", RECOMP_MODERATION_BLOCKED);
    EXPECT_EQ(recomp_moderation_count(), 3);
    EXPECT_EQ(entry(2), std::string(39, 'k') + "=K:2");
    const std::string before = read();
    // Refused in turn: an empty id, a null id, a level above 2, and a removal of an id that is not
    // listed.
    recomp_moderation_set("", "x", 2);
    recomp_moderation_set(nullptr, "x", 2);
    recomp_moderation_set("acc7", "x", 3);
    recomp_moderation_set("acc8", "x", 0);
    EXPECT_EQ(recomp_moderation_count(), 3);
    EXPECT_EQ(read(), before);
    EXPECT_EQ(recomp_moderation_level(nullptr), 0);
    EXPECT_EQ(recomp_moderation_level(""), 0);
    EXPECT_EQ(entry(3), "none");
    EXPECT_EQ(entry(-1), "none");
}

TEST_F(Moderation, RemovalMovesTheLastEntryIntoThePlace)
{
    load("[ignored]\na=A\nb=B\nc=C\n");
    // Level 0 removes. The last entry, c, fills slot 0, giving c, b; code that removes while
    // walking upwards must look at the same index again.
    recomp_moderation_set("a", nullptr, 0);
    EXPECT_EQ(all(), "c=C:1,b=B:1");
    EXPECT_EQ(read(), std::string(kHeader) + "\n[ignored]\nc = C\nb = B\n");
}

TEST_F(Moderation, FullTableTakesNoNewEntryButChangesOldOnes)
{
    std::string text = "[ignored]\n";
    for (int i = 0; i < 512; ++i)
        text += "acc" + std::to_string(i) + "=n\n";
    load(text);
    // Loading does not rewrite the file, so this text has no header. Any save would add one and
    // show up in the comparison below.
    const std::string before = read();
    recomp_moderation_set("new", "N", RECOMP_MODERATION_BLOCKED);
    EXPECT_EQ(recomp_moderation_count(), 512);
    EXPECT_EQ(read(), before);  // nothing saved
    recomp_moderation_set("acc5", "", RECOMP_MODERATION_BLOCKED);
    EXPECT_TRUE(recomp_moderation_is_blocked("acc5"));
    EXPECT_NE(read().find("[blocked]\nacc5 = n\n"), std::string::npos);
}

TEST_F(Moderation, BlockedListCountsEveryIdEvenWhenCut)
{
    // The ids are joined as "a1;b22", 2 + 1 + 3 = 6 characters, and that full length is returned
    // for every buffer size. Size 7 just holds the text and its terminator; size 6 drops b22 whole
    // rather than cutting it, and size 2 has no room even for a1. A null buffer of size 0 only
    // asks for the length.
    load("[blocked]\na1=x\n[ignored]\nzz=y\n[blocked]\nb22=z\n");
    char buf[16];
    EXPECT_EQ(recomp_moderation_blocked_list(buf, 4), 6u);
    EXPECT_STREQ(buf, "a1");
    EXPECT_EQ(recomp_moderation_blocked_list(buf, 7), 6u);
    EXPECT_STREQ(buf, "a1;b22");
    EXPECT_EQ(recomp_moderation_blocked_list(buf, 6), 6u);
    EXPECT_STREQ(buf, "a1");
    EXPECT_EQ(recomp_moderation_blocked_list(buf, 2), 6u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(recomp_moderation_blocked_list(nullptr, 0), 6u);
    load("[ignored]\na=b\n");
    // Old text in the buffer shows that an empty list still writes a terminator.
    std::strcpy(buf, "old");
    EXPECT_EQ(recomp_moderation_blocked_list(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
}

TEST(ModerationUnloaded, SaveBeforeAnyLoadFails)
{
    // Only meaningful as the process's first use, so it runs in a fresh process of this binary.
    if (std::getenv("MODERATION_TEST_CHILD")) {
        EXPECT_EQ(recomp_moderation_save(), -1);
        return;
    }
    std::string filter = "--gtest_filter=ModerationUnloaded.SaveBeforeAnyLoadFails";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    std::vector<std::string> env{"MODERATION_TEST_CHILD=1"};
    // Test framework settings are not passed on: a shard setting, for instance, could leave this
    // test out of the child's run, which would then exit with 0 having checked nothing.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0)
            env.emplace_back(*e);
    // These pointers refer to the strings in env, so env must not change from here until the
    // spawn. The list has to end in a null pointer.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child exits with 0 only if its expectation held; death by a signal fails the first half.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Moderation, EmptyFolderMeansTheWorkingFolder)
{
    // The working folder belongs to the whole process, so it is put back before anything is
    // checked.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    recomp_moderation_load("");
    recomp_moderation_set("acc1", "A", 1);
    std::filesystem::current_path(old);
    EXPECT_NE(read().find("acc1 = A"), std::string::npos);
    recomp_moderation_load(dir.path.c_str());  // later saves of this process stay out of the working folder
}

}  // namespace
