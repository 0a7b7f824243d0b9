// Menu services of the input layer that are not built yet: no in-game menu host.
extern "C" void host_pause_service(void) {}
