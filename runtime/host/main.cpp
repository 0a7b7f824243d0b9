#include "host/startup.h"

int main(int argc, char** argv) { return velmora_main(argc, argv); }
