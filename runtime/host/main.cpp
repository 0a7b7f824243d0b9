// The program: the launcher and the setup host registered with the host, then start-up.
#include "host/startup.h"
#include "psx/launcher.h"
#include "psx/setup_host.h"

int main(int argc, char** argv)
{
    launcher_register_with_host();
    setup_register_with_host();
    return velmora_main(argc, argv);
}
