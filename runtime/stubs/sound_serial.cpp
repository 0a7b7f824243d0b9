// Neutral sound and serial port until those devices land: silent registers, no
// events, no data.
#include "psx/sio.h"
#include "psx/spu.h"

extern "C" void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
extern "C" void card_data_writes_check(uint32_t, uint32_t, uint8_t) {}

extern "C" uint32_t spu_ctrl_read(void) { return 0; }
extern "C" uint32_t spu_read(uint32_t) { return 0; }
extern "C" void spu_write(uint32_t, uint32_t) {}
extern "C" void spu_dma_write(uint32_t) {}
extern "C" uint32_t spu_dma_read(void) { return 0; }
extern "C" void audio_trace_event(uint16_t, int32_t, uint32_t) {}

