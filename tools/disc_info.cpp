// disc_info: what the program would mount for a disc path, with its track table and volume ID, or
// the bytes of one file on the disc.
//
//   disc_info IMAGE          resolution note, track table, sector count and volume ID
//   disc_info --sha256 IMAGE the same, then the SHA-256 of every sector of the disc in LBA order (raw
//                            where the image holds raw sectors), as netplay peers compare it; a
//                            cue/bin and a CHD made from it agree
//   disc_info IMAGE FILE     the bytes of FILE ("SYSTEM.CNF", "DIR/SUB/NAME", "\DIR\NAME;1") on
//                            standard output
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: disc_info [--sha256] IMAGE | disc_info IMAGE FILE\n");
    return 2;
}

void print_table(const VelmoraV4::DiscPathResolution& r, const PS1::ISOReader& reader)
{
    std::printf("mount: %s\n", r.mount_path.c_str());
    std::printf("data: %s\n", r.data_path.c_str());
    std::printf("tracks: %d\n", reader.TrackCount());
    for (const PS1::CDTrack& t : reader.Tracks())
        std::printf("track %02d %-5s start %u pregap %u\n", t.number, t.audio ? "audio" : "data", t.start_lba,
                    t.pregap_lba);
    std::printf("sectors: %u\n", reader.GetSectorCount());
    std::printf("volume: %s\n", reader.GetVolumeID().c_str());
}

int print_raw_sha256(const char* chosen)
{
    const std::string digest = VelmoraV4::disc_content_sha256(chosen);
    if (digest.empty()) {
        std::fprintf(stderr, "disc_info: cannot read every sector of the disc\n");
        return 1;
    }
    std::printf("raw sha256: %s\n", digest.c_str());
    return 0;
}

// Streams the file sector by sector: its size comes from the disc, so it is checked against the
// sectors the image holds and never sizes a buffer.
int write_file(PS1::ISOReader& reader, const std::string& name)
{
    PS1::ISOFileEntry entry;
    if (!reader.FindPath(name, entry) || entry.is_directory) {
        std::fprintf(stderr, "disc_info: %s: no such file on the disc\n", name.c_str());
        return 1;
    }
    const uint64_t sectors = (uint64_t(entry.size) + PS1::kUserSectorBytes - 1) / PS1::kUserSectorBytes;
    const uint64_t total = reader.GetSectorCount();
    if (entry.lba > total || sectors > total - entry.lba) {
        std::fprintf(stderr, "disc_info: %s: the disc records %u bytes at sector %u, past the end of the disc (%llu "
                     "sectors)\n",
                     name.c_str(), entry.size, entry.lba, (unsigned long long)total);
        return 1;
    }
    uint8_t sector[PS1::kUserSectorBytes];
    uint64_t left = entry.size;
    for (uint64_t lba = entry.lba; left > 0; ++lba) {
        if (!reader.ReadSector(uint32_t(lba), sector)) {
            std::fprintf(stderr, "disc_info: %s: read %llu of %u bytes\n", name.c_str(),
                         (unsigned long long)(entry.size - left), entry.size);
            return 1;
        }
        const size_t n = size_t(left < sizeof sector ? left : sizeof sector);
        if (std::fwrite(sector, 1, n, stdout) != n)
            return 1;
        left -= n;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool sha256 = argc == 3 && std::string(argv[1]) == "--sha256";
    if (sha256) {
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3)
        return usage();
    const VelmoraV4::DiscPathResolution r = VelmoraV4::resolve_disc_path(argv[1]);
    if (!r.note.empty())
        std::fprintf(argc == 3 ? stderr : stdout, "note: %s\n", r.note.c_str());

    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path.string())) {
        std::fprintf(stderr, "disc_info: cannot open %s: %s\n", r.mount_path.c_str(), reader.OpenError().c_str());
        return 1;
    }
    if (argc == 3)
        return write_file(reader, argv[2]);
    print_table(r, reader);
    return sha256 ? print_raw_sha256(argv[1]) : 0;
}
