// Executable memory for generated code (see psx/jit_code.h).
#include "psx/jit_code.h"

#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

size_t page_size()
{
    static const size_t s = size_t(sysconf(_SC_PAGESIZE));
    return s;
}

}  // namespace

JitCodeCache::~JitCodeCache()
{
    if (base_)
        munmap(base_, capacity_);
}

bool JitCodeCache::reserve()
{
    if (base_)
        return true;
    if (failed_)
        return false;
    // Only address space is taken here: no page can be read, written or run until install() opens
    // the ones it fills.
    void* p = mmap(nullptr, capacity_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "velmora: jit: no code memory (%zu bytes): the interpreter runs everything\n",
                     capacity_);
        failed_ = true;
        return false;
    }
    base_ = static_cast<uint8_t*>(p);
    return true;
}

void* JitCodeCache::install(const uint8_t* code, size_t n)
{
    if (!n || !reserve())
        return nullptr;
    const size_t start = (used_ + 15) & ~size_t(15);
    // Rounding up can carry start past the capacity, so that is tested first; otherwise the
    // subtraction would wrap.
    if (start > capacity_ || n > capacity_ - start)
        return nullptr;
    const size_t ps = page_size();
    // Protection works on whole pages: with 4096-byte pages, start 4000 and n 200 open offsets 0
    // to 8192. Earlier code on the first page cannot run until the second mprotect.
    uint8_t* const lo = base_ + (start & ~(ps - 1));
    uint8_t* const hi = base_ + ((start + n + ps - 1) & ~(ps - 1));
    const size_t span = size_t(hi - lo);
    if (mprotect(lo, span, PROT_READ | PROT_WRITE) != 0) {
        failed_ = true;
        return nullptr;
    }
    std::memcpy(base_ + start, code, n);
    if (mprotect(lo, span, PROT_READ | PROT_EXEC) != 0) {
        mprotect(lo, span, PROT_NONE);
        failed_ = true;
        return nullptr;
    }
    used_ = start + n;
    return base_ + start;
}

void JitCodeCache::clear()
{
    // The mapping and old bytes stay; the next install overwrites them from the base. Holders
    // compare generations to notice their code is gone.
    used_ = 0;
    ++gen_;
}
