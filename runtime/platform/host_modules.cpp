#include "psx/host_modules.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <link.h>

namespace {

int pin_one(struct dl_phdr_info* info, size_t, void*)
{
    // The main program and the vDSO have no path to open again.
    if (info->dlpi_name && info->dlpi_name[0]) {
        if (void* handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle);
    }
    return 0;
}

}  // namespace

extern "C" void host_modules_pin_loaded(void) { dl_iterate_phdr(pin_one, nullptr); }
#else
extern "C" void host_modules_pin_loaded(void) {}
#endif
