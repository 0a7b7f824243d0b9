// The mod-state tables with the answers of a program without mods: no netplay profile, no texture
// banks, no render passes under dual-raster authority, the disc image as it is with no disc
// mounted for mods.
#include "psx/mod_upcalls.h"

#include "psx/memory.h"

#include <cctype>
#include <cstring>

namespace {

// Four tables of function pointers start out pointing at the small default functions of the
// anonymous namespace, so a caller can go through an entry before anything has been installed. The
// setters merge into these tables: each entry goes through take, which skips null, so a partly
// filled table replaces just what it supplies. Because null is skipped, installing a table of
// nulls does not bring the defaults back. The writes are plain assignments with no locking or
// reference counting, so the functions given must stay callable for as long as they are installed.
int no(void) { return 0; }
int yes(void) { return 1; }
const char* fallback_version(const char* fallback) { return fallback; }
uint32_t same_id(uint32_t id) { return id; }
uint32_t no_digest(void) { return 0; }

// Without a profile the identity is the text itself, lower-cased, when it is empty or 64
// hexadecimal digits.
int plain_identity(const char* text, char* out)
{
    // A null text counts as empty, which is accepted: out becomes an empty string and the result
    // is 1.
    const char* t = text ? text : "";
    const size_t n = std::strlen(t);
    // The caller's buffer must hold n + 1 characters, so 65 for a full identity; the length is not
    // passed in and cannot be checked.
    if (!out || (n != 0 && n != 64))
        return 0;
    // The whole text is checked before the first write, so a rejected one leaves out untouched.
    // The cast matters because isxdigit and tolower are undefined for negative char values.
    for (size_t i = 0; i < n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(t[i])))
            return 0;
    for (size_t i = 0; i < n; ++i)
        out[i] = char(std::tolower(static_cast<unsigned char>(t[i])));
    out[n] = '\0';
    return 1;
}

int no_bank(uint32_t, const uint32_t*, uint32_t) { return 0; }
int no_precision(uint32_t, float*, float*) { return 0; }
const uint16_t* no_pixels(uint32_t, int*, int*) { return nullptr; }
int not_batchable(int, int, int) { return 0; }
int32_t passes_off(void) { return 0; }
void nothing(void) {}

uint32_t no_extent(void) { return 0; }
uint32_t image_sectors(uint32_t sectors) { return sectors; }
int not_covered(uint32_t, int, uint8_t*, uint32_t) { return 0; }
void no_patch(uint32_t, int, uint8_t*, uint32_t) {}
int no_tracks(void) { return 0; }
uint32_t no_track_start(int) { return 0; }
int no_cdda(uint32_t, uint8_t*, uint32_t, uint32_t*) { return 0; }
int no_file(const char*, uint32_t* lba, uint32_t* size)
{
    if (lba)
        *lba = 0;
    if (size)
        *size = 0;
    return 0;
}
void no_counter(const char*, uint32_t) {}
uint32_t guest_byte(uint32_t address) { return psx_read_byte(address); }

const std::string& no_fingerprint()
{
    // A function-local static keeps the returned reference valid after the call.
    static const std::string empty;
    return empty;
}
bool no_disc_file(const std::string& path, uint32_t, std::vector<uint8_t>& bytes, uint32_t& lba, uint32_t& size,
                  std::string* error)
{
    // The outputs are reset even though the call fails, so data from an earlier read cannot be
    // taken for this one's.
    bytes.clear();
    lba = size = 0;
    if (error)
        *error = path + ": no disc mounted";
    return false;
}

// F is deduced from both arguments, so the held and given pointers must have exactly the same
// type.
template <typename F>
void take(F& held, F given)
{
    if (given)
        held = given;
}

}  // namespace

// Initialisers are matched by position. Functions such as no fit several entries, so a swapped
// pair can still compile.
PsxModNetplayUpcalls g_psx_mod_netplay_upcalls = {no, fallback_version, yes, yes, no, same_id, plain_identity,
                                                  no, no_digest, no};
PsxModVideoUpcalls g_psx_mod_video_upcalls = {no_bank, no_precision, no_pixels, not_batchable, passes_off, nothing};
PsxModDiscUpcalls g_psx_mod_disc_upcalls = {no_extent,      image_sectors, not_covered, no_patch,   no_tracks,
                                            no_track_start, no_cdda,       no_file,     no_counter, guest_byte};
PsxModDiscFileUpcalls g_psx_mod_disc_file_upcalls = {no_fingerprint, no_disc_file};

extern "C" void psx_set_mod_netplay_upcalls(const PsxModNetplayUpcalls* u)
{
    if (!u)
        return;
    PsxModNetplayUpcalls& t = g_psx_mod_netplay_upcalls;
    take(t.profile_present, u->profile_present);
    take(t.version, u->version);
    take(t.rollback_supported, u->rollback_supported);
    take(t.savestates_supported, u->savestates_supported);
    take(t.is_active, u->is_active);
    take(t.session_id, u->session_id);
    take(t.content_identity, u->content_identity);
    take(t.has_state_digest, u->has_state_digest);
    take(t.state_digest, u->state_digest);
    take(t.requires_texture_banks, u->requires_texture_banks);
}

extern "C" void psx_set_mod_video_upcalls(const PsxModVideoUpcalls* u)
{
    if (!u)
        return;
    PsxModVideoUpcalls& t = g_psx_mod_video_upcalls;
    take(t.texture_packet_bank, u->texture_packet_bank);
    take(t.texture_packet_precision, u->texture_packet_precision);
    take(t.texture_bank_pixels, u->texture_bank_pixels);
    take(t.texture_bank_batchable, u->texture_bank_batchable);
    take(t.render_pass_netplay_enabled, u->render_pass_netplay_enabled);
    take(t.vblank, u->vblank);
}

extern "C" void psx_set_mod_disc_upcalls(const PsxModDiscUpcalls* u)
{
    if (!u)
        return;
    PsxModDiscUpcalls& t = g_psx_mod_disc_upcalls;
    take(t.extent_start, u->extent_start);
    take(t.sector_count, u->sector_count);
    take(t.read_extent, u->read_extent);
    take(t.patch_sector, u->patch_sector);
    take(t.cdda_track_count, u->cdda_track_count);
    take(t.cdda_track_start, u->cdda_track_start);
    take(t.read_cdda_sector, u->read_cdda_sector);
    take(t.file_extent, u->file_extent);
    take(t.counter_add, u->counter_add);
    take(t.read_byte, u->read_byte);
}

void psx_set_mod_disc_file_upcalls(const PsxModDiscFileUpcalls& u)
{
    // The table arrives by reference, so only its entries can be null.
    take(g_psx_mod_disc_file_upcalls.fingerprint, u.fingerprint);
    take(g_psx_mod_disc_file_upcalls.read_file_sectors, u.read_file_sectors);
}
