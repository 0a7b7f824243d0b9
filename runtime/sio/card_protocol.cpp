// Memory-card side of serial port 0 while no card images are attached: both slots are empty, so a
// card address byte is answered 0xFF without ACK, no command ever starts and nothing is saved
// between selections. The card protocol fills in these entry points.
#include "sio_state.h"

namespace sio {

void card_init() {}
bool card_busy() { return false; }
int32_t card_state() { return 0; }
void card_process_byte(uint8_t) { device_answer(0xFF, false); }
void card_start_command(int, uint8_t) { device_answer(0xFF, false); }
void card_suspend_for_pad() {}
bool card_resume(int, uint8_t) { return false; }
void card_end_selection(bool) {}
void card_port_reset() {}

}  // namespace sio
