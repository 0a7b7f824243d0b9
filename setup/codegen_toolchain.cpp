// The portable toolchain the setup host builds with.
#include "psx/codegen_host.h"

namespace codegen {

// No portable toolchain pack is looked up yet: the system's tools are used.
int resolve_toolchain_bin(char* out, size_t size)
{
    if (out && size)
        out[0] = '\0';
    return 0;
}

}  // namespace codegen
