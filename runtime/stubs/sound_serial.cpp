// Neutral sound, movie decoder and serial port until those devices land: silent registers, no
// events, no data.
#include "psx/mdec.h"
#include "psx/sio.h"

extern "C" uint32_t sio_get_seq(void) { return 0; }
extern "C" int sio_card_protocol_active(void) { return 0; }
extern "C" uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
extern "C" uint32_t sio_read(uint32_t) { return 0; }
extern "C" void sio_write(uint32_t, uint32_t) {}
extern "C" int32_t sio_tick(int32_t) { return 0; }
extern "C" void sio_advance(uint32_t) {}
extern "C" void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
extern "C" int sio_hold_present_for_card(void) { return 0; }
extern "C" void card_data_writes_check(uint32_t, uint32_t, uint8_t) {}

extern "C" uint32_t mdec_read(uint32_t) { return 0; }
extern "C" void mdec_write(uint32_t, uint32_t) {}
extern "C" bool mdec_dma_write_ready(void) { return false; }
extern "C" void mdec_dma_write_word(uint32_t) {}
extern "C" uint32_t mdec_dma_write_words(const uint32_t*, uint32_t) { return 0; }
extern "C" bool mdec_dma_read_ready(void) { return false; }
extern "C" uint32_t mdec_dma_read_word(void) { return 0; }
extern "C" void mdec_debug_dma_in_start(uint32_t) {}
extern "C" void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
extern "C" void mdec_debug_dma_out_start(uint32_t) {}
extern "C" void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
extern "C" int mdec_recently_active(unsigned) { return 0; }
