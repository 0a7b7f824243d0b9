// Data extents appended behind the stock disc and the mod CD audio tracks: appended by plug-ins while
// they activate, served to the CD-ROM layer while disc patches are on.
#include "disc/iso_reader.h"
#include "mod_runtime_state.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <cstring>

using namespace VelmoraV4;

namespace {

// Places plug-in sectors at disc addresses: each extent or audio track starts where the last in
// its list ended, so both lists run in ascending LBA order without gaps. Appending works only
// while mods.activating is set, and resource bytes are found through current_plugin. The lists
// keep pointers into those bytes rather than copies, so the plan's resources have to outlive them.
// The read functions ask serving first and then scan a list for the sector; a stock audio track is
// not stored but answered with the LBA to read instead.
constexpr uint32_t kExtentSectorBytes = 2336;  // Mode 2 sector without sync and header
constexpr uint32_t kAudioSectorBytes = 2352;
// 99:59:74 is 449999 sectors from 00:00:00; less the 150 before LBA 0, the last one is LBA 449849.
constexpr uint32_t kSectorLimit = 449850;  // the sector after 99:59:74
// With the data track as number 1, 98 audio tracks reach 99, the highest number a CD has.
constexpr uint32_t kMaxTracks = 98;

// Puts each decimal digit in its own nibble, 59 becoming 0x59; values past 99 do not fit.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

std::filesystem::path extent_disc_path(const RuntimeMods& mods)
{
    return mods.effective_disc_path.empty() ? mods.disc_path : mods.effective_disc_path;
}

bool open_stock_disc(const RuntimeMods& mods, PS1::ISOReader& reader)
{
    const std::filesystem::path path = extent_disc_path(mods);
    return !path.empty() && reader.Open(path.string());
}

bool serving(const RuntimeMods& mods, bool extents)
{
    if (!mods.disc_patches_enabled)
        return false;
    return extents ? !mods.disc_extents.empty() && mods.extent_base_lba != 0 : !mods.audio_tracks.empty();
}

// One audio track behind the last (the first at 150); false outside activation or past the limits.
bool append_audio_track(RuntimeMods& mods, uint32_t count, uint32_t source_lba, const uint8_t* data,
                        uint32_t* start)
{
    if (start)
        *start = 0;
    if (count == 0 || !mods.activating || mods.audio_tracks.size() >= kMaxTracks)
        return false;
    const uint32_t first =
        mods.audio_tracks.empty() ? 150 : mods.audio_tracks.back().start_lba + mods.audio_tracks.back().sector_count;
    // The end of the last track is reported as the lead-out and needs an address of its own, so it
    // may be 449849 at most, one less than the end of an extent.
    if (uint64_t(first) + count > kSectorLimit - 1)
        return false;
    mods.audio_tracks.push_back({first, count, source_lba, data});
    if (start)
        *start = first;
    return true;
}

// Takes one of two kinds of source: a whole stock track when resource_id is null, with offset and
// sector_count left 0, or a run of sectors from a resource, with stock_track left 0. Mixed
// arguments are refused.
bool append_one_track(RuntimeMods& mods, const VIDOdeCddaTrackSource& source, uint32_t& start, uint32_t& count)
{
    if (!source.resource_id) {
        if (source.offset != 0 || source.sector_count != 0)
            return false;
        PS1::ISOReader reader;
        if (!open_stock_disc(mods, reader))
            return false;
        const int track = int(source.stock_track);
        if (source.stock_track < 1 || track > reader.TrackCount() || !reader.TrackIsAudio(track))
            return false;
        const uint32_t first = reader.TrackStartLBA(track);
        // Stops at the next track's pregap: a track starting at 20000 whose successor has its
        // pregap at 29850 gives 9850 sectors.
        const uint32_t end = track < reader.TrackCount() ? reader.TrackPregapLBA(track + 1) : reader.GetSectorCount();
        if (end <= first || !append_audio_track(mods, end - first, first, nullptr, &start))
            return false;
        count = end - first;
        return true;
    }
    if (source.stock_track != 0 || source.sector_count == 0)
        return false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Dividing what is left avoids a product that could overflow, and offset > size is tested
    // first so the difference cannot wrap. With 7056 bytes and offset 0, 3 sectors pass and 4 do
    // not.
    if (!current_resource_bytes(source.resource_id, data, size) || source.offset > size ||
        (size - source.offset) / kAudioSectorBytes < source.sector_count)
        return false;
    if (!append_audio_track(mods, source.sector_count, 0, data + source.offset, &start))
        return false;
    count = source.sector_count;
    return true;
}

}  // namespace

bool VelmoraV4::current_resource_bytes(const std::string& id, const uint8_t*& data, size_t& size)
{
    data = nullptr;
    size = 0;
    const RuntimeMods& mods = mod_runtime_state();
    if (id.empty() || !mods.current_plugin || !mods.committed.ok || !mods.initialized)
        return false;
    // A plug-in reaches only resources of its own package and feature, so equal ids elsewhere do
    // not collide.
    for (const ModResolution::Resource& r : mods.committed.resources) {
        if (r.package_id == mods.current_plugin->package_id && r.feature_id == mods.current_plugin->feature_id &&
            r.id == id && r.bytes) {
            data = r.bytes->data();
            size = r.bytes->size();
            return true;
        }
    }
    return false;
}

extern "C" int psx_mod_current_resource_bytes(const char* id, const uint8_t** data, size_t* size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!id || !data || !size)
        return 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!current_resource_bytes(id, bytes, length))
        return 0;
    *data = bytes;
    *size = length;
    return 1;
}

extern "C" int psx_mod_append_disc_extent(const char* id, size_t offset, uint32_t count, uint32_t* start)
{
    if (start)
        *start = 0;
    RuntimeMods& mods = mod_runtime_state();
    if (!start || count == 0 || !mods.activating || !id)
        return 0;
    try {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!current_resource_bytes(id, data, size) || offset > size ||
            (size - offset) / kExtentSectorBytes < count)
            return 0;
        uint32_t first = 0;
        // The first extent begins right behind the stock image. A sector count of 0 is refused
        // because serving takes a base of 0 as no extents.
        if (mods.disc_extents.empty()) {
            PS1::ISOReader reader;
            if (!open_stock_disc(mods, reader) || reader.TrackCount() > int(kMaxTracks) ||
                reader.GetSectorCount() == 0)
                return 0;
            first = reader.GetSectorCount();
        } else {
            first = mods.disc_extents.back().start_lba + mods.disc_extents.back().sector_count;
        }
        if (uint64_t(first) + count > kSectorLimit)
            return 0;
        const uint8_t* sectors = data + offset;
        // A Mode 2 sector starts with its 4 subheader bytes stored twice, so data cut at a wrong
        // offset or sector size normally fails here, before the list changes.
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* sub = sectors + uint64_t(i) * kExtentSectorBytes;
            if (std::memcmp(sub, sub + 4, 4) != 0) {
                mod_call_rejected("psx_mod_append_disc_extent", "a sector's subheader copies differ");
                return 0;
            }
        }
        if (mods.disc_extents.empty())
            mods.extent_base_lba = first;
        mods.disc_extents.push_back({first, count, sectors});
        *start = first;
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" uint32_t mod_runtime_disc_extent_start(void)
{
    const RuntimeMods& mods = mod_runtime_state();
    return mods.disc_patches_enabled && !mods.disc_extents.empty() ? mods.extent_base_lba : 0;
}

extern "C" uint32_t mod_runtime_disc_sector_count(uint32_t image_sectors)
{
    const RuntimeMods& mods = mod_runtime_state();
    if (!serving(mods, true))
        return image_sectors;
    const RuntimeMods::DiscExtent& last = mods.disc_extents.back();
    return std::max(image_sectors, last.start_lba + last.sector_count);
}

extern "C" int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* out, uint32_t len)
{
    const RuntimeMods& mods = mod_runtime_state();
    if (!out || len < (raw ? kAudioSectorBytes : PS1::kUserSectorBytes) || !serving(mods, true))
        return 0;
    for (const RuntimeMods::DiscExtent& e : mods.disc_extents) {
        if (lba < e.start_lba || lba - e.start_lba >= e.sector_count)
            continue;
        const uint8_t* src = e.data + uint64_t(lba - e.start_lba) * kExtentSectorBytes;
        if (!raw) {
            // Skips both subheader copies, 8 bytes, to reach the user data.
            std::memcpy(out, src + 8, PS1::kUserSectorBytes);
            return 1;
        }
        static constexpr uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::memcpy(out, kSync, sizeof kSync);
        // Rebuilds the 16 bytes the resource lacks. LBA 200000 plus the 150 lead-in sectors is
        // 200150, time 44:28:50, stored as 0x44 0x28 0x50; 16 + 2336 then fills 2352.
        const uint32_t frames = lba + PS1::kLeadInSectors;
        out[12] = bcd(frames / 75 / 60);
        out[13] = bcd(frames / 75 % 60);
        out[14] = bcd(frames % 75);
        out[15] = 2;
        std::memcpy(out + 16, src, kExtentSectorBytes);
        return 1;
    }
    return 0;
}

extern "C" int psx_mod_append_cdda_tracks(const VIDOdeCddaTrackSource* sources, uint32_t count, uint32_t* starts,
                                          uint32_t* counts)
{
    if (count < 1 || count > kMaxTracks || !starts || !counts)
        return 0;
    std::memset(starts, 0, sizeof *starts * count);
    std::memset(counts, 0, sizeof *counts * count);
    RuntimeMods& mods = mod_runtime_state();
    if (!sources || !mods.activating || mods.audio_tracks.size() + count > kMaxTracks)
        return 0;
    const size_t before = mods.audio_tracks.size();
    bool ok = true;
    try {
        for (uint32_t i = 0; i < count && ok; ++i)
            ok = append_one_track(mods, sources[i], starts[i], counts[i]);
    } catch (...) {
        ok = false;
    }
    if (ok)
        return 1;
    // All or nothing: when the third of three sources fails, the two tracks already added are
    // removed and their reported starts and counts cleared.
    mods.audio_tracks.resize(before);
    std::memset(starts, 0, sizeof *starts * count);
    std::memset(counts, 0, sizeof *counts * count);
    return 0;
}

extern "C" int mod_runtime_cdda_track_count(void)
{
    const RuntimeMods& mods = mod_runtime_state();
    return serving(mods, false) ? int(mods.audio_tracks.size()) + 1 : 0;
}

// Number 0 asks for the lead-out, 1 is the data track at LBA 0 and 2 is the first audio track.
// With tracks of 1000 and 500 sectors, 2 gives 150, 3 gives 1150, 0 gives 1650 and 4 gives 0.
extern "C" uint32_t mod_runtime_cdda_track_start(int n)
{
    const RuntimeMods& mods = mod_runtime_state();
    if (!serving(mods, false) || n < 0)
        return 0;
    if (n == 0)
        return mods.audio_tracks.back().start_lba + mods.audio_tracks.back().sector_count;
    if (n == 1)
        return 0;
    const size_t index = size_t(n) - 2;
    return index < mods.audio_tracks.size() ? mods.audio_tracks[index].start_lba : 0;
}

// Returns 1 with the sector in out, 2 with out untouched and the stock disc's LBA in target, or 0
// when no track covers lba. A track at 150 taken from stock LBA 20000 answers 160 with 20010.
extern "C" int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* out, uint32_t len, uint32_t* target)
{
    const RuntimeMods& mods = mod_runtime_state();
    if (!out || !target || len < kAudioSectorBytes || !serving(mods, false))
        return 0;
    for (const RuntimeMods::AudioTrack& t : mods.audio_tracks) {
        if (lba < t.start_lba || lba - t.start_lba >= t.sector_count)
            continue;
        if (t.data) {
            std::memcpy(out, t.data + uint64_t(lba - t.start_lba) * kAudioSectorBytes, kAudioSectorBytes);
            return 1;
        }
        *target = t.source_lba + (lba - t.start_lba);
        return 2;
    }
    return 0;
}
