// Large zero-filled tables (diagnostic rings) kept in their own anonymous mapping instead of the
// executable's .bss. Pages are committed on first touch either way; the difference is that leak
// checkers scan every writable segment of the executable at exit, hundreds of megabytes of rings
// included, and they skip a mapping. The tables must hold no pointers to heap memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

template <class T, std::size_t N> T (&psx_zeroed_table(const char* name))[N]
{
    static_assert(std::is_trivially_copyable_v<T>, "a zero-filled table holds plain records");
    void* p = ::mmap(nullptr, sizeof(T) * N, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                     0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "velmora: FATAL: cannot map the %s table (%zu bytes)\n", name, sizeof(T) * N);
        std::abort();
    }
    return *static_cast<T(*)[N]>(p);
}
