// Relaunches itself once; the second instance writes its arguments to the file named by argv[1].
#include <cstdio>
#include <cstdlib>

#include "host/host_services.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (!std::getenv("VELMORA_RELAUNCHED")) {
        setenv("VELMORA_RELAUNCHED", "1", 1);
        psx_relaunch_self(argc, argv);
        return 3;  // only on failure
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f)
        return 4;
    std::fprintf(f, "relaunched %d\n", argc);
    for (int i = 1; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return 0;
}
