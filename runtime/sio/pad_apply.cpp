// A pad record put on a controller port: what netplay, the self-check's replays and the host's
// players write each frame.
#include "psx/net_pad.h"
#include "psx/sio.h"

extern "C" void psx_pad_apply_to_sio(int port, const PsxNetPad* pad)
{
    if (port < 0 || port > 1 || !pad)
        return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog())
        sio_set_pad_config_capable(port, 0);
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->mode == SIO_PAD_NEGCON) {
        sio_set_pad_sticks(port, pad->stick[0], 128, 128, 128);
        sio_set_pad_negcon(port, pad->stick[2], pad->stick[3], pad->stick[1]);
    } else {
        sio_set_pad_sticks(port, pad->stick[0], pad->stick[1], pad->stick[2], pad->stick[3]);
        sio_set_pad_negcon(port, 0, 0, 0);
    }
    sio_request_pad_type(port, pad->mode > 3 ? 0 : pad->mode);
}
