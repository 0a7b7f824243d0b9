/*
 * Publishes the message, empty if null, plus a newline to PSX_CRASH_FILE through host_fs_publish.
 */
#include "psx/crash_file.h"

#include "psx/host_fs.h"

#include <string>

extern "C" int psx_crash_file_write(const char* message)
{
    std::string line = message ? message : "";
    line += '\n';
    return host_fs_publish(PSX_CRASH_FILE, line.data(), line.size(), nullptr, 0);
}
