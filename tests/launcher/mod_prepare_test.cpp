// The mod commit job and its preparation bookkeeping against C provider tables whose answers each
// test sets; background commits run on the job's real worker thread and are polled until done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"
#include "launcher/mod_prepare.h"

namespace {

// What a fake provider answers. `throw_*`: 0 none, 1 a standard exception with `thrown`, 2 one
// with an empty text, 3 something that is not a standard exception.
struct FakeMods {
    // 1 means the commit was accepted. 0 means it was refused, and the reason is then taken from
    // error_text.
    int commit_result = 1;
    int throw_commit = 0;
    // 0 asks for preparation, 1 is ready and 2 is failed; the tests also try a value outside
    // these.
    int status = 0;
    int throw_status = 0;
    uint64_t revision = 1;
    int throw_revision = 0;
    std::string error_text = "the selection needs a file you have not given";
    std::string thrown = "out of space";
    int commit_sleep_ms = 0;
    // Atomic because the worker thread writes these while the test thread may read them. last_disc
    // is a plain string, so it is read only after the worker has been joined or when the commit
    // ran on the test's own thread.
    std::atomic<int> commits{0};
    std::atomic<int> status_calls{0};
    std::atomic<bool> commit_on_caller{false};
    // Taken when the fake is built, so it must be created on the thread that calls the launcher
    // code.
    std::thread::id caller = std::this_thread::get_id();
    std::string last_disc;
};

// Returns normally for 0, so the callbacks can call it without a check and go on to their set
// answer.
void raise(int how, const std::string& text)
{
    if (how == 1)
        throw std::runtime_error(text);
    if (how == 2)
        throw std::runtime_error("");
    if (how == 3)
        throw 42;
}

FakeMods& fake(void* ctx) { return *static_cast<FakeMods*>(ctx); }

int fake_commit(void* ctx, const char* disc)
{
    FakeMods& f = fake(ctx);
    // The delay comes before the counter goes up, so a caller that did not wait for the worker
    // would still read zero commits.
    if (f.commit_sleep_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(f.commit_sleep_ms));
    f.commit_on_caller = std::this_thread::get_id() == f.caller;
    // Building a string needs a real pointer, so this relies on the job passing an empty text when
    // it was given no path.
    f.last_disc = disc;
    // Counted before raise, so a commit that throws is still seen as having been called.
    ++f.commits;
    raise(f.throw_commit, f.thrown);
    return f.commit_result;
}
// The pointer refers to the fake's own string and stays valid only while error_text is unchanged
// and the fake is alive.
const char* fake_error(void* ctx) { return fake(ctx).error_text.c_str(); }
int fake_status(void* ctx, const char*)
{
    FakeMods& f = fake(ctx);
    ++f.status_calls;
    raise(f.throw_status, f.thrown);
    return f.status;
}
uint64_t fake_revision(void* ctx)
{
    FakeMods& f = fake(ctx);
    raise(f.throw_revision, f.thrown);
    return f.revision;
}

// The table keeps a bare pointer to f, which must outlive each job started through it. Without
// background the status and revision entries stay null.
RecompLauncherCModProvider table(FakeMods& f, bool background)
{
    RecompLauncherCModProvider p{};
    p.context = &f;
    p.commit = fake_commit;
    p.error = fake_error;
    if (background) {
        p.supports_preparation = 1;
        p.preparation_status = fake_status;
        p.selection_revision = fake_revision;
    }
    return p;
}

// The run loop's part: start the queued job and wait for it, then join and retire it.
void run_queued(LauncherModPreparation& prep)
{
    // A failed assertion here leaves only this helper, and the calling test carries on with its
    // next line.
    ASSERT_TRUE(prep.active);
    ASSERT_TRUE(prep.start_pending);
    // Queuing does not start a thread; the job waits with start_pending set until start is called.
    prep.start();
    EXPECT_FALSE(prep.start_pending);
    // Gives up after 5000 one-millisecond sleeps, at least five seconds, so a stuck worker is
    // reported instead of polled for ever.
    for (int i = 0; i < 5000 && !prep.finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(prep.finished());
    // Joining comes before the tests read ok, message or last_disc, which the worker may have
    // written.
    prep.join();
    // The owner retires the job, not the worker. While active stays set, launch keeps answering
    // that a job is queued and prepare_if_changed does nothing.
    prep.active = false;
}

}  // namespace

TEST(LauncherModPreparation, PlayWithoutBackgroundPreparationCommitsOnTheCallersThread)
{
    struct Case {
        const char* name;
        bool background;
        bool in_game;
        int result;
        int throw_commit;
        const char* error_text;
        int expect;
        const char* message;
    };
    // A refusal shows the provider's reason, or a general text when that is empty. An exception
    // shows its own text if it has one, with separate wording for something that is not a standard
    // exception.
    const Case cases[] = {
        {"success", false, false, 1, 0, "", kModPrepReady, ""},
        {"refused with a reason", false, false, 0, 0, "mod X needs disc 2", kModPrepFailed, "mod X needs disc 2"},
        {"refused silently", false, false, 0, 0, "", kModPrepFailed, "The mod operation failed."},
        {"standard exception", false, false, 1, 1, "", kModPrepFailed, "out of space"},
        {"exception without text", false, false, 1, 2, "", kModPrepFailed, "The mod operation failed."},
        {"foreign exception", false, false, 1, 3, "", kModPrepFailed, "The mod operation raised an exception."},
        {"in game, even with background support", true, true, 1, 0, "", kModPrepReady, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMods f;
        f.commit_result = c.result;
        f.throw_commit = c.throw_commit;
        f.error_text = c.error_text;
        const RecompLauncherCModProvider p = table(f, c.background);
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(&p, c.in_game, "/games/disc.cue"), c.expect);
        EXPECT_EQ(f.commits.load(), 1);
        // The commit must have finished on this thread by the time launch returns, so there is no
        // job to start or join.
        EXPECT_TRUE(f.commit_on_caller.load());
        EXPECT_EQ(f.last_disc, "/games/disc.cue");
        EXPECT_STREQ(prep.failure_text(), c.message);
        EXPECT_FALSE(prep.active);
        // Also holds for the in-game case, whose table does have a status function: being in the
        // game bypasses it.
        EXPECT_EQ(f.status_calls.load(), 0);
    }
    // Nothing to commit: no provider, or one without a commit function.
    LauncherModPreparation prep;
    EXPECT_EQ(prep.launch(nullptr, false, "x.cue"), kModPrepReady);
    RecompLauncherCModProvider empty{};
    EXPECT_EQ(prep.launch(&empty, false, "x.cue"), kModPrepReady);
}

TEST(LauncherModPreparation, PlayWithBackgroundPreparationFollowsTheProvidersStatus)
{
    struct Case {
        const char* name;
        int status;
        int throw_status;
        int expect;
        int commits;
        const char* message;
    };
    // Only status 0 leads to a commit. Status 1 is ready without one, and every other value tried
    // here counts as a failure, so -7 shows the provider's error text just as 2 does.
    const Case cases[] = {
        {"needs preparing", 0, 0, kModPrepQueued, 1, ""},
        {"ready", 1, 0, kModPrepReady, 0, ""},
        {"failed", 2, 0, kModPrepFailed, 0, "the selection needs a file you have not given"},
        {"a value outside the table", -7, 0, kModPrepFailed, 0, "the selection needs a file you have not given"},
        {"status throws", 0, 1, kModPrepFailed, 0, "out of space"},
        {"status throws something else", 0, 3, kModPrepFailed, 0,
         "The mod preparation callback raised an exception."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMods f;
        f.status = c.status;
        f.throw_status = c.throw_status;
        const RecompLauncherCModProvider p = table(f, true);
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(&p, false, "/games/disc.cue"), c.expect);
        EXPECT_STREQ(prep.prep_message, c.message);
        if (c.expect == kModPrepQueued) {
            EXPECT_TRUE(prep.for_launch);
            // Play again while the job waits or runs: still the one job.
            EXPECT_EQ(prep.launch(&p, false, "/games/disc.cue"), kModPrepQueued);
            // Runs after the second launch call, so the single commit expected below proves that
            // pressing Play twice did not queue two.
            run_queued(prep);
            EXPECT_TRUE(prep.ok);
            // Confirms that the commit really moved to the worker instead of running inside launch
            // or start.
            EXPECT_FALSE(f.commit_on_caller.load());
            EXPECT_EQ(f.last_disc, "/games/disc.cue");
        }
        EXPECT_EQ(f.commits.load(), c.commits);
    }
    // A provider that supports preparation but has no status functions gets the job at once.
    FakeMods f;
    RecompLauncherCModProvider p = table(f, true);
    p.preparation_status = nullptr;
    LauncherModPreparation prep;
    // A null path is accepted and reaches the commit callback as an empty string.
    EXPECT_EQ(prep.launch(&p, false, nullptr), kModPrepQueued);
    run_queued(prep);
    EXPECT_EQ(f.last_disc, "");
    EXPECT_TRUE(prep.ok);
}

TEST(LauncherModPreparation, TheWorkerReportsFailuresAndExceptions)
{
    struct Case {
        const char* name;
        int result;
        int throw_commit;
        std::string error_text;
        std::string message;
    };
    // Longer than the job's message buffer, which keeps 1023 characters and a terminator.
    const std::string long_reason(3000, 'r');
    const Case cases[] = {
        {"refused with a reason", 0, 0, "mod X needs disc 2", "mod X needs disc 2"},
        {"refused silently", 0, 0, "", "The mod operation failed."},
        {"an overlong reason is cut", 0, 0, long_reason, std::string(1023, 'r')},
        {"standard exception", 1, 1, "", "out of space"},
        {"exception without text", 1, 2, "", "The mod operation failed."},
        {"foreign exception", 1, 3, "", "The mod operation raised an exception."},
    };
    // Exceptions have to be caught on the worker and turned into text, because one that escapes a
    // std::thread ends the whole program.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMods f;
        f.commit_result = c.result;
        f.throw_commit = c.throw_commit;
        f.error_text = c.error_text;
        const RecompLauncherCModProvider p = table(f, true);
        LauncherModPreparation prep;
        ASSERT_EQ(prep.launch(&p, false, "d.cue"), kModPrepQueued);
        run_queued(prep);
        EXPECT_FALSE(prep.ok);
        EXPECT_EQ(std::string(prep.message), c.message);
        // After a failed job, failure_text gives the worker's message and not the preparation one.
        EXPECT_STREQ(prep.failure_text(), c.message.c_str());
    }
}

TEST(LauncherModPreparation, BackgroundPreparationRunsOncePerSelectionAndNeverRetriesAFailure)
{
    FakeMods f;
    const RecompLauncherCModProvider p = table(f, true);
    LauncherModPreparation prep;

    // Nothing to do in the game, without a path, or without background support.
    EXPECT_EQ(prep.prepare_if_changed(&p, true, "a.cue"), kModPrepNothing);
    EXPECT_EQ(prep.prepare_if_changed(&p, false, ""), kModPrepNothing);
    EXPECT_EQ(prep.prepare_if_changed(&p, false, nullptr), kModPrepNothing);
    EXPECT_EQ(prep.prepare_if_changed(nullptr, false, "a.cue"), kModPrepNothing);
    // A second fake keeps the counters of f untouched, so the zero checked below speaks for the
    // background provider alone.
    FakeMods g;
    const RecompLauncherCModProvider direct = table(g, false);
    EXPECT_EQ(prep.prepare_if_changed(&direct, false, "a.cue"), kModPrepNothing);
    EXPECT_EQ(f.status_calls.load(), 0);

    // The first look queues a job that is not a launch; while it runs nothing more is asked.
    ASSERT_EQ(prep.prepare_if_changed(&p, false, "a.cue"), kModPrepQueued);
    EXPECT_FALSE(prep.for_launch);
    // The other image is not remembered for later. It is simply ignored until the running job has
    // been retired.
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "b.cue"), kModPrepNothing);
    run_queued(prep);
    EXPECT_TRUE(prep.ok);
    EXPECT_EQ(f.commits.load(), 1);

    // The same selection is not prepared again; a new revision or another image is.
    f.status = 1;
    // The status is now 1, so asking would have returned ready. Getting nothing, with the call
    // count still at 1, shows that the provider was not asked.
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "a.cue"), kModPrepNothing);
    EXPECT_EQ(f.status_calls.load(), 1);
    f.revision = 2;
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "a.cue"), kModPrepReady);
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "b.cue"), kModPrepReady);
    // One call from the first look, one for the new revision and one for the new image.
    EXPECT_EQ(f.status_calls.load(), 3);

    // A failed preparation is not retried for the same image, even under a new revision.
    f.throw_status = 1;
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "c.cue"), kModPrepFailed);
    EXPECT_TRUE(prep.failed);
    EXPECT_STREQ(prep.prep_message, "out of space");
    f.throw_status = 0;
    f.revision = 3;
    // The status would succeed by now and the revision has changed, yet the earlier failure for
    // this image still blocks it. The count of 4 includes only the call that threw.
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "c.cue"), kModPrepNothing);
    EXPECT_EQ(f.status_calls.load(), 4);
    // Moving to another image lifts the block and clears the failed mark.
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "d.cue"), kModPrepReady);
    EXPECT_FALSE(prep.failed);

    // A revision that cannot be read fails once, and is not asked again for that image.
    f.throw_revision = 3;
    // The revision is read as part of deciding whether anything changed, so its exception must be
    // caught there as well.
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "e.cue"), kModPrepFailed);
    EXPECT_STREQ(prep.prep_message, "The mod preparation callback raised an exception.");
    EXPECT_EQ(prep.prepare_if_changed(&p, false, "e.cue"), kModPrepNothing);
    // Play clears the failure and asks again.
    f.throw_revision = 0;
    // An explicit launch is not held back by the remembered failure, unlike the automatic check
    // just above.
    EXPECT_EQ(prep.launch(&p, false, "e.cue"), kModPrepReady);
    EXPECT_FALSE(prep.failed);
    EXPECT_STREQ(prep.prep_message, "");
}

TEST(LauncherModPreparation, DestroyingThePreparationWaitsForItsWorker)
{
    FakeMods f;
    // Long enough for the block below to end while the commit is still sleeping.
    f.commit_sleep_ms = 150;
    const RecompLauncherCModProvider p = table(f, true);
    {
        LauncherModPreparation prep;
        ASSERT_EQ(prep.launch(&p, false, "slow.cue"), kModPrepQueued);
        // There is deliberately no join. The destructor at the end of the block has to wait, and f
        // is declared outside it so the worker's context is still alive.
        prep.start();
    }
    // The count is 1 only if the destructor returned after the commit had run.
    EXPECT_EQ(f.commits.load(), 1);
}

TEST(LauncherModPreparation, ALaunchCommitWithoutThePreparationObject)
{
    auto m = std::make_unique<LauncherModel>();
    // With no model or no provider there is nothing to commit, and the launch may go ahead.
    EXPECT_TRUE(mod_commit_launch(nullptr));
    EXPECT_TRUE(mod_commit_launch(m.get()));  // no provider

    FakeMods f;
    const RecompLauncherCModProvider p = table(f, false);
    m->mod_provider = &p;
    EXPECT_TRUE(mod_commit_launch(m.get()));
    EXPECT_EQ(f.commits.load(), 1);
    f.commit_result = 0;
    EXPECT_FALSE(mod_commit_launch(m.get()));
    // This path has no preparation object to hold the reason, so the text goes into the model's
    // own status line.
    EXPECT_STREQ(m->mod_status, "the selection needs a file you have not given");
    f.commit_result = 1;
    f.throw_commit = 3;
    EXPECT_FALSE(mod_commit_launch(m.get()));
    EXPECT_STREQ(m->mod_status, "The mod operation raised an exception.");

    // After the mods, the BIOS is checked again with the host's check.
    f.throw_commit = 0;
    m->bios_offered = 1;
    // The hook returns 1 but leaves ok at 0 with a message. The commit succeeds this time, so only
    // the BIOS check can stop the launch and supply the text.
    m->bios_status = [](void*, const char*, const char*, RecompLauncherCBiosVerify* out) {
        out->ok = 0;
        std::strcpy(out->message, "The BIOS file is gone.");
        return 1;
    };
    std::strcpy(m->settings.bios_path, "/missing/bios.bin");
    EXPECT_FALSE(mod_commit_launch(m.get()));
    EXPECT_STREQ(m->mod_status, "The BIOS file is gone.");
}
