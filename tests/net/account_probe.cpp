// A fresh process for the sign-in tests: gives the account client a credential file and a lobby
// URL, pumps it as the launcher would once per frame until the automatic sign-in has finished, and
// prints the outcome on one line.
//   account_probe URL SECRET_PATH
#include "psx/rnet_account.h"
#include "psx/rnet_os.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: account_probe URL SECRET_PATH\n");
        return 64;
    }
    rnet_account_set_secret_path(argv[2]);
    rnet_account_init(argv[1]);
    rnet_account_pump();
    const bool started = rnet_account_state() == RNET_ACCOUNT_SIGNING_IN;
    for (int frame = 0; frame < 1000 && rnet_account_state() == RNET_ACCOUNT_SIGNING_IN; ++frame) {
        rnet_os_sleep_micros(16000);
        rnet_account_pump();
    }
    // The worker clears its flag as its last act; joined, it leaves no thread behind at exit.
    if (rnet_account_state() != RNET_ACCOUNT_SIGNING_IN)
        rnet_account_test_join();
    std::printf("started=%d state=%d handle=%s user=%s session=%s error=%s\n", started ? 1 : 0, rnet_account_state(),
                rnet_account_handle(), rnet_account_username(), rnet_account_session()[0] ? "yes" : "no",
                rnet_account_error());
    return 0;
}
