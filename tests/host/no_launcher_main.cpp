// A program built without the launcher and the setup host: start-up with nothing registered.
#include "host/startup.h"

int main(int argc, char** argv) { return velmora_main(argc, argv); }
