// A minimal RGB/RGBA PNG writer: stored (uncompressed) deflate blocks, so it needs no compression
// library and its cost is the CRC and the copy.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes a complete PNG of w x h pixels from rows of w*3 RGB bytes, in the order given (callers
// that read GL framebuffers flip them first). The caller opens ("wb") and closes the file.
// 1 on success; 0 when an allocation fails, the row data exceeds PNG's chunk limit or the file
// shows an error.
int png_write_rgb(FILE* f, const uint8_t* rgb, uint32_t w, uint32_t h);
// The same for rows of w*channels bytes: 3 channels RGB, 4 channels RGBA (straight alpha); other
// counts give 0.
int png_write_channels(FILE* f, const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t channels);
// Encodes into memory and publishes the file at path atomically, so a failed write never leaves
// a truncated picture under the name. 1 written; 0 for an empty path or any failure.
int png_publish_rgb(const char* path, const uint8_t* rgb, int w, int h);
// One chunk: length, type, data and the CRC-32 of type and data.
void png_chunk(FILE* f, const char type[4], const uint8_t* data, uint64_t len);

#ifdef __cplusplus
}
#endif
