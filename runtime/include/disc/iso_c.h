// The disc as the CD-ROM drive sees it: plain functions over one heap-allocated image reader.
//
// Besides forwarding to the reader (disc/iso_reader.h), these lay the mods' appended data extent
// and replacement CD audio tracks over the image, let mods patch sectors as they are read, and time
// every sector read as a host profile span.
//
// Two views of the track list:
// - the data view (iso_track_*): the image's tracks plus, when mods append an extent, one more
//   data track starting at the extent;
// - the CD audio view (iso_cdda_*): when mods supply CD audio tracks, their list replaces the
//   image's for playback (track 1 stays the data track, 2 and up are the mods' audio tracks, track
//   0 is the lead-out); otherwise the same as the data view.
//
// Every function accepts a null reader. Reads return 1 on success and 0 otherwise; a null or too
// small buffer (2048 bytes of user data, 2352 of raw or CD audio sector, 12 of Q frame) gives 0
// and leaves the buffer untouched. Used on the emulation thread only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IsoImage IsoImage;

// A new reader over the image at path (a cue sheet or a single image, see disc/iso_reader.h), or
// null when it does not open; the reason is logged.
IsoImage* iso_open(const char* path);
void iso_close(IsoImage* image);

// The 2048 bytes of user data of lba (the appended extent first, then the image).
int iso_read_sector(IsoImage* image, int lba, char* out, int length);
// The whole 2352-byte sector of lba.
int iso_read_raw_sector(IsoImage* image, int lba, char* out, int length);
// The 12-byte Q subchannel frame of lba; *valid tells whether it is meaningful.
int iso_read_subq(IsoImage* image, int lba, char* out, int length, int* valid);

// Data view.
uint32_t iso_sector_count(IsoImage* image);
int iso_track_count(IsoImage* image);
uint32_t iso_track_start_lba(IsoImage* image, int track);
uint32_t iso_track_pregap_lba(IsoImage* image, int track);
int iso_track_is_audio(IsoImage* image, int track);

// CD audio view.
int iso_cdda_track_count(IsoImage* image);
uint32_t iso_cdda_track_start_lba(IsoImage* image, int track);
uint32_t iso_cdda_track_pregap_lba(IsoImage* image, int track);
int iso_cdda_track_is_audio(IsoImage* image, int track);
uint32_t iso_cdda_sector_count(IsoImage* image);
// A 2352-byte CD audio sector: the mods' own, an image sector they map it to, or the image's.
int iso_read_cdda_sector(IsoImage* image, int lba, char* out, int length);

#ifdef __cplusplus
}
#endif
