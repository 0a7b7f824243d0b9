/*
 * Gives C callers a handle-based interface to the disc image reader and lets mods alter what they
 * see. Plain reads meet in read_sector, which asks the mod upcalls for an appended extent, then
 * the image, and finally offers the bytes for patching. The track queries count that extent as one
 * more track after those of the image. The iso_cdda functions use a mod's track layout while one
 * is active and otherwise pass on to the plain functions. A handle from iso_open stays valid until
 * iso_close.
 */
#include "disc/iso_c.h"

#include "disc/iso_reader.h"
#include "psx/host_span.h"
#include "psx/log.h"
#include "psx/mod_upcalls.h"
#include "q_frame.h"

#include <new>

struct IsoImage {
    PS1::ISOReader reader;
};

namespace {

constexpr int kQFrameBytes = 12;

uint8_t* bytes(char* p)
{
    return reinterpret_cast<uint8_t*>(p);
}

// An extent start of 0 means that no extent is appended.
bool mod_extent_exists()
{
    return g_psx_mod_disc_upcalls.extent_start() != 0;
}

bool mod_cdda_active()
{
    return g_psx_mod_disc_upcalls.cdda_track_count() != 0;
}

// A user-data or raw read: the appended extent first, then the image, timed as one span; the
// mods may then patch the bytes.
int read_sector(IsoImage* image, int lba, char* out, int length, int raw)
{
    // The cast to int keeps the comparison signed. Compared as unsigned, a length of -1 would look
    // huge and pass.
    const uint32_t need = raw ? PS1::kRawSectorBytes : PS1::kUserSectorBytes;
    if (!image || !out || length < int(need))
        return 0;
    const uint64_t span = host_span_begin();
    // Only a result of 1 means the extent supplied the sector; anything else sends the read to the
    // image.
    bool ok = g_psx_mod_disc_upcalls.read_extent(uint32_t(lba), raw, bytes(out), uint32_t(length)) == 1;
    if (!ok)
        ok = raw ? image->reader.ReadRawSector(uint32_t(lba), bytes(out))
                 : image->reader.ReadSector(uint32_t(lba), bytes(out));
    // The span is ended before the result is tested, so failed reads close it too.
    host_span_end(HOST_SPAN_DISC_READ, span, lba);
    if (!ok)
        return 0;
    // Patching covers sectors from either source and gets the sector size, not the caller's
    // possibly larger length.
    g_psx_mod_disc_upcalls.patch_sector(uint32_t(lba), raw, bytes(out), need);
    return 1;
}

}  // namespace

extern "C" IsoImage* iso_open(const char* path)
{
    if (!path)
        return nullptr;
    // A failed allocation yields null here, not an exception passing into C code.
    IsoImage* image = new (std::nothrow) IsoImage;
    if (!image)
        return nullptr;
    if (!image->reader.Open(path)) {
        // The error text belongs to the reader, so it is logged before the image is deleted.
        psx_log("cannot open disc image: %s", image->reader.OpenError().c_str());
        delete image;
        return nullptr;
    }
    return image;
}

extern "C" void iso_close(IsoImage* image)
{
    if (!image)
        return;
    image->reader.Close();
    delete image;
}

extern "C" int iso_read_sector(IsoImage* image, int lba, char* out, int length)
{
    return read_sector(image, lba, out, length, 0);
}

extern "C" int iso_read_raw_sector(IsoImage* image, int lba, char* out, int length)
{
    return read_sector(image, lba, out, length, 1);
}

// *valid is written only when the function returns 1; a return of 0 leaves it as it was.
extern "C" int iso_read_subq(IsoImage* image, int lba, char* out, int length, int* valid)
{
    if (!image || !out || !valid || length < kQFrameBytes)
        return 0;
    const uint32_t extent = g_psx_mod_disc_upcalls.extent_start();
    const uint32_t at = uint32_t(lba);
    // Called with the extent's start, sector_count gives the exclusive end of the extent.
    if (extent != 0 && at >= extent && at < g_psx_mod_disc_upcalls.sector_count(extent)) {
        // The frame is made up because the image has none for these sectors. With 3 tracks in the
        // image, the eleventh extent sector is reported as track 4 at relative position 10, and
        // its absolute position adds the lead-in.
        PS1::detail::fill_q_frame(bytes(out), PS1::detail::kQControlData, uint64_t(image->reader.TrackCount()) + 1,
                                  at - extent, uint64_t(at) + PS1::kLeadInSectors);
        *valid = 1;
        return 1;
    }
    bool ok_valid = false;
    if (!image->reader.ReadSubChannelQ(at, bytes(out), &ok_valid))
        return 0;
    *valid = ok_valid ? 1 : 0;
    return 1;
}

extern "C" uint32_t iso_sector_count(IsoImage* image)
{
    return image ? g_psx_mod_disc_upcalls.sector_count(image->reader.GetSectorCount()) : 0;
}

extern "C" int iso_track_count(IsoImage* image)
{
    // Without an image the count is 1, whereas iso_sector_count gives 0.
    if (!image)
        return 1;
    return image->reader.TrackCount() + (mod_extent_exists() ? 1 : 0);
}

extern "C" uint32_t iso_track_start_lba(IsoImage* image, int track)
{
    if (!image)
        return 0;
    // Only the number just past the image's last track can mean the extent; other numbers go to
    // the reader.
    if (track == image->reader.TrackCount() + 1 && mod_extent_exists())
        return g_psx_mod_disc_upcalls.extent_start();
    return image->reader.TrackStartLBA(track);
}

extern "C" uint32_t iso_track_pregap_lba(IsoImage* image, int track)
{
    if (!image)
        return 0;
    // The result equals the track's start, so the appended track has no pregap.
    if (track == image->reader.TrackCount() + 1 && mod_extent_exists())
        return g_psx_mod_disc_upcalls.extent_start();
    return image->reader.TrackPregapLBA(track);
}

extern "C" int iso_track_is_audio(IsoImage* image, int track)
{
    return image && image->reader.TrackIsAudio(track) ? 1 : 0;
}

extern "C" int iso_cdda_track_count(IsoImage* image)
{
    // A nonzero count replaces the image's layout and is not added to it.
    const int mod_tracks = g_psx_mod_disc_upcalls.cdda_track_count();
    return mod_tracks != 0 ? mod_tracks : iso_track_count(image);
}

extern "C" uint32_t iso_cdda_track_start_lba(IsoImage* image, int track)
{
    return mod_cdda_active() ? g_psx_mod_disc_upcalls.cdda_track_start(track) : iso_track_start_lba(image, track);
}

extern "C" uint32_t iso_cdda_track_pregap_lba(IsoImage* image, int track)
{
    return mod_cdda_active() ? g_psx_mod_disc_upcalls.cdda_track_start(track) : iso_track_pregap_lba(image, track);
}

extern "C" int iso_cdda_track_is_audio(IsoImage* image, int track)
{
    const int mod_tracks = g_psx_mod_disc_upcalls.cdda_track_count();
    // Track 1 is never audio in a mod layout: with 5 tracks, 2 to 5 give 1, while 1 and 6 give 0.
    if (mod_tracks != 0)
        return track >= 2 && track <= mod_tracks ? 1 : 0;
    return iso_track_is_audio(image, track);
}

extern "C" uint32_t iso_cdda_sector_count(IsoImage* image)
{
    // Track 0 stands for the end of the layout here, so its start serves as the sector count.
    return mod_cdda_active() ? g_psx_mod_disc_upcalls.cdda_track_start(0) : iso_sector_count(image);
}

extern "C" int iso_read_cdda_sector(IsoImage* image, int lba, char* out, int length)
{
    if (!image || !out || length < int(PS1::kRawSectorBytes))
        return 0;
    // This path runs through read_sector, so the extent and patches apply as usual.
    if (!mod_cdda_active())
        return iso_read_raw_sector(image, lba, out, length);
    uint32_t target = 0;
    // With result 1 the upcall has supplied the sector, and with 2 it has put the image sector to
    // read in target. Other results fail without trying the image at lba.
    switch (g_psx_mod_disc_upcalls.read_cdda_sector(uint32_t(lba), bytes(out), uint32_t(length), &target)) {
    case 1:
        return 1;
    case 2:
        // A mod track that plays a stretch of the image: read as stored, unpatched and untimed.
        return image->reader.ReadRawSector(target, bytes(out)) ? 1 : 0;
    default:
        return 0;
    }
}
