// The launcher's blank memory-card writer. The image comes from the card files' own builder, so a
// card made here is the card the running game formats; it is published whole, so a failed write
// leaves whatever card was at the path as it was.
#include "launcher/launcher_model.h"

#include <memory>
#include <new>

#include "psx/host_fs.h"
#include "psx/memcard.h"

extern "C" int recompui_memcard_format_file(const char* path)
{
    if (!path || !path[0])
        return -1;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[MEMCARD_SIZE]);
    if (!image)
        return -1;
    memcard_format(image.get());
    return host_fs_publish(path, image.get(), MEMCARD_SIZE, nullptr, 0) ? 0 : -1;
}
