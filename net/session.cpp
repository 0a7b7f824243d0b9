// Neutral peer-session services until the netplay session lands: every session reads as absent.
#include "psx/rnet_session.h"

#include <cstring>

extern "C" {

void rnet_session_get_stats(RNetSession*, RNetSessionStats* out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
}

uint32_t rnet_session_committed_delay(RNetSession*) { return 0; }
int rnet_session_request_delay_change(RNetSession*, uint32_t) { return 0; }
uint32_t rnet_session_remote_arrival_age_ms(RNetSession*, uint32_t, uint32_t) { return 0xFFFFFFFFu; }

int rnet_session_send_rb_frame_commit(RNetSession*, uint32_t, uint32_t) { return 0; }
int rnet_session_send_rb_resolved(RNetSession*, uint32_t) { return 0; }

int rnet_session_peek_remote_input(RNetSession*, uint32_t, uint32_t, RNetInputFrame* out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
    return 0;
}

}  // extern "C"
