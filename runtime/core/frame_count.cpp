/*
 * Holds the frame counter whose low 32 bits fntrace.cpp records.
 */
#include "psx/frame_count.h"

uint64_t s_frame_count = 0;
