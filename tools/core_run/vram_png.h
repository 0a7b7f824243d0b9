// VRAM as a picture a person can look at.
#pragma once

#include <string>

namespace velmora::tools {

// Writes the whole 1024 x 512 VRAM as an RGB PNG (5-bit channels widened to 8 bits), published
// atomically. False with a message in error when it cannot.
bool vram_png_write(const char* path, std::string& error);

}  // namespace velmora::tools
