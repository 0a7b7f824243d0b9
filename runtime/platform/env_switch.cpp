#include "psx/env_switch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int64_t psx_env_get(PsxEnvSwitch* sw)
{
    int64_t v = sw->cached.load(std::memory_order_acquire);
    if (v != PsxEnvSwitch::kUndecided)
        return v;
    const char* text = std::getenv(sw->name);
    if (sw->fallback && (!text || !*text))
        text = std::getenv(sw->fallback);
    v = sw->rule(text);
    // A racing first read computes the same value; the first store wins.
    int64_t expected = PsxEnvSwitch::kUndecided;
    if (!sw->cached.compare_exchange_strong(expected, v, std::memory_order_acq_rel))
        v = expected;
    return v;
}

extern "C" int64_t psx_env_rule_on_unless_zero(const char* value)
{
    return !value || value[0] != '0';
}

extern "C" int64_t psx_env_rule_on_when_one(const char* value)
{
    return value && value[0] == '1';
}

extern "C" int64_t psx_env_rule_on_when_set(const char* value)
{
    return value && value[0] != '\0' && value[0] != '0';
}

extern char** environ;

std::vector<char*> psx_child_environment()
{
    // A launcher start view and a netplay launch record are meant for the launcher that was asked
    // once, not for a relaunched build or a dialog program.
    static const char kStartView[] = "RECOMP_LAUNCHER_START_VIEW=";
    static const char kNetplayLaunch[] = "RECOMP_NETPLAY_LAUNCH=";
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kStartView, sizeof kStartView - 1) != 0 &&
            std::strncmp(*e, kNetplayLaunch, sizeof kNetplayLaunch - 1) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

void psx_child_spawnattr_init(posix_spawnattr_t* attr)
{
    posix_spawnattr_init(attr);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigdelset(&mask, SIGINT);
    sigdelset(&mask, SIGTERM);
    sigdelset(&mask, SIGHUP);
    posix_spawnattr_setsigmask(attr, &mask);
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK);
}

extern "C" void psx_child_close_inherited(void)
{
    if (::close_range(3, ~0u, 0) == 0)
        return;
    // Kernels before 5.9 have no close_range: every number the limit allows is closed instead.
    struct rlimit lim{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < top; ++fd)
        ::close(int(fd));
}
