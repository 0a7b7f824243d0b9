// The native overlay loader: the identity of the module cache it reads and its message buffer.
#include "psx/overlay_cache.h"

#include <cstdarg>
#include <cstdio>

namespace {
char s_last_msg[256];
}  // namespace

extern "C" uint32_t overlay_loader_codegen_hash(void) { return OVERLAY_CODEGEN_HASH; }

extern "C" const char* overlay_loader_arch_abi(void) { return "linux-x64"; }

extern "C" void loader_log(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, format, ap);
    va_end(ap);
}

extern "C" const char* overlay_loader_last_msg(void) { return s_last_msg; }
