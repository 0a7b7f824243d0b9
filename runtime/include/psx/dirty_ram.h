// Code-page tracking: which guest code may run natively.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the kernel function entered at this RAM offset may run its ROM-compiled native code.
int psx_kernel_bless_dispatchable(uint32_t offset);

#ifdef __cplusplus
}
#endif
