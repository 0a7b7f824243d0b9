/*
 * Makes both standard streams line-buffered and writes each formatted message to stderr as one
 * prefixed line.
 */
#include "psx/log.h"

#include <cstdarg>
#include <cstdio>

namespace {
// Static, because the streams go on using these buffers after the setup call returns.
char s_stdout_buf[512];
char s_stderr_buf[512];
}  // namespace

extern "C" void psx_log_init_streams(void)
{
    std::setvbuf(stdout, s_stdout_buf, _IOLBF, sizeof s_stdout_buf);
    std::setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof s_stderr_buf);
}

extern "C" void psx_log(const char* fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 1023 characters.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, PSX_LOG_PREFIX "%s\n", line);
}
