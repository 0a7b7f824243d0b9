/* A native overlay module reduced to its ABI answer, built twice: current and stale. */
#include <stdint.h>

uint32_t overlay_abi(void) { return OVERLAY_TEST_ABI; }
