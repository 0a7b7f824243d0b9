// Neutral serial-port diagnostics hooks until the port's diagnostics land.
#include "psx/sio.h"

extern "C" void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
extern "C" void card_data_writes_check(uint32_t, uint32_t, uint8_t) {}
