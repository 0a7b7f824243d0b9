// The mod commit job and the preparation bookkeeping around it. Provider functions may throw: every
// call is fenced, and what escapes becomes a failure text, never an exception out of here.
#include "launcher/mod_prepare.h"

#include <cstring>
#include <exception>

#include "launcher/launcher_model.h"

LauncherModPreparation* s_launch_commit = nullptr;

namespace {

constexpr const char* kFailed = "The mod operation failed.";
constexpr const char* kRaised = "The mod operation raised an exception.";
constexpr const char* kPrepRaised = "The mod preparation callback raised an exception.";

// Taking the array by reference fixes its size at compile time: a buffer of any other length does
// not compile.
void set_text(char (&out)[1024], const char* text) { lm_copy_text(out, sizeof out, text); }

// The text of a standard exception, or the fallback when it has none.
const char* what_or(const std::exception& e, const char* fallback)
{
    const char* w = e.what();
    return w && w[0] ? w : fallback;
}

// The provider's reason for its last failure, when it gives a non-empty one.
const char* provider_error(const char* (*error)(void*), void* context)
{
    const char* text = error ? error(context) : nullptr;
    return text && text[0] ? text : kFailed;
}

}  // namespace

// May be called at any time and repeatedly; the test skips a thread that never started or was
// already joined, for which std::thread::join would throw.
void LauncherModCommitJob::join()
{
    if (thread.joinable())
        thread.join();
}

void LauncherModCommitJob::start()
{
    start_pending = false;
    // The previous thread must be joined before the assignment below, because assigning to a
    // std::thread that is still joinable terminates the program.
    join();
    try {
        // The thread works on this object's own fields, so the job must outlive it, and the fields
        // filled by queue() must stay unchanged until done is set.
        thread = std::thread([this] {
            bool result = false;
            try {
                result = commit(context, disc_path.c_str()) != 0;
                // Runs on the worker and inside the try, so an exception from the provider's error
                // hook is caught as well.
                if (!result)
                    set_text(message, provider_error(error, context));
            } catch (const std::exception& e) {
                result = false;
                set_text(message, what_or(e, kFailed));
            } catch (...) {
                result = false;
                set_text(message, kRaised);
            }
            ok = result;
            // Must come last: the release store publishes ok and message, and a reader that sees
            // done through an acquire load may then read both.
            done.store(true, std::memory_order_release);
        });
    } catch (const std::exception& e) {
        // No thread (or no memory for its state). Still active: the run loop reports it like a
        // failed commit.
        ok = false;
        set_text(message, what_or(e, kFailed));
        done.store(true, std::memory_order_release);
    }
}

// Starts a preparation only when the provider, the path or the selection revision differs from
// what was last recorded. It can be called repeatedly, as an unchanged state returns
// kModPrepNothing.
int LauncherModPreparation::prepare_if_changed(const RecompLauncherCModProvider* p, bool in_game, const char* path)
{
    if (!p || in_game || active || !p->supports_preparation || !p->commit || !p->preparation_status ||
        !p->selection_revision || !path || !path[0])
        return kModPrepNothing;
    // After a recorded failure the same provider and path are not tried again, even if the
    // revision moves on. Another path or provider gets past this test, and launch() clears the
    // flag.
    if (failed && prepared && provider == p && prepared_path == path)
        return kModPrepNothing;
    uint64_t now = 0;
    try {
        now = p->selection_revision(p->context);
    } catch (const std::exception& e) {
        set_text(prep_message, what_or(e, kFailed));
        provider = p;
        prepared_path = path;
        revision = 0;
        // Recording the failure against this provider and path makes the test above stop the next
        // call, so a hook that throws is not called over and over.
        prepared = failed = true;
        return kModPrepFailed;
    } catch (...) {
        set_text(prep_message, kPrepRaised);
        provider = p;
        prepared_path = path;
        revision = 0;
        prepared = failed = true;
        return kModPrepFailed;
    }
    // With revision 7 recorded, another 7 ends here, while an 8 goes on to a new request.
    if (prepared && provider == p && prepared_path == path && revision == now)
        return kModPrepNothing;
    provider = p;
    prepared_path = path;
    revision = now;
    prepared = true;
    failed = false;
    return request(p, path, false);
}

// kModPrepReady means nothing is left to wait for, kModPrepQueued that a job is pending or
// running, and kModPrepFailed that prep_message holds the reason. Without a provider or a commit
// hook the result is ready at once.
int LauncherModPreparation::launch(const RecompLauncherCModProvider* p, bool in_game, const char* path)
{
    if (active)
        return kModPrepQueued;
    failed = false;
    prep_message[0] = '\0';
    if (!p || !p->commit)
        return kModPrepReady;
    const char* disc = path ? path : "";
    // In these cases the commit runs right here on the calling thread, and the caller has the
    // final result on return.
    if (in_game || !p->supports_preparation) {
        try {
            if (p->commit(p->context, disc) != 0)
                return kModPrepReady;
            set_text(prep_message, provider_error(p->error, p->context));
        } catch (const std::exception& e) {
            set_text(prep_message, what_or(e, kFailed));
        } catch (...) {
            set_text(prep_message, kRaised);
        }
        return kModPrepFailed;
    }
    if (p->preparation_status && p->selection_revision) {
        uint64_t now = 0;
        // Starts as true and is cleared only once the call has returned, so both handlers leave it
        // set. The bookkeeping below then runs for every outcome and keeps prepare_if_changed in
        // step.
        bool raised = true;
        try {
            now = p->selection_revision(p->context);
            raised = false;
        } catch (const std::exception& e) {
            set_text(prep_message, what_or(e, kFailed));
        } catch (...) {
            set_text(prep_message, kPrepRaised);
        }
        provider = p;
        prepared_path = disc;
        revision = now;
        prepared = true;
        failed = raised;
        if (raised)
            return kModPrepFailed;
        return request(p, disc, true);
    }
    // Without both the status and revision hooks there is no way to ask whether work is needed, so
    // the commit is always queued.
    return queue(p, disc, true);
}

int LauncherModPreparation::request(const RecompLauncherCModProvider* p, const char* path, bool launch)
{
    prep_message[0] = '\0';
    const char* disc = path ? path : "";
    int status = 0;
    try {
        status = p->preparation_status(p->context, disc);
        // Status 0 means a commit is still needed and 1 that everything is prepared. Any other
        // value is a failure explained by the provider's error text.
        if (status == 0)
            return queue(p, disc, launch);
        if (status == 1)
            return kModPrepReady;
        set_text(prep_message, provider_error(p->error, p->context));
        return kModPrepFailed;
    } catch (const std::exception& e) {
        set_text(prep_message, what_or(e, kFailed));
    } catch (...) {
        set_text(prep_message, kPrepRaised);
    }
    // Reached only from the handlers, since each status returns inside the try.
    failed = true;
    return kModPrepFailed;
}

// Only fills in the job and marks it pending; the thread is created when start() is called. The
// hooks, context and path are copied, so the worker does not read the provider table itself.
int LauncherModPreparation::queue(const RecompLauncherCModProvider* p, const char* path, bool launch)
{
    for_launch = launch;
    if (!p || !p->commit || active) {
        if (!prep_message[0])
            set_text(prep_message, kFailed);
        return kModPrepFailed;
    }
    try {
        disc_path = path ? path : "";
    } catch (const std::exception& e) {
        set_text(message, what_or(e, kFailed));
        return kModPrepFailed;
    }
    commit = p->commit;
    error = p->error;
    context = p->context;
    message[0] = '\0';
    ok = false;
    // Relaxed is enough because no worker is running on this job yet, and creating the thread in
    // start() makes all these fields visible to it.
    done.store(false, std::memory_order_relaxed);
    active = true;
    start_pending = true;
    return kModPrepQueued;
}

// Commits on the calling thread. On false, mod_status holds the reason; a null model or a provider
// without a commit hook does not block.
bool mod_commit_launch(LauncherModel* m)
{
    if (!m)
        return true;
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (p && p->commit) {
        try {
            if (p->commit(p->context, launcher_model_effective_rom_path(m)) == 0) {
                lm_copy_text(m->mod_status, sizeof m->mod_status, provider_error(p->error, p->context));
                return false;
            }
        } catch (const std::exception& e) {
            lm_copy_text(m->mod_status, sizeof m->mod_status, what_or(e, kFailed));
            return false;
        } catch (...) {
            lm_copy_text(m->mod_status, sizeof m->mod_status, kRaised);
            return false;
        }
    }
    if (m->bios_offered == 1 && m->bios_status) {
        // Refreshed after the commit, so bios_ok describes the state that holds once the provider
        // has applied its selection.
        launcher_model_refresh_bios_status(m);
        if (!m->bios_ok) {
            lm_copy_text(m->mod_status, sizeof m->mod_status, m->bios_status_text);
            return false;
        }
    }
    return true;
}
